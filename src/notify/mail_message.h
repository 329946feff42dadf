#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace lumivale {

// A subject as RFC 2047 encoded words (UTF-8, base64), each at most 75 characters and never
// splitting a character, folded onto continuation lines ("\r\n ") between words.
QByteArray encoded_subject(const QString& subject);

// The date of a mail header in the time's own offset: "Fri, 02 Jan 2026 03:04:05 +0800".
QByteArray mail_date(const QDateTime& time);

// A new, unique Message-ID for a mail from `sender`: "<random@sender's domain>".
QByteArray new_message_id(const QString& sender);

// One plain-text mail as it goes over SMTP, lines ended by CRLF: Date, From, To, Subject,
// Message-ID, MIME-Version and a UTF-8 text/plain body in base64 lines of 76 characters. The
// addresses must be checked mail addresses (they are written as they are).
QByteArray mail_message(const QString& sender, const QStringList& recipients, const QString& subject,
                        const QString& body, const QDateTime& date, const QByteArray& message_id);

} // namespace lumivale
