#include "app/helpers.h"

#include <algorithm>
#include <cstdlib>

#include <idn-free.h>
#include <idna.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include "app/file_sync.h"
#include "app/json.h"
#include "app/platform_paths.h"
#include "app/replacing_file.h"
#include "app/text.h"

namespace lumivale {

namespace {

QString two_digits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// ---- paths ----

QString join_path(const QString& folder, const QString& name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString parent_path(const QString& path)
{
    const int root = path_root_length(path);
    if (path.size() <= root)
        return path;
    return path.left(std::max(int(path.lastIndexOf(QLatin1Char('/'))), root));
}

// ---- names ----

bool is_name_edge(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('.');
}

QString strip_name_edges(const QString& text)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && is_name_edge(text[begin]))
        ++begin;
    while (end > begin && is_name_edge(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

bool is_reserved_device(const QString& stem)
{
    static const QSet<QString> names = [] {
        QSet<QString> set{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"), QStringLiteral("NUL")};
        // Windows also reserves the superscript-digit forms: a file named COM¹ cannot be created.
        const QString digits = QStringLiteral("0123456789\u00B9\u00B2\u00B3");
        for (const QChar digit : digits) {
            set.insert(QStringLiteral("COM") + digit);
            set.insert(QStringLiteral("LPT") + digit);
        }
        return set;
    }();
    return names.contains(stem);
}

// ---- addresses ----

[[noreturn]] void fail_scheme()
{
    throw Error(QStringLiteral("网址必须以 http:// 或 https:// 开头"));
}

[[noreturn]] void fail_port()
{
    throw Error(QStringLiteral("网址端口无效"));
}

[[noreturn]] void fail_host(const QString& reason)
{
    throw Error(QStringLiteral("网址域名无效：") + reason);
}

struct UrlParts
{
    QString scheme;
    QString authority;
    QString path;
    QString query;
};

// Generic URI splitting: scheme ":" "//" authority path "?" query "#" fragment (fragment dropped).
UrlParts split_url(const QString& text)
{
    UrlParts parts;
    int i = 0;
    const int n = text.size();
    auto find_any = [&](int from, const char* stops) {
        for (int k = from; k < n; ++k) {
            const ushort u = text[k].unicode();
            for (const char* s = stops; *s; ++s) {
                if (u == ushort(*s))
                    return k;
            }
        }
        return n;
    };
    const int scheme_end = find_any(0, ":/?#");
    if (scheme_end < n && text[scheme_end] == QLatin1Char(':') && scheme_end > 0) {
        parts.scheme = text.left(scheme_end);
        i = scheme_end + 1;
    }
    if (text.midRef(i, 2) == QLatin1String("//")) {
        const int end = find_any(i + 2, "/?#");
        parts.authority = text.mid(i + 2, end - i - 2);
        i = end;
    }
    const int path_end = find_any(i, "?#");
    parts.path = text.mid(i, path_end - i);
    i = path_end;
    if (i < n && text[i] == QLatin1Char('?')) {
        const int end = find_any(i + 1, "#");
        parts.query = text.mid(i + 1, end - i - 1);
    }
    return parts;
}

bool is_ipv6_literal_char(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || u == ':' || u == '.' || u == '%' || u == '-' ||
           u == '_' || u == '~';
}

// Controls, blanks and the characters that end or split a host. IDNA's mapping can produce them
// from harmless-looking ones (／ gives "/", ⁉ gives "!?"), and the address would then name
// another host or path than the one shown.
bool is_forbidden_host_char(QChar c)
{
    const ushort u = c.unicode();
    return u <= 0x20 || u == 0x7F || u == '#' || u == '/' || u == ':' || u == '?' || u == '@' || u == '[' ||
           u == '\\' || u == ']';
}

// IDNA 2003 ToASCII of a host; throws with the converter's message.
QString idna_ascii(const QByteArray& utf8)
{
    char* out = nullptr;
    const int rc = idna_to_ascii_8z(utf8.constData(), &out, 0);
    if (rc != IDNA_SUCCESS) {
        if (out)
            idn_free(out);
        fail_host(QString::fromUtf8(idna_strerror(Idna_rc(rc))));
    }
    const QString ascii = QString::fromUtf8(out);
    idn_free(out);
    return ascii;
}

QString host_to_ascii(const QString& host)
{
    if (host.contains(QChar(0)))
        fail_host(QStringLiteral("包含空字符"));
    const QString ascii = idna_ascii(host.toUtf8());
    if (std::any_of(ascii.begin(), ascii.end(), is_forbidden_host_char))
        fail_host(QStringLiteral("包含不允许的字符"));
    // The mapping can produce dots as well ("…" gives "..."): the result must be a host by itself.
    if (idna_ascii(ascii.toUtf8()) != ascii)
        fail_host(QStringLiteral("包含不允许的字符"));
    return ascii;
}

// ---- sources text ----

QString strip_quotes(const QString& text)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && text[begin] == QLatin1Char('"'))
        ++begin;
    while (end > begin && text[end - 1] == QLatin1Char('"'))
        --end;
    return text.mid(begin, end - begin);
}

bool is_name_char(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// The value of an environment variable, or nothing when it is not set.
std::optional<QString> environment(const QString& name)
{
    const QByteArray key = name.toLocal8Bit();
    if (name.isEmpty() || !qEnvironmentVariableIsSet(key.constData()))
        return std::nullopt;
    return qEnvironmentVariable(key.constData());
}

// One record of ";"-separated values: quoted values may hold separators, a doubled quote inside
// quotes is one quote, blanks right after a separator are skipped, and an unclosed quote runs to
// the end.
QStringList read_csv_record(const QString& text)
{
    enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted };
    QStringList fields;
    QString field;
    State state = State::FieldStart;
    for (const QChar c : text) {
        switch (state) {
        case State::FieldStart:
            if (c == QLatin1Char('"')) {
                state = State::Quoted;
            } else if (c == QLatin1Char(' ')) {
                // skipped
            } else if (c == QLatin1Char(';')) {
                fields.append(QString());
            } else {
                field += c;
                state = State::Unquoted;
            }
            break;
        case State::Unquoted:
            if (c == QLatin1Char(';')) {
                fields.append(field);
                field.clear();
                state = State::FieldStart;
            } else {
                field += c;
            }
            break;
        case State::Quoted:
            if (c == QLatin1Char('"'))
                state = State::QuoteInQuoted;
            else
                field += c;
            break;
        case State::QuoteInQuoted:
            if (c == QLatin1Char('"')) {
                field += c;
                state = State::Quoted;
            } else if (c == QLatin1Char(';')) {
                fields.append(field);
                field.clear();
                state = State::FieldStart;
            } else {
                field += c;
                state = State::Unquoted;
            }
            break;
        }
    }
    if (!text.isEmpty())
        fields.append(field);
    return fields;
}

QStringList clean_inputs(const QStringList& values)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString& value : values) {
        const QString cleaned = strip_quotes(trim_space(value));
        if (cleaned.isEmpty() || seen.contains(cleaned))
            continue;
        seen.insert(cleaned);
        out.append(cleaned);
    }
    return out;
}

} // namespace

QString now_text()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    const int offset = now.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("%1-%2-%3T%4:%5:%6%7%8:%9")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(two_digits(date.month()), two_digits(date.day()), two_digits(time.hour()), two_digits(time.minute()),
             two_digits(time.second()), offset < 0 ? QStringLiteral("-") : QStringLiteral("+"),
             two_digits(minutes / 60), two_digits(minutes % 60));
}

QString path_key(const QString& path)
{
    QString absolute = QDir::fromNativeSeparators(path);
    if (path_root_length(absolute) == 0)
        absolute = join_path(QDir::currentPath(), absolute);
    const int root = path_root_length(absolute);
    QString current = absolute.left(root);
    // Below a missing folder nothing exists, so those segments are taken as written.
    int missing_depth = 0;
    const QStringList segments = absolute.mid(root).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& segment : segments) {
        if (segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            current = parent_path(current);
            if (missing_depth > 0)
                --missing_depth;
            continue;
        }
        const QString next = join_path(current, segment);
        if (missing_depth == 0) {
            const QString canonical = QFileInfo(next).canonicalFilePath();
            if (!canonical.isEmpty()) {
                current = canonical;
                continue;
            }
        }
        current = next;
        ++missing_depth;
    }
    return native_path_key(current);
}

QString path_key_windows(const QString& resolved)
{
    QString key = resolved.toLower();
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return key;
}

QString stable_id(const QString& value)
{
    return QString::fromLatin1(QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString clean_name(const QString& value, int limit)
{
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    QString name = value;
    for (QChar& c : name) {
        if (c.unicode() < 0x20 || forbidden.contains(c))
            c = QLatin1Char('_');
    }
    name = strip_name_edges(name);
    name = strip_name_edges(cut_code_points(name, std::max(limit, 0)));
    if (name.isEmpty())
        return QStringLiteral("未命名");
    if (is_reserved_device(name.section(QLatin1Char('.'), 0, 0).toUpper()))
        name.prepend(QLatin1Char('_'));
    return name;
}

QString normalize_url(const QString& value)
{
    QString text = trim_space(value);
    if (text.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        text.prepend(QLatin1String("https://"));
    text.remove(QLatin1Char('\t'));
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));

    const UrlParts parts = split_url(text);
    const QString scheme = parts.scheme.toLower();
    const int at = parts.authority.lastIndexOf(QLatin1Char('@'));
    const QString host_port = parts.authority.mid(at + 1);

    QString host;
    QString port;
    bool bracketed = false;
    if (host_port.startsWith(QLatin1Char('['))) {
        const int close = host_port.indexOf(QLatin1Char(']'));
        if (close < 0)
            fail_host(QStringLiteral("IPv6 地址缺少右方括号"));
        bracketed = true;
        host = host_port.mid(1, close - 1);
        const QString rest = host_port.mid(close + 1);
        if (!rest.isEmpty() && rest[0] != QLatin1Char(':'))
            fail_port();
        port = rest.mid(1);
    } else {
        const int colon = host_port.indexOf(QLatin1Char(':'));
        host = colon < 0 ? host_port : host_port.left(colon);
        port = colon < 0 ? QString() : host_port.mid(colon + 1);
    }
    host = host.toLower();

    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || host.isEmpty())
        fail_scheme();
    if (at >= 0)
        throw Error(QStringLiteral("网址中不能包含账号密码，请在高级设置的请求头中配置"));

    int port_value = -1;
    if (!port.isEmpty()) {
        port_value = 0;
        for (const QChar c : port) {
            if (c.unicode() < '0' || c.unicode() > '9')
                fail_port();
            port_value = port_value * 10 + (c.unicode() - '0');
            if (port_value > 65535)
                fail_port();
        }
    }

    QString ascii_host;
    if (bracketed) {
        // An IPv6 literal is an address, not a name: it never goes through IDNA.
        if (!host.contains(QLatin1Char(':')) || !std::all_of(host.begin(), host.end(), is_ipv6_literal_char))
            fail_host(QStringLiteral("IPv6 地址格式错误"));
        ascii_host = host;
    } else {
        if (host.contains(QLatin1Char('[')) || host.contains(QLatin1Char(']')))
            fail_host(QStringLiteral("方括号位置错误"));
        ascii_host = host_to_ascii(host);
    }
    if (ascii_host.contains(QLatin1Char(':')))
        ascii_host = QLatin1Char('[') + ascii_host + QLatin1Char(']');

    const int default_port = scheme == QLatin1String("http") ? 80 : 443;
    if (port_value > 0 && port_value != default_port)
        ascii_host += QLatin1Char(':') + QString::number(port_value);

    QString url = scheme + QLatin1String("://") + ascii_host;
    url += parts.path.isEmpty() ? QStringLiteral("/") : parts.path;
    if (!parts.query.isEmpty())
        url += QLatin1Char('?') + parts.query;
    return url;
}

bool is_url(const QString& value)
{
    const QString lower = value.toLower();
    return lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://")) ||
           lower.startsWith(QLatin1String("www."));
}

QString expand_path(const QString& text)
{
    QString source = text;
    if (source.startsWith(QLatin1Char('~')) && (source.size() == 1 || is_home_separator(source[1])))
        source = QDir::toNativeSeparators(QDir::homePath()) + source.mid(1);

    QString out;
    out.reserve(source.size());
    const int n = source.size();
    int i = 0;
    while (i < n) {
        const QChar c = source[i];
        if (c == QLatin1Char('%')) {
            const int close = source.indexOf(QLatin1Char('%'), i + 1);
            if (close > i + 1) {
                const QString reference = source.mid(i, close - i + 1);
                out += environment(source.mid(i + 1, close - i - 1)).value_or(reference);
                i = close + 1;
                continue;
            }
        } else if (c == QLatin1Char('$') && i + 1 < n) {
            if (source[i + 1] == QLatin1Char('{')) {
                const int close = source.indexOf(QLatin1Char('}'), i + 2);
                if (close > i + 2) {
                    const QString reference = source.mid(i, close - i + 1);
                    out += environment(source.mid(i + 2, close - i - 2)).value_or(reference);
                    i = close + 1;
                    continue;
                }
            } else if (is_name_char(source[i + 1])) {
                int end = i + 1;
                while (end < n && is_name_char(source[end]))
                    ++end;
                const QString reference = source.mid(i, end - i);
                out += environment(source.mid(i + 1, end - i - 1)).value_or(reference);
                i = end;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

QStringList split_inputs(const QString& text)
{
    const QString trimmed = trim_space(text);
    if (trimmed.isEmpty())
        return {};

    const QString expanded = expand_path(strip_quotes(trimmed));
    if (!expanded.isEmpty() && QFileInfo::exists(expanded))
        return {expanded};

    if (trimmed.startsWith(QLatin1Char('['))) {
        const Json list = parse_json(trimmed);
        if (!list.is_array())
            throw Error(QStringLiteral("输入列表必须是字符串数组"));
        QStringList values;
        for (const Json& item : list.items()) {
            if (!item.is_string())
                throw Error(QStringLiteral("输入列表必须是字符串数组"));
            values.append(item.as_string());
        }
        return clean_inputs(values);
    }

    if (is_url(trimmed) && !trimmed.contains(QLatin1Char('\n')) && !trimmed.contains(QLatin1String("; ")) &&
        !trimmed.contains(QLatin1String(";http"), Qt::CaseInsensitive))
        return clean_inputs({trimmed});

    QString record = trimmed;
    record.remove(QLatin1Char('\r'));
    record.replace(QLatin1Char('\n'), QLatin1Char(';'));
    return clean_inputs(read_csv_record(record));
}

QString join_inputs(const QStringList& items)
{
    if (items.isEmpty())
        return QString();
    if (items.size() == 1)
        return items.first();
    std::vector<Json> values;
    values.reserve(size_t(items.size()));
    for (const QString& item : items)
        values.emplace_back(item);
    return json_line(Json::array(std::move(values)));
}

void atomic_json(const QString& path, const Json& data)
{
    // Serialised before anything touches the disk, so a value that cannot be written changes nothing.
    const QByteArray bytes = json_indented(data, native_line_break()).toUtf8();

    const QFileInfo target(path);
    const QString destination = target.absoluteFilePath();
    ReplacingFile file(target.absolutePath(), QStringLiteral(".pq-"));
    if (file.write(bytes) != bytes.size() || !flush_to_disk(file))
        throw Error(QStringLiteral("无法写入文件：%1（%2）").arg(native(destination), file.errorString()));
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("无法写入文件：%1（%2）").arg(native(destination), file.errorString()));

    QString reason;
    if (!file.replace(destination, &reason))
        throw Error(QStringLiteral("无法替换文件：%1（%2）").arg(native(destination), reason));
}

QString display_value(const std::optional<QString>& value, int limit)
{
    if (!value)
        return QStringLiteral("（字段缺失）");
    QString text = *value;
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QStringLiteral(" \u23CE "));
    limit = std::max(limit, 0);
    if (code_point_length(text) > limit)
        return cut_code_points(text, limit) + QStringLiteral("\u2026");
    return text;
}

} // namespace lumivale
