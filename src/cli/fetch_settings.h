#pragma once

#include <vector>

#include <QStringList>

#include "cli/option_parser.h"

namespace lumivale {
class Json;
}

namespace lumivale::cli {

// The fetch settings a terminal command accepts: --timeout S, --retries N, --max-mb N,
// --header NAME:VALUE (repeatable), --proxy URL and --no-system-proxy.
std::vector<OptionSpec> fetch_setting_specs();

// Removes every "--header VALUE" and "--header=VALUE" before a "--" from `arguments` and returns
// the values in order (the option parser keeps only the last of a repeated option).
QStringList take_header_arguments(QStringList& arguments);

// Task options with the given settings over the defaults. Throws UsageError for a number out of
// its task range ("参数 {key} 必须在 {min} 到 {max} 之间") or a header without a name.
Json fetch_settings(const ParsedArguments& parsed, const QStringList& headers);

} // namespace lumivale::cli
