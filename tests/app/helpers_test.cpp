#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "support/scoped_env.h"
#include "support/error_of.h"
#include "app/addresses.h"
#include "app/display.h"
#include "app/error.h"
#include "app/files.h"
#include "app/inputs.h"
#include "app/names.h"
#include "app/paths.h"
#include "app/json.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

const QString kFace = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, one code point in two units
#ifdef Q_OS_WIN
const QByteArray kNewline = "\r\n";
#else
const QByteArray kNewline = "\n";
#endif

QString repeat(const QString& text, int times)
{
    return text.repeated(times);
}

QByteArray read_all(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList leftovers(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".pq-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

QString error_of(const std::function<void()>& action)
{
    return test::error_of(action, QStringLiteral("<no error>"));
}

using test::ScopedEnv;

// ---- now_text ----

TEST(NowText, LocalTimeWithOffsetToTheSecond)
{
    const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"));
    const QDateTime before = QDateTime::currentDateTime();
    const QString text = now_text();
    ASSERT_TRUE(shape.match(text).hasMatch()) << text.toStdString();
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    ASSERT_TRUE(parsed.isValid());
    EXPECT_EQ(parsed.offsetFromUtc(), before.offsetFromUtc());
    EXPECT_LE(std::llabs(parsed.toSecsSinceEpoch() - before.toSecsSinceEpoch()), 2);
}

#ifndef Q_OS_WIN // POSIX zone strings
TEST(NowText, OffsetSignFollowsTheZone)
{
    struct Case
    {
        const char* zone; // POSIX TZ: the number is west of UTC
        const char* suffix;
    };
    const Case cases[] = {{"<-0330>3:30", "-03:30"}, {"<+0545>-5:45", "+05:45"}, {"UTC0", "+00:00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        ScopedEnv zone("TZ", QByteArray(c.zone));
        tzset();
        const QString text = now_text();
        EXPECT_TRUE(text.endsWith(QLatin1String(c.suffix))) << text.toStdString();
        const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
        EXPECT_LE(std::llabs(parsed.toSecsSinceEpoch() - QDateTime::currentSecsSinceEpoch()), 2);
    }
    tzset();
}
#endif

// ---- stable_id ----

TEST(StableId, Sha256OfUtf8)
{
    EXPECT_EQ(stable_id(QString()), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(stable_id(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(stable_id(QStringLiteral("中文 ") + kFace),
              QStringLiteral("417855369264e97d91225d5f34406bd9cb9d7729336c72e1ff1147e93b89d7a4"));
}

// ---- clean_name ----

TEST(CleanName, MakesSafeFileNames)
{
    struct Case
    {
        const char* name;
        QString value;
        int limit;
        QString expected;
    };
    const Case cases[] = {
        {"slashes and colons", QStringLiteral("https://a.com/b:c"), 80, QStringLiteral("https___a.com_b_c")},
        {"all nine forbidden", QStringLiteral("<>:\"/\\|?*"), 80, QStringLiteral("_________")},
        {"controls", QStringLiteral("a\tb\u0001c\u001F"), 80, QStringLiteral("a_b_c_")},
        {"delete is allowed", QStringLiteral("a\u007Fb"), 80, QStringLiteral("a\u007Fb")},
        {"dots and spaces only", QStringLiteral(" .. . "), 80, QStringLiteral("未命名")},
        {"empty", QString(), 80, QStringLiteral("未命名")},
        {"ends trimmed", QStringLiteral("..  名字 .. "), 80, QStringLiteral("名字")},
        {"other white space stays", QStringLiteral("\u3000x\u3000"), 80, QStringLiteral("\u3000x\u3000")},
        {"nul.txt", QStringLiteral("nul.txt"), 80, QStringLiteral("_nul.txt")},
        {"COM0", QStringLiteral("COM0"), 80, QStringLiteral("_COM0")},
        {"lpt9 with two dots", QStringLiteral("lpt9.tar.gz"), 80, QStringLiteral("_lpt9.tar.gz")},
        {"superscript port", QStringLiteral("com\u00B9"), 80, QStringLiteral("_com\u00B9")},
        {"reserved after trimming", QStringLiteral(" Aux. "), 80, QStringLiteral("_Aux")},
        {"CONSOLE", QStringLiteral("CONSOLE"), 80, QStringLiteral("CONSOLE")},
        {"COM10", QStringLiteral("COM10"), 80, QStringLiteral("COM10")},
        {"reserved name later", QStringLiteral("a.con"), 80, QStringLiteral("a.con")},
        {"cut before trimming", repeat(QStringLiteral("x"), 78) + QStringLiteral(". y"), 80,
         repeat(QStringLiteral("x"), 78)},
        {"exactly the limit", repeat(QStringLiteral("x"), 80), 80, repeat(QStringLiteral("x"), 80)},
        {"pairs never split", repeat(kFace, 73), 72, repeat(kFace, 72)},
        {"prefix may pass the limit", QStringLiteral("prn.txt"), 3, QStringLiteral("_prn")},
        {"zero limit", QStringLiteral("abc"), 0, QStringLiteral("未命名")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clean_name(c.value, c.limit), c.expected);
    }
    EXPECT_EQ(clean_name(repeat(QStringLiteral("y"), 100)), repeat(QStringLiteral("y"), 80));
}

// ---- normalize_url / is_url ----

const QString kSchemeMessage = QStringLiteral("网址必须以 http:// 或 https:// 开头");
const QString kUserMessage = QStringLiteral("网址中不能包含账号密码，请在高级设置的请求头中配置");
const QString kPortMessage = QStringLiteral("网址端口无效");
const QString kHostPrefix = QStringLiteral("网址域名无效：");
const QString kSpaceMessage =
    QStringLiteral("网址中不能有空格：请删除空格或写成 %20（清单中的名称请用 Tab 或名称列与网址分开）");

TEST(NormalizeUrl, CanonicalForms)
{
    struct Case
    {
        QString input;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("HTTP://WWW.Example.COM:80/Path/A?Q=1;B=2#Frag"),
         QStringLiteral("http://www.example.com/Path/A?Q=1;B=2")},
        {QStringLiteral("https://Example.com:443"), QStringLiteral("https://example.com/")},
        {QStringLiteral("  www.Example.com  "), QStringLiteral("https://www.example.com/")},
        {QStringLiteral("WWW.example.com/x?y"), QStringLiteral("https://www.example.com/x?y")},
        {QStringLiteral("\u3000http://example.com/\u00A0"), QStringLiteral("http://example.com/")},
        {QStringLiteral("http://example.com:0/a"), QStringLiteral("http://example.com/a")},
        {QStringLiteral("http://example.com:/a"), QStringLiteral("http://example.com/a")},
        {QStringLiteral("https://example.com:80/"), QStringLiteral("https://example.com:80/")},
        {QStringLiteral("http://example.com:443/"), QStringLiteral("http://example.com:443/")},
        {QStringLiteral("http://example.com:08080/"), QStringLiteral("http://example.com:8080/")},
        {QStringLiteral("http://127.0.0.1:65535"), QStringLiteral("http://127.0.0.1:65535/")},
        {QStringLiteral("http://[::1]:8080/x"), QStringLiteral("http://[::1]:8080/x")},
        {QStringLiteral("http://[2001:DB8::A]/"), QStringLiteral("http://[2001:db8::a]/")},
        {QStringLiteral("https://[::1]:443/"), QStringLiteral("https://[::1]/")},
        {QStringLiteral("http://[::1]:/"), QStringLiteral("http://[::1]/")},
        {QStringLiteral("http://bücher.de/straße?q=ü"), QStringLiteral("http://xn--bcher-kva.de/straße?q=ü")},
        {QStringLiteral("http://BÜCHER.de:8080"), QStringLiteral("http://xn--bcher-kva.de:8080/")},
        {QStringLiteral("http://münchen。de"), QStringLiteral("http://xn--mnchen-3ya.de/")},
        {QStringLiteral("http://ex\tam\r\nple.com/a\nb"), QStringLiteral("http://example.com/ab")},
        {QStringLiteral("http://example.com?"), QStringLiteral("http://example.com/")},
        {QStringLiteral("http://example.com?a=1"), QStringLiteral("http://example.com/?a=1")},
        {QStringLiteral("http://example.com#top?x"), QStringLiteral("http://example.com/")},
        {QStringLiteral("http://example.com/a%20b?x=%2F&y=a%20b"),
         QStringLiteral("http://example.com/a%20b?x=%2F&y=a%20b")},
        {QStringLiteral("http://example.com/a#b c"), QStringLiteral("http://example.com/a")},
        {QStringLiteral("http://example.com/a//b/../c"), QStringLiteral("http://example.com/a//b/../c")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        try {
            EXPECT_EQ(normalize_url(c.input), c.expected);
        } catch (const Error& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(NormalizeUrl, RefusesWithTheUsersMessage)
{
    struct Case
    {
        QString input;
        QString message; // ends with "：" when only the start is fixed
    };
    const Case cases[] = {
        {QStringLiteral("ftp://example.com/"), kSchemeMessage},
        {QStringLiteral("example.com/a"), kSchemeMessage},
        {QStringLiteral("mailto:a@example.com"), kSchemeMessage},
        {QStringLiteral("http:///path"), kSchemeMessage},
        {QStringLiteral("http://"), kSchemeMessage},
        {QStringLiteral("http:example.com"), kSchemeMessage},
        {QStringLiteral("http://[]/"), kSchemeMessage},
        {QStringLiteral("ftp://user@example.com:99999/"), kSchemeMessage},
        {QStringLiteral("http://user@example.com/"), kUserMessage},
        {QStringLiteral("http://user:pw@example.com/"), kUserMessage},
        {QStringLiteral("http://@example.com/"), kUserMessage},
        {QStringLiteral("http://:@example.com/"), kUserMessage},
        {QStringLiteral("http://user@example.com:99999/"), kUserMessage},
        {QStringLiteral("http://example.com:65536/"), kPortMessage},
        {QStringLiteral("http://example.com:99999999999999999999/"), kPortMessage},
        {QStringLiteral("http://example.com:8o/"), kPortMessage},
        {QStringLiteral("http://example.com:-1/"), kPortMessage},
        {QStringLiteral("http://example.com: 80/"), kPortMessage},
        {QStringLiteral("http://example.com:\uFF18\uFF10/"), kPortMessage},
        {QStringLiteral("http://example.com:80:80/"), kPortMessage},
        {QStringLiteral("http://[::1]x/"), kPortMessage},
        {QStringLiteral("http://a..b/"), kHostPrefix},
        {QStringLiteral("http://") + repeat(QStringLiteral("a"), 64) + QStringLiteral(".com/"), kHostPrefix},
        {QStringLiteral("http://[::1/"), kHostPrefix},
        {QStringLiteral("http://[example.com]/"), kHostPrefix},
        {QStringLiteral("http://[::1;drop]/"), kHostPrefix},
        {QStringLiteral("http://a]b/"), kHostPrefix},
        // Characters that IDNA maps onto delimiters would split the address somewhere else.
        {QStringLiteral("http://1\u2049/"), kHostPrefix},
        {QStringLiteral("https://example.com\uFF0Fevil.test/"), kHostPrefix},
        {QStringLiteral("https://example.com\uFF1A8080/"), kHostPrefix},
        {QStringLiteral("https://a\uFF20example.com/"), kHostPrefix},
        {QStringLiteral("https://a\uFF03b/"), kHostPrefix},
        {QStringLiteral("http://a\\b/"), kHostPrefix},
        {QStringLiteral("http://exa mple.com/"), kHostPrefix},
        {QStringLiteral("http://exa\u0001mple.com/"), kHostPrefix},
        {QStringLiteral("http://\u2026/"), kHostPrefix},
        // A name typed after the address, or a space inside it: libcurl would refuse it at every check.
        {QStringLiteral("http://shop.test/p03.html 小米"), kSpaceMessage},
        {QStringLiteral("http://shop.test/a?q=a b"), kSpaceMessage},
        {QStringLiteral("http://a\u2025b/"), kHostPrefix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        const QString message = error_of([&] { normalize_url(c.input); });
        if (c.message.endsWith(QStringLiteral("：")))
            EXPECT_TRUE(message.startsWith(c.message) && message.size() > c.message.size()) << message.toStdString();
        else
            EXPECT_EQ(message, c.message);
    }
}

TEST(LooksLikeAddress, OtherOrMisspeltSchemesButNoDriveLetters)
{
    for (const char* text : {"htp://a.example/", "http:/a.example/", "ftp://a.example/", " hxxps://a", "svn+ssh://x"})
        EXPECT_TRUE(looks_like_address(QString::fromUtf8(text))) << text;
    for (const char* text : {"C:/pages", "C:\\pages", "pages/a.html", "a:b/c", "1ab://x", "ab:c", "页面://x", "ab:"})
        EXPECT_FALSE(looks_like_address(QString::fromUtf8(text))) << text;
}

TEST(IsUrl, SortsAddressesFromPaths)
{
    struct Case
    {
        QString value;
        bool expected;
    };
    const Case cases[] = {
        {QStringLiteral("HTTP://x"), true},   {QStringLiteral("https://x"), true},
        {QStringLiteral("Www.x"), true},      {QStringLiteral("http://"), true},
        {QStringLiteral(" http://x"), false}, {QStringLiteral("https:/x"), false},
        {QStringLiteral("wwwx.com"), false},  {QStringLiteral("C:\\http://x"), false},
        {QStringLiteral("ftp://x"), false},   {QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        EXPECT_EQ(is_url(c.value), c.expected);
    }
}

// ---- expand_path ----

TEST(ExpandPath, HomeAndVariables)
{
    ScopedEnv value("LUMIVALE_T_VAR", QByteArray("val"));
    ScopedEnv empty("LUMIVALE_T_EMPTY", QByteArray(""));
    ScopedEnv unset("LUMIVALE_T_UNSET", std::nullopt);
    const QString home = QDir::toNativeSeparators(QDir::homePath());
    struct Case
    {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("~"), home},
        {QStringLiteral("~/a/b"), home + QStringLiteral("/a/b")},
        {QStringLiteral("~other/a"), QStringLiteral("~other/a")},
        {QStringLiteral("a/~"), QStringLiteral("a/~")},
        {QStringLiteral("%LUMIVALE_T_VAR%/a"), QStringLiteral("val/a")},
        {QStringLiteral("$LUMIVALE_T_VAR/a"), QStringLiteral("val/a")},
        {QStringLiteral("${LUMIVALE_T_VAR}x"), QStringLiteral("valx")},
        {QStringLiteral("a$LUMIVALE_T_VAR.b"), QStringLiteral("aval.b")},
#ifdef Q_OS_WIN
        // Windows' C runtime holds no empty variable: setting one to "" removes it.
        {QStringLiteral("$LUMIVALE_T_EMPTY/x"), QStringLiteral("$LUMIVALE_T_EMPTY/x")},
#else
        {QStringLiteral("$LUMIVALE_T_EMPTY/x"), QStringLiteral("/x")},
#endif
        {QStringLiteral("$LUMIVALE_T_VARx/%LUMIVALE_T_UNSET%/${LUMIVALE_T_UNSET}"),
         QStringLiteral("$LUMIVALE_T_VARx/%LUMIVALE_T_UNSET%/${LUMIVALE_T_UNSET}")},
        {QStringLiteral("%LUMIVALE_T_UNSET%LUMIVALE_T_VAR%"), QStringLiteral("%LUMIVALE_T_UNSET%LUMIVALE_T_VAR%")},
        {QStringLiteral("50% of $ and ${} and %%"), QStringLiteral("50% of $ and ${} and %%")},
        {QStringLiteral("${LUMIVALE_T_VAR"), QStringLiteral("${LUMIVALE_T_VAR")},
        {QStringLiteral("~/$LUMIVALE_T_VAR"), home + QStringLiteral("/val")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(expand_path(c.text), c.expected);
    }
}

// ---- split_inputs / join_inputs ----

const QString kListMessage = QStringLiteral("输入列表必须是字符串数组");

TEST(SplitInputs, Grammar)
{
    struct Case
    {
        const char* name;
        QString text;
        QStringList expected;
    };
    const Case cases[] = {
        {"empty", QString(), {}},
        {"blank", QStringLiteral(" \u3000\n"), {}},
        {"address with semicolons in its query",
         QStringLiteral(" https://a.com/x?p=1;q=2 "),
         {QStringLiteral("https://a.com/x?p=1;q=2")}},
        {"www address", QStringLiteral("www.a.com/x;y"), {QStringLiteral("www.a.com/x;y")}},
        {"bare semicolon before http",
         QStringLiteral("https://a.com/1;HTTP://b.com/2"),
         {QStringLiteral("https://a.com/1"), QStringLiteral("HTTP://b.com/2")}},
        {"semicolon and space",
         QStringLiteral("https://a.com/1; https://b.com/2"),
         {QStringLiteral("https://a.com/1"), QStringLiteral("https://b.com/2")}},
        {"lines",
         QStringLiteral("https://a.com/1\r\nhttps://b.com/2\r\n\r\nc"),
         {QStringLiteral("https://a.com/1"), QStringLiteral("https://b.com/2"), QStringLiteral("c")}},
        {"quoted value keeps its semicolons",
         QStringLiteral("\"C:\\a;b\";d"),
         {QStringLiteral("C:\\a;b"), QStringLiteral("d")}},
        {"quote after skipped blanks", QStringLiteral("x;  \"p;q\""), {QStringLiteral("x"), QStringLiteral("p;q")}},
        {"csv quoting",
         QStringLiteral("a; b;\"c;d\";e\"f\";\"g\"\"h\";  \"i\" ;"),
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c;d"), QStringLiteral("e\"f"),
          QStringLiteral("g\"h"), QStringLiteral("i")}},
        {"unclosed quote runs to the end",
         QStringLiteral("x;\"open;end"),
         {QStringLiteral("x"), QStringLiteral("open;end")}},
        {"repeats kept once in order",
         QStringLiteral("b;a;b;\u3000a\u3000;\"b\""),
         {QStringLiteral("b"), QStringLiteral("a")}},
        {"json array",
         QStringLiteral(" [\"https://a.com/?x=1;2\", \"b\", \"b\", \" \\\"c\\\" \", \"\"] "),
         {QStringLiteral("https://a.com/?x=1;2"), QStringLiteral("b"), QStringLiteral("c")}},
        {"empty json array", QStringLiteral("[]"), {}},
        {"values are not expanded",
         QStringLiteral("~/nowhere-lumivale-x;$HOME/y"),
         {QStringLiteral("~/nowhere-lumivale-x"), QStringLiteral("$HOME/y")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            EXPECT_EQ(split_inputs(c.text), c.expected);
        } catch (const Error& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(SplitInputs, JsonThatIsNotAListOfTexts)
{
    EXPECT_EQ(error_of([] { split_inputs(QStringLiteral("[\"a\", 1]")); }), kListMessage);
    EXPECT_EQ(error_of([] { split_inputs(QStringLiteral("[\"a\", null]")); }), kListMessage);
    EXPECT_EQ(error_of([] { split_inputs(QStringLiteral("[[\"a\"]]")); }), kListMessage);
    // Broken JSON reports the reader's own message, which names the place.
    for (const QString& text : {QStringLiteral("[\"a\""), QStringLiteral("[a; b]"), QStringLiteral("[\"a\"] x")}) {
        SCOPED_TRACE(text.toStdString());
        const QString message = error_of([&] { split_inputs(text); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("JSON 格式错误：第 1 行"))) << message.toStdString();
    }
}

TEST(SplitInputs, ExistingPathComesBackWhole)
{
    test::TempDir temp;
    const QString folder = temp.file(QStringLiteral("list; of sites, 1"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = temp.file(QStringLiteral("a;b.txt"));
    write_file(file, "x");
    ScopedEnv base("LUMIVALE_T_BASE", temp.path().toLocal8Bit());
    ScopedEnv unset("LUMIVALE_T_UNSET", std::nullopt);

    struct Case
    {
        QString text;
        QStringList expected;
    };
    const Case cases[] = {
        {folder, {folder}},
        {QStringLiteral(" \"") + folder + QStringLiteral("\"\n"), {folder}},
        {file, {file}},
        {QStringLiteral("$LUMIVALE_T_BASE/a;b.txt"), {file}},
        {QStringLiteral("${LUMIVALE_T_BASE}/a;b.txt"), {file}},
        {QStringLiteral("%LUMIVALE_T_BASE%/a;b.txt"), {file}},
        // Not an existing path once expanded: split, and handed back as written.
        {QStringLiteral("$LUMIVALE_T_UNSET/a;b.txt"), {QStringLiteral("$LUMIVALE_T_UNSET/a"), QStringLiteral("b.txt")}},
        {file + QStringLiteral(";") + file, {file.section(QLatin1Char(';'), 0, 0), QStringLiteral("b.txt")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(split_inputs(c.text), c.expected);
    }
}

TEST(JoinInputs, OneLineFormsAndRoundTrip)
{
    EXPECT_EQ(join_inputs({}), QString());
    EXPECT_EQ(join_inputs({QStringLiteral("a;b \"c\"")}), QStringLiteral("a;b \"c\""));
    EXPECT_EQ(join_inputs({QStringLiteral("a"), QStringLiteral("中文"), QStringLiteral("x\"y\\z")}),
              QStringLiteral("[\"a\", \"中文\", \"x\\\"y\\\\z\"]"));

    const QStringList lists[] = {
        {QStringLiteral("https://a.com/?x=1;2"), QStringLiteral("C:\\dir;x\\")},
        {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("中文 名称 ") + kFace, QStringLiteral("[x]")},
        {QStringLiteral("www.a.com"), QStringLiteral("~/list.txt")},
    };
    for (const QStringList& list : lists) {
        SCOPED_TRACE(join_inputs(list).toStdString());
        EXPECT_EQ(split_inputs(join_inputs(list)), list);
    }
    // One value with a semicolon that is neither a path nor an address does not survive.
    EXPECT_EQ(split_inputs(join_inputs({QStringLiteral("a;b")})),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

// ---- atomic_json ----

TEST(AtomicJson, CreatesFoldersAndWritesIndentedUtf8)
{
    test::TempDir temp;
    const QString folder = temp.file(QStringLiteral("新/b/c"));
    const QString path = folder + QStringLiteral("/out.json");
    atomic_json(path, Json::object({{QStringLiteral("name"), QStringLiteral("中文")},
                                    {QStringLiteral("list"), Json::array({Json(1), Json("a")})}}));
    const QByteArray& nl = kNewline;
    const QByteArray expected = "{" + nl + "  \"name\": \"\xE4\xB8\xAD\xE6\x96\x87\"," + nl + "  \"list\": [" + nl +
                                "    1," + nl + "    \"a\"" + nl + "  ]" + nl + "}";
    EXPECT_EQ(read_all(path), expected);
    EXPECT_EQ(leftovers(folder), QStringList());
}

TEST(AtomicJson, ReplacesAnExistingFile)
{
    test::TempDir temp;
    const QString path = temp.file(QStringLiteral("state.json"));
    write_file(path, "old contents that are longer than the new ones");
    atomic_json(path, Json::object({{QStringLiteral("v"), Json(2)}}));
    EXPECT_EQ(read_all(path), "{" + kNewline + "  \"v\": 2" + kNewline + "}");
    atomic_json(temp.file(QStringLiteral("state.json")), Json::array());
    EXPECT_EQ(read_all(path), QByteArray("[]"));
    EXPECT_EQ(leftovers(temp.path()), QStringList());
}

TEST(AtomicJson, FailureLeavesTheOldFileAndNoTempFile)
{
    test::TempDir temp;
    const QString path = temp.file(QStringLiteral("keep.json"));
    atomic_json(path, Json::object({{QStringLiteral("v"), Json(1)}}));
    const QByteArray before = read_all(path);

    // Not serialisable: refused before anything is written.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(error_of([&] {
                  atomic_json(path, Json::object({{QStringLiteral("v"), Json(nan)}}));
              }),
              QStringLiteral("<no error>"));
    EXPECT_NE(error_of([&] { atomic_json(path, Json::array({Json(std::numeric_limits<double>::infinity())})); }),
              QStringLiteral("<no error>"));
    EXPECT_EQ(read_all(path), before);

    // The rename fails: the destination is a folder holding a file.
    const QString blocked = temp.file(QStringLiteral("blocked.json"));
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/inner")));
    const QString rename_error = error_of([&] { atomic_json(blocked, Json::array({Json(1)})); });
    EXPECT_TRUE(rename_error.contains(QDir::toNativeSeparators(blocked))) << rename_error.toStdString();
    EXPECT_TRUE(QFileInfo(blocked).isDir());

    // The folder cannot be created: a file stands where it should be.
    const QString under_file = path + QStringLiteral("/x/y.json");
    const QString folder_error = error_of([&] { atomic_json(under_file, Json::array()); });
    EXPECT_TRUE(folder_error.contains(QDir::toNativeSeparators(path))) << folder_error.toStdString();

    EXPECT_EQ(read_all(path), before);
    EXPECT_EQ(leftovers(temp.path()), QStringList());
}

// ---- display_value ----

TEST(DisplayValue, OneLineAndCut)
{
    struct Case
    {
        const char* name;
        std::optional<QString> value;
        int limit;
        QString expected;
    };
    const QString x159 = repeat(QStringLiteral("x"), 159);
    const Case cases[] = {
        {"absent", std::nullopt, 160, QStringLiteral("（字段缺失）")},
        {"absent ignores the limit", std::nullopt, 2, QStringLiteral("（字段缺失）")},
        {"empty stays empty", QString(), 160, QString()},
        {"CR LF", QStringLiteral("a\r\nb"), 160, QStringLiteral("a  \u23CE b")},
        {"LF then CR", QStringLiteral("a\nb\rc"), 160, QStringLiteral("a \u23CE b c")},
        {"Unicode line breaks", QStringLiteral("a\u2028b\u2029c\u0085d"), 160,
         QStringLiteral("a \u23CE b \u23CE c \u23CE d")},
        {"160 with a pair", x159 + kFace, 160, x159 + kFace},
        {"161 with a pair", x159 + kFace + QStringLiteral("y"), 160, x159 + kFace + QStringLiteral("\u2026")},
        {"161 pairs", repeat(kFace, 161), 160, repeat(kFace, 160) + QStringLiteral("\u2026")},
        {"cut after the line mark", QStringLiteral("a\nbc"), 3, QStringLiteral("a \u23CE\u2026")},
        {"zero limit", QStringLiteral("a"), 0, QStringLiteral("\u2026")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(display_value(c.value, c.limit), c.expected);
    }
    EXPECT_EQ(display_value(repeat(QStringLiteral("z"), 161)),
              repeat(QStringLiteral("z"), 160) + QStringLiteral("\u2026"));
}

// A locator keeps its start and its end: the end tells the pages of one site apart.
TEST(DisplayLocator, CutInTheMiddle)
{
    struct Case
    {
        const char* name;
        QString locator;
        int limit;
        QString expected;
    };
    const Case cases[] = {
        {"fits", QStringLiteral("https://a.cn/1"), 14, QStringLiteral("https://a.cn/1")},
        {"one over: the end stays", QStringLiteral("https://a.cn/item/12"), 10, QStringLiteral("https\u2026m/12")},
        {"even limit", QStringLiteral("abcdefghij"), 6, QStringLiteral("abc\u2026ij")},
        {"pairs are never split", repeat(kFace, 10), 5, repeat(kFace, 2) + QStringLiteral("\u2026") + repeat(kFace, 2)},
        {"one line first", QStringLiteral("a\nb"), 160, QStringLiteral("a \u23CE b")},
        {"limit of one", QStringLiteral("abc"), 1, QStringLiteral("\u2026")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(display_locator(c.locator, c.limit), c.expected);
    }
}

// ---- path_key ----

TEST(PathKey, WindowsForm)
{
    struct Case
    {
        QString resolved;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("C:/Users/Foo/Ünïcode"), QStringLiteral("c:\\users\\foo\\ünïcode")},
        {QStringLiteral("C:\\Data/Mixed\\Sep"), QStringLiteral("c:\\data\\mixed\\sep")},
        {QStringLiteral("//Server/Share/X"), QStringLiteral("\\\\server\\share\\x")},
        {QStringLiteral("D:/\U00010400"), QStringLiteral("d:\\\U00010428")},
        {QStringLiteral("c:\\already\\key"), QStringLiteral("c:\\already\\key")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolved.toStdString());
        EXPECT_EQ(path_key_windows(c.resolved), c.expected);
    }
}

#ifndef Q_OS_WIN
TEST(PathKey, ResolvesLinksDotsAndMissingTails)
{
    test::TempDir temp;
    const QString base = QFileInfo(temp.path()).canonicalFilePath();
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/a/b")));
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/a/b"), base + QStringLiteral("/link")));
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/nowhere"), base + QStringLiteral("/dangling")));

    struct Case
    {
        QString path;
        QString expected;
    };
    const QString ab = base + QStringLiteral("/a/b");
    const Case cases[] = {
        {base + QStringLiteral("/a/b"), ab},
        {base + QStringLiteral("/a/./b/"), ab},
        {base + QStringLiteral("//a/../a/b"), ab},
        {base + QStringLiteral("/link"), ab},
        // ".." after a link leaves the link's target, not the link's folder.
        {base + QStringLiteral("/link/.."), base + QStringLiteral("/a")},
        {base + QStringLiteral("/link/missing/x/../y.txt"), ab + QStringLiteral("/missing/y.txt")},
        {base + QStringLiteral("/missing/../link"), ab},
        {base + QStringLiteral("/missing/../../") + QFileInfo(base).fileName() + QStringLiteral("/link"), ab},
        {base + QStringLiteral("/dangling/x"), base + QStringLiteral("/dangling/x")},
        {QStringLiteral("/"), QStringLiteral("/")},
        {QStringLiteral("/../.."), QStringLiteral("/")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(path_key(c.path), c.expected);
    }

    const QString old_current = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(base + QStringLiteral("/a")));
    EXPECT_EQ(path_key(QStringLiteral("b")), ab);
    EXPECT_EQ(path_key(QStringLiteral("../link/c")), ab + QStringLiteral("/c"));
    EXPECT_EQ(path_key(QString()), base + QStringLiteral("/a"));
    QDir::setCurrent(old_current);
}
#endif

} // namespace
} // namespace lumivale
