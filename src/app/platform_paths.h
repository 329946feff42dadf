#pragma once

#include <QString>

// The few path and file operations whose behaviour differs between Windows and other systems.
namespace lumivale {

// The comparison form of an absolute, resolved path on this system (case-folded on Windows).
QString native_path_key(const QString& resolved);

// Length of the root of an absolute path written with "/": "/" on POSIX; "C:/" or "//server/share"
// on Windows. 0 when the path has no root.
int path_root_length(const QString& path);

// The line break of text files on this system: "\r\n" on Windows, "\n" elsewhere.
QString native_line_break();

// True when `c` may follow a leading "~" to mean the home folder ("/" everywhere, also "\" on Windows).
bool is_home_separator(QChar c) noexcept;

// Renames `from` over `to` in one step, replacing an existing file. On failure returns false
// and sets `reason` to the system's description.
bool replace_file(const QString& from, const QString& to, QString* reason);

// Forces a folder's entries (a rename just done in it) to disk where the system allows it; best effort.
void sync_folder(const QString& folder);

} // namespace lumivale
