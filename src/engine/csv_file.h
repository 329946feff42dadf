#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "app/error.h"
#include "app/replacing_file.h"

namespace lumivale {

class StopFlag;

// A CSV file as the exports write theirs: UTF-8 with a byte-order mark, CR LF after every record,
// csv_field quoting. It is written to a temporary file beside `path` that takes its place in one
// rename at `commit`, so a failed or stopped write never leaves a partial file there; dropped
// without `commit`, nothing is left. Failures throw Error with the user's message.
class CsvFile final
{
public:
    // Creates the temporary file and writes the byte-order mark.
    explicit CsvFile(const QString& path);

    // Appends one record; `guard` puts the formula guard on every cell (data rows, not a header).
    void write_record(const QStringList& cells, bool guard);
    // Forces the file to disk and renames it over `path`; throws Cancelled, leaving `path` as it
    // was, when `stop` is set by then.
    void commit(const StopFlag& stop);

private:
    void write(const QByteArray& bytes);
    Error write_failure(const QString& reason) const;

    QString destination_;
    ReplacingFile temp_;
};

// Writes `header` and `rows` to `path` as a CsvFile, the formula guard on every data cell.
// Returns the rows written; throws Error with the user's message, or Cancelled when `stop` is set.
long long write_csv_file(const QString& path, const QStringList& header, const std::vector<QStringList>& rows,
                         const StopFlag& stop);

} // namespace lumivale
