#pragma once

// Inputs and drivers shared by the benchmarks: subscription texts, node lists and configuration
// documents of a given size, and a way to run a coroutine to its end on the event loop.

#include "base/AppLog.h"
#include "models/ProxyNode.h"
#include "models/Subscription.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QStringList>

#include <chrono>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <optional>
#include <string>

namespace bench {

// Runs a task to its end, the event loop turning meanwhile (workers hand their results back
// through it), and gives its result.
template <typename T> T run(QCoro::Task<T> task) {
    std::optional<T> out;
    QEventLoop loop;
    bool done = false;
    [](QCoro::Task<T> t, std::optional<T>& o, bool& d, QEventLoop& l) -> QCoro::Task<> {
        o.emplace(co_await std::move(t));
        d = true;
        l.quit();
    }(std::move(task), out, done, loop);
    if (!done)
        loop.exec();
    return std::move(*out);
}

inline void run(QCoro::Task<> task) {
    QEventLoop loop;
    bool done = false;
    [](QCoro::Task<> t, bool& d, QEventLoop& l) -> QCoro::Task<> {
        co_await std::move(t);
        d = true;
        l.quit();
    }(std::move(task), done, loop);
    if (!done)
        loop.exec();
}

// The resident memory of a process (this one by default) in KiB, or -1.
inline qint64 residentKb(qint64 pid = 0) {
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// What the allocator holds for live blocks, apart from the pages it keeps free: resident memory that
// grows while this stays flat is the allocator's, not a value kept alive.
inline double allocatedMb() {
#ifdef __GLIBC__
    const struct mallinfo2 info = ::mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
#else
    return -1;
#endif
}

inline double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The name of node `i` of the large node lists: a flag, then "Node" and a five-digit number.
inline QString flaggedNodeName(int i) {
    static const char* const flags[] = {"🇭🇰", "🇯🇵", "🇸🇬", "🇺🇸", "🇹🇼", "🇬🇧", "🇩🇪", "🇰🇷"};
    return QStringLiteral("%1 Node %2")
        .arg(QString::fromUtf8(flags[i % 8]))
        .arg(i + 1, 5, 10, QLatin1Char('0'));
}

// A subscription of `count` such nodes, cycling through the protocols, every third at 1.5x. With
// `infoEntry` the panel's traffic line comes first, as subscriptions list it.
inline Subscription flaggedSubscription(int count, bool infoEntry = false) {
    static const char* const types[] = {"ss", "vmess", "trojan", "vless", "hysteria2"};
    Subscription s;
    if (infoEntry) {
        ProxyNode info;
        info.name = QStringLiteral("剩余流量：86.5 GB");
        s.nodes << info;
    }
    for (int i = 0; i < count; ++i) {
        ProxyNode n;
        n.name = flaggedNodeName(i);
        n.type = QString::fromLatin1(types[i % 5]);
        n.server = QStringLiteral("n%1.example.net").arg(i);
        n.port = 443;
        n.rate = (i % 3 == 0) ? 1.5 : 1.0;
        s.nodes << n;
    }
    return s;
}

// `count` share links cycling through every scheme, with the option forms real subscriptions use.
inline QString shareLinks(int count) {
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        switch (i % 8) {
        case 0:
            lines << "ss://" + QString::fromLatin1(QByteArray("aes-256-gcm:pw" + n.toLatin1()).toBase64()) +
                         "@ss" + n + ".example.com:8388#%E9%A6%99%E6%B8%AF%20" + n;
            break;
        case 1: {
            const QByteArray body =
                "{\"v\":\"2\",\"ps\":\"VM " + n.toLatin1() + "\",\"add\":\"vm" + n.toLatin1() +
                ".example.com\",\"port\":\"443\",\"id\":\"b831381d-6324-4d53-ad4f-8cda48b30811\","
                "\"aid\":\"0\",\"net\":\"ws\",\"type\":\"none\",\"host\":\"cdn.example.com\","
                "\"path\":\"/ws\",\"tls\":\"tls\",\"sni\":\"cdn.example.com\"}";
            lines << "vmess://" + QString::fromLatin1(body.toBase64());
            break;
        }
        case 2:
            lines << "vless://b831381d-6324-4d53-ad4f-8cda48b30811@vl" + n +
                         ".example.com:443?encryption=none&security=reality&sni=www.microsoft.com&fp=chrome"
                         "&pbk=Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw&sid=6ba85179e30d4fc2&type=tcp"
                         "&flow=xtls-rprx-vision#VL%20" +
                         n;
            break;
        case 3:
            lines << "trojan://password" + n + "@tj" + n +
                         ".example.com:443?sni=tj.example.com&type=ws&path=%2Fws"
                         "&host=tj.example.com#TJ%20" +
                         n;
            break;
        case 4:
            lines << "hysteria2://secret" + n + "@hy" + n +
                         ".example.com:8443?sni=hy.example.com&obfs=salamander&obfs-password=x&insecure=1#"
                         "HY2%20" +
                         n;
            break;
        case 5:
            lines << "hysteria://hs" + n +
                         ".example.com:1234?auth=a&peer=p.example.com&upmbps=50&downmbps=100#H" + n;
            break;
        case 6:
            lines << "tuic://uuid:pw@tu" + n + ".example.com:443?congestion_control=bbr&alpn=h3#TU%20" + n;
            break;
        default:
            lines << "anytls://pw@at" + n + ".example.com:443?sni=at.example.com&insecure=1#AT%20" + n;
            break;
        }
    }
    return lines.join('\n');
}

// A Clash document with `count` proxies, half in block style with nested options, half in flow style.
inline QString clashYaml(int count) {
    QString yaml = QStringLiteral("mixed-port: 7890\nmode: rule\nproxies:\n");
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        if (i % 2 == 0)
            yaml += "  - name: \"节点 " + n + "\"\n    type: vless\n    server: v" + n +
                    ".example.com\n    port: 443\n    uuid: b831381d-6324-4d53-ad4f-8cda48b30811\n"
                    "    network: ws\n    tls: true\n    udp: true\n    servername: cdn.example.com\n"
                    "    client-fingerprint: chrome\n    ws-opts:\n      path: /ws\n      headers:\n"
                    "        Host: cdn.example.com\n";
        else
            yaml += "  - {name: 'SS " + n + "', type: ss, server: s" + n +
                    ".example.com, port: 8388, cipher: aes-256-gcm, password: pw" + n + ", udp: true}\n";
    }
    yaml +=
        "proxy-groups:\n  - name: telvo\n    type: select\n    proxies: [DIRECT]\nrules:\n  - MATCH,telvo\n";
    return yaml;
}

// `count` parsed nodes of two protocols with transport options, as the parser gives them.
inline QList<ProxyNode> nodes(int count) {
    QList<ProxyNode> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        ProxyNode node;
        node.id = QString::number(i);
        node.name = QStringLiteral("🇭🇰 香港 %1").arg(i);
        node.type = i % 2 ? QStringLiteral("vmess") : QStringLiteral("trojan");
        node.server = QStringLiteral("n%1.example.com").arg(i);
        node.port = 443;
        node.uuid =
            QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b3%1").arg(i % 10000, 4, 10, QLatin1Char('0'));
        node.additionalParams = NodeOptions::fromJson(Json{{"network", "ws"},
                                                           {"ws-path", "/ray"},
                                                           {"ws-host", "cdn.example.com"},
                                                           {"tls", true},
                                                           {"sni", "cdn.example.com"}});
        list.append(node);
    }
    return list;
}

// A subscription's own document with `count` proxies, a group naming each and two rules.
inline QString passthroughDocument(int count) {
    std::string doc = "port: 7890\nsocks-port: 7891\nmode: rule\nproxies:\n";
    for (int i = 0; i < count; ++i)
        doc += "  - {name: \"🇯🇵 日本 " + std::to_string(i) + "\", type: ss, server: s" + std::to_string(i) +
               ".example.com, port: 8388, cipher: aes-256-gcm, password: \"p" + std::to_string(i) +
               "\", udp: true}\n";
    doc += "proxy-groups:\n  - name: Proxy\n    type: select\n    proxies:\n";
    for (int i = 0; i < count; ++i)
        doc += "      - \"🇯🇵 日本 " + std::to_string(i) + "\"\n";
    doc += "rules:\n  - GEOIP,CN,DIRECT\n  - MATCH,Proxy\n";
    return QString::fromStdString(doc);
}

// A finished configuration text with `count` proxies and three rules for each, with the tun and
// dns blocks at the end (when asked) so every block search crosses the whole text. 10,000 items
// make about 3 MB.
inline QString configText(int count, bool withBlocks) {
    QString text = QStringLiteral("mixed-port: 7890\nallow-lan: false\nexternal-controller: 127.0.0.1:9090\n"
                                  "# nodes\nproxies:\n");
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("  - {name: \"HK %1 专线\", type: vmess, server: h%1.example.net, port: 443, "
                               "uuid: 9d3f1a2e-0000-4000-8000-%2, alterId: 0, cipher: auto, tls: true}\n")
                    .arg(i)
                    .arg(i, 12, 10, QLatin1Char('0'));
    text += QStringLiteral("rules:\n");
    for (int i = 0; i < 3 * count; ++i)
        text += QStringLiteral("  - DOMAIN-SUFFIX,site%1.example.com,PROXY\n").arg(i);
    if (withBlocks)
        text += QStringLiteral("tun:\n  enable: false\n  stack: system\n  device: utun7\n  auto-route: true\n"
                               "dns:\n  enable: true\n  enhanced-mode: fake-ip\n  fallback:\n    - 8.8.8.8\n"
                               "    - https://doh.pub/dns-query\n  nameserver:\n    - 223.5.5.5\n");
    return text;
}

// Collects the lines logged while it lives (to write the same lines through a plain file).
class LinesOf {
public:
    LinesOf() {
        m_previous = setAppLogSink([this](const QString& line) { m_lines.append(line); },
                                   [this](const LogLines& lines) { m_lines += lines.texts(); });
    }
    ~LinesOf() { setAppLogSink(std::move(m_previous)); }
    const QStringList& lines() const { return m_lines; }

private:
    QStringList m_lines;
    AppLogSink m_previous;
};

// The peer of the encrypted file log: the same lines, stamped, through a buffered plain file.
inline void writePlain(QFile& file, const QString& stamp, const QStringList& lines) {
    for (const QString& message : lines) {
        QByteArray line = (stamp + message).toUtf8();
        line += '\n';
        file.write(line);
    }
    file.flush();
}

} // namespace bench
