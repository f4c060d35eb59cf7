#pragma once

#include <QCoroTask>
#include <QObject>

#include <functional>

class LaunchAtStartupService;

// The launch-at-login switch of the profile menu. It shows the service's cache (off while unset)
// and drops further flips while one runs.
class LaunchAtStartupTileState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool toggling READ toggling NOTIFY changed)
public:
    // Empty service: the app's own. `snackBar` shows a failure for 4 s.
    explicit LaunchAtStartupTileState(LaunchAtStartupService* service = nullptr,
                                      std::function<void(QString text, int ms)> snackBar = {},
                                      QObject* parent = nullptr);

    bool enabled() const;
    bool toggling() const { return m_toggling; }
    // The switch's handler: the value the switch shows afterwards.
    QCoro::Task<bool> toggle();

signals:
    void changed();

private:
    LaunchAtStartupService* m_service;
    std::function<void(QString, int)> m_snackBar;
    bool m_toggling = false;
};
