#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "ui/dialogs/notice_popup.h"
#include "ui/dialogs/notification_center.h"
#include "ui/main/main_window.h"

namespace lumivale::test {

// The object of type W named `name` under `root`; a test failure and null when there is none.
template <typename W> W* named(const QObject& root, const char* name)
{
    W* found = root.findChild<W*>(QString::fromLatin1(name));
    if (!found)
        ADD_FAILURE() << "nothing named " << name;
    return found;
}

// The secondary label at the right end of the heading of the card titled `title`, `root` or one
// under it (the style sheet already uses its object name, "muted", for every such label).
inline QLabel* heading_note(const QWidget& root, const QString& title)
{
    QList<QWidget*> cards = root.findChildren<QWidget*>(QStringLiteral("card"));
    if (root.objectName() == QLatin1String("card"))
        cards.prepend(const_cast<QWidget*>(&root));
    for (QWidget* card : cards) {
        const auto* title_label = card->findChild<QLabel*>(QStringLiteral("cardTitle"));
        if (!title_label || title_label->text() != title)
            continue;
        QLayout* heading = card->layout()->itemAt(0)->layout();
        for (int i = 0; heading && i < heading->count(); ++i) {
            auto* label = qobject_cast<QLabel*>(heading->itemAt(i)->widget());
            if (label && label->objectName() == QLatin1String("muted"))
                return label;
        }
    }
    ADD_FAILURE() << "no note in the heading of " << title.toStdString();
    return nullptr;
}

// The main window's controls and notice windows as a test finds them: by object name, by type,
// or by the card that holds them.
struct WindowControls
{
    explicit WindowControls(const MainWindow& window) : window_(window) {}

private:
    const MainWindow& window_;

    template <typename W> W* named(const char* name) const { return test::named<W>(window_, name); }

public:
    QLineEdit* source = named<QLineEdit>("source");
    QPushButton* source_button = named<QPushButton>("source_button");
    QMenu* source_menu = source_button ? source_button->menu() : nullptr;
    QPushButton* batch_button = named<QPushButton>("batch_button");
    QCheckBox* recursive = named<QCheckBox>("recursive");
    QLineEdit* output = named<QLineEdit>("output");
    QPushButton* output_button = named<QPushButton>("output_button");
    QCheckBox* preserve = named<QCheckBox>("preserve");

    QLabel* field_count = heading_note(window_, QStringLiteral("参数及控制"));
    QPushButton* add_button = named<QPushButton>("add_button");
    QPushButton* edit_button = named<QPushButton>("edit_button");
    QPushButton* copy_button = named<QPushButton>("copy_button");
    QPushButton* remove_button = named<QPushButton>("remove_button");
    QTableWidget* field_table = named<QTableWidget>("field_table");
    QSpinBox* interval = named<QSpinBox>("interval");
    QCheckBox* once = named<QCheckBox>("once");
    QCheckBox* desktop = named<QCheckBox>("desktop");
    QCheckBox* sound = named<QCheckBox>("sound");
    QPushButton* test_notice_button = named<QPushButton>("test_notice_button");
    QPushButton* advanced_button = named<QPushButton>("advanced_button");
    QPushButton* save_button = named<QPushButton>("save_button");
    QPushButton* load_button = named<QPushButton>("load_button");
    QPushButton* start_button = named<QPushButton>("start_button");
    QPushButton* stop_button = named<QPushButton>("stop_button");

    QLabel* statistics = heading_note(window_, QStringLiteral("进度及日志"));
    QLabel* status = named<QLabel>("statusBadge");
    QProgressBar* progress = named<QProgressBar>("progress");
    QTextEdit* log = named<QTextEdit>("liveLog");
    QPushButton* history_button = named<QPushButton>("history_button");
    QPushButton* notifications_button = named<QPushButton>("notifications_button");
    QPushButton* open_button = named<QPushButton>("open_button");
    QPushButton* clear_button = named<QPushButton>("clear_button");

    QSystemTrayIcon* tray = window_.findChild<QSystemTrayIcon*>();
    NotificationCenter* notice_center = window_.findChild<NotificationCenter*>();
    NoticePopup* notice_popup = window_.findChild<NoticePopup*>();
};

} // namespace lumivale::test
