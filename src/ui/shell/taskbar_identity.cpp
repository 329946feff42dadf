#include "ui/shell/taskbar_identity.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>

#include <shobjidl.h>

#include "app/app_paths.h"

#ifdef _MSC_VER
#pragma comment(lib, "shell32.lib")
#endif

namespace lumivale {

void set_taskbar_identity()
{
    // The result is ignored: without it the taskbar only groups the window under the executable.
    SetCurrentProcessExplicitAppUserModelID(reinterpret_cast<PCWSTR>(APP_USER_MODEL_ID.utf16()));
}

} // namespace lumivale

#else

namespace lumivale {

void set_taskbar_identity() {}

} // namespace lumivale

#endif
