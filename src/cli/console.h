#pragma once

#include <QStringList>

namespace lumivale::cli {

// Makes the console show the UTF-8 we write (Windows); nothing to do elsewhere.
void prepare_console();

// The command line without the program name. UTF-8 on Unix whatever the locale says; the wide
// command line on Windows.
QStringList command_line(int argc, char** argv);

} // namespace lumivale::cli
