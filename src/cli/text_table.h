#pragma once

#include <vector>

#include <QString>
#include <QStringList>

namespace lumivale::cli {

// Columns a terminal gives `text`: two for wide and full-width characters (CJK), none for
// combining marks and other zero-width characters, one for the rest.
int terminal_columns(const QString& text);

// `text` cut to at most `columns` terminal columns, ending in "…" when cut.
QString cut_to_columns(const QString& text, int columns);

// The header and the rows as an aligned table for a terminal: every column as wide as its widest
// cell, two blanks between columns, no blanks at the end of a line, each line ended by LF.
QString aligned_table(const QStringList& header, const std::vector<QStringList>& rows);

} // namespace lumivale::cli
