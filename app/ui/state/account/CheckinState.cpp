/*
 * Runs both check-ins and computes the wheel that reveals a lucky result. The free functions hold
 * the wheel's arithmetic and take their randomness as an argument, so a fixed source gives a
 * repeatable wheel. In CheckinState a check-in sets its busy flag, waits for the port, then fills
 * the banner; a successful lucky one shows the wheel instead, and onWheelComplete writes the
 * banner once it settles. The two busy flags exclude each other.
 */
#include "ui/state/account/CheckinState.h"

#include "base/AppLog.h"
#include "l10n/Localizations.h"

#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
const QString kLog = QStringLiteral("[CheckinScreen] ");
void log(const QString& line) {
    appLog(kLog + line);
}
QString flag(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
} // namespace

UniformSource systemUniformSource() {
    return [] { return QRandomGenerator::global()->generateDouble(); };
}

// Scales u to an index: 0.5 with n = 6 gives 3. The clamp keeps a source that returns exactly 1
// within range. For n of 1 or less nothing is drawn, so the source does not advance.
int drawIndex(const UniformSource& source, int n) {
    if (n <= 1)
        return 0;
    const double u = source();
    return std::clamp(int(std::floor(u * n)), 0, n - 1);
}

// The sign is written separately from the absolute value, so zero gets a plus. Amounts below 1 GB
// switch to MB: -1.5 gives "-1.50GB", 0.5 gives "+512.00MB".
QString formatWheelLabel(double gigabytes) {
    const QString sign = gigabytes >= 0 ? QStringLiteral("+") : QStringLiteral("-");
    const double a = std::abs(gigabytes);
    if (a >= 1)
        return sign + QString::number(a, 'f', 2) + QStringLiteral("GB");
    return sign + QString::number(a * 1024, 'f', 2) + QStringLiteral("MB");
}

QString formatWheelChip(qint64 bytes) {
    const QString sign = bytes >= 0 ? QStringLiteral("+") : QStringLiteral("-");
    const double a = std::abs(double(bytes)) / kGiB;
    if (a >= 1)
        return sign + QString::number(a, 'f', 2) + QStringLiteral(" GB");
    return sign + QString::number(a * 1024, 'f', 2) + QStringLiteral(" MB");
}

// Draws in a fixed order, two numbers per decoy and then the winning index, so a scripted source
// must supply eleven values in that order.
WheelValues buildWheelValues(qint64 grantedBytes, double stake, const QString& unit,
                             const UniformSource& source) {
    // The stake in GB: 512 with "MB" becomes 0.5. Any other unit text is read as GB.
    const double x = unit == QLatin1String("MB") ? stake / 1024 : stake;
    WheelValues out;
    for (int i = 0; i < 5; ++i) {
        const double u = source();
        const double v = source();
        // 2v - 1 spreads the decoy over both signs. With a stake of 10 GB and v = 0.75, u = 0.5
        // gives 5 GB, while u = 0.1 limits the range to 1 GB and gives 0.5 GB.
        out.gigabytes.append(u >= 0.2 ? (2 * v - 1) * x : (2 * v - 1) * std::min(x, 1.0));
    }
    // Six positions for five decoys: index 5 appends the granted amount at the end.
    out.winningIndex = drawIndex(source, 6);
    out.gigabytes.insert(out.winningIndex, double(grantedBytes) / kGiB);
    for (double g : out.gigabytes)
        out.labels.append(formatWheelLabel(g));
    return out;
}

// Worked in degrees for six segments, k = 0 and index 2: 1080 - 120 - 30 = 930, which is 210 after
// full turns. The segment's middle lies at 150, and 150 + 210 closes the circle.
double wheelTargetAngle(int k, int winningIndex, int count) {
    const double turn = 2 * std::numbers::pi;
    const double s = turn / std::max(1, count);
    return (k + 3) * turn - winningIndex * s - s / 2;
}

// Each bound belongs to the later stage: 0.3 already gives 1, and 0.95 gives 3.
int wheelStatusStage(double progress) {
    if (progress < 0.3)
        return 0;
    if (progress < 0.7)
        return 1;
    if (progress < 0.95)
        return 2;
    return 3;
}

CheckinState::CheckinState(CheckinScreenPorts ports, QObject* parent)
    : QObject(parent), m_ports(std::move(ports)) {
    if (!m_ports.random)
        m_ports.random = systemUniformSource();
}

// Also drops the amount of an earlier wheel, so a caller that wants one must set it afterwards. It
// does not emit; callers do so once their other fields are set.
void CheckinState::setMessage(std::optional<QString> text, std::optional<bool> ok) {
    m_message = std::move(text);
    m_messageOk = ok;
    m_messageAmount.reset();
}

void CheckinState::onUnitChanged(const QString& unit) {
    if (unit == m_unit)
        return;
    // Both units are stored before either signal, so the view can read the slide's start and end.
    m_previousUnit = m_unit;
    m_unit = unit;
    emit changed();
    emit unitAnimationStarted();
}

void CheckinState::buildWheelValues(qint64 grantedBytes, double stake) {
    // The leading :: picks the free function; without it the name would find this method.
    const WheelValues values = ::buildWheelValues(grantedBytes, stake, m_unit, m_ports.random);
    m_labels = values.labels;
    m_winningIndex = values.winningIndex;
}

QCoro::Task<> CheckinState::onNormalCheckin() {
    if (anyBusy() || !m_ports.normalCheckin)
        co_return;
    // Becomes null when the page is destroyed during the wait, which is why it is tested before
    // any member is used.
    QPointer<CheckinState> self(this);
    m_normalBusy = true;
    setMessage(std::nullopt, std::nullopt);
    emit changed();
    log(QStringLiteral("调用 normalCheckin"));
    // A copy of the call lives in this frame: a page closed meanwhile must not take it along.
    const auto call = m_ports.normalCheckin;
    std::optional<CheckinResult> result;
    bool failed = false;
    try {
        QCoro::Task<std::optional<CheckinResult>> running = call();
        result = co_await std::move(running);
    } catch (const std::exception& e) {
        log(QStringLiteral("normalCheckin 异常: ") + errorText(e));
        failed = true;
    }
    if (!self)
        co_return;
    m_normalBusy = false;
    // Fetched after the wait, so the texts follow a language change made meanwhile.
    const S& s = currentMessages();
    if (failed) {
        setMessage(s.operationFailedRetry(), false);
    } else {
        log(QStringLiteral("normalCheckin 返回: success=") + flag(result && result->checkedIn) +
            QStringLiteral(", message=") + (result ? result->message : QStringLiteral("null")));
        if (result)
            setMessage(result->message.isEmpty() ? s.checkInFailed() : result->message, result->checkedIn);
        else
            setMessage(s.checkInFailed(), false);
    }
    emit changed();
}

QCoro::Task<> CheckinState::onLuckyCheckin() {
    if (anyBusy() || !m_ports.luckyCheckin)
        co_return;
    const S& texts = currentMessages();
    const QString trimmed = m_stake.trimmed();
    if (trimmed.isEmpty()) {
        setMessage(texts.enterTrafficValuePlease(), false);
        emit changed();
        co_return;
    }
    bool ok = false;
    const double stake = trimmed.toDouble(&ok);
    if (!ok || !std::isfinite(stake) || stake <= 0) {
        setMessage(texts.enterValidPositiveNumber(), false);
        emit changed();
        co_return;
    }
    QPointer<CheckinState> self(this);
    m_luckyBusy = true;
    setMessage(std::nullopt, std::nullopt);
    emit changed();
    const QString unit = m_unit;
    log(QStringLiteral("调用 luckyCheckin: value=") + QString::number(stake) + QStringLiteral(", unit=") +
        unit);
    // Copied into the frame for the same reason as in onNormalCheckin.
    const auto call = m_ports.luckyCheckin;
    std::optional<CheckinResult> result;
    bool failed = false;
    try {
        QCoro::Task<std::optional<CheckinResult>> running = call(unit, stake);
        result = co_await std::move(running);
    } catch (const std::exception& e) {
        log(QStringLiteral("luckyCheckin 异常: ") + errorText(e));
        failed = true;
    }
    if (!self)
        co_return;
    m_luckyBusy = false;
    const S& s = currentMessages();
    if (failed) {
        setMessage(s.operationFailedRetry(), false);
        emit changed();
        co_return;
    }
    log(QStringLiteral("luckyCheckin 返回: success=") + flag(result && result->checkedIn) +
        QStringLiteral(", traffic=") + (result ? QString::number(result->traffic) : QStringLiteral("null")) +
        QStringLiteral(", message=") + (result ? result->message : QStringLiteral("null")));
    // No wheel without a granted amount: a missing result or a refused check-in goes straight to
    // the banner, with a general text when the message is empty.
    if (!result || !result->checkedIn) {
        log(QStringLiteral("签到失败或已签到，显示消息: ") + (result ? result->message : QString()));
        setMessage(result && !result->message.isEmpty() ? result->message : s.luckyCheckInFailed(),
                   result ? result->checkedIn : false);
        emit changed();
        co_return;
    }
    log(QStringLiteral("签到成功，显示转盘"));
    buildWheelValues(result->traffic, stake);
    // Gives 0, 1 or 2 turns on top of the three in wheelTargetAngle. It is drawn after the wheel's
    // values, which matters to a scripted source.
    m_turns = drawIndex(m_ports.random, 3);
    m_wheelResult = result->traffic;
    m_wheelMessage = result->message;
    m_showWheel = true;
    emit changed();
}

// Traffic can be negative: -1.5 GB gives the label "-1.50GB" and a banner marked as failure. The
// amount is set after setMessage, which would clear it.
void CheckinState::onWheelComplete() {
    const qint64 traffic = m_wheelResult.value_or(0);
    const QString label = formatWheelLabel(double(traffic) / kGiB);
    setMessage(currentMessages().luckyResult(label), traffic >= 0);
    m_messageAmount = label;
    emit changed();
}

// Leaving the wheel also clears the banner. False means no wheel was shown and nothing changed, so
// the caller handles the back action itself.
bool CheckinState::back() {
    if (!m_showWheel)
        return false;
    m_showWheel = false;
    setMessage(std::nullopt, std::nullopt);
    emit changed();
    return true;
}
