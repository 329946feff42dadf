#pragma once

#include <QString>

// Names of what runs keep in an output directory. Earlier runs' folders hold them, and discovery
// skips them, so they never change.
namespace lumivale {

// The program's own folder inside an output directory (state database, run lock, run log), and
// where a preserved source folder that would land in it goes instead.
inline const QString INTERNAL_FOLDER = QStringLiteral("_pellory"), SOURCES_FOLDER = QStringLiteral("_pellory_sources");

// The files inside the internal folder.
inline const QString STATE_DATABASE = QStringLiteral("state.sqlite3"), RUN_LOCK = QStringLiteral("monitor.lock"),
                     RUN_LOG = QStringLiteral("运行日志.log");

// Endings of a target's files beside its output base name (latest values, change journal), and
// of a saved task configuration.
inline const QString LATEST_SUFFIX = QStringLiteral(".pq-latest.json"),
                     CHANGES_SUFFIX = QStringLiteral(".pq-changes.jsonl"),
                     CONFIG_SUFFIX = QStringLiteral(".pq-config.json");

} // namespace lumivale
