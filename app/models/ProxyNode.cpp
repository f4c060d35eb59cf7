/*
 * Copies and serialises one proxy node, and tells real nodes from the information entries mixed in
 * with them. portNumber turns a loosely typed port into a number, and the placeholder test builds
 * on it. The overload for a built node wraps its int port in Json, so both overloads judge by the
 * same rule.
 */
#include "models/ProxyNode.h"

ProxyNode ProxyNode::copyWith(std::optional<QString> newName, std::optional<double> newRate) const {
    ProxyNode copy = *this;
    if (newName)
        copy.name = std::move(*newName);
    // An absent argument keeps the old rate, so a copy cannot clear one that is set.
    if (newRate)
        copy.rate = newRate;
    return copy;
}

Json ProxyNode::toJson() const {
    Json j = Json::object();
    j["id"] = id.toStdString();
    j["name"] = name.toStdString();
    j["type"] = type.toStdString();
    j["server"] = server.toStdString();
    j["port"] = port;
    j["uuid"] = uuid.toStdString();
    j["cipher"] = cipher.toStdString();
    j["additionalParams"] = additionalParams.toJson();
    // An unknown rate leaves the key out instead of writing null.
    if (rate)
        j["rate"] = *rate;
    return j;
}

std::optional<long long> portNumber(const Json& port) {
    if (port.is_number_integer())
        return port.get<long long>();
    if (!port.is_string())
        return std::nullopt;
    const std::string& s = port.get_ref<const std::string&>();
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    // Refusing an empty text or a bare sign here also keeps s[0] below valid. Eighteen digits fit
    // a long long, so the sum cannot overflow; "+443" gives 443.
    if (i == s.size() || s.size() - i > 18)
        return std::nullopt;
    long long value = 0;
    for (size_t k = i; k < s.size(); ++k) {
        if (s[k] < '0' || s[k] > '9')
            return std::nullopt;
        value = value * 10 + (s[k] - '0');
    }
    return s[0] == '-' ? -value : value;
}

bool isPlaceholderNode(const std::optional<QString>& server, const Json& port) {
    if (!server || server->isEmpty())
        return true;
    const auto p = portNumber(port);
    if (!p || *p == 0)
        return true;
    // Every local address is at most 9 characters, and lowering never shortens a text: most
    // servers are ruled out without building a lowered copy.
    if (server->size() > 9)
        return false;
    const QString host = server->toLower();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
           host == QLatin1String("localhost") || host == QLatin1String("0.0.0.0") ||
           host == QLatin1String("::");
}

bool isPlaceholderNode(const ProxyNode& node) {
    return isPlaceholderNode(node.server, Json(node.port));
}

QString maskedServer(const QString& server) {
    return server.isEmpty() ? QString() : QStringLiteral("***");
}
