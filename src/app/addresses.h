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

// The canonical form of a web address; throws Error with the user's message.
QString normalize_url(const QString& value);
// True when the text, lower-cased, starts with http://, https:// or www.
bool is_url(const QString& value);

} // namespace lumivale
