#include "ui/shell/components.h"

#include <pcre2.h>

#include <QStringList>

#include "targets/curl_library.h"
#include "app/error.h"

namespace lumivale {

namespace {

QString http_client_problem()
{
    if (!curl_library_loaded()) {
        // Loading libcurl and all it pulls in (TLS, Kerberos, LDAP...) costs more than the rest of
        // the start: here it is only found; the first fetch loads it and checks what it speaks.
        if (curl_library_present())
            return QString();
        return QStringLiteral("未找到网络组件 libcurl（%1）").arg(curl_library_names().join(QStringLiteral("、")));
    }
    try {
        curl_library();
    } catch (const Error& error) {
        return error.message();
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
