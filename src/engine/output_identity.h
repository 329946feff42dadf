#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

namespace lumivale {

// What a path names on its volume: device and inode on POSIX, volume serial and file index on Windows.
struct FileIdentity
{
    std::uint64_t volume = 0;
    std::uint64_t index = 0;

    bool operator==(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The file or folder `path` names now; nothing when there is none or it cannot be reached.
std::optional<FileIdentity> file_identity(const QString& path);

// An open handle on a folder, so that no folder made later can take its identity while the handle
// lives (on POSIX a deleted folder's inode number could otherwise be reused at once). Windows file
// indexes are not reused that way, and an open handle there would keep the user from deleting the
// folder, so there it only records the identity.
class FolderPin final
{
public:
    explicit FolderPin(const QString& path);
    ~FolderPin();
    FolderPin(FolderPin&& other) noexcept;
    FolderPin(const FolderPin&) = delete;
    FolderPin& operator=(const FolderPin&) = delete;
    FolderPin& operator=(FolderPin&&) = delete;

    // The pinned folder's identity; nothing when it could not be opened.
    const std::optional<FileIdentity>& identity() const { return identity_; }
    // True when the folder has been deleted (not merely moved). Windows keeps a folder that holds
    // open files from being deleted, and there this is always false.
    bool removed() const;

private:
    std::intptr_t handle_ = -1;
    std::optional<FileIdentity> identity_;
};

// The folders and files one run opened in its output directory, as they were when it opened them.
// `check` finds out when any of them has been deleted, moved away or replaced (a folder made again
// under the same name is another folder), so that the run never writes into a folder that merely
// took the old one's place. A check costs one stat of each path.
class OutputIdentity final
{
public:
    // Records what `folders` (pinned) and `files` name now; the files must be held open by their
    // owners (the database connection, the run lock) so their identity stays theirs. `shown` is the
    // folder that messages name. Throws the `check` Error when one is missing already.
    OutputIdentity(const QString& shown, const QStringList& folders, const QStringList& files);

    // Throws Error "保存目录已被移动或删除（{shown}），请放回原处或选择其他保存目录" when a recorded
    // path no longer names what it did.
    void check() const;
    // Whether `path`, one of the recorded ones, names what it named when recorded.
    bool unchanged(const QString& path) const;
    // True when one of the folders has been deleted, so what was in it is gone (a folder that was
    // moved still holds it).
    bool any_removed() const;

private:
    struct Entry
    {
        QString path;
        FileIdentity identity;
    };

    QString shown_;
    std::vector<FolderPin> pins_;
    std::vector<Entry> entries_;
};

} // namespace lumivale
