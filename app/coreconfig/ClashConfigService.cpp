#include "ClashConfigService.h"

#include <BuildSettings.h>

#include <QStringList>

#include <openssl/rand.h>

#include <stdexcept>

namespace {
std::optional<QString> g_secret;
bool g_userIpv6 = false;
bool g_tunAutoIpv6 = false;
} // namespace

ClashConfigService* ClashConfigService::instance() {
    static ClashConfigService service;
    return &service;
}

QString ClashConfigService::appShortNameOf(const QString& bundleId) {
    const QString fallback = QStringLiteral("orvane");
    const QStringList parts = bundleId.split(QLatin1Char('.'));
    bool allEmpty = true;
    for (const auto& p : parts)
        allEmpty = allEmpty && p.isEmpty();
    if (parts.isEmpty() || allEmpty)
        return fallback;
    QString word;
    static const QStringList kSuffixes = {"com", "io", "org", "net", "cn", "app", "dev"};
    if (parts.size() >= 3)
        word = parts[parts.size() - 2];
    else if (parts.size() == 2 && kSuffixes.contains(parts[1].toLower()))
        word = parts[0];
    else
        word = parts.last();
    return word.isEmpty() ? fallback : word;
}

QString ClashConfigService::appShortName() {
    return appShortNameOf(QString::fromUtf8(BuildSettings::bundleId));
}

std::optional<QString> ClashConfigService::controllerSecret() {
    return g_secret;
}

QString ClashConfigService::randomSecret() {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString secret;
    while (secret.size() < 16) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1)
            throw std::runtime_error("secure random generator unavailable");
        // 248 = 4 * 62: rejecting the rest keeps every character equally likely.
        if (byte < 248)
            secret.append(QLatin1Char(kAlphabet[byte % 62]));
    }
    g_secret = secret;
    return secret;
}

QString ClashConfigService::ensureControllerSecret() {
    return g_secret ? *g_secret : randomSecret();
}

bool ClashConfigService::userIpv6() {
    return g_userIpv6;
}
void ClashConfigService::setUserIpv6(bool on) {
    g_userIpv6 = on;
}
bool ClashConfigService::tunAutoIpv6() {
    return g_tunAutoIpv6;
}
void ClashConfigService::setTunAutoIpv6(bool on) {
    g_tunAutoIpv6 = on;
}
