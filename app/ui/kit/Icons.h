#pragma once

#include <QChar>
#include <QColor>
#include <QFont>
#include <QRectF>

class QPainter;

// Every icon the screens use, named by meaning; iconGlyph maps it to the glyph of the Material
// Icons font. Icons that point (back, forward, chevrons) are mirrored right to left.
enum class Icon {
    check,
    checkCircle,
    errorCircle,
    close,
    back,
    forward,
    chevronEnd,
    refresh,
    copy,
    brokenImage,
    autoAwesome, // the reset-to-provider-colours tile
    colorize,    // the custom colour tile
    palette,
    info,
    warning,
    inbox, // empty lists
    search,
    settings,
    language,
    darkMode,
    lightMode,
    systemMode,
    visibility,
    visibilityOff,
    shield, // the app icon's stand-in
    lock,
    send,
    add,
    supportAgent,
    person,
    ticket,
    bell,       // notices, none open
    bellActive, // the notice panel is open
    campaign,   // the notice panel's header
    bellOff,    // no notices
    latencyTest,
    proxyGroups,
    expandMore,
    expandLess,
    routingMode,
    modeSmart,
    modeGlobal,
    tunInterfaceSet,  // an outbound interface is set
    tunInterfaceAuto, // the interface is detected automatically
    packageInfo,
    checkinToday, // the check-in pill, not yet checked in
    subscription, // a subscription or plan
    swap,         // switching to another subscription
    renew,        // renewal and new traffic periods
    purchase,     // buying a plan
    orders,
    trafficChart, // the traffic log
    inviteFriend,
    account, // user settings
    more,
    logout,
    giftCard,
    community,
    web, // websites
    openExternal,
    link, // a generic link
    deleteForever,
    cleanup, // clearing caches
    radioOn,
    radioOff,
    launchAtStartup,
    priorityHigh, // an important notice's tag
    localOffer,   // an offer's tag
    newReleases,  // an update's tag
    label,        // any other tag
    coupon,
    store,      // the shop and its empty list
    wallet,     // balance payment
    creditCard, // other payment methods
    autorenew,  // the traffic reset
    cancel,     // a feature a plan lacks
    power,      // the connect button
    home,
    globe,      // global routing mode
    direct,     // direct mode
    smart,      // rule-based (smart) mode
    folderOpen, // reveal a downloaded file
    launchAtLogin,
    block,   // an account restricted by the provider
    devices, // too many devices signed in
    infoOutline,
    publicSite,  // the provider's website
    lan,         // local port
    rule,        // the custom-rules row
    cloudSync,   // fetch through the proxy
    history,     // remember the last node
    dns,         // a DNS exception
    deleteItem,  // remove a row
    arrowEnd,    // points from a domain to its target
    dropDown,    // a selector's arrow
    domain,      // domain rules
    key,         // keyword rules
    router,      // CIDR rules
    flag,        // country rules
    rulePlain,   // any other rule
    directions,  // direct
    verified,    // the proxy policy
    description, // the log section
    download,    // downloads
    publicIcon,  // geodata
    memory,      // the core
    share,
    trendingUp,   // a gain
    trendingDown, // a loss
    emoji,        // the chat's emoji panel, closed
    keyboard,     // the chat's emoji panel, open
    backspace,    // delete the last character
    file,         // a file attachment
    chatEmpty,    // a chat without messages
    login,        // sign-in notifications
    receipt,      // trade notifications
    timer,        // expiry reminders
    linkOff,      // unbinding an account
    upload,       // uploaded traffic
    dataUsage,    // total traffic
};

QChar iconGlyph(Icon icon);
bool iconMirrors(Icon icon);
QFont iconFont(qreal pixelSize);
// Draws the icon centred in `box`, mirrored when `rightToLeft` and the icon points.
void paintIcon(QPainter& painter, const QRectF& box, Icon icon, const QColor& color, qreal size,
               bool rightToLeft = false);
