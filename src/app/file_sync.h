#pragma once

class QFile;

namespace lumivale {

// Flushes Qt's buffer and forces the file's data to disk (fsync / FlushFileBuffers).
// Returns false when either step fails.
bool flush_to_disk(QFile& file);

} // namespace lumivale
