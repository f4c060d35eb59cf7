#include "core/ControllerReplies.h"

#include <limits>

namespace coreReply {

Json proxiesOf(const QByteArray& body) {
    Json doc = json::parseOrThrow(std::string_view(body.constData(), size_t(body.size())));
    if (!doc.is_object())
        return Json::object();
    if (const auto it = doc.find("proxies"); it != doc.end() && it->is_object())
        return Json(std::move(*it));
    return doc;
}

int delayOf(const Json& doc) {
    const std::optional<long long> delay = json::integer(doc, "delay");
    if (!delay || *delay < 0 || *delay > std::numeric_limits<int>::max())
        return -1;
    return int(*delay);
}

QString versionOf(const Json& doc) {
    if (!doc.is_object())
        return QStringLiteral("unknown");
    const auto it = doc.find("version");
    if (it == doc.end())
        return QStringLiteral("unknown");
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : json::dump(*it);
}

} // namespace coreReply
