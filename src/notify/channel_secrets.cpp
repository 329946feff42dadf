#include "notify/channel_secrets.h"

#include <algorithm>

#include <QProcessEnvironment>
#include <QStringList>

#include "app/error.h"
#include "app/addresses.h"
#include "app/json.h"

namespace lumivale {

namespace {

const QString MASK = QStringLiteral("***");

QString expanded(const QString& text, const QString& channel, const VariableLookup& lookup)
{
    if (!has_reference(text))
        return text;
    QString result;
    int copied = 0;
    for (int at = text.indexOf(QLatin1String("${")); at >= 0; at = text.indexOf(QLatin1String("${"), copied)) {
        const int close = text.indexOf(QLatin1Char('}'), at);
        // Validation has checked the form; a malformed one here is a caller's record that was not.
        const QStringList names = reference_names(text.mid(at, close < 0 ? -1 : close - at + 1));
        const QString& name = names.first();
        const std::optional<QString> value = lookup(name);
        if (!value)
            throw Error(QStringLiteral("通知渠道“%1”引用的环境变量 %2 未设置").arg(channel, name));
        result += text.midRef(copied, at - copied);
        result += *value;
        copied = close + 1;
    }
    result += text.midRef(copied);
    return result;
}

} // namespace

VariableLookup process_environment()
{
    return [](const QString& name) -> std::optional<QString> {
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!environment.contains(name))
            return std::nullopt;
        return environment.value(name);
    };
}

Channel expand_channel(const Channel& channel, const VariableLookup& lookup)
{
    Channel result = channel;
    const QString& name = channel.name;
    result.url = expanded(channel.url, name, lookup).trimmed();
    result.secret = expanded(channel.secret, name, lookup);
    result.user = expanded(channel.user, name, lookup).trimmed();
    result.password = expanded(channel.password, name, lookup);
    result.from = expanded(channel.from, name, lookup).trimmed();
    result.to.clear();
    for (const QString& address : channel.to)
        result.to << expanded(address, name, lookup).trimmed();
    // Values are judged once they are known; a "${" a variable brought in is taken literally.
    check_channel_values(result, true);
    return result;
}

Json expanded_channels(const Json& channels, const VariableLookup& lookup)
{
    Json result = Json::array();
    for (const Json& record : channels.items()) {
        const Channel channel = Channel::from_record(record);
        result.append(channel.enabled ? expand_channel(channel, lookup).to_record() : record);
    }
    return result;
}

QString redacted_address(const QString& url)
{
    QString result = url;
    const auto spans = token_spans(url);
    // From the back, so earlier positions stay valid.
    for (auto it = spans.rbegin(); it != spans.rend(); ++it)
        result.replace(it->first, it->second, MASK);
    return result;
}

QString redact_secrets(const QString& text, const Channel& channel)
{
    QString result = text;
    QStringList hidden;
    if (!channel.url.isEmpty()) {
        const QString shown = redacted_address(channel.url);
        result.replace(channel.url, shown);
        try {
            const QString normal = normalize_url(channel.url);
            result.replace(normal, redacted_address(normal));
        } catch (const Error&) {
            // Not a web address: only its written form can appear.
        }
        for (const auto& span : token_spans(channel.url))
            hidden << channel.url.mid(span.first, span.second);
    }
    hidden << channel.secret << channel.password;
    // Longest first, so a secret that contains another is hidden whole.
    std::sort(hidden.begin(), hidden.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& secret : hidden) {
        if (!secret.isEmpty() && secret != MASK)
            result.replace(secret, MASK);
    }
    return result;
}

} // namespace lumivale
