#include "shots/screenshot_site.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace lumivale {

namespace {

QByteArray page_for(const QByteArray& path)
{
    if (path.startsWith("/shop/")) {
        const QByteArray n = path.mid(6);
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>星河 X" + n +
               " 手机 - 星河数码旗舰店</title></head><body><div id=\"app\">加载中</div><script>"
               "setTimeout(() => { document.getElementById('app').innerHTML ="
               " '<h1 class=\"product-name\">星河 X" +
               n +
               " 手机</h1><div class=\"price-box\"><span class=\"label\">"
               "到手价</span><span class=\"price\">¥" +
               QByteArray::number(1999 - n.toInt() * 100) +
               ".00</span></div><p class=\"stock\">库存：有货</p>'; }, 150);</script></body></html>";
    }
    if (path == "/notice")
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>公告 - 星河数码</title></head><body>"
               "<h1>618 限时优惠</h1><p>活动价 <span class=\"price\">¥1299.00</span></p></body></html>";
    return QByteArray();
}

// Answers one request per connection: the page of the request line's path, or 404.
void answer(QTcpSocket* socket)
{
    QByteArray* request = new QByteArray;
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, request] {
        request->append(socket->readAll());
        if (!request->contains("\r\n\r\n"))
            return;
        const QList<QByteArray> words = request->left(request->indexOf("\r\n")).split(' ');
        const QByteArray body = words.size() > 1 ? page_for(words.at(1)) : QByteArray();
        const QByteArray status = body.isEmpty() ? "404 Not Found" : "200 OK";
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, request] {
        delete request;
        socket->deleteLater();
    });
}

} // namespace

QString screenshot_site()
{
    static QTcpServer* server = [] {
        auto* listening = new QTcpServer;
        listening->listen(QHostAddress::LocalHost, 0);
        QObject::connect(listening, &QTcpServer::newConnection, listening, [listening] {
            while (QTcpSocket* socket = listening->nextPendingConnection())
                answer(socket);
        });
        return listening;
    }();
    return QStringLiteral("http://127.0.0.1:%1").arg(server->serverPort());
}

} // namespace lumivale
