#pragma once

#include <QString>

// Names of what runs keep in an output directory. Earlier runs' folders hold them, and discovery
// skips them, so they never change.
namespace lumivale {

// The program's own folder inside an output directory: state database, run lock and run log.
inline const QString INTERNAL_FOLDER = QStringLiteral("_pellory");
// Where a preserved source folder that would land in the internal folder goes instead.
inline const QString SOURCES_FOLDER = QStringLiteral("_pellory_sources");

// Inside the internal folder.
inline const QString STATE_DATABASE = QStringLiteral("state.sqlite3");
inline const QString RUN_LOCK = QStringLiteral("monitor.lock");
inline const QString RUN_LOG = QStringLiteral("运行日志.log");

// Endings of a target's files beside its output base name: the latest values and the change journal.
inline const QString LATEST_SUFFIX = QStringLiteral(".pq-latest.json");
inline const QString CHANGES_SUFFIX = QStringLiteral(".pq-changes.jsonl");
// Ending of a saved task configuration.
inline const QString CONFIG_SUFFIX = QStringLiteral(".pq-config.json");

} // namespace lumivale
