#include "engine/start_checks.h"

#include <QFileInfo>

#include "app/error.h"
#include "app/addresses.h"
#include "app/paths.h"
#include "app/json.h"
#include "app/text.h"
#include "extract/field_rule.h"
#include "extract/task_config.h"
#include "targets/browser.h"
#include "targets/browser_finder.h"
#include "targets/browser_process.h"

namespace lumivale {

QString unquoted_path(const QString& text)
{
    return trimmed_view(trimmed_view(text), [](QChar c) { return c == QLatin1Char('"'); }).toString();
}

QString expanded_output(const QString& text)
{
    return expand_path(unquoted_path(text));
}

Json checked_task(const Json& document, const VariableLookup& lookup)
{
    Json config = validate_config(document);
    if (config[config_key::INPUTS].size() == 0)
        throw Error(QStringLiteral("请先输入网址或选择要处理的文件、文件夹"));
    if (unquoted_path(config[config_key::OUTPUT].as_string()).isEmpty())
        throw Error(QStringLiteral("请选择保存目录"));
    bool any_enabled = false;
    for (const Json& field : config[config_key::FIELDS].items())
        any_enabled = any_enabled || field[field_key::ENABLED].as_bool();
    if (!any_enabled)
        throw Error(QStringLiteral("请至少添加并启用一个监测字段"));
    config.insert(config_key::OUTPUT,
                  QFileInfo(expanded_output(config[config_key::OUTPUT].as_string())).absoluteFilePath());
    // An invalid address, or a mistyped one that is no path, fails here with its own message; the
    // sources reach the worker as written.
    for (const Json& input : config[config_key::INPUTS].items()) {
        const QString text = input.as_string();
        if (is_url(text))
            normalize_url(text);
        else if (looks_like_address(text) && !QFileInfo::exists(expand_path(text)))
            throw Error(QStringLiteral("网址无效：%1；%2").arg(text, URL_SCHEME_MESSAGE));
    }
    // A run that would load pages in a browser needs one, and its profile free of a login window.
    const Json& options = config[config_key::OPTIONS];
    if (options[option_key::BROWSER].as_string() != BROWSER_OFF) {
        find_browser(options[option_key::BROWSER_PATH].as_string());
        if (browser_profile_in_use(browser_profile_folder()))
            throw Error(BROWSER_PROFILE_BUSY);
    }
    if (const Json* channels = config.find(config_key::CHANNELS))
        config.insert(config_key::CHANNELS, expanded_channels(*channels, lookup));
    return config;
}

} // namespace lumivale
