#include "engine/output_identity.h"

#include <QDir>

#include "app/error.h"

namespace lumivale {

namespace {

Error vanished(const QString& shown)
{
    return Error(QStringLiteral("保存目录已被移动或删除（%1），请放回原处或选择其他保存目录")
                     .arg(QDir::toNativeSeparators(shown)));
}

} // namespace

OutputIdentity::OutputIdentity(const QString& shown, const QStringList& folders, const QStringList& files)
    : shown_(shown)
{
    for (const QString& folder : folders) {
        pins_.emplace_back(folder);
        if (!pins_.back().identity())
            throw vanished(shown_);
        entries_.push_back({folder, *pins_.back().identity()});
    }
    for (const QString& file : files) {
        const std::optional<FileIdentity> identity = file_identity(file);
        if (!identity)
            throw vanished(shown_);
        entries_.push_back({file, *identity});
    }
}

void OutputIdentity::check() const
{
    for (const Entry& entry : entries_) {
        if (file_identity(entry.path) != entry.identity)
            throw vanished(shown_);
    }
}

bool OutputIdentity::any_removed() const
{
    for (const FolderPin& pin : pins_) {
        if (pin.removed())
            return true;
    }
    return false;
}

bool OutputIdentity::unchanged(const QString& path) const
{
    for (const Entry& entry : entries_) {
        if (entry.path == path)
            return file_identity(path) == entry.identity;
    }
    return false;
}

} // namespace lumivale
