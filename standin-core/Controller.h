#pragma once

#include "HttpHead.h"

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

class CoreState;

struct ControllerRequest {
    QByteArray method;
    QString path;    // percent-decoded
    QString rawPath; // as sent
    QString query;   // as sent, without "?"
    QByteArray authorization;
    QByteArray body;
};

struct ControllerReply {
    int status = 200;
    QByteArray body; // JSON text; empty for 204
};

// The HTTP controller on external-controller, with the bearer secret of the configuration.
class Controller : public QObject {
    Q_OBJECT
public:
    explicit Controller(CoreState* state, QObject* parent = nullptr);
    bool listen(int port, QString* error);
    void close();

    using Respond = std::function<void(ControllerReply)>;
    void handle(const ControllerRequest& request, Respond respond);
    int headTimeoutMs() const;

private:
    void handleDelay(const QString& name, const QString& query, Respond respond);
    void handleConfigs(const ControllerRequest& request, Respond respond);

    CoreState* m_state;
    QTcpServer m_server;
};

// One keep-alive connection to the controller.
class ControllerConnection : public QObject {
    Q_OBJECT
public:
    ControllerConnection(QTcpSocket* socket, Controller* controller);

private:
    void onData();
    void send(const ControllerReply& reply, bool keepAlive);

    QTcpSocket* m_socket;
    Controller* m_controller;
    QByteArray m_buffer;
    QTimer m_headTimer;
    bool m_busy = false;
};
