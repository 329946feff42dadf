#include "app/addresses.h"

#include <algorithm>

#include <idn-free.h>
#include <idna.h>

#include "app/error.h"
#include "app/text.h"

namespace lumivale {

namespace {

[[noreturn]] void fail_scheme()
{
    throw Error(URL_SCHEME_MESSAGE);
}

[[noreturn]] void fail_port()
{
    throw Error(QStringLiteral("网址端口无效"));
}

[[noreturn]] void fail_host(const QString& reason)
{
    throw Error(QStringLiteral("网址域名无效：") + reason);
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

} // namespace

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

HostPort split_host_port(const QString& authority)
{
    const QString host_port = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    HostPort parts;
    if (host_port.startsWith(QLatin1Char('['))) {
        const int close = host_port.indexOf(QLatin1Char(']'));
        if (close < 0)
            fail_host(QStringLiteral("IPv6 地址缺少右方括号"));
        parts.bracketed = true;
        parts.host = host_port.mid(1, close - 1);
        const QString rest = host_port.mid(close + 1);
        if (!rest.isEmpty() && rest[0] != QLatin1Char(':'))
            fail_port();
        parts.port = rest.mid(1);
    } else {
        const int colon = host_port.indexOf(QLatin1Char(':'));
        parts.host = colon < 0 ? host_port : host_port.left(colon);
        parts.port = colon < 0 ? QString() : host_port.mid(colon + 1);
    }
    return parts;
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
    const HostPort host_port = split_host_port(parts.authority);
    const QString host = host_port.host.toLower();
    const QString& port = host_port.port;
    const bool bracketed = host_port.bracketed;

    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || host.isEmpty())
        fail_scheme();
    if (at >= 0)
        throw Error(QStringLiteral("网址中不能包含账号密码，请在高级设置的请求头中配置"));
    // A space is never sent as typed (the request line would break) and is not re-encoded here:
    // most often it is a name typed after the address.
    const QChar space = QLatin1Char(' ');
    if (parts.path.contains(space) || parts.query.contains(space))
        throw Error(
            QStringLiteral("网址中不能有空格：请删除空格或写成 %20（清单中的名称请用 Tab 或名称列与网址分开）"));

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

bool looks_like_address(const QString& value)
{
    const QString text = trim_space(value);
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon < 2 || colon + 1 >= text.size() || text.at(colon + 1) != QLatin1Char('/'))
        return false;
    const auto ascii_letter = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    };
    if (!ascii_letter(text.at(0)))
        return false;
    for (int i = 1; i < colon; ++i) {
        const QChar c = text.at(i);
        if (!ascii_letter(c) && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && c != QLatin1Char('+') &&
            c != QLatin1Char('-') && c != QLatin1Char('.'))
            return false;
    }
    return true;
}

} // namespace lumivale
