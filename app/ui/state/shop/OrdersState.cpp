/*
 * Loads a panel's orders and SSPanel-Metron's three billing lists, and turns their raw fields into
 * the labels, amounts and colours the pages show. OrdersState::start() decides which applies: it
 * loads the orders or replaces the page with the billing route. Paying and cancelling first pop
 * the top page, then reload the orders once they succeed. The billing tabs share the template
 * loadTab() but have their own records and flags, so one can fail while the others show data. A
 * failed load keeps the records already held. Coroutines test a QPointer after a request, because
 * the page may be gone by then.
 */
#include "ui/state/shop/OrdersState.h"
#include "ui/state/shop/PaymentService.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "l10n/Localizations.h"
#include "models/AccountRecords.h"
#include "panel/PlanApi.h"

#include <QDateTime>

#include <QPointer>
#include <QTimer>
#include <cmath>

// Amounts are in cents: a total of 5000 with a handling amount of 150 shows as 5150 cents. Without
// a total, or with no positive handling amount, the total is passed on alone.
QString orderAmountText(const Order& order) {
    // A token-style checkout with a fee charged the total plus its handling amount.
    if (order.totalAmount && order.handlingAmount.value_or(0) > 0)
        return pay::orderAmountText(*order.totalAmount + *order.handlingAmount);
    return pay::orderAmountText(order.totalAmount);
}

QString formatUnixDate(qint64 seconds, bool withTime) {
    // Qt counts in milliseconds, hence the factor 1000. The result depends on the machine's time
    // zone: 86400 reads 1970-01-02 00:00 in UTC.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(seconds * 1000).toLocalTime();
    return local.toString(withTime ? QStringLiteral("yyyy-MM-dd HH:mm") : QStringLiteral("yyyy-MM-dd"));
}

namespace orders {

QString statusLabel(qint64 status) {
    const S& s = currentMessages();
    // The numbers are the panel's order status; 0 is the same value orders::isPending() tests. A
    // status not listed here gets the unknown label.
    switch (status) {
    case 0:
        return s.pending();
    case 1:
        return s.processing();
    case 2:
        return s.cancelled();
    case 3:
        return s.completed();
    case 4:
        return s.offset();
    default:
        return s.unknown();
    }
}

// Cancelled (2) has no case of its own and shares the grey of unknown values. An invalid primary
// falls back to a fixed green for completed orders.
QColor statusColor(qint64 status, const QColor& primary) {
    switch (status) {
    case 0:
        return QColor(0xFF9800);
    case 1:
        return QColor(0x2196F3);
    case 3:
        return primary.isValid() ? primary : QColor(0x4ADE80);
    case 4:
        return QColor(0x9C27B0);
    default:
        return QColor(0x9E9E9E);
    }
}

QString kindLabel(OrderBusinessType kind) {
    const S& s = currentMessages();
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // later. Unknown kinds leave the switch and get the label below it.
    switch (kind) {
    case OrderBusinessType::subscribe:
        return s.orderTypeSubscription();
    case OrderBusinessType::renewal:
        return s.orderTypeRenewal();
    case OrderBusinessType::resetTraffic:
        return s.orderTypeTrafficReset();
    case OrderBusinessType::recharge:
        return s.orderTypeRecharge();
    case OrderBusinessType::unknown:
        break;
    }
    return s.unknown();
}

QString cardKindText(const Order& order) {
    const QString plan = order.planName.value_or(QString());
    // An unknown kind with a plan name still gets a line: the unknown label, the dot and the plan.
    if (order.businessType == OrderBusinessType::unknown && plan.isEmpty())
        return {};
    // A new subscription is named by its plan alone.
    if (order.businessType == OrderBusinessType::subscribe)
        return plan.isEmpty() ? kindLabel(order.businessType) : plan;
    // A renewal of the plan "Pro" reads as the renewal label, " · " and "Pro"; without a plan the
    // label stands alone.
    const QString label = kindLabel(order.businessType);
    return plan.isEmpty() ? label : label + QStringLiteral(" · ") + plan;
}

} // namespace orders

OrdersState::OrdersState(PlanApi& api, NavigatorPort& navigator, ToastSink& toasts, OrdersPorts ports,
                         QObject* parent)
    : QObject(parent), m_api(api), m_navigator(navigator), m_toasts(toasts), m_ports(std::move(ports)) {}

void OrdersState::start() {
    // The port may be unset, and the page then counts as an ordinary orders page.
    if (m_ports.isSspanelMetron && m_ports.isSspanelMetron()) {
        // The panel keeps no order list: the billing records take this page's place once it is up.
        QTimer::singleShot(0, this,
                           [this] { m_navigator.replace(QString::fromLatin1(orderroutes::billing)); });
        // No load is started on this path, so the loading mark stays set until the page is
        // replaced.
        return;
    }
    startDetached(QStringLiteral("[OrdersScreen] 加载失败: "),
                  [self = QPointer<OrdersState>(this)]() -> QCoro::Task<> {
                      // The page may be gone before the task runs, so the pointer is tested before
                      // the call.
                      if (self)
                          co_await self->loadOrders();
                  });
}

QCoro::Task<> OrdersState::loadOrders() {
    QPointer<OrdersState> self(this);
    // The old orders stay in place during a reload; the flags alone tell the page that one is
    // running.
    m_loading = true;
    m_failed = false;
    emit changed();
    bool failed = false;
    try {
        QCoro::Task<ApiResult<QList<Order>>> fetching = m_api.getOrders();
        const ApiResult<QList<Order>> result = co_await std::move(fetching);
        if (!self)
            co_return;
        // A refused answer and an exception both set the local flag, so the toast and the failure
        // mark are handled once below.
        if (!result.isSuccess() || !result.data())
            failed = true;
        else
            m_orders = *result.data();
    } catch (const std::exception& e) {
        // Logged before the pointer test, as the log does not need the page; everything after the
        // test does.
        appLog(QStringLiteral("[OrdersScreen] 加载订单失败: ") + QString::fromUtf8(e.what()));
        if (!self)
            co_return;
        failed = true;
    }
    if (failed) {
        m_toasts.showToast(ToastKind::error, currentMessages().loadFailed());
        m_failed = true;
    }
    m_loading = false;
    emit changed();
}

void OrdersState::showOrderDetail(const Order& order) {
    if (m_ports.showDetail)
        m_ports.showDetail(order);
}

// The order is taken by value, because a reference could dangle while the coroutine waits for the
// user and the panel.
QCoro::Task<> OrdersState::cancelOrder(Order order) {
    QPointer<OrdersState> self(this);
    // Closes the detail sheet first, before the status is tested, so it also closes for an order
    // that can no longer be cancelled.
    m_navigator.pop();
    if (!orders::isPending(order) || m_cancelling)
        co_return;
    // Starts as no: without a confirmCancel port nothing is asked and nothing is cancelled.
    bool confirmed = false;
    if (m_ports.confirmCancel) {
        QCoro::Task<bool> asking = m_ports.confirmCancel();
        confirmed = co_await std::move(asking);
    }
    if (!self || !confirmed)
        co_return;
    m_cancelling = true;
    try {
        QCoro::Task<ApiResult<bool>> cancelling = m_api.cancelOrder(order.tradeNo);
        const ApiResult<bool> result = co_await std::move(cancelling);
        if (!self)
            co_return;
        // Cleared before the reload, so the guard covers the cancel request and not the time the
        // list takes to load.
        m_cancelling = false;
        const S& s = currentMessages();
        if (result.isSuccess()) {
            m_toasts.showToast(ToastKind::success, s.orderCancelled());
            // Fetches the list again instead of editing the order in place, so the new status is
            // the one the panel reports.
            co_await loadOrders();
            co_return;
        }
        const auto message = result.message();
        m_toasts.showToast(ToastKind::error,
                           message && !message->trimmed().isEmpty() ? *message : s.cancelFailed());
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[OrdersScreen] 取消订单失败: ") + QString::fromUtf8(e.what()));
        if (!self)
            co_return;
        m_cancelling = false;
        m_toasts.showToast(ToastKind::error, currentMessages().loadFailed());
    }
}

// Like cancelOrder(), this pops the sheet before testing the status, and takes the order by value
// to keep it across the wait.
QCoro::Task<> OrdersState::payOrder(Order order) {
    QPointer<OrdersState> self(this);
    m_navigator.pop();
    if (!orders::isPending(order))
        co_return;
    QCoro::Task<QVariant> paying =
        m_navigator.push(QString::fromLatin1(orderroutes::payment), QVariant::fromValue(order));
    const QVariant paid = co_await std::move(paying);
    // A page closed without a result gives an empty QVariant, which reads as false; the list is
    // then left as it is.
    if (!self || !paid.toBool())
        co_return;
    m_toasts.showToast(ToastKind::success, currentMessages().paymentSuccessful());
    co_await loadOrders();
}

namespace billing {

QString chargeSource(qint64 type) {
    const S& s = currentMessages();
    switch (type) {
    case 1:
        return s.chargeSourceRechargeCode();
    case 2:
        return s.alipay();
    case 3:
        return s.chargeSourceWechat();
    case 4:
        return s.chargeSourceRebate();
    case -1: // paid through the panel's payment gateway
        return s.deposit();
    default:
        return s.chargeSourceOther();
    }
}

// The whole text has to match, so a longer phrase that merely contains one of these words does not
// count as paid.
bool isPaid(const SspanelPayRecord& record) {
    // SSPanel-Metron's own table sends 1 for a paid payment.
    return record.status == QStringLiteral("已完成") || record.status == QStringLiteral("已支付") ||
           record.status == QStringLiteral("完成") || record.status == QLatin1String("1");
}

namespace {
// An amount the panel sends as a number or a DECIMAL text, the payment table's with "元" after
// it: the currency mark once and cents; a text that is no amount as it came.
QString billingMoney(const QString& text) {
    QString figure = text.trimmed();
    for (const QString& mark :
         {QStringLiteral("元"), QStringLiteral("¥"), QStringLiteral("￥"), currencySymbol()})
        if (!mark.isEmpty())
            figure.remove(mark);
    figure = figure.trimmed();
    bool ok = false;
    const double value = figure.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return currencySymbol() + figure;
    return currencySymbol() + QString::number(value, 'f', 2);
}
} // namespace

QString boughtAmountText(const SspanelBoughtRecord& record) {
    return billingMoney(record.price);
}

QString paymentAmountText(const SspanelPayRecord& record) {
    return billingMoney(record.price);
}

QString paymentStatusText(const SspanelPayRecord& record) {
    const S& s = currentMessages();
    // Trimmed before the comparisons, so a padded "1" is still recognised as completed.
    const QString status = record.status.trimmed();
    if (status.isEmpty())
        return s.unknown();
    // SSPanel-Metron's table has 0 and 1; other panels word the status themselves.
    if (status == QLatin1String("1"))
        return s.completed();
    if (status == QLatin1String("0"))
        return s.pending();
    return status;
}

QString chargeAmountText(double number) {
    // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 gives 0.3. An exponent form
    // such as "1e+15" is left alone, as ".0" after it would make no number.
    QString text = QString::number(number, 'g', 15);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return QStringLiteral("+") + currencySymbol() + text;
}

namespace {
// A column holding a whole number: its value; a worded one: none.
std::optional<qint64> figure(const QString& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    // An empty column counts as 0, which both callers read as switched off; it is not treated as a
    // worded value.
    if (text.trimmed().isEmpty())
        return 0;
    return ok ? std::optional<qint64>(value) : std::nullopt;
}
} // namespace

QString renewalText(const SspanelBoughtRecord& record) {
    const S& s = currentMessages();
    const auto renew = figure(record.renew);
    if (!renew) {
        // SSPanel-Metron words the column: "不自动续费", or the date of the next renewal, shown as
        // it came.
        const QString worded = record.renew.trimmed();
        return worded == QStringLiteral("不自动续费") ? s.autoRenewOff() : worded;
    }
    // A positive number is taken as Unix seconds and shown as a local date and time; 0 or less
    // means no renewal.
    return *renew > 0 ? s.renewsOn(formatUnixDate(*renew)) : s.autoRenewOff();
}

QString autoResetText(const SspanelBoughtRecord& record) {
    const S& s = currentMessages();
    const auto reset = figure(record.autoReset);
    if (!reset) {
        // SSPanel-Metron words the column.
        const QString worded = record.autoReset.trimmed();
        if (worded == QStringLiteral("自动重置"))
            return s.autoResetOn();
        if (worded == QStringLiteral("不自动重置"))
            return s.autoResetOff();
        return worded;
    }
    // Any number other than 0 means on; unlike the renewal column, its size carries no date.
    return *reset != 0 ? s.autoResetOn() : s.autoResetOff();
}

} // namespace billing

// The maker must be callable: with an empty one client() falls back to m_api, which is null after
// this constructor.
BillingRecordsState::BillingRecordsState(ApiMaker make, QObject* parent)
    : QObject(parent), m_make(std::move(make)) {}

BillingRecordsState::BillingRecordsState(SSPanelMetronShopApi& api, QObject* parent)
    : QObject(parent), m_api(&api) {}

std::shared_ptr<SSPanelMetronShopApi> BillingRecordsState::client() const {
    if (m_make)
        return m_make();
    // The deleter does nothing, so the pointer looks like an owning one to loadTab() but leaves
    // the caller's object alone. That object has to outlive running loads.
    return std::shared_ptr<SSPanelMetronShopApi>(m_api, [](SSPanelMetronShopApi*) {});
}

void BillingRecordsState::selectTab(int tab) {
    // Tabs are 0 to 2. Selecting the current one emits nothing, and switching starts no load.
    if (tab < 0 || tab > 2 || tab == m_tab)
        return;
    m_tab = tab;
    emit changed();
}

bool BillingRecordsState::tabLoading(int tab) const {
    // 0 is purchases, 1 recharges, and any other index reads the payments; the two methods below
    // use the same mapping.
    return tab == 0 ? m_bought.loading : tab == 1 ? m_charges.loading : m_payments.loading;
}

bool BillingRecordsState::tabFailed(int tab) const {
    return tab == 0 ? m_bought.failed : tab == 1 ? m_charges.failed : m_payments.failed;
}

bool BillingRecordsState::tabEmpty(int tab) const {
    return tab == 0   ? m_bought.records.isEmpty()
           : tab == 1 ? m_charges.records.isEmpty()
                      : m_payments.records.isEmpty();
}

void BillingRecordsState::reloadAll() {
    for (int tab = 0; tab < 3; ++tab)
        reloadTab(tab);
}

void BillingRecordsState::reloadTab(int tab) {
    // The task holds a QPointer and not this, so a page closed before the task runs simply ends
    // it.
    QPointer<BillingRecordsState> self(this);
    startDetached(QStringLiteral("[BillingRecords] 加载失败: "), [self, tab]() -> QCoro::Task<> {
        if (!self)
            co_return;
        if (tab == 0)
            co_await self->loadBoughtRecords();
        else if (tab == 1)
            co_await self->loadChargeLogs();
        else
            co_await self->loadPayRecords();
    });
}

namespace {
// One tab's load: loading, then the records or the failure mark; nothing once the page is gone.
template <typename T, typename Call>
QCoro::Task<> loadTab(QPointer<BillingRecordsState> self, BillingRecordsState::Tab<T>& tab,
                      std::shared_ptr<SSPanelMetronShopApi> client, Call call) {
    // The tab lives inside the page object, so the reference is valid only while self is. That is
    // why nothing touches it after a failed pointer test.
    tab.loading = true;
    tab.failed = false;
    emit self->changed();
    bool failed = false;
    try {
        // The client is a by-value parameter and so is kept in the coroutine's frame: it stays
        // alive during the request even if the page is destroyed.
        QCoro::Task<SspanelResult<QList<T>>> fetching = call(*client);
        const SspanelResult<QList<T>> result = co_await std::move(fetching);
        if (!self)
            co_return;
        if (!result.success || !result.data)
            failed = true;
        else
            tab.records = *result.data;
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[BillingRecords] 读取失败: ") + QString::fromUtf8(e.what()));
        if (!self)
            co_return;
        failed = true;
    }
    // The records are set before the flags and the signal, so a listener sees the new list and the
    // finished state together.
    tab.failed = failed;
    tab.loading = false;
    emit self->changed();
}
} // namespace

// Not a coroutine itself: it returns loadTab()'s task. The record type follows from the tab passed
// in, so the lambda must fetch a list of that same type. The two loaders below work alike.
QCoro::Task<> BillingRecordsState::loadBoughtRecords() {
    return loadTab(QPointer<BillingRecordsState>(this), m_bought, client(),
                   [](SSPanelMetronShopApi& api) { return api.getBoughtRecords(); });
}

QCoro::Task<> BillingRecordsState::loadChargeLogs() {
    return loadTab(QPointer<BillingRecordsState>(this), m_charges, client(),
                   [](SSPanelMetronShopApi& api) { return api.getChargeLogs(); });
}

QCoro::Task<> BillingRecordsState::loadPayRecords() {
    return loadTab(QPointer<BillingRecordsState>(this), m_payments, client(),
                   [](SSPanelMetronShopApi& api) { return api.getPayRecords(); });
}
