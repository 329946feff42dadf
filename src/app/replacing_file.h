#pragma once

#include <QFile>
#include <QString>

namespace lumivale {

// A fresh name for a temporary file: "{prefix}{16 random hex digits}.tmp".
QString replacing_file_name(const QString& prefix);
// Whether `name` (without folder) is one that `replacing_file_name` makes for `prefix`.
bool is_replacing_file_name(const QString& name, const QString& prefix);

// A new, hidden temporary file beside a destination that takes the destination's place in one
// rename, so readers see the old file or the new one and never a part. Removed when it goes
// away without having replaced anything. Writing, flushing and closing are the caller's.
class ReplacingFile final : public QFile
{
public:
    // Creates `folder` when missing, then a file named by `replacing_file_name` in it (a name
    // already taken is retried). Throws Error ("无法创建文件夹：…" or "无法在文件夹中创建临时文件：…").
    ReplacingFile(const QString& folder, const QString& prefix);
    ~ReplacingFile() override;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Renames the closed file over `destination` (replacing it) and, unless `sync_folder` is false,
    // forces the folder's entry to disk. On failure returns false and sets `reason` to the system's
    // description.
    bool replace(const QString& destination, QString* reason, bool sync_folder = true);

private:
    QString folder_;
    bool renamed_ = false;
};

} // namespace lumivale
