#include "config/PanelType.h"

#include <initializer_list>

PanelType parsePanelType(const QString& text) {
    const QString t = text.toLower();
    struct Spelling {
        const char* text;
        PanelType type;
    };
    static constexpr Spelling spellings[] = {
        {"v3board", PanelType::v3board},
        {"xboard", PanelType::xboard},
        {"v2board_xiao", PanelType::v2boardXiao},
        {"v2boardxiao", PanelType::v2boardXiao},
        {"sspanel", PanelType::sspanelMetron},
        {"sspanel-metron", PanelType::sspanelMetron},
        {"sspanel_metron", PanelType::sspanelMetron},
        {"ppanel", PanelType::ppanel},
        {"p-panel", PanelType::ppanel},
        {"p_panel", PanelType::ppanel},
    };
    for (const auto& s : spellings)
        if (t == QLatin1String(s.text))
            return s.type;
    return PanelType::v2board;
}

QString panelTypeName(PanelType type) {
    switch (type) {
    case PanelType::v2board:
        return QStringLiteral("v2board");
    case PanelType::v2boardXiao:
        return QStringLiteral("v2boardXiao");
    case PanelType::v3board:
        return QStringLiteral("v3board");
    case PanelType::xboard:
        return QStringLiteral("xboard");
    case PanelType::sspanelMetron:
        return QStringLiteral("sspanelMetron");
    case PanelType::ppanel:
        return QStringLiteral("ppanel");
    }
    return QStringLiteral("v2board");
}

QString panelTypeToJsonText(PanelType type) {
    return type == PanelType::v2boardXiao ? QStringLiteral("v2board_xiao") : panelTypeName(type);
}

QString panelTypeText(PanelType type) {
    return QStringLiteral("PanelType.") + panelTypeName(type);
}

QString panelFeatureName(PanelFeature feature) {
    static const char* names[panelFeatureCount] = {
        "coupon",          "couponFetch",  "giftcard",  "deposit",        "commissionTransfer",
        "checkin",         "luckyCheckin", "newPeriod", "deleteAccount",  "autoRenewal",
        "telegramBinding", "ticket",       "invite",    "changePassword", "serverFetch",
    };
    return QString::fromLatin1(names[static_cast<int>(feature)]);
}

QString panelFeatureText(PanelFeature feature) {
    return QStringLiteral("PanelFeature.") + panelFeatureName(feature);
}

bool panelSupportsFeature(PanelType type, PanelFeature feature) {
    using F = PanelFeature;
    auto in = [feature](std::initializer_list<F> set) {
        for (F f : set)
            if (f == feature)
                return true;
        return false;
    };
    switch (type) {
    case PanelType::v2board:
        return in(
            {F::coupon, F::commissionTransfer, F::ticket, F::invite, F::changePassword, F::serverFetch});
    case PanelType::v2boardXiao:
        return in({F::coupon, F::giftcard, F::deposit, F::commissionTransfer, F::newPeriod, F::autoRenewal,
                   F::telegramBinding, F::ticket, F::invite, F::changePassword, F::serverFetch});
    case PanelType::v3board:
        return in({F::coupon, F::couponFetch, F::giftcard, F::deposit, F::commissionTransfer, F::checkin,
                   F::luckyCheckin, F::newPeriod, F::deleteAccount, F::autoRenewal, F::telegramBinding,
                   F::ticket, F::invite, F::changePassword, F::serverFetch});
    case PanelType::xboard:
        return in({F::coupon, F::giftcard, F::commissionTransfer, F::telegramBinding, F::ticket, F::invite,
                   F::changePassword, F::serverFetch});
    case PanelType::sspanelMetron:
        return in({F::coupon, F::deposit, F::checkin, F::ticket, F::invite, F::changePassword});
    case PanelType::ppanel:
        return in({F::coupon, F::deposit, F::telegramBinding, F::ticket, F::invite, F::changePassword});
    }
    return false;
}
