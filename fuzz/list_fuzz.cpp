#include <optional>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "app/error.h"
#include "app/addresses.h"
#include "app/names.h"
#include "app/json.h"
#include "app/stop_flag.h"
#include "app/text.h"
#include "fuzz_support.h"
#include "targets/discovery.h"

// One list file reader, chosen at build time by LIST_SUFFIX (".txt", ".csv", ".json", ".html",
// ".url"): the input is written to a list file and discovered. Discovery never fails for a bad
// file; every record it yields is complete, and every address in it is already normal.
// For ".html" the first line names the file, since a page's name is all its reader looks at.
#ifndef LIST_SUFFIX
#error "LIST_SUFFIX must name the list file's extension"
#endif

namespace lumivale::fuzz {

namespace {

const QTemporaryDir& folder()
{
    static const QTemporaryDir dir;
    if (!dir.isValid())
        fail("no temporary folder");
    return dir;
}

// A usable file name from the first line, or a fixed one.
QString page_name(QByteArray& content)
{
    const auto [line, rest] = split_once(content, '\n');
    const QString name = QString::fromUtf8(line);
    content = rest;
    if (name.isEmpty() || line.size() > 200 || name.contains(QLatin1Char('/')) || name.contains(QChar(0)) ||
        name.contains(QChar(0xFFFD)))
        return QStringLiteral("page");
    return name;
}

void check_record(const Json& record)
{
    static const QStringList KEYS = {QStringLiteral("id"),     QStringLiteral("locator"),  QStringLiteral("kind"),
                                     QStringLiteral("origin"), QStringLiteral("relative"), QStringLiteral("label")};
    FUZZ_CHECK(record.is_object() && record.size() == KEYS.size(), json_line(record));
    for (int i = 0; i < KEYS.size(); ++i) {
        FUZZ_CHECK(record.members()[std::size_t(i)].first == KEYS[i], json_line(record));
        FUZZ_CHECK(record.members()[std::size_t(i)].second.is_string(), json_line(record));
    }
    const QString label = record[QStringLiteral("label")].as_string();
    // 80 code points, plus the "_" that goes before a reserved device name after the cut.
    const int length = code_point_length(label);
    FUZZ_CHECK(length > 0 && length <= 81, json_line(record));
    if (length <= 80)
        FUZZ_CHECK(clean_name(label) == label, json_line(record));
    const QString locator = record[QStringLiteral("locator")].as_string();
    const QString kind = record[QStringLiteral("kind")].as_string();
    FUZZ_CHECK(kind == QLatin1String("url") || kind == QLatin1String("file"), json_line(record));
    // White space before a dropped fragment stays at the end of an address, as intended; such an
    // address trims differently the second time.
    if (kind == QLatin1String("url") && !is_space(locator.back()))
        FUZZ_CHECK(normalize_url(locator) == locator, json_line(record));
}

} // namespace

void fuzz_one(const std::uint8_t* data, std::size_t size)
{
    QByteArray content = bytes_of(data, size);
    const QString suffix = QStringLiteral(LIST_SUFFIX);
    const QString stem = suffix == QLatin1String(".html") ? page_name(content) : QStringLiteral("清单");
    const QString path = folder().path() + QLatin1Char('/') + stem + suffix;
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return; // a name the file system refuses
        file.write(content);
    }
    StopFlag stop;
    int reports = 0;
    const auto report = [&reports](LogLevel level, const QString& message) {
        FUZZ_CHECK(level == LogLevel::Error || level == LogLevel::Warning, message);
        FUZZ_CHECK(!message.isEmpty(), log_level_text(level));
        ++reports;
    };
    try {
        TargetSequence targets =
            discover_targets({path}, false, false, folder().path() + QStringLiteral("/out"), &stop, report, 1);
        while (const std::optional<Json> record = targets.next())
            check_record(*record);
    } catch (const Error& error) {
        fail("discovery failed instead of reporting", error.message());
    }
    QFile::remove(path);
}

} // namespace lumivale::fuzz
