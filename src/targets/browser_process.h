#pragma once

#include <memory>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace lumivale {

// One running browser program with the DevTools pipe: the program reads commands from its file
// descriptor 3 and writes answers and events to 4 (on Windows, the C runtime's descriptors 3 and 4,
// handed over as inherited handles). The program and every process it starts form one group (a
// process group on Linux, a job on Windows) that is killed as a whole; on Linux the program is also
// killed when the thread that started it ends, and on Windows when this process ends, so no
// browser outlives us even after a crash of ours.
class BrowserProcess final
{
public:
    // Starts `program` with `arguments`; throws Error with the system's reason when it cannot start.
    // The starting thread should live as long as the browser (see above).
    static std::unique_ptr<BrowserProcess> start(const QString& program, const QStringList& arguments);
    // Kills the group when it still runs and releases everything.
    ~BrowserProcess();
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    // Writes all of `data` to the program; false once the pipe is broken. Callers serialise writes.
    bool write_all(const QByteArray& data);
    // Reads what the program wrote, waiting at most `milliseconds` (on Windows, until data or the
    // end). Returns the bytes read, 0 on a time-out, -1 at the end of the pipe or on a failure.
    qint64 read(char* buffer, qint64 size, int milliseconds);
    // Waits up to `seconds` for the program to end; true when it has ended.
    bool wait_exit(double seconds);
    // Kills the program and every process of its group at once.
    void kill();
    qint64 pid() const;

private:
    struct Handles;
    explicit BrowserProcess(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> handles_;
};

// True when another browser holds the profile folder `profile` (Chromium's single-instance lock of
// a user data folder): a second browser on it would hand its work over and end at once.
bool browser_profile_in_use(const QString& profile);

// True when this program runs with administrator rights where the browser's sandbox refuses them
// (root on Linux); the browser then needs its sandbox switched off.
bool browser_needs_no_sandbox();

} // namespace lumivale
