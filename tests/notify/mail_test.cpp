#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "app/clock.h"
#include "app/json.h"
#include "app/stop_flag.h"
#include "extract/channel_config.h"
#include "notify/channel_sender.h"
#include "notify/event_text.h"
#include "notify/mail_message.h"
#include "notify/message_text.h"
#include "notify/notice_transport.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"
#include "targets/fetch_options.h"

namespace lumivale {
namespace {

// A real SMTP server (aiosmtpd) on 127.0.0.1 in its own process; every mail it accepts is read
// back through Python's own mail parser.
class SmtpSink final
{
public:
    explicit SmtpSink(const QStringList& login = {})
    {
        // The system's interpreter, where Debian's python3-aiosmtpd lives (a user's own Python may
        // come first on PATH).
        const QString system = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
        process_.setProgram(system.isEmpty() ? QStringLiteral("python3") : system);
        process_.setArguments(QStringList{QStringLiteral(LUMIVALE_TEST_DATA "/notify/smtp_sink.py"), mails_path()} +
                              login);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        // A bound on a start that never comes, not a measured rule.
        while (process_.state() != QProcess::NotRunning && !process_.canReadLine())
            process_.waitForReadyRead(30000);
        const QByteArray line = process_.readLine().trimmed();
        if (line.startsWith("PORT "))
            port_ = line.mid(5).toInt();
    }
    ~SmtpSink()
    {
        process_.kill();
        process_.waitForFinished();
    }
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    int port() const { return port_; }
    QString url() const { return QStringLiteral("smtp://127.0.0.1:%1").arg(port_); }
    std::vector<Json> mails() const
    {
        std::vector<Json> found;
        QFile file(mails_path());
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.isEmpty())
                    found.push_back(parse_json(QString::fromUtf8(line)));
            }
        }
        return found;
    }

private:
    QString mails_path() const { return dir_.file(QStringLiteral("mails.jsonl")); }

    test::TempDir dir_;
    QProcess process_;
    int port_ = 0;
};

// The sink is a Python program: a test cross-built for Windows and run under wine cannot start a
// Linux interpreter, and a Windows machine may have no Python with aiosmtpd.
#ifdef Q_OS_WIN
#define SKIP_WITHOUT_SINK(sink)                                                                                        \
    if ((sink).port() == 0)                                                                                            \
    GTEST_SKIP() << "the SMTP test server (Python with aiosmtpd) could not be started from this Windows program"
#else
#define SKIP_WITHOUT_SINK(sink) (void)0
#endif

Json alert(int id, const QString& name)
{
    return Json::object({{event_key::TIME, QStringLiteral("2026-01-02T03:04:05+08:00")},
                         {event_key::TYPE, event_kind::CHANGE},
                         {event_key::TARGET, QStringLiteral("https://shop.example.com/%1").arg(id)},
                         {event_key::NAME, name},
                         {event_key::FIELD, QStringLiteral("价格")},
                         {event_key::OLD, QStringLiteral("120")},
                         {event_key::NEW, QStringLiteral("90")},
                         {event_key::DETAIL, QStringLiteral("字段值发生变化")},
                         {event_key::EVENT_ID, id}});
}

Channel mail_channel(const QString& url)
{
    Channel channel;
    channel.kind = ChannelKind::Email;
    channel.name = QStringLiteral("值班邮箱");
    channel.url = url;
    channel.user = QStringLiteral("robot@example.com");
    channel.password = QStringLiteral("授权码-123");
    channel.to = QStringList{QStringLiteral("duty@example.com"), QStringLiteral("boss@example.com")};
    return channel;
}

FetchOptions options()
{
    FetchOptions settings;
    settings.timeout = 10;
    settings.use_system_proxy = false;
    return settings;
}

Delivery send(const Channel& channel, const std::vector<Json>& events)
{
    StopFlag stop;
    return deliver(channel, events, options(), stop, steady_clock());
}

TEST(Mail, ARealServerReceivesTheChineseSubjectAndBody)
{
    SmtpSink sink({QStringLiteral("robot@example.com"), QStringLiteral("授权码-123")});
    SKIP_WITHOUT_SINK(sink);
    ASSERT_GT(sink.port(), 0);
    const std::vector<Json> events = {alert(1, QStringLiteral("商品甲")), alert(2, QStringLiteral("商品乙"))};
    const Delivery result = send(mail_channel(sink.url()), events);
    ASSERT_TRUE(result.ok) << result.error.toStdString();

    const std::vector<Json> mails = sink.mails();
    ASSERT_EQ(mails.size(), 1u);
    const Json& mail = mails[0];
    EXPECT_EQ(mail[QStringLiteral("mail_from")], Json(QStringLiteral("robot@example.com")));
    EXPECT_EQ(mail[QStringLiteral("rcpt_tos")],
              Json::array({Json(QStringLiteral("duty@example.com")), Json(QStringLiteral("boss@example.com"))}));
    EXPECT_EQ(mail[QStringLiteral("login")], Json(QStringLiteral("robot@example.com")));
    EXPECT_EQ(mail[QStringLiteral("subject")], Json(QStringLiteral("网页监测提醒：收到 2 条提醒")));
    // A mail's text lines end with CRLF.
    EXPECT_EQ(mail[QStringLiteral("body")].as_string(),
              message_text(events).replace(QLatin1Char('\n'), QStringLiteral("\r\n")));
    EXPECT_EQ(mail[QStringLiteral("from")], Json(QStringLiteral("robot@example.com")));
    EXPECT_EQ(mail[QStringLiteral("to")], Json(QStringLiteral("duty@example.com, boss@example.com")));
    EXPECT_EQ(mail[QStringLiteral("content_type")], Json(QStringLiteral("text/plain")));
    EXPECT_EQ(mail[QStringLiteral("charset")], Json(QStringLiteral("utf-8")));
    EXPECT_EQ(mail[QStringLiteral("transfer_encoding")], Json(QStringLiteral("base64")));
    EXPECT_TRUE(QDateTime::fromString(mail[QStringLiteral("date")].as_string(), Qt::RFC2822Date).isValid());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^<[0-9a-f-]{36}@example\\.com>$"))
                    .match(mail[QStringLiteral("message_id")].as_string())
                    .hasMatch())
        << mail[QStringLiteral("message_id")].as_string().toStdString();
    EXPECT_TRUE(mail[QStringLiteral("raw_subject")].as_string().startsWith(QStringLiteral("=?UTF-8?B?")));
}

TEST(Mail, TestMessageAndRefusedLogin)
{
    SmtpSink sink({QStringLiteral("robot@example.com"), QStringLiteral("授权码-123")});
    SKIP_WITHOUT_SINK(sink);
    ASSERT_GT(sink.port(), 0);
    StopFlag stop;
    const Delivery test = deliver_test(mail_channel(sink.url()), options(), stop, steady_clock());
    ASSERT_TRUE(test.ok) << test.error.toStdString();
    ASSERT_EQ(sink.mails().size(), 1u);
    EXPECT_EQ(sink.mails()[0][QStringLiteral("subject")],
              Json(QStringLiteral("网页监测提醒：测试消息：通知渠道“值班邮箱”可以正常送达提醒")));

    Channel wrong = mail_channel(sink.url());
    wrong.password = QStringLiteral("wrong-pass");
    const Delivery refused = deliver_test(wrong, options(), stop, steady_clock());
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.startsWith(QStringLiteral("登录被拒绝，请检查用户名和密码（授权码）：")))
        << refused.error.toStdString();
    EXPECT_TRUE(refused.error.contains(QStringLiteral("（服务器答复：535 "))) << refused.error.toStdString();
    EXPECT_FALSE(refused.error.contains(QStringLiteral("wrong-pass")));
    EXPECT_EQ(sink.mails().size(), 1u);
}

TEST(Mail, NoServerListening)
{
    const Delivery result = send(mail_channel(QStringLiteral("smtp://127.0.0.1:1")), {alert(1, QStringLiteral("甲"))});
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.startsWith(QStringLiteral("无法连接服务器："))) << result.error.toStdString();
}

// Only a server on this machine may take mail without TLS.
TEST(Mail, LoopbackHosts)
{
    for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1", "[::1]"})
        EXPECT_TRUE(is_loopback_host(QString::fromLatin1(host))) << host;
    for (const char* host : {"smtp.qq.com", "128.0.0.1", "127.0.0", "127.0.0.1.example.com", "10.0.0.1", "", "::2",
                             "localhost.example.com"})
        EXPECT_FALSE(is_loopback_host(QString::fromLatin1(host))) << host;
}

// Each encoded word stays within 75 characters and holds whole characters, whatever the subject.
TEST(Mail, EncodedSubjectWords)
{
    const QString subject = QStringLiteral("网页监测提醒：") + QString(40, QChar(0x4EF7)) + QStringLiteral("😀 end");
    const QByteArray encoded = encoded_subject(subject);
    QString decoded;
    for (const QByteArray& word : encoded.split('\n')) {
        const QByteArray bare = word.trimmed();
        ASSERT_LE(bare.size(), 75);
        ASSERT_TRUE(bare.startsWith("=?UTF-8?B?") && bare.endsWith("?=")) << bare.toStdString();
        const QByteArray bytes = QByteArray::fromBase64(bare.mid(10, bare.size() - 12));
        const QString piece = QString::fromUtf8(bytes);
        ASSERT_EQ(piece.toUtf8(), bytes);
        ASSERT_FALSE(piece.contains(QChar::ReplacementCharacter));
        decoded += piece;
    }
    EXPECT_EQ(decoded, subject);
    EXPECT_GT(encoded.count('\n'), 1);
    EXPECT_EQ(encoded.count("\r\n "), encoded.count('\n'));
}

TEST(Mail, DateAndMessageShape)
{
    const QDateTime time(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::OffsetFromUTC, 8 * 3600);
    EXPECT_EQ(mail_date(time), "Fri, 02 Jan 2026 03:04:05 +0800");
    EXPECT_EQ(mail_date(QDateTime(QDate(2026, 7, 9), QTime(23, 0, 0), Qt::OffsetFromUTC, -(3 * 3600 + 1800))),
              "Thu, 09 Jul 2026 23:00:00 -0330");
    const QByteArray mail = mail_message(QStringLiteral("a@b.cn"), {QStringLiteral("c@d.cn")}, QStringLiteral("主题"),
                                         QStringLiteral("第一行\n第二行"), time, "<id@b.cn>");
    const int blank = mail.indexOf("\r\n\r\n");
    ASSERT_GT(blank, 0);
    EXPECT_EQ(QByteArray::fromBase64(mail.mid(blank + 4)), QStringLiteral("第一行\r\n第二行").toUtf8());
    EXPECT_FALSE(mail.contains("\n\n"));
    EXPECT_FALSE(QByteArray(mail).replace("\r\n", "").contains('\n'));
    EXPECT_NE(new_message_id(QStringLiteral("a@b.cn")), new_message_id(QStringLiteral("a@b.cn")));
}

} // namespace
} // namespace lumivale
