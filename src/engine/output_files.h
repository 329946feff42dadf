#pragma once

#include <memory>

#include <QByteArray>
#include <QString>
#include <QStringList>

// The file operations that a run's output files go through (latest-values files, their temporary
// files, the change journals), so that what is durable after a power cut depends on these calls
// alone. Tests put a disk in their place that keeps written data apart from forced data.
namespace lumivale {

// One open file. Every operation that fails returns false with the system's reason in `reason`.
class OutputFile
{
public:
    virtual ~OutputFile() = default;

    // Writes at the end of a file opened to write.
    virtual bool write(const QByteArray& bytes, QString* reason) = 0;
    // Forces the file's data (and its size) to disk.
    virtual bool force(QString* reason) = 0;
    // Up to `length` bytes from `offset` of a file opened to read.
    virtual bool read(qint64 offset, qint64 length, QByteArray* bytes, QString* reason) = 0;
    virtual bool close(QString* reason) = 0;
};

class OutputFiles
{
public:
    enum class Open {
        // A new file; fails when the name is taken.
        CreateNew,
        // An existing file or a new one, written at its end.
        Append,
        Read,
    };

    virtual ~OutputFiles() = default;

    // Null on failure.
    virtual std::unique_ptr<OutputFile> open(const QString& path, Open mode, QString* reason) = 0;
    virtual bool exists(const QString& path) = 0;
    // The size of the regular file at `path`; 0 when there is none.
    virtual qint64 size_of(const QString& path) = 0;
    // Cuts the file at `path` to `size` bytes; durable once the file is next forced.
    virtual bool truncate(const QString& path, qint64 size, QString* reason) = 0;
    // Creates `folder` with missing parents; `created` gains every folder made, outermost first.
    virtual bool make_folders(const QString& folder, QStringList* created, QString* reason) = 0;
    // Renames `from` over `to` in one step, replacing a file there.
    virtual bool rename(const QString& from, const QString& to, QString* reason) = 0;
    virtual bool remove(const QString& path, QString* reason) = 0;
    // Names of the files directly in `folder` that match the wildcard `pattern` (none when the
    // folder is missing), in no particular order.
    virtual QStringList file_names(const QString& folder, const QString& pattern) = 0;
    // Forces the folder's entries (files made, renamed or removed in it) to disk.
    virtual bool force_folder(const QString& folder, QString* reason) = 0;
    // Whether `sync_file_systems` over these folders forces the data of every file written there.
    virtual bool sync_forces_file_data(const QStringList& folders) = 0;
    // Forces everything written to the file systems of `folders`.
    virtual bool sync_file_systems(const QStringList& folders, QString* reason) = 0;
};

// How the disk's files reach it.
enum class DiskSync {
    // One sync of the file system for many files where it is known to force their data, each file
    // forced on its own elsewhere.
    ByFileSystem,
    // Each file forced on its own everywhere.
    FileByFile,
};

// The real disk. Shared: it holds no state.
std::shared_ptr<OutputFiles> disk_output_files(DiskSync sync = DiskSync::ByFileSystem);

} // namespace lumivale
