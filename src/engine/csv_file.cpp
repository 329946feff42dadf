#include "engine/csv_file.h"

#include <QDir>
#include <QFileInfo>

#include "app/error.h"
#include "app/file_sync.h"
#include "app/replacing_file.h"
#include "app/stop_flag.h"
#include "engine/history.h"

namespace lumivale {

namespace {

constexpr int STOP_STEP = 256;

QByteArray record(const QStringList& cells, bool guard)
{
    QStringList fields;
    fields.reserve(cells.size());
    for (const QString& cell : cells)
        fields << csv_field(guard ? csv_formula_guard(cell) : cell);
    return (fields.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
}

} // namespace

long long write_csv_file(const QString& path, const QStringList& header, const std::vector<QStringList>& rows,
                         const StopFlag& stop)
{
    check_stop(stop);
    const QFileInfo target(path);
    const QString destination = target.absoluteFilePath();
    const auto failed = [&destination](const QString& reason) {
        return Error(QStringLiteral("无法写入导出文件：%1（%2）").arg(QDir::toNativeSeparators(destination), reason));
    };
    ReplacingFile temp(target.absolutePath(), QStringLiteral(".pq-export-"));
    const auto write = [&](const QByteArray& bytes) {
        if (temp.write(bytes) != bytes.size())
            throw failed(temp.errorString());
    };
    write(QByteArray("\xEF\xBB\xBF"));
    write(record(header, false));
    long long count = 0;
    for (const QStringList& row : rows) {
        if (count % STOP_STEP == 0)
            check_stop(stop);
        write(record(row, true));
        ++count;
    }
    const bool flushed = flush_to_disk(temp);
    temp.close();
    if (!flushed || temp.error() != QFileDevice::NoError)
        throw failed(temp.errorString());
    check_stop(stop);
    QString reason;
    if (!temp.replace(destination, &reason))
        throw Error(QStringLiteral("无法保存导出文件：%1（%2）").arg(QDir::toNativeSeparators(destination), reason));
    return count;
}

} // namespace lumivale
