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

} // namespace lumivale
