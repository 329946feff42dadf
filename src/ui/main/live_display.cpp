#include "ui/main/live_display.h"

#include <algorithm>
#include <functional>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/display.h"
#include "engine/ui_bus.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/text_view.h"
#include "ui/main/card.h"
#include "ui/main/window_metrics.h"

namespace lumivale {

namespace {

// The live log's text colour for a line of this level.
QColor level_colour(LogLevel level)
{
    switch (level) {
    case LogLevel::Warning:
        return QColor(QStringLiteral("#ffd27d"));
    case LogLevel::Error:
        return QColor(QStringLiteral("#ff939d"));
    case LogLevel::Change:
        return QColor(QStringLiteral("#7ee5bc"));
    case LogLevel::Info:
        break;
    }
    return QColor(QStringLiteral("#d7e5f8"));
}

} // namespace

QString grouped_number(long long value)
{
    QString digits = QString::number(value < 0 ? -value : value);
    for (int at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

LiveDisplay::LiveDisplay(const WindowMetrics& metrics, QWidget* parent) : QWidget(parent)
{
    const Card card = make_card(this, QStringLiteral("进度及日志"), QStyle::SP_FileDialogInfoView, metrics);
    statistics_ = muted_label(QStringLiteral("尚未开始"));
    card.heading->addWidget(statistics_);

    auto* status_row = new QHBoxLayout;
    status_ = new QLabel(QStringLiteral("就绪"));
    status_->setObjectName(QStringLiteral("statusBadge"));
    status_->setAlignment(Qt::AlignCenter);
    status_->setMinimumWidth(72);
    status_->setMaximumWidth(120);
    status_row->addWidget(status_, 1);
    progress_ = tip(new QProgressBar, QStringLiteral("当前轮已检查目标的百分比"), QStringLiteral("50 / 100，50%"),
                    QStringLiteral("失败目标也计入完成；扫描时尚无总数"));
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setFormat(QStringLiteral("%p%"));
    status_row->addWidget(progress_, 9);
    card.layout->addLayout(status_row);

    log_ = tip(new QTextEdit, QStringLiteral("查看最新处理日志，颜色区分变化和错误"),
               QStringLiteral("黄色表示需要检查字段，红色表示失败"),
               QStringLiteral("界面保留最近 200 条；完整运行记录实时写入保存目录"));
    log_->setObjectName(QStringLiteral("liveLog"));
    log_->setAccessibleName(QStringLiteral("实时日志"));
    log_->setReadOnly(true);
    log_->setLineWrapMode(QTextEdit::WidgetWidth);
    log_->document()->setMaximumBlockCount(MAX_LINES);
    log_->setMinimumHeight(metrics.log_minimum);
    card.layout->addWidget(log_, 1);

    auto* viewer_row = new QHBoxLayout;
    const auto viewer = [viewer_row](const QString& name, const QString& caption, const std::function<void()>& action,
                                     const QString& purpose, const QString& note) {
        QPushButton* button =
            make_button(caption, action, purpose, QStringLiteral("secondary"), QStringLiteral("点击") + caption, note);
        button->setObjectName(name);
        viewer_row->addWidget(button);
    };
    viewer(
        QStringLiteral("history_button"), QStringLiteral("变化记录"), [this] { emit history_requested(); },
        QStringLiteral("分页查询历史并导出 CSV"), QStringLiteral("读取当前保存目录的历史数据库"));
    viewer(
        QStringLiteral("overview_button"), QStringLiteral("目标总览"), [this] { emit overview_requested(); },
        QStringLiteral("查看每个目标的状态和各字段的当前值"), QStringLiteral("运行中也可打开，每 2 秒自动刷新"));
    viewer(
        QStringLiteral("notifications_button"), QStringLiteral("通知记录"), [this] { emit notifications_requested(); },
        QStringLiteral("查看本次运行的提醒详情"), QStringLiteral("最多展示 200 条，完整历史在变化记录中"));
    viewer(
        QStringLiteral("open_button"), QStringLiteral("打开目录"), [this] { emit open_output_requested(); },
        QStringLiteral("在文件管理器打开保存目录"), QStringLiteral("尚未创建时会提示先运行任务"));
    viewer(
        QStringLiteral("clear_button"), QStringLiteral("清空显示"), [this] { log_->clear(); },
        QStringLiteral("清空界面中的日志文字"), QStringLiteral("只清显示，不删除任何磁盘记录"));
    viewer_row->addStretch(1);
    viewer_row->addWidget(muted_label(QStringLiteral("显示最近 200 条 · 记录实时保存")));
    card.layout->addLayout(viewer_row);
}

void LiveDisplay::show_status(const QString& text)
{
    status_->setText(text);
}

void LiveDisplay::show_progress(int done, int total, int round_no, int changes, int errors)
{
    const int percent = total == 0 ? 0 : int(std::min<long long>(100, (long long)done * 100 / total));
    progress_->setValue(percent);
    progress_->setFormat(total > 0 ? grouped_number(done) + QStringLiteral(" / ") + grouped_number(total) +
                                         QStringLiteral("   ·   %p%")
                                   : QStringLiteral("扫描来源 · %p%"));
    statistics_->setText(QStringLiteral("第 %1 轮   |   变化 %2   |   失败 %3")
                             .arg(QString::number(round_no), grouped_number(changes), grouped_number(errors)));
}

void LiveDisplay::show_starting()
{
    progress_->setValue(0);
    progress_->setFormat(QStringLiteral("%p%"));
    status_->setText(QStringLiteral("准备中"));
    statistics_->setText(QStringLiteral("正在建立任务…"));
}

void LiveDisplay::append_logs(const std::vector<LogItem>& items)
{
    QScrollBar* bar = log_->verticalScrollBar();
    const int position = bar->value();
    const bool at_bottom = position >= bar->maximum() - 4;
    std::vector<Paragraph> paragraphs;
    paragraphs.reserve(items.size());
    for (const LogItem& item : items) {
        paragraphs.push_back({item.time + QStringLiteral(" [") + log_level_text(item.level) + QStringLiteral("] ") +
                                  one_line(item.message),
                              level_colour(item.level)});
    }
    append_paragraphs(log_, paragraphs);
    // A reader of older lines is not pulled down by new ones.
    bar->setValue(at_bottom ? bar->maximum() : position);
}

void LiveDisplay::append_log(LogLevel level, const QString& message)
{
    append_logs({LogItem{now_text(), level, message}});
}

} // namespace lumivale
