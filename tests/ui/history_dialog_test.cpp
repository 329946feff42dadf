#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "app/json.h"
#include "engine/monitor_store.h"
#include "engine/sqlite_db.h"
#include "support/qt_print.h"
#include "support/stored_target.h"
#include "support/temp_dir.h"
#include "ui/prompt_recorder.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/history_dialog.h"

namespace lumivale {
namespace {

QString str(const char* text)
{
    return QString::fromUtf8(text);
}

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList export_temps(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".pq-export-*")}, QDir::Files | QDir::Hidden);
}

// The dialog under test, found through its widgets as a user finds them.
class Browser final
{
public:
    explicit Browser(const QString& output) : dialog(std::make_unique<HistoryDialog>(output))
    {
        dialog->show();
        table = dialog->findChild<QTableWidget*>();
        kind = dialog->findChild<QComboBox*>();
        status = dialog->findChild<QLabel*>();
        for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
            if (edit->placeholderText() == str("按网址或字段名称筛选"))
                search = edit;
        }
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == str("查询最新"))
                newest = button;
            else if (button->text() == str("下一页"))
                older = button;
            else if (button->text() == str("导出 CSV"))
                exporter = button;
        }
    }

    // Runs the event loop until the running read (or the opening one) has finished.
    bool settle()
    {
        QCoreApplication::processEvents();
        return QTest::qWaitFor([this] { return newest->isEnabled(); }, 30000);
    }

    void click(QPushButton* button)
    {
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QString at(int row, int column) const
    {
        const QTableWidgetItem* item = table->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }

    QStringList column(int index) const
    {
        QStringList texts;
        for (int row = 0; row < table->rowCount(); ++row)
            texts << at(row, index);
        return texts;
    }

    std::unique_ptr<HistoryDialog> dialog;
    QTableWidget* table = nullptr;
    QComboBox* kind = nullptr;
    QLineEdit* search = nullptr;
    QLabel* status = nullptr;
    QPushButton* newest = nullptr;
    QPushButton* older = nullptr;
    QPushButton* exporter = nullptr;
};

enum Column { TIME, KIND, TARGET, FIELD, OLD, NEW, NOTICE };

// Holds the database's write lock in exclusive mode, so every reader finds it busy.
class LockedDatabase final
{
public:
    explicit LockedDatabase(const QString& output)
        : db_(QDir(MonitorStore::internal_folder(output)).filePath(QStringLiteral("state.sqlite3")), false, 0)
    {
        db_.exec("PRAGMA locking_mode=EXCLUSIVE");
        db_.exec("BEGIN IMMEDIATE");
        db_.exec("UPDATE events SET exported = exported");
    }
    ~LockedDatabase() { db_.exec("ROLLBACK"); }
    LockedDatabase(const LockedDatabase&) = delete;
    LockedDatabase& operator=(const LockedDatabase&) = delete;

private:
    SqliteDb db_;
};

TEST(HistoryDialog, PagesAtTwoHundredAndTwoHundredOneEvents)
{
    for (const int count : {200, 201}) {
        SCOPED_TRACE(count);
        test::TempDir dir;
        {
            MonitorStore store(dir.path());
            for (int i = 1; i <= count; ++i)
                store.event(test::stored_target(QStringLiteral("t"), QStringLiteral("https://a.example/")),
                            QStringLiteral("change"), QStringLiteral("f%1").arg(i), QStringLiteral("1"),
                            QStringLiteral("2"));
            store.close();
        }
        Browser browser(dir.path());
        EXPECT_EQ(browser.status->text(), str("正在读取…"));
        ASSERT_TRUE(browser.settle());
        ASSERT_EQ(browser.table->rowCount(), 200);
        EXPECT_EQ(browser.at(0, FIELD), QStringLiteral("f%1").arg(count));
        EXPECT_EQ(browser.at(199, FIELD), QStringLiteral("f%1").arg(count - 199));
        EXPECT_EQ(browser.status->text(),
                  str("本页 200 条；按时间倒序。双击查看完整详情，导出包含全部符合筛选条件的记录。"));
        EXPECT_EQ(browser.older->isEnabled(), count == 201);
        // After an export, "下一页" still says whether older rows exist; it never leads to an empty page.
        PromptRecorder prompts;
        prompts.answer(dir.file(QStringLiteral("all.csv")));
        browser.click(browser.exporter);
        ASSERT_TRUE(browser.settle());
        EXPECT_TRUE(browser.status->text().startsWith(str("已导出 %1 条记录：").arg(count)));
        EXPECT_EQ(browser.older->isEnabled(), count == 201);
        if (count == 200)
            continue;

        // An event recorded meanwhile does not shift the older page.
        {
            MonitorStore store(dir.path());
            store.event(test::stored_target(QStringLiteral("t"), QStringLiteral("https://a.example/")),
                        QStringLiteral("error"));
            store.close();
        }
        browser.click(browser.older);
        ASSERT_TRUE(browser.settle());
        EXPECT_EQ(browser.column(FIELD), QStringList{QStringLiteral("f1")});
        EXPECT_FALSE(browser.older->isEnabled());
        EXPECT_TRUE(browser.status->text().startsWith(str("本页 1 条；")));

        browser.click(browser.newest);
        ASSERT_TRUE(browser.settle());
        EXPECT_EQ(browser.at(0, KIND), str("监测失败"));
        EXPECT_TRUE(browser.older->isEnabled());
    }
}

class RecordedHistory : public ::testing::Test
{
protected:
    RecordedHistory()
    {
        MonitorStore store(root());
        const Json shop = test::stored_target(QStringLiteral("shop"), QStringLiteral("https://shop.example/p"));
        const Json stock_page = test::stored_target(QStringLiteral("stock"), str("https://shop.example/库存/1"));
        // 1..6
        store.event(shop, QStringLiteral("baseline"), str("库存"), std::nullopt, str("有货"), str("建立首次基准"));
        store.event(shop, QStringLiteral("change"), str("库存"), str("有货"), str("缺货"), str("字段值发生变化"), true,
                    Json::object({{QStringLiteral("status"), 200}}));
        store.event(stock_page, QStringLiteral("change"), QStringLiteral("price"), QStringLiteral("=SUM(A1)"),
                    QStringLiteral("-5"), str("字段值发生变化"));
        store.event(shop, QStringLiteral("change"), QStringLiteral("Price"), QStringLiteral("  @x"),
                    QStringLiteral("a=b"), str("字段值发生变化"));
        store.event(shop, QStringLiteral("error"), QString(), std::nullopt, std::nullopt, str("连续失败 1 次"));
        store.event(shop, QStringLiteral("change"), QStringLiteral("note"), QString(260, QLatin1Char('x')),
                    QStringLiteral("line one\nline two"), QString());
        store.close();
    }

    QString root() const { return dir.file(str("输出 #1")); }
    QString file(const QString& name) const { return root() + QLatin1Char('/') + name; }

    test::TempDir dir;
    PromptRecorder prompts;
};

TEST_F(RecordedHistory, RowsShowTheSevenColumnsWithCellToolTips)
{
    Browser browser(root());
    ASSERT_TRUE(browser.settle());
    ASSERT_EQ(browser.table->columnCount(), 7);
    QStringList headers;
    for (int c = 0; c < 7; ++c)
        headers << browser.table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, str("时间 事件 目标 字段 旧值 新值 通知").split(QLatin1Char(' ')));
    EXPECT_EQ(browser.column(KIND),
              str("字段变化 监测失败 字段变化 字段变化 字段变化 建立基准").split(QLatin1Char(' ')));
    EXPECT_EQ(browser.column(NOTICE), str("否 否 否 否 是 否").split(QLatin1Char(' ')));
    EXPECT_TRUE(browser.at(0, TIME).contains(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"))));
    // Display form: long values cut at 160 with an ellipsis, line breaks shown, absence named.
    EXPECT_EQ(browser.at(0, OLD), QString(160, QLatin1Char('x')) + str("…"));
    EXPECT_EQ(browser.at(0, NEW), str("line one ⏎ line two"));
    EXPECT_EQ(browser.at(1, OLD), str("（字段缺失）"));
    EXPECT_EQ(browser.at(1, FIELD), QString());
    EXPECT_EQ(browser.at(3, TARGET), str("https://shop.example/库存/1"));
    EXPECT_EQ(browser.table->item(0, OLD)->toolTip(), browser.at(0, OLD));
    EXPECT_EQ(browser.table->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(browser.table->verticalHeader()->isVisible());
    EXPECT_EQ(browser.dialog->windowTitle(), str("变化记录 · 分页查看与导出"));
}

TEST_F(RecordedHistory, FiltersAreReadAtEachLoadForPagesAndExports)
{
    struct Case
    {
        const char* name;
        QString kind;
        QString search;
        QStringList fields;
    };
    const Case cases[] = {
        {"all", QString(), QString(), str("note,,Price,price,库存,库存").split(QLatin1Char(','))},
        {"kind only", QStringLiteral("change"), QString(), str("note,Price,price,库存").split(QLatin1Char(','))},
        {"kind and text in locator or field", QStringLiteral("change"), str("  库存 "),
         str("price,库存").split(QLatin1Char(','))},
        {"case-sensitive", QString(), QStringLiteral("Price"), {QStringLiteral("Price")}},
        {"no wildcard", QString(), QStringLiteral("p%e"), {}},
    };
    Browser browser(root());
    ASSERT_TRUE(browser.settle());
    QStringList shown = browser.column(FIELD);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        browser.search->setText(c.search);
        // The search text alone changes nothing until the next load reads it.
        QCoreApplication::processEvents();
        EXPECT_EQ(browser.column(FIELD), shown);
        // Another kind reads the page again at once, so no page shows under a kind it was not read with.
        select_data(browser.kind, c.kind);
        ASSERT_TRUE(browser.settle());
        browser.click(browser.newest);
        ASSERT_TRUE(browser.settle());
        EXPECT_EQ(browser.column(FIELD), c.fields);
        shown = c.fields;
    }

    // An export reads the filters as the controls show them, not as the page was loaded.
    select_data(browser.kind, QStringLiteral("change"));
    ASSERT_TRUE(browser.settle());
    shown = browser.column(FIELD);
    browser.search->setText(str("库存"));
    const QString path = file(QStringLiteral("filtered.csv"));
    prompts.answer(path);
    browser.click(browser.exporter);
    ASSERT_TRUE(browser.settle());
    EXPECT_EQ(browser.status->text(), str("已导出 2 条记录：%1").arg(QDir::toNativeSeparators(path)));
    const QStringList records = QString::fromUtf8(read_all(path)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(records.size(), 3);
    EXPECT_TRUE(records[1].startsWith(QStringLiteral("3,")));
    EXPECT_TRUE(records[2].startsWith(QStringLiteral("2,")));
    EXPECT_EQ(browser.column(FIELD), shown) << "the table stays as it was";

    // A kind chosen while an export runs is read once the export has ended.
    browser.search->clear();
    prompts.answer(file(QStringLiteral("all.csv")));
    browser.click(browser.exporter);
    select_data(browser.kind, QStringLiteral("error"));
    ASSERT_TRUE(browser.settle());
    EXPECT_EQ(browser.column(KIND), QStringList{str("监测失败")});

    // Enter in the search line runs the query.
    select_data(browser.kind, QString());
    ASSERT_TRUE(browser.settle());
    browser.search->setText(QStringLiteral("note"));
    QTest::keyClick(browser.search, Qt::Key_Return);
    ASSERT_TRUE(browser.settle());
    EXPECT_EQ(browser.column(FIELD), QStringList{QStringLiteral("note")});
    EXPECT_TRUE(browser.dialog->isVisible());
}

TEST_F(RecordedHistory, ExportGuardsFormulasAndNamesTheFileCsv)
{
    Browser browser(root());
    ASSERT_TRUE(browser.settle());

    prompts.answer(file(QStringLiteral("exports/history")));
    browser.click(browser.exporter);
    ASSERT_TRUE(browser.settle());
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].what, QStringLiteral("save_file"));
    EXPECT_EQ(prompts.asked[0].caption, str("导出变化记录"));
    EXPECT_EQ(prompts.asked[0].filter, str("CSV 文件 (*.csv)"));
    EXPECT_EQ(QFileInfo(prompts.asked[0].dir).absolutePath(), QFileInfo(root()).absoluteFilePath());
    EXPECT_TRUE(
        QFileInfo(prompts.asked[0].dir).fileName().contains(QRegularExpression(str("^变化记录_\\d{8}_\\d{6}\\.csv$"))))
        << prompts.asked[0].dir.toStdString();

    const QString path = file(QStringLiteral("exports/history.csv"));
    const QByteArray bytes = read_all(path);
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF")) << "UTF-8 with a byte-order mark";
    const QString csv = QString::fromUtf8(bytes.mid(3));
    EXPECT_TRUE(csv.contains(str(",price,'=SUM(A1),'-5,否,")));
    EXPECT_TRUE(csv.contains(str(",Price,'  @x,a=b,否,")));
    EXPECT_TRUE(csv.contains(str(",库存,（缺失）,有货,否,建立首次基准,{}\r\n")));
    EXPECT_EQ(browser.status->text(), str("已导出 6 条记录：%1").arg(QDir::toNativeSeparators(path)));
    EXPECT_FALSE(browser.older->isEnabled()) << "nothing older than the page exists";
    EXPECT_EQ(browser.table->rowCount(), 6) << "an export leaves the table as it was";

    // A name ending in upper-case .CSV is used unchanged.
    prompts.answer(file(QStringLiteral("exports/UPPER.CSV")));
    browser.click(browser.exporter);
    ASSERT_TRUE(browser.settle());
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("exports/UPPER.CSV"))));
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("exports/UPPER.CSV.csv"))));

    // A cancelled file dialog starts nothing.
    browser.click(browser.exporter);
    EXPECT_TRUE(browser.newest->isEnabled());
    EXPECT_EQ(prompts.asked.size(), 3u);
    EXPECT_TRUE(export_temps(file(QStringLiteral("exports"))).isEmpty());
}

TEST_F(RecordedHistory, ExportFailuresLeaveTheDialogUsable)
{
    write_file(file(QStringLiteral("blocker")), "a file where a folder should be");
    const QString read_only = file(QStringLiteral("read-only"));
    ASSERT_TRUE(QDir().mkpath(read_only));
    QFile::setPermissions(read_only, QFile::ReadOwner | QFile::ExeOwner);
    // Permissions do not bind every account (root, some Windows setups); skip that case there.
    const bool enforced = !QFile(read_only + QStringLiteral("/probe")).open(QIODevice::WriteOnly);
    QFile::remove(read_only + QStringLiteral("/probe"));

    struct Case
    {
        const char* name;
        QString path;
        QString message_start;
    };
    const Case cases[] = {
        {"folder blocked by a file", file(QStringLiteral("blocker/out.csv")), str("读取失败：无法创建文件夹：")},
        {"read-only folder", read_only + QStringLiteral("/out.csv"), str("读取失败：无法在文件夹中创建临时文件：")},
    };
    Browser browser(root());
    ASSERT_TRUE(browser.settle());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!enforced && c.path.startsWith(read_only))
            continue;
        prompts.answer(c.path);
        browser.click(browser.exporter);
        ASSERT_TRUE(browser.settle());
        EXPECT_TRUE(browser.status->text().startsWith(c.message_start)) << browser.status->text().toStdString();
        EXPECT_FALSE(QFileInfo::exists(c.path));
        EXPECT_EQ(browser.table->rowCount(), 6);
        EXPECT_TRUE(browser.exporter->isEnabled());
        EXPECT_FALSE(browser.older->isEnabled()) << "nothing older than the page exists";
    }
    QFile::setPermissions(read_only, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(export_temps(read_only).isEmpty());
}

TEST_F(RecordedHistory, ClosingDuringAnExportStopsItAndLeavesTheEarlierFile)
{
    Browser browser(root());
    ASSERT_TRUE(browser.settle());
    const QString path = file(QStringLiteral("history.csv"));
    write_file(path, "earlier export");

    {
        // The export stalls on the busy database after it has begun its temporary file.
        LockedDatabase lock(root());
        prompts.answer(path);
        browser.click(browser.exporter);
        EXPECT_EQ(browser.status->text(), str("正在后台导出全部匹配记录…"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !export_temps(root()).isEmpty(); }, 30000));

        // The window's close button is refused while the worker runs; the stop is prompt
        // (well inside the 10-second busy wait) and reports nothing.
        EXPECT_FALSE(browser.dialog->close());
        EXPECT_TRUE(browser.dialog->isVisible());
        EXPECT_EQ(browser.status->text(), str("正在停止查询或导出…"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !browser.dialog->isVisible(); }, 8000));
    }
    EXPECT_EQ(browser.dialog->result(), QDialog::Rejected);
    EXPECT_EQ(browser.status->text(), str("正在停止查询或导出…"));
    EXPECT_EQ(read_all(path), QByteArray("earlier export"));
    EXPECT_TRUE(export_temps(root()).isEmpty());
}

TEST_F(RecordedHistory, ReadsWhileAWriterWritesAndStopsOnABusyDatabase)
{
    {
        // A run's open transaction neither blocks the read nor shows its uncommitted event.
        MonitorStore writer(root());
        writer.event(test::stored_target(QStringLiteral("shop"), QStringLiteral("https://shop.example/p")),
                     QStringLiteral("error"));
        Browser browser(root());
        ASSERT_TRUE(browser.settle());
        EXPECT_EQ(browser.table->rowCount(), 6);
        writer.commit();
        browser.click(browser.newest);
        ASSERT_TRUE(browser.settle());
        EXPECT_EQ(browser.table->rowCount(), 7);
        writer.close();
    }

    // A database locked outright: Escape stops the read and closes without reporting a failure.
    LockedDatabase lock(root());
    Browser browser(root());
    QCoreApplication::processEvents();
    ASSERT_FALSE(browser.newest->isEnabled());
    QTest::keyClick(browser.dialog.get(), Qt::Key_Escape);
    EXPECT_TRUE(browser.dialog->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !browser.dialog->isVisible(); }, 8000));
    EXPECT_EQ(browser.status->text(), str("正在停止查询或导出…"));

    // An owner that destroys the dialog outright during a read gets its worker stopped and awaited.
    Browser dropped(root());
    QCoreApplication::processEvents();
    ASSERT_FALSE(dropped.newest->isEnabled());
    dropped.dialog.reset();
    QCoreApplication::processEvents();
}

TEST(HistoryDialog, MissingDatabaseIsReportedAndNothingIsCreated)
{
    test::TempDir dir;
    Browser browser(dir.path());
    ASSERT_TRUE(browser.settle());
    EXPECT_EQ(browser.status->text(), str("读取失败：这个保存目录还没有监测记录，请先运行一次任务"));
    EXPECT_EQ(browser.table->rowCount(), 0);
    EXPECT_FALSE(browser.older->isEnabled());
    EXPECT_TRUE(browser.exporter->isEnabled());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    // With no worker running, Escape closes at once.
    QTest::keyClick(browser.dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(browser.dialog->isVisible());
}

TEST_F(RecordedHistory, DoubleClickShowsTheWholePayload)
{
    Browser browser(root());
    ASSERT_TRUE(browser.settle());
    QString title;
    QString text;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        title = modal->windowTitle();
        if (auto* view = modal->findChild<QTextEdit*>(QStringLiteral("payload"))) {
            text = view->toPlainText();
            EXPECT_TRUE(view->isReadOnly());
        }
        modal->close();
    });
    const QRect cell = browser.table->visualRect(browser.table->model()->index(0, OLD));
    // A double click is a press and release followed by the double-click press.
    QTest::mouseClick(browser.table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(browser.table->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(title, str("事件完整详情"));
    const Json shown = parse_json(text);
    EXPECT_EQ(shown[QStringLiteral("event_id")].as_int64(), 6);
    EXPECT_EQ(shown[QStringLiteral("old")].as_string(), QString(260, QLatin1Char('x'))) << "never cut";
    EXPECT_TRUE(text.contains(str("\n  \"type\": \"change\",\n"))) << "indented by two, keys in stored order";
    EXPECT_TRUE(text.indexOf(QStringLiteral("\"time\"")) < text.indexOf(QStringLiteral("\"event_id\"")));
}

} // namespace
} // namespace lumivale
