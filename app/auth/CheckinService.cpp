#include "auth/CheckinService.h"

#include "l10n/Localizations.h"

#include "base/AppLog.h"
#include "base/FormatBytes.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QPointer>
#include <QScopeGuard>

namespace {
const QString kLog = QStringLiteral("[CheckinService] ");
void log(const QString& line) {
    appLog(kLog + line);
}
// What a refused check-in tells the user: the panel's text, else the reply's, else `fallback`.
QString refusalText(const ApiResult<CheckinResult>& reply, const QString& fallback) {
    if (reply.data() && !reply.data()->message.isEmpty())
        return reply.data()->message;
    if (reply.message() && !reply.message()->isEmpty())
        return *reply.message();
    return fallback;
}

QString flag(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");
} // namespace

QString formatSignedTraffic(const CheckinResult& result) {
    if (result.traffic == 0)
        return QString();
    const QString size = formatBytes(result.traffic < 0 ? -result.traffic : result.traffic);
    return result.traffic < 0 ? QStringLiteral("-") + size : size;
}

CheckinService::CheckinService(CheckinPorts ports, QObject* parent)
    : QObject(parent), m_ports(std::move(ports)) {
    // A missing port does nothing: the call fails, nothing is read or kept, no day is today.
    if (!m_ports.checkin)
        m_ports.checkin = []() -> QCoro::Task<ApiResult<CheckinResult>> {
            co_return ApiResult<CheckinResult>::failure(QStringLiteral("check-in unavailable"));
        };
    if (!m_ports.luckyCheckin)
        m_ports.luckyCheckin = [](QString, double) -> QCoro::Task<ApiResult<CheckinResult>> {
            co_return ApiResult<CheckinResult>::failure(QStringLiteral("check-in unavailable"));
        };
    if (!m_ports.read)
        m_ports.read = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    if (!m_ports.write)
        m_ports.write = [](QString, QString) -> QCoro::Task<bool> { co_return false; };
    if (!m_ports.today)
        m_ports.today = [] { return QDate(); };
    if (!m_ports.account)
        m_ports.account = [] { return QString(); };
}

QString CheckinService::accountTag(const QString& account) {
    const QByteArray digest =
        QCryptographicHash::hash(account.trimmed().toLower().toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(32));
}

QString CheckinService::currentTag() const {
    return accountTag(m_ports.account());
}

bool CheckinService::hasCheckedInToday() const {
    return !m_doneTag.isEmpty() && m_doneTag == currentTag();
}

void CheckinService::setDone(const QString& tag) {
    if (m_doneTag == tag)
        return;
    m_doneTag = tag;
    emit changed();
}

void CheckinService::markCheckedInToday() {
    setDone(currentTag());
}

void CheckinService::reset() {
    setDone(QString());
}

QCoro::Task<> CheckinService::loadCheckinState() {
    QPointer<CheckinService> self(this);
    try {
        auto reading = m_ports.read(kDateKey);
        const std::optional<QString> date = co_await std::move(reading);
        if (!self)
            co_return;
        auto readingAccount = m_ports.read(kAccountKey);
        const std::optional<QString> account = co_await std::move(readingAccount);
        if (!self)
            co_return;
        // A day stored without its account (an older version) says nothing about who checked in.
        if (date && *date == m_ports.today().toString(kDateFormat) && account && !account->isEmpty())
            setDone(*account);
    } catch (const std::exception& e) {
        log(QStringLiteral("loadCheckinState error: ") + errorText(e));
    }
}

QCoro::Task<> CheckinService::saveCheckinState() {
    co_await storeDay(currentTag());
}

QCoro::Task<> CheckinService::storeDay(QString tag) {
    try {
        auto writing = m_ports.write(kDateKey, m_ports.today().toString(kDateFormat));
        const bool dateSaved = co_await std::move(writing);
        auto writingAccount = m_ports.write(kAccountKey, tag);
        const bool accountSaved = co_await std::move(writingAccount);
        if (!dateSaved || !accountSaved)
            log(QStringLiteral("_saveCheckinState error: the secure store did not keep the day"));
    } catch (const std::exception& e) {
        log(QStringLiteral("_saveCheckinState error: ") + errorText(e));
    }
}

QString CheckinService::alreadyDoneText() {
    return currentMessages().alreadyCheckedInToday();
}

std::optional<std::optional<CheckinResult>> CheckinService::refuseEarly(bool enabled,
                                                                        const QString& doneLine) {
    log(QStringLiteral("enableCheckin=") + flag(enabled) + QStringLiteral(", hasCheckedInToday=") +
        flag(hasCheckedInToday()));
    if (!enabled) {
        log(QStringLiteral("签到功能未启用"));
        return std::optional<CheckinResult>();
    }
    if (hasCheckedInToday()) {
        log(doneLine);
        CheckinResult done;
        done.message = alreadyDoneText();
        return std::optional<CheckinResult>(done);
    }
    if (m_inProgress) {
        log(QStringLiteral("签到请求正在进行中，忽略重复调用"));
        return std::optional<CheckinResult>();
    }
    return std::nullopt;
}

QCoro::Task<bool> CheckinService::recordCheckin(QString tag, std::function<QCoro::Task<>()> refresh,
                                                QString refreshFailedLine) {
    QPointer<CheckinService> self(this);
    setDone(tag);
    co_await storeDay(tag);
    if (!self)
        co_return false;
    try {
        if (refresh)
            co_await refresh();
    } catch (const std::exception& e) {
        log(refreshFailedLine + errorText(e));
    }
    co_return true;
}

QCoro::Task<std::optional<CheckinResult>>
CheckinService::normalCheckin(bool enabled, std::function<QCoro::Task<>()> refresh) {
    log(QStringLiteral("normalCheckin 开始"));
    if (auto early = refuseEarly(enabled, QStringLiteral("本地缓存显示今日已签到")))
        co_return *early;
    QPointer<CheckinService> self(this);
    m_inProgress = true;
    // Cleared on every way out, unless the keeper went meanwhile.
    const auto clearBusy = qScopeGuard([self] {
        if (self)
            self->m_inProgress = false;
    });
    // The account is taken before the call: a sign-out meanwhile must not mark another account.
    const QString tag = currentTag();
    try {
        const auto call = m_ports.checkin;
        auto calling = call();
        const ApiResult<CheckinResult> reply = co_await std::move(calling);
        if (!self)
            co_return std::nullopt;
        const bool counted = reply.isSuccess() && reply.data() && reply.data()->checkedIn;
        log(QStringLiteral("normalCheckin API 返回: isSuccess=") + flag(reply.isSuccess()) +
            QStringLiteral(", data.success=") + flag(reply.data() && reply.data()->checkedIn));
        if (!counted) {
            // Refused or not reached: the day stays open, so the user can try again.
            log(QStringLiteral("普通签到 API 返回失败，当日仍可再签"));
            CheckinResult failed;
            failed.message = refusalText(reply, currentMessages().checkInFailed());
            co_return failed;
        }
        log(QStringLiteral("普通签到成功，保存状态"));
        const bool kept = co_await recordCheckin(
            tag, std::move(refresh), QStringLiteral("签到后刷新用户信息失败（不影响签到结果）: "));
        if (!kept)
            co_return std::nullopt;
        CheckinResult ok;
        ok.checkedIn = true;
        ok.traffic = reply.data()->traffic;
        const S& s = currentMessages();
        ok.message = ok.traffic < 1 ? s.checkInSuccessful() : s.checkInRewarded(formatSignedTraffic(ok));
        co_return ok;
    } catch (const std::exception& e) {
        log(QStringLiteral("normalCheckin error: ") + errorText(e));
        CheckinResult failed;
        failed.message = currentMessages().checkInFailedWith(errorText(e));
        co_return failed;
    }
}

QCoro::Task<std::optional<CheckinResult>> CheckinService::luckyCheckin(bool enabled,
                                                                       std::function<QCoro::Task<>()> refresh,
                                                                       QString unit, double stake) {
    log(QStringLiteral("luckyCheckin 开始: value=") + QString::number(stake) + QStringLiteral(", unit=") +
        unit);
    if (auto early = refuseEarly(enabled, QStringLiteral("本地缓存显示今日已签到，直接返回")))
        co_return *early;
    QPointer<CheckinService> self(this);
    m_inProgress = true;
    // Cleared on every way out, unless the keeper went meanwhile.
    const auto clearBusy = qScopeGuard([self] {
        if (self)
            self->m_inProgress = false;
    });
    const QString tag = currentTag();
    try {
        const auto call = m_ports.luckyCheckin;
        auto calling = call(unit, stake);
        const ApiResult<CheckinResult> reply = co_await std::move(calling);
        if (!self)
            co_return std::nullopt;
        if (!reply.isSuccess() || !reply.data() || !reply.data()->checkedIn) {
            log(QStringLiteral("运气签到 API 返回失败，当日仍可再签"));
            CheckinResult failed;
            failed.message = refusalText(reply, currentMessages().luckyCheckInRefused());
            co_return failed;
        }
        const bool kept = co_await recordCheckin(
            tag, std::move(refresh), QStringLiteral("运气签到后刷新用户信息失败（不影响签到结果）: "));
        if (!kept)
            co_return std::nullopt;
        CheckinResult ok;
        ok.checkedIn = true;
        ok.traffic = reply.data()->traffic;
        const S& s = currentMessages();
        ok.message = ok.traffic == 0
                         ? s.luckyCheckInSucceeded()
                         : s.luckyCheckInOutcome((ok.traffic < 0 ? QString() : QStringLiteral("+")) +
                                                 formatSignedTraffic(ok));
        co_return ok;
    } catch (const std::exception& e) {
        log(QStringLiteral("luckyCheckin error: ") + errorText(e));
        CheckinResult failed;
        failed.message = currentMessages().luckyCheckInFailedWith(errorText(e));
        co_return failed;
    }
}
