#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include "support/cli_runner.h"
#include "support/http_server.h"
#include "app/names.h"
#include "app/paths.h"
#include "app/platform_paths.h"
#include "app/json.h"
#include "engine/monitor_store.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace lumivale {
namespace {

QString str(const char* text)
{
    return QString::fromUtf8(text);
}

using test::CliRun;

using test::run_cli;
using test::start_cli;

CliRun finish(QProcess& process)
{
    return test::finish_cli(process);
}

void write_file(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray page(const QByteArray& price)
{
    return "<html><head><title>商品 A</title></head><body><span class=\"price\">" + price + "</span></body></html>";
}

// Time texts and measured seconds are the only parts of the outputs that vary between runs.
QString masked(QString text)
{
    text.replace(QRegularExpression(QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d")),
                 QStringLiteral("<TIME>"));
    text.replace(QRegularExpression(QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3}")),
                 QStringLiteral("<LOGTIME>"));
    text.replace(QRegularExpression(QStringLiteral("\"elapsed\": \\d+\\.\\d+")), QStringLiteral("\"elapsed\": <S>"));
    text.replace(QRegularExpression(str("\\d+\\.\\d+ 秒")), str("<S> 秒"));
    return text;
}

class RunCommand : public ::testing::Test
{
protected:
    RunCommand()
    {
        write_file(page_path(), page("120"));
        write_task(Json::object({{QStringLiteral("once"), true}}));
    }

    QString page_path() const { return dir.file(QStringLiteral("pages/a.html")); }
    QString out() const { return dir.file(QStringLiteral("out")); }
    QString task() const { return dir.file(QStringLiteral("task.json")); }

    // Sources default to the folder of local pages.
    void write_task(const Json& options, const QStringList& inputs = {})
    {
        Json sources = Json::array();
        for (const QString& input : inputs.isEmpty() ? QStringList{dir.file(QStringLiteral("pages"))} : inputs)
            sources.append(input);
        const Json config =
            Json::object({{QStringLiteral("version"), 1},
                          {QStringLiteral("inputs"), sources},
                          {QStringLiteral("output"), out()},
                          {QStringLiteral("options"), options},
                          {QStringLiteral("fields"),
                           Json::array({Json::object({{QStringLiteral("name"), str("价格")},
                                                      {QStringLiteral("mode"), QStringLiteral("css")},
                                                      {QStringLiteral("expression"), QStringLiteral(".price")},
                                                      {QStringLiteral("condition"), QStringLiteral("le")},
                                                      {QStringLiteral("operand"), QStringLiteral("99")},
                                                      {QStringLiteral("id"), QStringLiteral("f-price")}}),
                                        Json::object({{QStringLiteral("name"), str("标题")},
                                                      {QStringLiteral("mode"), QStringLiteral("title")},
                                                      {QStringLiteral("id"), QStringLiteral("f-title")}})})}});
        write_file(task(), json_line(config).toUtf8());
    }

    test::TempDir dir;
};

TEST_F(RunCommand, OnceOverLocalPagesWritesEveryFileInItsFormat)
{
    const CliRun first = run_cli({QStringLiteral("run"), task()});
    ASSERT_EQ(first.exit_code, 0) << first.err.toStdString();
    EXPECT_EQ(first.err, QString());
    const QString size = QString::number(page("120").size());
    EXPECT_EQ(masked(first.out), str("<TIME> [INFO] 开始监测 | 2 个字段 | 间隔 60 秒 | 并发 4 | 保存到 ") + out() +
                                     str("\n<TIME> [INFO] 发现 1 条记录，去重后 1 个监测目标\n"
                                         "<TIME> [INFO] 检查完成 | a | 本地文件 | <S> 秒 | ") +
                                     size +
                                     str(" 字节 | 2 个字段 | 0 处变化\n"
                                         "<TIME> [INFO] 第 1 轮完成：1/1，本次运行累计变化 0，失败 0，用时 <S> 秒\n"
                                         "<TIME> [INFO] 本轮完成 | 累计变化 0，失败 0\n"));

    // The lock file goes with its run; the write-ahead files go when the store closes.
    EXPECT_EQ(QDir(out() + QStringLiteral("/_pellory")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral("state.sqlite3"), str("运行日志.log")}));
    EXPECT_EQ(QDir(out()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral("a.pq-changes.jsonl"), QStringLiteral("a.pq-latest.json")}));

    const QString path = path_key(page_path());
    const QString id = stable_id(QStringLiteral("file:") + path);
    // The path as it stands inside a JSON string: a Windows path's backslashes doubled.
    const auto in_json = [](const QString& text) {
        const QString quoted = json_line(Json(text));
        return quoted.mid(1, quoted.size() - 2);
    };
    const QString locator = in_json(path);
#ifdef Q_OS_WIN
    // The source as the task names it; the key is lower-cased there.
    const QString origin = in_json(QDir::toNativeSeparators(page_path()));
#else
    const QString origin = locator;
#endif
    const QString meta = str("{\"status\": \"本地文件\", \"bytes\": ") + size +
                         str(", \"elapsed\": <S>, \"final_url\": \"") + locator + str("\"}");
    // Written with the system's line ends (CRLF on Windows).
    QString latest = QString::fromUtf8(read_file(out() + QStringLiteral("/a.pq-latest.json")));
    latest.replace(native_line_break(), QStringLiteral("\n"));
    EXPECT_EQ(masked(latest), str("{\n"
                                  "  \"checked_at\": \"<TIME>\",\n"
                                  "  \"target\": {\n"
                                  "    \"id\": \"") +
                                  id +
                                  str("\",\n"
                                      "    \"locator\": \"") +
                                  locator +
                                  str("\",\n"
                                      "    \"kind\": \"file\",\n"
                                      "    \"origin\": \"") +
                                  origin +
                                  str("\",\n"
                                      "    \"relative\": \"\",\n"
                                      "    \"label\": \"a\"\n"
                                      "  },\n"
                                      "  \"fetch\": {\n"
                                      "    \"status\": \"本地文件\",\n"
                                      "    \"bytes\": ") +
                                  size +
                                  str(",\n"
                                      "    \"elapsed\": <S>,\n"
                                      "    \"final_url\": \"") +
                                  locator +
                                  str("\"\n"
                                      "  },\n"
                                      "  \"fields\": [\n"
                                      "    {\n"
                                      "      \"id\": \"f-price\",\n"
                                      "      \"name\": \"价格\",\n"
                                      "      \"status\": \"正常\",\n"
                                      "      \"value\": \"120\",\n"
                                      "      \"condition_error\": \"\"\n"
                                      "    },\n"
                                      "    {\n"
                                      "      \"id\": \"f-title\",\n"
                                      "      \"name\": \"标题\",\n"
                                      "      \"status\": \"正常\",\n"
                                      "      \"value\": \"商品 A\",\n"
                                      "      \"condition_error\": \"\"\n"
                                      "    }\n"
                                      "  ]\n"
                                      "}"))
        << latest.toStdString();

    const QString event_head = str("{\"time\": \"<TIME>\", \"type\": \"baseline\", \"target\": \"") + locator +
                               str("\", \"source_file\": \"") + origin + str("\", \"name\": \"a\", ");
    const QString event_tail = str(", \"notification_requested\": false, \"meta\": ") + meta;
    EXPECT_EQ(masked(QString::fromUtf8(read_file(out() + QStringLiteral("/a.pq-changes.jsonl")))),
              event_head + str("\"field\": \"价格\", \"old\": null, \"new\": \"120\", \"detail\": \"建立首次基准\"") +
                  event_tail + str(", \"event_id\": 1}\n") + event_head +
                  str("\"field\": \"标题\", \"old\": null, \"new\": \"商品 A\", \"detail\": \"建立首次基准\"") +
                  event_tail + str(", \"event_id\": 2}\n"))
        << read_file(out() + QStringLiteral("/a.pq-changes.jsonl")).toStdString();

    // The run log holds the same messages in its own time format.
    QString expected_log = masked(first.out);
    expected_log.replace(QStringLiteral("<TIME>"), QStringLiteral("<LOGTIME>"));
    QString run_log = QString::fromUtf8(read_file(out() + str("/_pellory/运行日志.log")));
    run_log.replace(native_line_break(), QStringLiteral("\n"));
    EXPECT_EQ(masked(run_log), expected_log);

    // A fall to 90 satisfies "≤ 99": a change line and its alert.
    write_file(page_path(), page("90"));
    const CliRun second = run_cli({QStringLiteral("run"), task(), QStringLiteral("--once")});
    ASSERT_EQ(second.exit_code, 0);
    const QStringList lines = second.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.filter(str("[CHANGE] a / 价格：120 → 90 | 触发通知")).size() == 1) << second.out.toStdString();
    const QStringList alerts = lines.filter(QRegularExpression(QStringLiteral("^ALERT ")));
    ASSERT_EQ(alerts.size(), 1);
    const QList<QByteArray> journal = read_file(out() + QStringLiteral("/a.pq-changes.jsonl")).split('\n');
    ASSERT_EQ(journal.size(), 4); // three lines and the empty rest after the last LF
    EXPECT_EQ(alerts.first().mid(6), QString::fromUtf8(journal[2]));
    EXPECT_TRUE(journal[2].contains("\"type\": \"change\", ") &&
                journal[2].contains("\"old\": \"120\", \"new\": \"90\"") &&
                journal[2].contains("\"notification_requested\": true"));

    // The history of this directory, newest first, and its export.
    const CliRun history = run_cli({QStringLiteral("history"), out()});
    ASSERT_EQ(history.exit_code, 0);
    const QStringList rows = history.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0], QString::fromUtf8(journal[2]));
    EXPECT_EQ(rows[2], QString::fromUtf8(journal[0]));
    EXPECT_EQ(rows[3], QStringLiteral("{\"more\": false}"));
    const CliRun changes = run_cli({QStringLiteral("history"), out(), QStringLiteral("--kind"),
                                    QStringLiteral("change"), QStringLiteral("--search"), str("价格")});
    EXPECT_EQ(changes.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 2);
    const QString csv = dir.file(QStringLiteral("export/all.csv"));
    const CliRun exported = run_cli({QStringLiteral("history"), out(), QStringLiteral("--export"), csv});
    ASSERT_EQ(exported.exit_code, 0);
    EXPECT_EQ(exported.out, str("{\"export\": \"") + csv + str("\", \"count\": 3}\n"));
    EXPECT_TRUE(read_file(csv).startsWith("\xEF\xBB\xBF\xE4\xBA\x8B")); // BOM, then "事"
}

// How a user stops a run in a terminal: Ctrl+C or a termination request on POSIX, Ctrl+C in its
// console on Windows (Ctrl+Break reaches the same handler, see ConsoleStopEvent; wine cannot send
// it to a console).
struct StopRequest
{
    const char* name;
    int code;
};
#ifdef Q_OS_WIN
const StopRequest STOP_REQUESTS[] = {{"Ctrl+C", CTRL_C_EVENT}};

// A console event reaches every process attached to a console, so the run gets a console of its
// own and the test attaches to it only to send the event.
void start_stoppable(QProcess& process, const QStringList& arguments)
{
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* call) { call->flags |= CREATE_NEW_CONSOLE; });
    start_cli(process, arguments);
}

BOOL WINAPI swallow_console_event(DWORD)
{
    return TRUE;
}

bool request_stop(QProcess& process, int code)
{
    FreeConsole();
    if (!AttachConsole(DWORD(process.processId())))
        return false;
    // The event reaches this process too, on a thread of its own at some later moment: a handler
    // swallows it, and stays. Ignoring it instead (a null handler) would pass on to the runs this
    // process starts later, and they would ignore Ctrl+C too.
    SetConsoleCtrlHandler(swallow_console_event, TRUE);
    const bool sent = GenerateConsoleCtrlEvent(DWORD(code), 0);
    FreeConsole();
    return sent;
}
#else
const StopRequest STOP_REQUESTS[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};

void start_stoppable(QProcess& process, const QStringList& arguments)
{
    start_cli(process, arguments);
}

bool request_stop(QProcess& process, int code)
{
    return ::kill(pid_t(process.processId()), code) == 0;
}
#endif

// While a run goes on, its lock keeps a second process out of the folder; a stop request ends it
// gracefully and releases the lock, and the next process gets in.
TEST_F(RunCommand, SignalsStopTheRunGracefully)
{
    write_task(Json::object({{QStringLiteral("interval"), 3600}}));
    const QString lock = out() + QStringLiteral("/_pellory/monitor.lock");
    for (const StopRequest& stop : STOP_REQUESTS) {
        SCOPED_TRACE(stop.name);
        QProcess process;
        start_stoppable(process, {QStringLiteral("run"), task()});
        QByteArray seen;
        while (!seen.contains(str("第 1 轮完成").toUtf8()) && process.waitForReadyRead(30000))
            seen += process.readAllStandardOutput();
        ASSERT_TRUE(seen.contains(str("第 1 轮完成").toUtf8()));

        EXPECT_TRUE(QFileInfo::exists(lock));
        const CliRun second = run_cli({QStringLiteral("run"), task(), QStringLiteral("--once")});
        EXPECT_EQ(second.exit_code, 1);
        EXPECT_TRUE(second.out.contains(str("该保存目录正在被另一个监测任务使用"))) << second.out.toStdString();

        ASSERT_TRUE(request_stop(process, stop.code));
        CliRun run = finish(process);
        run.out = test::console_text(seen) + run.out;
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(run.out.endsWith(str(" [INFO] 已停止 | 累计变化 0，失败 0\n"))) << run.out.toStdString();
        EXPECT_TRUE(read_file(out() + str("/_pellory/运行日志.log"))
                        .trimmed()
                        .endsWith(str("[INFO] 已停止 | 累计变化 0，失败 0").toUtf8()));
        EXPECT_FALSE(QFileInfo::exists(lock));
    }
    const CliRun next = run_cli({QStringLiteral("run"), task(), QStringLiteral("--once")});
    EXPECT_EQ(next.exit_code, 0) << next.out.toStdString();
}

// Two workers on two pages of one host, with and without spacing between its requests: every run
// ends, and says what it did. Under Windows' threads a run once hung in about one run of five
// (before "本轮完成" with spacing, after it without), so each case runs several times.
TEST_F(RunCommand, TwoWorkersOnOneHostEveryRunEnds)
{
    test::HttpServer server;
    server.on("/a", test::HttpReply::html(page("120")));
    server.on("/b", test::HttpReply::html(page("130")));
    const QString size = QString::number(page("120").size());
    for (const int gap : {1, 0}) {
        SCOPED_TRACE(gap);
        write_task(Json::object({{QStringLiteral("once"), true},
                                 {QStringLiteral("workers"), 2},
                                 {QStringLiteral("host_gap"), gap},
                                 {QStringLiteral("use_system_proxy"), false}}),
                   {server.url(QStringLiteral("/a")), server.url(QStringLiteral("/b"))});
        for (int attempt = 0; attempt < 6; ++attempt) {
            SCOPED_TRACE(attempt);
            QDir(out()).removeRecursively();
            const CliRun run = run_cli({QStringLiteral("run"), task()});
            ASSERT_EQ(run.exit_code, 0) << run.out.toStdString();
            EXPECT_EQ(run.err, QString());
            // With spacing, whichever check came second waited for the host, and says so.
            QString text = masked(run.out);
            const QString waited = str("（另等候同站间隔 <S> 秒）");
            EXPECT_EQ(text.count(waited), gap > 0 ? 1 : 0) << text.toStdString();
            text.remove(waited);
            // The two pages finish in either order.
            QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            std::sort(lines.begin(), lines.end());
            QStringList expected = {
                str("<TIME> [INFO] 开始监测 | 2 个字段 | 间隔 60 秒 | 并发 2 | 保存到 ") + out(),
                str("<TIME> [INFO] 发现 2 条记录，去重后 2 个监测目标"),
                str("<TIME> [INFO] 检查完成 | 127.0.0.1_a | 200 | <S> 秒 | ") + size +
                    str(" 字节 | 2 个字段 | 0 处变化"),
                str("<TIME> [INFO] 检查完成 | 127.0.0.1_b | 200 | <S> 秒 | ") + size +
                    str(" 字节 | 2 个字段 | 0 处变化"),
                str("<TIME> [INFO] 第 1 轮完成：2/2，本次运行累计变化 0，失败 0，用时 <S> 秒"),
                str("<TIME> [INFO] 本轮完成 | 累计变化 0，失败 0"),
            };
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(lines.join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
        }
    }
}

TEST_F(RunCommand, KilledRunLeavesNothingTheNextRunCannotTakeOver)
{
    write_task(Json::object({{QStringLiteral("interval"), 3600}}));
    QProcess process;
    start_cli(process, {QStringLiteral("run"), task()});
    QByteArray seen;
    while (!seen.contains(str("第 1 轮完成").toUtf8()) && process.waitForReadyRead(30000))
        seen += process.readAllStandardOutput();
    ASSERT_TRUE(seen.contains(str("第 1 轮完成").toUtf8()));
    process.kill();
    ASSERT_TRUE(process.waitForFinished(30000));
    // The dead run's lock file stays behind and is taken over.
    EXPECT_TRUE(QFileInfo::exists(out() + QStringLiteral("/_pellory/monitor.lock")));

    write_file(page_path(), page("90"));
    const CliRun next = run_cli({QStringLiteral("run"), task(), QStringLiteral("--once")});
    EXPECT_EQ(next.exit_code, 0) << next.out.toStdString();
    std::vector<long long> ids;
    for (const QByteArray& line : read_file(out() + QStringLiteral("/a.pq-changes.jsonl")).split('\n')) {
        if (!line.isEmpty())
            ids.push_back(parse_json(QString::fromUtf8(line))[QStringLiteral("event_id")].as_int64());
    }
    EXPECT_EQ(ids, (std::vector<long long>{1, 2, 3}));
}

TEST_F(RunCommand, ExitCodesForFailures)
{
    // Another process holds the run lock.
    {
        QDir().mkpath(out() + QStringLiteral("/_pellory"));
        QLockFile held(out() + QStringLiteral("/_pellory/monitor.lock"));
        ASSERT_TRUE(held.tryLock(0));
        const CliRun locked = run_cli({QStringLiteral("run"), task()});
        EXPECT_EQ(locked.exit_code, 1);
        EXPECT_TRUE(
            masked(locked.out)
                .startsWith(str(
                    "<TIME> [ERROR] 监测终止：该保存目录正在被另一个监测任务使用，请选择其他目录或先停止另一个任务\n")))
            << locked.out.toStdString();
        EXPECT_TRUE(locked.out.endsWith(str(" [INFO] 任务失败 | 累计变化 0，失败 0\n")));
        EXPECT_FALSE(QFileInfo::exists(out() + str("/_pellory/运行日志.log")));
    }

    // A journal that cannot be appended to fails the run, then its final save.
    {
        MonitorStore store(out());
        store.event(Json::object({{QStringLiteral("id"), QStringLiteral("b")},
                                  {QStringLiteral("locator"), QStringLiteral("https://example.com/b")},
                                  {QStringLiteral("label"), QStringLiteral("blocked")}}),
                    QStringLiteral("error"));
        store.close();
    }
    ASSERT_TRUE(QDir().mkpath(out() + QStringLiteral("/blocked.pq-changes.jsonl")));
    const CliRun unsaved = run_cli({QStringLiteral("run"), task()});
    EXPECT_EQ(unsaved.exit_code, 3);
    EXPECT_TRUE(unsaved.out.contains(str("[ERROR] 记录保存失败：")));
    EXPECT_TRUE(unsaved.out.endsWith(str(" [INFO] 保存失败 | 累计变化 0，失败 0\n")));
}

TEST_F(RunCommand, OutputFolderRemovedDuringTheRunExitsWithThree)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows refuses to remove or rename a folder while the run holds its database, log and lock "
                    "open";
#endif
    test::HttpServer server;
    // The folder goes while the page is being fetched, before its check is saved.
    server.on("/item", [this](const test::HttpRequest&) {
        QDir(out()).removeRecursively();
        return test::HttpReply::html(page("120"));
    });
    write_task(Json::object({{QStringLiteral("once"), true}, {QStringLiteral("use_system_proxy"), false}}),
               {server.url(QStringLiteral("/item"))});
    const CliRun run = run_cli({QStringLiteral("run"), task()});
    EXPECT_EQ(run.exit_code, 3) << run.out.toStdString();
    // The database went with the folder: no recovery from it is promised.
    EXPECT_TRUE(run.out.contains(str(" [ERROR] 记录保存失败：保存目录已被移动或删除（") +
                                 QDir::toNativeSeparators(out()) + str("），请放回原处或选择其他保存目录\n")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.endsWith(str(" [INFO] 保存失败 | 累计变化 0，失败 0\n")));
    EXPECT_FALSE(run.out.contains(str("检查完成")));
    EXPECT_FALSE(QFileInfo::exists(out()));
}

TEST_F(RunCommand, TaskFilesAreCheckedBeforeAnythingStarts)
{
    struct Case
    {
        const char* name;
        QByteArray content;
        QString message;
    };
    const Case cases[] = {
        {"version", R"({"version": 2})", str("配置文件格式或版本不受支持")},
        {"no inputs", R"({"version": 1, "inputs": [], "output": "x", "fields": [{}]})",
         str("请先输入网址或选择要处理的文件、文件夹")},
        {"no output", R"({"version": 1, "inputs": ["a.html"], "output": " ", "fields": [{}]})", str("请选择保存目录")},
        {"no enabled field", R"({"version": 1, "inputs": ["a.html"], "output": "x", "fields": [{"enabled": false}]})",
         str("请至少添加并启用一个监测字段")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(task(), c.content);
        const CliRun run = run_cli({QStringLiteral("run"), task()});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, QString());
        EXPECT_EQ(run.err, QString(c.message + QLatin1Char('\n')));
    }
    EXPECT_FALSE(QFileInfo::exists(out()));
    EXPECT_EQ(run_cli({QStringLiteral("run")}).exit_code, 2);
    EXPECT_EQ(run_cli({QStringLiteral("history"), out(), QStringLiteral("--kind"), QStringLiteral("bogus")}).exit_code,
              2);
    const CliRun missing = run_cli({QStringLiteral("history"), out()});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, str("这个保存目录还没有监测记录，请先运行一次任务\n"));
}

} // namespace
} // namespace lumivale
