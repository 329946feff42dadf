#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/error.h"
#include "app/json.h"
#include "app/stop_flag.h"
#include "engine/history.h"
#include "engine/monitor_store.h"
#include "support/qt_print.h"
#include "support/stored_target.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

QString str(const char* text)
{
    return QString::fromUtf8(text);
}

// Every target here comes from one list file.
Json target(const QString& id, const QString& locator)
{
    return test::stored_target(id, locator, QStringLiteral("/lists/a.txt"));
}

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<long long> ids(const HistoryPage& page)
{
    std::vector<long long> result;
    for (const Json& row : page.rows)
        result.push_back(row[QStringLiteral("event_id")].as_int64());
    return result;
}

TEST(History, DirectoryWithoutDatabase)
{
    test::TempDir dir;
    StopFlag stop;
    const QString message = str("这个保存目录还没有监测记录，请先运行一次任务");
    try {
        read_history_page(dir.path(), {}, stop);
        ADD_FAILURE() << "no failure";
    } catch (const Error& failure) {
        EXPECT_EQ(failure.message(), message);
    }
    try {
        export_history_csv(dir.path(), {}, dir.file(QStringLiteral("x.csv")), stop);
        ADD_FAILURE() << "no failure";
    } catch (const Error& failure) {
        EXPECT_EQ(failure.message(), message);
    }
    // The reader never creates the database.
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("_pellory"))));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("x.csv"))));
}

TEST(History, PagesAreBoundedBySequenceNumber)
{
    for (const int count : {200, 201}) {
        SCOPED_TRACE(count);
        test::TempDir dir;
        {
            MonitorStore store(dir.path());
            for (int i = 0; i < count; ++i)
                store.event(target(QStringLiteral("t"), QStringLiteral("https://a.example/")), QStringLiteral("change"),
                            QStringLiteral("f"), QStringLiteral("1"), QStringLiteral("2"));
            store.close();
        }
        StopFlag stop;
        const HistoryPage first = read_history_page(dir.path(), {}, stop);
        ASSERT_EQ(first.rows.size(), 200u);
        EXPECT_EQ(first.more, count == 201);
        EXPECT_EQ(ids(first).front(), count);
        EXPECT_EQ(ids(first).back(), count - 199);
        HistoryFilter older;
        older.before = ids(first).back();
        const HistoryPage second = read_history_page(dir.path(), older, stop);
        EXPECT_EQ(ids(second), count == 201 ? std::vector<long long>{1} : std::vector<long long>{});
        EXPECT_FALSE(second.more);
    }
}

class Recorded : public ::testing::Test
{
protected:
    Recorded()
    {
        MonitorStore store(root());
        const Json shop = target(QStringLiteral("shop"), QStringLiteral("https://shop.example/p"));
        const Json stock_page = target(QStringLiteral("stock"), str("https://shop.example/库存/1"));
        // 1..6
        store.event(shop, QStringLiteral("baseline"), str("库存"), std::nullopt, str("有货"), str("建立首次基准"));
        store.event(shop, QStringLiteral("change"), str("库存"), str("有货"), str("缺货"), str("字段值发生变化"), true,
                    Json::object({{QStringLiteral("status"), 200}, {QStringLiteral("final_url"), str("https://ü/")}}));
        store.event(stock_page, QStringLiteral("change"), QStringLiteral("price"), QStringLiteral("=SUM(A1)"),
                    QStringLiteral("-5"), str("字段值发生变化"));
        store.event(shop, QStringLiteral("change"), QStringLiteral("Price"), QStringLiteral("  @x"),
                    QStringLiteral("a=b"), QStringLiteral("line one\nline \"two\""));
        store.event(shop, QStringLiteral("error"), QString(), std::nullopt, std::nullopt, str("连续失败 1 次；x,y"));
        store.event(shop, QStringLiteral("change"), QStringLiteral("note"), QStringLiteral("\tx"), QStringLiteral("+1"),
                    QString());
        store.close();
    }

    std::vector<long long> page_ids(const QString& kind, const QString& search, long long before = 0)
    {
        HistoryFilter filter;
        filter.kind = kind;
        filter.search = search;
        filter.before = before;
        return ids(read_history_page(root(), filter, stop));
    }

    std::vector<QByteArray> export_lines(const HistoryFilter& filter, long long* count = nullptr)
    {
        const QString path = file(QStringLiteral("exports/history.csv"));
        const long long written = export_history_csv(root(), filter, path, stop);
        if (count)
            *count = written;
        QByteArray bytes = read_all(path);
        EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
        bytes = bytes.mid(3);
        EXPECT_TRUE(bytes.endsWith("\r\n"));
        std::vector<QByteArray> lines;
        for (const QByteArray& line : bytes.split('\n')) {
            if (!line.isEmpty())
                lines.push_back(line);
        }
        return lines;
    }

    // Characters a file URI must escape, so the read-only connection is opened by a well-formed URI.
    QString root() const { return dir.file(QStringLiteral("历史 #1%41")); }
    QString file(const QString& name) const { return root() + QLatin1Char('/') + name; }

    test::TempDir dir;
    StopFlag stop;
};

TEST_F(Recorded, KindAndCaseSensitiveSearchFilterPagesAndExports)
{
    struct Case
    {
        const char* name;
        QString kind;
        QString search;
        std::vector<long long> expected;
    };
    const Case cases[] = {
        {"all", QString(), QString(), {6, 5, 4, 3, 2, 1}},
        {"kind", QStringLiteral("change"), QString(), {6, 4, 3, 2}},
        {"field or locator", QStringLiteral("change"), str("库存"), {3, 2}},
        {"case-sensitive", QString(), QStringLiteral("Price"), {4}},
        {"no wildcards", QString(), QStringLiteral("p%e"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(page_ids(c.kind, c.search), c.expected);
        HistoryFilter filter;
        filter.kind = c.kind;
        filter.search = c.search;
        filter.before = 3; // an export ignores it
        long long count = -1;
        const std::vector<QByteArray> lines = export_lines(filter, &count);
        EXPECT_EQ(count, static_cast<long long>(c.expected.size()));
        const auto records =
            std::count_if(lines.begin(), lines.end(), [](const QByteArray& line) { return line.endsWith('\r'); });
        EXPECT_EQ(size_t(records), c.expected.size() + 1);
    }
    EXPECT_EQ(page_ids(QString(), QString(), 3), (std::vector<long long>{2, 1}));
}

TEST_F(Recorded, ATargetIdKeepsThatTargetsEventsOnly)
{
    HistoryFilter filter;
    filter.target_id = QStringLiteral("stock");
    EXPECT_EQ(ids(read_history_page(root(), filter, stop)), std::vector<long long>{3});
    filter.target_id = QStringLiteral("shop");
    filter.kind = QStringLiteral("change");
    EXPECT_EQ(ids(read_history_page(root(), filter, stop)), (std::vector<long long>{6, 4, 2}));
    long long count = -1;
    export_lines(filter, &count);
    EXPECT_EQ(count, 3);
    // An id is matched whole, never as a part.
    filter.target_id = QStringLiteral("sho");
    EXPECT_TRUE(read_history_page(root(), filter, stop).rows.empty());
}

TEST_F(Recorded, ExportWritesTheCsvFormatWithTheFormulaGuard)
{
    const HistoryPage page = read_history_page(root(), {}, stop);
    ASSERT_EQ(page.rows.size(), 6u);
    const QString time = page.rows.back()[QStringLiteral("time")].as_string();
    for (const Json& row : page.rows)
        ASSERT_EQ(row[QStringLiteral("time")].as_string(), time) << "events recorded across a second boundary";

    const std::vector<QByteArray> lines = export_lines({});
    const QString t = time;
    const std::vector<QString> expected = {
        str("事件编号,时间,事件,目标,来源文件,字段,旧值,新值,请求通知,详情,请求信息\r"),
        str("6,%1,字段变化,https://shop.example/p,/lists/a.txt,note,'\tx,'+1,否,,{}\r").arg(t),
        str("5,%1,监测失败,https://shop.example/p,/lists/a.txt,,（缺失）,（缺失）,否,\"连续失败 1 次；x,y\",{}\r")
            .arg(t),
        str("4,%1,字段变化,https://shop.example/p,/lists/a.txt,Price,'  @x,a=b,否,\"line one").arg(t),
        str("line \"\"two\"\"\",{}\r"),
        str("3,%1,字段变化,https://shop.example/库存/1,/lists/a.txt,price,'=SUM(A1),'-5,否,字段值发生变化,{}\r").arg(t),
        str("2,%1,字段变化,https://shop.example/p,/lists/a.txt,库存,有货,缺货,是,字段值发生变化,"
            "\"{\"\"status\"\": 200, \"\"final_url\"\": \"\"https://ü/\"\"}\"\r")
            .arg(t),
        str("1,%1,建立基准,https://shop.example/p,/lists/a.txt,库存,（缺失）,有货,否,建立首次基准,{}\r").arg(t),
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(QString::fromUtf8(lines[i]), expected[i]) << i;
}

TEST(History, FormulaGuardAndQuoting)
{
    struct Case
    {
        const char* text;
        const char* guarded;
    };
    const Case cases[] = {
        {"=1+1", "'=1+1"},       {"-5", "'-5"},           {"+1", "'+1"},  {"  @x", "'  @x"}, {"\u3000=x", "'\u3000=x"},
        {"\tplain", "'\tplain"}, {"\rplain", "'\rplain"}, {"a=b", "a=b"}, {"", ""},          {"5-3", "5-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(csv_formula_guard(str(c.text)), str(c.guarded));
    }
    EXPECT_EQ(csv_field(QStringLiteral("plain text")), QStringLiteral("plain text"));
    EXPECT_EQ(csv_field(QStringLiteral("a,b")), QStringLiteral("\"a,b\""));
    EXPECT_EQ(csv_field(QStringLiteral("say \"hi\"")), QStringLiteral("\"say \"\"hi\"\"\""));
    EXPECT_EQ(csv_field(QStringLiteral("a\rb")), QStringLiteral("\"a\rb\""));
}

TEST_F(Recorded, ExportReplacesAnEarlierFileAtomicallyAndAStopLeavesItAlone)
{
    const QString path = file(QStringLiteral("history.csv"));
    QFile earlier(path);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();

    StopFlag stopped;
    stopped.set();
    EXPECT_THROW(export_history_csv(root(), {}, path, stopped), Cancelled);
    EXPECT_THROW(read_history_page(root(), {}, stopped), Cancelled);
    EXPECT_EQ(read_all(path), QByteArray("earlier"));

    EXPECT_EQ(export_history_csv(root(), {}, path, stop), 6);
    EXPECT_TRUE(read_all(path).startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(QDir(root()).entryList({QStringLiteral(".pq-export-*")}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(Recorded, ReadsWhileTheWriterHoldsAnOpenTransaction)
{
    MonitorStore writer(root());
    writer.event(target(QStringLiteral("shop"), QStringLiteral("https://shop.example/p")), QStringLiteral("change"));
    // The uncommitted seventh event is invisible; nothing waits for the writer.
    EXPECT_EQ(page_ids(QString(), QString()).front(), 6);
    writer.commit();
    EXPECT_EQ(page_ids(QString(), QString()).front(), 7);
    writer.close();
}

} // namespace
} // namespace lumivale
