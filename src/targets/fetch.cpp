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
    double host_wait = 0;
    QString last_failure;
    for (int attempt = 0; attempt <= options.retries; ++attempt) {
        check_stop(stop);
        if (attempt > 0) {
            const double backoff = retry_after > 0 ? double(retry_after) : std::pow(2.0, attempt - 1);
            if (clock.wait(std::min(backoff, BACKOFF_CAP), &stop))
                throw Cancelled();
        }
        if (limiter)
            host_wait += limiter->wait(locator, stop);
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
        return FetchedDocument{std::move(document), std::move(meta), rounded_seconds(host_wait)};
    }
    throw Error(QStringLiteral("请求失败，已尝试 %1 次：%2").arg(options.retries + 1).arg(last_failure));
}

} // namespace

double rounded_seconds(double seconds)
{
    return std::round(seconds * 1000.0) / 1000.0;
}

Json fetch_meta(const Json& status, int bytes, double elapsed, const QString& final_url, std::optional<int> attempts)
{
    Json meta = Json::object({{fetch_meta_key::STATUS, status},
                              {fetch_meta_key::BYTES, bytes},
                              {fetch_meta_key::ELAPSED, rounded_seconds(elapsed)},
                              {fetch_meta_key::FINAL_URL, final_url}});
    if (attempts)
        meta.insert(fetch_meta_key::ATTEMPTS, *attempts);
    return meta;
}

FetchedDocument fetch_document(const Json& target, const FetchOptions& options, const StopFlag& stop,
                               HostLimiter* limiter, const Clock& clock)
{
    const QString locator = target[target_key::LOCATOR].as_string();
    if (target[target_key::KIND].as_string() == TARGET_FILE)
        return fetch_file(locator, options, stop, clock);
    return fetch_http(locator, options, stop, limiter, clock);
}

FetchedDocument fetch_document(const Json& target, const Json& options, const StopFlag& stop, HostLimiter* limiter,
                               const Clock& clock)
{
    return fetch_document(target, read_fetch_options(options), stop, limiter, clock);
}

Fetched extract_fields(const FetchedDocument& fetched, const std::vector<CompiledRule>& fields, const StopFlag& stop)
{
    Fetched result;
    result.fields.reserve(fields.size());
    for (const CompiledRule& field : fields) {
        check_stop(stop);
        FieldOutcome outcome{field.rule().id, std::nullopt, std::nullopt};
        try {
            outcome.value = fetched.document.extract(field);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            outcome.failure = current_failure_message();
        }
        result.fields.push_back(std::move(outcome));
    }
    result.meta = fetched.meta;
    result.host_wait = fetched.host_wait;
    return result;
}

FetchResult fetch_fields(const Json& target, const std::vector<FieldRule>& fields, const FetchOptions& options,
                         const StopFlag& stop, HostLimiter* limiter, const Clock& clock)
{
    return fetch_fields(target, compile_unchecked(fields), options, stop, limiter, clock);
}

FetchResult fetch_fields(const Json& target, const std::vector<CompiledRule>& fields, const FetchOptions& options,
                         const StopFlag& stop, HostLimiter* limiter, const Clock& clock)
{
    try {
        return FetchResult{target, extract_fields(fetch_document(target, options, stop, limiter, clock), fields, stop)};
    } catch (const Cancelled&) {
        return FetchResult{target, Stopped{}};
    } catch (...) {
        return FetchResult{target, Failed{current_failure_message()}};
    }
}

} // namespace lumivale
