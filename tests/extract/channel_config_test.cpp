#include <gtest/gtest.h>

#include "app/json.h"
#include "extract/channel_config.h"
#include "support/error_of.h"
#include "support/qt_print.h"

namespace lumivale {
namespace {

using test::error_of;

Json parsed(const char* text)
{
    return parse_json(QString::fromUtf8(text));
}

QString validation_error(const char* channels)
{
    return error_of([&] { validate_channels(parsed(channels)); });
}

TEST(ChannelConfig, EveryKindNormalisesToItsOwnKeys)
{
    const Json list = validate_channels(parsed(R"([
        {"kind": "dingtalk", "name": " 运营群 ", "url": " https://oapi.dingtalk.com/robot/send?access_token=abc ",
         "secret": " SEC1 ", "to": ["dropped@example.com"]},
        {"kind": "wecom", "name": "企业微信", "enabled": false, "url": "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=k"},
        {"kind": "feishu", "name": "飞书", "url": "https://open.feishu.cn/open-apis/bot/v2/hook/${FEISHU_HOOK}"},
        {"kind": "email", "name": "邮件", "url": "smtps://smtp.qq.com:465", "user": "me@qq.com",
         "password": "${MAIL_PASS}", "to": [" a@example.com ", ""]},
        {"kind": "webhook", "name": "自建", "url": "http://127.0.0.1:8080/hook"}
    ])"));
    EXPECT_EQ(json_line(list),
              QString::fromUtf8(
                  R"([{"kind": "dingtalk", "name": "运营群", "enabled": true, )"
                  R"("url": "https://oapi.dingtalk.com/robot/send?access_token=abc", "secret": " SEC1 "}, )"
                  R"({"kind": "wecom", "name": "企业微信", "enabled": false, )"
                  R"("url": "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=k"}, )"
                  R"({"kind": "feishu", "name": "飞书", "enabled": true, )"
                  R"("url": "https://open.feishu.cn/open-apis/bot/v2/hook/${FEISHU_HOOK}", "secret": ""}, )"
                  R"({"kind": "email", "name": "邮件", "enabled": true, "url": "smtps://smtp.qq.com:465", )"
                  R"("user": "me@qq.com", "password": "${MAIL_PASS}", "from": "", "to": ["a@example.com"]}, )"
                  R"({"kind": "webhook", "name": "自建", "enabled": true, "url": "http://127.0.0.1:8080/hook"}])"));
    const std::vector<Channel> channels = channels_of(Json::object({{QStringLiteral("channels"), list}}));
    ASSERT_EQ(channels.size(), 5u);
    EXPECT_FALSE(channels[1].enabled);
    EXPECT_EQ(channels[3].sender(), QStringLiteral("me@qq.com"));
    EXPECT_EQ(channels[3].to, QStringList{QStringLiteral("a@example.com")});
    EXPECT_TRUE(channels_of(Json::object()).empty());
}

TEST(ChannelConfig, ValidationMessages)
{
    struct Case
    {
        const char* name;
        const char* channels;
        const char* message;
    };
    const Case cases[] = {
        {"not a list", R"({})", "通知渠道列表格式无效"},
        {"item not an object", R"(["x"])", "第 1 个通知渠道格式无效，应为对象"},
        {"unknown key", R"([{"kind": "wecom", "name": "群", "url": "https://a.cn/", "token": "x"}])",
         "通知渠道“群”含有未知的设置项“token”"},
        {"unknown kind", R"([{"kind": "slack", "name": "群", "url": "https://a.cn/"}])",
         "通知渠道“群”的类型“slack”不受支持，可选：webhook、dingtalk、wecom、feishu、email"},
        {"missing kind", R"([{"name": "群", "url": "https://a.cn/"}])",
         "通知渠道“群”的类型“null”不受支持，可选：webhook、dingtalk、wecom、feishu、email"},
        {"missing name", R"([{"kind": "wecom", "url": "https://a.cn/"}])", "第 1 个通知渠道缺少名称"},
        {"blank name", R"([{"kind": "wecom", "name": " ", "url": "https://a.cn/"}])", "第 1 个通知渠道缺少名称"},
        {"duplicate name after trimming",
         R"([{"kind": "wecom", "name": "群", "url": "https://a.cn/"}, {"kind": "webhook", "name": "群 ", "url": "https://b.cn/"}])",
         "通知渠道名称“群”重复"},
        {"name too long",
         R"([{"kind": "wecom", "name": "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一", "url": "https://a.cn/"}])",
         "通知渠道名称“一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十”无效：最多 40 "
         "个字，不能换行"},
        {"enabled not a switch", R"([{"kind": "wecom", "name": "群", "enabled": 1, "url": "https://a.cn/"}])",
         "通知渠道“群”的启用状态应为勾选状态"},
        {"address not text", R"([{"kind": "wecom", "name": "群", "url": 5}])", "通知渠道“群”的 url 应为文字"},
        {"missing address", R"([{"kind": "dingtalk", "name": "群"}])", "通知渠道“群”缺少地址"},
        {"empty mail server", R"([{"kind": "email", "name": "信", "url": "", "to": ["a@b.cn"], "user": "a@b.cn"}])",
         "通知渠道“信”缺少邮件服务器地址"},
        {"robot with a mail scheme", R"([{"kind": "dingtalk", "name": "群", "url": "smtp://a.cn"}])",
         "通知渠道“群”的地址必须以 http:// 或 https:// 开头"},
        {"webhook without a scheme", R"([{"kind": "webhook", "name": "群", "url": "a.cn/hook"}])",
         "通知渠道“群”的地址必须以 http:// 或 https:// 开头"},
        {"webhook with a bad port", R"([{"kind": "webhook", "name": "群", "url": "https://a.cn:99999/"}])",
         "通知渠道“群”的地址无效：网址端口无效"},
        {"missing mail server", R"([{"kind": "email", "name": "信", "to": ["a@b.cn"], "user": "a@b.cn"}])",
         "通知渠道“信”缺少邮件服务器地址"},
        {"mail with a web scheme",
         R"([{"kind": "email", "name": "信", "url": "https://smtp.qq.com", "to": ["a@b.cn"]}])",
         "通知渠道“信”的邮件服务器地址必须以 smtp:// 或 smtps:// 开头"},
        {"mail server with a login",
         R"([{"kind": "email", "name": "信", "url": "smtps://u:p@smtp.qq.com", "to": ["a@b.cn"], "user": "a@b.cn"}])",
         "通知渠道“信”的邮件服务器地址中不能包含账号密码，请填写在用户名和密码中"},
        {"mail server without a host", R"([{"kind": "email", "name": "信", "url": "smtps://:465", "to": ["a@b.cn"]}])",
         "通知渠道“信”的邮件服务器地址无效"},
        {"missing recipients", R"([{"kind": "email", "name": "信", "url": "smtps://smtp.qq.com", "user": "a@b.cn"}])",
         "通知渠道“信”缺少收件地址"},
        {"only blank recipients",
         R"([{"kind": "email", "name": "信", "url": "smtps://smtp.qq.com", "user": "a@b.cn", "to": [" "]}])",
         "通知渠道“信”缺少收件地址"},
        {"recipients not a list",
         R"([{"kind": "email", "name": "信", "url": "smtps://smtp.qq.com", "user": "a@b.cn", "to": "a@b.cn"}])",
         "通知渠道“信”的收件地址应为文字列表"},
        {"recipient malformed",
         R"([{"kind": "email", "name": "信", "url": "smtps://smtp.qq.com", "user": "a@b.cn", "to": ["a@b.cn>\r\nBcc: x@y.cn"]}])",
         "通知渠道“信”的收件地址“a@b.cn>\r\nBcc: x@y.cn”无效"},
        {"no sender", R"([{"kind": "email", "name": "信", "url": "smtps://smtp.qq.com", "to": ["a@b.cn"]}])",
         "通知渠道“信”缺少发件地址（或填写邮箱用户名）"},
        {"sender malformed",
         R"([{"kind": "email", "name": "信", "url": "smtps://smtp.qq.com", "user": "account", "to": ["a@b.cn"]}])",
         "通知渠道“信”的发件地址“account”无效"},
        {"password without a user",
         R"([{"kind": "email", "name": "信", "url": "smtps://smtp.qq.com", "from": "a@b.cn", "password": "p", "to": ["a@b.cn"]}])",
         "通知渠道“信”填写了密码但没有用户名"},
        {"secret with a line break",
         R"([{"kind": "dingtalk", "name": "群", "url": "https://a.cn/", "secret": "a\nb"}])",
         "通知渠道“群”的密钥或密码不能包含换行或空字符"},
        // A secret's text is never quoted in a message.
        {"malformed reference", R"([{"kind": "dingtalk", "name": "群", "url": "https://a.cn/?access_token=${TOKEN"}])",
         "通知渠道“群”的 url 中有无效的环境变量引用，应写作 ${名称}（字母、数字和下划线）"},
        {"reference to a digit name",
         R"([{"kind": "feishu", "name": "群", "url": "https://a.cn/", "secret": "${1X}"}])",
         "通知渠道“群”的 secret 中有无效的环境变量引用，应写作 ${名称}（字母、数字和下划线）"},
        {"malformed reference in a user name",
         R"([{"kind": "email", "name": "信", "url": "smtps://smtp.qq.com", "user": "${U", "to": ["a@b.cn"]}])",
         "通知渠道“信”的 user 中环境变量引用“${U”无效，应写作 ${名称}（字母、数字和下划线）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validation_error(c.channels), QString::fromUtf8(c.message));
    }
    QString many = QStringLiteral("[");
    for (int i = 0; i <= MAX_CHANNELS; ++i)
        many += QStringLiteral(R"(%1{"kind": "wecom", "name": "群%2", "url": "https://a.cn/"})")
                    .arg(i ? QStringLiteral(", ") : QString())
                    .arg(i);
    EXPECT_EQ(error_of([&] { validate_channels(parse_json(many + QStringLiteral("]"))); }),
              QStringLiteral("通知渠道最多 20 个"));
}

// A value holding references is judged once the variables are known; the rest of the record is
// judged at once.
TEST(ChannelConfig, ReferencedValuesWaitForTheirExpansion)
{
    EXPECT_EQ(validation_error(R"([{"kind": "email", "name": "信", "url": "${SMTP_URL}", "user": "${SMTP_USER}",
                                    "password": "${SMTP_PASS}", "to": ["${MAIL_TO}"]}])"),
              QString());
    Channel channel = Channel::from_record(parsed(R"({"kind": "email", "name": "信", "url": "${SMTP_URL}",
                                                      "user": "${U}", "to": ["${T}"]})"));
    EXPECT_EQ(error_of([&] { check_channel_values(channel, true); }),
              QStringLiteral("通知渠道“信”的邮件服务器地址必须以 smtp:// 或 smtps:// 开头"));
}

// A file keeps a robot's address empty (its token is a secret); only a run needs it.
TEST(ChannelConfig, AnEmptyRobotAddressWaitsForTheCredentialStore)
{
    const Json list = validate_channels(parsed(R"([{"kind": "feishu", "name": "飞书", "url": "", "secret": ""}])"));
    const Channel channel = Channel::from_record(list.items().at(0));
    EXPECT_EQ(channel.url, QString());
    EXPECT_EQ(error_of([&] { check_channel_values(channel, true); }),
              QStringLiteral(
                  "通知渠道“飞书”缺少地址（任务文件不保存含密钥的地址：请在桌面程序中填写，或写成 ${环境变量名}）"));
}

TEST(ChannelConfig, References)
{
    EXPECT_EQ(reference_names(QStringLiteral("https://x/?a=${A}&b=${B_2}")),
              (QStringList{QStringLiteral("A"), QStringLiteral("B_2")}));
    EXPECT_EQ(reference_names(QStringLiteral("pa$$word{x}")), QStringList());
    EXPECT_EQ(error_of([] { reference_names(QStringLiteral("${}")); }),
              QStringLiteral("环境变量引用“${}”无效，应写作 ${名称}（字母、数字和下划线）"));
    EXPECT_TRUE(only_references(QStringLiteral("${A}${B}")));
    EXPECT_FALSE(only_references(QStringLiteral("x${A}")));
    EXPECT_FALSE(only_references(QString()));
    EXPECT_FALSE(only_references(QStringLiteral("${A")));
}

TEST(ChannelConfig, TokenSpansOfRobotAddresses)
{
    struct Case
    {
        const char* url;
        std::vector<const char*> tokens;
    };
    const Case cases[] = {
        {"https://oapi.dingtalk.com/robot/send?access_token=abc123", {"abc123"}},
        {"https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=k-1&debug=1", {"k-1", "1"}},
        {"https://open.feishu.cn/open-apis/bot/v2/hook/0a1b2c3d-4e5f-6789-abcd-ef0123456789",
         {"0a1b2c3d-4e5f-6789-abcd-ef0123456789"}},
        {"https://user:pass@hooks.example.com/services/T0000/B0000/XXXXXXXXXXXXXXXX1#frag",
         {"user:pass", "XXXXXXXXXXXXXXXX1", "frag"}},
        {"https://example.com/plain/hook", {}},
        {"https://example.com/hook?token", {"token"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const QString url = QString::fromUtf8(c.url);
        QStringList found;
        for (const auto& span : token_spans(url))
            found << url.mid(span.first, span.second);
        QStringList expected;
        for (const char* token : c.tokens)
            expected << QString::fromUtf8(token);
        EXPECT_EQ(found, expected);
    }
}

// What a task file may hold of a channel: references, never a literal secret.
TEST(ChannelConfig, SafeChannelsKeepReferencesAndDropLiteralSecrets)
{
    const Json list = validate_channels(parsed(R"([
        {"kind": "dingtalk", "name": "钉钉", "url": "https://oapi.dingtalk.com/robot/send?access_token=${DING}",
         "secret": "SECliteral"},
        {"kind": "wecom", "name": "微信", "url": "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=literal",
         "enabled": false},
        {"kind": "feishu", "name": "飞书", "url": "https://open.feishu.cn/open-apis/bot/v2/hook/${HOOK}",
         "secret": "${FEISHU_SECRET}"},
        {"kind": "webhook", "name": "混合", "url": "https://a.cn/x?key=${K}&token=literal0001"},
        {"kind": "email", "name": "邮件", "url": "smtps://smtp.qq.com:465", "user": "me@qq.com",
         "password": "pre${P}", "to": ["a@example.com"]}
    ])"));
    EXPECT_EQ(json_line(safe_channels(list)),
              QString::fromUtf8(
                  R"([{"kind": "dingtalk", "name": "钉钉", "enabled": true, )"
                  R"("url": "https://oapi.dingtalk.com/robot/send?access_token=${DING}", "secret": ""}, )"
                  R"({"kind": "wecom", "name": "微信", "enabled": false, "url": ""}, )"
                  R"({"kind": "feishu", "name": "飞书", "enabled": true, )"
                  R"("url": "https://open.feishu.cn/open-apis/bot/v2/hook/${HOOK}", "secret": "${FEISHU_SECRET}"}, )"
                  R"({"kind": "webhook", "name": "混合", "enabled": true, "url": ""}, )"
                  R"({"kind": "email", "name": "邮件", "enabled": true, "url": "smtps://smtp.qq.com:465", )"
                  R"("user": "me@qq.com", "password": "", "from": "", "to": ["a@example.com"]}])"));
    // What was written loads again.
    EXPECT_EQ(validate_channels(safe_channels(list)), safe_channels(list));
}

TEST(ChannelConfig, MailAddresses)
{
    for (const char* good : {"a@b.cn", "first.last+tag@mail.example.com", "12345@qq.com"})
        EXPECT_TRUE(is_mail_address(QString::fromUtf8(good))) << good;
    for (const char* bad : {"", "a", "@b.cn", "a@", "a@@b.cn", "a b@c.cn", "a@b.cn>", "<a@b.cn>", "a@b..cn", "a@.b.cn",
                            "张三@b.cn", "a@b.cn\r\n", "a,b@c.cn"})
        EXPECT_FALSE(is_mail_address(QString::fromUtf8(bad))) << bad;
}

} // namespace
} // namespace lumivale
