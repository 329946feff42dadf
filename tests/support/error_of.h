#pragma once

#include <functional>

#include <QString>

#include "app/error.h"

namespace lumivale::test {

// The user's message of the Error that `action` throws; `none` when it throws nothing.
inline QString error_of(const std::function<void()>& action, const QString& none = QString())
{
    try {
        action();
    } catch (const Error& error) {
        return error.message();
    }
    return none;
}

} // namespace lumivale::test
