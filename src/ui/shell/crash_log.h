#pragma once

#include <QString>
#include <QStringList>

namespace lumivale {

// The crash log: "异常日志.log" in TamsoSoftware/Quennic under LOCALAPPDATA, or under the system's
// temporary folder when that variable is unset or empty.
QString crash_log_path();
QString crash_log_path(const QString& local_app_data, const QString& temp_dir);

// One crash log entry: the time line, "{kind}: {message}", then the call stack lines when there are
// any, each line ended by `newline`, then one empty line. Line breaks inside the message become
// `newline` too.
QString crash_entry(const QString& time, const QString& kind, const QString& message, const QStringList& trace,
                    const QString& newline);

// Appends `entry` as UTF-8 (no byte-order mark) to the file at `path`, creating its folders.
// Returns false on any failure instead of throwing.
bool append_crash_entry(const QString& path, const QString& entry);

// Appends an entry stamped with now_text() to crash_log_path(), with the platform's line breaks
// (CRLF on Windows). Returns false on any failure instead of throwing.
bool write_crash_log(const QString& kind, const QString& message, const QStringList& trace);

} // namespace lumivale
