#pragma once

#include <QString>

// The back-end dialect of the provider's panel; the order fixes each member's index.
enum class PanelType { v2board, v2boardXiao, v3board, xboard, sspanelMetron, ppanel };

// Optional panel functions, in their fixed order.
enum class PanelFeature {
    coupon,
    couponFetch,
    giftcard,
    deposit,
    commissionTransfer,
    checkin,
    luckyCheckin,
    newPeriod,
    deleteAccount,
    autoRenewal,
    telegramBinding,
    ticket,
    invite,
    changePassword,
    serverFetch,
};
inline constexpr int panelFeatureCount = 15;

// Lower-cases the text and matches the accepted spellings; anything else is v2board.
PanelType parsePanelType(const QString& text);
QString panelTypeToJsonText(PanelType type);
QString panelTypeName(PanelType type); // member name
QString panelTypeText(PanelType type); // "PanelType.<member>"
QString panelFeatureName(PanelFeature feature);
QString panelFeatureText(PanelFeature feature); // "PanelFeature.<member>"

// The fixed capability table.
bool panelSupportsFeature(PanelType type, PanelFeature feature);
