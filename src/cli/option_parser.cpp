#include "cli/option_parser.h"

namespace lumivale {

namespace {

bool looks_like_option(const QString& word)
{
    if (word.size() < 2 || !word.startsWith(QLatin1Char('-')))
        return false;
    const QChar next = word.at(1);
    return !(next.isDigit() || next == QLatin1Char('.'));
}

const OptionSpec* find_spec(const std::vector<OptionSpec>& specs, const QString& name)
{
    for (const OptionSpec& option : specs) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

} // namespace

std::optional<QString> ParsedArguments::value(const QString& name) const
{
    const auto found = values.constFind(name);
    if (found == values.constEnd())
        return std::nullopt;
    return *found;
}

ParsedArguments parse_arguments(const QStringList& arguments, const std::vector<OptionSpec>& specs)
{
    ParsedArguments parsed;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& word = arguments.at(i);
        if (word == QLatin1String("--")) {
            parsed.positional += arguments.mid(i + 1);
            break;
        }
        if (!looks_like_option(word)) {
            parsed.positional.append(word);
            continue;
        }
        const int equals = word.startsWith(QLatin1String("--")) ? word.indexOf(QLatin1Char('=')) : -1;
        const QString name = equals < 0 ? word : word.left(equals);
        const OptionSpec* option = find_spec(specs, name);
        if (!option) {
            if (name == QLatin1String("--help") || name == QLatin1String("-h"))
                throw HelpRequested();
            throw UsageError(QStringLiteral("未知选项：") + name);
        }
        switch (option->kind) {
        case OptionSpec::Kind::Literal:
        case OptionSpec::Kind::Flag:
            if (equals >= 0)
                throw UsageError(QStringLiteral("选项 ") + name + QStringLiteral(" 不接受值"));
            if (option->kind == OptionSpec::Kind::Flag)
                parsed.flags.insert(name);
            else
                parsed.positional.append(word);
            break;
        case OptionSpec::Kind::Value:
            if (equals >= 0) {
                parsed.values.insert(name, word.mid(equals + 1));
            } else if (i + 1 < arguments.size()) {
                // The next word is the value even when it starts with a dash ("--operand -5").
                parsed.values.insert(name, arguments.at(++i));
            } else {
                throw UsageError(QStringLiteral("选项 ") + name + QStringLiteral(" 需要一个值"));
            }
            break;
        }
    }
    return parsed;
}

} // namespace lumivale
