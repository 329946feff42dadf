#pragma once

#include <QString>

namespace lumivale {

// How a reported line reads to the user. Producers pass the level itself; its text appears only
// where a line is written (the run log, the lines the UI bus carries, the terminal).
enum class LogLevel { Info, Warning, Error, Change };

// "INFO", "WARNING", "ERROR" or "CHANGE".
inline QString log_level_text(LogLevel level)
{
    switch (level) {
    case LogLevel::Warning:
        return QStringLiteral("WARNING");
    case LogLevel::Error:
        return QStringLiteral("ERROR");
    case LogLevel::Change:
        return QStringLiteral("CHANGE");
    case LogLevel::Info:
        break;
    }
    return QStringLiteral("INFO");
}

} // namespace lumivale
