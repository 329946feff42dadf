#include "app/file_sync.h"

#include <QtGlobal>

// Windows: a file is forced to disk with its own handle; flushing a whole volume needs administrator rights.
#ifdef Q_OS_WIN

#include <io.h>

#include <QFile>

namespace lumivale {

bool flush_to_disk(QFile& file)
{
    return file.flush() && _commit(file.handle()) == 0;
}

bool sync_forces_file_data_of_type(unsigned long long)
{
    return false;
}

bool sync_forces_file_data(const QStringList&)
{
    return false;
}

bool sync_file_systems(const QStringList&, QString* reason)
{
    if (reason)
        *reason = QStringLiteral("此系统不支持");
    return false;
}

} // namespace lumivale

#endif
