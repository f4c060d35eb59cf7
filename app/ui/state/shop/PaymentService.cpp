#include "ui/state/shop/PaymentService.h"

#include "base/AppLog.h"
#include "base/Clock.h"
#include "l10n/Localizations.h"
#include "models/AccountRecords.h"
#include "panel/PlanApi.h"
#include "session/SubscriptionEventBus.h"
#include "ui/common/ExternalUrl.h"
#include "ui/state/Ports.h"

#include <QCoroSignal>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace pay {
bool isBalancePaidCheckout(const CheckoutResult& r) {
    return r.type == QStringLiteral("-1");
}

QCoro::Task<bool> payOnPpanelPage(CheckoutResult checkout, QString tradeNo, UrlOpener* opener,
                                  ToastSink& toasts, std::function<QCoro::Task<bool>(QString)> wait) {
    if (!isUrlCheckout(checkout) || !checkout.data || checkout.data->isEmpty()) {
        toasts.showToast(ToastKind::error, currentMessages().unsupportedPaymentType());
        co_return false;
    }
    if (opener)
        openExternalUrl(*opener, *checkout.data, payAppSchemes());
    if (!wait)
        co_return false;
    QCoro::Task<bool> waiting = wait(tradeNo);
    const bool paid = co_await std::move(waiting);
    co_return paid;
}

bool isHttpLink(const QString& text) {
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

bool isUrlCheckout(const CheckoutResult& r) {
    if (!r.type)
        return false;
    static const QStringList links{"0", "url", "redirect", "link"};
    if (links.contains(*r.type))
        return true;
    return *r.type == QLatin1String("1") && r.data && isHttpLink(*r.data);
}

bool isQrCheckout(const CheckoutResult& r) {
    if (!r.type)
        return false;
    if (*r.type == QLatin1String("qrcode"))
        return true;
    return *r.type == QLatin1String("1") && !(r.data && isHttpLink(*r.data));
}

const QStringList& payAppSchemes() {
    static const QStringList schemes{"weixin", "alipay", "alipays"};
    return schemes;
}

bool isPayAppLink(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    if (payAppSchemes().contains(url.scheme().toLower()))
        return true;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    const auto within = [&host](const QString& domain) {
        return host == domain || host.endsWith(QLatin1Char('.') + domain);
    };
    return within(QStringLiteral("alipay.com")) || within(QStringLiteral("tenpay.com")) ||
           host == QLatin1String("wx.tenpay.com") || host == QLatin1String("pay.weixin.qq.com");
}

QString orderAmountText(std::optional<qint64> cents) {
    if (!cents)
        return currencySymbol() + QLatin1Char('0');
    return currencySymbol() + QString::number(double(*cents) / 100.0, 'f', 2);
}

QString yuanText(qint64 cents) {
    return QStringLiteral("¥") + QString::number(double(cents) / 100.0, 'f', 2);
}

bool isDepositOrder(const OrderDetail& detail) {
    return detail.period == QStringLiteral("deposit") || detail.planId == 0;
}

namespace {
QString withoutTrailingSlashes(QString text) {
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}
} // namespace

QString ppanelOrderReturnUrl(const QString& siteHost, const QString& apiBaseUrl) {
    const QString host = siteHost.trimmed();
    if (!host.isEmpty()) {
        QString url = isHttpLink(host) ? host : QStringLiteral("https://") + host;
        return withoutTrailingSlashes(url) + QStringLiteral("/#/order");
    }
    const QString base = withoutTrailingSlashes(apiBaseUrl.trimmed());
    if (!base.isEmpty())
        return base;
    return QStringLiteral("https://ppanel.dev");
}

QString qrFileName(const QString& tradeNo) {
    // The number comes from the panel: no folder part and no "..", so the name stays a name.
    QString safe;
    for (const QChar c : tradeNo)
        if (c != QLatin1Char('/') && c != QLatin1Char('\\') && c != QLatin1Char(':') && c.isPrint())
            safe.append(c);
    while (safe.contains(QLatin1String("..")))
        safe.replace(QLatin1String(".."), QLatin1String("."));
    return QStringLiteral("pay_qr_") + safe + QStringLiteral(".png");
}
} // namespace pay

PaymentService::PaymentService(PlanApi& api, PaymentHooks hooks) : m_api(api), m_hooks(std::move(hooks)) {
    if (!m_hooks.clock) {
        m_systemTime = std::make_unique<Clock>();
        m_hooks.clock = m_systemTime.get();
    }
}

PaymentService::~PaymentService() = default;

Clock& PaymentService::clock() const {
    return *m_hooks.clock;
}

namespace {
// Counts a panel call for as long as it runs.
struct InFlight {
    explicit InFlight(std::shared_ptr<int> count) : m_count(std::move(count)) { ++*m_count; }
    ~InFlight() { --*m_count; }
    std::shared_ptr<int> m_count;
};

// Fires once when the clock's timer runs out.
class Alarm : public QObject {
    Q_OBJECT
signals:
    void rang();
};
} // namespace

QCoro::Task<> PaymentService::pause(int ms) {
    auto alarm = std::make_shared<Alarm>();
    QPointer<Alarm> target(alarm.get());
    std::unique_ptr<ClockTimer> timer = clock().startTimer(ms, [target] {
        if (target)
            emit target->rang();
    });
    co_await qCoro(alarm.get(), &Alarm::rang);
}

QCoro::Task<std::optional<QString>> PaymentService::returnUrl() {
    if (!m_hooks.returnUrl)
        co_return std::nullopt;
    QCoro::Task<std::optional<QString>> resolving = m_hooks.returnUrl();
    const std::optional<QString> url = co_await std::move(resolving);
    co_return url;
}

QCoro::Task<QList<PaymentMethod>> PaymentService::loadPaymentMethods() {
    const InFlight counted(m_inFlight);
    try {
        QCoro::Task<ApiResult<QList<PaymentMethod>>> loading = m_api.getPaymentMethods();
        const ApiResult<QList<PaymentMethod>> result = co_await std::move(loading);
        if (result.isSuccess() && result.data() && !result.data()->isEmpty())
            co_return QList<PaymentMethod>(*result.data());
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[PaymentService] 加载支付方式失败: ") + QString::fromUtf8(e.what()));
    }
    co_return QList<PaymentMethod>();
}

QCoro::Task<std::optional<OrderDetail>> PaymentService::loadOrderDetail(QString tradeNo) {
    const InFlight counted(m_inFlight);
    try {
        QCoro::Task<ApiResult<OrderDetail>> loading = m_api.getOrderDetail(tradeNo);
        const ApiResult<OrderDetail> result = co_await std::move(loading);
        if (!result.isSuccess() || !result.data())
            co_return std::nullopt;
        const OrderDetail detail = *result.data();
        const bool deductions = detail.balanceAmount.value_or(0) >= 1 || detail.surplusAmount.value_or(0) > 0;
        appLog(QStringLiteral("[PaymentService] OrderDetail loaded: totalAmount=") +
               (detail.totalAmount ? QString::number(*detail.totalAmount) : QStringLiteral("null")) +
               QStringLiteral(", hasDeductions=") +
               (deductions ? QStringLiteral("true") : QStringLiteral("false")));
        co_return std::optional<OrderDetail>(detail);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[PaymentService] Load order detail failed: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<qint64>> PaymentService::getOrderStatus(QString tradeNo) {
    const InFlight counted(m_inFlight);
    try {
        QCoro::Task<ApiResult<OrderDetail>> loading = m_api.getOrderDetail(tradeNo);
        const ApiResult<OrderDetail> result = co_await std::move(loading);
        if (result.isSuccess() && result.data())
            co_return std::optional<qint64>(result.data()->status);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[PaymentService] 检查订单状态失败: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> PaymentService::isOrderPaid(QString tradeNo) {
    QCoro::Task<std::optional<qint64>> reading = getOrderStatus(tradeNo);
    const std::optional<qint64> status = co_await std::move(reading);
    co_return status == kOrderCompleted;
}

QCoro::Task<std::optional<CheckoutResult>> PaymentService::startPayment(std::optional<qint64> methodId,
                                                                        QString tradeNo) {
    const InFlight counted(m_inFlight);
    // The panel's API outlives this service, which goes with its navigator.
    PlanApi& api = m_api;
    try {
        QCoro::Task<std::optional<QString>> resolving = this->returnUrl();
        const std::optional<QString> returnUrl = co_await std::move(resolving);
        QCoro::Task<ApiResult<CheckoutResult>> paying = api.checkout(tradeNo, methodId, returnUrl);
        const ApiResult<CheckoutResult> result = co_await std::move(paying);
        if (result.isSuccess() && result.data())
            co_return std::optional<CheckoutResult>(*result.data());
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[PaymentService] 发起支付失败: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

QCoro::Task<bool>
PaymentService::waitForPlanChange(std::function<QCoro::Task<std::optional<qint64>>()> readPlanId,
                                  std::optional<qint64> target) {
    const int attempts = planWaitAttempts;
    for (int n = 1; n <= attempts; ++n) {
        if (m_hooks.refreshCurrentUser) {
            QCoro::Task<> refreshing = m_hooks.refreshCurrentUser();
            co_await std::move(refreshing);
        }
        QCoro::Task<std::optional<qint64>> reading = readPlanId();
        const std::optional<qint64> id = co_await std::move(reading);
        appLog(QStringLiteral("[PaymentService] 当前套餐 ID: ") +
               (id ? QString::number(*id) : QStringLiteral("null")) +
               QStringLiteral(" (尝试 %1/%2)").arg(n).arg(attempts));
        if (id && id == target)
            co_return true;
        if (n < attempts)
            co_await pause(n <= 5 ? planWaitShortMs : planWaitLongMs);
    }
    appLog(QStringLiteral("[PaymentService] 套餐变更确认超时，但订单已支付成功"));
    co_return false;
}

void PaymentService::onPaymentSuccess() {
    if (m_hooks.clearSubscriptionCache)
        m_hooks.clearSubscriptionCache();
    if (m_hooks.events)
        m_hooks.events->fire(SubscriptionEventType::purchased, QStringLiteral("套餐购买成功"));
    appLog(QStringLiteral("[PaymentService] 支付成功，已清除缓存并发送刷新事件"));
}

#include "PaymentService.moc"
