#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;

// A TCP connection on a non-blocking descriptor. Unlike QTcpSocket it keeps the two directions
// apart: the peer's end of stream is reported while writing goes on, and the write side can be shut
// on its own, so a relay can pass a half-close through.
class TcpStream : public QObject {
    Q_OBJECT
public:
    explicit TcpStream(QObject* parent = nullptr);
    ~TcpStream() override;

    // Takes an accepted connection.
    void adopt(qintptr fd);
    // Resolves `host` and dials its addresses in turn; `connected` or `failed` follows.
    void connectTo(const QString& host, quint16 port);

    QByteArray readAll();
    void write(const QByteArray& data);
    // Shuts the write side once everything written so far has gone out.
    void shutdownWrite();
    // Shuts the write side after the pending bytes, then drops the descriptor.
    void closeAfterWrite();
    // Drops the descriptor now.
    void close();
    // Pauses reading while the other side of a relay is backed up.
    void setReading(bool on);

    bool isOpen() const { return m_fd >= 0; }
    bool peerFinished() const { return m_peerFinished; }
    bool writeFinished() const { return m_writeShut; }
    qint64 pendingBytes() const { return m_out.size(); }
    QString errorString() const { return m_error; }

signals:
    void connected();
    void readyRead();
    // The peer shut its write side: no more bytes will come.
    void peerClosed();
    // Everything written has gone out.
    void drained();
    void failed();

private:
    void open(int fd);
    void dialNext();
    void onReadable();
    void onWritable();
    void flush();
    void fail(const QString& error);

    int m_fd = -1;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QByteArray m_in;
    QByteArray m_out;
    QList<QHostAddress> m_addresses;
    quint16 m_port = 0;
    bool m_connecting = false;
    bool m_reading = true;
    bool m_peerFinished = false;
    bool m_shutdownPending = false;
    bool m_closePending = false;
    bool m_writeShut = false;
    QString m_error;
};
