#pragma once

#include "ui/kit/View.h"
#include "ui/state/home/MainTabs.h"

#include "base/Json.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>

#include <optional>

struct AppServices;
class LaunchAtStartupService;
class LaunchAtStartupTileState;
class Navigator;
class PpanelSwitcherState;
class ProfileState;
class QVBoxLayout;
class RefreshIconButton;
class RefreshList;
class ThemeProvider;
struct ProfilePorts;
struct ShopJumps;

// The profile tab: title row, user card, quick links, subscription card with the PPanel switch,
// renewal card, menu, log-out and version line; the first-run tour over the customer-service
// button and the quick links.
class ProfileView : public View, public ProfileTabPort {
    Q_OBJECT
public:
    ProfileView(ProfileState& state, PpanelSwitcherState& switcher, ThemeProvider* theme,
                LaunchAtStartupService* launchAtStartup, QWidget* parent = nullptr);
    ProfileState& state() const { return m_state; }
    // Called by the main screen on each tap of the profile tab.
    void onPageVisible() override;
    void retranslate() override;
    void restyle() override;
    // The tour's targets as they stand now (none before the page is built).
    QWidget* guideTarget(const QString& id) const;
    // Shows the tour over the targets that are on the page; throws without a navigator.
    void showGuideFor(const QStringList& targets);

protected:
    void showEvent(QShowEvent*) override;

private:
    void rebuild();

    ProfileState& m_state;
    PpanelSwitcherState& m_switcher;
    ThemeProvider* m_theme;
    LaunchAtStartupTileState* m_launch;
    RefreshList* m_list;
    QPointer<QWidget> m_customerService;
    QPointer<QWidget> m_quickLinks;
    QPointer<QWidget> m_guide;
    bool m_started = false;
};

// The pick dialog of the PPanel subscriptions: the chosen id, or none when closed.
QCoro::Task<std::optional<qint64>>
showPpanelSubscriptionPicker(Navigator& navigator, std::optional<qint64> current, QList<Json> entries);

// The profile tab as a widget for the main screen, with the main screen's shop jumps.
ProfileView* makeProfileScreen(Navigator& navigator, AppServices& services, const ShopJumps& shop);
// The same without shop jumps (the subscription card's buttons then do nothing): what the main
// screen's tab factory takes.
QWidget* makeProfilePage(AppServices& services, Navigator& navigator);

// The main screen's profile tab: the page with the main screen's shop jumps.
QWidget* makeProfileTab(AppServices& services, Navigator& navigator, MainNavigation& main);

// The profile page, the further-options page and the community page.
void registerProfileRoutes(Navigator& navigator);
