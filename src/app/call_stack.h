#pragma once

#include <exception>

#include <QString>
#include <QStringList>

namespace lumivale {

// The current thread's call stack, innermost frame first, without this function's own frame and
// `skip` more. Empty on platforms that cannot list it.
QStringList call_stack(int skip = 0);

// A readable type name of a failure ("lumivale::Error", "std::runtime_error").
QString exception_kind(const std::exception& failure);
// The type name of the failure being handled; call only inside a catch block. "未知异常" when the
// platform cannot tell.
QString current_exception_kind();

} // namespace lumivale
