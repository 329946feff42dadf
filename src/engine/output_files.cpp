#include "engine/output_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/file_sync.h"
#include "app/platform_paths.h"

namespace lumivale {

namespace {

class DiskFile final : public OutputFile
{
public:
    explicit DiskFile(const QString& path) : file_(path) {}

    bool open(QIODevice::OpenMode mode) { return file_.open(mode); }
    QString error_text() const { return file_.errorString(); }

    bool write(const QByteArray& bytes, QString* reason) override
    {
        return file_.write(bytes) == bytes.size() || failed(reason);
    }
    bool force(QString* reason) override { return flush_to_disk(file_) || failed(reason); }
    bool read(qint64 offset, qint64 length, QByteArray* bytes, QString* reason) override
    {
        if (!file_.seek(offset))
            return failed(reason);
        *bytes = file_.read(length);
        return file_.error() == QFileDevice::NoError || failed(reason);
    }
    bool close(QString* reason) override
    {
        file_.close();
        return file_.error() == QFileDevice::NoError || failed(reason);
    }

private:
    bool failed(QString* reason) const
    {
        if (reason)
            *reason = file_.errorString();
        return false;
    }

    QFile file_;
};

class DiskFiles final : public OutputFiles
{
public:
    explicit DiskFiles(DiskSync sync) : sync_(sync) {}

    std::unique_ptr<OutputFile> open(const QString& path, Open mode, QString* reason) override
    {
        auto file = std::make_unique<DiskFile>(path);
        // Unbuffered: each write is one system call, with the caller's whole buffer.
        QIODevice::OpenMode flags = QIODevice::Unbuffered;
        switch (mode) {
        case Open::CreateNew:
            flags |= QIODevice::WriteOnly | QIODevice::NewOnly;
            break;
        case Open::Append:
            flags |= QIODevice::WriteOnly | QIODevice::Append;
            break;
        case Open::Read:
            flags |= QIODevice::ReadOnly;
            break;
        }
        if (file->open(flags))
            return file;
        if (reason)
            *reason = file->error_text();
        return nullptr;
    }

    bool exists(const QString& path) override { return QFileInfo::exists(path); }

    qint64 size_of(const QString& path) override
    {
        const QFileInfo info(path);
        return info.isFile() ? info.size() : 0;
    }

    bool truncate(const QString& path, qint64 size, QString* reason) override
    {
        QFile file(path);
        if (file.resize(size))
            return true;
        if (reason)
            *reason = file.errorString();
        return false;
    }

    bool make_folders(const QString& folder, QStringList* created, QString* reason) override
    {
        if (QFileInfo(folder).isDir())
            return true;
        QStringList missing;
        for (QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath()); !QFileInfo::exists(path);) {
            missing.prepend(path);
            const QString parent = QFileInfo(path).path();
            if (parent == path)
                break;
            path = parent;
        }
        for (const QString& path : missing) {
            // Another writer may have made it meanwhile.
            if (!QDir().mkdir(path) && !QFileInfo(path).isDir())
                return refused(path, reason);
            if (created)
                *created << path;
        }
        return QFileInfo(folder).isDir() || refused(folder, reason);
    }

    bool rename(const QString& from, const QString& to, QString* reason) override
    {
        return replace_file(from, to, reason);
    }

    bool remove(const QString& path, QString* reason) override
    {
        QFile file(path);
        if (file.remove())
            return true;
        if (reason)
            *reason = file.errorString();
        return false;
    }

    QStringList file_names(const QString& folder, const QString& pattern) override
    {
        return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    }

    // Best effort, as some file systems refuse to sync a folder.
    bool force_folder(const QString& folder, QString*) override
    {
        sync_folder(folder);
        return true;
    }

    bool sync_forces_file_data(const QStringList& folders) override
    {
        return sync_ == DiskSync::ByFileSystem && lumivale::sync_forces_file_data(folders);
    }

    bool sync_file_systems(const QStringList& folders, QString* reason) override
    {
        return lumivale::sync_file_systems(folders, reason);
    }

private:
    static bool refused(const QString& path, QString* reason)
    {
        if (reason)
            *reason = QFileInfo::exists(path) ? QStringLiteral("同名文件已存在") : QStringLiteral("无法创建");
        return false;
    }

    const DiskSync sync_;
};

} // namespace

std::shared_ptr<OutputFiles> disk_output_files(DiskSync sync)
{
    static const std::shared_ptr<OutputFiles> by_file_system = std::make_shared<DiskFiles>(DiskSync::ByFileSystem);
    static const std::shared_ptr<OutputFiles> file_by_file = std::make_shared<DiskFiles>(DiskSync::FileByFile);
    return sync == DiskSync::ByFileSystem ? by_file_system : file_by_file;
}

} // namespace lumivale
