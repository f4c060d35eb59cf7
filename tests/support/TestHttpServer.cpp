/*
 * Creates a short-lived certificate authority with OpenSSL and serves HTTP/1.1, plain or over TLS,
 * on loopback ports while recording what clients send. A connection goes from open's listeners to
 * onConnection, which buffers bytes until processBuffer finds a complete request. That request is
 * recorded and announced, then either forwarded by startTunnel or answered by answerFor and
 * sendResponse. The server is driven by socket signals, so its thread must run an event loop;
 * waitForRequests runs one for the test. Replies may be delayed past the server's end, which is
 * why they check the shared m_alive flag first.
 */
#include "TestHttpServer.h"

#include <QEventLoop>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

// ---------------------------------------------------------------------------------------------
// Test CA

namespace {

// Deleters for the OpenSSL handles, so that keys and certificates are also freed when check throws
// halfway through.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Turns a failed OpenSSL or import step into an exception, so a TestCa never exists half built.
void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test CA: ") + what);
}

// The context names issuer and subject because some values are computed from them, such as key
// identifiers. X509_add_ext stores a copy, so the extension made here is freed here; -1 appends it
// at the end.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Builds and signs one certificate. A null issuer makes it self-signed, in which case signKey must
// be the private half of key. With an issuer, signKey must be the issuer's key, or the chain will
// not verify.
X509Ptr makeCertificate(EVP_PKEY* key, EVP_PKEY* signKey, X509* issuer, const char* commonName, bool isCa) {
    X509Ptr cert(X509_new());
    check(cert != nullptr, "X509_new");
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial below 2^63, so it encodes as a positive number in
    // eight bytes without a leading zero.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starting an hour in the past tolerates a clock that runs slightly behind; the certificate
    // expires seven days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Telvo Tests"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    // The subject must be complete by now, because a self-signed certificate copies it as its
    // issuer name.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* issuerCert = issuer ? issuer : cert.get();
    // The hash is taken from the public key, so the key has to be set before this. The authority
    // identifier of a server certificate is then read from its issuer's identifier, which is why
    // the CA gets one too.
    addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
    if (isCa) {
        addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), issuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
        // Clients compare the host they connect to with these names. Tests connect by address, so
        // the IP entry is needed beside the DNS one.
        addExtension(cert.get(), issuerCert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Signing comes last because the signature covers all the fields above. X509_sign returns the
    // signature's size, or 0 on failure.
    check(X509_sign(cert.get(), signKey, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

// Runs an OpenSSL PEM writer, which must return 1 on success, against a memory buffer. The bytes
// belong to the BIO, so they are copied into the QByteArray before it is freed.
template <typename Write> QByteArray toPem(Write write) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(write(bio) == 1, "PEM write");
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, int(len));
    BIO_free(bio);
    return pem;
}

} // namespace

// PEM text carries the objects from OpenSSL to Qt. The CA's private key is not kept, so no further
// certificates can be issued from this object later.
TestCa::TestCa() {
    PkeyPtr caKey(EVP_EC_gen("P-256"));
    PkeyPtr serverKey(EVP_EC_gen("P-256"));
    check(caKey && serverKey, "key generation");
    X509Ptr ca = makeCertificate(caKey.get(), caKey.get(), nullptr, "Telvo Test CA", true);
    X509Ptr server = makeCertificate(serverKey.get(), caKey.get(), ca.get(), "127.0.0.1", false);
    m_caCert = QSslCertificate(toPem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); }));
    m_serverCert = QSslCertificate(toPem([&](BIO* b) { return PEM_write_bio_X509(b, server.get()); }));
    // No cipher and no passphrase: the key is written unencrypted, so QSslKey can read it without
    // asking for one.
    m_serverKey = QSslKey(toPem([&](BIO* b) {
                              return PEM_write_bio_PrivateKey(b, serverKey.get(), nullptr, nullptr, 0,
                                                              nullptr, nullptr);
                          }),
                          QSsl::Ec);
    // Qt's classes report unreadable PEM as a null object rather than an error, so that is tested
    // here.
    check(!m_caCert.isNull() && !m_serverCert.isNull() && !m_serverKey.isNull(), "Qt import");
}

// setCaCertificates replaces the list, so a client with this configuration accepts the test CA and
// no system root.
QSslConfiguration TestCa::clientConfiguration() const {
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setCaCertificates({m_caCert});
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return conf;
}

// Adds the CA to the process-wide default for as long as the returned handle lives. A shared_ptr
// runs its deleter even for a null pointer, and that puts the earlier default back. Each handle
// restores its own snapshot, so release nested ones in reverse order.
std::shared_ptr<void> TestCa::trustInThisProcess() const {
    const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
    QSslConfiguration conf = previous;
    conf.addCaCertificate(m_caCert);
    QSslConfiguration::setDefaultConfiguration(conf);
    return std::shared_ptr<void>(nullptr,
                                 [previous](void*) { QSslConfiguration::setDefaultConfiguration(previous); });
}

// ---------------------------------------------------------------------------------------------
// Responses and recorded requests

TestResponse TestResponse::json(const QByteArray& body, int status) {
    TestResponse r;
    r.status = status;
    r.body = body;
    r.headers.append({QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")});
    return r;
}

TestResponse TestResponse::text(const QByteArray& body, int status, const QByteArray& contentType) {
    TestResponse r;
    r.status = status;
    r.body = body;
    if (!contentType.isEmpty())
        r.headers.append({QByteArray("Content-Type"), contentType});
    return r;
}

// The connection is aborted without a single response byte, as a client would see when a server
// goes away.
TestResponse TestResponse::dropped() {
    TestResponse r;
    r.drop = true;
    return r;
}

// Returns the first match, ignoring case as HTTP header names require. An empty result means
// missing or empty; hasHeader tells the two apart.
QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const {
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Query names are matched with case, unlike headers, and the first of several equal names wins.
QString RecordedRequest::queryValue(const QString& name) const {
    for (const auto& [key, value] : query) {
        if (key == name)
            return value;
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Server

namespace {

// Hands out sockets that already speak TLS, so the rest of the server reads and writes plain bytes
// in both modes.
class TlsTcpServer : public QTcpServer {
public:
    TlsTcpServer(const QSslConfiguration& conf, QObject* parent) : QTcpServer(parent), m_conf(conf) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        socket->setSslConfiguration(m_conf);
        // If the socket cannot adopt the descriptor there is no connection to queue, so the
        // listener simply goes on.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // A client that refuses the certificate just drops; nothing to report here.
        connect(socket, &QSslSocket::sslErrors, socket, [](const QList<QSslError>&) {});
        socket->startServerEncryption();
        // Queuing the socket is what makes nextPendingConnection return it; the handshake finishes
        // later in the event loop.
        addPendingConnection(socket);
    }

private:
    QSslConfiguration m_conf;
};

// An unlisted status still needs some phrase: 418 is sent as "418 Status".
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

bool hasHeaderNamed(const RawHeaders& headers, const QByteArray& name) {
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

// State of one client connection, shared by the callbacks that may outlive the socket. The
// QPointer turns null when the socket is deleted, so late callbacks can tell.
struct TestHttpServer::Connection {
    QPointer<QTcpSocket> socket;
    int portIndex = 0;
    // Bytes received but not yet taken by a parsed request.
    QByteArray buffer;
    bool busy = false;       // a reply is under way; further bytes wait
    bool tunnelling = false; // bytes now go straight to the upstream socket
};

TestHttpServer::TestHttpServer(QObject* parent) : QObject(parent) {}

TestHttpServer::~TestHttpServer() {
    *m_alive = false;
    close();
}

bool TestHttpServer::listen(int count) {
    return open(count, nullptr);
}

bool TestHttpServer::listenTls(const TestCa& ca, int count) {
    return open(count, &ca);
}

// One listener only, since a fixed port cannot be bound twice.
bool TestHttpServer::listenAt(quint16 port) {
    return open(1, nullptr, port);
}

// Each successful call keeps one descriptor open for the rest of the process. Returns 0 on
// failure.
quint16 TestHttpServer::unusedPort() {
    // Bound but not listening: the kernel refuses connections, and the port is ours until exit.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Zero asks the kernel for a free port; getsockname then reads back which one it gave.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return 0;
    }
    return ntohs(address.sin_port); // fd stays open on purpose
}

quint16 TestHttpServer::listenOnPair(TestHttpServer& first, TestHttpServer& second) {
    // Below the system's range for outgoing connections, so that no client socket of a busy
    // machine holds the second port of a pair; a pair another process holds is passed over.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // The upper bound is exclusive, so the highest pair is 31999 and 32000.
        const auto p = quint16(QRandomGenerator::global()->bounded(20000, 32000));
        if (first.listenAt(p) && second.listenAt(quint16(p + 1)))
            return p;
        // The first server may have succeeded while the second failed, so both are released before
        // the next draw.
        first.close();
        second.close();
    }
    return 0;
}

// Opens all the listeners or none. Earlier listeners are closed first, while routes and recorded
// requests stay. With fixedPort 0 the kernel gives each listener its own port. The certificate and
// key are copied into the configuration, so the TestCa need not outlive this call.
bool TestHttpServer::open(int count, const TestCa* ca, quint16 fixedPort) {
    close();
    m_tls = ca != nullptr;
    QSslConfiguration conf;
    if (ca) {
        conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(ca->serverCertificate());
        conf.setPrivateKey(ca->serverKey());
        conf.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
    }
    for (int i = 0; i < count; ++i) {
        QTcpServer* server = ca ? new TlsTcpServer(conf, this) : new QTcpServer(this);
        if (!server->listen(QHostAddress::LocalHost, fixedPort)) {
            delete server;
            close();
            return false;
        }
        // One signal may stand for several waiting clients, so the queue is emptied each time. The
        // captured index becomes the portIndex of their requests.
        connect(server, &QTcpServer::pendingConnectionAvailable, this, [this, server, i]() {
            while (QTcpSocket* socket = server->nextPendingConnection())
                onConnection(socket, i);
        });
        m_servers.append(server);
    }
    return true;
}

// Accepted sockets are children of their server, so they go with it when the event loop runs the
// deferred deletion. Deferring matters if close is reached from one of the server's own signals.
// Afterwards port returns 0.
void TestHttpServer::close() {
    for (QTcpServer* server : m_servers) {
        server->close();
        server->deleteLater();
    }
    m_servers.clear();
}

quint16 TestHttpServer::port(int index) const {
    return index >= 0 && index < m_servers.size() ? m_servers.at(index)->serverPort() : 0;
}

QString TestHttpServer::baseUrl(int index) const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(port(index));
}

void TestHttpServer::route(const QByteArray& method, const QString& path, const TestResponse& response,
                           int portIndex) {
    routeSequence(method, path, {response}, portIndex);
}

// Answers are given in order and the last one repeats, so the list must hold at least one. An
// empty method matches any method, and a negative portIndex matches every listener.
void TestHttpServer::routeSequence(const QByteArray& method, const QString& path,
                                   QList<TestResponse> responses, int portIndex) {
    // A newer route for the same key replaces the older one.
    for (int i = 0; i < m_routes.size(); ++i) {
        const Route& r = m_routes.at(i);
        if (r.method == method && r.path == path && r.portIndex == portIndex) {
            m_routes.removeAt(i);
            break;
        }
    }
    m_routes.append({method, path, portIndex, std::move(responses)});
}

// Removes the handler as well, since it would otherwise still answer before any route. Recorded
// requests are kept.
void TestHttpServer::clearRoutes() {
    m_routes.clear();
    m_handler = nullptr;
}

// Matches the decoded path without its query; for CONNECT that is the whole "host:port" target.
QList<RecordedRequest> TestHttpServer::requestsTo(const QString& path) const {
    QList<RecordedRequest> found;
    for (const auto& r : m_requests) {
        if (r.path == path)
            found.append(r);
    }
    return found;
}

// count is the total recorded so far, not the number of new requests: with one recorded, a count
// of 2 waits for one more. The check before the loop matters because a count already reached might
// bring no further signal. The final check tells success from a timeout.
bool TestHttpServer::waitForRequests(int count, int guardMs) {
    if (m_requests.size() >= count)
        return true;
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &TestHttpServer::requestReceived, &loop, [&]() {
        if (m_requests.size() >= count)
            loop.quit();
    });
    guard.start(guardMs);
    loop.exec();
    return m_requests.size() >= count;
}

void TestHttpServer::onConnection(QTcpSocket* socket, int portIndex) {
    ++m_connections;
    auto conn = std::make_shared<Connection>();
    conn->socket = socket;
    conn->portIndex = portIndex;
    connect(socket, &QTcpSocket::readyRead, this, [this, conn]() {
        // Once tunnelling, startTunnel's own handler reads the socket; reading here as well would
        // take bytes away from the upstream.
        if (!conn->socket || conn->tunnelling)
            return;
        conn->buffer += conn->socket->readAll();
        processBuffer(conn);
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Data may have arrived before readyRead was connected, and no new signal would announce it.
    if (socket->bytesAvailable() > 0) {
        conn->buffer += socket->readAll();
        processBuffer(conn);
    }
}

// Runs after every read and parses from the start until headers and body are complete, so a
// partial request leaves no trace. busy is never reset: a connection serves one request, and later
// bytes stay in the buffer.
void TestHttpServer::processBuffer(const std::shared_ptr<Connection>& conn) {
    if (conn->busy)
        return;
    const int headerEnd = int(conn->buffer.indexOf("\r\n\r\n"));
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = conn->buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() < 2) {
        conn->socket->abort();
        return;
    }
    RecordedRequest request;
    request.portIndex = conn->portIndex;
    request.method = requestLine.at(0);
    request.target = requestLine.at(1);
    qsizetype contentLength = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = int(line.indexOf(':'));
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
    }
    // Four bytes for the blank line: with headerEnd 60 and a length of 10, the request is complete
    // at 74 bytes.
    const qsizetype bodyStart = headerEnd + 4;
    if (request.method != "CONNECT" && conn->buffer.size() < bodyStart + contentLength)
        return; // body still arriving
    // A CONNECT target is "host:port" rather than a URL. Bytes after its headers already belong to
    // the tunnel, so they are not taken as a body and stay in the buffer for startTunnel.
    if (request.method == "CONNECT") {
        request.targetHost = QString::fromLatin1(request.target.split(':').value(0));
        request.path = QString::fromLatin1(request.target);
        contentLength = 0;
    } else {
        const QUrl url = QUrl::fromEncoded(request.target);
        request.absoluteForm = !url.scheme().isEmpty();
        if (request.absoluteForm)
            request.targetHost = url.host();
        request.path = url.path(QUrl::FullyDecoded);
        for (const auto& [k, v] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
            request.query.append({k, v});
    }
    request.body = conn->buffer.mid(bodyStart, contentLength);
    conn->buffer.remove(0, bodyStart + contentLength);
    // Set before the signal, so that a slot which runs an event loop cannot start a second parse.
    // The request is also stored first, because waitForRequests counts the list when the signal
    // arrives.
    conn->busy = true;
    m_requests.append(request);
    emit requestReceived();

    if (tunnelConnect && (request.method == "CONNECT" || request.absoluteForm)) {
        conn->tunnelling = true;
        startTunnel(conn, request);
        return;
    }
    // The answer is chosen on arrival, not after the delay, so a sequence is used up in the order
    // of the requests.
    const TestResponse response = answerFor(request);
    // The reply holds its own reference to the flag and tests it before touching this, which may
    // be gone by then.
    auto alive = m_alive;
    const bool head = request.method == "HEAD";
    auto reply = [this, alive, conn, response, head]() {
        if (!*alive || !conn->socket)
            return;
        if (response.drop) {
            conn->socket->abort();
            return;
        }
        sendResponse(conn, response, head);
    };
    if (response.delayMs > 0)
        QTimer::singleShot(response.delayMs, conn->socket, reply);
    else
        reply();
}

// A handler that returns nothing passes the request on to the routes.
TestResponse TestHttpServer::answerFor(const RecordedRequest& request) {
    if (m_handler) {
        if (auto answer = m_handler(request))
            return *answer;
    }
    // Routes for CONNECT are registered under the fixed path "CONNECT", whatever host is asked
    // for.
    const QString key = request.method == "CONNECT" ? QStringLiteral("CONNECT") : request.path;
    // Port-specific routes first, then the common ones; a route with a method beats one without.
    for (int pass = 0; pass < 4; ++pass) {
        // The passes run from 0 to 3: port and method, port alone, method alone, neither. Among
        // routes of equal rank the earliest registered wins.
        const bool portSpecific = pass < 2;
        const bool withMethod = pass % 2 == 0;
        for (Route& r : m_routes) {
            if ((r.portIndex >= 0) != portSpecific || (portSpecific && r.portIndex != request.portIndex))
                continue;
            if (r.method.isEmpty() == withMethod || (withMethod && r.method != request.method))
                continue;
            if (r.path != key)
                continue;
            // With three responses the index runs 0, 1, 2 and then stays at 2, however far next
            // has counted.
            const TestResponse& answer = r.responses.at(qMin(r.next, int(r.responses.size()) - 1));
            ++r.next;
            return answer;
        }
    }
    return TestResponse::text("not found", 404);
}

void TestHttpServer::sendResponse(const std::shared_ptr<Connection>& conn, const TestResponse& response,
                                  bool headOnly) {
    QTcpSocket* socket = conn->socket;
    QByteArray out;
    // Raw bytes go out unchanged; status, headers and body are ignored, which allows replies that
    // are not valid HTTP.
    if (!response.raw.isEmpty()) {
        out = response.raw;
    } else {
        out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
              (response.reason.isEmpty() ? reasonPhrase(response.status) : response.reason) + "\r\n";
        for (const auto& [name, value] : response.headers)
            out += name + ": " + value + "\r\n";
        // Defaults are added only if the route did not name the header itself, so a test can
        // announce a wrong length on purpose.
        if (!hasHeaderNamed(response.headers, "content-length"))
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        if (!hasHeaderNamed(response.headers, "connection"))
            out += "Connection: close\r\n";
        out += "\r\n";
        if (!headOnly) // a HEAD reply names the length but carries no body
            out += response.body;
    }
    socket->write(out);
    // One request per connection: close once everything is on the wire.
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket]() {
        if (socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
    });
    // If nothing is left to send, no further bytesWritten signal would come to close the
    // connection.
    if (socket->bytesToWrite() == 0)
        socket->disconnectFromHost();
}

// Joins the client to the requested host and copies bytes both ways. The upstream socket is a
// child of the client, so it cannot outlive it.
void TestHttpServer::startTunnel(const std::shared_ptr<Connection>& conn, const RecordedRequest& request) {
    QTcpSocket* client = conn->socket;
    auto* upstream = new QTcpSocket(client);
    QByteArray firstBytes;
    QString host;
    quint16 port = 0;
    if (request.method == "CONNECT") {
        const QList<QByteArray> parts = request.target.split(':');
        host = QString::fromLatin1(parts.value(0));
        port = quint16(parts.value(1).toUInt());
    } else {
        // Forward an absolute-form request to its origin in origin form.
        const QUrl url = QUrl::fromEncoded(request.target);
        host = url.host();
        port = quint16(url.port(80));
        firstBytes = request.method + ' ' + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
                     " HTTP/1.1\r\n";
        for (const auto& [name, value] : request.headers) {
            // Headers such as Proxy-Authorization are meant for the proxy and must not reach the
            // origin.
            if (!name.toLower().startsWith("proxy-"))
                firstBytes += name + ": " + value + "\r\n";
        }
        firstBytes += "\r\n" + request.body;
    }
    // Bytes the client sent right behind its request are kept here until the upstream is
    // connected.
    firstBytes += conn->buffer;
    conn->buffer.clear();
    const bool isConnect = request.method == "CONNECT";
    connect(upstream, &QTcpSocket::connected, client, [client, upstream, firstBytes, isConnect]() {
        // The client must see this line before any upstream data, so it is written before the
        // first bytes are forwarded.
        if (isConnect)
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        if (!firstBytes.isEmpty())
            upstream->write(firstBytes);
    });
    connect(upstream, &QTcpSocket::readyRead, client,
            [client, upstream]() { client->write(upstream->readAll()); });
    connect(client, &QTcpSocket::readyRead, upstream, [client, upstream]() {
        // Until the upstream is connected, the bytes stay unread in the client socket.
        if (upstream->state() == QAbstractSocket::ConnectedState)
            upstream->write(client->readAll());
    });
    connect(upstream, &QTcpSocket::disconnected, client, [client]() { client->disconnectFromHost(); });
    connect(upstream, &QTcpSocket::errorOccurred, client, [client, isConnect](QAbstractSocket::SocketError) {
        if (client->state() != QAbstractSocket::ConnectedState)
            return;
        if (isConnect)
            client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        client->disconnectFromHost();
    });
    connect(client, &QTcpSocket::disconnected, upstream, [upstream]() { upstream->disconnectFromHost(); });
    // Connecting comes last, when the handlers for success, data and errors are in place.
    upstream->connectToHost(host, port);
}
