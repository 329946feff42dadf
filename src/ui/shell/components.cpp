#include "ui/shell/components.h"

#include <pcre2.h>

#include <QStringList>

#include "targets/curl_library.h"
#include "app/error.h"

namespace lumivale {

namespace {

QString http_client_problem()
{
    const CurlLibrary* curl = nullptr;
    try {
        curl = &curl_library();
    } catch (const Error& error) {
        return error.message();
    }
    const curl_version_info_data* info = curl->version_info(CURLVERSION_NOW);
    if (!info)
        return QStringLiteral("无法读取 libcurl 的版本信息");
    QStringList protocols;
    for (const char* const* protocol = info->protocols; protocol && *protocol; ++protocol)
        protocols.append(QString::fromLatin1(*protocol));
    const QString version = QString::fromLatin1(info->version);
    for (const char* needed : {"http", "https"}) {
        if (!protocols.contains(QLatin1String(needed), Qt::CaseInsensitive))
            return QStringLiteral("libcurl %1 不支持 %2 协议").arg(version, QString::fromLatin1(needed).toUpper());
    }
    return QString();
}

QString regex_engine_problem()
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    static const char16_t pattern[] = u"\\d+\\s\\w";
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                     PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (code) {
        pcre2_code_free(code);
        return QString();
    }
    PCRE2_UCHAR buffer[256] = {};
    pcre2_get_error_message(error, buffer, 256);
    return QStringLiteral("PCRE2 无法编译 Unicode 正则表达式：") +
           QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer));
}

} // namespace

QString component_problem()
{
    QStringList problems;
    for (const QString& problem : {http_client_problem(), regex_engine_problem()}) {
        if (!problem.isEmpty())
            problems.append(problem);
    }
    return problems.join(QLatin1Char('\n'));
}

} // namespace lumivale
