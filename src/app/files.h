#pragma once

#include <QByteArray>
#include <QString>

// Whole files replaced atomically.
namespace lumivale {

class Json;

// Replaces the file at `path` atomically with `data` written indented by 2 (platform line
// breaks). Throws Error on any failure; the destination is then untouched and no temp file stays.
void atomic_json(const QString& path, const Json& data);
// The bytes `atomic_json` writes for `data`.
QByteArray atomic_json_bytes(const Json& data);
// Replaces the file at `path` atomically with `bytes`, forced to disk; with `sync_folder` false the
// caller forces the folder's entry to disk itself (one sync for many files). Throws Error.
void atomic_write(const QString& path, const QByteArray& bytes, bool sync_folder = true);

} // namespace lumivale
