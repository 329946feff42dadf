#include "targets/curl_library.h"

#include <QtGlobal>

// Windows: the DLL beside the program, by the names the usual builds give it.
#ifdef Q_OS_WIN

namespace lumivale {

QStringList curl_library_names()
{
    return {QStringLiteral("libcurl.dll"), QStringLiteral("libcurl-x64.dll"), QStringLiteral("libcurl-4.dll"),
            QStringLiteral("libcurl-d.dll"), QStringLiteral("curl.dll")};
}

} // namespace lumivale

#endif
