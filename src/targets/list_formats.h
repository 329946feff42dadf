#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "app/json.h"

namespace lumivale {

class BoundedLines;
class InputText;
class StopFlag;

// The file name without its last extension ("商品.list.txt" -> "商品.list"); a name whose only dot
// leads it stays whole.
QString file_stem(const QString& file_name);
// The last extension in lower case with its dot (".txt"), or empty.
QString file_suffix(const QString& file_name);

// Longest CSV field accepted, in UTF-16 units; a longer one (typically an unclosed quote) fails.
inline constexpr int MAX_CSV_FIELD = 131072;

// Streams CSV records: comma separator, double-quote quoting with doubled quotes inside, fields
// over several lines, any line ending. Blank lines are not records.
class CsvReader final
{
public:
    CsvReader(InputText& text, const StopFlag* stop);
    // The next record's fields, or nothing at the end. Tests the stop flag before every record
    // (throws Cancelled); throws Error for a field over MAX_CSV_FIELD or a reading failure.
    std::optional<QStringList> next();
    // Number of records returned so far (the last one's number, from 1).
    long long record_number() const { return records_; }

private:
    bool take(QChar& c);

    InputText& text_;
    const StopFlag* stop_;
    QString piece_;
    int pos_ = 0;
    long long records_ = 0;
    bool at_end_ = false;
};

// The value of `key` (letter case ignored) in section `section` (compared exactly) of an
// INI-style text read line by line: "[section]" headers, "key = value" or "key: value" lines,
// "#" and ";" comment lines, "%" literal. Throws Error on a line that fits none of these.
std::optional<QString> ini_value(BoundedLines& lines, const QString& section, const QString& key);

// What a parsed JSON source file holds: its list items, or nothing when it is one data document.
// Throws Error("JSON 清单的 urls 必须是数组") for an object whose "urls" is not an array.
std::optional<std::vector<Json>> json_list_items(Json root);

} // namespace lumivale
