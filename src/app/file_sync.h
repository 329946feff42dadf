#pragma once

#include <QStringList>

class QFile;

namespace lumivale {

// Flushes Qt's buffer and forces the file's data to disk (fsync / FlushFileBuffers).
// Returns false when either step fails.
bool flush_to_disk(QFile& file);

// Whether `sync_file_systems` exists on this platform (Linux: syncfs). Where it does not, files are
// forced to disk one by one with `flush_to_disk`.
bool can_sync_file_systems();
// Forces everything written so far to the file systems that hold `folders` to disk, each file
// system once. Returns false with the system's reason when a sync failed or the platform has none.
bool sync_file_systems(const QStringList& folders, QString* reason);

} // namespace lumivale
