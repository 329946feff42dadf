#include "extract/task_config.h"

#include <algorithm>
#include <cmath>

#include <QFile>
#include <QSet>

#include "app/app_paths.h"
#include "app/error.h"
#include "app/units.h"
#include "app/json.h"
#include "app/names.h"
#include "app/utf8.h"
#include "extract/channel_config.h"
#include "extract/decoding.h"
#include "extract/field_rule.h"

namespace lumivale {

namespace {

constexpr int kMaxConfigMb = 8;
constexpr qint64 kMaxConfigBytes = kMaxConfigMb * MIB;

QString config_too_large()
{
    return QStringLiteral("配置文件超过 %1 MB，请确认选择了正确文件").arg(kMaxConfigMb);
}

bool is_version(const Json& value)
{
    if (value.is_integer())
        return value.text() == QString::number(APP_VERSION);
    return value.is_double() && value.as_double() == double(APP_VERSION);
}

bool is_string_array(const Json& value)
{
    if (!value.is_array())
        return false;
    for (const Json& item : value.items())
        if (!item.is_string())
            return false;
    return true;
}

// The user-information part of an address has a password that is not empty.
bool has_password(const QString& address)
{
    QString rest = address.trimmed();
    const int scheme_end = rest.indexOf(QLatin1String("://"));
    // Without "//" a proxy like user:pass@host:8080 still carries a password.
    if (scheme_end >= 0)
        rest = rest.mid(scheme_end + 3);
    else if (rest.startsWith(QLatin1String("//")))
        rest = rest.mid(2);
    int authority_end = rest.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const int at = rest.indexOf(stop);
        if (at >= 0 && at < authority_end)
            authority_end = at;
    }
    const QString authority = rest.left(authority_end);
    const int at = authority.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return false;
    const QString user_info = authority.left(at);
    const int colon = user_info.indexOf(QLatin1Char(':'));
    return colon >= 0 && colon + 1 < user_info.size();
}

// A hand-written field without an id gets one from its name, so the same file keeps its
// baselines from one load to the next; a fresh random id would start new baselines every time.
Json with_name_id(const Json& item)
{
    if (!item.is_object())
        return item;
    const Json* id = item.find(field_key::ID);
    if (id && !(id->is_string() && id->as_string().isEmpty()))
        return item;
    const Json* name = item.find(field_key::NAME);
    if (name && !name->is_string())
        return item;
    const QString text = name ? name->as_string() : FieldRule().name;
    Json copy = item;
    copy.insert(field_key::ID, stable_id(QStringLiteral("field:") + text).left(32));
    return copy;
}

} // namespace

const Json& DEFAULT_OPTIONS()
{
    static const Json options = Json::object({
        {option_key::INTERVAL, 60},
        {option_key::ONCE, false},
        {option_key::WORKERS, 4},
        {option_key::TIMEOUT, 15},
        {option_key::RETRIES, 2},
        {option_key::MAX_MB, 8},
        {option_key::HOST_GAP, 1.0},
        {option_key::COOLDOWN, 60},
        {option_key::FAILURE_THRESHOLD, 3},
        {option_key::FAILURE_NOTICE, true},
        {option_key::NOTIFY_INITIAL, false},
        {option_key::DESKTOP, true},
        {option_key::SOUND, true},
        {option_key::RESCAN, true},
        {option_key::USER_AGENT, QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                                                "Chrome/131.0.0.0 Safari/537.36 Pellory/1.0")},
        {option_key::HEADERS, Json::object()},
        {option_key::ENCODING, AUTOMATIC_ENCODING},
        {option_key::PROXY, QString()},
        {option_key::USE_SYSTEM_PROXY, true},
        {option_key::MERGE_WINDOW, 30},
        {option_key::BROWSER, BROWSER_OFF},
        {option_key::BROWSER_PATH, QString()},
        {option_key::BROWSER_TABS, 4},
        {option_key::BROWSER_WAIT, 10},
    });
    return options;
}

bool breaks_header_line(const QString& value)
{
    return value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')) || value.contains(QChar(0));
}

const std::vector<OptionRange>& OPTION_RANGES()
{
    static const std::vector<OptionRange> ranges = {
        {option_key::INTERVAL, 5, 86400},    {option_key::WORKERS, 1, 16},
        {option_key::TIMEOUT, 3, 120},       {option_key::RETRIES, 0, 5},
        {option_key::MAX_MB, 1, 64},         {option_key::HOST_GAP, 0, 60},
        {option_key::COOLDOWN, 0, 86400},    {option_key::FAILURE_THRESHOLD, 1, 100},
        {option_key::MERGE_WINDOW, 5, 3600}, {option_key::BROWSER_TABS, 1, 8},
        {option_key::BROWSER_WAIT, 1, 60},
    };
    return ranges;
}

const OptionRange& option_range(const QString& key)
{
    for (const OptionRange& range : OPTION_RANGES()) {
        if (range.key == key)
            return range;
    }
    throw Error(QStringLiteral("未知的数值选项“%1”").arg(key));
}

const std::vector<QString>& BROWSER_MODES()
{
    static const std::vector<QString> modes = {BROWSER_OFF, BROWSER_AUTO, BROWSER_ALWAYS};
    return modes;
}

const std::vector<QString>& ENCODINGS()
{
    static const std::vector<QString> encodings = {AUTOMATIC_ENCODING,        QStringLiteral("utf-8"),
                                                   QStringLiteral("gb18030"), QStringLiteral("big5"),
                                                   QStringLiteral("utf-16"),  QStringLiteral("windows-1252")};
    return encodings;
}

Json validate_config(const Json& data)
{
    if (!data.is_object() || !is_version(data[config_key::VERSION]))
        throw Error(QStringLiteral("配置文件格式或版本不受支持"));
    const Json& inputs = data[config_key::INPUTS];
    if (!is_string_array(inputs))
        throw Error(QStringLiteral("配置中的监测来源必须是文字列表"));
    const Json& output = data[config_key::OUTPUT];
    if (!output.is_string())
        throw Error(QStringLiteral("配置中的保存目录无效"));

    Json options = DEFAULT_OPTIONS();
    if (const Json* given = data.find(config_key::OPTIONS)) {
        if (!given->is_object())
            throw Error(QStringLiteral("参数格式无效"));
        for (const Json::Member& member : given->members()) {
            if (Json* slot = options.find(member.first))
                *slot = member.second;
        }
    }

    for (const OptionRange& range : OPTION_RANGES()) {
        Json& value = *options.find(range.key);
        const double number = value.is_number() ? value.as_double() : std::nan("");
        if (!std::isfinite(number) || number < range.minimum || number > range.maximum)
            throw Error(
                QStringLiteral("参数 %1 必须在 %2 到 %3 之间").arg(range.key).arg(range.minimum).arg(range.maximum));
        value = Json(static_cast<long long>(std::trunc(number)));
    }

    for (const Json::Member& member : DEFAULT_OPTIONS().members()) {
        const Json& value = *options.find(member.first);
        if (member.second.is_bool() && !value.is_bool())
            throw Error(QStringLiteral("参数 %1 应为勾选状态").arg(member.first));
        if (member.second.is_string() && !value.is_string())
            throw Error(QStringLiteral("参数 %1 应为文字").arg(member.first));
    }

    if (breaks_header_line(options[option_key::USER_AGENT].as_string()))
        throw Error(BAD_USER_AGENT);

    const QString encoding = options[option_key::ENCODING].as_string();
    if (std::find(ENCODINGS().begin(), ENCODINGS().end(), encoding) == ENCODINGS().end())
        throw Error(QStringLiteral("不支持该文字编码"));

    const QString browser = options[option_key::BROWSER].as_string();
    if (std::find(BROWSER_MODES().begin(), BROWSER_MODES().end(), browser) == BROWSER_MODES().end())
        throw Error(QStringLiteral("参数 browser 只能是 off、auto 或 always"));

    const Json& headers = options[option_key::HEADERS];
    bool headers_ok = headers.is_object();
    for (const Json::Member& member : headers.members())
        headers_ok = headers_ok && member.second.is_string();
    if (!headers_ok)
        throw Error(QStringLiteral("额外请求头格式无效"));

    const Json& fields = data[config_key::FIELDS];
    if (!fields.is_array() || fields.size() > FIELD_LIMIT)
        throw Error(QStringLiteral("字段列表无效，最多支持 %1 个字段").arg(FIELD_LIMIT));
    Json records = Json::array();
    QSet<QString> names;
    QSet<QString> ids;
    for (const Json& item : fields.items()) {
        const FieldRule rule = FieldRule::from_record(with_name_id(item));
        rule.validate();
        if (names.contains(rule.name) || ids.contains(rule.id))
            throw Error(QStringLiteral("配置中存在重名字段或重复字段标识"));
        names.insert(rule.name);
        ids.insert(rule.id);
        records.append(rule.to_record());
    }

    bool switches[2] = {false, false};
    const QString switch_keys[2] = {config_key::RECURSIVE, config_key::PRESERVE};
    for (int i = 0; i < 2; ++i) {
        if (const Json* value = data.find(switch_keys[i])) {
            if (!value->is_bool())
                throw Error(QStringLiteral("路径选项格式无效"));
            switches[i] = value->as_bool();
        }
    }

    // Older files have no channels: they load, and save, as before.
    Json channels = Json::array();
    if (const Json* given = data.find(config_key::CHANNELS))
        channels = validate_channels(*given);

    Json document = Json::object({
        {config_key::VERSION, APP_VERSION},
        {config_key::INPUTS, inputs},
        {config_key::OUTPUT, output},
        {config_key::RECURSIVE, switches[0]},
        // Keeping the folder structure only means something while sub-folders are walked.
        {config_key::PRESERVE, switches[0] && switches[1]},
        {config_key::OPTIONS, options},
        {config_key::FIELDS, records},
    });
    if (channels.size() > 0)
        document.insert(config_key::CHANNELS, channels);
    return document;
}

Json safe_config(const Json& config)
{
    Json copy = config;
    if (Json* options = copy.find(config_key::OPTIONS); options && options->is_object()) {
        if (options->contains(option_key::HEADERS))
            options->insert(option_key::HEADERS, Json::object());
        if (Json* proxy = options->find(option_key::PROXY); proxy && proxy->is_string()) {
            if (has_password(proxy->as_string()))
                *proxy = Json(QString());
        }
    }
    if (Json* channels = copy.find(config_key::CHANNELS); channels && channels->is_array())
        *channels = safe_channels(*channels);
    return copy;
}

Json read_config_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("无法读取配置文件“%1”：%2").arg(path, file.errorString()));
    if (file.size() > kMaxConfigBytes)
        throw Error(config_too_large());
    // Read one byte past the cap: a file that grew after the size check must not slip through.
    QByteArray bytes = file.read(kMaxConfigBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("无法读取配置文件“%1”：%2").arg(path, file.errorString()));
    if (bytes.size() > kMaxConfigBytes)
        throw Error(config_too_large());
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Qt's reader would stop at a NUL byte and drop a second byte-order mark: neither is text of ours.
    if (!is_strict_utf8(bytes) || bytes.contains('\0') || bytes.startsWith("\xEF\xBB\xBF"))
        throw Error(QStringLiteral("配置文件不是有效的 UTF-8 文字"));
    return parse_json(QString::fromUtf8(bytes));
}

} // namespace lumivale
