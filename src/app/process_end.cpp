#include "app/process_end.h"

#include <cstdio>

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace lumivale {

int end_process(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef Q_OS_WIN
    // Every file, database and lock is closed by now, and the system closes the handles: the
    // DLLs' own teardown has nothing left to save.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
#endif
    return code;
}

} // namespace lumivale
