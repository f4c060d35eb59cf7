#pragma once

#include "config/RemoteConfigSource.h"

#include <optional>

struct SSPanelPaymentMethod {
    QString type;
    QString name;
    std::optional<QString> icon;

    static SSPanelPaymentMethod fromJson(const Json& v);
    Json toJson() const;
    bool isUsable() const { return !type.isEmpty() && !name.isEmpty(); }
};

struct SSPanelShopPeriod {
    QString cycle;
    double price = 0;
    long long shopId = 0;
    long long bandwidth = 0;
    bool trafficPackageEnabled = false;
    std::optional<double> trafficPackagePrice;

    static SSPanelShopPeriod fromJson(const Json& v);
    Json toJson() const;
};

struct SSPanelShopPlan {
    long long classId = 0;
    QString name;
    QList<SSPanelShopPeriod> periods;

    static SSPanelShopPlan fromJson(const Json& v);
    Json toJson() const;
    bool isUsable() const { return classId > 0 && !name.isEmpty(); }
};

struct SSPanelRegisterConfig {
    bool emailVerify = false;
    bool inviteForce = false;
    QStringList emailSuffix;

    static SSPanelRegisterConfig fromJson(const Json& v);
    Json toJson() const;
};

struct SSPanelSubscriptionSource {
    QString domain;
    std::optional<QString> path;
    std::optional<QString> params;

    static SSPanelSubscriptionSource fromJson(const Json& v);
    Json toJson() const;
};

struct SSPanelSubscriptionConfig {
    bool enabled = false;
    QList<SSPanelSubscriptionSource> sources;

    static SSPanelSubscriptionConfig fromJson(const Json& v);
    Json toJson() const;
    bool hasUsableSource() const;
};

struct SSPanelConfig {
    QList<SSPanelPaymentMethod> paymentMethods;
    QList<SSPanelShopPlan> shop;
    SSPanelRegisterConfig register_;
    SSPanelSubscriptionConfig subscription;

    static SSPanelConfig fromJson(const Json& v);
    static SSPanelConfig defaults() { return SSPanelConfig(); }
    Json toJson() const;
    bool isEmpty() const;
    bool hasEmailSuffixes() const { return !register_.emailSuffix.isEmpty(); }
};

QList<SSPanelPaymentMethod> parseSspanelPaymentMethods(const Json* v);
QList<SSPanelShopPlan> parseSspanelShopPlans(const Json* v);

using SSPanelConfigSource = RemoteConfigSource<SSPanelConfig>;
std::optional<SSPanelConfigSource> readSSPanelSource(const Json* v);
SSPanelConfig readSSPanelSection(const Json* v);
