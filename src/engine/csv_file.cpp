#include "engine/csv_file.h"

#include <QDir>
#include <QFileInfo>

#include "app/file_sync.h"
#include "app/stop_flag.h"
#include "engine/history.h"

namespace lumivale {

namespace {

constexpr int STOP_STEP = 256;

} // namespace

CsvFile::CsvFile(const QString& path)
    : destination_(QFileInfo(path).absoluteFilePath()),
      temp_(QFileInfo(path).absolutePath(), QStringLiteral(".pq-export-"))
{
    write(QByteArray("\xEF\xBB\xBF"));
}

void CsvFile::write_record(const QStringList& cells, bool guard)
{
    QStringList fields;
    fields.reserve(cells.size());
    for (const QString& cell : cells)
        fields << csv_field(guard ? csv_formula_guard(cell) : cell);
    write((fields.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8());
}

void CsvFile::commit(const StopFlag& stop)
{
    const bool flushed = flush_to_disk(temp_);
    temp_.close();
    if (!flushed || temp_.error() != QFileDevice::NoError)
        throw write_failure(temp_.errorString());
    check_stop(stop);
    QString reason;
    if (!temp_.replace(destination_, &reason))
        throw Error(QStringLiteral("无法保存导出文件：%1（%2）").arg(QDir::toNativeSeparators(destination_), reason));
}

void CsvFile::write(const QByteArray& bytes)
{
    if (temp_.write(bytes) != bytes.size())
        throw write_failure(temp_.errorString());
}

Error CsvFile::write_failure(const QString& reason) const
{
    return Error(QStringLiteral("无法写入导出文件：%1（%2）").arg(QDir::toNativeSeparators(destination_), reason));
}

long long write_csv_file(const QString& path, const QStringList& header, const std::vector<QStringList>& rows,
                         const StopFlag& stop)
{
    check_stop(stop);
    CsvFile file(path);
    file.write_record(header, false);
    long long count = 0;
    for (const QStringList& row : rows) {
        if (count % STOP_STEP == 0)
            check_stop(stop);
        file.write_record(row, true);
        ++count;
    }
    file.commit(stop);
    return count;
}

} // namespace lumivale
