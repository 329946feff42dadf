#include <cmath>
#include <functional>

#include "app/error.h"
#include "app/json.h"
#include "fuzz_support.h"

// The JSON reader and its three writers: whatever the reader accepts, every writer's text reads
// back to an equal value (the compact and indented writers refuse non-finite numbers).
namespace lumivale::fuzz {

namespace {

bool has_non_finite(const Json& value)
{
    if (value.is_double())
        return !std::isfinite(value.as_double());
    for (const Json& item : value.items()) {
        if (has_non_finite(item))
            return true;
    }
    for (const Json::Member& member : value.members()) {
        if (has_non_finite(member.second))
            return true;
    }
    return false;
}

} // namespace

void fuzz_one(const std::uint8_t* data, std::size_t size)
{
    Json value;
    try {
        value = parse_json(text_of(data, size));
    } catch (const Error&) {
        return;
    }
    const QString line = json_line(value);
    FUZZ_CHECK(parse_json(line) == value, line);
    if (has_non_finite(value))
        return;
    const QString compact = json_compact_sorted(value);
    FUZZ_CHECK(parse_json(compact) == value, compact);
    FUZZ_CHECK(json_compact_sorted(parse_json(compact)) == compact, compact);
    const QString indented = json_indented(value, QStringLiteral("\r\n"));
    FUZZ_CHECK(parse_json(indented) == value, indented);
}

} // namespace lumivale::fuzz
