/*
 * Turns a node's protocol, rate and delay into the short texts and colours shown beside it, by
 * plain functions that keep no state but a fixed badge table.
 */
#include "ui/common/NodeLabels.h"

#include <QHash>

#include <cmath>

QString protocolBadge(const QString& type) {
    static const QHash<QString, QString> badges{
        {"shadowsocks", "SS"}, {"ss", "SS"},         {"shadowsocksr", "SSR"}, {"ssr", "SSR"},
        {"vmess", "VMESS"},    {"vless", "VLESS"},   {"trojan", "TROJAN"},    {"hysteria", "HY"},
        {"hysteria2", "HY2"},  {"hy2", "HY2"},       {"tuic", "TUIC"},        {"wireguard", "WG"},
        {"wg", "WG"},          {"anytls", "ANYTLS"},
    };
    if (type.isEmpty())
        return QStringLiteral("?");
    // The table's keys are lower case, hence toLower() for the lookup; an unlisted "Socks" comes
    // out as "SOCKS".
    return badges.value(type.toLower(), type.toUpper());
}

QString rateText(double rate) {
    // The tolerance absorbs floating-point error: 2.0000000001 is shown as "2x", not "2.0x".
    const bool whole = std::abs(rate - std::round(rate)) < 1e-9;
    return (whole ? QString::number(qint64(std::round(rate))) : QString::number(rate, 'f', 1)) +
           QStringLiteral("x");
}

std::optional<QColor> rateColor(double rate) {
    if (rate < 1)
        return QColor(0x22C55E);
    if (rate > 1)
        return QColor(0xF97316);
    return std::nullopt;
}

std::optional<QColor> homeDelayColor(int delayMs) {
    if (delayMs < 0)
        return std::nullopt;
    // Each limit belongs to the slower band: 99 is still the first colour, 100 the second.
    if (delayMs < 100)
        return QColor(0x22C55E);
    if (delayMs < 200)
        return QColor(0x84CC16);
    if (delayMs < 400)
        return QColor(0xEAB308);
    return QColor(0xF97316);
}
