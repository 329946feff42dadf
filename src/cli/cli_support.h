#pragma once

#include <QString>

#include "cli/option_parser.h"

namespace lumivale {
class Json;
}

namespace lumivale::cli {

// Text written as UTF-8 whatever the locale, flushed at once so pipes see every line as it comes.
void write_out(const QString& text);
void write_err(const QString& text);
// `text` and a line break.
void print_line(const QString& text);
void print_error_line(const QString& text);
// One record as a JSON line (", " and ": " separators, non-ASCII as itself) on stdout.
void print_json(const Json& value);

// The full help: every subcommand with its usage line and summary.
QString usage_text();
// "用法：lumivale-cli NAME USAGE" for one subcommand.
QString command_usage(const QString& name);

} // namespace lumivale::cli
