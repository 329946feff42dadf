#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <QByteArray>
#include <QString>

// Shared by every fuzz target: each defines fuzz_one(), which the common entry point times and
// guards. Anything but lumivale::Error escaping fuzz_one is a fault.
namespace lumivale::fuzz {

void fuzz_one(const std::uint8_t* data, std::size_t size);

// Stops the run with a message: a broken property is a fault just as a crash is.
[[noreturn]] inline void fail(const char* what, const QString& detail = QString())
{
    std::fprintf(stderr, "FUZZ PROPERTY BROKEN: %s\n%s\n", what, detail.toUtf8().constData());
    std::abort();
}

#define FUZZ_CHECK(condition, detail)                                                                                  \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::lumivale::fuzz::fail(#condition, detail);                                                                \
    } while (false)

inline QByteArray bytes_of(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), int(size));
}

// The input as text: UTF-8 with invalid sequences replaced, as a pasted or typed text would be.
inline QString text_of(const std::uint8_t* data, std::size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
}

// The input split at the first `separator`: (before, after). No separator: (all, empty).
inline std::pair<QByteArray, QByteArray> split_once(const QByteArray& bytes, char separator)
{
    const int at = bytes.indexOf(separator);
    if (at < 0)
        return {bytes, QByteArray()};
    return {bytes.left(at), bytes.mid(at + 1)};
}

} // namespace lumivale::fuzz
