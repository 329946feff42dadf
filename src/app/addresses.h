#pragma once

#include <QString>

// Web addresses: splitting, host and port, the canonical form.
namespace lumivale {

// The parts of an address as written: scheme ":" "//" authority path "?" query; the fragment is
// dropped. Parts that are not there are empty.
struct UrlParts
{
    QString scheme;
    QString authority;
    QString path;
    QString query;
};
UrlParts split_url(const QString& text);

// The host and port of an authority, user information dropped: an IPv6 literal without its
// brackets (`bracketed` set), the port as written after ":" (empty without one). Throws Error
// with the user's message for a "[" without "]" or anything but ":port" after the "]".
struct HostPort
{
    QString host;
    QString port;
    bool bracketed = false;
};
HostPort split_host_port(const QString& authority);

// Why an address with another scheme (or none) is refused.
inline const QString URL_SCHEME_MESSAGE = QStringLiteral("网址必须以 http:// 或 https:// 开头");

// The canonical form of a web address; throws Error with the user's message.
QString normalize_url(const QString& value);
// True when the text, lower-cased, starts with http://, https:// or www.
bool is_url(const QString& value);
// True when the text starts like an address with another or a misspelt scheme ("htp://",
// "http:/", "ftp://": a scheme of two or more characters, a colon and a slash), which would
// otherwise be taken for a path. A drive letter ("C:/") is one character and never counts.
bool looks_like_address(const QString& value);

} // namespace lumivale
