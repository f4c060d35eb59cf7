#include "TcpStream.h"

#include <QHostInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr qsizetype readChunk = 64 * 1024;
// At most this much is read before the receivers see it: a peer that sends as fast as it is read
// would otherwise keep one pass reading, past any back-pressure, for as long as it sends.
constexpr qsizetype readPerPass = 4 * readChunk;

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}
} // namespace

TcpStream::TcpStream(QObject* parent) : QObject(parent) {}

TcpStream::~TcpStream() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void TcpStream::open(int fd) {
    m_fd = fd;
    m_readNotifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TcpStream::onReadable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TcpStream::onWritable);
}

void TcpStream::adopt(qintptr fd) {
    setNonBlocking(int(fd));
    open(int(fd));
}

void TcpStream::connectTo(const QString& host, quint16 port) {
    m_port = port;
    m_connecting = true;
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        m_addresses = {literal};
        dialNext();
        return;
    }
    QHostInfo::lookupHost(host, this, [this](const QHostInfo& info) {
        if (!m_connecting)
            return;
        m_addresses = info.addresses();
        if (m_addresses.isEmpty())
            return fail(info.errorString());
        dialNext();
    });
}

void TcpStream::dialNext() {
    close();
    m_connecting = true;
    while (!m_addresses.isEmpty()) {
        const QHostAddress address = m_addresses.takeFirst();
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(m_port);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
            length = sizeof(sockaddr_in6);
        } else {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(m_port);
            in4->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof(sockaddr_in);
        }
        const int fd = ::socket(storage.ss_family, SOCK_STREAM, 0);
        if (fd < 0 || !setNonBlocking(fd)) {
            m_error = systemError(errno);
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 || errno == EINPROGRESS) {
            open(fd);
            // Writable once the handshake is done, either way.
            m_writeNotifier->setEnabled(true);
            m_readNotifier->setEnabled(false);
            return;
        }
        m_error = systemError(errno);
        ::close(fd);
    }
    fail(m_error.isEmpty() ? QStringLiteral("no address") : m_error);
}

QByteArray TcpStream::readAll() {
    QByteArray data;
    data.swap(m_in);
    return data;
}

void TcpStream::write(const QByteArray& data) {
    if (m_fd < 0 || m_writeShut || m_shutdownPending || data.isEmpty())
        return;
    m_out += data;
    if (!m_connecting)
        flush();
}

void TcpStream::shutdownWrite() {
    if (m_fd < 0 || m_writeShut)
        return;
    m_shutdownPending = true;
    if (!m_connecting)
        flush();
}

void TcpStream::closeAfterWrite() {
    m_closePending = true;
    shutdownWrite();
}

void TcpStream::close() {
    m_connecting = false;
    // Possibly inside one of their own signals: disabled now, deleted later.
    for (QSocketNotifier* notifier : {m_readNotifier, m_writeNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void TcpStream::setReading(bool on) {
    m_reading = on;
    if (m_readNotifier && !m_connecting && !m_peerFinished)
        m_readNotifier->setEnabled(on);
}

void TcpStream::onReadable() {
    char buffer[readChunk];
    bool more = false;
    for (qsizetype taken = 0; taken < readPerPass;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            m_in.append(buffer, qsizetype(n));
            taken += qsizetype(n);
            more = true;
            if (n < qsizetype(sizeof buffer))
                break;
            continue;
        }
        if (n == 0) {
            m_peerFinished = true;
            m_readNotifier->setEnabled(false);
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        return fail(systemError(errno));
    }
    // The stream may be closed by a receiver of readyRead; stop touching it then.
    QPointer<TcpStream> self(this);
    if (more)
        emit readyRead();
    if (self && m_peerFinished)
        emit peerClosed();
}

void TcpStream::onWritable() {
    if (m_connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0) {
            m_error = systemError(error);
            if (!m_addresses.isEmpty())
                return dialNext();
            return fail(m_error);
        }
        m_connecting = false;
        m_writeNotifier->setEnabled(false);
        m_readNotifier->setEnabled(m_reading);
        QPointer<TcpStream> self(this);
        emit connected();
        if (self && m_fd >= 0)
            flush();
        return;
    }
    flush();
}

void TcpStream::flush() {
    while (!m_out.isEmpty()) {
        const ssize_t n = ::send(m_fd, m_out.constData(), size_t(m_out.size()), 0);
        if (n >= 0) {
            m_out.remove(0, qsizetype(n));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            m_writeNotifier->setEnabled(true);
            return;
        }
        return fail(systemError(errno));
    }
    m_writeNotifier->setEnabled(false);
    if (m_shutdownPending && !m_writeShut) {
        ::shutdown(m_fd, SHUT_WR);
        m_writeShut = true;
        m_shutdownPending = false;
    }
    if (m_closePending)
        close();
    emit drained();
}

void TcpStream::fail(const QString& error) {
    m_error = error;
    m_out.clear();
    close();
    emit failed();
}
