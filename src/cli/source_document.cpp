#include "cli/source_document.h"

#include <algorithm>

#include <QFileInfo>

#include "app/error.h"
#include "app/addresses.h"
#include "app/paths.h"
#include "app/json.h"
#include "cli/option_parser.h"
#include "app/stop_flag.h"
#include "extract/task_config.h"
#include "targets/discovery.h"
#include "targets/browser.h"
#include "targets/fetch.h"
#include "targets/fetch_options.h"

namespace lumivale::cli {

QString checked_encoding(const QString& encoding)
{
    if (std::find(ENCODINGS().begin(), ENCODINGS().end(), encoding) == ENCODINGS().end())
        throw UsageError(QStringLiteral("不支持该文字编码"));
    return encoding;
}

Document fetch_source_document(const QString& source, const QString& encoding, const QString& content_type,
                               const Json* fetch_options, bool browser, const std::vector<CompiledRule>& fields)
{
    const QString trimmed = source.trimmed();
    const QString locator = is_url(trimmed) ? trimmed : expand_path(trimmed);
    if (!is_url(locator) && !QFileInfo(locator).isFile())
        throw Error(QStringLiteral("找不到文件：") + locator);
    const Json target = target_record(locator);
    Json options = fetch_options ? *fetch_options : Json::object();
    options.insert(option_key::ENCODING, encoding);
    // Nothing stops a terminal fetch early; its own time limits bound it.
    const StopFlag stop;
    FetchedDocument fetched = [&] {
        if (!browser || !is_url(locator))
            return fetch_document(target, options, stop);
        Browser loader(browser_settings(options));
        return loader.load(target, read_fetch_options(options), fields, stop);
    }();
    if (content_type.isEmpty())
        return std::move(fetched.document);
    return Document(fetched.document.content(), content_type, encoding);
}

} // namespace lumivale::cli
