#pragma once

#include <exception>

#include <QByteArray>
#include <QString>

namespace lumivale {

// A failure whose message is meant for the user (Chinese, shown or logged as it is).
class Error : public std::exception
{
public:
    explicit Error(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// A stop request reached the work; callers swallow it instead of reporting it.
class Cancelled final : public std::exception
{
public:
    const char* what() const noexcept override { return "Cancelled"; }
};

// The text of a standard exception as the runtime wrote it.
QString exception_text(const std::exception& failure);

// The message a user reads for the failure being handled: an Error's own message, "已停止" for a
// stop, "内存不足" when memory ran out, a standard exception's text, else "未知错误". Call only
// inside a catch block; every thread's top and every per-item catch uses it.
QString current_failure_message();

} // namespace lumivale
