#pragma once

#include <vector>

#include <QString>

namespace lumivale {

class Json;

// One step of a JSON path: a key text (digits index arrays too) or the wildcard.
struct JsonStep
{
    QString key;
    bool wildcard = false;
    bool operator==(const JsonStep& o) const { return wildcard == o.wildcard && key == o.key; }
};

// Marker value for a wildcard step.
inline const JsonStep JSON_WILDCARD{QString(), true};

// Parses a path ("data.price", "items[*].name", "/data/price", "$"). Throws Error with the user's message.
std::vector<JsonStep> json_tokens(const QString& path);

// Most values one step of a path may reach.
constexpr int JSON_MATCH_LIMIT = 10000;

// Every value the path reaches, breadth-wise, in order; pointers into `document`, which must outlive them.
// Throws Error on a bad path or when a step reaches more than JSON_MATCH_LIMIT values.
std::vector<const Json*> json_values(const Json& document, const QString& path);
// The same for a path parsed already by json_tokens.
std::vector<const Json*> json_values(const Json& document, const std::vector<JsonStep>& steps);

// A text value unchanged; anything else as compact JSON with sorted keys. Throws Error on a non-finite number.
QString scalar_text(const Json& value);

} // namespace lumivale
