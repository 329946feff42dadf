#pragma once

#include <exception>

#include <QString>
#include <QStringList>

namespace lumivale {

// The current thread's call stack, innermost frame first, without this function's own frame and
// `skip` more: "module(function+0xoffset) [0xaddress]" a frame; on Windows
// "module.dll+0xoffset (function+0xoffset) [0xaddress] file:line", leaving out what DbgHelp cannot
// tell (scripts/symbolize-windows.sh resolves the module offsets). Empty on platforms that cannot
// list it.
QStringList call_stack(int skip = 0);

// A compiler's symbol or type name made readable ("N8lumivale5ErrorE" -> "lumivale::Error"); the
// name as given when it cannot be demangled.
QString demangled_name(const char* raw);

// A readable type name of a failure ("lumivale::Error", "std::runtime_error").
QString exception_kind(const std::exception& failure);
// The type name of the failure being handled; call only inside a catch block. "未知异常" when the
// platform cannot tell.
QString current_exception_kind();

} // namespace lumivale
