#pragma once

#include <vector>

#include <QString>

namespace lumivale {

class Json;

// The nineteen run options with their defaults, in the order of every written `options` object.
const Json& DEFAULT_OPTIONS();

// A numeric option's valid range, both ends included; the value is then cut to a whole number.
struct OptionRange
{
    QString key;
    int minimum;
    int maximum;
};
// The numeric options, in the order they are checked.
const std::vector<OptionRange>& OPTION_RANGES();

// The document encodings a task may choose, AUTOMATIC_ENCODING first.
const std::vector<QString>& ENCODINGS();

// Checks any parsed JSON value as a task configuration document and returns a new, normalised
// document (keys in order, options complete, field records full). Throws Error with the first
// failing check's message; nothing is half-applied.
Json validate_config(const Json& data);

// A deep copy fit for writing to disk: no extra request headers, and no proxy address that
// carries a password.
Json safe_config(const Json& config);

// Reads a task file as UTF-8 (a byte-order mark is allowed) and parses it, without validating.
// Throws Error on a file over 8 MB, an unreadable file, bad UTF-8 or malformed JSON.
Json read_config_file(const QString& path);

} // namespace lumivale
