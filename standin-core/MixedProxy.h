#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

class MixedProxy;

// One client connection of the mixed port: SOCKS5 (no authentication, CONNECT), HTTP CONNECT or an
// absolute-URI HTTP request, always dialled directly, then relayed both ways.
class ProxySession : public QObject {
    Q_OBJECT
public:
    ProxySession(QTcpSocket* client, MixedProxy* owner);
    void close();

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
    void handleSocksGreeting();
    void handleSocksRequest();
    void handleHttpHead();
    void dial(const QString& host, quint16 port);
    void onUpstreamConnected();
    void onUpstreamFailed();
    void forwardClient();
    void forwardUpstream();
    void maybeFinish();

    MixedProxy* m_owner;
    QTcpSocket* m_client;
    QTcpSocket* m_upstream = nullptr;
    QTimer m_dialTimer;
    Stage m_stage = Stage::detect;
    QByteArray m_buffer;
    QByteArray m_sendOnConnect;
    bool m_socks = false;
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

private:
    QTcpServer m_server;
    QList<QPointer<ProxySession>> m_sessions;
    qint64 m_uploadTotal = 0;
    qint64 m_downloadTotal = 0;
};
