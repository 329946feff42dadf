#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "app/error.h"
#include "app/stop_flag.h"

// Small helpers every layer shares. Each topic has its own source file: helpers_display.cpp
// (time stamps, value display), helpers_paths.cpp, helpers_names.cpp, helpers_addresses.cpp,
// helpers_inputs.cpp (the sources text) and helpers_files.cpp.
namespace lumivale {

class Json;

// Bytes in a mebibyte: every "MB" limit a user sets or reads is counted in these.
constexpr qint64 MIB = 1048576;

// Local time with its UTC offset, whole seconds: 2026-01-02T03:04:05+08:00.
QString now_text();

// Absolute, links resolved as far as the path exists, . and .. removed; on Windows also
// lower-cased with backslashes (see path_key_windows).
QString path_key(const QString& path);
// The Windows form of an already absolute, resolved path: lower-cased, every "/" turned into "\".
// Pure text work, so it can be tested on any system.
QString path_key_windows(const QString& resolved);

// 64 lower-case hex digits of SHA-256 over the UTF-8 bytes of `value`.
QString stable_id(const QString& value);

// A safe file name: forbidden characters replaced, trimmed, cut to `limit` code points,
// "未命名" when empty, "_" before reserved device names.
QString clean_name(const QString& value, int limit = 80);

// The parts of an address as written: scheme ":" "//" authority path "?" query; the fragment is
// dropped. Parts that are not there are empty.
struct UrlParts
{
    QString scheme;
    QString authority;
    QString path;
    QString query;
};
UrlParts split_url(const QString& text);

// The host and port of an authority, user information dropped: an IPv6 literal without its
// brackets (`bracketed` set), the port as written after ":" (empty without one). Throws Error
// with the user's message for a "[" without "]" or anything but ":port" after the "]".
struct HostPort
{
    QString host;
    QString port;
    bool bracketed = false;
};
HostPort split_host_port(const QString& authority);

// The canonical form of a web address; throws Error with the user's message.
QString normalize_url(const QString& value);
// True when the text, lower-cased, starts with http://, https:// or www.
bool is_url(const QString& value);

// The sources text split into source texts; throws Error("输入列表必须是字符串数组") or the
// JSON reader's message.
QStringList split_inputs(const QString& text);
// The inverse used to show a list on one line.
QString join_inputs(const QStringList& items);

// Expands a leading "~" and %NAME%, $NAME and ${NAME} references (unset ones stay as written).
QString expand_path(const QString& text);

// Replaces the file at `path` atomically with `data` written indented by 2 (platform line
// breaks). Throws Error on any failure; the destination is then untouched and no temp file stays.
void atomic_json(const QString& path, const Json& data);
// The bytes `atomic_json` writes for `data`.
QByteArray atomic_json_bytes(const Json& data);
// Replaces the file at `path` atomically with `bytes`, forced to disk; with `sync_folder` false the
// caller forces the folder's entry to disk itself (one sync for many files). Throws Error.
void atomic_write(const QString& path, const QByteArray& bytes, bool sync_folder = true);

// One-line display form of a field value: "（字段缺失）" when absent, line breaks shown as " ⏎ ",
// cut to `limit` code points plus "…".
QString display_value(const std::optional<QString>& value, int limit = 160);

} // namespace lumivale
