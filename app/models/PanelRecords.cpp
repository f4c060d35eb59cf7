#include "models/PanelRecords.h"

#include "base/JsonRead.h"

#include <algorithm>
#include <cmath>

using namespace jsonread;

AuthToken AuthToken::fromJson(const Json& data) {
    if (auto authData = optText(data, "auth_data"))
        return {*authData};
    if (auto token = optText(data, "token"))
        return {*token};
    return {};
}

bool readFlexibleBool(const Json* v) {
    if (!v || v->is_null())
        return false;
    if (v->is_boolean())
        return v->get<bool>();
    if (v->is_number_integer())
        return v->get<qint64>() != 0;
    if (v->is_string()) {
        const QString t = QString::fromStdString(v->get<std::string>());
        return t.toLower() == QLatin1String("true") || t == QLatin1String("1");
    }
    return false;
}

std::optional<double> readFlexibleDouble(const Json* v) {
    if (!v)
        return std::nullopt;
    if (v->is_number())
        return v->get<double>();
    if (v->is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(v->get<std::string>()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(d))
            return d;
    }
    return std::nullopt;
}

QStringList readTextList(const Json* v) {
    QStringList out;
    if (!v || !v->is_array())
        return out;
    for (const auto& item : *v)
        out.append(textForm(&item));
    return out;
}

qint64 readWithdrawLimitCents(const Json& obj) {
    for (const char* key : {"commission_withdraw_limit", "withdraw_min_amount", "withdraw_limit"}) {
        const Json* v = member(obj, key);
        if (!v)
            continue;
        double amount = 100;
        if (v->is_number()) {
            amount = v->get<double>();
        } else if (v->is_string()) {
            bool ok = false;
            const double parsed = QString::fromStdString(v->get<std::string>()).trimmed().toDouble(&ok);
            if (ok && std::isfinite(parsed))
                amount = parsed;
        }
        // Rounded up to the cent: a minimum shown or checked lower than the panel's is refused there.
        // A figure past what cents can hold is held at the largest one.
        const double cents = std::ceil(amount * 100.0 - 1e-6);
        constexpr double largest = 9.0e15;
        return qint64(std::isfinite(cents) ? std::clamp(cents, -largest, largest) : largest);
    }
    return 10000;
}

UserCommConfig UserCommConfig::fromJson(const Json& obj) {
    UserCommConfig c;
    c.isTelegram = readFlexibleBool(member(obj, "is_telegram"));
    c.telegramDiscussLink = optText(obj, "telegram_discuss_link");
    c.stripePk = optText(obj, "stripe_pk");
    c.withdrawMethods = readTextList(member(obj, "withdraw_methods"));
    c.withdrawClose = readFlexibleBool(member(obj, "withdraw_close"));
    c.withdrawLimit = readWithdrawLimitCents(obj);
    c.currency = optText(obj, "currency").value_or(QStringLiteral("CNY"));
    c.currencySymbol = optText(obj, "currency_symbol").value_or(QStringLiteral("¥"));
    c.commissionDistributionEnable = readFlexibleBool(member(obj, "commission_distribution_enable"));
    c.commissionDistributionL1 = readFlexibleDouble(member(obj, "commission_distribution_l1"));
    c.commissionDistributionL2 = readFlexibleDouble(member(obj, "commission_distribution_l2"));
    c.commissionDistributionL3 = readFlexibleDouble(member(obj, "commission_distribution_l3"));
    return c;
}

Json UserCommConfig::toJson() const {
    auto opt = [](const std::optional<QString>& v) { return v ? Json(v->toStdString()) : Json(nullptr); };
    auto optD = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
    Json methods = Json::array();
    for (const auto& m : withdrawMethods)
        methods.push_back(m.toStdString());
    Json j = Json::object();
    j["is_telegram"] = isTelegram;
    j["telegram_discuss_link"] = opt(telegramDiscussLink);
    j["stripe_pk"] = opt(stripePk);
    j["withdraw_methods"] = methods;
    j["withdraw_close"] = withdrawClose;
    j["currency"] = currency.toStdString();
    j["currency_symbol"] = currencySymbol.toStdString();
    j["commission_distribution_enable"] = commissionDistributionEnable;
    j["commission_distribution_l1"] = optD(commissionDistributionL1);
    j["commission_distribution_l2"] = optD(commissionDistributionL2);
    j["commission_distribution_l3"] = optD(commissionDistributionL3);
    return j;
}

QString UserCommConfig::toString() const {
    return QStringLiteral("UserCommConfig(isTelegram: %1, currency: %2%3, withdrawMethods: [%4])")
        .arg(isTelegram ? QStringLiteral("true") : QStringLiteral("false"), currency, currencySymbol,
             withdrawMethods.join(QStringLiteral(", ")));
}
