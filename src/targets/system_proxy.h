#pragma once

#include <QString>

namespace lumivale {

// The proxy address the system's settings name for `url` ("http://host:port"), or empty when
// the system says direct or has nothing to say. Only Windows has such settings; elsewhere the
// environment's proxy variables, which libcurl reads itself, are the system's settings.
QString system_proxy_for(const QString& url);

} // namespace lumivale
