#include "engine/output_writer.h"

#include <chrono>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "app/error.h"
#include "app/file_sync.h"
#include "app/files.h"
#include "app/platform_paths.h"
#include "app/replacing_file.h"
#include "engine/worker_pool.h"

namespace lumivale {

namespace {

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Appends `lines` to the journal at `path` in one write, forced to disk when `sync` is set.
void append_lines(const QString& path, const QByteArray& lines, bool sync)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile journal(path);
    if (!journal.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) ||
        journal.write(lines) != lines.size() || (sync && !flush_to_disk(journal)))
        throw Error(QStringLiteral("无法写入变化记录：%1（%2）").arg(native(path), journal.errorString()));
    journal.close();
}

} // namespace

OutputSync default_output_sync()
{
    return can_sync_file_systems() ? OutputSync::FileSystem : OutputSync::PerFile;
}

struct OutputWriter::Batch
{
    Ticket ticket = 0;
    OutputBatch files;
    // One a file, latest-values files first; each set only by the thread that handles that file.
    std::vector<std::exception_ptr> failures;
    std::exception_ptr sync_failure;
    // Temporary files written and not yet renamed; removed when the batch goes without renaming them.
    std::vector<std::unique_ptr<ReplacingFile>> written;
    std::atomic<std::size_t> remaining{0};

    std::exception_ptr first_failure() const
    {
        for (const std::exception_ptr& failure : failures) {
            if (failure)
                return failure;
        }
        return sync_failure;
    }

    // Every folder the batch writes into, once each.
    QStringList folders() const
    {
        QStringList found;
        for (const LatestFile& file : files.latest)
            found << QFileInfo(file.path).absolutePath();
        for (const JournalAppend& journal : files.journals)
            found << QFileInfo(journal.path).absolutePath();
        found.removeDuplicates();
        return found;
    }
};

OutputWriter::OutputWriter(int threads, OutputSync sync)
    : sync_(sync), pool_(std::make_unique<WorkerPool>(threads, QStringLiteral("pellory_io")))
{
}

OutputWriter::~OutputWriter()
{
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
    if (sync_ == OutputSync::PerFile) {
        run_steps(batch, count, &OutputWriter::write_synced, &OutputWriter::finish);
    } else {
        batch->written.resize(batch->files.latest.size());
        run_steps(batch, count, &OutputWriter::write_unsynced, &OutputWriter::sync_written);
    }
    return batch->ticket;
}

void OutputWriter::run_steps(const std::shared_ptr<Batch>& batch, std::size_t count, Step step,
                             void (OutputWriter::*then)(const std::shared_ptr<Batch>&))
{
    if (count == 0) {
        (this->*then)(batch);
        return;
    }
    batch->remaining = count;
    // Every file on its own: the threads keep the disk busy across files and batches.
    for (std::size_t i = 0; i < count; ++i) {
        pool_->submit([this, batch, i, step, then] {
            (this->*step)(*batch, i);
            if (batch->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
                (this->*then)(batch);
        });
    }
}

void OutputWriter::write_synced(Batch& batch, std::size_t index)
{
    try {
        const std::size_t latest = batch.files.latest.size();
        if (index < latest) {
            const LatestFile& file = batch.files.latest[index];
            atomic_write(file.path, file.bytes, false);
        } else {
            const JournalAppend& journal = batch.files.journals[index - latest];
            append_lines(journal.path, journal.lines, true);
        }
    } catch (...) {
        batch.failures[index] = std::current_exception();
    }
}

void OutputWriter::write_unsynced(Batch& batch, std::size_t index)
{
    try {
        const std::size_t latest = batch.files.latest.size();
        if (index >= latest) {
            const JournalAppend& journal = batch.files.journals[index - latest];
            append_lines(journal.path, journal.lines, false);
            return;
        }
        const LatestFile& file = batch.files.latest[index];
        auto temporary = std::make_unique<ReplacingFile>(QFileInfo(file.path).absolutePath(), QStringLiteral(".pq-"));
        if (temporary->write(file.bytes) != file.bytes.size() || !temporary->flush())
            throw Error(QStringLiteral("无法写入文件：%1（%2）").arg(native(file.path), temporary->errorString()));
        temporary->close();
        if (temporary->error() != QFileDevice::NoError)
            throw Error(QStringLiteral("无法写入文件：%1（%2）").arg(native(file.path), temporary->errorString()));
        batch.written[index] = std::move(temporary);
    } catch (...) {
        batch.failures[index] = std::current_exception();
    }
}

void OutputWriter::sync_written(const std::shared_ptr<Batch>& batch)
{
    if (batch->first_failure()) {
        finish(batch);
        return;
    }
    // The new contents are on disk before any of them takes its file's place.
    const QStringList folders = batch->folders();
    QString reason;
    if (!sync_file_systems(folders, &reason)) {
        batch->sync_failure = std::make_exception_ptr(
            Error(QStringLiteral("无法写入文件：%1（%2）").arg(native(folders.value(0)), reason)));
        finish(batch);
        return;
    }
    run_steps(batch, batch->files.latest.size(), &OutputWriter::rename_written, &OutputWriter::finish);
}

void OutputWriter::rename_written(Batch& batch, std::size_t index)
{
    try {
        const QString destination = QFileInfo(batch.files.latest[index].path).absoluteFilePath();
        QString reason;
        if (!batch.written[index]->replace(destination, &reason, false))
            throw Error(QStringLiteral("无法替换文件：%1（%2）").arg(native(destination), reason));
        batch.written[index].reset();
    } catch (...) {
        batch.failures[index] = std::current_exception();
    }
}

void OutputWriter::finish(const std::shared_ptr<Batch>& batch)
{
    const std::exception_ptr failure = batch->first_failure();
    if (failure) {
        // Temporary files that will never be renamed go before anyone hears of the batch.
        batch->written.clear();
    } else {
        // A new file or a rename is durable only with its folder's entry: each folder once.
        for (const QString& folder : batch->folders())
            sync_folder(folder);
    }
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_.push_back({batch->ticket, failure});
        listener = listener_;
    }
    finished_changed_.notify_all();
    if (listener)
        listener();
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

void OutputWriter::set_listener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = std::move(listener);
}

} // namespace lumivale
