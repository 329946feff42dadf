#include "engine/output_writer.h"

#include <algorithm>
#include <chrono>

#include <QDir>
#include <QFileInfo>

#include "app/error.h"
#include "app/replacing_file.h"
#include "engine/worker_pool.h"

namespace lumivale {

namespace {

const QString TEMPORARY_PREFIX = QStringLiteral(".pq-");

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString folder_of(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

// Cuts a journal of `end` bytes that ends inside a line back to just after its last line feed, so
// the next line starts on a line of its own. Sets `cut` when it did.
bool cut_torn_tail(OutputFiles& files, const QString& path, qint64 end, bool* cut, QString* reason)
{
    const std::unique_ptr<OutputFile> journal = files.open(path, OutputFiles::Open::Read, reason);
    QByteArray bytes;
    if (!journal || !journal->read(end - 1, 1, &bytes, reason))
        return false;
    if (bytes == "\n")
        return journal->close(reason);
    constexpr qint64 CHUNK = 64 * 1024;
    qint64 keep = 0;
    for (qint64 start = end - 1; start > 0;) {
        const qint64 from = std::max<qint64>(0, start - CHUNK);
        if (!journal->read(from, start - from, &bytes, reason))
            return false;
        const int feed = bytes.lastIndexOf('\n');
        if (feed >= 0) {
            keep = from + feed + 1;
            break;
        }
        start = from;
    }
    if (!journal->close(reason) || !files.truncate(path, keep, reason))
        return false;
    *cut = true;
    return true;
}

} // namespace

bool is_output_temporary(const QString& name)
{
    return is_replacing_file_name(name, TEMPORARY_PREFIX);
}

struct OutputWriter::Batch
{
    Ticket ticket = 0;
    OutputBatch files;
    // One sync of the file systems forces every file's data, instead of each file on its own.
    bool synced_together = false;
    // Every folder the batch writes into, once each.
    QStringList folders;
    // The rest hold one slot a file, latest-values files first; each slot set only by the thread
    // that handles that file.
    std::vector<std::exception_ptr> failures;
    // Temporary files written and not yet renamed; removed when the batch goes without renaming them.
    std::vector<QString> temporaries;
    // Folders made for the file; their parents hold new entries.
    std::vector<QStringList> created;
    std::vector<QString> warnings;
    std::exception_ptr sync_failure;
    std::atomic<std::size_t> remaining{0};

    std::exception_ptr first_failure() const
    {
        for (const std::exception_ptr& failure : failures) {
            if (failure)
                return failure;
        }
        return sync_failure;
    }
};

OutputWriter::OutputWriter(int threads, std::shared_ptr<OutputFiles> files)
    : files_(std::move(files)), pool_(std::make_unique<WorkerPool>(threads, QStringLiteral("pellory_io")))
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
    for (const LatestFile& file : batch->files.latest)
        batch->folders << folder_of(file.path);
    for (const JournalAppend& journal : batch->files.journals)
        batch->folders << folder_of(journal.path);
    batch->folders.removeDuplicates();
    batch->synced_together = count > 0 && files_->sync_forces_file_data(batch->folders);
    batch->failures.resize(count);
    batch->temporaries.resize(batch->files.latest.size());
    batch->created.resize(count);
    batch->warnings.resize(count);
    run_steps(batch, count, &OutputWriter::write_file,
              batch->synced_together ? &OutputWriter::sync_written : &OutputWriter::finish);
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

void OutputWriter::write_file(Batch& batch, std::size_t index)
{
    try {
        if (index < batch.files.latest.size())
            write_latest(batch, index);
        else
            append_journal(batch, index);
    } catch (...) {
        batch.failures[index] = std::current_exception();
    }
}

void OutputWriter::write_latest(Batch& batch, std::size_t index)
{
    const LatestFile& file = batch.files.latest[index];
    const QString destination = QFileInfo(file.path).absoluteFilePath();
    const QString folder = folder_of(destination);
    QString reason;
    if (!files_->make_folders(folder, &batch.created[index], &reason))
        throw Error(QStringLiteral("无法创建文件夹：") + native(folder));
    std::unique_ptr<OutputFile> temporary;
    QString path;
    for (int attempt = 0; !temporary; ++attempt) {
        path = QDir(folder).filePath(replacing_file_name(TEMPORARY_PREFIX));
        temporary = files_->open(path, OutputFiles::Open::CreateNew, &reason);
        // A name already taken is retried; anything else (no rights, no space) is a real failure.
        if (!temporary && (!files_->exists(path) || attempt >= 100))
            throw Error(QStringLiteral("无法在文件夹中创建临时文件：%1（%2）").arg(native(folder), reason));
    }
    batch.temporaries[index] = path;
    const bool force = !batch.synced_together;
    if (!temporary->write(file.bytes, &reason) || (force && !temporary->force(&reason)) || !temporary->close(&reason))
        throw Error(QStringLiteral("无法写入文件：%1（%2）").arg(native(destination), reason));
    // Its data is on disk now: it may take the old file's place.
    if (force)
        replace_destination(batch, index);
}

void OutputWriter::append_journal(Batch& batch, std::size_t index)
{
    const JournalAppend& journal = batch.files.journals[index - batch.files.latest.size()];
    const QString folder = folder_of(journal.path);
    QString reason;
    if (!files_->make_folders(folder, &batch.created[index], &reason))
        throw Error(QStringLiteral("无法创建文件夹：") + native(folder));
    const auto failed = [&journal, &reason] {
        return Error(QStringLiteral("无法写入变化记录：%1（%2）").arg(native(journal.path), reason));
    };
    // Checked before the append is opened, so that on every system it starts at the cut.
    const qint64 end = files_->size_of(journal.path);
    bool cut = false;
    if (end > 0 && !cut_torn_tail(*files_, journal.path, end, &cut, &reason))
        throw failed();
    if (cut)
        batch.warnings[index] = QStringLiteral("变化记录末尾有不完整的一行，已截去：") + native(journal.path);
    std::unique_ptr<OutputFile> file = files_->open(journal.path, OutputFiles::Open::Append, &reason);
    if (!file || !file->write(journal.lines, &reason) || (!batch.synced_together && !file->force(&reason)) ||
        !file->close(&reason))
        throw failed();
}

void OutputWriter::sync_written(const std::shared_ptr<Batch>& batch)
{
    if (batch->first_failure()) {
        finish(batch);
        return;
    }
    // The new contents are on disk before any of them takes its file's place.
    QString reason;
    if (!files_->sync_file_systems(batch->folders, &reason)) {
        batch->sync_failure = std::make_exception_ptr(
            Error(QStringLiteral("无法写入文件：%1（%2）").arg(native(batch->folders.value(0)), reason)));
        finish(batch);
        return;
    }
    run_steps(batch, batch->files.latest.size(), &OutputWriter::rename_written, &OutputWriter::finish);
}

void OutputWriter::rename_written(Batch& batch, std::size_t index)
{
    try {
        replace_destination(batch, index);
    } catch (...) {
        batch.failures[index] = std::current_exception();
    }
}

void OutputWriter::replace_destination(Batch& batch, std::size_t index)
{
    const QString destination = QFileInfo(batch.files.latest[index].path).absoluteFilePath();
    QString reason;
    if (!files_->rename(batch.temporaries[index], destination, &reason))
        throw Error(QStringLiteral("无法替换文件：%1（%2）").arg(native(destination), reason));
    batch.temporaries[index].clear();
}

void OutputWriter::finish(const std::shared_ptr<Batch>& batch)
{
    std::exception_ptr failure = batch->first_failure();
    if (failure) {
        // Temporary files that will never be renamed go before anyone hears of the batch.
        for (const QString& temporary : batch->temporaries) {
            if (!temporary.isEmpty())
                files_->remove(temporary, nullptr);
        }
    } else {
        // A new file, a rename or a new folder is durable only with its folder's entry: each folder once.
        QStringList folders = batch->folders;
        for (const QStringList& made : batch->created) {
            for (const QString& folder : made)
                folders << QFileInfo(folder).path();
        }
        folders.removeDuplicates();
        QString reason;
        for (const QString& folder : folders) {
            if (!files_->force_folder(folder, &reason)) {
                failure = std::make_exception_ptr(
                    Error(QStringLiteral("无法写入文件夹：%1（%2）").arg(native(folder), reason)));
                break;
            }
        }
    }
    Finished finished{batch->ticket, failure, {}};
    for (const QString& warning : batch->warnings) {
        if (!warning.isEmpty())
            finished.warnings << warning;
    }
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_.push_back(std::move(finished));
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
