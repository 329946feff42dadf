#include "app/call_stack.h"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

// The stack itself is listed by call_stack_windows.cpp or call_stack_posix.cpp.
namespace lumivale {

QString demangled_name(const char* raw)
{
#if defined(__GNUG__)
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(raw, nullptr, nullptr, &status),
                                                          std::free);
    if (status == 0 && readable)
        return QString::fromUtf8(readable.get());
#endif
    return QString::fromUtf8(raw);
}

QString exception_kind(const std::exception& failure)
{
    return demangled_name(typeid(failure).name());
}

QString current_exception_kind()
{
#if defined(__GNUG__)
    if (const std::type_info* type = abi::__cxa_current_exception_type())
        return demangled_name(type->name());
#endif
    return QStringLiteral("未知异常");
}

} // namespace lumivale
