#include "ui/dialogs/overview_dialog.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include "app/error.h"
#include "app/text.h"
#include "engine/csv_file.h"
#include "extract/task_config.h"
#include "targets/target_record.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/history_dialog.h"
#include "ui/dialogs/overview_model.h"
#include "ui/dialogs/overview_worker.h"
#include "ui/dialogs/prompts.h"
#include "ui/dialogs/task_model.h"

namespace lumivale {

namespace {

constexpr int SEARCH_PAUSE_MS = 250;
constexpr int TASK_PAUSE_MS = 500;

// What decides the targets a task's sources give.
QString sources_key(const OverviewTask& task)
{
    Json inputs = Json::array();
    for (const QString& input : task.inputs)
        inputs.append(input);
    return json_line(Json::array({inputs, Json(task.recursive), Json(task.preserve), Json(task.output)}));
}

void open_history_dialog(QWidget* parent, const QString& output, const OverviewRow& row)
{
    HistoryDialog history(output, parent);
    history.show_only_target(member_text(row.target, target_key::ID), member_text(row.target, target_key::LABEL));
    history.exec();
}

QUrl page_url(const OverviewRow& row)
{
    const QString locator = member_text(row.target, target_key::LOCATOR);
    return member_text(row.target, target_key::KIND) == TARGET_FILE ? QUrl::fromLocalFile(locator) : QUrl(locator);
}

} // namespace

OverviewDialog::OverviewDialog(const TaskModel& task, QWidget* parent)
    : WorkerDialog(parent), task_(task), model_(new OverviewModel(this)), table_(new QTableView(this)),
      status_(new QLabel(this))
{
    setWindowTitle(QStringLiteral("目标总览"));
    setModal(false);
    history_opener_ = [this](const QString& output, const OverviewRow& row) { open_history_dialog(this, output, row); };

    filter_ = make_combo({{QStringLiteral("全部"), QStringLiteral("all")},
                          {QStringLiteral("失败中"), QStringLiteral("failing")},
                          {QStringLiteral("24 小时内有变化"), QStringLiteral("changed")},
                          {QStringLiteral("未检查"), QStringLiteral("unchecked")},
                          {QStringLiteral("有缺失字段"), QStringLiteral("missing")}},
                         QStringLiteral("按状态筛选目标"), QStringLiteral("只看失败中的目标"),
                         QStringLiteral("与搜索、排序同时生效；导出也按当前筛选"));
    filter_->setAccessibleName(QStringLiteral("筛选"));
    search_ =
        make_edit(QStringLiteral("按名称、地址或字段值查找"), QStringLiteral("查找名称、地址或当前值含这段文字的目标"),
                  QStringLiteral("星河 或 有货"), QStringLiteral("不区分大小写；停止输入后自动筛选"));
    search_->setAccessibleName(QStringLiteral("按名称、地址或字段值查找"));
    stale_ = make_check(QStringLiteral("显示已不在来源中的目标"), false,
                        QStringLiteral("同时列出保存目录中记录过、但当前来源已不包含的目标"),
                        QStringLiteral("清单删掉网址后仍查看它最后的值"), QStringLiteral("这些目标不会再被检查"));
    refresh_button_ = make_button(
        QStringLiteral("刷新"), [this] { refresh(); }, QStringLiteral("重新读取来源和保存目录中的最新状态"),
        QStringLiteral("secondary"), QStringLiteral("修改网址清单后点击"), QStringLiteral("监测运行时每 2 秒自动刷新"));
    export_ = make_button(
        QStringLiteral("导出 CSV"), [this] { export_csv(); }, QStringLiteral("把当前显示的目标导出为 CSV 表格"),
        QStringLiteral("secondary"), QStringLiteral("导出失败中的目标"),
        QStringLiteral("按当前筛选、搜索和排序导出完整的值；后台写入"));
    for (QPushButton* button : {refresh_button_, export_})
        button->setAutoDefault(false);

    auto* tools = new QHBoxLayout;
    tools->addWidget(caption_for(QStringLiteral("筛选"), filter_));
    tools->addWidget(filter_);
    tools->addWidget(search_, 1);
    tools->addWidget(stale_);
    tools->addWidget(refresh_button_);
    tools->addWidget(export_);

    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("muted"));
    count_->setText(QStringLiteral("共 0 个目标，失败 0 个，未检查 0 个"));

    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    hide_cell_focus(table_);
    table_->verticalHeader()->setVisible(false);
    // Fixed row heights keep ten thousand rows cheap to lay out.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 10);
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    header->setMinimumSectionSize(60);
    // Sources' order until a header is clicked.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    table_->setSortingEnabled(true);
    tip(table_, QStringLiteral("每个目标的状态、最近检查和变化时间及各字段的当前值"),
        QStringLiteral("双击一行查看该目标的变化记录"), QStringLiteral("右键可打开网页、复制地址或打开最新值文件"));
    table_->setAccessibleName(QStringLiteral("目标总览"));
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { open_history(index.row()); });
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        const QModelIndex index = table_->indexAt(point);
        if (QMenu* menu = context_menu_for(index.row())) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(table_->viewport()->mapToGlobal(point));
        }
    });
    // A field added to the task widens the selected row by a cell: the whole row stays selected.
    connect(model_, &QAbstractItemModel::columnsInserted, this, [this] {
        const QModelIndex current = table_->currentIndex();
        QItemSelectionModel* selection = table_->selectionModel();
        if (current.isValid() && !selection->isRowSelected(current.row(), QModelIndex()) &&
            selection->isSelected(model_->index(current.row(), NAME_COLUMN)))
            selection->select(current, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    });
    // Addresses and paths are cut in the middle: their start and their file name say the most.
    elide_in_the_middle(table_, ADDRESS_COLUMN);

    status_->setObjectName(QStringLiteral("hint"));
    status_->setWordWrap(true);
    status_->setText(QStringLiteral("正在读取…"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addWidget(count_);
    layout->addWidget(table_, 1);
    layout->addWidget(status_);
    fit_dialog(this, 1400, 760);

    connect(filter_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &OverviewDialog::view_changed);
    connect(stale_, &QCheckBox::toggled, this, &OverviewDialog::view_changed);
    search_timer_.setSingleShot(true);
    search_timer_.setInterval(SEARCH_PAUSE_MS);
    connect(&search_timer_, &QTimer::timeout, this, &OverviewDialog::view_changed);
    connect(search_, &QLineEdit::textChanged, this, [this] { search_timer_.start(); });
    connect(search_, &QLineEdit::returnPressed, this, [this] {
        search_timer_.stop();
        view_changed();
    });

    refresh_timer_.setInterval(OVERVIEW_REFRESH_MS);
    // A tick while a read still runs is skipped: reads follow each other at least 2 s apart.
    connect(&refresh_timer_, &QTimer::timeout, this, [this] {
        if (!worker_running())
            start_read(false);
    });

    task_timer_.setSingleShot(true);
    task_timer_.setInterval(TASK_PAUSE_MS);
    connect(&task_timer_, &QTimer::timeout, this, &OverviewDialog::refresh);
    connect(&task_, &TaskModel::changed, this, [this](TaskParts parts) {
        if (parts & (TaskPart::Sources | TaskPart::Output | TaskPart::Structure | TaskPart::Fields))
            task_timer_.start();
    });
    connect(&task_, &TaskModel::locked_changed, this, &OverviewDialog::set_running);
    running_ = task_.locked();
    if (running_)
        refresh_timer_.start();

    // Once the event loop runs, so the window shows at once and fills when the worker answers.
    QTimer::singleShot(0, this, [this] { start_read(true); });
}

// A worker still running when the dialog is destroyed outright is stopped and awaited by its own
// destructor, as the dialog's child.
OverviewDialog::~OverviewDialog() = default;

void OverviewDialog::fit_columns()
{
    // The fixed columns start as wide as their usual texts in the font the style gives them, names
    // and addresses with a share of the window, the fields with what is left or a default.
    const QFontMetrics metrics = table_->fontMetrics();
    // The cell's padding and a little air on each side.
    const int padding = 24;
    // The rows just shown may not have brought the vertical scroll bar yet.
    const QScrollBar* bar = table_->verticalScrollBar();
    const int available = table_->viewport()->width() - (bar->isVisible() ? 0 : bar->sizeHint().width()) - 2;
    QHeaderView* header = table_->horizontalHeader();
    const int fixed[FIELD_COLUMNS] = {std::max(150, available / 7), std::max(170, available / 6),
                                      metrics.horizontalAdvance(QStringLiteral("失败 999 次")) + padding,
                                      metrics.horizontalAdvance(QStringLiteral("2026-01-02 03:04:05")) + padding,
                                      metrics.horizontalAdvance(QStringLiteral("2026-01-02 03:04:05")) + padding};
    int used = 0;
    for (const int width : fixed)
        used += width;
    const int fields = model_->columnCount() - FIELD_COLUMNS;
    const int field_width = fields > 0 ? std::max(120, (available - used) / fields) : 120;
    // The default first: changing it resizes the sections that have it.
    header->setDefaultSectionSize(field_width);
    for (int column = 0; column < FIELD_COLUMNS; ++column)
        header->resizeSection(column, fixed[column]);
    for (int column = FIELD_COLUMNS; column < model_->columnCount(); ++column)
        header->resizeSection(column, field_width);
}

void OverviewDialog::set_running(bool running)
{
    if (running == running_)
        return;
    running_ = running;
    if (running) {
        refresh_timer_.start();
        // The run scans the sources again; so does the view.
        refresh();
    } else {
        refresh_timer_.stop();
        refresh();
    }
}

void OverviewDialog::refresh()
{
    if (worker_running()) {
        pending_read_ = true;
        pending_rediscover_ = true;
        return;
    }
    start_read(true);
}

void OverviewDialog::start_read(bool rediscover)
{
    if (worker_running() || closing())
        return;
    OverviewTask task;
    try {
        const Json config = task_.config();
        if (is_blank(config[config_key::OUTPUT].as_string())) {
            status_->setText(QStringLiteral("请先选择保存目录，才能查看各目标的状态。"));
            return;
        }
        task = overview_task(config);
    } catch (const Error& failure) {
        read_failed(failure.message());
        return;
    }
    const QString key = sources_key(task);
    std::shared_ptr<const std::vector<Json>> sources = rediscover || key != sources_key_ ? nullptr : sources_;
    QStringList reports = sources ? reports_ : QStringList();
    sources_key_ = key;
    output_ = task.output;
    std::shared_ptr<const OverviewSnapshot> previous = model_->shared_snapshot();
    const OverviewView view = model_->view();
    const qint64 now = model_->now();
    start_worker(new OverviewWorker(
        [task = std::move(task), sources = std::move(sources), reports = std::move(reports),
         previous = std::move(previous), retired = model_->take_retired(), view, now](const StopFlag& stop) mutable {
            // Freed here, on the worker's thread; and nothing of the read outlives it in the job,
            // which the window's thread destroys.
            retired.clear();
            const auto release = qScopeGuard([&previous] { previous.reset(); });
            if (!sources) {
                reports.clear();
                sources = std::make_shared<const std::vector<Json>>(overview_sources(task, stop, &reports));
            }
            // Targets no longer in the sources are read too: showing them needs no second read.
            std::vector<OverviewRow> rows = read_overview(task, *sources, true, stop);
            OverviewResult result;
            result.snapshot = make_snapshot(task, std::move(rows), sources, reports, previous.get());
            result.order = display_order(*result.snapshot, view, now);
            result.view = view;
            return result;
        },
        this));
}

void OverviewDialog::start_export(const QString& path)
{
    if (worker_running()) {
        pending_export_ = path;
        return;
    }
    status_->setText(QStringLiteral("正在后台导出当前显示的目标…"));
    start_worker(new OverviewWorker(
        [path, snapshot = model_->shared_snapshot(), rows = model_->shown_rows()](const StopFlag& stop) mutable {
            // The cells are made here, and the snapshot let go here, rather than by the window's
            // thread, which destroys the job.
            const auto release = qScopeGuard([&snapshot] { snapshot.reset(); });
            OverviewResult result;
            result.count = write_csv_file(path, export_header(*snapshot), export_rows(*snapshot, rows), stop);
            result.export_path = path;
            return result;
        },
        this));
}

void OverviewDialog::start_worker(OverviewWorker* worker)
{
    worker_ = worker;
    // Queued: the worker's thread must not touch widgets.
    connect(worker_, &OverviewWorker::result, this, &OverviewDialog::read_done, Qt::QueuedConnection);
    connect(worker_, &OverviewWorker::failed, this, &OverviewDialog::read_failed, Qt::QueuedConnection);
    connect(worker_, &QThread::finished, this, &OverviewDialog::worker_ended, Qt::QueuedConnection);
    worker_->start();
}

void OverviewDialog::stop_worker()
{
    worker_->stop();
    status_->setText(QStringLiteral("正在停止读取或导出…"));
}

void OverviewDialog::read_done(const OverviewResult& result)
{
    if (!result.export_path.isEmpty()) {
        status_->setText(
            QStringLiteral("已导出 %1 个目标：%2").arg(result.count).arg(QDir::toNativeSeparators(result.export_path)));
        return;
    }
    sources_ = result.snapshot->sources();
    reports_ = result.snapshot->reports();
    model_->apply(result.snapshot, result.order, result.view);
    if (!columns_fitted_) {
        columns_fitted_ = true;
        fit_columns();
    }
    update_counts();
    QString text = QStringLiteral("更新于 %1").arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")));
    text += running_ ? QStringLiteral("；监测运行中，每 2 秒自动刷新。") : QStringLiteral("。");
    if (!reports_.isEmpty())
        text += QStringLiteral("有 %1 条来源提示：%2").arg(reports_.size()).arg(reports_.first());
    status_->setText(text);
    emit refreshed();
}

void OverviewDialog::read_failed(const QString& message)
{
    status_->setText(QStringLiteral("读取失败：") + message);
}

void OverviewDialog::worker_ended()
{
    if (!worker_)
        return;
    worker_->wait();
    worker_->deleteLater();
    worker_ = nullptr;
    if (closing()) {
        worker_finished();
        return;
    }
    if (!pending_export_.isEmpty()) {
        const QString path = pending_export_;
        pending_export_.clear();
        start_export(path);
    } else if (pending_read_) {
        pending_read_ = false;
        start_read(pending_rediscover_);
        pending_rediscover_ = false;
    }
}

void OverviewDialog::view_changed()
{
    OverviewView view = model_->view();
    const QString filter = filter_->currentData().toString();
    view.filter = filter == QLatin1String("failing")     ? OverviewFilter::failing
                  : filter == QLatin1String("changed")   ? OverviewFilter::changed_recently
                  : filter == QLatin1String("unchecked") ? OverviewFilter::unchecked
                  : filter == QLatin1String("missing")   ? OverviewFilter::missing
                                                         : OverviewFilter::all;
    view.search = trim_space(search_->text());
    view.show_stale = stale_->isChecked();
    model_->set_view(view);
    update_counts();
}

void OverviewDialog::update_counts()
{
    const OverviewSnapshot* snapshot = model_->snapshot();
    long long total = 0;
    long long failing = 0;
    long long unchecked = 0;
    if (snapshot) {
        const bool stale = model_->view().show_stale;
        for (const OverviewRow& row : snapshot->rows()) {
            if (!row.in_sources && !stale)
                continue;
            ++total;
            failing += row.failures > 0 ? 1 : 0;
            unchecked += row.checked ? 0 : 1;
        }
    }
    QString text = QStringLiteral("共 %1 个目标，失败 %2 个，未检查 %3 个").arg(total).arg(failing).arg(unchecked);
    if (model_->rowCount() != total)
        text += QStringLiteral("；当前显示 %1 个").arg(model_->rowCount());
    count_->setText(text);
}

void OverviewDialog::open_history(int row)
{
    const OverviewRow* shown = model_->row_at(row);
    if (!shown)
        return;
    // A copy: the next refresh may replace the snapshot while the history is open.
    const OverviewRow target = *shown;
    history_opener_(output_, target);
}

QMenu* OverviewDialog::context_menu_for(int row)
{
    const OverviewRow* shown = model_->row_at(row);
    if (!shown)
        return nullptr;
    const OverviewRow target = *shown;
    auto* menu = new QMenu(this);
    connect(menu->addAction(QStringLiteral("打开网页")), &QAction::triggered, this,
            [target] { QDesktopServices::openUrl(page_url(target)); });
    connect(menu->addAction(QStringLiteral("复制地址")), &QAction::triggered, this,
            [target] { QApplication::clipboard()->setText(member_text(target.target, target_key::LOCATOR)); });
    connect(menu->addAction(QStringLiteral("查看变化记录")), &QAction::triggered, this,
            [this, target] { history_opener_(output_, target); });
    QAction* latest = menu->addAction(QStringLiteral("打开最新值文件"));
    // Written after the first check whose fetch succeeded.
    latest->setEnabled(!target.latest_file.isEmpty() && QFileInfo(target.latest_file).isFile());
    connect(latest, &QAction::triggered, this,
            [file = target.latest_file] { QDesktopServices::openUrl(QUrl::fromLocalFile(file)); });
    return menu;
}

void OverviewDialog::export_csv()
{
    if (!model_->snapshot())
        return;
    const QString proposed =
        QStringLiteral("目标总览_%1.csv").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    QString path = ask_save_file(this, QStringLiteral("导出目标总览"), QDir(output_).filePath(proposed),
                                 QStringLiteral("CSV 文件 (*.csv)"));
    if (path.isEmpty())
        return;
    if (!path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        path += QStringLiteral(".csv");
    start_export(QFileInfo(path).absoluteFilePath());
}

} // namespace lumivale
