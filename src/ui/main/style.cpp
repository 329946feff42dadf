#include "ui/main/style.h"

#include <optional>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOption>
#include <QTextEdit>

namespace lumivale {

namespace {

// Rules in the order they must stand: later rules of equal weight win, so the disabled button
// rule follows the role rules and the tight overrides come last. Plain text edits (request headers,
// batch sources) take the text edits' look, or they would show no box at all.
const char* const BASE_RULES = R"(QMainWindow, QDialog { background: #f2f5fa; color: #24334b; }
QWidget { color: #24334b; }
QWidget#card { background: #ffffff; border: 1px solid #e3e9f2; border-radius: 12px; }
QLabel { background: transparent; border: none; }
QLabel#cardTitle { color: #172b4d; font-weight: 700; }
QLabel#muted { color: #6d7b91; }
QLabel#hint { background: #eaf2ff; color: #345d91; border-radius: 6px; padding: 6px; }
QLabel#warning { background: #fdecee; color: #a33546; border-radius: 6px; padding: 6px; }
QLabel#statusBadge { background: #e6f3ff; color: #1766b5; border-radius: 7px; padding: 6px; font-weight: 600; }
QLineEdit, QSpinBox, QComboBox { background: #f7f9fc; border: 1px solid #d4deeb; border-radius: 6px; padding: 4px 7px; min-height: 20px; selection-background-color: #c9ddff; selection-color: #173c73; }
QLineEdit:focus, QSpinBox:focus, QComboBox:focus, QTextEdit:focus { background: #ffffff; border: 1px solid #347cf0; }
QLineEdit:disabled, QSpinBox:disabled, QComboBox:disabled { background: #eef1f5; color: #8e98a8; border-color: #e0e5ec; }
QPushButton { background: #eaf1fd; color: #215fae; border: 1px solid #ccdcf5; border-radius: 7px; padding: %1; min-height: 20px; font-weight: 600; }
QPushButton:hover { background: #dce9ff; border-color: #80acf0; }
QPushButton:pressed { background: #bfd7ff; border-color: #4283e6; }
QPushButton:focus { border: 1px solid #1f6ee6; }
QPushButton[role="primary"] { background: #2874e8; color: white; border-color: #2874e8; }
QPushButton[role="primary"]:hover { background: #1d63cf; border-color: #1d63cf; }
QPushButton[role="primary"]:pressed { background: #164da5; border-color: #164da5; }
QPushButton[role="danger"] { background: #e25465; color: white; border-color: #e25465; }
QPushButton[role="danger"]:hover { background: #cb3e50; border-color: #cb3e50; }
QPushButton[role="danger"]:pressed { background: #ad2d3f; border-color: #ad2d3f; }
QPushButton:disabled { background: #edf0f5; color: #97a3b4; border-color: #e0e6ef; }
QCheckBox { padding: 3px 0; spacing: 5px; }
QCheckBox::indicator { width: 16px; height: 16px; }
QCheckBox:disabled { color: #98a3b3; }
QCheckBox:hover { color: #2169cc; }
QComboBox::drop-down { border: none; width: 22px; }
QSpinBox::up-button, QSpinBox::down-button { border: none; background: transparent; width: 18px; }
QComboBox QAbstractItemView { background: white; border: 1px solid #cddbed; selection-background-color: #e2edff; selection-color: #173c73; }
QTextEdit { background: white; border: 1px solid #d7e1ef; border-radius: 7px; padding: 6px; selection-background-color: #bcd6ff; selection-color: #173c73; }
QPlainTextEdit { background: white; border: 1px solid #d7e1ef; border-radius: 7px; padding: 6px; selection-background-color: #bcd6ff; selection-color: #173c73; }
QPlainTextEdit:focus { background: #ffffff; border: 1px solid #347cf0; }
QTextEdit#liveLog { background: #202b3c; color: #e2eaf7; border: 1px solid #27354b; font-family: "Microsoft YaHei UI", "Segoe UI"; }
QTableView { background: #ffffff; border: 1px solid #e1e7f0; border-radius: 7px; alternate-background-color: #f5f8fd; gridline-color: #edf1f7; selection-background-color: #e1edff; selection-color: #1a4e91; }
QTableView::item { border: none; padding: 3px; }
QHeaderView::section { background: #f0f5fc; color: #526782; border: none; border-bottom: 1px solid #dce6f3; padding: 5px; font-weight: 600; }
QProgressBar { background: #edf2f9; color: #17385d; border: 1px solid #d9e4f1; border-radius: 7px; text-align: center; min-height: 24px; font-weight: 600; }
QProgressBar::chunk { background: #72afea; border-radius: 6px; }
QMenuBar { background: #ffffff; border-bottom: 1px solid #e0e7f1; padding: 3px 8px; }
QMenuBar::item { background: transparent; border-radius: 5px; padding: 5px 12px; }
QMenuBar::item:selected { background: #e8f0fd; }
QMenu { background: white; border: 1px solid #d5dfed; padding: 5px; }
QMenu::item { border-radius: 4px; padding: 7px 18px; }
QMenu::item:selected { background: #e2edff; }
QTabWidget::pane { background: white; border: 1px solid #d7e1ee; border-radius: 7px; }
QTabBar::tab { background: #edf2f9; border-top-left-radius: 6px; border-top-right-radius: 6px; padding: 7px 16px; margin-right: 4px; }
QTabBar::tab:selected { background: white; color: #216acb; font-weight: 600; }
QTabBar::tab:hover { background: #e1ecfe; }
QToolTip { background: #243650; color: #f5f8ff; border: 1px solid #365072; padding: 7px; }
QScrollBar:vertical { background: #edf1f7; border-radius: 5px; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: #b0c1d7; border-radius: 5px; min-height: 25px; }
QScrollBar::handle:vertical:hover { background: #839ebf; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
)";

const char* const TIGHT_RULES = R"(QLineEdit, QSpinBox, QComboBox { min-height: 16px; padding: 3px 6px; }
QPushButton { min-height: 16px; padding: 3px 8px; }
QMenuBar { padding: 1px 6px; }
QMenuBar::item { padding: 3px 10px; }
QHeaderView::section { padding: 3px; }
QCheckBox { padding: 1px 0; }
QProgressBar { min-height: 20px; }
QLabel#statusBadge { padding: 3px; }
)";

QString arrow_rule(const QString& selector, const QString& path)
{
    return selector + QStringLiteral(" { image: url(\"") + path + QStringLiteral("\"); width: 10px; height: 10px; }\n");
}

QString cache_folder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return base + QStringLiteral("/TamsoPellory/ui");
}

} // namespace

ArrowPaths draw_arrow_images(const QString& folder)
{
    ArrowPaths paths;
    QStyle* style = QApplication::style();
    if (!style || !QDir().mkpath(folder))
        return paths;
    const std::pair<QString, QStyle::PrimitiveElement> arrows[] = {
        {QStringLiteral("down"), QStyle::PE_IndicatorArrowDown},
        {QStringLiteral("up"), QStyle::PE_IndicatorArrowUp},
    };
    for (const auto& [name, element] : arrows) {
        QPixmap pixmap(12, 12);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            if (!painter.isActive())
                return paths;
            QStyleOption option;
            option.rect = QRect(0, 0, 12, 12);
            option.state = QStyle::State_Enabled;
            // Styles differ in the role they draw arrows with (Fusion takes the window text).
            const QColor arrow(QStringLiteral("#536d91"));
            option.palette.setColor(QPalette::ButtonText, arrow);
            option.palette.setColor(QPalette::WindowText, arrow);
            style->drawPrimitive(element, &option, &painter);
        }
        const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
        if (pixmap.save(path, "PNG"))
            paths[name] = QDir::fromNativeSeparators(path);
    }
    return paths;
}

const ArrowPaths& ui_arrow_paths()
{
    // Computed once, failures included: a folder that cannot be written is not tried again.
    static const ArrowPaths paths = draw_arrow_images(cache_folder());
    return paths;
}

QString stylesheet_text(bool compact, bool tight, const ArrowPaths& arrows)
{
    const QString button_padding = compact || tight ? QStringLiteral("4px 9px") : QStringLiteral("6px 12px");
    QString sheet = QString::fromUtf8(BASE_RULES).arg(button_padding);
    if (const auto down = arrows.find(QStringLiteral("down")); down != arrows.end())
        sheet += arrow_rule(QStringLiteral("QComboBox::down-arrow, QSpinBox::down-arrow"), down->second);
    if (const auto up = arrows.find(QStringLiteral("up")); up != arrows.end())
        sheet += arrow_rule(QStringLiteral("QSpinBox::up-arrow"), up->second);
    if (tight)
        sheet += QString::fromUtf8(TIGHT_RULES);
    return sheet;
}

QString app_stylesheet(bool compact, bool tight)
{
    return stylesheet_text(compact, tight, ui_arrow_paths());
}

PlaceholderTone::PlaceholderTone(QObject* parent) : QObject(parent) {}

void PlaceholderTone::apply(QWidget* widget)
{
    if (!qobject_cast<QLineEdit*>(widget) && !qobject_cast<QTextEdit*>(widget) &&
        !qobject_cast<QPlainTextEdit*>(widget))
        return;
    const QColor color = placeholder_color();
    QPalette palette = widget->palette();
    if (palette.color(QPalette::Active, QPalette::PlaceholderText) == color &&
        palette.color(QPalette::Inactive, QPalette::PlaceholderText) == color)
        return;
    palette.setColor(QPalette::Active, QPalette::PlaceholderText, color);
    palette.setColor(QPalette::Inactive, QPalette::PlaceholderText, color);
    // Sends another palette change, which finds the colour in place and stops.
    widget->setPalette(palette);
}

bool PlaceholderTone::eventFilter(QObject* watched, QEvent* event)
{
    // The style sheet sets a widget's palette when it polishes it, and again after any repolish.
    if (event->type() == QEvent::PaletteChange && watched->isWidgetType())
        apply(static_cast<QWidget*>(watched));
    return false;
}

} // namespace lumivale
