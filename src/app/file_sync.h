#pragma once

#include <QStringList>

class QFile;

namespace lumivale {

// Flushes Qt's buffer and forces the file's data to disk (fsync / FlushFileBuffers).
// Returns false when either step fails.
bool flush_to_disk(QFile& file);

// Whether one `sync_file_systems` over `folders` forces the data of every file written there, so
// that the files need not be forced one by one. True only on Linux, for file systems known to write
// file data back on syncfs (ext2/3/4, XFS, Btrfs); elsewhere (FUSE, network and unknown file
// systems) syncfs may return 0 having kept nothing. A folder that does not exist yet is judged by
// its nearest existing parent.
bool sync_forces_file_data(const QStringList& folders);
// The decision of `sync_forces_file_data` for one file system type (statfs's f_type).
bool sync_forces_file_data_of_type(unsigned long long type);
// Forces everything written so far to the file systems that hold `folders` to disk, each file
// system once. Returns false with the system's reason when a sync failed or the platform has none.
bool sync_file_systems(const QStringList& folders, QString* reason);

} // namespace lumivale
