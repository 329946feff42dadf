#include "notify/mail_message.h"

#include <QLocale>
#include <QUuid>

#include "app/text.h"

namespace lumivale {

namespace {

// Base64 of 45 bytes is 60 characters: with "=?UTF-8?B?" and "?=" a word stays within 75.
constexpr int WORD_BYTES = 45;
constexpr int BODY_LINE = 76;

QByteArray encoded_word(const QByteArray& utf8)
{
    return "=?UTF-8?B?" + utf8.toBase64() + "?=";
}

} // namespace

QByteArray encoded_subject(const QString& subject)
{
    QList<QByteArray> words;
    QByteArray pending;
    const int count = code_point_length(subject);
    for (int i = 0; i < count; ++i) {
        const QString character = subject.mid(code_point_offset(subject, i),
                                              code_point_offset(subject, i + 1) - code_point_offset(subject, i));
        const QByteArray bytes = character.toUtf8();
        if (pending.size() + bytes.size() > WORD_BYTES) {
            words << encoded_word(pending);
            pending.clear();
        }
        pending += bytes;
    }
    if (!pending.isEmpty() || words.isEmpty())
        words << encoded_word(pending);
    return words.join("\r\n ");
}

QByteArray mail_date(const QDateTime& time)
{
    const int offset = time.offsetFromUtc() / 60;
    const int hours = qAbs(offset) / 60;
    const int minutes = qAbs(offset) % 60;
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(hours, 2, 10, QLatin1Char('0'))
                             .arg(minutes, 2, 10, QLatin1Char('0'));
    return (QLocale::c().toString(time, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")) + zone).toLatin1();
}

QByteArray new_message_id(const QString& sender)
{
    const int at = sender.lastIndexOf(QLatin1Char('@'));
    const QString domain = at >= 0 && at + 1 < sender.size() ? sender.mid(at + 1) : QStringLiteral("lumivale.invalid");
    return "<" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "@" + domain.toLatin1() + ">";
}

QByteArray mail_message(const QString& sender, const QStringList& recipients, const QString& subject,
                        const QString& body, const QDateTime& date, const QByteArray& message_id)
{
    QByteArray text = body.toUtf8();
    // Text lines of a mail end with CRLF whatever the system writes.
    text.replace("\r\n", "\n");
    text.replace('\n', "\r\n");
    const QByteArray encoded = text.toBase64();

    QByteArray mail;
    mail += "Date: " + mail_date(date) + "\r\n";
    mail += "From: " + sender.toLatin1() + "\r\n";
    mail += "To: " + recipients.join(QStringLiteral(", ")).toLatin1() + "\r\n";
    mail += "Subject: " + encoded_subject(subject) + "\r\n";
    mail += "Message-ID: " + message_id + "\r\n";
    mail += "MIME-Version: 1.0\r\n";
    mail += "Content-Type: text/plain; charset=UTF-8\r\n";
    mail += "Content-Transfer-Encoding: base64\r\n";
    mail += "\r\n";
    for (int at = 0; at < encoded.size(); at += BODY_LINE)
        mail += encoded.mid(at, BODY_LINE) + "\r\n";
    return mail;
}

} // namespace lumivale
