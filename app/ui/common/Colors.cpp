#include "ui/common/Colors.h"

std::optional<QColor> parseHexColor(const std::optional<QString>& text) {
    if (!text || text->isEmpty())
        return std::nullopt;
    QString digits = text->trimmed();
    if (digits.startsWith(QLatin1Char('#')))
        digits.remove(0, 1);
    if (digits.size() == 3) {
        QString doubled;
        for (const QChar c : digits)
            doubled += QString(2, c);
        digits = QStringLiteral("FF") + doubled;
    } else if (digits.size() == 6) {
        digits.prepend(QStringLiteral("FF"));
    } else if (digits.size() != 8) {
        return std::nullopt;
    }
    // toUInt alone would accept a "0x" prefix or a sign.
    for (const QChar c : digits)
        if (!isxdigit(c.toLatin1()) || c.unicode() > 0x7f)
            return std::nullopt;
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return QColor::fromRgba(value);
}

std::optional<QList<QColor>> parseGradientColors(const std::optional<QStringList>& texts) {
    if (!texts || texts->isEmpty())
        return std::nullopt;
    QList<QColor> colors;
    for (const QString& t : *texts)
        if (const auto c = parseHexColor(t))
            colors.append(*c);
    if (colors.size() < 2)
        return std::nullopt;
    return colors;
}

QColor colorOr(const std::optional<QString>& text, QRgb fallback) {
    return parseHexColor(text).value_or(QColor::fromRgb(fallback));
}

QColor withAlpha(QColor color, double fraction) {
    color.setAlphaF(std::clamp(fraction, 0.0, 1.0));
    return color;
}

QColor blendColors(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t,
                            a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

QString rgbHexText(const QColor& color) {
    return QStringLiteral("%1").arg(color.rgb() & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}
