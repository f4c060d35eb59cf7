#pragma once

#include "HttpHead.h"
#include "TcpStream.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <functional>

#include <nlohmann/json.hpp>

class MixedProxy;

// One client connection of the mixed port: SOCKS5 (no authentication, CONNECT), HTTP CONNECT or an
// absolute-URI HTTP request, always dialled directly, then relayed both ways. Each direction ends on
// its own: a peer's end of stream is passed on as a shut write side while the other direction goes on.
class ProxySession : public QObject {
    Q_OBJECT
public:
    ProxySession(qintptr clientFd, MixedProxy* owner);
    void close();
    // Bytes queued here on their way to either side.
    qint64 heldBytes() const;

    QString id;
    QString type;
    QString host;
    quint16 port = 0;
    qint64 startMs = 0;
    qint64 upload = 0;
    qint64 download = 0;

private:
    enum class Stage { detect, socksGreeting, socksRequest, httpHead, connecting, relay, closed };
    void onClientData();
    void onClientEnd();
    void handleSocksGreeting();
    void handleSocksRequest();
    void handleHttpHead();
    void refuse(const QByteArray& reply);
    void dial(const QString& host, quint16 port);
    void onUpstreamConnected();
    void onUpstreamFailed();
    void forward(TcpStream* from, TcpStream* to, qint64* counter, bool upstream);
    void maybeFinish();

    MixedProxy* m_owner;
    TcpStream* m_client;
    TcpStream* m_upstream = nullptr;
    QTimer m_dialTimer;
    QTimer m_headTimer;
    Stage m_stage = Stage::detect;
    QByteArray m_buffer;
    QByteArray m_sendOnConnect;
    bool m_socks = false;
    bool m_clientEnded = false;
};

// Hands each accepted descriptor over as it is, so no QTcpSocket ever owns it.
class DescriptorServer : public QTcpServer {
    Q_OBJECT
public:
    std::function<void(qintptr)> onConnection;

protected:
    void incomingConnection(qintptr fd) override { onConnection(fd); }
};
class MixedProxy : public QObject {
    Q_OBJECT
public:
    explicit MixedProxy(QObject* parent = nullptr);
    bool listen(int port, QString* error);
    void close();
    int port() const { return m_server.isListening() ? int(m_server.serverPort()) : 0; }

    nlohmann::ordered_json connectionsJson() const;
    void closeAll();
    bool closeOne(const QString& id);

    void addTraffic(qint64 up, qint64 down) {
        m_uploadTotal += up;
        m_downloadTotal += down;
    }
    void forget(ProxySession* session) { m_sessions.removeAll(session); }
    void setHeadTimeoutMs(int ms) { m_headTimeoutMs = ms; }
    int headTimeoutMs() const { return m_headTimeoutMs; }

private:
    DescriptorServer m_server;
    QList<QPointer<ProxySession>> m_sessions;
    qint64 m_uploadTotal = 0;
    qint64 m_downloadTotal = 0;
    int m_headTimeoutMs = defaultHeadTimeoutMs;
};
