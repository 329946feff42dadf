#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "engine/output_files.h"

namespace lumivale {

class WorkerPool;

// A latest-values file waiting to be written: its full path and its bytes.
struct LatestFile
{
    QString path;
    QByteArray bytes;
};

// Lines waiting to be appended to one change journal: its full path and the lines, each ended by LF.
struct JournalAppend
{
    QString path;
    QByteArray lines;
};

// The files of checks whose rows are committed: latest-values files to replace, journals to extend.
struct OutputBatch
{
    std::vector<LatestFile> latest;
    std::vector<JournalAppend> journals;
};

// Whether `name` (without folder) is that of a temporary file the writer makes beside a
// latest-values file; one a cut left behind is never renamed and may be removed.
bool is_output_temporary(const QString& name);

// Writes batches of output files on threads of its own, so the caller records the next checks
// meanwhile. A batch is finished when every latest-values file has replaced its old one and every
// journal line has been appended, all forced to disk with their folders' entries; until then none
// of its files may count as written. Each file's data is on disk before it is renamed or counted:
// forced file by file on the threads side by side, or, where the file system is known to force
// file data with it, by one sync of the file system for the batch. A journal that ends inside a
// line (an append cut short) is cut back to its last line feed before it is appended to. The
// caller never hands two batches that are written at the same time the same file.
class OutputWriter final
{
public:
    using Ticket = unsigned long long;

    struct Finished
    {
        Ticket ticket;
        // The failure of the batch's first file that failed (Error), or null.
        std::exception_ptr failure;
        // One message for each journal whose torn last line was cut off, naming the file.
        QStringList warnings;
    };

    // `threads` write side by side, through `files`.
    explicit OutputWriter(int threads, std::shared_ptr<OutputFiles> files = disk_output_files());
    // Waits for the files being written; batches not started are dropped.
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    Ticket submit(OutputBatch batch);
    // Waits up to `seconds` until a batch has finished; returns (and forgets) every batch finished
    // since the last call, possibly none.
    std::vector<Finished> wait_finished(double seconds);
    // Called on a writer thread each time a batch has finished (none when empty); safe from any thread.
    void set_listener(std::function<void()> listener);

private:
    struct Batch;
    using Step = void (OutputWriter::*)(Batch&, std::size_t);

    // Runs `step` for items 0..count-1 of the batch side by side; the thread that ends the last one
    // calls `then` (also at once when count is 0). Failures are kept per file in the batch.
    void run_steps(const std::shared_ptr<Batch>& batch, std::size_t count, Step step,
                   void (OutputWriter::*then)(const std::shared_ptr<Batch>&));
    void write_file(Batch& batch, std::size_t index);
    void write_latest(Batch& batch, std::size_t index);
    void append_journal(Batch& batch, std::size_t index);
    void rename_written(Batch& batch, std::size_t index);
    void replace_destination(Batch& batch, std::size_t index);
    void sync_written(const std::shared_ptr<Batch>& batch);
    void finish(const std::shared_ptr<Batch>& batch);

    const std::shared_ptr<OutputFiles> files_;
    std::mutex mutex_;
    std::condition_variable finished_changed_;
    std::vector<Finished> finished_;
    std::function<void()> listener_;
    Ticket next_ticket_ = 1;
    std::unique_ptr<WorkerPool> pool_;
};

} // namespace lumivale
