#pragma once

#include "ui/kit/View.h"
#include "ui/state/root/DeviceBlockState.h"

#include <QPointer>

#include <functional>
#include <memory>

class ActionButton;
class CopyEmailButton;
class DeviceReport;
class QLabel;
class QVBoxLayout;
class QStackedLayout;

// The block page: icon, title, body with the account, refresh, the provider's ways out and sign-out,
// in one centred column at most 360 pixels wide, on the theme's surface.
class DeviceBlockPage : public View {
    Q_OBJECT
public:
    explicit DeviceBlockPage(DeviceBlockState& state, QWidget* parent = nullptr);
    DeviceBlockState& state() const { return m_state; }
    void retranslate() override;
    void restyle() override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();
    DeviceBlockState& m_state;
    QLabel* m_icon;
    QLabel* m_title;
    QWidget* m_body;
    ActionButton* m_refresh;
    QVBoxLayout* m_actions;
    ActionButton* m_signOut;
};

// Laid by the root view around whatever it routes: the content as it is while the device is not
// restricted; under a restriction, the content stays alive but takes no input and the block page
// covers it.
class DeviceRestrictionGate : public QWidget {
    Q_OBJECT
public:
    // `report` none: the gate never blocks. The ports serve the block page while it is shown.
    DeviceRestrictionGate(QWidget* content, DeviceReport* report, DeviceBlockPorts ports,
                          QWidget* parent = nullptr);
    ~DeviceRestrictionGate() override;
    QWidget* content() const { return m_content; }
    bool blocking() const { return m_page != nullptr; }
    DeviceBlockPage* page() const { return m_page; }
    // Follows a state directly (the report's signal calls this).
    void follow(const DeviceReportState& state);

private:
    void cover(bool covered);
    QCoro::Task<> openAbove(std::function<QCoro::Task<>()> open);
    QWidget* m_content;
    QStackedLayout* m_stack;
    DeviceBlockPorts m_ports;
    std::unique_ptr<DeviceBlockState> m_state;
    QPointer<DeviceBlockPage> m_page;
};
