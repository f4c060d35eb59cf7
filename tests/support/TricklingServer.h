#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// A server on 127.0.0.1 that answers every connection with a reply that comes a byte at a time,
// each byte within a client's silence limit, for `bytes` bytes in all, then closes: a peer that never
// goes quiet long enough for a receive time-out. The bytes are the head's, or with `Part::body` a
// body's of that length after a whole head.
class TricklingServer : public QObject {
public:
    enum class Part { head, body };
    explicit TricklingServer(int everyMs, int bytes = 40, Part part = Part::head) {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this, everyMs, bytes, part] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                socket->write("HTTP/1.1 200 OK\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\n");
                if (part == Part::body)
                    socket->write("Content-Length: " + QByteArray::number(bytes) + "\r\n\r\n");
                else
                    socket->write("X-Pad: ");
                auto* timer = new QTimer(socket);
                QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, bytes, sent = 0]() mutable {
                    socket->write("x");
                    if (++sent == bytes) {
                        timer->stop();
                        socket->disconnectFromHost();
                    }
                });
                timer->start(everyMs);
            }
        });
    }
    QString url(const QString& path = QStringLiteral("/")) const {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()) + path;
    }

private:
    QTcpServer m_server;
};
