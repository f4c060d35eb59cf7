#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace {
constexpr int kAnswerMs = 1000;
const QByteArray kShow = "show\n";
} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), m_path(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    // Two runs clash when they share the user's data: the name follows the data folder (a home of
    // its own, as a test or a second profile has, runs on its own), and the user id keeps the users
    // of a shared temporary folder apart.
    const QByteArray data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toUtf8();
    const QString tag =
        QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().left(12));
    return QDir(dir).filePath(QStringLiteral("io.telvo.app-%1-%2.sock").arg(::getuid()).arg(tag));
}

bool SingleInstance::claim() {
    {
        QLocalSocket running;
        running.connectToServer(m_path);
        if (running.waitForConnected(kAnswerMs)) {
            running.write(kShow);
            running.waitForBytesWritten(kAnswerMs);
            running.disconnectFromServer();
            return false;
        }
    }
    // Nobody answers: a socket file left by a run that crashed is stale.
    QLocalServer::removeServer(m_path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path))
        return true; // run without the guard rather than not at all
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->readAll().contains(kShow.trimmed()))
                    emit activationRequested();
            });
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
    return true;
}
