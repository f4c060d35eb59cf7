#include "net/TimeCheckService.h"

#include "base/AppLog.h"
#include "base/Clock.h"
#include "l10n/S.h"
#include "net/HttpTransport.h"
#include "net/UserAgentService.h"

#include <BuildSettings.h>

#include <QLocale>

#include <algorithm>
#include <vector>

namespace {
const QString kLog = QStringLiteral("[TimeCheckService] ");
void log(const QString& line) {
    appLog(kLog + line);
}

// An HTTP date (RFC 1123, the form servers send): "Sun, 06 Nov 1994 08:49:37 GMT".
std::optional<QDateTime> httpDate(const QString& text) {
    QDateTime when = QDateTime::fromString(text.trimmed(), Qt::RFC2822Date);
    if (!when.isValid()) {
        const QLocale c = QLocale::c();
        when = c.toDateTime(text.trimmed(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        if (when.isValid())
            when.setTimeSpec(Qt::UTC);
    }
    if (!when.isValid())
        return std::nullopt;
    return when;
}
} // namespace

qint64 ClockSkew::minutes() const {
    const qint64 seconds = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    return (seconds + 59) / 60;
}

QString ClockSkew::message(const S& texts) const {
    return texts.clockSkewDetail(ahead() ? texts.clockAhead() : texts.clockBehind(), minutes());
}

TimeCheckService::TimeCheckService(QObject* parent)
    : QObject(parent),
      sources(QString::fromUtf8(BuildSettings::clockCheckUrls).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {}

std::optional<qint64> TimeCheckService::computeOffset(const std::optional<QString>& age, const QString& date,
                                                      const QDateTime& received, const QDateTime& sent) {
    std::optional<QDateTime> server = httpDate(date);
    if (!server)
        return std::nullopt;
    bool ok = false;
    const qint64 ageSeconds = age ? age->trimmed().toLongLong(&ok) : 0;
    if (ok && ageSeconds > 0)
        server = server->addSecs(ageSeconds);
    const qint64 roundTripMs = sent.msecsTo(received);
    const qint64 halfMs = roundTripMs * 1000 / 2000;
    const qint64 localMs = sent.toMSecsSinceEpoch() + halfMs;
    return (localMs - server->toMSecsSinceEpoch()) / 1000;
}

std::optional<qint64> TimeCheckService::median(const QList<std::optional<qint64>>& values) {
    QList<qint64> present;
    for (const auto& v : values) {
        if (v)
            present.append(*v);
    }
    if (present.size() < 2)
        return std::nullopt;
    std::sort(present.begin(), present.end());
    return present.at(present.size() / 2);
}

QCoro::Task<std::optional<qint64>> TimeCheckService::probeSource(QString url) {
    const QDateTime sent = Clock::instance()->now();
    HttpTransport::Options options;
    options.connectTimeoutMs = probeTimeoutMs;
    options.receiveTimeoutMs = probeTimeoutMs;
    // The limit is the probe's: a host that trickles its reply would otherwise hold it far longer.
    options.totalTimeoutMs = probeTimeoutMs;
    HttpTransport transport(options);
    HttpTransport::Request request;
    request.method = QStringLiteral("HEAD");
    request.url = url;
    request.followRedirects = false;
    request.headers.set(QStringLiteral("User-Agent"), UserAgentService::instance()->userAgent());
    request.headers.set(QStringLiteral("Cache-Control"), QStringLiteral("no-cache"));
    const HttpTransport::Outcome outcome = co_await transport.send(request);
    const QDateTime received = Clock::instance()->now();
    if (!outcome.response) {
        log(QStringLiteral("检测失败 (%1): %2")
                .arg(url, outcome.error ? outcome.error->message : QStringLiteral("unknown error")));
        co_return std::nullopt;
    }
    if (!outcome.response->hasHeader(QStringLiteral("date")))
        co_return std::nullopt;
    const QString date = outcome.response->header(QStringLiteral("date"));
    const std::optional<QString> age =
        outcome.response->hasHeader(QStringLiteral("age"))
            ? std::optional<QString>(outcome.response->header(QStringLiteral("age")))
            : std::nullopt;
    const std::optional<qint64> offset = computeOffset(age, date, received, sent);
    if (!offset) {
        log(QStringLiteral("检测失败 (%1): unreadable date %2").arg(url, date));
        co_return std::nullopt;
    }
    log(QStringLiteral("来源 %1: 偏差 %2秒").arg(url).arg(*offset));
    co_return offset;
}

QCoro::Task<std::optional<qint64>> TimeCheckService::measureOffset() {
    try {
        // All sources at once.
        std::vector<QCoro::Task<std::optional<qint64>>> running;
        for (const QString& url : sources)
            running.push_back(probeSource(url));
        QList<std::optional<qint64>> results;
        for (auto& task : running) {
            const std::optional<qint64> r = co_await std::move(task);
            results.append(r);
        }
        const std::optional<qint64> mid = median(results);
        if (!mid) {
            log(QStringLiteral("有效样本不足，跳过判定"));
            co_return std::nullopt;
        }
        QStringList shown;
        for (const auto& r : results)
            shown << (r ? QString::number(*r) : QStringLiteral("null"));
        log(QStringLiteral("偏差样本(秒): [%1], 取中位数: %2")
                .arg(shown.join(QStringLiteral(", ")))
                .arg(*mid));
        co_return mid;
    } catch (const std::exception& e) {
        log(QStringLiteral("时间检测异常: ") + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<> TimeCheckService::checkAndWarn(QObject* context) {
    if (m_warned)
        co_return;
    const QPointer<QObject> screen(context);
    const QPointer<TimeCheckService> self(this);
    const std::optional<qint64> offset = co_await measureOffset();
    if (!self || !offset)
        co_return;
    if ((*offset < 0 ? -*offset : *offset) < kWarnSeconds)
        co_return;
    if (m_warned)
        co_return; // a concurrent check warned meanwhile
    m_warned = true;
    const ClockSkew skew{*offset};
    emit skewDetected(skew);
    if (screen && presentWarning)
        presentWarning(screen.data(), skew);
}
