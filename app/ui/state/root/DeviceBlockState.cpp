#include "ui/state/root/DeviceBlockState.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "l10n/Localizations.h"
#include "ui/common/LocaleText.h"
#include "ui/state/Ports.h"

#include <QPointer>
#include <QRegularExpression>

namespace {
using T = LocalizedTexts;
const T& refreshTexts() {
    static const T t{{"zh-CN", "刷新"}, {"zh-TW", "重新整理"}, {"en", "Refresh"},
                     {"ja", "更新"},    {"ko", "새로고침"},    {"ru", "Обновить"},
                     {"vi", "Làm mới"}, {"ar", "تحديث"},       {"fa", "تازه\u200Cسازی"}};
    return t;
}
const T& refreshingTexts() {
    static const T t{{"zh-CN", "刷新中..."},  {"zh-TW", "重新整理中..."}, {"en", "Refreshing…"},
                     {"ja", "更新中…"},       {"ko", "새로고침 중…"},     {"ru", "Обновление…"},
                     {"vi", "Đang làm mới…"}, {"ar", "...جارٍ التحديث"},   {"fa", "...در حال تازه\u200Cسازی"}};
    return t;
}
const T& contactTexts() {
    static const T t{{"zh-CN", "联系客服"},    {"zh-TW", "聯絡客服"},    {"en", "Contact Support"},
                     {"ja", "サポートに連絡"}, {"ko", "고객센터 문의"},  {"ru", "Связаться с поддержкой"},
                     {"vi", "Liên hệ hỗ trợ"}, {"ar", "تواصل مع الدعم"}, {"fa", "تماس با پشتیبانی"}};
    return t;
}
const T& websiteTexts() {
    static const T t{{"zh-CN", "前往官网"},   {"zh-TW", "前往官網"},   {"en", "Visit Website"},
                     {"ja", "公式サイトへ"},  {"ko", "공식 사이트로"}, {"ru", "Перейти на сайт"},
                     {"vi", "Đến trang web"}, {"ar", "زيارة الموقع"},  {"fa", "رفتن به وب\u200Cسایت"}};
    return t;
}
const T& restrictedTitles() {
    static const T t{
        {"en", "Account Restricted"},           {"zh-CN", "账号已被限制"},    {"zh-TW", "帳號已被限制"},
        {"ja", "アカウントが制限されています"}, {"ko", "계정 사용이 제한됨"}, {"ru", "Доступ ограничен"},
        {"vi", "Tài khoản bị hạn chế"},         {"ar", "الحساب مقيَّد"},        {"fa", "حساب محدود شده"}};
    return t;
}
const T& restrictedBodies() {
    static const T t{{"en", "Account {user} is restricted. Please contact support."},
                     {"zh-CN", "账号 {user} 已被限制使用，请联系客服"},
                     {"zh-TW", "帳號 {user} 已被限制使用，請聯絡客服"},
                     {"ja", "アカウント {user} は利用が制限されています。サポートまでご連絡ください。"},
                     {"ko", "계정 {user}의 사용이 제한되었습니다. 고객센터로 문의해 주세요."},
                     {"ru", "Аккаунт {user} ограничен. Свяжитесь со службой поддержки."},
                     {"vi", "Tài khoản {user} đã bị hạn chế. Vui lòng liên hệ hỗ trợ."},
                     {"ar", "الحساب {user} مقيَّد. يرجى التواصل مع الدعم."},
                     {"fa", "حساب {user} محدود شده است. لطفاً با پشتیبانی تماس بگیرید."}};
    return t;
}
const T& limitTitles() {
    static const T t{{"en", "Device Limit Reached"},
                     {"zh-CN", "已超出设备上限"},
                     {"zh-TW", "已超出裝置上限"},
                     {"ja", "デバイス上限に達しました"},
                     {"ko", "기기 한도 초과"},
                     {"ru", "Лимит устройств превышен"},
                     {"vi", "Đã đạt giới hạn thiết bị"},
                     {"ar", "تم تجاوز حد الأجهزة"},
                     {"fa", "از حد دستگاه\u200Cها فراتر رفته"}};
    return t;
}
const T& limitBodies() {
    static const T t{
        {"en",
         "Account {user} is signed in on {current}/{limit} devices, over your plan limit. Sign out elsewhere "
         "and refresh, or upgrade your plan."},
        {"zh-CN",
         "账号 {user} 已在 {current}/{limit} 台设备登录，超出套餐上限。请退出其他设备后刷新，或升级套餐。"},
        {"zh-TW", "帳號 {user} 已在 {current}/{limit} "
                  "台裝置登入，超出方案上限。請登出其他裝置後重新整理，或升級方案。"},
        {"ja", "アカウント {user} は {current}/{limit} "
               "台のデバイスでログイン中で、プラン上限を超えています。他のデバイスからログアウトして更新する"
               "か、プランを"
               "アップグレードしてください。"},
        {"ko",
         "계정 {user}이(가) {current}/{limit} 대 기기에 로그인되어 요금제 한도를 넘었습니다. 다른 기기에서 "
         "로그아웃하고 새로고침하거나 요금제를 업그레이드해 주세요."},
        {"ru", "Аккаунт {user} вошёл на {current}/{limit} устройствах — больше, чем позволяет тариф. Выйдите "
               "на другом "
               "устройстве и обновите, либо смените тариф."},
        {"vi", "Tài khoản {user} đang đăng nhập trên {current}/{limit} thiết bị, vượt giới hạn gói. Hãy đăng "
               "xuất ở "
               "thiết bị khác rồi làm mới, hoặc nâng cấp gói."},
        {"ar",
         "الحساب {user} مسجَّل الدخول على {current}/{limit} أجهزة، أكثر مما تسمح به باقتك. سجّل الخروج من جهاز "
         "آخر وحدّث، أو رقِّ الباقة."},
        {"fa",
         "حساب {user} روی {current}/{limit} دستگاه وارد شده و از سقف اشتراک گذشته. از یکی از دستگاه\u200Cها "
         "خارج شوید و تازه\u200Cسازی کنید، یا اشتراک را ارتقا دهید."}};
    return t;
}
const QString kUser = QStringLiteral("{user}");
} // namespace

DeviceBlockState::DeviceBlockState(DeviceBlockPorts ports, QObject* parent)
    : QObject(parent), m_ports(std::move(ports)) {}

DeviceBlockState::~DeviceBlockState() = default;

void DeviceBlockState::setReportState(const DeviceReportState& state) {
    if (state == m_report)
        return;
    m_report = state;
    emit changed();
}

AppLocale DeviceBlockState::locale() const {
    return m_ports.locale ? m_ports.locale() : currentAppLocale();
}

QString DeviceBlockState::titleFor(DeviceRestrictionKind kind, const AppLocale& locale) {
    switch (kind) {
    case DeviceRestrictionKind::adminBlocked:
        return pickLocalizedText(restrictedTitles(), locale);
    case DeviceRestrictionKind::limitExceeded:
        return pickLocalizedText(limitTitles(), locale);
    case DeviceRestrictionKind::none:
        break;
    }
    return {};
}

QList<DeviceBlockPiece> DeviceBlockState::bodyFor(const DeviceReportState& state, const QString& email,
                                                  const AppLocale& locale) {
    QString text;
    if (state.kind == DeviceRestrictionKind::none)
        return {};
    if (!state.message.isEmpty())
        text = state.message;
    else
        text = pickLocalizedText(
            state.kind == DeviceRestrictionKind::adminBlocked ? restrictedBodies() : limitBodies(), locale);
    text.replace(QStringLiteral("{current}"), QString::number(state.currentCount));
    text.replace(QStringLiteral("{limit}"), QString::number(state.limit));
    if (!text.contains(kUser))
        return {DeviceBlockPiece{text, false}};
    if (email.isEmpty()) {
        static const QRegularExpression placeholder(QStringLiteral("\\s?\\{user\\}\\s?"));
        static const QRegularExpression runs(QStringLiteral("\\s{2,}"));
        text.replace(placeholder, QStringLiteral(" "));
        text.replace(runs, QStringLiteral(" "));
        return {DeviceBlockPiece{text.trimmed(), false}};
    }
    QList<DeviceBlockPiece> pieces;
    const QStringList parts = text.split(kUser);
    for (int i = 0; i < parts.size(); ++i) {
        if (i > 0)
            pieces.append(DeviceBlockPiece{email, true});
        if (!parts.at(i).isEmpty())
            pieces.append(DeviceBlockPiece{parts.at(i), false});
    }
    return pieces;
}

QString DeviceBlockState::title() const {
    return titleFor(m_report.kind, locale());
}

QList<DeviceBlockPiece> DeviceBlockState::body() const {
    return bodyFor(m_report, m_ports.email ? m_ports.email() : QString(), locale());
}

QString DeviceBlockState::refreshLabel() const {
    return pickLocalizedText(m_refreshing ? refreshingTexts() : refreshTexts(), locale());
}

QString DeviceBlockState::signOutLabel() const {
    return messagesForAppLocale(locale()).logout();
}

QList<DeviceBlockAction> DeviceBlockState::actions() const {
    QList<DeviceBlockAction> list;
    const DeviceLimitConfig config = m_ports.deviceLimit ? m_ports.deviceLimit() : DeviceLimitConfig();
    const AppLocale loc = locale();
    if (config.showCustomerService && m_ports.hasCustomerService && m_ports.hasCustomerService())
        list.append({DeviceBlockAction::Kind::contact, pickLocalizedText(contactTexts(), loc), {}});
    if (config.showWebsite && m_ports.websites) {
        QList<OfficialWebsite> shown;
        for (const OfficialWebsite& w : m_ports.websites())
            if (!w.url.isEmpty() && w.showInMenu)
                shown.append(w);
        const QString label = pickLocalizedText(websiteTexts(), loc);
        for (const OfficialWebsite& w : shown)
            list.append(
                {DeviceBlockAction::Kind::website,
                 shown.size() >= 2 && !w.name.isEmpty() ? label + QStringLiteral(" · ") + w.name : label,
                 w.url});
    }
    return list;
}

QCoro::Task<> DeviceBlockState::refresh() {
    if (m_refreshing || !m_ports.probe)
        co_return;
    m_refreshing = true;
    emit changed();
    QPointer<DeviceBlockState> self(this);
    std::exception_ptr error;
    try {
        co_await m_ports.probe();
    } catch (...) {
        error = std::current_exception();
    }
    if (self) {
        m_refreshing = false;
        emit changed();
    }
    if (error)
        std::rethrow_exception(error);
}

void DeviceBlockState::copyEmail() {
    const QString email = m_ports.email ? m_ports.email() : QString();
    if (email.isEmpty())
        return;
    if (m_ports.clipboard)
        m_ports.clipboard->setText(email);
    // Without a clock nothing would take the mark away again, so it is not shown.
    if (!m_ports.clock)
        return;
    m_copied = true;
    emit changed();
    m_copyReset.reset();
    QPointer<DeviceBlockState> self(this);
    m_copyReset = m_ports.clock->startTimer(kCopiedMs, [self] {
        if (!self)
            return;
        self->m_copied = false;
        emit self->changed();
    });
}

void DeviceBlockState::runAction(int index) {
    const QList<DeviceBlockAction> list = actions();
    if (index < 0 || index >= list.size())
        return;
    const DeviceBlockAction& action = list.at(index);
    if (action.kind == DeviceBlockAction::Kind::contact) {
        if (m_ports.contactSupport)
            startDetached(QStringLiteral("[DeviceBlockPage] 打开客服失败: "), m_ports.contactSupport);
        return;
    }
    const QUrl url(action.url);
    if (m_ports.canOpenUrl && m_ports.openUrl && m_ports.canOpenUrl(url))
        m_ports.openUrl(url);
}

QCoro::Task<> DeviceBlockState::signOut() {
    if (m_ports.signOut)
        co_await m_ports.signOut();
}
