#include "cli/console.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>

#include <QCoreApplication>

namespace lumivale::cli {

void prepare_console()
{
    SetConsoleOutputCP(CP_UTF8);
}

QStringList command_line(int, char**)
{
    return QCoreApplication::arguments().mid(1);
}

} // namespace lumivale::cli

#else

namespace lumivale::cli {

void prepare_console() {}

QStringList command_line(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    return arguments;
}

} // namespace lumivale::cli

#endif
