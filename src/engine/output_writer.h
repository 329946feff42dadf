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

// How a batch reaches the disk.
enum class OutputSync {
    // Each file forced to disk on its own, then renamed; each folder synced once at the end.
    PerFile,
    // Every file written, their file systems synced once, then the temporary files renamed and each
    // folder synced once. Only where `can_sync_file_systems` holds.
    FileSystem,
};

// FileSystem where the platform offers it, PerFile elsewhere.
OutputSync default_output_sync();

// Writes batches of output files on threads of its own, so the caller records the next checks
// meanwhile. A batch is finished when every latest-values file has replaced its old one and every
// journal line has been appended, all forced to disk with their folders' entries; until then none
// of its files may count as written. The caller never hands two batches that are written at the
// same time the same file.
class OutputWriter final
{
public:
    using Ticket = unsigned long long;

    struct Finished
    {
        Ticket ticket;
        // The failure of the batch's first file that failed (Error), or null.
        std::exception_ptr failure;
    };

    // `threads` write side by side.
    explicit OutputWriter(int threads, OutputSync sync = default_output_sync());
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
    void write_synced(Batch& batch, std::size_t index);
    void write_unsynced(Batch& batch, std::size_t index);
    void rename_written(Batch& batch, std::size_t index);
    void sync_written(const std::shared_ptr<Batch>& batch);
    void finish(const std::shared_ptr<Batch>& batch);

    const OutputSync sync_;
    std::mutex mutex_;
    std::condition_variable finished_changed_;
    std::vector<Finished> finished_;
    std::function<void()> listener_;
    Ticket next_ticket_ = 1;
    std::unique_ptr<WorkerPool> pool_;
};

} // namespace lumivale
