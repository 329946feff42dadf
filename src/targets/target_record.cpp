#include "targets/target_record.h"

#include <QByteArray>
#include <QFileInfo>

#include "app/error.h"
#include "app/helpers.h"
#include "targets/list_formats.h"

namespace lumivale {

namespace {

// Host name (no port, no IPv6 brackets) and the path of a normalised address.
void split_address(const QString& url, QString& host, QString& path)
{
    const int scheme_end = url.indexOf(QStringLiteral("://"));
    const int start = scheme_end < 0 ? 0 : scheme_end + 3;
    int end = start;
    while (end < url.size() && url.at(end) != QLatin1Char('/') && url.at(end) != QLatin1Char('?'))
        ++end;
    QString netloc = url.mid(start, end - start);
    if (netloc.startsWith(QLatin1Char('['))) {
        const int close = netloc.indexOf(QLatin1Char(']'));
        host = netloc.mid(1, close < 0 ? -1 : close - 1);
    } else {
        const int colon = netloc.indexOf(QLatin1Char(':'));
        host = colon < 0 ? netloc : netloc.left(colon);
    }
    host = host.toLower();
    const int query = url.indexOf(QLatin1Char('?'), end);
    path = url.mid(end, query < 0 ? -1 : query - end);
}

QString address_label(const QString& url)
{
    QString host;
    QString path;
    split_address(url, host, path);
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(path.toUtf8()));
    return host + QString(decoded).replace(QLatin1Char('/'), QLatin1Char('_'));
}

} // namespace

Json target_record(const QString& locator, const QString& origin, const QString& relative, const QString& label)
{
    if (is_url(locator))
        return canonical_target_record(TARGET_URL, normalize_url(locator), origin, relative, label);
    if (locator.isEmpty() || !QFileInfo(locator).isFile())
        throw Error(QStringLiteral("清单中应填写有效的 HTTP / HTTPS 网址"));
    return canonical_target_record(TARGET_FILE, path_key(locator), origin, relative, label);
}

Json canonical_target_record(const QString& kind, const QString& locator, const QString& origin,
                             const QString& relative, const QString& label)
{
    QString name = label;
    if (name.isEmpty())
        name = kind == TARGET_URL ? address_label(locator) : file_stem(QFileInfo(locator).fileName());
    return Json::object({{target_key::ID, stable_id(kind + QLatin1Char(':') + locator)},
                         {target_key::LOCATOR, locator},
                         {target_key::KIND, kind},
                         {target_key::ORIGIN, origin},
                         {target_key::RELATIVE_PATH, relative},
                         {target_key::LABEL, clean_name(name)}});
}

} // namespace lumivale
