#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QUrl>
#include <QUrlQuery>

#include "app/clock.h"
#include "app/error.h"
#include "app/json.h"
#include "app/stop_flag.h"
#include "extract/channel_config.h"
#include "notify/channel_sender.h"
#include "notify/event_text.h"
#include "notify/robot_request.h"
#include "support/http_server.h"
#include "support/qt_print.h"
#include "targets/fetch_options.h"

namespace lumivale {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;

FetchOptions direct()
{
    FetchOptions options;
    options.use_system_proxy = false;
    options.timeout = 10;
    return options;
}

Channel channel_of(ChannelKind kind, const QString& url, const QString& secret = QString())
{
    Channel channel;
    channel.kind = kind;
    channel.name = QStringLiteral("测试渠道");
    channel.url = url;
    channel.secret = secret;
    return channel;
}

Json alert(int id)
{
    return Json::object({{event_key::TIME, QStringLiteral("2026-01-02T03:04:05+08:00")},
                         {event_key::TYPE, event_kind::CHANGE},
                         {event_key::TARGET, QStringLiteral("https://shop.example.com/%1").arg(id)},
                         {event_key::SOURCE_FILE, QString()},
                         {event_key::NAME, QStringLiteral("商品")},
                         {event_key::FIELD, QStringLiteral("价格")},
                         {event_key::OLD, QStringLiteral("120")},
                         {event_key::NEW, QStringLiteral("90")},
                         {event_key::DETAIL, QStringLiteral("字段值发生变化")},
                         {event_key::NOTIFICATION_REQUESTED, true},
                         {event_key::META, Json::object()},
                         {event_key::EVENT_ID, id}});
}

HttpReply json_reply(const QByteArray& body, int status = 200, const QByteArray& reason = "OK")
{
    HttpReply reply;
    reply.status = status;
    reply.reason = reason;
    reply.body = body;
    reply.header("Content-Type", "application/json");
    return reply;
}

Delivery send(const Channel& channel, const std::vector<Json>& events = {alert(7)},
              const FetchOptions& options = direct())
{
    StopFlag stop;
    return deliver(channel, events, options, stop, steady_clock());
}

QString hmac(const QByteArray& key, const QByteArray& message)
{
    return QString::fromLatin1(QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toBase64());
}

const QString TEXT = QStringLiteral("收到 1 条提醒\n2026-01-02T03:04:05+08:00 | 字段变化 | 商品 | 价格 | 120 → 90 | "
                                    "字段值发生变化 | https://shop.example.com/7");

// What each kind puts on the wire, with the signatures recomputed here from the secret.
TEST(HttpChannels, EachKindSendsItsBody)
{
    HttpServer server;
    server.on("/ding", json_reply(R"({"errcode": 0, "errmsg": "ok"})"));
    server.on("/wecom", json_reply(R"({"errcode": 0, "errmsg": "ok"})"));
    server.on("/feishu", json_reply(R"({"code": 0, "msg": "success", "data": {}})"));
    server.on("/hook", HttpReply::status_only(204, "No Content"));

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(send(channel_of(ChannelKind::DingTalk, server.url(QStringLiteral("/ding?access_token=tok")),
                                QStringLiteral("SECding")))
                    .ok);
    ASSERT_TRUE(send(channel_of(ChannelKind::WeCom, server.url(QStringLiteral("/wecom?key=k")))).ok);
    ASSERT_TRUE(
        send(channel_of(ChannelKind::Feishu, server.url(QStringLiteral("/feishu")), QStringLiteral("SECfei"))).ok);
    ASSERT_TRUE(send(channel_of(ChannelKind::Webhook, server.url(QStringLiteral("/hook"))), {alert(7), alert(8)}).ok);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    const std::vector<HttpRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const HttpRequest& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
    }

    // DingTalk: the signature rides on the address, made from the millisecond time stamp.
    const HttpRequest& ding = requests[0];
    const QUrlQuery query(QUrl(QString::fromLatin1(ding.target)).query());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("access_token")), QStringLiteral("tok"));
    const qint64 stamp = query.queryItemValue(QStringLiteral("timestamp")).toLongLong();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("sign"), QUrl::FullyDecoded),
              hmac("SECding", QByteArray::number(stamp) + "\nSECding"));
    EXPECT_TRUE(ding.target.contains("&sign=")) << ding.target.toStdString();
    EXPECT_FALSE(ding.target.mid(ding.target.indexOf("&sign=") + 6).contains('+'));
    EXPECT_EQ(parse_json(QString::fromUtf8(ding.body)),
              Json::object({{QStringLiteral("msgtype"), QStringLiteral("text")},
                            {QStringLiteral("text"), Json::object({{QStringLiteral("content"), TEXT}})}}));

    EXPECT_EQ(requests[1].target, "/wecom?key=k");
    EXPECT_EQ(parse_json(QString::fromUtf8(requests[1].body)),
              Json::object({{QStringLiteral("msgtype"), QStringLiteral("text")},
                            {QStringLiteral("text"), Json::object({{QStringLiteral("content"), TEXT}})}}));

    // Feishu: time stamp in seconds and the signature in the body, the key made of both.
    const Json feishu = parse_json(QString::fromUtf8(requests[2].body));
    const QString seconds = feishu[QStringLiteral("timestamp")].as_string();
    EXPECT_GE(seconds.toLongLong(), before / 1000);
    EXPECT_LE(seconds.toLongLong(), after / 1000);
    EXPECT_EQ(feishu[QStringLiteral("sign")].as_string(), hmac(seconds.toLatin1() + "\nSECfei", QByteArray()));
    EXPECT_EQ(feishu[QStringLiteral("msg_type")], Json(QStringLiteral("text")));
    EXPECT_EQ(feishu[QStringLiteral("content")], Json::object({{QStringLiteral("text"), TEXT}}));

    // The generic webhook: title, text, and every payload as stored (event_id included).
    const Json hook = parse_json(QString::fromUtf8(requests[3].body));
    EXPECT_EQ(hook[QStringLiteral("title")], Json(QStringLiteral("网页监测提醒")));
    EXPECT_TRUE(hook[QStringLiteral("text")].as_string().startsWith(QStringLiteral("收到 2 条提醒\n")));
    EXPECT_EQ(hook[QStringLiteral("events")], Json::array({alert(7), alert(8)}));
}

TEST(HttpChannels, UnsignedRobotsCarryNoSignature)
{
    HttpServer server;
    server.on("/ding", json_reply(R"({"errcode": 0})"));
    server.on("/feishu", json_reply(R"({"StatusCode": 0, "StatusMessage": "success"})"));
    ASSERT_TRUE(send(channel_of(ChannelKind::DingTalk, server.url(QStringLiteral("/ding?access_token=t")))).ok);
    ASSERT_TRUE(send(channel_of(ChannelKind::Feishu, server.url(QStringLiteral("/feishu")))).ok);
    EXPECT_EQ(server.requests()[0].target, "/ding?access_token=t");
    const Json feishu = parse_json(QString::fromUtf8(server.requests()[1].body));
    EXPECT_FALSE(feishu.contains(QStringLiteral("sign")));
    EXPECT_FALSE(feishu.contains(QStringLiteral("timestamp")));
}

// How each receiver's answer is judged, with its own words in the failure.
TEST(HttpChannels, AnswersJudgedPerKind)
{
    struct Case
    {
        const char* name;
        ChannelKind kind;
        HttpReply reply;
        bool ok;
        const char* error;
        double retry_after;
    };
    HttpReply limited = json_reply(R"({"errcode": 130101, "errmsg": "send too fast"})");
    HttpReply asked = json_reply(R"({"errcode": 45009, "errmsg": "api freq out of limit"})");
    asked.header("Retry-After", "90");
    HttpReply too_many = HttpReply::status_only(429, "Too Many Requests");
    too_many.header("Retry-After", "120");
    HttpReply big_2xx = json_reply(QByteArray(70 * 1024, ' ') + R"({"errcode": 0})");
    HttpReply big_hook = HttpReply::html(QByteArray(200 * 1024, 'x'));
    const Case cases[] = {
        {"dingtalk accepted", ChannelKind::DingTalk, json_reply(R"({"errcode":0,"errmsg":"ok"})"), true, "", -1},
        {"dingtalk keyword refused", ChannelKind::DingTalk,
         json_reply(R"({"errcode":310000,"errmsg":"keywords not in content"})"), false,
         "钉钉群机器人返回错误 310000：keywords not in content", -1},
        {"dingtalk too fast waits its penalty", ChannelKind::DingTalk, limited, false,
         "钉钉群机器人返回错误 130101：send too fast", 600},
        {"wecom frequency code with Retry-After", ChannelKind::WeCom, asked, false,
         "企业微信群机器人返回错误 45009：api freq out of limit", 90},
        {"wecom bad key", ChannelKind::WeCom, json_reply(R"({"errcode":93000,"errmsg":"invalid webhook url"})"), false,
         "企业微信群机器人返回错误 93000：invalid webhook url", -1},
        {"feishu sign refused", ChannelKind::Feishu,
         json_reply(R"({"code":19021,"msg":"sign match fail or timestamp is not within one hour from current time"})"),
         false, "飞书群机器人返回错误 19021：sign match fail or timestamp is not within one hour from current time",
         -1},
        {"feishu too many", ChannelKind::Feishu, json_reply(R"({"code":9499,"msg":"too many request"})"), false,
         "飞书群机器人返回错误 9499：too many request", 60},
        {"feishu error under a 400", ChannelKind::Feishu,
         json_reply(R"({"code":19001,"msg":"param invalid: incoming webhook access token invalid"})", 400,
                    "Bad Request"),
         false, "HTTP 400 Bad Request：param invalid: incoming webhook access token invalid", -1},
        {"robot answer that is not JSON", ChannelKind::WeCom, HttpReply::html("<html>busy</html>"), false,
         "企业微信群机器人的回应无法识别：<html>busy</html>", -1},
        {"robot answer over 64 KiB", ChannelKind::DingTalk, big_2xx, false,
         "钉钉群机器人的回应超过 64 KB，无法确认是否送达", -1},
        {"webhook accepts any 2xx", ChannelKind::Webhook, HttpReply::html("whatever"), true, "", -1},
        {"webhook with a long answer", ChannelKind::Webhook, big_hook, true, "", -1},
        {"webhook server error", ChannelKind::Webhook, json_reply("boom", 500, "Internal Server Error"), false,
         "HTTP 500 Internal Server Error：boom", -1},
        {"429 with Retry-After", ChannelKind::Webhook, too_many, false,
         "接收方要求放慢发送（HTTP 429 Too Many Requests）", 120},
        {"429 without Retry-After", ChannelKind::DingTalk, HttpReply::status_only(429, "Too Many Requests"), false,
         "接收方要求放慢发送（HTTP 429 Too Many Requests）", 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server;
        server.on("/r", c.reply);
        const Delivery result = send(channel_of(c.kind, server.url(QStringLiteral("/r"))));
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.error, QString::fromUtf8(c.error));
        EXPECT_EQ(result.retry_after, c.retry_after);
    }
}

TEST(HttpChannels, RetryAfterAsSecondsOrDate)
{
    const qint64 now = QDateTime(QDate(2015, 10, 21), QTime(7, 27, 0), Qt::UTC).toMSecsSinceEpoch();
    EXPECT_EQ(retry_after_seconds("120", now), 120);
    EXPECT_EQ(retry_after_seconds("Wed, 21 Oct 2015 07:28:00 GMT", now), 60);
    EXPECT_EQ(retry_after_seconds("Wed, 21 Oct 2015 07:00:00 GMT", now), 0);
    EXPECT_EQ(retry_after_seconds("", now), -1);
    EXPECT_EQ(retry_after_seconds("soon", now), -1);
    EXPECT_EQ(retry_after_seconds("-5", now), -1);
}

// A failure names what went wrong without the address's token or the signing secret.
TEST(HttpChannels, FailuresHideTheToken)
{
    const Channel closed =
        channel_of(ChannelKind::DingTalk, QStringLiteral("http://127.0.0.1:1/robot/send?access_token=T0ken5ecret"),
                   QStringLiteral("SECsigning"));
    const Delivery result = send(closed);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.startsWith(QStringLiteral("无法连接服务器："))) << result.error.toStdString();
    EXPECT_FALSE(result.error.contains(QStringLiteral("T0ken5ecret")));
    EXPECT_FALSE(result.error.contains(QStringLiteral("SECsigning")));

    HttpServer server;
    server.on("/r", json_reply(R"({"errcode": 300001, "errmsg": "token T0ken5ecret is not exist"})"));
    const Delivery echoed =
        send(channel_of(ChannelKind::DingTalk, server.url(QStringLiteral("/r?access_token=T0ken5ecret"))));
    EXPECT_EQ(echoed.error, QStringLiteral("钉钉群机器人返回错误 300001：token *** is not exist"));
}

// A redirect keeps the POST and its body within the address's scheme and is not followed off it.
TEST(HttpChannels, RedirectsStayOnTheScheme)
{
    HttpServer server;
    HttpReply moved = HttpReply::status_only(302, "Found");
    moved.header("Location", server.url(QStringLiteral("/new")).toUtf8());
    server.on("/old", moved);
    server.on("/new", HttpReply::status_only(200, "OK"));
    HttpReply away = HttpReply::status_only(307, "Temporary Redirect");
    away.header("Location", "ftp://127.0.0.1/hook");
    server.on("/away", away);

    ASSERT_TRUE(send(channel_of(ChannelKind::Webhook, server.url(QStringLiteral("/old")))).ok);
    const std::vector<HttpRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/new");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, requests[0].body);

    const Delivery refused = send(channel_of(ChannelKind::Webhook, server.url(QStringLiteral("/away"))));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(server.count("/away"), 1);
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(HttpChannels, AnExplicitProxyCarriesTheNotice)
{
    HttpServer proxy;
    proxy.on("http://robot.invalid/hook", HttpReply::status_only(200, "OK"));
    FetchOptions options = direct();
    options.proxy = proxy.url(QString());
    ASSERT_TRUE(
        send(channel_of(ChannelKind::Webhook, QStringLiteral("http://robot.invalid/hook")), {alert(1)}, options).ok);
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].method, "POST");
}

TEST(HttpChannels, AStopEndsTheSend)
{
    HttpServer server;
    HttpReply stalled = HttpReply::status_only(200, "OK");
    stalled.body = "{}";
    stalled.stall_after = 0;
    server.on("/slow", stalled);
    StopFlag stop;
    // Stops once the receiver holds the request, whatever the time it took to get there.
    std::thread stopper([&] {
        while (server.count("/slow") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.set();
    });
    EXPECT_THROW(deliver(channel_of(ChannelKind::Webhook, server.url(QStringLiteral("/slow"))), {alert(1)}, direct(),
                         stop, steady_clock()),
                 Cancelled);
    stopper.join();
}

TEST(HttpChannels, TestMessageNamesTheChannel)
{
    HttpServer server;
    server.on("/wecom", json_reply(R"({"errcode": 0})"));
    StopFlag stop;
    const Delivery result = deliver_test(channel_of(ChannelKind::WeCom, server.url(QStringLiteral("/wecom"))), direct(),
                                         stop, steady_clock());
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    const QString content =
        parse_json(QString::fromUtf8(server.requests()[0].body))[QStringLiteral("text")][QStringLiteral("content")]
            .as_string();
    EXPECT_TRUE(content.startsWith(QStringLiteral("测试消息：通知渠道“测试渠道”可以正常送达提醒\n发送时间：")))
        << content.toStdString();
}

} // namespace
} // namespace lumivale
