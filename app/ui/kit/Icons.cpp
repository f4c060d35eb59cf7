/*
 * Draws icons as text: an icon's name is turned into one character of the Material Icons font,
 * which is then painted centred in a box. paintIcon joins the other functions, taking the glyph
 * from iconGlyph, the font from iconFont and the decision to flip from iconMirrors. Nothing is
 * cached or shared between calls. The icon font has to be registered beforehand, or the characters
 * have no icon shapes to show.
 */
#include "ui/kit/Icons.h"

#include <QPainter>

// The codes lie in Unicode's private use area, between 0xE000 and 0xF8FF, so they mean something
// only in the icon font, and each fits in the single 16-bit unit of a QChar. Several names share a
// glyph, so a glyph cannot be turned back into its Icon; code that needs to know the meaning has
// to keep the Icon itself.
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
    case Icon::latencyTest:
        return QChar(0xE640);
    case Icon::proxyGroups:
        return QChar(0xE335);
    case Icon::expandMore:
        return QChar(0xE5CF);
    case Icon::expandLess:
        return QChar(0xE5CE);
    case Icon::routingMode:
        return QChar(0xE429);
    case Icon::modeSmart:
        return QChar(0xE87A);
    // The same glyph serves web, publicSite, globe and publicIcon. Each has its own case, so one
    // can be given another picture without touching the rest.
    case Icon::modeGlobal:
        return QChar(0xE80B);
    case Icon::tunInterfaceSet:
        return QChar(0xE8BE);
    case Icon::tunInterfaceAuto:
        return QChar(0xE8BF);
    case Icon::packageInfo:
        return QChar(0xE8B0);
    case Icon::folderOpen:
        return QChar(0xE2C8);
    // Two meanings share this one case, so a new code here changes both; to tell them apart, split
    // the case.
    case Icon::launchAtLogin:
    case Icon::checkinToday:
        return QChar(0xE614);
    case Icon::subscription:
        return QChar(0xE8F7);
    case Icon::swap:
        return QChar(0xE8D4);
    case Icon::renew:
        return QChar(0xE863);
    case Icon::purchase:
        return QChar(0xE8CC);
    // The same glyph as packageInfo and receipt.
    case Icon::orders:
        return QChar(0xE8B0);
    case Icon::trafficChart:
        return QChar(0xE26B);
    case Icon::inviteFriend:
        return QChar(0xE7FE);
    case Icon::account:
        return QChar(0xE853);
    case Icon::more:
        return QChar(0xE5D3);
    case Icon::logout:
        return QChar(0xE879);
    case Icon::giftCard:
        return QChar(0xE8F6);
    case Icon::community:
        return QChar(0xE0BF);
    case Icon::web:
        return QChar(0xE80B);
    case Icon::openExternal:
        return QChar(0xE89E);
    case Icon::link:
        return QChar(0xE157);
    case Icon::deleteForever:
        return QChar(0xE92B);
    case Icon::cleanup:
        return QChar(0xE16C);
    case Icon::radioOn:
        return QChar(0xE837);
    case Icon::radioOff:
        return QChar(0xE836);
    case Icon::launchAtStartup:
        return QChar(0xE8AC);
    case Icon::priorityHigh:
        return QChar(0xE645);
    case Icon::block:
        return QChar(0xE14B);
    case Icon::devices:
        return QChar(0xE1B1);
    case Icon::infoOutline:
        return QChar(0xE88F);
    case Icon::publicSite:
        return QChar(0xE80B);
    case Icon::localOffer:
        return QChar(0xE54E);
    case Icon::newReleases:
        return QChar(0xE031);
    case Icon::label:
        return QChar(0xE892);
    // The same glyph as localOffer, kept as a separate case.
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
    // The same glyph as launchAtStartup; a change here leaves that one alone.
    case Icon::power:
        return QChar(0xE8AC);
    case Icon::home:
        return QChar(0xE88A);
    case Icon::globe:
        return QChar(0xE80B);
    case Icon::direct:
        return QChar(0xE0B2);
    case Icon::smart:
        return QChar(0xE3E7);
    case Icon::lan:
        return QChar(0xEB2F);
    case Icon::rule:
        return QChar(0xF1C2);
    case Icon::cloudSync:
        return QChar(0xE2BD);
    case Icon::history:
        return QChar(0xE889);
    case Icon::dns:
        return QChar(0xE875);
    case Icon::deleteItem:
        return QChar(0xE872);
    // The same glyph as forward, but iconMirrors lists only forward, so this one keeps its
    // direction in a right-to-left layout.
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
    case Icon::memory:
        return QChar(0xE322);
    case Icon::emoji:
        return QChar(0xE24E);
    case Icon::keyboard:
        return QChar(0xE312);
    case Icon::backspace:
        return QChar(0xE14A);
    case Icon::file:
        return QChar(0xE24D);
    case Icon::chatEmpty:
        return QChar(0xE0CB);
    case Icon::login:
        return QChar(0xEA77);
    case Icon::receipt:
        return QChar(0xE8B0);
    case Icon::timer:
        return QChar(0xE425);
    case Icon::linkOff:
        return QChar(0xE16F);
    case Icon::upload:
        return QChar(0xE2C6);
    case Icon::dataUsage:
        return QChar(0xE1AF);
    }
    // A value without a case of its own gets the glyph of Icon::info, so the caller still has
    // something to draw.
    return QChar(0xE88E);
}

// The choice goes by name and not by glyph. A new icon is not mirrored until it is added here,
// whatever its shape.
bool iconMirrors(Icon icon) {
    return icon == Icon::back || icon == Icon::forward || icon == Icon::chevronEnd || icon == Icon::send ||
           icon == Icon::label;
}

QFont iconFont(qreal pixelSize) {
    QFont font(QStringLiteral("Material Icons"));
    // QFont takes whole pixel sizes above 0. 23.6 becomes 24, and 0.3 would round to 0 and is
    // raised to 1.
    font.setPixelSize(std::max(1, int(std::round(pixelSize))));
    // Without hinting the outlines are not pulled to the pixel grid, so an icon keeps its
    // proportions at small sizes.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// The size sets the glyph and the box sets where its centre lies; neither is scaled to fit the
// other. The painter's font, pen and transform are put back at the end, so callers can go on
// drawing with their own.
void paintIcon(QPainter& painter, const QRectF& box, Icon icon, const QColor& color, qreal size,
               bool rightToLeft) {
    painter.save();
    if (rightToLeft && iconMirrors(icon)) {
        // Together the two steps map x to twice the centre minus x, which flips the box onto
        // itself. For a box from 100 to 124 the centre is 112, so 100 goes to 124 and 124 to 100.
        // The translation has to come first: after the scale it would move the other way and put
        // the icon outside its box.
        painter.translate(box.center().x() * 2, 0);
        painter.scale(-1, 1);
    }
    painter.setFont(iconFont(size));
    painter.setPen(color);
    painter.drawText(box, Qt::AlignCenter, QString(iconGlyph(icon)));
    painter.restore();
}
