#include "ui/kit/Icons.h"

#include <QPainter>

QChar iconGlyph(Icon icon) {
    switch (icon) {
    case Icon::check:
        return QChar(0xE5CA);
    case Icon::checkCircle:
        return QChar(0xE86C);
    case Icon::errorCircle:
        return QChar(0xE000);
    case Icon::close:
        return QChar(0xE5CD);
    case Icon::back:
        return QChar(0xE5C4);
    case Icon::forward:
        return QChar(0xE5C8);
    case Icon::chevronEnd:
        return QChar(0xE5CC);
    case Icon::refresh:
        return QChar(0xE5D5);
    case Icon::copy:
        return QChar(0xE14D);
    case Icon::brokenImage:
        return QChar(0xE3AD);
    case Icon::autoAwesome:
        return QChar(0xE65F);
    case Icon::colorize:
        return QChar(0xE3B8);
    case Icon::palette:
        return QChar(0xE40A);
    case Icon::info:
        return QChar(0xE88E);
    case Icon::warning:
        return QChar(0xE002);
    case Icon::inbox:
        return QChar(0xE156);
    case Icon::search:
        return QChar(0xE8B6);
    case Icon::settings:
        return QChar(0xE8B8);
    case Icon::language:
        return QChar(0xE894);
    case Icon::darkMode:
        return QChar(0xE51C);
    case Icon::lightMode:
        return QChar(0xE518);
    case Icon::systemMode:
        return QChar(0xE1AB);
    case Icon::visibility:
        return QChar(0xE8F4);
    case Icon::visibilityOff:
        return QChar(0xE8F5);
    case Icon::shield:
        return QChar(0xE9E0);
    case Icon::lock:
        return QChar(0xE897);
    case Icon::send:
        return QChar(0xE163);
    case Icon::add:
        return QChar(0xE145);
    case Icon::supportAgent:
        return QChar(0xE311);
    case Icon::person:
        return QChar(0xE7FD);
    case Icon::ticket:
        return QChar(0xE638);
    case Icon::bell:
        return QChar(0xE7F4);
    case Icon::bellActive:
        return QChar(0xE7F7);
    case Icon::campaign:
        return QChar(0xE85A);
    case Icon::bellOff:
        return QChar(0xE7F6);
    case Icon::priorityHigh:
        return QChar(0xE645);
    case Icon::localOffer:
        return QChar(0xE54E);
    case Icon::newReleases:
        return QChar(0xE031);
    case Icon::label:
        return QChar(0xE892);
    case Icon::coupon:
        return QChar(0xE54E);
    case Icon::store:
        return QChar(0xE8D1);
    case Icon::wallet:
        return QChar(0xE850);
    case Icon::creditCard:
        return QChar(0xE870);
    case Icon::autorenew:
        return QChar(0xE863);
    case Icon::cancel:
        return QChar(0xE5C9);
    case Icon::lan:
        return QChar(0xEB2F);
    case Icon::link:
        return QChar(0xE157);
    case Icon::rule:
        return QChar(0xF1C2);
    case Icon::cloudSync:
        return QChar(0xE2BD);
    case Icon::history:
        return QChar(0xE889);
    case Icon::dns:
        return QChar(0xE875);
    case Icon::swap:
        return QChar(0xE8D4);
    case Icon::deleteItem:
        return QChar(0xE872);
    case Icon::arrowEnd:
        return QChar(0xE5C8);
    case Icon::dropDown:
        return QChar(0xE5C5);
    case Icon::domain:
        return QChar(0xE894);
    case Icon::key:
        return QChar(0xE73C);
    case Icon::router:
        return QChar(0xE328);
    case Icon::flag:
        return QChar(0xE153);
    case Icon::rulePlain:
        return QChar(0xE8EE);
    case Icon::block:
        return QChar(0xE14B);
    case Icon::directions:
        return QChar(0xE52E);
    case Icon::verified:
        return QChar(0xEF76);
    case Icon::description:
        return QChar(0xE873);
    case Icon::download:
        return QChar(0xE2C4);
    case Icon::publicIcon:
        return QChar(0xE80B);
    case Icon::devices:
        return QChar(0xE1B1);
    case Icon::memory:
        return QChar(0xE322);
    }
    return QChar(0xE88E);
}

bool iconMirrors(Icon icon) {
    return icon == Icon::back || icon == Icon::forward || icon == Icon::chevronEnd || icon == Icon::send ||
           icon == Icon::label;
}

QFont iconFont(qreal pixelSize) {
    QFont font(QStringLiteral("Material Icons"));
    font.setPixelSize(std::max(1, int(std::round(pixelSize))));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

void paintIcon(QPainter& painter, const QRectF& box, Icon icon, const QColor& color, qreal size,
               bool rightToLeft) {
    painter.save();
    if (rightToLeft && iconMirrors(icon)) {
        painter.translate(box.center().x() * 2, 0);
        painter.scale(-1, 1);
    }
    painter.setFont(iconFont(size));
    painter.setPen(color);
    painter.drawText(box, Qt::AlignCenter, QString(iconGlyph(icon)));
    painter.restore();
}
