#include "support/cut_disk.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace lumivale::test {

namespace {

const QString NO_POWER = QStringLiteral("Input/output error");

bool refuse(QString* reason, const QString& why)
{
    if (reason)
        *reason = why;
    return false;
}

} // namespace

class CutDisk::File final : public OutputFile
{
public:
    File(CutDisk& disk, std::shared_ptr<Inode> inode) : disk_(disk), inode_(std::move(inode)) {}

    bool write(const QByteArray& bytes, QString* reason) override
    {
        std::lock_guard<std::mutex> lock(disk_.mutex_);
        if (!disk_.powered(reason))
            return false;
        inode_->data += bytes;
        disk_.done();
        return true;
    }
    bool force(QString* reason) override
    {
        std::lock_guard<std::mutex> lock(disk_.mutex_);
        if (!disk_.powered(reason))
            return false;
        inode_->forced = inode_->data;
        disk_.done();
        return true;
    }
    bool read(qint64 offset, qint64 length, QByteArray* bytes, QString*) override
    {
        std::lock_guard<std::mutex> lock(disk_.mutex_);
        *bytes = inode_->data.mid(int(offset), int(length));
        return true;
    }
    bool close(QString* reason) override
    {
        std::lock_guard<std::mutex> lock(disk_.mutex_);
        return disk_.powered(reason);
    }

private:
    CutDisk& disk_;
    std::shared_ptr<Inode> inode_;
};

CutDisk::CutDisk(const QString& root, Sync sync) : root_(QDir::cleanPath(root)), sync_(sync)
{
    folders_[root_];
}

void CutDisk::cut_after(int count, Tear tear)
{
    std::lock_guard<std::mutex> lock(mutex_);
    operations_ = 0;
    cut_at_ = count;
    tear_ = tear;
}

void CutDisk::cut_now(Tear tear)
{
    std::lock_guard<std::mutex> lock(mutex_);
    tear_ = tear;
    cut();
}

int CutDisk::operations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return operations_;
}

bool CutDisk::power_failed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

void CutDisk::restore_power()
{
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = false;
    operations_ = 0;
    cut_at_ = 0;
}

std::map<QString, QByteArray> CutDisk::files() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<QString, QByteArray> all;
    for (const auto& [path, folder] : folders_) {
        for (const auto& [name, inode] : folder.files)
            all[path + QLatin1Char('/') + name] = inode->data;
    }
    return all;
}

void CutDisk::put(const QString& path, const QByteArray& bytes)
{
    QStringList created;
    make_folders(QFileInfo(path).path(), &created, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const QString& made : created) {
        QString name;
        parent_of(made, &name)->forced_folders.insert(name);
    }
    QString name;
    Folder* folder = parent_of(path, &name);
    auto inode = std::make_shared<Inode>(Inode{bytes, bytes});
    folder->files[name] = inode;
    folder->forced_files[name] = inode;
}

bool CutDisk::powered(QString* reason) const
{
    return !failed_ || refuse(reason, NO_POWER);
}

void CutDisk::done()
{
    if (++operations_ == cut_at_)
        cut();
}

void CutDisk::cut()
{
    failed_ = true;
    for (auto& entry : folders_) {
        Folder& folder = entry.second;
        folder.files = folder.forced_files;
        folder.folders = folder.forced_folders;
        for (auto& file : folder.files) {
            Inode& inode = *file.second;
            QByteArray kept = inode.forced;
            if (tear_ == Tear::KeepHalf && inode.data.startsWith(inode.forced))
                kept += inode.data.mid(inode.forced.size(), (inode.data.size() - inode.forced.size()) / 2);
            inode.data = kept;
        }
    }
    // Folders whose own entry did not reach the platter are gone with everything in them.
    std::map<QString, Folder> reachable;
    std::vector<QString> pending = {root_};
    while (!pending.empty()) {
        const QString path = pending.back();
        pending.pop_back();
        Folder& folder = folders_[path];
        for (const QString& name : folder.folders)
            pending.push_back(path + QLatin1Char('/') + name);
        reachable[path] = std::move(folder);
    }
    folders_ = std::move(reachable);
}

QString CutDisk::clean(const QString& path) const
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

CutDisk::Folder* CutDisk::parent_of(const QString& path, QString* name)
{
    const QString full = clean(path);
    const int slash = full.lastIndexOf(QLatin1Char('/'));
    const auto found = folders_.find(full.left(slash));
    if (slash < 0 || found == folders_.end())
        return nullptr;
    *name = full.mid(slash + 1);
    return &found->second;
}

std::unique_ptr<OutputFile> CutDisk::open(const QString& path, Open mode, QString* reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    QString name;
    Folder* folder = parent_of(path, &name);
    if (!powered(reason))
        return nullptr;
    if (!folder) {
        refuse(reason, QStringLiteral("No such file or directory"));
        return nullptr;
    }
    if (folder->folders.count(name)) {
        refuse(reason, QStringLiteral("Is a directory"));
        return nullptr;
    }
    const auto found = folder->files.find(name);
    if (found != folder->files.end()) {
        if (mode == Open::CreateNew) {
            refuse(reason, QStringLiteral("File exists"));
            return nullptr;
        }
        return std::make_unique<File>(*this, found->second);
    }
    if (mode == Open::Read) {
        refuse(reason, QStringLiteral("No such file or directory"));
        return nullptr;
    }
    auto inode = std::make_shared<Inode>();
    folder->files[name] = inode;
    done();
    return std::make_unique<File>(*this, inode);
}

bool CutDisk::exists(const QString& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    QString name;
    Folder* folder = parent_of(path, &name);
    return folders_.count(clean(path)) || (folder && folder->files.count(name));
}

qint64 CutDisk::size_of(const QString& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    QString name;
    Folder* folder = parent_of(path, &name);
    return folder && folder->files.count(name) ? folder->files[name]->data.size() : 0;
}

bool CutDisk::truncate(const QString& path, qint64 size, QString* reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    QString name;
    Folder* folder = parent_of(path, &name);
    if (!powered(reason))
        return false;
    if (!folder || !folder->files.count(name))
        return refuse(reason, QStringLiteral("No such file or directory"));
    folder->files[name]->data.truncate(int(size));
    done();
    return true;
}

bool CutDisk::make_folders(const QString& path, QStringList* created, QString* reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const QString full = clean(path);
    if (full != root_ && !full.startsWith(root_ + QLatin1Char('/')))
        return refuse(reason, QStringLiteral("Permission denied"));
    QString current = root_;
    for (const QString& segment : full.mid(root_.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        Folder& parent = folders_[current];
        current += QLatin1Char('/') + segment;
        if (parent.folders.count(segment))
            continue;
        if (parent.files.count(segment))
            return refuse(reason, QStringLiteral("File exists"));
        if (!powered(reason))
            return false;
        parent.folders.insert(segment);
        folders_[current];
        if (created)
            *created << current;
        done();
        // The cut may have taken the parent away.
        if (failed_)
            return refuse(reason, NO_POWER);
    }
    return true;
}

bool CutDisk::rename(const QString& from, const QString& to, QString* reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    QString from_name;
    QString to_name;
    Folder* source = parent_of(from, &from_name);
    Folder* target = parent_of(to, &to_name);
    if (!powered(reason))
        return false;
    if (!source || !target || !source->files.count(from_name))
        return refuse(reason, QStringLiteral("No such file or directory"));
    if (target->folders.count(to_name))
        return refuse(reason, QStringLiteral("Is a directory"));
    std::shared_ptr<Inode> inode = source->files[from_name];
    source->files.erase(from_name);
    target->files[to_name] = inode;
    done();
    return true;
}

bool CutDisk::remove(const QString& path, QString* reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    QString name;
    Folder* folder = parent_of(path, &name);
    if (!powered(reason))
        return false;
    if (!folder || !folder->files.erase(name))
        return refuse(reason, QStringLiteral("No such file or directory"));
    done();
    return true;
}

QStringList CutDisk::file_names(const QString& path, const QString& pattern)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(pattern));
    QStringList names;
    const auto found = folders_.find(clean(path));
    if (found == folders_.end())
        return names;
    for (const auto& file : found->second.files) {
        if (match.match(file.first).hasMatch())
            names << file.first;
    }
    return names;
}

bool CutDisk::force_folder(const QString& path, QString* reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!powered(reason))
        return false;
    const auto found = folders_.find(clean(path));
    if (found == folders_.end())
        return refuse(reason, QStringLiteral("No such file or directory"));
    found->second.forced_files = found->second.files;
    found->second.forced_folders = found->second.folders;
    done();
    return true;
}

bool CutDisk::sync_forces_file_data(const QStringList&)
{
    return sync_ == Sync::ForcesData;
}

bool CutDisk::sync_file_systems(const QStringList&, QString* reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!powered(reason))
        return false;
    if (sync_ == Sync::ForcesData) {
        for (auto& entry : folders_) {
            Folder& folder = entry.second;
            folder.forced_files = folder.files;
            folder.forced_folders = folder.folders;
            for (auto& file : folder.files)
                file.second->forced = file.second->data;
        }
    }
    done();
    return true;
}

} // namespace lumivale::test
