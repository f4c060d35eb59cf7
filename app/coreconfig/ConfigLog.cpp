#include "coreconfig/ConfigLog.h"

#include "base/AppLog.h"
#include "coreconfig/ClashProxyMapper.h"

#include <QUrl>
#include <QUrlQuery>

#include <cstring>
#include <string>
#include <string_view>

using namespace std::string_view_literals;

namespace configlog {

// Written straight into one buffer: it is logged once per node, so it must stay cheap.
void appendLogValue(std::string& out, const Json& v) {
    switch (v.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ", "sv;
            first = false;
            out += it.key();
            out += ": "sv;
            if (ClashProxyMapper::isCredentialKey(it.key()) && !it->is_null())
                out += "[REDACTED]"sv;
            else
                appendLogValue(out, *it);
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first)
                out += ", "sv;
            first = false;
            appendLogValue(out, item);
        }
        out += ']';
        break;
    }
    case Json::value_t::string:
        out += v.get_ref<const std::string&>();
        break;
    // The same text dump() gives, without setting up its serializer for one scalar.
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true"sv : "false"sv;
        break;
    case Json::value_t::number_integer:
        out += std::to_string(v.get<Json::number_integer_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(v.get<Json::number_unsigned_t>());
        break;
    case Json::value_t::null:
        out += "null"sv;
        break;
    default:
        out += v.dump();
    }
}

QString proxyMap(const Json& proxy, const char* prefix) {
    std::string out;
    out.reserve(512);
    out += prefix;
    appendLogValue(out, proxy);
    return QString::fromStdString(out);
}

void lengthAndEnd(QByteArrayView text) {
    // Counting crosses the megabytes: only when a line is written.
    if (!appLogEnabled())
        return;
    appLog(QStringLiteral("[ClashConfigService] 📄 最终 Clash 配置（%1 字符）:").arg(textLength(text)));
    appLog(QStringLiteral("[ClashConfigService] ═══ 配置输出结束 ═══"));
}

namespace {
// The sum of the eight byte lanes of a word (each lane at most 255).
qsizetype laneSum(quint64 lanes) {
    const quint64 pairs = (lanes & 0x00FF00FF00FF00FFULL) + ((lanes >> 8) & 0x00FF00FF00FF00FFULL);
    return qsizetype((pairs * 0x0001000100010001ULL) >> 48);
}
} // namespace

qsizetype textLength(QByteArrayView text) {
    // One unit per character but the continuation bytes (10xxxxxx), two for a character beyond the
    // BMP (its lead byte is 0xF0 or above). Eight bytes at a time, a count per byte lane.
    constexpr quint64 tops = 0x8080808080808080ULL;
    const char* p = text.data();
    const qsizetype n = text.size();
    qsizetype units = n;
    qsizetype i = 0;
    while (n - i >= 8) {
        quint64 continuations = 0;
        quint64 beyond = 0;
        // At most 255 words, so no lane overflows.
        for (int k = 0; k < 255 && n - i >= 8; ++k, i += 8) {
            quint64 x;
            std::memcpy(&x, p + i, 8);
            continuations += (x & ~(x << 1) & tops) >> 7;
            beyond += (x & (x << 1) & (x << 2) & (x << 3) & tops) >> 7;
        }
        units += laneSum(beyond) - laneSum(continuations);
    }
    for (; i < n; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        units += qsizetype(b >= 0xF0) - qsizetype((b & 0xC0) == 0x80);
    }
    return units;
}

QString redactQuery(const QString& address) {
    QUrl url(address);
    if (!url.isValid() || !url.hasQuery())
        return address;
    QUrlQuery query(url);
    auto items = query.queryItems();
    for (auto& item : items)
        item.second = QStringLiteral("[REDACTED]");
    query.setQueryItems(items);
    url.setQuery(query);
    return url.toString();
}

} // namespace configlog
