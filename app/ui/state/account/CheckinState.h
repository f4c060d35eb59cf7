#pragma once

#include "models/PanelRecords.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

// A uniform source in [0, 1); the screen's wheel draws from it (tests hand in a fixed one).
using UniformSource = std::function<double()>;
UniformSource systemUniformSource();
// A whole number from 0 to n - 1 drawn from `source`.
int drawIndex(const UniformSource& source, int n);

// The text of one wheel segment for an amount in GB: "+1.50GB", "-512.00MB", "+0.00MB".
QString formatWheelLabel(double gigabytes);
// The result chip under the settled wheel: the same amount with a blank before the unit.
QString formatWheelChip(qint64 bytes);

struct WheelValues {
    QList<double> gigabytes; // six amounts, the granted one at winningIndex
    QStringList labels;
    int winningIndex = 0;
};
// Five decoys within the stake (one in five within 1 GB) around the granted amount.
WheelValues buildWheelValues(qint64 grantedBytes, double stake, const QString& unit,
                             const UniformSource& source);
// The rotation that ends with the middle of the winning segment under the pointer after 3 + k turns.
double wheelTargetAngle(int k, int winningIndex, int count);
// Which of the four status lines a spin shows at linear progress p.
int wheelStatusStage(double progress);

// The check-in page: the daily and the lucky check-in, the stake and its unit, the outcome banner
// and the wheel that reveals a lucky result.
struct CheckinScreenPorts {
    std::function<QCoro::Task<std::optional<CheckinResult>>()> normalCheckin;
    std::function<QCoro::Task<std::optional<CheckinResult>>(QString unit, double stake)> luckyCheckin;
    std::function<bool()> checkedInToday = [] { return false; };
    std::function<qint64()> remainingTraffic = [] { return qint64(0); };
    std::function<bool()> luckyEnabled = [] { return false; };
    std::function<bool()> isSspanelMetron = [] { return false; };
    UniformSource random;
};

class CheckinState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool normalBusy READ normalBusy NOTIFY changed)
    Q_PROPERTY(bool luckyBusy READ luckyBusy NOTIFY changed)
    Q_PROPERTY(bool showWheel READ showWheel NOTIFY changed)
public:
    explicit CheckinState(CheckinScreenPorts ports, QObject* parent = nullptr);

    bool normalBusy() const { return m_normalBusy; }
    bool luckyBusy() const { return m_luckyBusy; }
    bool anyBusy() const { return m_normalBusy || m_luckyBusy; }
    const std::optional<QString>& message() const { return m_message; }
    // None counts as failure.
    bool messageOk() const { return m_messageOk.value_or(false); }
    // The amount the message names after the wheel settles ("-1.50GB"), so a view can keep its
    // sign, number and unit together in a right-to-left line.
    const std::optional<QString>& messageAmount() const { return m_messageAmount; }
    QString stakeText() const { return m_stake; }
    QString unit() const { return m_unit; }
    QString previousUnit() const { return m_previousUnit; }
    bool showWheel() const { return m_showWheel; }
    std::optional<qint64> wheelResult() const { return m_wheelResult; }
    const QStringList& wheelLabels() const { return m_labels; }
    int winningIndex() const { return m_winningIndex; }
    // The wheel's full turns beyond three, drawn when the wheel is shown.
    int wheelTurns() const { return m_turns; }
    bool checkedInToday() const { return m_ports.checkedInToday(); }
    qint64 remainingTraffic() const { return m_ports.remainingTraffic(); }
    bool luckyEnabled() const { return m_ports.luckyEnabled(); }
    bool isSspanelMetron() const { return m_ports.isSspanelMetron(); }
    // Controls are locked while checked in today or while either check-in runs.
    bool controlsLocked() const { return checkedInToday() || anyBusy(); }
    const UniformSource& random() const { return m_ports.random; }

    void setStakeText(const QString& text) { m_stake = text; }
    // Nothing when the unit is the current one; else the toggle slides from the old one.
    void onUnitChanged(const QString& unit);
    void buildWheelValues(qint64 grantedBytes, double stake);

    QCoro::Task<> onNormalCheckin();
    QCoro::Task<> onLuckyCheckin();
    // The wheel settled: the banner names the granted label.
    void onWheelComplete();
    // The header's back action: true when it left the wheel (the page stays).
    bool back();

signals:
    void changed();
    // The unit moved; the view runs the toggle's slide.
    void unitAnimationStarted();

private:
    void setMessage(std::optional<QString> text, std::optional<bool> ok);

    CheckinScreenPorts m_ports;
    bool m_normalBusy = false;
    bool m_luckyBusy = false;
    std::optional<QString> m_message;
    std::optional<bool> m_messageOk;
    std::optional<QString> m_messageAmount;
    QString m_stake;
    QString m_unit = QStringLiteral("GB");
    QString m_previousUnit = QStringLiteral("GB");
    bool m_showWheel = false;
    std::optional<qint64> m_wheelResult;
    QString m_wheelMessage;
    QStringList m_labels;
    int m_winningIndex = 0;
    int m_turns = 0;
};
