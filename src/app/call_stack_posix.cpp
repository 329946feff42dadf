#include "app/call_stack.h"

#include <QtGlobal>

// Every system but Windows: glibc lists the stack; elsewhere it stays empty.
#ifndef Q_OS_WIN

#include <cstdlib>
#include <memory>

#if defined(__GLIBC__)
#include <execinfo.h>
#endif

namespace lumivale {

namespace {

#if defined(__GLIBC__)
// "binary(_ZN3foo3barEv+0x12) [0x4005]" with the symbol demangled when it is a C++ name.
QString readable_frame(const char* frame)
{
    QString text = QString::fromUtf8(frame);
    const int open = text.indexOf(QLatin1Char('('));
    const int plus = text.indexOf(QLatin1Char('+'), open + 1);
    if (open < 0 || plus < 0)
        return text;
    const QString symbol = text.mid(open + 1, plus - open - 1);
    if (!symbol.startsWith(QLatin1String("_Z")))
        return text;
    return text.left(open + 1) + demangled_name(symbol.toUtf8().constData()) + text.mid(plus);
}
#endif

} // namespace

QStringList call_stack(int skip)
{
    QStringList frames;
#if defined(__GLIBC__)
    void* addresses[64];
    const int count = backtrace(addresses, 64);
    const std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(addresses, count), std::free);
    if (!symbols)
        return frames;
    for (int i = 1 + skip; i < count; ++i)
        frames.append(readable_frame(symbols.get()[i]));
#else
    (void)skip;
#endif
    return frames;
}

} // namespace lumivale

#endif
