#include "Controller.h"

#include "CoreLog.h"
#include "CoreState.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

#include <openssl/crypto.h>

namespace {
using Json = nlohmann::ordered_json;
constexpr int maxBodyBytes = 16 * 1024 * 1024;
// Requests are not taken while more than this of the replies is unsent, nor bytes read beyond
// this while a request is handled: a client that does not read cannot grow either without bound.
constexpr qint64 maxUnsentBytes = 1024 * 1024;
constexpr qint64 maxUnreadBytes = 1024 * 1024;

ControllerReply json(int status, const Json& body) {
    return {status, QByteArray::fromStdString(body.dump())};
}
ControllerReply message(int status, const QString& text) {
    return json(status, {{"message", text.toStdString()}});
}
ControllerReply noContent() {
    return {204, {}};
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Error";
    }
}

bool authorized(const QByteArray& header, const QString& secret) {
    if (secret.isEmpty())
        return true;
    const QByteArray expected = "Bearer " + secret.toUtf8();
    return header.size() == expected.size() &&
           CRYPTO_memcmp(header.constData(), expected.constData(), size_t(expected.size())) == 0;
}

std::optional<Json> parseBody(const QByteArray& body) {
    try {
        Json doc = Json::parse(body.toStdString());
        if (doc.is_object())
            return doc;
    } catch (const Json::exception&) {
    }
    return std::nullopt;
}
} // namespace

Controller::Controller(CoreState* state, QObject* parent) : QObject(parent), m_state(state) {
    connect(&m_server, &QTcpServer::newConnection, this, [this]() {
        while (QTcpSocket* socket = m_server.nextPendingConnection())
            new ControllerConnection(socket, this);
    });
}

bool Controller::listen(int port, QString* error) {
    if (m_server.listen(QHostAddress::LocalHost, quint16(port)))
        return true;
    *error = m_server.errorString();
    return false;
}

void Controller::close() {
    m_server.close();
}

int Controller::headTimeoutMs() const {
    return m_state->faults().headTimeoutMs;
}

void Controller::handle(const ControllerRequest& request, Respond respond) {
    if (!authorized(request.authorization, m_state->config().secret)) {
        respond(message(401, QStringLiteral("Unauthorized")));
        return;
    }
    QStringList segments;
    for (const QString& raw : request.rawPath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        segments.append(QUrl::fromPercentEncoding(raw.toUtf8()));
    const QByteArray& method = request.method;
    const QString root = segments.value(0);

    if (segments.isEmpty() && method == "GET")
        return respond(json(200, {{"hello", "mihomo"}}));
    if (root == QLatin1String("version") && segments.size() == 1 && method == "GET")
        return respond(json(200, {{"meta", true}, {"version", STANDIN_CORE_VERSION}}));

    if (root == QLatin1String("proxies")) {
        if (segments.size() == 1 && method == "GET")
            return respond(json(200, m_state->proxiesJson()));
        const QString name = segments.value(1);
        if (segments.size() == 2 && method == "GET") {
            const Json proxy = m_state->proxyJson(name);
            return respond(proxy.is_null() ? message(404, QStringLiteral("resource not found"))
                                           : json(200, proxy));
        }
        if (segments.size() == 2 && method == "PUT") {
            const auto body = parseBody(request.body);
            if (!body || !body->contains("name") || !(*body)["name"].is_string())
                return respond(message(400, QStringLiteral("Body invalid")));
            QString why;
            const int status =
                m_state->select(name, QString::fromStdString((*body)["name"].get<std::string>()), &why);
            return respond(status == 204 ? noContent() : message(status, why));
        }
        if (segments.size() == 3 && segments[2] == QLatin1String("delay") && method == "GET")
            return handleDelay(name, request.query, std::move(respond));
    }

    if (root == QLatin1String("connections")) {
        if (segments.size() == 1 && method == "GET")
            return respond(json(200, m_state->mixed().connectionsJson()));
        if (segments.size() == 1 && method == "DELETE") {
            m_state->mixed().closeAll();
            return respond(noContent());
        }
        if (segments.size() == 2 && method == "DELETE") {
            m_state->mixed().closeOne(segments[1]);
            return respond(noContent());
        }
    }

    if (root == QLatin1String("configs") && segments.size() == 1)
        return handleConfigs(request, std::move(respond));

    respond(message(404, QStringLiteral("resource not found")));
}

void Controller::handleConfigs(const ControllerRequest& request, Respond respond) {
    if (request.method == "GET")
        return respond(json(200, m_state->configsJson()));
    const auto body = parseBody(request.body);
    if (!body)
        return respond(message(400, QStringLiteral("Body invalid")));
    if (request.method == "PUT") {
        const auto payload = body->find("payload");
        if (payload == body->end() || !payload->is_string() || payload->get<std::string>().empty())
            return respond(
                message(400, QStringLiteral("the stand-in core takes a configuration only as payload")));
        const ParsedConfig parsed =
            parseCoreConfig(QByteArray::fromStdString(payload->get<std::string>()), m_state->homeDir());
        if (!parsed.config)
            return respond(message(400, parsed.error));
        m_state->replaceConfig(*parsed.config);
        return respond(noContent());
    }
    if (request.method != "PATCH")
        return respond(message(405, QStringLiteral("method not allowed")));

    CoreConfig& cfg = m_state->config();
    if (const auto mode = body->find("mode"); mode != body->end()) {
        const QString m =
            mode->is_string() ? QString::fromStdString(mode->get<std::string>()).toLower() : QString();
        if (m != QLatin1String("rule") && m != QLatin1String("global") && m != QLatin1String("direct"))
            return respond(message(400, QStringLiteral("Body invalid")));
        cfg.mode = m;
        CoreLog::info(QStringLiteral("Switch mode to %1").arg(m));
    }
    if (const auto level = body->find("log-level"); level != body->end() && level->is_string()) {
        cfg.logLevel = QString::fromStdString(level->get<std::string>());
        CoreLog::setLevel(cfg.logLevel);
    }
    if (const auto ipv6 = body->find("ipv6"); ipv6 != body->end() && ipv6->is_boolean())
        cfg.ipv6 = ipv6->get<bool>();
    if (const auto name = body->find("interface-name"); name != body->end() && name->is_string())
        cfg.interfaceName = QString::fromStdString(name->get<std::string>());
    if (const auto tun = body->find("tun"); tun != body->end() && tun->is_object()) {
        if (const auto stack = tun->find("stack"); stack != tun->end() && stack->is_string())
            cfg.tun.stack = QString::fromStdString(stack->get<std::string>());
        if (const auto route = tun->find("auto-route"); route != tun->end() && route->is_boolean())
            cfg.tun.autoRoute = route->get<bool>();
        QString device;
        if (const auto dev = tun->find("device"); dev != tun->end() && dev->is_string())
            device = QString::fromStdString(dev->get<std::string>());
        if (const auto enable = tun->find("enable"); enable != tun->end() && enable->is_boolean()) {
            const bool on = enable->get<bool>();
            if (on != m_state->tunRunning() || (on && !device.isEmpty() && device != cfg.tun.device))
                m_state->setTun(on, device);
            cfg.tun.enable = on;
        }
    }
    respond(noContent());
}

void Controller::handleDelay(const QString& name, const QString& query, Respond respond) {
    const QUrlQuery params(query);
    bool ok = false;
    const int timeoutMs = params.queryItemValue(QStringLiteral("timeout")).toInt(&ok);
    const QUrl testUrl(params.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded));
    if (!ok || timeoutMs <= 0 || !testUrl.isValid())
        return respond(message(400, QStringLiteral("Body invalid")));
    if (!m_state->knows(name))
        return respond(message(404, QStringLiteral("resource not found")));

    const QString leaf = m_state->resolveLeaf(name);
    QString host;
    int port = 0;
    if (const ProxyDef* p = m_state->config().proxy(leaf); p && !p->server.isEmpty()) {
        host = p->server;
        port = p->port;
    } else if (leaf == QLatin1String("DIRECT") || (m_state->config().proxy(leaf) && leaf != QString())) {
        host = testUrl.host();
        port = testUrl.port(testUrl.scheme() == QLatin1String("https") ? 443 : 80);
    }
    if (host.isEmpty() || port <= 0)
        return respond(message(503, QStringLiteral("An error occurred in the delay test")));

    // Every connection goes direct here, so reaching the node's server is the honest measure.
    auto* socket = new QTcpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy);
    auto* timer = new QTimer(socket);
    auto elapsed = std::make_shared<QElapsedTimer>();
    auto done = std::make_shared<bool>(false);
    enum class Outcome { reached, refused, timedOut };
    auto finish = [this, socket, done, elapsed, respond, name](Outcome outcome) {
        if (*done)
            return;
        *done = true;
        if (outcome == Outcome::reached) {
            const int delay = int(qMax<qint64>(1, elapsed->elapsed()));
            m_state->recordDelay(name, delay);
            respond(json(200, {{"delay", delay}}));
        } else {
            m_state->recordDelay(name, 0);
            respond(outcome == Outcome::timedOut
                        ? message(504, QStringLiteral("Timeout"))
                        : message(503, QStringLiteral("An error occurred in the delay test")));
        }
        socket->abort();
        socket->deleteLater();
    };
    connect(socket, &QTcpSocket::connected, this, [finish]() { finish(Outcome::reached); });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [finish](QAbstractSocket::SocketError) { finish(Outcome::refused); });
    connect(timer, &QTimer::timeout, this, [finish]() { finish(Outcome::timedOut); });
    timer->setSingleShot(true);
    timer->start(timeoutMs);
    elapsed->start();
    socket->connectToHost(host, quint16(port));
}

ControllerConnection::ControllerConnection(QTcpSocket* socket, Controller* controller)
    : QObject(controller), m_socket(socket), m_controller(controller) {
    socket->setParent(this);
    socket->setReadBufferSize(maxUnreadBytes);
    connect(socket, &QTcpSocket::readyRead, this, &ControllerConnection::onData);
    connect(socket, &QTcpSocket::bytesWritten, this, &ControllerConnection::onData);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // From the connection's start, and again after each reply, until a whole request is in.
    m_headTimer.setSingleShot(true);
    m_headTimer.setInterval(controller->headTimeoutMs());
    connect(&m_headTimer, &QTimer::timeout, this, [this]() {
        m_socket->abort();
        deleteLater();
    });
    m_headTimer.start();
}

void ControllerConnection::onData() {
    if (m_busy || m_socket->bytesToWrite() > maxUnsentBytes)
        return;
    bool bad = false;
    auto head = parseHttpHead(m_buffer, &bad);
    // Read on only while no whole request is buffered, and no further than one can take: requests a
    // client pipelines wait in the socket (whose buffer is bounded too), not here.
    const auto whole = [&] {
        if (!head)
            return false;
        const qint64 length = head->header("Content-Length").toLongLong();
        return m_buffer.size() >= head->size + std::clamp<qint64>(length, 0, maxBodyBytes);
    };
    if (!bad && !whole()) {
        const qint64 room =
            head ? head->size + maxBodyBytes - m_buffer.size() : maxHeadBytes + 1 - m_buffer.size();
        if (room > 0) {
            m_buffer += m_socket->read(room);
            head = parseHttpHead(m_buffer, &bad);
        }
    }
    if (bad) {
        send(message(400, QStringLiteral("bad request")), false);
        return;
    }
    if (!head)
        return;
    bool lengthOk = true;
    const QByteArray lengthHeader = head->header("Content-Length");
    const qint64 length = lengthHeader.isEmpty() ? 0 : lengthHeader.toLongLong(&lengthOk);
    if (!lengthOk || length < 0 || length > maxBodyBytes) {
        send(message(413, QStringLiteral("body too large")), false);
        return;
    }
    if (m_buffer.size() < head->size + length)
        return;
    m_headTimer.stop();
    ControllerRequest request;
    request.method = head->method.toUpper();
    const QString target = QString::fromUtf8(head->target);
    const int q = int(target.indexOf(QLatin1Char('?')));
    request.rawPath = q < 0 ? target : target.left(q);
    request.query = q < 0 ? QString() : target.mid(q + 1);
    request.authorization = head->header("Authorization");
    request.body = m_buffer.mid(head->size, int(length));
    m_buffer.remove(0, head->size + int(length));
    const bool keepAlive =
        head->header("Connection").compare("close", Qt::CaseInsensitive) != 0 && head->version != "HTTP/1.0";
    m_busy = true;
    QPointer<ControllerConnection> self(this);
    m_controller->handle(request, [self, keepAlive](ControllerReply reply) {
        if (!self)
            return;
        self->send(reply, keepAlive);
    });
}

void ControllerConnection::send(const ControllerReply& reply, bool keepAlive) {
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (reply.status != 204)
        out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(reply.body.size()) +
               "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (reply.status != 204)
        out += reply.body;
    m_socket->write(out);
    m_busy = false;
    if (!keepAlive) {
        m_socket->disconnectFromHost();
        return;
    }
    m_headTimer.start();
    if (!m_buffer.isEmpty() || m_socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &ControllerConnection::onData);
}
