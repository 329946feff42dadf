#include "targets/curl_library.h"

#include <QtGlobal>

// Every system but Windows: the library of ABI 4 (unchanged since libcurl 7.16).
#ifndef Q_OS_WIN

namespace lumivale {

QStringList curl_library_names()
{
#ifdef Q_OS_MACOS
    return {QStringLiteral("libcurl.4.dylib"), QStringLiteral("libcurl.dylib")};
#else
    return {QStringLiteral("libcurl.so.4"), QStringLiteral("libcurl.so")};
#endif
}

} // namespace lumivale

#endif
