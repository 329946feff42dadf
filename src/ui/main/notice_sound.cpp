#include "ui/main/notice_sound.h"

#include <QApplication>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace lumivale {

void play_notice_sound()
{
#ifdef Q_OS_WIN
    if (MessageBeep(MB_ICONASTERISK))
        return;
#endif
    QApplication::beep();
}

} // namespace lumivale
