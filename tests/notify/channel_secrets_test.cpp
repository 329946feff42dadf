#include <gtest/gtest.h>

#include <map>

#include "app/json.h"
#include "notify/channel_secrets.h"
#include "support/error_of.h"
#include "support/qt_print.h"
#include "support/scoped_env.h"

namespace lumivale {
namespace {

using test::error_of;

VariableLookup table(std::map<QString, QString> values)
{
    return [values](const QString& name) -> std::optional<QString> {
        const auto found = values.find(name);
        if (found == values.end())
            return std::nullopt;
        return found->second;
    };
}

Channel mail_channel()
{
    Channel channel;
    channel.kind = ChannelKind::Email;
    channel.name = QStringLiteral("值班邮箱");
    channel.url = QStringLiteral("smtps://${SMTP_HOST}:465");
    channel.user = QStringLiteral("${SMTP_USER}");
    channel.password = QStringLiteral("${SMTP_PASS}");
    channel.to = QStringList{QStringLiteral("${ONCALL}"), QStringLiteral("boss@example.com")};
    return channel;
}

TEST(ChannelSecrets, ReferencesExpandFromTheEnvironment)
{
    const Channel expanded =
        expand_channel(mail_channel(), table({{QStringLiteral("SMTP_HOST"), QStringLiteral("smtp.qq.com")},
                                              {QStringLiteral("SMTP_USER"), QStringLiteral("me@qq.com")},
                                              {QStringLiteral("SMTP_PASS"), QStringLiteral("p$${x}")},
                                              {QStringLiteral("ONCALL"), QStringLiteral("duty@example.com")}}));
    EXPECT_EQ(expanded.url, QStringLiteral("smtps://smtp.qq.com:465"));
    EXPECT_EQ(expanded.user, QStringLiteral("me@qq.com"));
    // A value is taken as it is: a "${" in it is not expanded again.
    EXPECT_EQ(expanded.password, QStringLiteral("p$${x}"));
    EXPECT_EQ(expanded.to, (QStringList{QStringLiteral("duty@example.com"), QStringLiteral("boss@example.com")}));

    const test::ScopedEnv set("LUMIVALE_TEST_HOOK", QByteArray("abc123"));
    const test::ScopedEnv unset("LUMIVALE_TEST_UNSET", std::nullopt);
    Channel robot;
    robot.kind = ChannelKind::DingTalk;
    robot.name = QStringLiteral("钉钉");
    robot.url = QStringLiteral("https://oapi.dingtalk.com/robot/send?access_token=${LUMIVALE_TEST_HOOK}");
    EXPECT_EQ(expand_channel(robot, process_environment()).url,
              QStringLiteral("https://oapi.dingtalk.com/robot/send?access_token=abc123"));
    robot.secret = QStringLiteral("${LUMIVALE_TEST_UNSET}");
    EXPECT_EQ(error_of([&] { expand_channel(robot, process_environment()); }),
              QStringLiteral("通知渠道“钉钉”引用的环境变量 LUMIVALE_TEST_UNSET 未设置"));
}

TEST(ChannelSecrets, AMissingVariableOrABadValueStopsTheStart)
{
    EXPECT_EQ(error_of([] { expand_channel(mail_channel(), table({})); }),
              QStringLiteral("通知渠道“值班邮箱”引用的环境变量 SMTP_HOST 未设置"));
    // The expanded values are judged like typed ones.
    EXPECT_EQ(error_of([] {
                  expand_channel(mail_channel(), table({{QStringLiteral("SMTP_HOST"), QStringLiteral("smtp.qq.com")},
                                                        {QStringLiteral("SMTP_USER"), QStringLiteral("me@qq.com")},
                                                        {QStringLiteral("SMTP_PASS"), QStringLiteral("x")},
                                                        {QStringLiteral("ONCALL"), QStringLiteral("not an address")}}));
              }),
              QStringLiteral("通知渠道“值班邮箱”的收件地址“not an address”无效"));
}

TEST(ChannelSecrets, RedactionHidesTokensSecretsAndPasswords)
{
    struct Case
    {
        const char* name;
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"dingtalk", "https://oapi.dingtalk.com/robot/send?access_token=0123abcd",
         "https://oapi.dingtalk.com/robot/send?access_token=***"},
        {"wecom", "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=693a91f6-7xxx",
         "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=***"},
        {"feishu", "https://open.feishu.cn/open-apis/bot/v2/hook/0a1b2c3d-4e5f-6789-abcd-ef0123456789",
         "https://open.feishu.cn/open-apis/bot/v2/hook/***"},
        {"webhook with a login", "http://u:pw@127.0.0.1:9/hook", "http://***@127.0.0.1:9/hook"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redacted_address(QString::fromUtf8(c.url)), QString::fromUtf8(c.shown));
    }

    Channel channel;
    channel.kind = ChannelKind::DingTalk;
    channel.name = QStringLiteral("钉钉");
    channel.url = QStringLiteral("https://oapi.dingtalk.com/robot/send?access_token=0123abcd");
    channel.secret = QStringLiteral("SECabc");
    channel.password = QStringLiteral("hunter2");
    const QString message = QStringLiteral("无法连接服务器：https://oapi.dingtalk.com/robot/send?access_token=0123abcd"
                                           "&timestamp=1&sign=x；token 0123abcd；SECabc；hunter2");
    EXPECT_EQ(redact_secrets(message, channel),
              QStringLiteral("无法连接服务器：https://oapi.dingtalk.com/robot/send?access_token=***"
                             "&timestamp=1&sign=x；token ***；***；***"));
}

} // namespace
} // namespace lumivale
