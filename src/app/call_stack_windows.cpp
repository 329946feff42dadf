#include "app/call_stack.h"

#include <QtGlobal>

// Windows: the system captures the stack and names each frame's module; DbgHelp adds what the
// debug information tells it (exported names of system DLLs).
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

// "module+0xoffset": the file name of the module holding `address` and the address's offset from
// the module's start. Our builds' debug information is DWARF, which DbgHelp cannot read, so this
// is what a crash log needs to be resolved later against the unstripped build.
QString module_offset(DWORD64 address)
{
    HMODULE module = nullptr;
    const auto flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(address)), &module))
        return QString();
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return QString();
    QString name = QString::fromWCharArray(path, int(length));
    name = name.mid(name.lastIndexOf(QLatin1Char('\\')) + 1);
    return name + QLatin1Char('+') + hex(address - reinterpret_cast<std::uintptr_t>(module));
}

// "module+0xoffset (function+0xoffset) [0xaddress] file:line", leaving out what the system and
// DbgHelp cannot tell.
QString describe_frame(HANDLE process, DWORD64 address)
{
    QString frame = module_offset(address);
    union {
        SYMBOL_INFOW info;
        char bytes[sizeof(SYMBOL_INFOW) + MAX_SYM_NAME * sizeof(wchar_t)];
    } symbol = {};
    symbol.info.SizeOfStruct = sizeof(SYMBOL_INFOW);
    symbol.info.MaxNameLen = MAX_SYM_NAME;
    DWORD64 displacement = 0;
    if (SymFromAddrW(process, address, &displacement, &symbol.info)) {
        frame += QStringLiteral(" (") + QString::fromWCharArray(symbol.info.Name, int(symbol.info.NameLen)) +
                 QLatin1Char('+') + hex(displacement) + QLatin1Char(')');
    }
    frame += QStringLiteral(" [") + hex(address) + QLatin1Char(']');
    if (frame.startsWith(QLatin1Char(' ')))
        frame.remove(0, 1);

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
        if (named) {
            frames.append(describe_frame(process, address));
        } else {
            const QString module = module_offset(address);
            frames.append((module.isEmpty() ? QString() : module + QLatin1Char(' ')) + QLatin1Char('[') +
                          hex(address) + QLatin1Char(']'));
        }
    }
    return frames;
}

} // namespace lumivale

#endif
