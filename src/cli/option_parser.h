#pragma once

#include <optional>
#include <vector>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "app/error.h"

namespace lumivale {

// A command line the program cannot use; the message says why. Terminal programs answer it with
// their usage text and exit code 2.
class UsageError final : public Error
{
public:
    using Error::Error;
};

// "--help" or "-h" was given: the caller prints its usage and succeeds.
class HelpRequested final : public std::exception
{
public:
    const char* what() const noexcept override { return "help requested"; }
};

struct OptionSpec
{
    enum class Kind {
        Flag,   // --name
        Value,  // --name VALUE or --name=VALUE; given twice, the last wins
        Literal // an option-looking word kept among the positional arguments where it stands
    };
    QString name; // with its dashes: "--mode"
    Kind kind = Kind::Flag;
};

struct ParsedArguments
{
    QStringList positional;
    QSet<QString> flags;
    QHash<QString, QString> values;

    bool has(const QString& flag) const { return flags.contains(flag); }
    std::optional<QString> value(const QString& name) const;
};

// Splits arguments into options and positional words. "--" ends the options; "-" and negative
// numbers ("-5", "-.5") are positional. Throws UsageError for an unknown option, a value missing
// or given to a flag; HelpRequested for "--help" or "-h".
ParsedArguments parse_arguments(const QStringList& arguments, const std::vector<OptionSpec>& specs);

} // namespace lumivale
