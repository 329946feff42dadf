#pragma once

#include <vector>

#include <QString>
#include <QStringList>

namespace lumivale {

class StopFlag;

// Writes `header` and `rows` to `path` as a CSV file the way the history export does: UTF-8 with a
// byte-order mark, CR LF between records, csv_field quoting and the formula guard on every data
// cell (not on the header). Written through a temporary file beside `path` and one atomic rename,
// so a failed or stopped write never leaves a partial file there. Returns the rows written; throws
// Error with the user's message, or Cancelled when `stop` is set.
long long write_csv_file(const QString& path, const QStringList& header, const std::vector<QStringList>& rows,
                         const StopFlag& stop);

} // namespace lumivale
