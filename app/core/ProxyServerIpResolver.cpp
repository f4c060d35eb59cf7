#include "core/ProxyServerIpResolver.h"

#include "base/AppLog.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QPromise>
#include <QRegularExpression>
#include <QTimer>

#include <memory>

namespace {
const QString kTag = QStringLiteral("[ProxyServerIpResolver] ");

struct Running {
    QString key;
    QFuture<QStringList> future;
    quint64 generation = 0;
};
Running& running() {
    static Running r;
    return r;
}

QStringList serversOf(const Subscription& s) {
    QStringList out;
    for (const auto& n : s.nodes)
        out << n.server;
    return out;
}

// One lookup, at most `ms`: the addresses, or nothing on failure or time-out.
QFuture<QStringList> lookup(const QString& host, int ms) {
    auto promise = std::make_shared<QPromise<QStringList>>();
    auto context = std::make_shared<QObject>();
    promise->start();
    auto settle = [promise, context](QStringList result, const QString& error, const QString& host) mutable {
        if (promise->future().isFinished())
            return;
        if (!error.isEmpty())
            appLog(kTag + QStringLiteral("⚠️ 解析 %1 失败，跳过: %2")
                              .arg(ProxyServerIpResolver::maskHost(host), error));
        promise->addResult(result);
        promise->finish();
        context.reset();
    };
    QHostInfo::lookupHost(host, context.get(), [settle, host](const QHostInfo& info) mutable {
        if (info.error() != QHostInfo::NoError) {
            settle({}, info.errorString(), host);
            return;
        }
        QStringList addresses;
        for (const QHostAddress& a : info.addresses())
            addresses << a.toString();
        settle(addresses, {}, host);
    });
    QTimer::singleShot(ms, context.get(),
                       [settle, host]() mutable { settle({}, QStringLiteral("timeout"), host); });
    return promise->future();
}
} // namespace

ProxyServerIpResolver::Limits& ProxyServerIpResolver::limits() {
    static Limits l;
    return l;
}

QString ProxyServerIpResolver::hostListKey(const QStringList& servers) {
    QStringList parts;
    for (const QString& s : servers)
        if (const QString t = s.trimmed().toLower(); !t.isEmpty())
            parts << t;
    if (parts.isEmpty())
        return QString();
    parts.sort();
    const QByteArray digest =
        QCryptographicHash::hash(parts.join(QLatin1Char('|')).toUtf8(), QCryptographicHash::Sha1).toHex();
    return QString::fromLatin1(digest.left(32));
}

QString ProxyServerIpResolver::maskHost(const QString& host) {
    QString out = QStringLiteral("%1:**").arg(host.size());
    const QStringList labels = host.split(QLatin1Char('.'));
    if (labels.size() >= 2)
        out += QLatin1Char('.') + labels.last();
    return out;
}

QString ProxyServerIpResolver::stripPort(const QString& server) {
    const QString t = server.trimmed();
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        return close < 0 ? t : t.mid(1, close - 1);
    }
    if (t.count(QLatin1Char(':')) == 1 && t.indexOf(QLatin1Char(':')) > 0)
        return t.left(t.indexOf(QLatin1Char(':')));
    return t;
}

QCoro::Task<QStringList> ProxyServerIpResolver::resolveServerIps(ProxyConnectionState& state,
                                                                 Subscription subscription, bool refresh) {
    const QStringList servers = serversOf(subscription);
    const QString key = hostListKey(servers);
    if (key.isEmpty())
        co_return QStringList();
    if (refresh && (state.serverIpsKey != key || state.serverIps.isEmpty())) {
        if (!state.tunActive || state.serverIps.isEmpty()) {
            QStringList resolved = co_await resolveAndCache(state, servers, key);
            co_return resolved;
        }
        appLog(kTag + QStringLiteral("⚠️ TUN listener 已活，保留缓存避免 DNS hijack 污染"));
    }
    // A copy: the cache stays in the state.
    QStringList cached = state.serverIps;
    co_return cached;
}

QCoro::Task<QStringList> ProxyServerIpResolver::resolveAndCache(ProxyConnectionState& state,
                                                                QStringList servers, QString key) {
    Running& r = running();
    if (r.key == key && r.future.isValid() && !r.future.isFinished()) {
        const QFuture<QStringList> shared = r.future;
        QStringList result = co_await shared;
        co_return result;
    }
    QPromise<QStringList> promise;
    promise.start();
    r.key = key;
    r.future = promise.future();
    const quint64 mine = ++r.generation;
    QStringList answer;
    try {
        const QStringList resolved = co_await resolveHosts(servers);
        if (state.subscription && hostListKey(serversOf(*state.subscription)) != key) {
            appLog(kTag + QStringLiteral("⚠️ 解析完成时订阅已切换，丢弃旧结果"));
            answer = state.serverIps;
        } else {
            state.serverIpsKey = key;
            state.serverIps = resolved;
            answer = resolved;
        }
    } catch (const std::exception& e) {
        appLog(kTag + QStringLiteral("⚠️ resolveAndCache 异常: ") + errorText(e));
        answer = state.serverIps;
    }
    promise.addResult(answer);
    promise.finish();
    if (running().generation == mine) {
        running().key.clear();
        running().future = QFuture<QStringList>();
    }
    co_return answer;
}

QCoro::Task<QStringList> ProxyServerIpResolver::resolveHosts(QStringList servers) {
    static const QRegularExpression hostPattern(QStringLiteral("^[A-Za-z0-9._-]+$"));
    QStringList direct, hosts;
    for (const QString& s : servers) {
        const QString host = stripPort(s);
        if (host.isEmpty())
            continue;
        if (QHostAddress address; address.setAddress(host)) {
            if (!direct.contains(address.toString()))
                direct << address.toString();
        } else if (host.size() <= 253 && hostPattern.match(host).hasMatch() && !hosts.contains(host)) {
            hosts << host;
        }
    }
    QStringList resolved;
    bool timedOut = false;
    if (!hosts.isEmpty()) {
        const Limits l = limits();
        QElapsedTimer clock;
        clock.start();
        for (qsizetype at = 0; at < hosts.size() && !timedOut; at += l.parallel) {
            QList<QFuture<QStringList>> group;
            for (qsizetype i = at; i < qMin(at + l.parallel, hosts.size()); ++i)
                group << lookup(hosts[i], qMax(1, qMin<int>(l.hostMs, l.wholeMs - int(clock.elapsed()))));
            for (const auto& f : group) {
                const QStringList addresses = co_await f;
                resolved += addresses;
            }
            timedOut = clock.elapsed() >= l.wholeMs;
        }
        if (timedOut) {
            appLog(kTag +
                   QStringLiteral("⚠️ 整体解析超时 10s，使用已解析部分（直连 %1 条）")
                       .arg(direct.size()));
            resolved.clear();
        }
    }
    QStringList all = direct;
    int added = 0;
    for (const QString& a : std::as_const(resolved))
        if (!all.contains(a)) {
            all << a;
            ++added;
        }
    appLog(kTag + QStringLiteral("直连 IP=%1, 域名 %2 条→解析得 %3 个 IP, 去重后总计 %4")
                      .arg(direct.size())
                      .arg(hosts.size())
                      .arg(added)
                      .arg(all.size()));
    co_return all;
}
