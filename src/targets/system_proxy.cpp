#include "targets/system_proxy.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QUrl>
#endif

namespace lumivale {

QString system_proxy_for(const QString& url)
{
#ifdef Q_OS_WIN
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(url)));
    for (const QNetworkProxy& proxy : proxies) {
        if (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy)
            return QStringLiteral("http://%1:%2").arg(proxy.hostName(), QString::number(proxy.port()));
        if (proxy.type() == QNetworkProxy::Socks5Proxy)
            return QStringLiteral("socks5h://%1:%2").arg(proxy.hostName(), QString::number(proxy.port()));
        if (proxy.type() == QNetworkProxy::NoProxy)
            return QString();
    }
    return QString();
#else
    Q_UNUSED(url);
    return QString();
#endif
}

} // namespace lumivale
