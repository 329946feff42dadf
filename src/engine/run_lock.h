#pragma once

#include <memory>

class QLockFile;
class QString;

namespace lumivale {

// Takes the run lock file at `path` without waiting and returns it held. A lock file that no
// running process holds (left by a killed run, even empty or unreadable) is taken over; one held
// by a live run makes it throw Error with the "directory in use" message.
std::unique_ptr<QLockFile> take_run_lock(const QString& path);

// Releases a lock taken by take_run_lock. Releasing removes the lock file by its name, so when
// `replaced` is true (that name now leads to another run's lock file) the file is left alone and
// the lock is only let go when the process ends.
void release_run_lock(std::unique_ptr<QLockFile> lock, bool replaced);

} // namespace lumivale
