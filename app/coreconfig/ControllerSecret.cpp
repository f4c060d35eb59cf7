#include "coreconfig/ControllerSecret.h"

#include "coreconfig/ControllerEndpoint.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace {
std::optional<QString> g_secret;
} // namespace

std::optional<QString> ControllerSecret::current() {
    return g_secret;
}

QString ControllerSecret::draw() {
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
    // Every controller request of the run sends the secret the configurations carry.
    ControllerEndpoint::setControllerSecretSource([] { return g_secret.value_or(QString()); });
    return secret;
}

QString ControllerSecret::ensure() {
    return g_secret ? *g_secret : draw();
}
