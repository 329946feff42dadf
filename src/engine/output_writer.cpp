#include "engine/output_writer.h"

#include <atomic>
#include <chrono>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "app/error.h"
#include "app/file_sync.h"
#include "app/files.h"
#include "app/platform_paths.h"
#include "engine/worker_pool.h"

namespace lumivale {

namespace {

// Appends `lines` to the journal at `path` in one write and forces it to disk.
void append_synced(const QString& path, const QByteArray& lines)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile journal(path);
    if (!journal.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        throw Error(
            QStringLiteral("无法写入变化记录：%1（%2）").arg(QDir::toNativeSeparators(path), journal.errorString()));
    if (journal.write(lines) != lines.size() || !flush_to_disk(journal))
        throw Error(
            QStringLiteral("无法写入变化记录：%1（%2）").arg(QDir::toNativeSeparators(path), journal.errorString()));
    journal.close();
}

} // namespace

struct OutputWriter::Batch
{
    Ticket ticket = 0;
    OutputBatch files;
    // One a file, latest-values files first; each written by the thread that wrote that file.
    std::vector<std::exception_ptr> failures;
    std::atomic<std::size_t> remaining{0};
};

OutputWriter::OutputWriter(int threads) : pool_(std::make_unique<WorkerPool>(threads, QStringLiteral("pellory_io"))) {}

OutputWriter::~OutputWriter()
{
    // Waits for running writes; queued ones hold their own copies and are dropped.
    pool_->shutdown();
}

OutputWriter::Ticket OutputWriter::submit(OutputBatch files)
{
    auto batch = std::make_shared<Batch>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        batch->ticket = next_ticket_++;
    }
    const std::size_t count = files.latest.size() + files.journals.size();
    batch->files = std::move(files);
    batch->failures.resize(count);
    batch->remaining = count;
    if (count == 0) {
        finish(*batch);
        return batch->ticket;
    }
    // Every file of the batch on its own: the threads keep the disk busy across batches.
    for (std::size_t i = 0; i < count; ++i) {
        pool_->submit([this, batch, i] {
            write_one(*batch, i);
            if (batch->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
                finish(*batch);
        });
    }
    return batch->ticket;
}

void OutputWriter::write_one(Batch& batch, std::size_t index)
{
    try {
        const std::size_t latest = batch.files.latest.size();
        if (index < latest) {
            const LatestFile& file = batch.files.latest[index];
            atomic_write(file.path, file.bytes, false);
        } else {
            const JournalAppend& journal = batch.files.journals[index - latest];
            append_synced(journal.path, journal.lines);
        }
    } catch (...) {
        batch.failures[index] = std::current_exception();
    }
}

void OutputWriter::finish(Batch& batch)
{
    std::exception_ptr failure;
    for (const std::exception_ptr& one : batch.failures) {
        if (one) {
            failure = one;
            break;
        }
    }
    if (!failure) {
        // A new file or a rename is durable only with its folder's entry: each folder once.
        QSet<QString> folders;
        for (const LatestFile& file : batch.files.latest)
            folders.insert(QFileInfo(file.path).absolutePath());
        for (const JournalAppend& journal : batch.files.journals)
            folders.insert(QFileInfo(journal.path).absolutePath());
        for (const QString& folder : folders)
            sync_folder(folder);
    }
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_.push_back({batch.ticket, failure});
        listener = listener_;
    }
    finished_changed_.notify_all();
    if (listener)
        listener();
}

void OutputWriter::set_listener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = std::move(listener);
}

std::vector<OutputWriter::Finished> OutputWriter::wait_finished(double seconds)
{
    // The pool's own record of finished tasks is not needed: batches report themselves.
    pool_->wait_finished(0);
    std::unique_lock<std::mutex> lock(mutex_);
    if (finished_.empty() && seconds > 0)
        finished_changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !finished_.empty(); });
    std::vector<Finished> done;
    done.swap(finished_);
    return done;
}

} // namespace lumivale
