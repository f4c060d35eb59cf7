#pragma once

#include "models/PanelRecords.h"
#include "net/ApiResult.h"

#include <QCoroTask>
#include <QDate>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// What the check-in keeper reaches: the panel's two check-in calls, the secure store and the
// calendar, and the identity of the signed-in account. The application's come from its user ports
// (`UserProviderPorts::checkinPorts`); an empty member does nothing.
struct CheckinPorts {
    std::function<QCoro::Task<ApiResult<CheckinResult>>()> checkin;
    std::function<QCoro::Task<ApiResult<CheckinResult>>(QString unit, double stake)> luckyCheckin;
    std::function<QCoro::Task<std::optional<QString>>(QString key)> read;
    std::function<QCoro::Task<bool>(QString key, QString value)> write;
    // The local date of the device clock.
    std::function<QDate()> today;
    // Who is signed in (an e-mail or id); empty while nobody is.
    std::function<QString()> account;
};

// The signed-in amount of a result, for the check-in texts: empty for no traffic, else formatBytes
// of its size with "-" in front of a loss.
QString formatSignedTraffic(const CheckinResult& result);

// Keeps whether the signed-in account has checked in today and is the only caller of the panel's
// check-in operations (one request at a time). Only a check-in the panel counted marks the day; a
// refused or failed one leaves it open. The day is kept for the account that checked in, so a
// second account on the same device is not taken for done.
class CheckinService : public QObject {
    Q_OBJECT
public:
    explicit CheckinService(CheckinPorts ports = {}, QObject* parent = nullptr);

    bool hasCheckedInToday() const;
    bool inProgress() const { return m_inProgress; }

    // Reads the stored day (start-up, before the user is restored).
    QCoro::Task<> loadCheckinState();
    // Stores today for the signed-in account.
    QCoro::Task<> saveCheckinState();

    // None while the feature is off or a request runs; a failed result when today is done.
    QCoro::Task<std::optional<CheckinResult>> normalCheckin(bool enabled,
                                                            std::function<QCoro::Task<>()> refresh);
    QCoro::Task<std::optional<CheckinResult>>
    luckyCheckin(bool enabled, std::function<QCoro::Task<>()> refresh, QString unit, double stake);

    // The panel reports the day as done (its user record says it cannot check in again).
    void markCheckedInToday();
    // Sign-out: the flag goes back to false; the stored day stays.
    void reset();

    static inline const QString kDateKey = QStringLiteral("last_checkin_date");
    static inline const QString kAccountKey = QStringLiteral("last_checkin_account");
    // The answer for a day already counted, in the current locale.
    static QString alreadyDoneText();
    // The stored identity of an account (a hash, so the store holds no second copy of the e-mail).
    static QString accountTag(const QString& account);

signals:
    void changed();

private:
    // The shared opening of both check-ins; a value means stop with it (none or the done answer).
    std::optional<std::optional<CheckinResult>> refuseEarly(bool enabled, const QString& doneLine);
    void setDone(const QString& tag);
    // Stores today for the account of `tag`.
    QCoro::Task<> storeDay(QString tag);
    // After a counted check-in: marks the day for the account, stores it and refreshes the user (a
    // failed refresh is logged with `refreshFailedLine`); false when the keeper went meanwhile.
    QCoro::Task<bool> recordCheckin(QString tag, std::function<QCoro::Task<>()> refresh,
                                    QString refreshFailedLine);
    QString currentTag() const;

    CheckinPorts m_ports;
    bool m_inProgress = false;
    // The account tag whose day is done this run; empty when none.
    QString m_doneTag;
};
