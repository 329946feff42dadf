#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "engine/output_files.h"

namespace lumivale::test {

// A disk in memory for the output files that knows what has reached the platter: a file's data
// counts once the file is forced, a folder's entries (files and folders made, renamed or removed in
// it) once the folder is forced. A power cut after a chosen operation keeps only that, and every
// operation after it fails, as if the program had stopped there. Paths are absolute, below `root`
// (which exists and stays).
class CutDisk final : public OutputFiles
{
public:
    enum class Sync {
        // One sync of the file system forces every file and folder on it (ext4, XFS, Btrfs).
        ForcesData,
        // A sync returns 0 and forces nothing (a FUSE mount with a cache of its own).
        KeepsNothing,
    };
    enum class Tear {
        // Whatever was not forced is gone.
        DropUnforced,
        // Of data added since a file was last forced, the first half stays (a write cut short).
        KeepHalf,
    };

    CutDisk(const QString& root, Sync sync);

    // The power fails right after the `count`th operation from now that changes the disk (1 or more).
    void cut_after(int count, Tear tear);
    void cut_now(Tear tear);
    // Operations that changed the disk since the last `cut_after` or `restore_power`.
    int operations() const;
    bool power_failed() const;
    // Everything works again on what survived; nothing is scheduled to fail.
    void restore_power();

    // Files as a reader sees them now, by absolute path.
    std::map<QString, QByteArray> files() const;
    // Writes a file that is on the platter at once, with the folders made for it; call it before
    // `cut_after`.
    void put(const QString& path, const QByteArray& bytes);

    std::unique_ptr<OutputFile> open(const QString& path, Open mode, QString* reason) override;
    bool exists(const QString& path) override;
    qint64 size_of(const QString& path) override;
    bool truncate(const QString& path, qint64 size, QString* reason) override;
    bool make_folders(const QString& folder, QStringList* created, QString* reason) override;
    bool rename(const QString& from, const QString& to, QString* reason) override;
    bool remove(const QString& path, QString* reason) override;
    QStringList file_names(const QString& folder, const QString& pattern) override;
    bool force_folder(const QString& folder, QString* reason) override;
    bool sync_forces_file_data(const QStringList& folders) override;
    bool sync_file_systems(const QStringList& folders, QString* reason) override;

private:
    class File;

    struct Inode
    {
        QByteArray data;
        QByteArray forced;
    };

    struct Folder
    {
        std::map<QString, std::shared_ptr<Inode>> files;
        std::set<QString> folders;
        // The entries as the platter holds them.
        std::map<QString, std::shared_ptr<Inode>> forced_files;
        std::set<QString> forced_folders;
    };

    // With the lock held: false, with an I/O error's reason, once the power has failed.
    bool powered(QString* reason) const;
    // Counts one operation done and cuts the power when it was the chosen one.
    void done();
    void cut();
    // The folder and the name of a path below the root, or null.
    Folder* parent_of(const QString& path, QString* name);
    QString clean(const QString& path) const;

    const QString root_;
    const Sync sync_;
    mutable std::mutex mutex_;
    std::map<QString, Folder> folders_;
    int operations_ = 0;
    int cut_at_ = 0;
    Tear tear_ = Tear::DropUnforced;
    bool failed_ = false;
};

} // namespace lumivale::test
