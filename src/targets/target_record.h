#pragma once

#include <QString>

#include "app/json.h"

// The target record: what discovery yields, the store keeps and every event names. Stored payloads
// and the latest-values files hold these keys, so they never change.
namespace lumivale {

// Keys of the record, in order.
namespace target_key {
inline const QString ID = QStringLiteral("id"), LOCATOR = QStringLiteral("locator"), KIND = QStringLiteral("kind"),
                     ORIGIN = QStringLiteral("origin"), RELATIVE_PATH = QStringLiteral("relative"),
                     LABEL = QStringLiteral("label");
} // namespace target_key

// The values of `kind`.
inline const QString TARGET_URL = QStringLiteral("url");
inline const QString TARGET_FILE = QStringLiteral("file");

// One target record {id, locator, kind, origin, relative, label} for an address or an existing
// file. An empty label means "computed from the locator". Throws Error with
// "清单中应填写有效的 HTTP / HTTPS 网址" for anything else, or normalize_url's message.
Json target_record(const QString& locator, const QString& origin = QString(), const QString& relative = QString(),
                   const QString& label = QString());

// The record of a locator already in its canonical form (a normalised address or a path key):
// the id is derived from kind and locator, the label cleaned for use as a file name.
Json canonical_target_record(const QString& kind, const QString& locator, const QString& origin,
                             const QString& relative, const QString& label);

} // namespace lumivale
