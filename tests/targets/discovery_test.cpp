#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTextCodec>

#include "app/error.h"
#include "app/addresses.h"
#include "app/names.h"
#include "app/paths.h"
#include "app/stop_flag.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"
#include "targets/discovery.h"

namespace lumivale {
namespace {

using test::TempDir;

struct Report
{
    QString level;
    QString message;
};

struct Discovery
{
    std::vector<Json> targets;
    std::vector<Report> reports;

    QStringList messages() const
    {
        QStringList out;
        for (const Report& report : reports)
            out.append(report.message);
        return out;
    }
    QStringList field(const char* key) const
    {
        QStringList out;
        for (const Json& target : targets)
            out.append(target[QString::fromLatin1(key)].as_string());
        return out;
    }
};

Discovery discover(const QStringList& inputs, bool recursive = false, bool preserve = false,
                   const QString& output = QDir::tempPath(), int max_mb = 8)
{
    Discovery result;
    StopFlag stop;
    TargetSequence sequence = discover_targets(
        inputs, recursive, preserve, output, &stop,
        [&](LogLevel level, const QString& message) {
            result.reports.push_back({log_level_text(level), message});
        },
        max_mb);
    while (auto target = sequence.next())
        result.targets.push_back(*target);
    return result;
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString url_id(const QString& locator)
{
    return stable_id(QStringLiteral("url:") + locator);
}

TEST(TargetRecord, AddressRecordHasKeysInOrderAndDecodedLabel)
{
    const Json record = target_record(QStringLiteral("HTTPS://Shop.Example.com:443/商品/%E6%89%8B%E6%9C%BA?id=1#top"));
    QStringList keys;
    for (const auto& member : record.members())
        keys.append(member.first);
    EXPECT_EQ(keys.join(QLatin1Char(',')), QStringLiteral("id,locator,kind,origin,relative,label"));
    const QString locator = QStringLiteral("https://shop.example.com/商品/%E6%89%8B%E6%9C%BA?id=1");
    EXPECT_EQ(record[QStringLiteral("locator")].as_string(), locator);
    EXPECT_EQ(record[QStringLiteral("id")].as_string(), url_id(locator));
    EXPECT_EQ(record[QStringLiteral("kind")].as_string(), QStringLiteral("url"));
    EXPECT_EQ(record[QStringLiteral("origin")].as_string(), QString());
    EXPECT_EQ(record[QStringLiteral("label")].as_string(), QStringLiteral("shop.example.com_商品_手机"));
}

TEST(TargetRecord, DefaultLabels)
{
    struct Case
    {
        const char* locator;
        const char* label;
    } cases[] = {
        {"http://example.com", "example.com_"},
        {"http://Example.com:8080/a/b", "example.com_a_b"},
        {"http://bücher.example/x", "xn--bcher-kva.example_x"},
        {"http://[::1]:8080/p", "__1_p"},
        {"http://example.com/%FF%E4", "example.com_\xEF\xBF\xBD\xEF\xBF\xBD"},
        // Percent-decoding: only "%" with two hexadecimal digits is an escape.
        {"https://example.com/a%zzb", "example.com_a%zzb"},
        {"https://example.com/a%4", "example.com_a%4"},
        {"https://example.com/100%", "example.com_100%"},
        {"https://example.com/x%41", "example.com_xA"},
        {"https://example.com/%%41%4a", "example.com_%AJ"},
        {"https://example.com/%e5%95%86%E5%93%81", "example.com_商品"},
        {"https://example.com/a%2Fb", "example.com_a_b"},
        {"https://example.com/%ED%A0%80z", "example.com_\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locator);
        EXPECT_EQ(target_record(QString::fromUtf8(c.locator))[QStringLiteral("label")].as_string(),
                  QString::fromUtf8(c.label));
    }
}

TEST(TargetRecord, FileRecordAndRefusals)
{
    TempDir dir;
    const QString page = dir.file(QStringLiteral("价格.list.html"));
    write_file(page, "<p>1</p>");
    const Json record = target_record(page, QStringLiteral("o"), QStringLiteral("r"));
    EXPECT_EQ(record[QStringLiteral("kind")].as_string(), QStringLiteral("file"));
    EXPECT_EQ(record[QStringLiteral("locator")].as_string(), path_key(page));
    EXPECT_EQ(record[QStringLiteral("id")].as_string(), stable_id(QStringLiteral("file:") + path_key(page)));
    EXPECT_EQ(record[QStringLiteral("label")].as_string(), QStringLiteral("价格.list"));
    EXPECT_EQ(record[QStringLiteral("origin")].as_string(), QStringLiteral("o"));
    EXPECT_EQ(record[QStringLiteral("relative")].as_string(), QStringLiteral("r"));
    EXPECT_EQ(target_record(page, {}, {}, QStringLiteral("a/b:c"))[QStringLiteral("label")].as_string(),
              QStringLiteral("a_b_c"));

    struct Case
    {
        QString locator;
        QString message;
    } cases[] = {
        {dir.file(QStringLiteral("missing.html")), QStringLiteral("清单中应填写有效的 HTTP / HTTPS 网址")},
        {dir.path(), QStringLiteral("清单中应填写有效的 HTTP / HTTPS 网址")},
        {QStringLiteral("http://user@example.com/"),
         QStringLiteral("网址中不能包含账号密码，请在高级设置的请求头中配置")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locator.toStdString());
        try {
            target_record(c.locator);
            ADD_FAILURE() << "accepted";
        } catch (const Error& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(Discovery, AddressesTypedDirectlyComeFirst)
{
    TempDir dir;
    write_file(dir.file(QStringLiteral("folder/page.html")), "<p>x</p>");
    write_file(dir.file(QStringLiteral("list.txt")), "https://a.example/\n");
    const Discovery found = discover({dir.file(QStringLiteral("folder")), QStringLiteral("https://a.example/"),
                                      dir.file(QStringLiteral("list.txt")), QStringLiteral("http://:8080/")});
    ASSERT_EQ(found.targets.size(), 3u);
    EXPECT_EQ(found.field("locator"),
              QStringList({QStringLiteral("https://a.example/"), path_key(dir.file(QStringLiteral("folder/page.html"))),
                           QStringLiteral("https://a.example/")}));
    EXPECT_EQ(found.field("origin"), QStringList({QString(), native(dir.file(QStringLiteral("folder/page.html"))),
                                                  native(dir.file(QStringLiteral("list.txt")))}));
    EXPECT_EQ(found.targets[0][QStringLiteral("id")], found.targets[2][QStringLiteral("id")]);
    EXPECT_EQ(found.messages(),
              QStringList(QStringLiteral("网址无效：http://:8080/；网址必须以 http:// 或 https:// 开头")));
    EXPECT_EQ(found.reports[0].level, QStringLiteral("ERROR"));
}

TEST(Discovery, TxtListRules)
{
    TempDir dir;
    write_file(dir.file(QStringLiteral("sites.txt")), "# comment\n"
                                                      "\n"
                                                      "  商品页\thttps://shop.example/item?id=7  \r\n"
                                                      "https://news.example/\r"
                                                      "C:\\pages\\a.html\n"
                                                      "https://www.example/\ttab-in-address\n");
    const Discovery found = discover({dir.file(QStringLiteral("sites.txt"))});
    EXPECT_EQ(found.field("label"), QStringList({QStringLiteral("商品页"), QStringLiteral("sites_4")}));
    EXPECT_EQ(found.field("locator"),
              QStringList({QStringLiteral("https://shop.example/item?id=7"), QStringLiteral("https://news.example/")}));
    EXPECT_EQ(found.field("relative"), QStringList({QString(), QString()}));
    EXPECT_EQ(found.messages(), QStringList({QStringLiteral("sites.txt 第 5 行：网址必须以 http:// 或 https:// 开头"),
                                             QStringLiteral("sites.txt 第 6 行：格式应为 名称<Tab>网址")}));
}

// Sources that used to give no message, or a misleading one.
TEST(Discovery, SourcesThatYieldNothingSaySo)
{
    TempDir dir;
    write_file(dir.file(QStringLiteral("documents/report.pdf")), "%PDF");
    write_file(dir.file(QStringLiteral("nested/sub/page.html")), "<p>x</p>");
    const QString documents = dir.file(QStringLiteral("documents"));
    const QString nested = dir.file(QStringLiteral("nested"));
    const Discovery found = discover({documents, QStringLiteral("htp://shop.example/a"), nested,
                                      QStringLiteral("http://shop.example/p03.html 小米")});
    EXPECT_TRUE(found.targets.empty());
    EXPECT_EQ(
        found.messages(),
        QStringList({QStringLiteral("网址无效：htp://shop.example/a；网址必须以 http:// 或 https:// 开头"),
                     QStringLiteral("网址无效：http://shop.example/p03.html 小米；网址中不能有空格：请删除空格或写成 "
                                    "%20（清单中的名称请用 Tab 或名称列与网址分开）"),
                     QStringLiteral("文件夹中没有可监测的网页或清单：") + native(documents),
                     QStringLiteral("文件夹中没有可监测的网页或清单：") + native(nested)}));
    EXPECT_EQ(found.reports[2].level, QStringLiteral("WARNING"));
    // Walked with its sub-folders, the same folder has a page and nothing is said.
    const Discovery walked = discover({nested}, true);
    EXPECT_EQ(walked.targets.size(), 1u);
    EXPECT_TRUE(walked.reports.empty());
}

TEST(Discovery, OverLongTxtLines)
{
    struct Case
    {
        const char* name;
        QByteArray ending;
        int longest_read;
    } cases[] = {
        {"line feed", "\n", 65535},
        {"carriage return and line feed", "\r\n", 65534},
        {"carriage return", "\r", 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QByteArray prefix = "https://a.example/";
        auto line = [&](int length, char fill) -> QByteArray {
            return prefix + QByteArray(length - prefix.size(), fill) + c.ending;
        };
        // Lines 1 and 3 are one code point too long; line 2 is the longest accepted; a far longer
        // line 4 (several pieces) still counts as one line.
        write_file(dir.file(QStringLiteral("long.txt")), line(c.longest_read + 1, 'a') + line(c.longest_read, 'b') +
                                                             line(c.longest_read + 1, 'c') + line(200000, 'd') +
                                                             "https://z.example/" + c.ending);
        const Discovery found = discover({dir.file(QStringLiteral("long.txt"))});
        ASSERT_EQ(found.targets.size(), 2u);
        EXPECT_EQ(found.targets[0][QStringLiteral("locator")].as_string().size(), c.longest_read);
        EXPECT_EQ(found.field("label"), QStringList({QStringLiteral("long_2"), QStringLiteral("long_5")}));
        const QString suffix = QStringLiteral(" 行超过 65536 个字符，已跳过；请一行只写一个网址");
        EXPECT_EQ(found.messages(),
                  QStringList({QStringLiteral("long.txt 第 1") + suffix, QStringLiteral("long.txt 第 3") + suffix,
                               QStringLiteral("long.txt 第 4") + suffix}));
    }
}

// A list file's name is user text: a "%2" in it must reach the message as written, not be filled
// in as a placeholder.
TEST(Discovery, PercentSignsInFileNamesStayAsWritten)
{
    TempDir dir;
    write_file(dir.file(QStringLiteral("清单%2%1.txt")), QByteArray(70000, 'a') + "\nnot an address\n");
    write_file(dir.file(QStringLiteral("表%2.csv")), "url\nftp://x.example/\n");
    write_file(dir.file(QStringLiteral("项%1%3.json")), R"(["https://a.example/", 5])");
    const Discovery found = discover({dir.file(QStringLiteral("清单%2%1.txt")), dir.file(QStringLiteral("表%2.csv")),
                                      dir.file(QStringLiteral("项%1%3.json"))});
    EXPECT_EQ(found.messages(),
              QStringList({QStringLiteral("清单%2%1.txt 第 1 行超过 65536 个字符，已跳过；请一行只写一个网址"),
                           QStringLiteral("清单%2%1.txt 第 2 行：网址必须以 http:// 或 https:// 开头"),
                           QStringLiteral("表%2.csv 第 2 行：网址必须以 http:// 或 https:// 开头"),
                           QStringLiteral("项%1%3.json 第 2 项无效：应为网址文字，或带 url 成员的对象")}));
}

TEST(Discovery, LongLineCountsCodePointsNotUnits)
{
    TempDir dir;
    // 65535 code points before the line feed, half of them outside the BMP (two UTF-16 units each).
    const QByteArray prefix = "https://a.example/";
    QByteArray line = prefix;
    for (int i = prefix.size(); i < 65535; ++i)
        line += i % 2 ? "\xF0\x9F\x98\x80" : "a";
    write_file(dir.file(QStringLiteral("wide.txt")), line + "\n");
    const Discovery found = discover({dir.file(QStringLiteral("wide.txt"))});
    EXPECT_EQ(found.targets.size(), 1u);
    EXPECT_TRUE(found.reports.empty());
}

TEST(Discovery, CsvListRules)
{
    TempDir dir;
    write_file(dir.file(QStringLiteral("export.csv")), "\xEF\xBB\xBF 备注 , URL ,名称\r\n"
                                                       "a,https://one.example/,第一\r\n"
                                                       "\r\n"
                                                       "b,  ,空地址\r\n"
                                                       "\"多行\n备注, 有逗号\",https://three.example/,\"名\"\"称\"\r\n"
                                                       "d,https://four.example/\r\n"
                                                       "e,mailto:x@example.com,坏\r\n");
    const Discovery found = discover({dir.file(QStringLiteral("export.csv"))});
    EXPECT_EQ(found.field("locator"),
              QStringList({QStringLiteral("https://one.example/"), QStringLiteral("https://three.example/"),
                           QStringLiteral("https://four.example/")}));
    EXPECT_EQ(found.field("label"),
              QStringList({QStringLiteral("第一"), QStringLiteral("名_称"), QStringLiteral("export_4")}));
    EXPECT_EQ(found.messages(), QStringList(QStringLiteral("export.csv 第 6 行：网址必须以 http:// 或 https:// 开头")));
}

TEST(Discovery, CsvHeaderChoicesAndFailures)
{
    TempDir dir;
    write_file(dir.file(QStringLiteral("cn.csv")), "链接,网址\nhttps://x.example/,https://y.example/\n");
    write_file(dir.file(QStringLiteral("none.csv")), "address,name\nhttps://x.example/,x\n");
    write_file(dir.file(QStringLiteral("open.csv")),
               "url\nhttps://first.example/\n\"" + QByteArray(140000, 'x') + "\n");
    const Discovery found = discover({dir.file(QStringLiteral("cn.csv")), dir.file(QStringLiteral("none.csv")),
                                      dir.file(QStringLiteral("open.csv"))});
    EXPECT_EQ(found.field("locator"),
              QStringList({QStringLiteral("https://y.example/"), QStringLiteral("https://first.example/")}));
    EXPECT_EQ(found.field("label"), QStringList({QStringLiteral("cn_1"), QStringLiteral("open_1")}));
    ASSERT_EQ(found.reports.size(), 2u);
    EXPECT_EQ(found.reports[0].message,
              QStringLiteral("导入失败 %1：CSV 第一行必须有 url 或 网址 列，可选 name 或 名称 列")
                  .arg(native(dir.file(QStringLiteral("none.csv")))));
    EXPECT_TRUE(found.reports[1].message.startsWith(
        QStringLiteral("导入失败 %1：CSV").arg(native(dir.file(QStringLiteral("open.csv"))))));
}

TEST(Discovery, JsonLists)
{
    TempDir dir;
    write_file(dir.file(QStringLiteral("two.json")), R"(["https://a.example/", "https://b.example/"])");
    write_file(dir.file(QStringLiteral("numbers.json")), "[1, 2, 3]");
    write_file(dir.file(QStringLiteral("empty.json")), "[]");
    write_file(dir.file(QStringLiteral("bad-urls.json")), R"({"urls": "https://a.example/"})");
    write_file(dir.file(QStringLiteral("objects.json")),
               R"({"urls": [{"url": "https://c.example/", "name": "丙"}, {"url": "https://d.example/", "name": ""},
                            {"name": "no url"}, 5, {"url": 7}, "ftp://e.example/"]})");
    write_file(dir.file(QStringLiteral("broken.json")), "[\"https://a.example/\",");
    const Discovery found =
        discover({dir.file(QStringLiteral("two.json")), dir.file(QStringLiteral("numbers.json")),
                  dir.file(QStringLiteral("empty.json")), dir.file(QStringLiteral("bad-urls.json")),
                  dir.file(QStringLiteral("objects.json")), dir.file(QStringLiteral("broken.json"))});
    EXPECT_EQ(found.field("label"),
              QStringList({QStringLiteral("two_1"), QStringLiteral("two_2"), QStringLiteral("numbers"),
                           QStringLiteral("empty"), QStringLiteral("丙"), QStringLiteral("objects_2")}));
    EXPECT_EQ(found.field("kind"), QStringList({QStringLiteral("url"), QStringLiteral("url"), QStringLiteral("file"),
                                                QStringLiteral("file"), QStringLiteral("url"), QStringLiteral("url")}));
    const QStringList messages = found.messages();
    ASSERT_EQ(messages.size(), 6);
    EXPECT_EQ(messages[0], QStringLiteral("导入失败 %1：JSON 清单的 urls 必须是数组")
                               .arg(native(dir.file(QStringLiteral("bad-urls.json")))));
    for (int i = 1; i <= 4; ++i)
        EXPECT_TRUE(messages[i].startsWith(QStringLiteral("objects.json 第 %1 项无效：").arg(i + 2))) << i;
    EXPECT_EQ(messages[4], QStringLiteral("objects.json 第 6 项无效：网址必须以 http:// 或 https:// 开头"));
    EXPECT_TRUE(
        messages[5].startsWith(QStringLiteral("导入失败 %1：").arg(native(dir.file(QStringLiteral("broken.json"))))));
}

TEST(Discovery, JsonSizeLimit)
{
    TempDir dir;
    QByteArray list = "[\"https://a.example/\"";
    list += QByteArray(1048576 - list.size() - 1, ' ') + "]";
    write_file(dir.file(QStringLiteral("fits.json")), list);
    write_file(dir.file(QStringLiteral("over.json")), list + " ");
    const Discovery found = discover({dir.file(QStringLiteral("fits.json")), dir.file(QStringLiteral("over.json"))},
                                     false, false, dir.path(), 1);
    EXPECT_EQ(found.field("label"), QStringList(QStringLiteral("fits_1")));
    EXPECT_EQ(
        found.messages(),
        QStringList(QStringLiteral("导入失败 %1：JSON 超过 1 MB，请提高体积上限，或把大批量网址清单改为 TXT / CSV")
                        .arg(native(dir.file(QStringLiteral("over.json"))))));
}

TEST(Discovery, InternetShortcuts)
{
    TempDir dir;
    write_file(dir.file(QStringLiteral("good.url")),
               "; saved by a browser\r\n[DEFAULT]\r\nBASEURL=https://other.example/\r\n"
               "[InternetShortcut]\r\n  url : https://shop.example/a%20b?x=%d \r\nIconIndex=0\r\n");
    write_file(dir.file(QStringLiteral("case.url")), "[internetshortcut]\nURL=https://x.example/\n");
    write_file(dir.file(QStringLiteral("junk.url")), "[InternetShortcut]\nnot a pair\n");
    const Discovery found = discover({dir.file(QStringLiteral("good.url")), dir.file(QStringLiteral("case.url")),
                                      dir.file(QStringLiteral("junk.url"))});
    EXPECT_EQ(found.field("locator"), QStringList(QStringLiteral("https://shop.example/a%20b?x=%d")));
    EXPECT_EQ(found.field("label"), QStringList(QStringLiteral("good")));
    ASSERT_EQ(found.reports.size(), 2u);
    EXPECT_TRUE(found.reports[0].message.startsWith(
        QStringLiteral("导入失败 %1：").arg(native(dir.file(QStringLiteral("case.url"))))));
    EXPECT_TRUE(found.reports[1].message.startsWith(
        QStringLiteral("导入失败 %1：").arg(native(dir.file(QStringLiteral("junk.url"))))));
}

QByteArray utf16(const QString& text, bool big_endian)
{
    QByteArray out;
    for (const QChar c : text) {
        const char high = static_cast<char>(c.unicode() >> 8);
        const char low = static_cast<char>(c.unicode() & 0xFF);
        out += big_endian ? QByteArray{&high, 1} + QByteArray{&low, 1} : QByteArray{&low, 1} + QByteArray{&high, 1};
    }
    return out;
}

TEST(Discovery, ListEncodings)
{
    const QString text = QStringLiteral("价格页\thttps://价格.example/商品\n");
    struct Case
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"utf-8", text.toUtf8()},
        {"utf-8 with mark", "\xEF\xBB\xBF" + text.toUtf8()},
        {"utf-16le with mark", "\xFF\xFE" + utf16(text, false)},
        {"utf-16be with mark", "\xFE\xFF" + utf16(text, true)},
        {"gb18030 without mark", QTextCodec::codecForName("GB18030")->fromUnicode(text)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file(QStringLiteral("list.txt")), c.bytes);
        const Discovery found = discover({dir.file(QStringLiteral("list.txt"))});
        EXPECT_TRUE(found.reports.empty()) << found.messages().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(found.field("label"), QStringList(QStringLiteral("价格页")));
        EXPECT_EQ(found.field("locator"), QStringList(normalize_url(QStringLiteral("https://价格.example/商品"))));
    }
}

TEST(Discovery, BytesInvalidEvenInGb18030FailTheFileAfterEarlierLines)
{
    TempDir dir;
    write_file(dir.file(QStringLiteral("mixed.txt")), "https://a.example/\n\xFF\xFF\nhttps://b.example/\n");
    const Discovery found = discover({dir.file(QStringLiteral("mixed.txt"))});
    EXPECT_EQ(found.field("locator"), QStringList(QStringLiteral("https://a.example/")));
    ASSERT_EQ(found.reports.size(), 1u);
    EXPECT_TRUE(found.reports[0].message.startsWith(
        QStringLiteral("导入失败 %1：").arg(native(dir.file(QStringLiteral("mixed.txt"))))));
}

TEST(Discovery, FolderWalkSkipsOwnFilesLinksAndTheInternalFolder)
{
    TempDir dir;
    const QString root = dir.file(QStringLiteral("sources"));
    write_file(root + QStringLiteral("/x.pq-latest.json"), "{}");
    write_file(root + QStringLiteral("/y.pq-config.json"), "{}");
    write_file(root + QStringLiteral("/z.pdf"), "%PDF");
    write_file(root + QStringLiteral("/Page.HTML"), "<p>1</p>");
    write_file(root + QStringLiteral("/_pellory/inside.html"), "<p>2</p>");
    write_file(dir.file(QStringLiteral("elsewhere/linked.html")), "<p>3</p>");
    // Links are skipped; on Windows QFile::link makes shell shortcuts instead, plain files that a
    // walk would rightly take, so there the walk is checked without them.
#ifndef Q_OS_WIN
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("elsewhere")), root + QStringLiteral("/link-to-folder")));
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("elsewhere/linked.html")), root + QStringLiteral("/link.html")));
#endif
    write_file(root + QStringLiteral("/sub/deeper.txt"), "https://deep.example/\n");

    // The output directory is the source folder itself, so its internal folder must be skipped.
    const Discovery walked = discover({root}, true, false, root);
    EXPECT_EQ(walked.field("label"), QStringList({QStringLiteral("Page"), QStringLiteral("deeper_1")}));
    EXPECT_TRUE(walked.reports.empty());

    // Not recursive: only the root's own files. Elsewhere as output: _pellory is an ordinary folder.
    EXPECT_EQ(discover({root}, false).field("label"), QStringList(QStringLiteral("Page")));
    EXPECT_EQ(discover({root}, true, false, dir.path()).targets.size(), 3u);

    // Chosen explicitly, the program's own file is taken.
    const Discovery chosen = discover({root + QStringLiteral("/x.pq-latest.json"), root + QStringLiteral("/z.pdf"),
                                       dir.file(QStringLiteral("nowhere"))});
    EXPECT_EQ(chosen.field("label"), QStringList(QStringLiteral("x.pq-latest")));
    ASSERT_EQ(chosen.reports.size(), 2u);
    EXPECT_EQ(chosen.reports[0].level, QStringLiteral("WARNING"));
    EXPECT_EQ(chosen.reports[0].message,
              QStringLiteral("不支持的文件类型：") + native(root + QStringLiteral("/z.pdf")));
    EXPECT_EQ(chosen.reports[1].message, QStringLiteral("路径不存在：") + native(dir.file(QStringLiteral("nowhere"))));
}

TEST(Discovery, PreservedRelativePaths)
{
    TempDir dir;
    const QString project = dir.file(QStringLiteral("项目"));
    const QString lists = dir.file(QStringLiteral("清单"));
    write_file(project + QStringLiteral("/商品/手机.html"), "<p>1</p>");
    write_file(lists + QStringLiteral("/top.html"), "<p>2</p>");
    const QString phone = native(QStringLiteral("项目/商品"));

    struct Case
    {
        const char* name;
        QStringList inputs;
        bool recursive;
        bool preserve;
        QStringList relatives;
    } cases[] = {
        {"two folder roots", {project, lists}, true, true, {phone, QStringLiteral("清单")}},
        {"one folder root", {project}, true, true, {QStringLiteral("商品")}},
        {"one folder root and a file root",
         {project, lists + QStringLiteral("/top.html")},
         true,
         true,
         {QStringLiteral("商品"), QString()}},
        {"without preserve", {project, lists}, true, false, {QString(), QString()}},
        {"without recursion", {lists}, false, true, {QString()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(discover(c.inputs, c.recursive, c.preserve).field("relative"), c.relatives);
    }
}

TEST(Discovery, StopEndsTheSequence)
{
    TempDir dir;
    for (int i = 0; i < 50; ++i)
        write_file(dir.file(QStringLiteral("many/p%1.html").arg(i)), "<p></p>");
    QByteArray lines;
    for (int i = 0; i < 50; ++i)
        lines += "https://e.example/" + QByteArray::number(i) + "\n";
    write_file(dir.file(QStringLiteral("list.txt")), lines);

    for (const QString& input : {dir.file(QStringLiteral("many")), dir.file(QStringLiteral("list.txt"))}) {
        SCOPED_TRACE(input.toStdString());
        StopFlag stop;
        TargetSequence sequence = discover_targets({input}, true, false, dir.path(), &stop, nullptr);
        ASSERT_TRUE(sequence.next());
        ASSERT_TRUE(sequence.next());
        stop.set();
        EXPECT_THROW(sequence.next(), Cancelled);
    }
}

TEST(Discovery, NothingIsReadBeforeTheFirstPull)
{
    TempDir dir;
    write_file(dir.file(QStringLiteral("list.txt")), "https://a.example/\nhttps://b.example/\n");
    StopFlag stop;
    int reports = 0;
    TargetSequence sequence =
        discover_targets({dir.file(QStringLiteral("list.txt")), dir.file(QStringLiteral("missing"))}, false, false,
                         dir.path(), &stop, [&](LogLevel, const QString&) { ++reports; });
    EXPECT_EQ(reports, 0);
    ASSERT_TRUE(sequence.next());
    // Abandoning the sequence here must leave the rest unread: no report about the missing root.
    sequence = discover_targets({}, false, false, dir.path(), &stop, nullptr);
    EXPECT_FALSE(sequence.next());
    EXPECT_EQ(reports, 0);
}

} // namespace
} // namespace lumivale
