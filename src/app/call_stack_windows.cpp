#include "app/call_stack.h"

#include <QtGlobal>

// Windows: the system captures the stack and DbgHelp names the frames from the debug information.
#ifdef Q_OS_WIN

#include <cstdint>
#include <mutex>

#include <windows.h>

#include <dbghelp.h>

#ifdef _MSC_VER
#pragma comment(lib, "dbghelp.lib")
#endif

namespace lumivale {

namespace {

// DbgHelp is single-threaded: every call goes through this lock.
std::mutex& dbghelp_lock()
{
    static std::mutex mutex;
    return mutex;
}

// Loads symbols lazily, module by module, the first time a frame needs them.
bool symbols_ready(HANDLE process)
{
    static const bool ready = [process] {
        SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
        return SymInitializeW(process, nullptr, TRUE) != FALSE;
    }();
    return ready;
}

QString hex(std::uint64_t value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

// "module(function+0xoffset) [0xaddress] file:line", leaving out what DbgHelp cannot tell.
QString describe_frame(HANDLE process, DWORD64 address)
{
    QString module;
    IMAGEHLP_MODULEW64 module_info = {};
    module_info.SizeOfStruct = sizeof module_info;
    if (SymGetModuleInfoW64(process, address, &module_info))
        module = QString::fromWCharArray(module_info.ModuleName);

    QString frame = module;
    union {
        SYMBOL_INFOW info;
        char bytes[sizeof(SYMBOL_INFOW) + MAX_SYM_NAME * sizeof(wchar_t)];
    } symbol = {};
    symbol.info.SizeOfStruct = sizeof(SYMBOL_INFOW);
    symbol.info.MaxNameLen = MAX_SYM_NAME;
    DWORD64 displacement = 0;
    if (SymFromAddrW(process, address, &displacement, &symbol.info)) {
        frame += QLatin1Char('(') + QString::fromWCharArray(symbol.info.Name, int(symbol.info.NameLen)) +
                 QLatin1Char('+') + hex(displacement) + QLatin1Char(')');
    }
    frame += QStringLiteral(" [") + hex(address) + QLatin1Char(']');

    IMAGEHLP_LINEW64 line = {};
    line.SizeOfStruct = sizeof line;
    DWORD line_displacement = 0;
    if (SymGetLineFromAddrW64(process, address, &line_displacement, &line))
        frame += QLatin1Char(' ') + QString::fromWCharArray(line.FileName) + QLatin1Char(':') +
                 QString::number(line.LineNumber);
    return frame;
}

} // namespace

QStringList call_stack(int skip)
{
    void* addresses[64];
    const USHORT count = CaptureStackBackTrace(DWORD(1 + qMax(skip, 0)), 64, addresses, nullptr);
    QStringList frames;
    const std::lock_guard<std::mutex> lock(dbghelp_lock());
    const HANDLE process = GetCurrentProcess();
    const bool named = symbols_ready(process);
    for (USHORT i = 0; i < count; ++i) {
        const auto address = static_cast<DWORD64>(reinterpret_cast<std::uintptr_t>(addresses[i]));
        frames.append(named ? describe_frame(process, address) : QStringLiteral("[") + hex(address) + QLatin1Char(']'));
    }
    return frames;
}

} // namespace lumivale

#endif
