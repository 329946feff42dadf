#include "targets/fetch.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include <QFile>
#include <QFileInfo>

#include "app/error.h"
#include "app/stop_flag.h"
#include "extract/compiled_rule.h"
#include "targets/fetch_options.h"
#include "targets/host_limiter.h"
#include "targets/http_client.h"
#include "targets/target_record.h"

namespace lumivale {

namespace {

constexpr double BACKOFF_CAP = 30;

double round3(double seconds)
{
    return std::round(seconds * 1000.0) / 1000.0;
}

// The meta record: status, bytes, elapsed, final_url, then attempts when given.
Json fetch_meta(const Json& status, int bytes, double elapsed, const QString& final_url,
                std::optional<int> attempts = std::nullopt)
{
    Json meta = Json::object({{fetch_meta_key::STATUS, status},
                              {fetch_meta_key::BYTES, bytes},
                              {fetch_meta_key::ELAPSED, round3(elapsed)},
                              {fetch_meta_key::FINAL_URL, final_url}});
    if (attempts)
        meta.insert(fetch_meta_key::ATTEMPTS, *attempts);
    return meta;
}

QString file_kind_media(const QString& locator)
{
    return QFileInfo(locator).suffix().compare(QLatin1String("json"), Qt::CaseInsensitive) == 0
               ? QStringLiteral("application/json")
               : QStringLiteral("text/html");
}

FetchedDocument fetch_file(const QString& locator, const FetchOptions& options, const StopFlag& stop,
                           const Clock& clock)
{
    check_stop(stop);
    const double start = clock.now();
    const qint64 limit = options.max_bytes();
    QFile file(locator);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("无法读取文件：") + file.errorString());
    QByteArray content;
    for (;;) {
        const qint64 room = limit + 1 - content.size();
        if (room <= 0)
            break;
        const QByteArray block = file.read(std::min<qint64>(room, 1 << 20));
        if (block.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw Error(QStringLiteral("无法读取文件：") + file.errorString());
            break;
        }
        content.append(block);
    }
    file.close();
    if (content.size() > limit)
        throw Error(QStringLiteral("文件超过 %1 MB 限制，请调整高级设置").arg(options.max_mb));
    check_stop(stop);
    const int bytes = content.size();
    Document document(std::move(content), file_kind_media(locator), options.encoding);
    Json meta = fetch_meta(QStringLiteral("本地文件"), bytes, clock.now() - start, locator);
    return FetchedDocument{std::move(document), std::move(meta)};
}

FetchedDocument fetch_http(const QString& locator, const FetchOptions& options, const StopFlag& stop,
                           HostLimiter* limiter, const Clock& clock)
{
    check_stop(stop);
    const double start = clock.now();
    HttpClient http(locator, options, stop, clock);
    qint64 retry_after = 0;
    QString last_failure;
    for (int attempt = 0; attempt <= options.retries; ++attempt) {
        check_stop(stop);
        if (attempt > 0) {
            const double backoff = retry_after > 0 ? double(retry_after) : std::pow(2.0, attempt - 1);
            if (clock.wait(std::min(backoff, BACKOFF_CAP), &stop))
                throw Cancelled();
        }
        if (limiter)
            limiter->wait(locator, stop);
        HttpAttempt result = http.get();
        if (!result.ok) {
            last_failure = result.failure;
            if (result.transient_status)
                retry_after = result.retry_after;
            continue;
        }
        check_stop(stop);
        const int bytes = result.body.size();
        Document document(std::move(result.body), result.content_type, options.encoding);
        Json meta = fetch_meta(result.status, bytes, clock.now() - start, result.final_url, attempt + 1);
        return FetchedDocument{std::move(document), std::move(meta)};
    }
    throw Error(QStringLiteral("请求失败，已尝试 %1 次：%2").arg(options.retries + 1).arg(last_failure));
}

} // namespace

FetchedDocument fetch_document(const Json& target, const Json& options, const StopFlag& stop, HostLimiter* limiter,
                               const Clock& clock)
{
    const FetchOptions read = read_fetch_options(options);
    const QString locator = target[target_key::LOCATOR].as_string();
    if (target[target_key::KIND].as_string() == TARGET_FILE)
        return fetch_file(locator, read, stop, clock);
    return fetch_http(locator, read, stop, limiter, clock);
}

Json fetched_result(const Json& target, Json values, Json errors, Json meta)
{
    return Json::object({{fetch_result_key::TARGET, target},
                         {fetch_result_key::VALUES, std::move(values)},
                         {fetch_result_key::ERRORS, std::move(errors)},
                         {fetch_result_key::META, std::move(meta)}});
}

Json stopped_result(const Json& target)
{
    return Json::object({{fetch_result_key::TARGET, target}, {fetch_result_key::CANCELLED, true}});
}

Json failed_result(const Json& target, const QString& message)
{
    return Json::object({{fetch_result_key::TARGET, target}, {fetch_result_key::ERROR_TEXT, message}});
}

Json fetch_fields(const Json& target, const std::vector<FieldRule>& fields, const Json& options, const StopFlag& stop,
                  HostLimiter* limiter, const Clock& clock)
{
    return fetch_fields(target, compile_unchecked(fields), options, stop, limiter, clock);
}

Json fetch_fields(const Json& target, const std::vector<CompiledRule>& fields, const Json& options,
                  const StopFlag& stop, HostLimiter* limiter, const Clock& clock)
{
    try {
        FetchedDocument fetched = fetch_document(target, options, stop, limiter, clock);
        Json values = Json::object();
        Json errors = Json::object();
        for (const CompiledRule& field : fields) {
            check_stop(stop);
            const QString& id = field.rule().id;
            try {
                const std::optional<QString> value = fetched.document.extract(field);
                values.insert(id, text_or_null(value));
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                errors.insert(id, current_failure_message());
            }
        }
        return fetched_result(target, std::move(values), std::move(errors), std::move(fetched.meta));
    } catch (const Cancelled&) {
        return stopped_result(target);
    } catch (...) {
        return failed_result(target, current_failure_message());
    }
}

} // namespace lumivale
