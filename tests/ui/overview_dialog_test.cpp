#include <algorithm>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "app/json.h"
#include "app/paths.h"
#include "engine/worker_support.h"
#include "support/http_server.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"
#include "ui/dialogs/history_dialog.h"
#include "ui/dialogs/overview_dialog.h"
#include "ui/dialogs/overview_model.h"
#include "ui/dialogs/task_model.h"
#include "ui/prompt_recorder.h"

namespace lumivale {
namespace {

using test::field_record;
using test::task_config;
using test::write_file;

QString str(const char* text)
{
    return QString::fromUtf8(text);
}

Json price_field()
{
    return field_record(QStringLiteral("f-price"), str("价格"), QStringLiteral("json"), QStringLiteral("$.price"));
}

Json stock_field()
{
    return field_record(QStringLiteral("f-stock"), str("库存"), QStringLiteral("json"), QStringLiteral("$.stock"));
}

// Catches the pages and files the dialog hands to the desktop.
class UrlCatcher final : public QObject
{
    Q_OBJECT

public:
    UrlCatcher()
    {
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~UrlCatcher() override
    {
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

// A folder checked once: a clean page, one without stock, one that is not JSON and an address the
// server does not know.
class OverviewWindow : public ::testing::Test
{
protected:
    OverviewWindow()
    {
        write_file(page(QStringLiteral("a")), R"({"price": "120", "stock": "有货"})");
        write_file(page(QStringLiteral("b")), R"({"price": "-88"})");
        write_file(page(QStringLiteral("c")), "维护中");
    }
    QString page(const QString& name) const { return dir.file(QStringLiteral("pages/%1.html").arg(name)); }
    QString out() const { return dir.file(QStringLiteral("out")); }
    Json task_document() const
    {
        return task_config({page(QStringLiteral("a")), page(QStringLiteral("b")), page(QStringLiteral("c")),
                            server.url(QStringLiteral("/gone"))},
                           out(), {price_field(), stock_field()});
    }
    void run() const { ASSERT_EQ(test::run_worker(config).reason, str("本轮完成")); }

    // The dialog over `config`, once its first read is shown.
    std::unique_ptr<OverviewDialog> open()
    {
        task.apply_config(config);
        auto dialog = std::make_unique<OverviewDialog>(task);
        dialog->show();
        EXPECT_TRUE(settled(*dialog));
        // Any inconsistent signal of the model aborts the test.
        tester = std::make_unique<QAbstractItemModelTester>(&dialog->model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        return dialog;
    }
    static bool settled(OverviewDialog& dialog)
    {
        QCoreApplication::processEvents();
        return QTest::qWaitFor([&dialog] { return !dialog.busy() && dialog.model().snapshot(); }, 30000);
    }
    // Puts `config` into the task and waits until a read of it is shown.
    bool refreshed(OverviewDialog& dialog)
    {
        task.apply_config(config);
        bool done = false;
        const auto connection = QObject::connect(&dialog, &OverviewDialog::refreshed, [&done] { done = true; });
        dialog.refresh();
        const bool shown = QTest::qWaitFor([&done] { return done; }, 30000);
        QObject::disconnect(connection);
        return shown && settled(dialog);
    }
    static QString cell(const OverviewDialog& dialog, int row, int column, int role = Qt::DisplayRole)
    {
        return dialog.model().index(row, column).data(role).toString();
    }
    static QStringList names(const OverviewDialog& dialog)
    {
        QStringList texts;
        for (int row = 0; row < dialog.model().rowCount(); ++row)
            texts << cell(dialog, row, NAME_COLUMN);
        return texts;
    }
    static int row_named(const OverviewDialog& dialog, const QString& name) { return int(names(dialog).indexOf(name)); }

    test::TempDir dir;
    test::HttpServer server;
    Json config = task_document();
    TaskModel task;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

const QString GONE = QStringLiteral("127.0.0.1_gone");

TEST_F(OverviewWindow, BeforeAnyRunShowsTheSourcesUnchecked)
{
    auto dialog = open();
    EXPECT_EQ(dialog->windowTitle(), str("目标总览"));
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(names(*dialog), (QStringList{GONE, QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(cell(*dialog, 1, STATE_COLUMN), str("未检查"));
    EXPECT_EQ(dialog->count_line()->text(), str("共 4 个目标，失败 0 个，未检查 4 个"));
    EXPECT_EQ(dialog->model().headerData(FIELD_COLUMNS, Qt::Horizontal).toString(), str("价格"));
    EXPECT_EQ(dialog->model().columnCount(), FIELD_COLUMNS + 2);
}

TEST_F(OverviewWindow, CellsShowStatesValuesAndTheirTips)
{
    run();
    auto dialog = open();
    EXPECT_EQ(dialog->count_line()->text(), str("共 4 个目标，失败 2 个，未检查 0 个"));
    const int a = row_named(*dialog, QStringLiteral("a"));
    EXPECT_EQ(cell(*dialog, a, STATE_COLUMN), str("正常"));
    EXPECT_EQ(cell(*dialog, a, FIELD_COLUMNS), QStringLiteral("120"));
    EXPECT_EQ(cell(*dialog, a, FIELD_COLUMNS + 1), str("有货"));
    EXPECT_EQ(cell(*dialog, a, CHECKED_COLUMN).size(), 19) << "2026-01-02 03:04:05";
    EXPECT_TRUE(cell(*dialog, a, CHANGED_COLUMN).isEmpty());
    EXPECT_EQ(cell(*dialog, row_named(*dialog, QStringLiteral("b")), FIELD_COLUMNS + 1), str("缺失"));

    const int c = row_named(*dialog, QStringLiteral("c"));
    EXPECT_EQ(cell(*dialog, c, STATE_COLUMN), str("失败 1 次"));
    EXPECT_EQ(dialog->model().index(c, STATE_COLUMN).data(Qt::ForegroundRole).value<QColor>(),
              QColor(0xe2, 0x54, 0x65));
    EXPECT_TRUE(cell(*dialog, c, STATE_COLUMN, Qt::ToolTipRole).startsWith(str("价格：")));
    EXPECT_EQ(cell(*dialog, c, FIELD_COLUMNS), str("提取失败"));
    const QString message = cell(*dialog, c, FIELD_COLUMNS, Qt::ToolTipRole);
    EXPECT_FALSE(message.isEmpty());
    EXPECT_TRUE(cell(*dialog, c, STATE_COLUMN, Qt::ToolTipRole).contains(message));
    const int gone = row_named(*dialog, GONE);
    EXPECT_TRUE(cell(*dialog, gone, STATE_COLUMN, Qt::ToolTipRole).contains(QStringLiteral("404")));
    EXPECT_TRUE(cell(*dialog, gone, FIELD_COLUMNS).isEmpty());
}

TEST_F(OverviewWindow, FilterSearchAndTargetsNoLongerInTheSources)
{
    run();
    config = task_config({page(QStringLiteral("a")), page(QStringLiteral("c")), server.url(QStringLiteral("/gone"))},
                         out(), {price_field(), stock_field()});
    auto dialog = open();
    auto* filter = dialog->findChild<QComboBox*>();
    auto* stale = dialog->findChild<QCheckBox*>();
    QLineEdit* search = nullptr;
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
        if (edit->placeholderText() == str("按名称、地址或字段值查找"))
            search = edit;
    }
    ASSERT_TRUE(filter && stale && search);
    EXPECT_EQ(names(*dialog), (QStringList{GONE, QStringLiteral("a"), QStringLiteral("c")}));

    filter->setCurrentIndex(filter->findText(str("失败中")));
    EXPECT_EQ(names(*dialog), (QStringList{GONE, QStringLiteral("c")}));
    EXPECT_EQ(dialog->count_line()->text(), str("共 3 个目标，失败 2 个，未检查 0 个；当前显示 2 个"));
    stale->setChecked(true);
    EXPECT_EQ(names(*dialog), (QStringList{GONE, QStringLiteral("c")}));
    filter->setCurrentIndex(filter->findText(str("有缺失字段")));
    EXPECT_EQ(names(*dialog), (QStringList{QStringLiteral("b")})) << "b is no longer in the sources";
    EXPECT_EQ(dialog->model().index(0, NAME_COLUMN).data(Qt::ForegroundRole).value<QColor>(), QColor(0x8e, 0x98, 0xa8));
    EXPECT_TRUE(cell(*dialog, 0, NAME_COLUMN, Qt::ToolTipRole).contains(str("已不在当前来源中")));
    filter->setCurrentIndex(filter->findText(str("全部")));
    EXPECT_EQ(dialog->count_line()->text(), str("共 4 个目标，失败 2 个，未检查 0 个"));

    // The search waits for a pause in typing; Enter applies it at once.
    search->setText(str("有货"));
    EXPECT_EQ(names(*dialog).size(), 4);
    EXPECT_TRUE(QTest::qWaitFor([&] { return names(*dialog) == QStringList{QStringLiteral("a")}; }, 2000));
    search->clear();
    QTest::keyClicks(search, QStringLiteral("-88"));
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(names(*dialog), (QStringList{QStringLiteral("b")}));
}

TEST_F(OverviewWindow, ARefreshUpdatesInPlaceKeepingSortAndSelection)
{
    run();
    auto dialog = open();
    int resets = 0;
    QObject::connect(&dialog->model(), &QAbstractItemModel::modelAboutToBeReset, [&resets] { ++resets; });
    // Sorted by state, failing ones last; b selected.
    dialog->table()->sortByColumn(STATE_COLUMN, Qt::AscendingOrder);
    EXPECT_EQ(names(*dialog).mid(2), (QStringList{GONE, QStringLiteral("c")}));
    dialog->table()->selectRow(row_named(*dialog, QStringLiteral("b")));

    // c reads again, a changes, and a new target joins the sources.
    write_file(page(QStringLiteral("c")), R"({"price": "5", "stock": "无货"})");
    write_file(page(QStringLiteral("a")), R"({"price": "99", "stock": "有货"})");
    run();
    write_file(page(QStringLiteral("d")), R"({"price": "1"})");
    Json inputs = config[QStringLiteral("inputs")];
    inputs.append(page(QStringLiteral("d")));
    config.insert(QStringLiteral("inputs"), inputs);
    ASSERT_TRUE(refreshed(*dialog));

    EXPECT_EQ(resets, 0);
    EXPECT_EQ(dialog->table()->horizontalHeader()->sortIndicatorSection(), STATE_COLUMN);
    EXPECT_EQ(names(*dialog),
              (QStringList{QStringLiteral("d"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), GONE}));
    const QModelIndexList selected = dialog->table()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(cell(*dialog, selected.first().row(), NAME_COLUMN), QStringLiteral("b"));
    EXPECT_EQ(dialog->table()->currentIndex().row(), selected.first().row());
    const int a = row_named(*dialog, QStringLiteral("a"));
    EXPECT_EQ(cell(*dialog, a, FIELD_COLUMNS), QStringLiteral("99"));
    EXPECT_FALSE(cell(*dialog, a, CHANGED_COLUMN).isEmpty());
    EXPECT_EQ(dialog->count_line()->text(), str("共 5 个目标，失败 1 个，未检查 1 个"));

    // A field added to the task adds its column in place.
    QStringList sources;
    for (const Json& input : config[QStringLiteral("inputs")].items())
        sources << input.as_string();
    config = task_config(
        sources, out(),
        {price_field(), stock_field(),
         field_record(QStringLiteral("f-note"), str("备注"), QStringLiteral("json"), QStringLiteral("$.note"))});
    ASSERT_TRUE(refreshed(*dialog));
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(dialog->model().columnCount(), FIELD_COLUMNS + 3);
    EXPECT_EQ(dialog->model().headerData(FIELD_COLUMNS + 2, Qt::Horizontal).toString(), str("备注"));
    EXPECT_EQ(cell(*dialog, dialog->table()->selectionModel()->selectedRows().value(0).row(), NAME_COLUMN),
              QStringLiteral("b"));
}

TEST_F(OverviewWindow, ARefreshKeepsTheScrollPosition)
{
    QStringList inputs;
    for (int i = 0; i < 150; ++i) {
        write_file(page(QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0'))), R"({"price": "1"})");
        inputs << page(QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')));
    }
    config = task_config(inputs, out(), {price_field()});
    auto dialog = open();
    dialog->resize(900, 400);
    QCoreApplication::processEvents();
    QScrollBar* bar = dialog->table()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 50);
    bar->setValue(bar->maximum() / 2);
    const int position = bar->value();
    const QModelIndex top = dialog->table()->indexAt(QPoint(5, 5));
    run();
    ASSERT_TRUE(refreshed(*dialog));
    EXPECT_EQ(bar->value(), position);
    EXPECT_EQ(dialog->table()->indexAt(QPoint(5, 5)).row(), top.row());
    EXPECT_EQ(cell(*dialog, top.row(), STATE_COLUMN), str("正常"));
}

TEST_F(OverviewWindow, DuringARunItRefreshesEveryTwoSeconds)
{
    auto dialog = open();
    EXPECT_FALSE(dialog->refresh_timer().isActive());
    int reads = 0;
    QObject::connect(dialog.get(), &OverviewDialog::refreshed, [&reads] { ++reads; });
    // A run locks the task.
    task.set_locked(true);
    EXPECT_TRUE(dialog->running());
    EXPECT_TRUE(dialog->refresh_timer().isActive());
    EXPECT_EQ(dialog->refresh_timer().interval(), 2000);
    // The checks of the run show without a click.
    run();
    EXPECT_TRUE(QTest::qWaitFor([&] { return cell(*dialog, 1, STATE_COLUMN) == str("正常"); }, 10000));
    EXPECT_GE(reads, 2);
    task.set_locked(false);
    EXPECT_FALSE(dialog->refresh_timer().isActive());
}

TEST_F(OverviewWindow, FollowsTheTaskItIsBoundTo)
{
    run();
    auto dialog = open();
    EXPECT_EQ(names(*dialog).size(), 4);
    // The sources line edited: the view reads again once the typing pauses.
    task.set_sources_text(page(QStringLiteral("a")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return names(*dialog) == QStringList{QStringLiteral("a")}; }, 10000));
    // A field switched off loses its column.
    task.set_field_enabled(1, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->model().columnCount() == FIELD_COLUMNS + 1; }, 10000));
    EXPECT_EQ(cell(*dialog, 0, FIELD_COLUMNS), QStringLiteral("120"));
    // A sources line that does not parse says so and keeps the rows.
    task.set_sources_text(QStringLiteral("[\"a\""));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return dialog->findChild<QLabel*>(QStringLiteral("hint"))->text().startsWith(str("读取失败：")); },
        10000));
    EXPECT_EQ(names(*dialog), QStringList{QStringLiteral("a")});
}

TEST_F(OverviewWindow, DoubleClickAndTheContextMenu)
{
    run();
    auto dialog = open();
    const int a = row_named(*dialog, QStringLiteral("a"));
    std::vector<QString> opened;
    dialog->set_history_opener([&opened](const QString& output, const OverviewRow& row) {
        opened.push_back(output + QLatin1Char('|') + member_text(row.target, QStringLiteral("label")));
    });
    emit dialog->table()->doubleClicked(dialog->model().index(a, NAME_COLUMN));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QFileInfo(out()).absoluteFilePath() + str("|a"));

    std::unique_ptr<QMenu> menu(dialog->context_menu_for(a));
    ASSERT_TRUE(menu);
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    EXPECT_EQ(texts, (QStringList{str("打开网页"), str("复制地址"), str("查看变化记录"), str("打开最新值文件")}));
    UrlCatcher catcher;
    menu->actions()[0]->trigger();
    menu->actions()[1]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(),
              member_text(dialog->model().row_at(a)->target, QStringLiteral("locator")));
    menu->actions()[2]->trigger();
    EXPECT_EQ(opened.size(), 2u);
    ASSERT_TRUE(menu->actions()[3]->isEnabled());
    menu->actions()[3]->trigger();
    ASSERT_EQ(catcher.opened.size(), 2);
    // The stored locator of a local page is its path key (lower case on Windows): the same file.
    ASSERT_TRUE(catcher.opened[0].isLocalFile());
    EXPECT_EQ(path_key(catcher.opened[0].toLocalFile()), path_key(page(QStringLiteral("a"))));
    EXPECT_TRUE(catcher.opened[1].toLocalFile().endsWith(QStringLiteral("a.pq-latest.json")));

    // An address that never answered has no latest-values file; its page opens in the browser.
    std::unique_ptr<QMenu> gone(dialog->context_menu_for(row_named(*dialog, GONE)));
    EXPECT_FALSE(gone->actions()[3]->isEnabled());
    gone->actions()[0]->trigger();
    EXPECT_EQ(catcher.opened.last(), QUrl(server.url(QStringLiteral("/gone"))));
    EXPECT_EQ(dialog->context_menu_for(99), nullptr);
}

TEST_F(OverviewWindow, TheHistoryOpensShowingOnlyThatTarget)
{
    run();
    auto dialog = open();
    QStringList targets;
    QString title;
    QTimer::singleShot(0, [&] {
        // A read that never shows rows leaves the lists empty, which the checks below report.
        (void)QTest::qWaitFor(
            [&] {
                auto* history = qobject_cast<HistoryDialog*>(QApplication::activeModalWidget());
                auto* rows = history ? history->findChild<QTableWidget*>() : nullptr;
                if (!rows || rows->rowCount() == 0)
                    return false;
                title = history->windowTitle();
                for (int row = 0; row < rows->rowCount(); ++row)
                    targets << rows->item(row, 2)->text();
                history->reject();
                return true;
            },
            30000);
    });
    const int a = row_named(*dialog, QStringLiteral("a"));
    emit dialog->table()->doubleClicked(dialog->model().index(a, NAME_COLUMN));
    EXPECT_TRUE(title.contains(QStringLiteral(" a ")));
    ASSERT_EQ(targets.size(), 2) << "a's two baselines";
    for (const QString& target : targets)
        EXPECT_EQ(target, member_text(dialog->model().row_at(a)->target, QStringLiteral("locator")));
}

TEST_F(OverviewWindow, ExportsTheRowsShownWithTheFormulaGuard)
{
    run();
    auto dialog = open();
    dialog->table()->sortByColumn(NAME_COLUMN, Qt::DescendingOrder);
    auto* filter = dialog->findChild<QComboBox*>();
    filter->setCurrentIndex(filter->findText(str("全部")));
    PromptRecorder prompts;
    prompts.answer(dir.file(QStringLiteral("总览")));
    QPushButton* exporter = nullptr;
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == str("导出 CSV"))
            exporter = button;
    }
    ASSERT_TRUE(exporter);
    QTest::mouseClick(exporter, Qt::LeftButton);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].caption, str("导出目标总览"));
    const QString path = dir.file(QStringLiteral("总览.csv"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(path) && !dialog->busy(); }, 30000));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], str("名称,地址,状态,失败原因,最近检查,最近变化,价格,库存"));
    // Sorted by name, descending, as shown; the negative price cannot become a formula.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("c,")));
    EXPECT_TRUE(lines[1].contains(str(",提取失败：")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("b,")));
    EXPECT_TRUE(lines[2].contains(str(",'-88,缺失")));
    EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("hint"))->text().startsWith(str("已导出 4 个目标：")));
}

// The model alone: random steps of membership and order, each checked against the order asked for,
// with a persistent index that follows its target.
TEST(OverviewModelUpdate, RowsMoveInPlaceThroughRandomSteps)
{
    OverviewTask task;
    FieldRule field;
    field.name = QStringLiteral("v");
    task.fields = {field};
    task.signatures = {field.signature()};
    std::mt19937 random(20240501);
    OverviewModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::shared_ptr<const OverviewSnapshot> previous;
    QPersistentModelIndex followed;
    QString followed_id;
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        std::vector<OverviewRow> rows;
        for (int id = 0; id < 40; ++id) {
            if (random() % 3 == 0)
                continue;
            OverviewRow row;
            row.target = Json::object({{QStringLiteral("id"), QString::number(id)},
                                       {QStringLiteral("label"), QStringLiteral("t%1").arg(id)}});
            row.values = {{OverviewValue::State::present, QString::number(random() % 5)}};
            rows.push_back(std::move(row));
        }
        std::shuffle(rows.begin(), rows.end(), random);
        // Now and then a read not compared with the snapshot shown: the targets are looked up.
        auto snapshot = make_snapshot(task, std::move(rows), nullptr, {}, step % 5 == 4 ? nullptr : previous.get());
        OverviewView view;
        view.sort_column = int(random() % 2) ? FIELD_COLUMNS : -1;
        view.sort_order = random() % 2 ? Qt::AscendingOrder : Qt::DescendingOrder;
        if (step % 7 == 0)
            view.search = QStringLiteral("t1");
        model.set_view(view);
        // What each shown target read before, and the rows announced as changed while applying.
        QHash<QString, QString> before;
        for (int row = 0; row < model.rowCount(); ++row)
            before.insert(member_text(model.row_at(row)->target, QStringLiteral("id")),
                          model.index(row, FIELD_COLUMNS).data().toString());
        std::vector<char> announced;
        const auto changes = QObject::connect(&model, &QAbstractItemModel::dataChanged,
                                              [&](const QModelIndex& first, const QModelIndex& last) {
                                                  announced.resize(size_t(model.rowCount()), 0);
                                                  for (int row = first.row(); row <= last.row(); ++row)
                                                      announced[size_t(row)] = 1;
                                              });
        const std::vector<int> order = display_order(*snapshot, view, 0);
        model.apply(snapshot, order, view);
        QObject::disconnect(changes);
        previous = snapshot;
        announced.resize(size_t(model.rowCount()), 0);
        for (int row = 0; row < model.rowCount(); ++row) {
            const auto was = before.constFind(member_text(model.row_at(row)->target, QStringLiteral("id")));
            if (was != before.constEnd() && *was != model.index(row, FIELD_COLUMNS).data().toString()) {
                EXPECT_TRUE(announced[size_t(row)]) << "a changed row the view was not told of: " << row;
            }
        }

        ASSERT_EQ(model.rowCount(), int(order.size()));
        for (int row = 0; row < model.rowCount(); ++row)
            ASSERT_EQ(model.row_at(row), &snapshot->rows()[size_t(order[size_t(row)])]);
        if (followed.isValid()) {
            EXPECT_EQ(member_text(model.row_at(followed.row())->target, QStringLiteral("id")), followed_id);
        } else if (!followed_id.isEmpty()) {
            const int now = snapshot->index_of(followed_id);
            EXPECT_FALSE(now >= 0 && std::count(order.begin(), order.end(), now));
        }
        if (!followed.isValid() && model.rowCount() > 0) {
            followed = model.index(int(random() % unsigned(model.rowCount())), NAME_COLUMN);
            followed_id = member_text(model.row_at(followed.row())->target, QStringLiteral("id"));
        }
    }
}

} // namespace
} // namespace lumivale

#include "overview_dialog_test.moc"
