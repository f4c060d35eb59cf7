#pragma once

#include "config/GeneralSections.h"
#include "models/Json.h"
#include "subscription/Subscription.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The subscription service: reply decoding and the choice of the core configuration's build
// path. The fetching half fills `cachedConfig` with the last raw subscription text.
class SubscriptionService {
public:
    SubscriptionService() = default;
    static SubscriptionService* instance();
    static void setInstance(SubscriptionService* service);

    // The last raw subscription text (as fetched or restored), or none.
    std::optional<QString> cachedConfig() const { return m_cachedConfig; }
    void setCachedConfig(std::optional<QString> text) { m_cachedConfig = std::move(text); }
    // Forgets the cached subscription and starts, without waiting, the deletion of its stored copy
    // (text, fetch URL, headers).
    void clearCache();

    // The core configuration text for a subscription: the subscription's own YAML patched, its
    // proxies in the rule template, a proxy provider, or generated from the nodes. Builder errors
    // go to the caller.
    QCoro::Task<QString> generateClashConfig(Subscription subscription);

    // ---- reply decoding ----
    // Plain replies are returned as they are; encrypted ones are decrypted by trial over the
    // candidate keys and IVs; anything else comes back unchanged. Never fails.
    static QString decodeReply(const QString& body, bool encrypted,
                               const std::optional<QString>& expectedDigest,
                               const std::optional<QString>& iv);
    static QString decodeReply(const QString& body, bool encrypted,
                               const std::optional<QString>& expectedDigest, const std::optional<QString>& iv,
                               const ApiSettings& settings);
    // The same on a worker, with the key settings taken now: a large encrypted reply takes longer
    // to decrypt and check than a frame lasts.
    static QCoro::Task<QString> decodeReplyOnWorker(QString body, bool encrypted,
                                                    std::optional<QString> expectedDigest,
                                                    std::optional<QString> iv);
    // `ProtocolParser::parse` on a worker: the nodes of a decoded subscription text.
    static QCoro::Task<QList<ProxyNode>> parseOnWorker(QString text);
    static QStringList candidateKeys(const ApiSettings& settings);
    static QStringList candidateIvs(const std::optional<QString>& sentIv);
    static bool looksLikePlainSubscription(const QString& text);
    static bool looksLikeSubscriptionText(const QString& text);
    static bool commentLooksReadable(const QString& line);
    static QString decodeBase64IfNeeded(const QString& text);

    // ---- Clash YAML texts ----
    static bool isClashYaml(const std::optional<QString>& text);
    // The entries of the top-level "proxies" list as maps; empty on any problem.
    static QList<Json> extractRawProxies(const QString& yaml);
    static QCoro::Task<QList<Json>> extractRawProxiesOnWorker(QString yaml);

private:
    std::optional<QString> m_cachedConfig;
};

// First 16 lower-case hex digits of the SHA-256 of the text's UTF-8 bytes.
QString contentDigest(const QString& text);
// At most 20 characters of the trimmed text on one line, "..." when cut.
QString contentPreview(const QString& text);
// The value of the first "X-IV" header (any case), or none.
std::optional<QString> readIvHeader(const QMap<QString, QString>& headers);
// A proxy map as YAML for embedding after a list dash: continuation lines indented four blanks.
QString proxyMapToYaml(const Json& map);
