#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "ui/main/field_list.h"
#include "ui/main/live_display.h"
#include "ui/main/main_window.h"

namespace lumivale::test {

// The main window's controls as a test finds them: by object name, or through the room that holds
// them where the style sheet already uses the name.
struct WindowControls
{
    explicit WindowControls(const MainWindow& window) : window_(window) {}

    template <typename W> W* named(const char* name) const
    {
        W* widget = window_.findChild<W*>(QString::fromLatin1(name));
        if (!widget)
            ADD_FAILURE() << "no control named " << name;
        return widget;
    }

private:
    const MainWindow& window_;

public:
    QLineEdit* source = named<QLineEdit>("source");
    QPushButton* source_button = named<QPushButton>("source_button");
    QMenu* source_menu = source_button ? source_button->menu() : nullptr;
    QPushButton* batch_button = named<QPushButton>("batch_button");
    QCheckBox* recursive = named<QCheckBox>("recursive");
    QLineEdit* output = named<QLineEdit>("output");
    QPushButton* output_button = named<QPushButton>("output_button");
    QCheckBox* preserve = named<QCheckBox>("preserve");

    QLabel* field_count = window_.field_list().count_label();
    QPushButton* add_button = named<QPushButton>("add_button");
    QPushButton* edit_button = named<QPushButton>("edit_button");
    QPushButton* copy_button = named<QPushButton>("copy_button");
    QPushButton* remove_button = named<QPushButton>("remove_button");
    QTableWidget* field_table = window_.field_list().table();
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

    QLabel* statistics = window_.display().statistics();
    QLabel* status = named<QLabel>("statusBadge");
    QProgressBar* progress = named<QProgressBar>("progress");
    QTextEdit* log = named<QTextEdit>("liveLog");
    QPushButton* history_button = named<QPushButton>("history_button");
    QPushButton* notifications_button = named<QPushButton>("notifications_button");
    QPushButton* open_button = named<QPushButton>("open_button");
    QPushButton* clear_button = named<QPushButton>("clear_button");
};

} // namespace lumivale::test
