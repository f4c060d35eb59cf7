/*
 * Receives device reports over a test HTTP server, decodes them and answers, so that a test can
 * check both what was sent and how the client takes the reply. handle() appends one Report per
 * request even when decoding fails, and only then picks a dropped connection, an error or the
 * document set through replyWith(). Tests wait on the same list with waitForReports().
 */
#include "support/FakeReportServer.h"

#include "base/AesUtil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

FakeReportServer::FakeReportServer(QString key, QString prefix)
    : m_key(std::move(key)), m_prefix(std::move(prefix)) {
    // Gives a default answer of {"code":0,"data":{}}; reply would otherwise be a null document.
    replyWith(Json::object());
    m_server.setHandler([this](const RecordedRequest& r) { return handle(r); });
}

void FakeReportServer::replyWith(const Json& data) {
    reply = Json::object();
    reply["code"] = 0;
    reply["data"] = data;
}

bool FakeReportServer::waitForReports(int count, int guardMs) {
    QDeadlineTimer deadline(guardMs);
    // Runs the event loop while waiting, so events queued for this thread are still handled; a
    // plain sleep would hold them up.
    while (m_reports.size() < count && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return m_reports.size() >= count;
}

std::optional<TestResponse> FakeReportServer::handle(const RecordedRequest& request) {
    Report report;
    report.path = request.path;
    report.iv = QString::fromLatin1(request.header("X-Crypto-IV"));
    report.authorization = request.header("Authorization");
    try {
        if (request.path == QStringLiteral("/device/report")) {
            report.decodedPath = request.path;
        } else if (request.path.startsWith(m_prefix + '/')) {
            report.pathEncrypted = true;
            const QByteArray outer = request.path.mid(m_prefix.size() + 1).toLatin1();
            const QString inner = QString::fromUtf8(QByteArray::fromBase64(outer));
            report.decodedPath = AesUtil::decrypt(inner, m_key, report.iv);
        }
        const Json body = json::parseOrThrow(QString::fromUtf8(request.body));
        if (body.is_object() && body.size() == 1 && body.contains("data") && body["data"].is_string()) {
            report.bodyEncrypted = true;
            const QString plain =
                AesUtil::decrypt(json::toQString(body["data"].get<std::string>()), m_key, report.iv);
            report.payload = json::parseOrThrow(plain);
        } else {
            report.payload = body;
        }
    } catch (const std::exception& e) {
        // Whatever was decoded before the exception stays in the report: when only the body is
        // bad, decodedPath is set and payload stays null.
        report.error = QString::fromUtf8(e.what());
    }
    const bool known = report.decodedPath == QStringLiteral("/device/report");
    const bool pathEncrypted = report.pathEncrypted;
    const QString iv = report.iv;
    // Recorded before the failure choice below, so a request on a failing port still counts for
    // waitForReports().
    m_reports.append(report);
    if (failingPorts.contains(request.portIndex)) {
        if (failingStatus == 0)
            return TestResponse::dropped();
        return TestResponse::json(R"({"code":1})", failingStatus);
    }
    if (!known)
        return TestResponse::json(R"({"code":404})", 404);
    QByteArray answer = json::dump(reply).toUtf8();
    if (pathEncrypted) {
        Json wrapped = Json::object();
        wrapped["data"] = AesUtil::encrypt(QString::fromUtf8(answer), m_key, iv).toStdString();
        answer = json::dump(wrapped).toUtf8();
    }
    TestResponse response = TestResponse::json(answer, status);
    response.delayMs = delayMs;
    return response;
}
