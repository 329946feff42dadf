#include "engine/start_checks.h"

#include <QFileInfo>

#include "app/error.h"
#include "app/helpers.h"
#include "app/json.h"
#include "app/text.h"
#include "extract/task_config.h"

namespace lumivale {

QString unquoted_path(const QString& text)
{
    const QString trimmed = trim_space(text);
    int begin = 0;
    int end = trimmed.size();
    while (begin < end && trimmed[begin] == QLatin1Char('"'))
        ++begin;
    while (end > begin && trimmed[end - 1] == QLatin1Char('"'))
        --end;
    return trimmed.mid(begin, end - begin);
}

QString expanded_output(const QString& text)
{
    return expand_path(unquoted_path(text));
}

Json checked_task(const Json& document)
{
    Json config = validate_config(document);
    if (config[QStringLiteral("inputs")].size() == 0)
        throw Error(QStringLiteral("请先输入网址或选择要处理的文件、文件夹"));
    if (unquoted_path(config[QStringLiteral("output")].as_string()).isEmpty())
        throw Error(QStringLiteral("请选择保存目录"));
    bool any_enabled = false;
    for (const Json& field : config[QStringLiteral("fields")].items())
        any_enabled = any_enabled || field[QStringLiteral("enabled")].as_bool();
    if (!any_enabled)
        throw Error(QStringLiteral("请至少添加并启用一个监测字段"));
    config.insert(QStringLiteral("output"),
                  QFileInfo(expanded_output(config[QStringLiteral("output")].as_string())).absoluteFilePath());
    // An invalid address fails here with its own message; the sources reach the worker as written.
    for (const Json& input : config[QStringLiteral("inputs")].items()) {
        if (is_url(input.as_string()))
            normalize_url(input.as_string());
    }
    return config;
}

} // namespace lumivale
