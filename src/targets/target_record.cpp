#include "targets/target_record.h"

#include <QByteArray>
#include <QFileInfo>

#include "app/error.h"
#include "app/addresses.h"
#include "app/names.h"
#include "app/paths.h"
#include "app/text.h"
#include "targets/list_formats.h"

namespace lumivale {

namespace {

// Only "%" and two hexadecimal digits is an escape; any other "%" stays as written (Qt's own
// decoder would turn "%zz" into a made-up byte). The bytes are read as UTF-8, invalid sequences
// replaced.
QString percent_decoded(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (int i = 0; i < bytes.size(); ++i) {
        const int high =
            bytes[i] == '%' && i + 2 < bytes.size() ? hex_value(static_cast<unsigned char>(bytes[i + 1])) : -1;
        const int low = high >= 0 ? hex_value(static_cast<unsigned char>(bytes[i + 2])) : -1;
        if (low >= 0) {
            out.append(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.append(bytes[i]);
        }
    }
    return QString::fromUtf8(out);
}

// The host name (no port, no IPv6 brackets) and the decoded path of a normalised address.
QString address_label(const QString& url)
{
    const UrlParts parts = split_url(url);
    const QString host = split_host_port(parts.authority).host.toLower();
    const QString& path = parts.path;
    const QString decoded = percent_decoded(path);
    return host + QString(decoded).replace(QLatin1Char('/'), QLatin1Char('_'));
}

} // namespace

Json target_record(const QString& locator, const QString& origin, const QString& relative, const QString& label)
{
    if (is_url(locator))
        return canonical_target_record(TARGET_URL, normalize_url(locator), origin, relative, label);
    if (locator.isEmpty() || !QFileInfo(locator).isFile())
        throw Error(QStringLiteral("清单中应填写有效的 HTTP / HTTPS 网址"));
    // Named as the file is: the path key is lower-cased where the file system ignores case.
    const QString name =
        label.isEmpty() ? file_stem(QFileInfo(QFileInfo(locator).canonicalFilePath()).fileName()) : label;
    return canonical_target_record(TARGET_FILE, path_key(locator), origin, relative, name);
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
