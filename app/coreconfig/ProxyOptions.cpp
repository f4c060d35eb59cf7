#include "coreconfig/ProxyOptions.h"

#include "coreconfig/JsonText.h"
#include "coreconfig/Yaml.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <set>

namespace proxyoptions {

Json splitAlpn(const Json& v, bool trimParts) {
    if (v.is_array())
        return v;
    Json list = Json::array();
    const QStringList parts = QString::fromStdString(text(v)).split(QLatin1Char(','));
    for (const auto& p : parts)
        list.push_back((trimParts ? p.trimmed() : p).toStdString());
    return list;
}

// A nested option map as the parser may keep it: a map, or its text in YAML flow form.
std::optional<Json> optionMap(const Json& opts, const char* key) {
    const Json* v = option(opts, key);
    if (!v)
        return std::nullopt;
    if (v->is_object())
        return *v;
    if (v->is_string()) {
        try {
            Json parsed = Yaml::parse(v->get<std::string>());
            if (parsed.is_object())
                return parsed;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

std::optional<Json> optionMap(const NodeOptions& opts, const char* key) {
    const Opt v = option(opts, key);
    if (!v)
        return std::nullopt;
    if (v->is_object())
        return v->toJson();
    if (v->is_string()) {
        try {
            Json parsed = Yaml::parse(std::string(v->text()));
            if (parsed.is_object())
                return parsed;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// Port hopping ranges as the core reads them: "a" or "a-b" parts joined by ',' or '/', at most 28
// of them, every port in 1..65535. One port outside that range costs the whole configuration.
bool isPortList(const Json& v) {
    if (v.is_number_integer())
        return isPortInRange(v.get<long long>());
    if (!v.is_string())
        return false;
    const QString list = QString::fromStdString(v.get<std::string>());
    if (list.trimmed().isEmpty())
        return true; // no hopping: the core dials `port`
    const QStringList parts = list.split(QRegularExpression(QStringLiteral("[/,]")), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.size() > 28)
        return false;
    const auto port = [](const QString& t, long long* out) {
        const QString digits = t.trimmed();
        bool ok = !digits.isEmpty() && digits.size() <= 5 &&
                  std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        *out = ok ? digits.toLongLong() : 0;
        return ok && isPortInRange(*out);
    };
    for (const QString& part : parts) {
        const qsizetype dash = part.indexOf(QLatin1Char('-'));
        long long low = 0, high = 0;
        if (dash < 0 ? !port(part, &low)
                     : !port(part.left(dash), &low) || !port(part.mid(dash + 1), &high) || high < low)
            return false;
    }
    return true;
}

void requirePortList(const Json& proxy) {
    if (const Json* ports = option(proxy, "ports"); ports && !isPortList(*ports))
        throw NotRunnable("ports " + text(*ports));
}

// A text of decimal digits as an integer (the core reads such options as numbers).
Json digitsAsNumber(const Json& v) {
    if (!v.is_string())
        return v;
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
        return v;
    return Json(std::stoll(s));
}

// A comma-separated text as a list of its non-empty trimmed parts; a list stays as it is.
Json textList(const Json& v) {
    if (v.is_array())
        return v;
    Json list = Json::array();
    for (const auto& part : QString::fromStdString(text(v)).split(QLatin1Char(',')))
        if (const QString t = part.trimmed(); !t.isEmpty())
            list.push_back(t.toStdString());
    return list;
}

// Bandwidth: a bare number is Mbps and goes to the core as an integer; "30 Mbps" stays a text.
Json bandwidth(const Json& v) {
    return digitsAsNumber(v);
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// The ciphers the core has; any other makes it refuse the whole configuration.
bool coreHasSsCipher(const std::string& lower) {
    static const std::set<std::string> kCiphers = [] {
        std::set<std::string> all = {"aes-128-gcm-siv", "aes-256-gcm-siv",    "chacha20-ietf", "chacha20",
                                     "xchacha20",       "rabbit128-poly1305", "aegis-128l",    "aegis-256",
                                     "aez-384",         "deoxys-ii-256-128",  "rc4-md5",       "none"};
        for (const char* bits : {"128", "192", "256"}) {
            for (const char* mode : {"ctr", "cfb", "gcm", "ccm"})
                all.insert(std::string("aes-") + bits + "-" + mode);
            all.insert(std::string("lea-") + bits + "-gcm");
        }
        for (const char* x : {"", "x"})
            for (const char* rounds : {"20", "8"})
                all.insert(std::string(x) + "chacha" + rounds + "-ietf-poly1305");
        for (const char* aead : {"aes-128-gcm", "aes-256-gcm", "chacha20-poly1305", "chacha8-poly1305",
                                 "aes-128-ccm", "aes-256-ccm"})
            all.insert(std::string("2022-blake3-") + aead);
        return all;
    }();
    return kCiphers.count(lower) > 0;
}

// A 2022 password: standard Base64 keys joined by ':', each of the cipher's key length (16 bytes
// for the AES-128 ones, 32 otherwise); only the AES ciphers take more than one key.
void requireSs2022Keys(const std::string& lower, const std::string& password) {
    const QString cipher = QString::fromStdString(lower);
    const int need = cipher.contains(QLatin1String("aes-128")) ? 16 : 32;
    const QStringList keys = QString::fromStdString(password).split(QLatin1Char(':'));
    if (keys.size() > 1 && cipher.contains(QLatin1String("chacha")))
        throw NotRunnable(lower + " with several keys");
    for (const QString& key : keys) {
        const auto decoded =
            QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || key.isEmpty())
            throw NotRunnable(lower + " key is not Base64");
        if (decoded.decoded.size() != need)
            throw NotRunnable(lower + " key of " + std::to_string(decoded.decoded.size()) + " bytes, not " +
                              std::to_string(need));
    }
}

// A node's cipher, checked against the core's.
std::string ssCipher(const ProxyNode& node) {
    std::string cipher = node.cipher.isEmpty() ? "aes-256-gcm" : utf8Text(node.cipher);
    if (!coreHasSsCipher(lowerAscii(cipher)))
        throw NotRunnable("cipher " + cipher);
    return cipher;
}

// The password of a node with that cipher: a 2022 cipher's server and user keys joined, checked.
std::string ssPassword(const std::string& cipher, const ProxyNode& node, const NodeOptions& o) {
    std::string password = utf8Text(node.uuid);
    if (cipher.find("2022-blake3") != std::string::npos)
        if (const auto serverKey = option(o, "serverKey")) {
            const auto userKey = option(o, "userKey");
            password = text(*serverKey) + ":" + (userKey ? text(*userKey) : utf8Text(node.uuid));
        }
    if (const std::string lower = lowerAscii(cipher); lower.rfind("2022-blake3-", 0) == 0)
        requireSs2022Keys(lower, password);
    return password;
}

// REALITY public keys are unpadded URL-safe Base64; some links carry the standard alphabet, with
// "+" left unescaped (read as a blank from the query).
Json realityKey(const Json& v) {
    std::string key = text(v);
    for (char& c : key)
        c = c == '+' || c == ' ' ? '-' : c == '/' ? '_' : c;
    while (!key.empty() && key.back() == '=')
        key.pop_back();
    return key;
}

} // namespace proxyoptions
