#include "cli/fetch_settings.h"

#include "app/json.h"
#include "app/text.h"
#include "extract/task_config.h"

namespace lumivale::cli {

namespace {

const QString HEADER = QStringLiteral("--header");

struct NumberSetting
{
    const char* flag;
    const QString* key;
};

const NumberSetting NUMBER_SETTINGS[] = {
    {"--timeout", &option_key::TIMEOUT}, {"--retries", &option_key::RETRIES}, {"--max-mb", &option_key::MAX_MB}};

} // namespace

std::vector<OptionSpec> fetch_setting_specs()
{
    using Kind = OptionSpec::Kind;
    std::vector<OptionSpec> specs;
    for (const NumberSetting& setting : NUMBER_SETTINGS)
        specs.push_back({QString::fromLatin1(setting.flag), Kind::Value});
    specs.push_back({HEADER, Kind::Value});
    specs.push_back({QStringLiteral("--proxy"), Kind::Value});
    specs.push_back({QStringLiteral("--no-system-proxy"), Kind::Flag});
    return specs;
}

QStringList take_header_arguments(QStringList& arguments)
{
    QStringList headers;
    QStringList rest;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& word = arguments.at(i);
        if (word == QLatin1String("--")) {
            rest.append(arguments.mid(i));
            break;
        }
        if (word == HEADER && i + 1 < arguments.size()) {
            headers.append(arguments.at(++i));
        } else if (word.startsWith(HEADER + QLatin1Char('='))) {
            headers.append(word.mid(HEADER.size() + 1));
        } else {
            rest.append(word);
        }
    }
    arguments = rest;
    return headers;
}

Json fetch_settings(const ParsedArguments& parsed, const QStringList& headers)
{
    Json options = DEFAULT_OPTIONS();
    for (const NumberSetting& setting : NUMBER_SETTINGS) {
        const std::optional<QString> text = parsed.value(QString::fromLatin1(setting.flag));
        if (!text)
            continue;
        const QString& key = *setting.key;
        for (const OptionRange& range : OPTION_RANGES()) {
            if (range.key != key)
                continue;
            bool ok = false;
            const int value = text->toInt(&ok);
            if (!ok || value < range.minimum || value > range.maximum) {
                throw UsageError(
                    QStringLiteral("参数 %1 必须在 %2 到 %3 之间").arg(key).arg(range.minimum).arg(range.maximum));
            }
            options.insert(key, value);
        }
    }
    Json extra = Json::object();
    for (const QString& header : headers) {
        const int colon = header.indexOf(QLatin1Char(':'));
        const QString name = colon < 0 ? QString() : trim_space(header.left(colon));
        if (name.isEmpty())
            throw UsageError(QStringLiteral("请求头应写成 名称:值，例如 Cookie:a=1"));
        extra.insert(name, trim_space(header.mid(colon + 1)));
    }
    options.insert(option_key::HEADERS, extra);
    if (const std::optional<QString> proxy = parsed.value(QStringLiteral("--proxy")))
        options.insert(option_key::PROXY, *proxy);
    if (parsed.has(QStringLiteral("--no-system-proxy")))
        options.insert(option_key::USE_SYSTEM_PROXY, false);
    return options;
}

} // namespace lumivale::cli
