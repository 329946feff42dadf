#include "ui/dialogs/history_dialog.h"

#include <optional>

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/display.h"
#include "notify/event_record.h"
#include "notify/event_text.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/history_details_dialog.h"
#include "ui/dialogs/history_worker.h"
#include "ui/dialogs/prompts.h"
#include "ui/dialogs/trend_dialog.h"

namespace lumivale {

namespace {

enum Column { TIME, KIND, TARGET, FIELD, OLD, NEW, NOTICE, COLUMNS };

} // namespace

HistoryDialog::HistoryDialog(const QString& output, QWidget* parent)
    : HistoryReadDialog(QStringLiteral("正在停止查询或导出…"), parent), output_(output),
      table_(new QTableWidget(0, COLUMNS, this))
{
    setWindowTitle(QStringLiteral("变化记录 · 分页查看与导出"));

    ComboItems kinds = {{QStringLiteral("全部事件"), QString()}};
    for (const VocabularyEntry& entry : EVENT_LABELS())
        kinds.emplace_back(entry.label, entry.key);
    kind_ = make_combo(kinds, QStringLiteral("筛选事件类型"), QStringLiteral("只查看字段变化"),
                       QStringLiteral("导出也使用当前筛选条件"));
    kind_->setAccessibleName(QStringLiteral("事件类型"));
    search_ = make_edit(QStringLiteral("按网址或字段名称筛选"), QStringLiteral("查找指定目标或字段的事件"),
                        QStringLiteral("price 或 库存"), QStringLiteral("按文字直接匹配；导出包括所有符合条件的历史"));
    search_->setAccessibleName(QStringLiteral("按网址或字段名称筛选"));
    newest_ = make_button(
        QStringLiteral("查询最新"), [this] { load(); }, QStringLiteral("回到最新一页并应用筛选"),
        QStringLiteral("secondary"), QStringLiteral("选字段变化后点击"), QStringLiteral("每页最多 200 条"));
    older_ = make_button(
        QStringLiteral("下一页"), [this] { next_page(); }, QStringLiteral("查看更早的事件"),
        QStringLiteral("secondary"), QStringLiteral("依次翻阅历史"), QStringLiteral("新事件不会使正在看的页面跳动"));
    export_ = make_button(
        QStringLiteral("导出 CSV"), [this] { export_csv(); }, QStringLiteral("导出全部符合筛选条件的事件"),
        QStringLiteral("secondary"), QStringLiteral("导出价格变化记录"), QStringLiteral("后台写入，不只导出当前页"));
    trend_ = make_button(
        QStringLiteral("趋势图"), [this] { show_trend(); }, QStringLiteral("查看所选目标与字段的数值走势图"),
        QStringLiteral("secondary"), QStringLiteral("选中一行价格变化后点击"),
        QStringLiteral("包括全部历史，只画出能读出唯一数字的值"));
    trend_->setEnabled(false);
    // Enter in the search line runs the query itself, never a button that happens to be default.
    for (QPushButton* button : {newest_, older_, export_, trend_})
        button->setAutoDefault(false);
    connect(search_, &QLineEdit::returnPressed, this, [this] { load(); });
    // A page of one kind must never be shown under another kind's name.
    connect(kind_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        if (worker_running())
            reload_pending_ = true;
        else
            load();
    });
    older_->setEnabled(false);

    auto* tools = new QHBoxLayout;
    tools->addWidget(kind_);
    tools->addWidget(search_, 1);
    tools->addWidget(newest_);
    tools->addWidget(older_);
    tools->addWidget(export_);
    tools->addWidget(trend_);

    table_->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("事件"), QStringLiteral("目标"),
                                       QStringLiteral("字段"), QStringLiteral("旧值"), QStringLiteral("新值"),
                                       QStringLiteral("通知")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    hide_cell_focus(table_);
    elide_in_the_middle(table_, TARGET);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->verticalHeader()->setVisible(false);
    // Short columns keep their whole text; the rest share the width, so nothing scrolls sideways.
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Stretch);
    for (const int column : {TIME, KIND, NOTICE})
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    tip(table_, QStringLiteral("双击事件查看完整旧值、新值及请求详情"), QStringLiteral("双击价格变化行"),
        QStringLiteral("页面最多 200 条，所有历史均可导出"));
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { details(row); });
    connect(table_, &QTableWidget::itemSelectionChanged, this, &HistoryDialog::update_trend_button);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addWidget(table_, 1);
    layout->addWidget(status_line());
    fit_dialog(this, 1040, 600);

    // Once the event loop runs, so the window shows at once and fills when the worker answers.
    QTimer::singleShot(0, this, [this] { load(); });
}

// A worker still running when the owner destroys the dialog outright is stopped and awaited by
// its own destructor, as the dialog's child.
HistoryDialog::~HistoryDialog() = default;

void HistoryDialog::load(long long before, const QString& export_path)
{
    if (worker_running())
        return;
    newest_->setEnabled(false);
    older_->setEnabled(false);
    export_->setEnabled(false);
    worker_exports_ = !export_path.isEmpty();
    status_line()->setText(worker_exports_ ? QStringLiteral("正在后台导出全部匹配记录…") : QStringLiteral("正在查询…"));
    start_read(new HistoryWorker(output_, kind_->currentData().toString(), search_->text().trimmed(), before,
                                 export_path, this, target_id_));
}

void HistoryDialog::read_done(const HistoryResult& result)
{
    if (result.shape == HistoryResult::Shape::exported) {
        status_line()->setText(
            QStringLiteral("已导出 %1 条记录：%2").arg(result.count).arg(QDir::toNativeSeparators(result.export_path)));
        // The export says nothing about older rows; the page on screen does.
        older_->setEnabled(more_);
        return;
    }
    rows_ = result.rows;
    more_ = result.more;
    table_->setRowCount(0);
    table_->setRowCount(int(rows_.size()));
    for (int row = 0; row < int(rows_.size()); ++row) {
        const Json& payload = rows_[size_t(row)];
        table_->setItem(row, TIME, text_cell(member_text(payload, event_key::TIME)));
        table_->setItem(row, KIND, text_cell(event_label(member_text(payload, event_key::TYPE))));
        table_->setItem(row, TARGET, text_cell(member_text(payload, event_key::TARGET)));
        table_->setItem(row, FIELD, text_cell(member_text(payload, event_key::FIELD)));
        table_->setItem(row, OLD, text_cell(display_value(event_value(payload, event_key::OLD))));
        table_->setItem(row, NEW, text_cell(display_value(event_value(payload, event_key::NEW))));
        table_->setItem(row, NOTICE,
                        text_cell(payload[event_key::NOTIFICATION_REQUESTED].as_bool() ? QStringLiteral("是")
                                                                                       : QStringLiteral("否")));
    }
    table_->scrollToTop();
    update_trend_button();
    older_->setEnabled(result.more);
    status_line()->setText(
        QStringLiteral("本页 %1 条；按时间倒序。双击查看完整详情，导出包含全部符合筛选条件的记录。").arg(rows_.size()));
}

void HistoryDialog::read_failed(const QString& message)
{
    HistoryReadDialog::read_failed(message);
    // A failed export leaves the page as it was, so paging on from it stays possible.
    older_->setEnabled(worker_exports_ && more_);
}

void HistoryDialog::read_finished()
{
    newest_->setEnabled(true);
    export_->setEnabled(true);
    if (reload_pending_ && !closing()) {
        reload_pending_ = false;
        load();
    }
}

void HistoryDialog::next_page()
{
    if (rows_.empty())
        return;
    load(rows_.back()[event_key::EVENT_ID].as_int64());
}

void HistoryDialog::export_csv()
{
    const QString proposed =
        QStringLiteral("变化记录_%1.csv").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    QString path = ask_save_file(this, QStringLiteral("导出变化记录"), QDir(output_).filePath(proposed),
                                 QStringLiteral("CSV 文件 (*.csv)"));
    if (path.isEmpty())
        return;
    if (!path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        path += QStringLiteral(".csv");
    load(0, path);
}

void HistoryDialog::details(int row)
{
    if (row < 0 || row >= int(rows_.size()))
        return;
    HistoryDetailsDialog dialog(rows_[size_t(row)], this);
    dialog.exec();
}

void HistoryDialog::set_rules(const std::vector<FieldRule>& rules)
{
    rules_ = rules;
}

void HistoryDialog::show_only_target(const QString& target_id, const QString& name)
{
    target_id_ = target_id;
    setWindowTitle(QStringLiteral("变化记录 · %1 · 分页查看与导出").arg(name));
}

void HistoryDialog::update_trend_button()
{
    const int row = table_->currentRow();
    bool field_event = false;
    if (row >= 0 && row < int(rows_.size()) && table_->selectionModel()->isRowSelected(row, QModelIndex())) {
        const QString kind = member_text(rows_[size_t(row)], event_key::TYPE);
        field_event = kind == event_kind::BASELINE || kind == event_kind::CHANGE;
    }
    trend_->setEnabled(field_event);
}

void HistoryDialog::show_trend()
{
    const int row = table_->currentRow();
    if (row < 0 || row >= int(rows_.size()))
        return;
    const Json& payload = rows_[size_t(row)];
    const QString field = member_text(payload, event_key::FIELD);
    std::optional<FieldRule> rule;
    for (const FieldRule& candidate : rules_) {
        if (candidate.name == field) {
            rule = candidate;
            break;
        }
    }
    TrendDialog dialog(output_, member_text(payload, event_key::TARGET), field, rule, this);
    dialog.exec();
}

} // namespace lumivale
