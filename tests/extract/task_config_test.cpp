#include <functional>

#include <gtest/gtest.h>

#include <QFile>

#include "support/error_of.h"
#include "app/error.h"
#include "app/json.h"
#include "app/names.h"
#include "extract/task_config.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

using test::error_of;

Json minimal()
{
    return parse_json(QStringLiteral(R"({"version": 1, "inputs": ["https://example.com/"], "output": "D:/结果",
                                         "fields": [{"name": "标题"}]})"));
}

// `minimal` with the members of `patch` (a JSON object text) put over it.
Json patched(const char* patch)
{
    Json doc = minimal();
    const Json changes = parse_json(QString::fromUtf8(patch));
    for (const Json::Member& member : changes.members())
        doc.insert(member.first, member.second);
    return doc;
}

QStringList keys_of(const Json& object)
{
    QStringList keys;
    for (const Json::Member& member : object.members())
        keys << member.first;
    return keys;
}

TEST(TaskConfig, DefaultOptionsInOrder)
{
    const QStringList expected = {QStringLiteral("interval"),
                                  QStringLiteral("once"),
                                  QStringLiteral("workers"),
                                  QStringLiteral("timeout"),
                                  QStringLiteral("retries"),
                                  QStringLiteral("max_mb"),
                                  QStringLiteral("host_gap"),
                                  QStringLiteral("cooldown"),
                                  QStringLiteral("failure_threshold"),
                                  QStringLiteral("failure_notice"),
                                  QStringLiteral("notify_initial"),
                                  QStringLiteral("desktop"),
                                  QStringLiteral("sound"),
                                  QStringLiteral("rescan"),
                                  QStringLiteral("user_agent"),
                                  QStringLiteral("headers"),
                                  QStringLiteral("encoding"),
                                  QStringLiteral("proxy"),
                                  QStringLiteral("use_system_proxy"),
                                  QStringLiteral("merge_window"),
                                  QStringLiteral("browser"),
                                  QStringLiteral("browser_path"),
                                  QStringLiteral("browser_tabs"),
                                  QStringLiteral("browser_wait")};
    EXPECT_EQ(keys_of(DEFAULT_OPTIONS()), expected);
    EXPECT_EQ(json_line(DEFAULT_OPTIONS()),
              QStringLiteral(R"({"interval": 60, "once": false, "workers": 4, "timeout": 15, "retries": 2, )"
                             R"("max_mb": 8, "host_gap": 1.0, "cooldown": 60, "failure_threshold": 3, )"
                             R"("failure_notice": true, "notify_initial": false, "desktop": true, "sound": true, )"
                             R"("rescan": true, "user_agent": "Mozilla/5.0 (Windows NT 10.0; Win64; x64) )"
                             R"(AppleWebKit/537.36 Chrome/131.0.0.0 Safari/537.36 Pellory/1.0", "headers": {}, )"
                             R"("encoding": "自动", "proxy": "", "use_system_proxy": true, "merge_window": 30, )"
                             R"("browser": "off", "browser_path": "", "browser_tabs": 4, "browser_wait": 10})"));
}

TEST(TaskConfig, MinimalDocumentNormalises)
{
    const Json config = validate_config(minimal());
    EXPECT_EQ(keys_of(config),
              (QStringList{QStringLiteral("version"), QStringLiteral("inputs"), QStringLiteral("output"),
                           QStringLiteral("recursive"), QStringLiteral("preserve"), QStringLiteral("options"),
                           QStringLiteral("fields")}));
    EXPECT_EQ(config[QStringLiteral("version")], Json(1));
    EXPECT_EQ(config[QStringLiteral("output")], Json(QStringLiteral("D:/结果")));
    EXPECT_EQ(config[QStringLiteral("recursive")], Json(false));
    EXPECT_EQ(config[QStringLiteral("preserve")], Json(false));
    // Defaults, with host_gap made whole.
    Json defaults = DEFAULT_OPTIONS();
    defaults.insert(QStringLiteral("host_gap"), Json(1));
    EXPECT_EQ(json_line(config[QStringLiteral("options")]), json_line(defaults));
    const Json& field = config[QStringLiteral("fields")].items().at(0);
    EXPECT_EQ(field.size(), 11);
    EXPECT_EQ(field[QStringLiteral("name")], Json(QStringLiteral("标题")));
    EXPECT_EQ(field[QStringLiteral("id")].as_string().size(), 32);
    // The input is not changed.
    EXPECT_FALSE(minimal()[QStringLiteral("fields")].items().at(0).contains(QStringLiteral("id")));
}

// A hand-written file loaded twice must keep its baselines: a field without an id gets one from its name.
TEST(TaskConfig, MissingFieldIdComesFromTheName)
{
    const Json doc =
        patched(R"({"fields": [{"name": "价格"}, {"name": "库存", "id": ""}, {"name": "标题", "id": "own"}, {}]})");
    const auto ids_of = [](const Json& config) {
        QStringList ids;
        for (const Json& field : config[QStringLiteral("fields")].items())
            ids << field[QStringLiteral("id")].as_string();
        return ids;
    };
    const auto from_name = [](const char* name) {
        return stable_id(QStringLiteral("field:") + QString::fromUtf8(name)).left(32);
    };
    // The fourth field has no name either: its id comes from the default name.
    Json config;
    EXPECT_EQ(error_of([&] { config = validate_config(doc); }), QString());
    EXPECT_EQ(ids_of(config),
              (QStringList{from_name("价格"), from_name("库存"), QStringLiteral("own"), from_name("页面标题")}));
    EXPECT_EQ(ids_of(validate_config(doc)), ids_of(config));
    // Once written out, an id stays when the field is renamed.
    Json first = config[QStringLiteral("fields")].items().at(0);
    first.insert(QStringLiteral("name"), QString::fromUtf8("售价"));
    Json renamed = config;
    renamed.insert(QStringLiteral("fields"), Json::array({first}));
    EXPECT_EQ(ids_of(validate_config(renamed)), QStringList{from_name("价格")});
}

TEST(TaskConfig, OptionsAreCutAndUnknownKeysDropped)
{
    const Json config = validate_config(patched(
        R"({"options": {"interval": 59.9, "host_gap": 0.5, "cooldown": 86400, "retries": 0, "bogus": 1,
             "headers": {"Cookie": "a=1"}, "encoding": "gb18030", "workers": 1.99}})"));
    const Json& options = config[QStringLiteral("options")];
    EXPECT_EQ(json_line(options[QStringLiteral("interval")]), QStringLiteral("59"));
    EXPECT_EQ(json_line(options[QStringLiteral("host_gap")]), QStringLiteral("0"));
    EXPECT_EQ(json_line(options[QStringLiteral("workers")]), QStringLiteral("1"));
    EXPECT_EQ(json_line(options[QStringLiteral("cooldown")]), QStringLiteral("86400"));
    EXPECT_FALSE(options.contains(QStringLiteral("bogus")));
    EXPECT_EQ(options.size(), 24);
    EXPECT_EQ(options[QStringLiteral("headers")][QStringLiteral("Cookie")], Json(QStringLiteral("a=1")));
    EXPECT_EQ(keys_of(options), keys_of(DEFAULT_OPTIONS()));
}

TEST(TaskConfig, PreserveNeedsRecursive)
{
    struct Case
    {
        const char* patch;
        bool recursive;
        bool preserve;
    } cases[] = {
        {R"({"recursive": false, "preserve": true})", false, false},
        {R"({"recursive": true, "preserve": true})", true, true},
        {R"({"recursive": true})", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch);
        const Json config = validate_config(patched(c.patch));
        EXPECT_EQ(config[QStringLiteral("recursive")], Json(c.recursive));
        EXPECT_EQ(config[QStringLiteral("preserve")], Json(c.preserve));
    }
}

TEST(TaskConfig, FirstFailingCheckDecidesTheMessage)
{
    struct Case
    {
        const char* name;
        const char* document; // a whole document, or (starting with "+") a patch over the minimal one
        const char* message;
    } cases[] = {
        {"array", R"([])", "配置文件格式或版本不受支持"},
        {"version 2", R"({"version": 2, "inputs": [], "output": "", "fields": []})", "配置文件格式或版本不受支持"},
        {"version true", R"({"version": true, "inputs": [], "output": "", "fields": []})",
         "配置文件格式或版本不受支持"},
        {"version text", R"({"version": "1", "inputs": [], "output": "", "fields": []})", "配置文件格式或版本不受支持"},
        {"inputs number", R"({"version": 1, "inputs": [1], "output": 5})", "配置中的监测来源必须是文字列表"},
        {"output missing", R"({"version": 1, "inputs": []})", "配置中的保存目录无效"},
        {"options array", R"(+{"options": []})", "参数格式无效"},
        {"options null", R"(+{"options": null})", "参数格式无效"},
        {"interval 4", R"(+{"options": {"interval": 4}})", "参数 interval 必须在 5 到 86400 之间"},
        {"interval text", R"(+{"options": {"interval": "60"}})", "参数 interval 必须在 5 到 86400 之间"},
        {"ranges before switches", R"(+{"options": {"once": 1, "workers": 17}})", "参数 workers 必须在 1 到 16 之间"},
        // The range is checked before the cut toward zero.
        {"workers 16.5", R"(+{"options": {"workers": 16.5}})", "参数 workers 必须在 1 到 16 之间"},
        {"timeout NaN", R"(+{"options": {"timeout": NaN}})", "参数 timeout 必须在 3 到 120 之间"},
        {"retries infinite", R"(+{"options": {"retries": Infinity}})", "参数 retries 必须在 0 到 5 之间"},
        {"max_mb huge integer", R"(+{"options": {"max_mb": 100000000000000000000000}})",
         "参数 max_mb 必须在 1 到 64 之间"},
        {"host_gap true", R"(+{"options": {"host_gap": true}})", "参数 host_gap 必须在 0 到 60 之间"},
        {"cooldown negative", R"(+{"options": {"cooldown": -0.5}})", "参数 cooldown 必须在 0 到 86400 之间"},
        {"failure_threshold 0", R"(+{"options": {"failure_threshold": 0}})",
         "参数 failure_threshold 必须在 1 到 100 之间"},
        {"merge_window 4", R"(+{"options": {"merge_window": 4}})", "参数 merge_window 必须在 5 到 3600 之间"},
        {"merge_window 3601", R"(+{"options": {"merge_window": 3601}})", "参数 merge_window 必须在 5 到 3600 之间"},
        {"browser_tabs 0", R"(+{"options": {"browser_tabs": 0}})", "参数 browser_tabs 必须在 1 到 8 之间"},
        {"browser_tabs 9", R"(+{"options": {"browser_tabs": 9}})", "参数 browser_tabs 必须在 1 到 8 之间"},
        {"browser_wait 61", R"(+{"options": {"browser_wait": 61}})", "参数 browser_wait 必须在 1 到 60 之间"},
        {"browser_path number", R"(+{"options": {"browser_path": 1}})", "参数 browser_path 应为文字"},
        {"browser unknown", R"(+{"options": {"browser": "sometimes"}})", "参数 browser 只能是 off、auto 或 always"},
        {"browser bool", R"(+{"options": {"browser": true}})", "参数 browser 应为文字"},
        {"once 1", R"(+{"options": {"once": 1}})", "参数 once 应为勾选状态"},
        {"table order", R"(+{"options": {"use_system_proxy": 0, "user_agent": 1}})", "参数 user_agent 应为文字"},
        {"proxy 0", R"(+{"options": {"proxy": 0}})", "参数 proxy 应为文字"},
        // The browser identification is sent as a header line of its own.
        {"user_agent with CR LF", R"(+{"options": {"user_agent": "Good/1\r\nX-Evil: injected"}})",
         "浏览器标识无效：不能包含换行或空字符"},
        {"user_agent with LF", R"(+{"options": {"user_agent": "Good/1\nX-Evil: 1"}})",
         "浏览器标识无效：不能包含换行或空字符"},
        {"user_agent with CR", R"(+{"options": {"user_agent": "Good/1\rX"}})", "浏览器标识无效：不能包含换行或空字符"},
        {"user_agent with NUL", R"(+{"options": {"user_agent": "Good/1\u0000tail"}})",
         "浏览器标识无效：不能包含换行或空字符"},
        {"user_agent before encoding", R"(+{"options": {"encoding": "gbk", "user_agent": "a\nb"}})",
         "浏览器标识无效：不能包含换行或空字符"},
        {"encoding gbk", R"(+{"options": {"encoding": "gbk"}})", "不支持该文字编码"},
        {"encoding case", R"(+{"options": {"encoding": "UTF-8"}})", "不支持该文字编码"},
        {"headers array", R"(+{"options": {"headers": []}})", "额外请求头格式无效"},
        {"headers number value", R"(+{"options": {"headers": {"X-A": 1}}})", "额外请求头格式无效"},
        {"fields missing", R"({"version": 1, "inputs": [], "output": ""})", "字段列表无效，最多支持 200 个字段"},
        {"fields object", R"(+{"fields": {}})", "字段列表无效，最多支持 200 个字段"},
        {"field not object", R"(+{"fields": [1]})", "字段记录格式无效：每个字段必须是一个对象"},
        {"field foreign key", R"(+{"fields": [{"name": "a", "note": ""}]})", "字段记录含有不支持的键“note”"},
        {"field text type", R"(+{"fields": [{"name": "a", "mode": 1}]})", "字段内容应为文字"},
        {"field switch type", R"(+{"fields": [{"name": "a", "enabled": null}]})", "字段开关格式无效"},
        {"field invalid rule", R"(+{"fields": [{"name": " "}]})", "请填写字段名称"},
        {"field bad mode", R"(+{"fields": [{"name": "a", "mode": "xpath"}]})", "不支持的取值方式"},
        {"duplicate name", R"(+{"fields": [{"name": "a"}, {"name": "a"}]})", "配置中存在重名字段或重复字段标识"},
        {"duplicate id", R"(+{"fields": [{"name": "a", "id": "x"}, {"name": "b", "id": "x"}]})",
         "配置中存在重名字段或重复字段标识"},
        {"rule checked before duplicate", R"(+{"fields": [{"name": "a"}, {"name": "a", "mode": "css"}]})",
         "请填写定位文字或字段路径"},
        {"recursive text", R"(+{"recursive": "yes"})", "路径选项格式无效"},
        {"preserve null", R"(+{"preserve": null})", "路径选项格式无效"},
        {"fields before switches", R"(+{"recursive": 1, "fields": 1})", "字段列表无效，最多支持 200 个字段"},
        {"channels not a list", R"(+{"channels": {}})", "通知渠道列表格式无效"},
        {"channel of an unknown kind", R"(+{"channels": [{"kind": "sms", "name": "短信"}]})",
         "通知渠道“短信”的类型“sms”不受支持，可选：webhook、dingtalk、wecom、feishu、email"},
        {"switches before channels", R"(+{"recursive": 1, "channels": 1})", "路径选项格式无效"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json doc = c.document[0] == '+' ? patched(c.document + 1) : parse_json(QString::fromUtf8(c.document));
        EXPECT_EQ(error_of([&] { validate_config(doc); }), QString::fromUtf8(c.message));
    }
}

// Older files have no channels: they load and save without the key; a task with channels keeps
// them after the fields, normalised.
TEST(TaskConfig, ChannelsAreOptional)
{
    EXPECT_FALSE(validate_config(minimal()).contains(QStringLiteral("channels")));
    EXPECT_FALSE(validate_config(patched(R"({"channels": []})")).contains(QStringLiteral("channels")));
    const Json config = validate_config(patched(
        R"({"channels": [{"kind": "wecom", "name": " 群 ", "url": "https://qyapi.weixin.qq.com/x?key=${K}"}]})"));
    EXPECT_EQ(keys_of(config).last(), QStringLiteral("channels"));
    EXPECT_EQ(json_line(config[QStringLiteral("channels")]),
              QStringLiteral(R"([{"kind": "wecom", "name": "群", "enabled": true, )"
                             R"("url": "https://qyapi.weixin.qq.com/x?key=${K}"}])"));
    EXPECT_EQ(validate_config(config), config);
}

TEST(TaskConfig, TwoHundredFieldsAtMost)
{
    Json doc = minimal();
    Json fields = Json::array();
    for (int i = 0; i < 200; ++i)
        fields.append(Json::object({{QStringLiteral("name"), QStringLiteral("字段%1").arg(i)}}));
    doc.insert(QStringLiteral("fields"), fields);
    const Json config = validate_config(doc);
    EXPECT_EQ(config[QStringLiteral("fields")].size(), 200);

    fields.append(Json::object({{QStringLiteral("name"), QStringLiteral("再多一个")}}));
    doc.insert(QStringLiteral("fields"), fields);
    EXPECT_EQ(error_of([&] { validate_config(doc); }), QStringLiteral("字段列表无效，最多支持 200 个字段"));
}

TEST(TaskConfig, SafeConfigDropsSecrets)
{
    struct Case
    {
        const char* proxy;
        const char* saved;
    } cases[] = {
        {"http://user:secret@proxy.local:8080", ""},
        {"user:secret@proxy.local:8080", ""},
        {"socks5://u:p@[::1]:1080/path", ""},
        {"http://user@proxy.local:8080", "http://user@proxy.local:8080"},
        {"http://user:@proxy.local:8080", "http://user:@proxy.local:8080"},
        {"http://proxy.local:8080/a@b:c", "http://proxy.local:8080/a@b:c"},
        {"http://proxy.local:8080", "http://proxy.local:8080"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxy);
        Json doc = minimal();
        doc.insert(QStringLiteral("options"),
                   Json::object({{QStringLiteral("headers"), Json::object({{QStringLiteral("Cookie"), "a=1"}})},
                                 {QStringLiteral("proxy"), QString::fromUtf8(c.proxy)}}));
        const Json config = validate_config(doc);
        const Json safe = safe_config(config);
        const Json& options = safe[QStringLiteral("options")];
        EXPECT_EQ(options[QStringLiteral("headers")], Json::object());
        EXPECT_EQ(options[QStringLiteral("proxy")], Json(QString::fromUtf8(c.saved)));
        EXPECT_EQ(keys_of(options), keys_of(DEFAULT_OPTIONS()));
        // The running copy keeps them.
        EXPECT_EQ(config[QStringLiteral("options")][QStringLiteral("headers")].size(), 1);
        EXPECT_EQ(config[QStringLiteral("options")][QStringLiteral("proxy")], Json(QString::fromUtf8(c.proxy)));
    }
    // Channel secrets: references stay, literal ones go; the running copy keeps both.
    const Json config = validate_config(patched(R"({"channels": [
        {"kind": "dingtalk", "name": "甲", "url": "https://oapi.dingtalk.com/robot/send?access_token=T0k", "secret": "${S}"},
        {"kind": "email", "name": "乙", "url": "smtps://smtp.qq.com", "user": "a@qq.com", "password": "pw",
         "to": ["b@qq.com"]}]})"));
    const Json safe = safe_config(config)[QStringLiteral("channels")];
    EXPECT_EQ(safe.items()[0][QStringLiteral("url")], Json(QString()));
    EXPECT_EQ(safe.items()[0][QStringLiteral("secret")], Json(QStringLiteral("${S}")));
    EXPECT_EQ(safe.items()[1][QStringLiteral("password")], Json(QString()));
    EXPECT_EQ(safe.items()[1][QStringLiteral("url")], Json(QStringLiteral("smtps://smtp.qq.com")));
    EXPECT_EQ(config[QStringLiteral("channels")].items()[1][QStringLiteral("password")], Json(QStringLiteral("pw")));
}

TEST(TaskConfig, ReadConfigFile)
{
    test::TempDir dir;
    const auto write = [&dir](const QString& name, const QByteArray& bytes) {
        QFile file(dir.file(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return dir.file(name);
    };
    const QByteArray body = QByteArray(R"({"version": 1, "output": "结果"})");
    EXPECT_EQ(read_config_file(write(QStringLiteral("bom.json"), "\xEF\xBB\xBF" + body))[QStringLiteral("output")],
              Json(QStringLiteral("结果")));
    EXPECT_EQ(error_of([&] { read_config_file(write(QStringLiteral("bad.json"), "{\"a\": \"\xFF\"}")); }),
              QStringLiteral("配置文件不是有效的 UTF-8 文字"));
    QByteArray big(8 * 1024 * 1024 + 1, ' ');
    big[0] = '{';
    big[big.size() - 1] = '}';
    const QString big_path = write(QStringLiteral("big.json"), big);
    EXPECT_EQ(error_of([&] { read_config_file(big_path); }), QStringLiteral("配置文件超过 8 MB，请确认选择了正确文件"));
    big.chop(1);
    big[big.size() - 1] = '}';
    EXPECT_EQ(read_config_file(write(QStringLiteral("exact.json"), big)), Json::object());
    EXPECT_TRUE(error_of([&] {
                    read_config_file(dir.file(QStringLiteral("missing.json")));
                }).startsWith(QStringLiteral("无法读取配置文件“")));
    EXPECT_TRUE(error_of([&] {
                    read_config_file(write(QStringLiteral("broken.json"), "{\"a\": }"));
                }).startsWith(QStringLiteral("JSON 格式错误")));
}

} // namespace
} // namespace lumivale
