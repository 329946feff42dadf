#include "extract/channel_config.h"

#include <algorithm>

#include <QSet>

#include "app/error.h"
#include "app/addresses.h"
#include "app/json.h"
#include "app/text.h"
#include "extract/task_config.h"

namespace lumivale {

namespace {

const QString CHANNELS_KEY = QStringLiteral("channels");

bool is_name_start(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_';
}

bool is_name_char(QChar c)
{
    return is_name_start(c) || (c.unicode() >= '0' && c.unicode() <= '9');
}

// The end (one past "}") of the reference that starts at `at` (a "${"), or -1 when it is malformed.
int reference_end(const QString& text, int at)
{
    int i = at + 2;
    if (i >= text.size() || !is_name_start(text[i]))
        return -1;
    while (i < text.size() && is_name_char(text[i]))
        ++i;
    return i < text.size() && text[i] == QLatin1Char('}') ? i + 1 : -1;
}

// "通知渠道“name”" once the name is known, else "第 n 个通知渠道".
QString who(const QString& name, int index)
{
    if (!name.isEmpty())
        return QStringLiteral("通知渠道“%1”").arg(name);
    return QStringLiteral("第 %1 个通知渠道").arg(index + 1);
}

bool valid_port(const QString& port)
{
    if (port.isEmpty())
        return true;
    int value = 0;
    for (const QChar c : port) {
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
        value = value * 10 + (c.unicode() - '0');
        if (value > 65535)
            return false;
    }
    return value > 0;
}

QString missing_address(const Channel& channel)
{
    return channel.is_email() ? QStringLiteral("通知渠道“%1”缺少邮件服务器地址").arg(channel.name)
                              : QStringLiteral("通知渠道“%1”缺少地址").arg(channel.name);
}

void check_mail_server(const Channel& channel)
{
    const QString& name = channel.name;
    const UrlParts parts = split_url(channel.url);
    const QString scheme = parts.scheme.toLower();
    if ((scheme != QLatin1String("smtp") && scheme != QLatin1String("smtps")) ||
        !channel.url.contains(QLatin1String("://")))
        throw Error(QStringLiteral("通知渠道“%1”的邮件服务器地址必须以 smtp:// 或 smtps:// 开头").arg(name));
    if (parts.authority.contains(QLatin1Char('@')))
        throw Error(QStringLiteral("通知渠道“%1”的邮件服务器地址中不能包含账号密码，请填写在用户名和密码中").arg(name));
    const HostPort host = split_host_port(parts.authority);
    if (host.host.isEmpty() || !valid_port(host.port) || breaks_header_line(channel.url) ||
        std::any_of(channel.url.begin(), channel.url.end(), [](QChar c) { return c.unicode() <= 0x20; }))
        throw Error(QStringLiteral("通知渠道“%1”的邮件服务器地址无效").arg(name));
}

} // namespace

const std::vector<ChannelEntry>& CHANNEL_TABLE()
{
    static const std::vector<ChannelEntry> table = [] {
        using K = ChannelKind;
        const QString robot_address = QStringLiteral("机器人地址");
        const QString robot_placeholder = QStringLiteral("粘贴机器人的 Webhook 地址");
        const QStringList errcode = {QStringLiteral("errcode")};
        // label, key, kind, signs, byte limit, answer code keys, rate-limit codes, address caption and
        // placeholder, hint
        return std::vector<ChannelEntry>{
            {{QStringLiteral("钉钉群机器人"), QStringLiteral("dingtalk")},
             K::DingTalk,
             true,
             4000,
             errcode,
             // More than 20 a minute: DingTalk holds the robot back for 10 minutes.
             {{130101, 600}},
             robot_address,
             robot_placeholder,
             QStringLiteral("在钉钉群的“群设置 → 机器人 → 添加机器人 → 自定义”中创建机器人，复制 Webhook "
                            "地址填入“机器人地址”。安全设置选“加签”时，把以 SEC 开头的密钥填入“加签密钥”；"
                            "选“自定义关键词”时，关键词需出现在提醒文字中（例如“提醒”）。")},
            {{QStringLiteral("企业微信群机器人"), QStringLiteral("wecom")},
             K::WeCom,
             false,
             2048,
             errcode,
             {{45009, 60}},
             robot_address,
             robot_placeholder,
             QStringLiteral("在企业微信群的“群设置 → 群机器人 → 添加机器人”中创建机器人，复制 Webhook "
                            "地址填入“机器人地址”；地址里的 key 就是它的密钥，请勿外传。")},
            {{QStringLiteral("飞书群机器人"), QStringLiteral("feishu")},
             K::Feishu,
             true,
             4000,
             {QStringLiteral("code"), QStringLiteral("StatusCode")},
             {{9499, 60}, {11232, 60}},
             robot_address,
             robot_placeholder,
             QStringLiteral("在飞书群的“设置 → 群机器人 → 添加机器人 → 自定义机器人”中创建，复制 Webhook "
                            "地址填入“机器人地址”。开启“签名校验”时，把密钥填入“加签密钥”。")},
            {{QStringLiteral("电子邮件"), QStringLiteral("email")},
             K::Email,
             false,
             0,
             {},
             {},
             QStringLiteral("邮件服务器"),
             QStringLiteral("例如 smtps://smtp.qq.com:465"),
             QStringLiteral("QQ、163 等邮箱需先在网页版邮箱的设置中开启 SMTP 服务，密码处填写生成的授权码。"
                            "QQ 邮箱服务器填 smtps://smtp.qq.com:465，163 邮箱填 smtps://smtp.163.com:465。")},
            {{QStringLiteral("通用 Webhook"), QStringLiteral("webhook")},
             K::Webhook,
             false,
             0,
             {},
             {},
             QStringLiteral("接收地址"),
             QStringLiteral("例如 https://example.com/hook"),
             QStringLiteral("程序向该地址发送 POST 请求，正文是 JSON：title、text 和 events（每条事件带 "
                            "event_id，可据此去掉重复）。接收方返回 2xx 即视为送达。")},
        };
    }();
    return table;
}

const ChannelEntry* find_channel_kind(const QString& key)
{
    for (const ChannelEntry& entry : CHANNEL_TABLE()) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

const ChannelEntry& channel_entry(ChannelKind kind)
{
    for (const ChannelEntry& entry : CHANNEL_TABLE()) {
        if (entry.kind == kind)
            return entry;
    }
    // Every kind has its row; reaching here means the table lost one.
    throw Error(QStringLiteral("不支持的通知渠道类型"));
}

QString channel_kind_label(const QString& key)
{
    const ChannelEntry* entry = find_channel_kind(key);
    return entry ? entry->label : key;
}

QStringList channel_extra_keys(ChannelKind kind)
{
    if (kind == ChannelKind::Email)
        return {channel_key::USER, channel_key::PASSWORD, channel_key::FROM, channel_key::TO};
    if (channel_entry(kind).signs)
        return {channel_key::SECRET};
    return {};
}

bool is_secret_key(ChannelKind kind, const QString& key)
{
    if (key == channel_key::SECRET || key == channel_key::PASSWORD)
        return true;
    return key == channel_key::URL && kind != ChannelKind::Email;
}

Json Channel::to_record() const
{
    Json record = Json::object({
        {channel_key::KIND, channel_entry(kind).key},
        {channel_key::NAME, name},
        {channel_key::ENABLED, enabled},
        {channel_key::URL, url},
    });
    for (const QString& key : channel_extra_keys(kind)) {
        if (key == channel_key::SECRET)
            record.insert(key, secret);
        else if (key == channel_key::USER)
            record.insert(key, user);
        else if (key == channel_key::PASSWORD)
            record.insert(key, password);
        else if (key == channel_key::FROM)
            record.insert(key, from);
        else if (key == channel_key::TO) {
            Json list = Json::array();
            for (const QString& address : to)
                list.append(address);
            record.insert(key, list);
        }
    }
    return record;
}

Channel Channel::from_record(const Json& record)
{
    Channel channel;
    if (const ChannelEntry* entry = find_channel_kind(member_text(record, channel_key::KIND)))
        channel.kind = entry->kind;
    channel.name = member_text(record, channel_key::NAME);
    const Json& enabled = record[channel_key::ENABLED];
    channel.enabled = !enabled.is_bool() || enabled.as_bool();
    channel.url = member_text(record, channel_key::URL);
    channel.secret = member_text(record, channel_key::SECRET);
    channel.user = member_text(record, channel_key::USER);
    channel.password = member_text(record, channel_key::PASSWORD);
    channel.from = member_text(record, channel_key::FROM);
    for (const Json& address : record[channel_key::TO].items())
        channel.to << address.as_string();
    return channel;
}

QString Channel::sender() const
{
    return from.isEmpty() ? user : from;
}

std::vector<std::pair<int, int>> token_spans(const QString& url)
{
    std::vector<std::pair<int, int>> spans;
    const auto is_token_char = [](QChar c) {
        const ushort u = c.unicode();
        return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '-' || u == '_' ||
               u == '.' || u == '~' || u == '%';
    };
    const int scheme_end = url.indexOf(QLatin1String("://"));
    const int authority_start = scheme_end < 0 ? 0 : scheme_end + 3;
    int authority_end = url.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const int at = url.indexOf(stop, authority_start);
        if (at >= 0 && at < authority_end)
            authority_end = at;
    }
    const int at_sign = url.lastIndexOf(QLatin1Char('@'), authority_end - 1);
    if (at_sign >= authority_start)
        spans.emplace_back(authority_start, at_sign - authority_start);
    int query = url.indexOf(QLatin1Char('?'), authority_end);
    int fragment = url.indexOf(QLatin1Char('#'), authority_end);
    if (fragment < 0)
        fragment = url.size();
    if (query < 0 || query > fragment)
        query = fragment;
    // Path segments that look like tokens: long runs of token characters with a digit in them.
    for (int start = authority_end; start < query;) {
        int end = url.indexOf(QLatin1Char('/'), start + 1);
        if (end < 0 || end > query)
            end = query;
        const int from = url[start] == QLatin1Char('/') ? start + 1 : start;
        const QStringRef segment = url.midRef(from, end - from);
        const bool digit = std::any_of(segment.begin(), segment.end(), [](QChar c) { return c.isDigit(); });
        if (segment.size() >= 16 && digit && std::all_of(segment.begin(), segment.end(), is_token_char))
            spans.emplace_back(from, end - from);
        start = end;
    }
    if (query < fragment) {
        for (int start = query + 1; start <= fragment;) {
            int end = url.indexOf(QLatin1Char('&'), start);
            if (end < 0 || end > fragment)
                end = fragment;
            const int equals = url.indexOf(QLatin1Char('='), start);
            const int value = equals >= 0 && equals < end ? equals + 1 : start;
            if (end > value)
                spans.emplace_back(value, end - value);
            start = end + 1;
        }
    }
    if (fragment + 1 < url.size())
        spans.emplace_back(fragment + 1, url.size() - fragment - 1);
    return spans;
}

QStringList reference_names(const QString& text)
{
    QStringList names;
    for (int at = text.indexOf(QLatin1String("${")); at >= 0; at = text.indexOf(QLatin1String("${"), at)) {
        const int end = reference_end(text, at);
        if (end < 0)
            throw Error(QStringLiteral("环境变量引用“%1”无效，应写作 ${名称}（字母、数字和下划线）")
                            .arg(cut_code_points(text.mid(at), 24)));
        names << text.mid(at + 2, end - at - 3);
        at = end;
    }
    return names;
}

bool has_reference(const QString& text)
{
    return text.contains(QLatin1String("${"));
}

bool only_references(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (int at = 0; at < text.size();) {
        if (!text.midRef(at).startsWith(QLatin1String("${")))
            return false;
        const int end = reference_end(text, at);
        if (end < 0)
            return false;
        at = end;
    }
    return true;
}

bool is_mail_address(const QString& text)
{
    static const QString FORBIDDEN = QStringLiteral("<>()[]\\,;:\"");
    const int at = text.indexOf(QLatin1Char('@'));
    if (at <= 0 || at != text.lastIndexOf(QLatin1Char('@')) || at == text.size() - 1)
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u <= 0x20 || u >= 0x7F || FORBIDDEN.contains(c))
            return false;
    }
    const QString domain = text.mid(at + 1);
    return !domain.startsWith(QLatin1Char('.')) && !domain.endsWith(QLatin1Char('.')) &&
           !domain.contains(QLatin1String(".."));
}

void check_channel_values(const Channel& channel, bool expanded)
{
    const QString& name = channel.name;
    const auto pending = [expanded](const QString& text) { return !expanded && has_reference(text); };
    // An address that carries a token is written empty to files and filled in from the
    // credential store before a run; only a run needs it.
    const bool kept_elsewhere = is_secret_key(channel.kind, channel_key::URL);
    if (channel.url.isEmpty() && expanded && kept_elsewhere)
        throw Error(missing_address(channel) +
                    QStringLiteral("（任务文件不保存含密钥的地址：请在桌面程序中填写，或写成 ${环境变量名}）"));
    if (channel.url.isEmpty() && !kept_elsewhere)
        throw Error(missing_address(channel));
    if (!channel.url.isEmpty() && !pending(channel.url)) {
        if (channel.is_email()) {
            check_mail_server(channel);
        } else {
            const QString scheme = split_url(channel.url).scheme.toLower();
            if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
                throw Error(QStringLiteral("通知渠道“%1”的地址必须以 http:// 或 https:// 开头").arg(name));
            try {
                normalize_url(channel.url);
            } catch (const Error& failure) {
                throw Error(QStringLiteral("通知渠道“%1”的地址无效：%2").arg(name, failure.message()));
            }
        }
    }
    for (const QString& secret : {channel.secret, channel.password}) {
        if (secret.contains(QChar(0)) || secret.contains(QLatin1Char('\r')) || secret.contains(QLatin1Char('\n')))
            throw Error(QStringLiteral("通知渠道“%1”的密钥或密码不能包含换行或空字符").arg(name));
    }
    if (!channel.is_email())
        return;
    if (channel.to.isEmpty())
        throw Error(QStringLiteral("通知渠道“%1”缺少收件地址").arg(name));
    for (const QString& address : channel.to) {
        if (!pending(address) && !is_mail_address(address))
            throw Error(QStringLiteral("通知渠道“%1”的收件地址“%2”无效").arg(name, address));
    }
    const QString sender = channel.sender();
    if (sender.isEmpty())
        throw Error(QStringLiteral("通知渠道“%1”缺少发件地址（或填写邮箱用户名）").arg(name));
    if (!pending(sender) && !is_mail_address(sender))
        throw Error(QStringLiteral("通知渠道“%1”的发件地址“%2”无效").arg(name, sender));
    if (channel.user.isEmpty() && !channel.password.isEmpty())
        throw Error(QStringLiteral("通知渠道“%1”填写了密码但没有用户名").arg(name));
    if (!pending(channel.user) &&
        std::any_of(channel.user.begin(), channel.user.end(), [](QChar c) { return c.unicode() < 0x20; }))
        throw Error(QStringLiteral("通知渠道“%1”的用户名无效").arg(name));
}

Json validate_channels(const Json& value)
{
    if (!value.is_array())
        throw Error(QStringLiteral("通知渠道列表格式无效"));
    if (value.size() > MAX_CHANNELS)
        throw Error(QStringLiteral("通知渠道最多 %1 个").arg(MAX_CHANNELS));
    static const QStringList KNOWN = {channel_key::KIND,     channel_key::NAME,   channel_key::ENABLED,
                                      channel_key::URL,      channel_key::SECRET, channel_key::USER,
                                      channel_key::PASSWORD, channel_key::FROM,   channel_key::TO};
    Json list = Json::array();
    QSet<QString> names;
    int index = 0;
    for (const Json& item : value.items()) {
        if (!item.is_object())
            throw Error(QStringLiteral("%1格式无效，应为对象").arg(who(QString(), index)));
        const Json& name_value = item[channel_key::NAME];
        const QString name = name_value.is_string() ? trim_space(name_value.as_string()) : QString();
        for (const Json::Member& member : item.members()) {
            if (!KNOWN.contains(member.first))
                throw Error(QStringLiteral("%1含有未知的设置项“%2”").arg(who(name, index), member.first));
        }
        const Json& kind_value = item[channel_key::KIND];
        const ChannelEntry* entry = kind_value.is_string() ? find_channel_kind(kind_value.as_string()) : nullptr;
        if (!entry)
            throw Error(
                QStringLiteral("%1的类型“%2”不受支持，可选：webhook、dingtalk、wecom、feishu、email")
                    .arg(who(name, index), kind_value.is_string() ? kind_value.as_string() : json_line(kind_value)));
        const ChannelKind kind = entry->kind;
        if (name.isEmpty())
            throw Error(QStringLiteral("%1缺少名称").arg(who(QString(), index)));
        if (code_point_length(name) > MAX_CHANNEL_NAME || breaks_header_line(name))
            throw Error(QStringLiteral("通知渠道名称“%1”无效：最多 %2 个字，不能换行")
                            .arg(cut_code_points(name, MAX_CHANNEL_NAME), QString::number(MAX_CHANNEL_NAME)));
        if (names.contains(name))
            throw Error(QStringLiteral("通知渠道名称“%1”重复").arg(name));
        names.insert(name);

        Channel channel;
        channel.kind = kind;
        channel.name = name;
        if (!item.contains(channel_key::URL))
            throw Error(missing_address(channel));
        if (const Json* enabled = item.find(channel_key::ENABLED)) {
            if (!enabled->is_bool())
                throw Error(QStringLiteral("通知渠道“%1”的启用状态应为勾选状态").arg(name));
            channel.enabled = enabled->as_bool();
        }
        const QStringList used = QStringList{channel_key::URL} + channel_extra_keys(kind);
        for (const QString& key : used) {
            const Json* given = item.find(key);
            if (key == channel_key::TO) {
                if (!given)
                    continue;
                bool texts = given->is_array();
                for (const Json& address : given->items())
                    texts = texts && address.is_string();
                if (!texts)
                    throw Error(QStringLiteral("通知渠道“%1”的收件地址应为文字列表").arg(name));
                for (const Json& address : given->items()) {
                    const QString trimmed = trim_space(address.as_string());
                    if (!trimmed.isEmpty())
                        channel.to << trimmed;
                }
                continue;
            }
            if (given && !given->is_string())
                throw Error(QStringLiteral("通知渠道“%1”的 %2 应为文字").arg(name, key));
            const QString text = given ? given->as_string() : QString();
            // A secret is used exactly as typed.
            const QString kept = key == channel_key::SECRET || key == channel_key::PASSWORD ? text : trim_space(text);
            try {
                reference_names(kept);
            } catch (const Error& failure) {
                // The message quotes the text; a secret's is never shown.
                if (is_secret_key(kind, key))
                    throw Error(
                        QStringLiteral("通知渠道“%1”的 %2 中有无效的环境变量引用，应写作 ${名称}（字母、数字和下划线）")
                            .arg(name, key));
                throw Error(QStringLiteral("通知渠道“%1”的 %2 中%3").arg(name, key, failure.message()));
            }
            if (key == channel_key::URL)
                channel.url = kept;
            else if (key == channel_key::SECRET)
                channel.secret = kept;
            else if (key == channel_key::USER)
                channel.user = kept;
            else if (key == channel_key::PASSWORD)
                channel.password = kept;
            else if (key == channel_key::FROM)
                channel.from = kept;
        }
        for (const QString& address : channel.to) {
            try {
                reference_names(address);
            } catch (const Error& failure) {
                throw Error(QStringLiteral("通知渠道“%1”的 to 中%2").arg(name, failure.message()));
            }
        }
        check_channel_values(channel, false);
        list.append(channel.to_record());
        ++index;
    }
    return list;
}

std::vector<Channel> channels_of(const Json& config)
{
    std::vector<Channel> channels;
    for (const Json& record : config[CHANNELS_KEY].items())
        channels.push_back(Channel::from_record(record));
    return channels;
}

Json safe_channels(const Json& channels)
{
    Json copy = channels;
    for (Json& record : copy.items()) {
        if (!record.is_object())
            continue;
        // An unknown kind is treated as one whose address carries a token: nothing leaks.
        const ChannelEntry* entry = find_channel_kind(member_text(record, channel_key::KIND));
        const ChannelKind kind = entry ? entry->kind : ChannelKind::Webhook;
        for (Json::Member& member : record.members()) {
            if (!is_secret_key(kind, member.first) || !member.second.is_string())
                continue;
            const QString& text = member.second.as_string();
            // An address keeps its plain parts when every part that carries a token is a reference.
            bool referenced = only_references(text);
            if (member.first == channel_key::URL && has_reference(text)) {
                const auto spans = token_spans(text);
                referenced = std::all_of(spans.begin(), spans.end(), [&text](const std::pair<int, int>& span) {
                    return only_references(text.mid(span.first, span.second));
                });
            }
            if (!referenced)
                member.second = Json(QString());
        }
    }
    return copy;
}

} // namespace lumivale
