#pragma once

#include "ui/kit/View.h"
#include "ui/state/account/UserSettingsState.h"

#include <QPointer>

class Navigator;
class PageHeader;
class QVBoxLayout;
class ThemedBackground;
struct AppServices;

// The user settings page over its state: the switch cards, the Telegram card and renewal.
class UserSettingsView : public View {
    Q_OBJECT
public:
    explicit UserSettingsView(UserSettingsState& state, QWidget* parent = nullptr);
    UserSettingsState& state() const { return m_state; }
    void retranslate() override;
    void restyle() override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void sync();
    void rebuild();
    QString structureKey() const;

    UserSettingsState& m_state;
    ThemedBackground* m_background;
    PageHeader* m_header;
    QVBoxLayout* m_body;
    QPointer<QWidget> m_content;
    QString m_builtFor;
};

// The page with its ports taken from the services (the panel calls, clipboard and browser).
UserSettingsView* makeUserSettingsScreen(Navigator& navigator, AppServices& services);
UserSettingsView* makeUserSettingsScreen(Navigator& navigator, UserSettingsPorts ports);
void registerUserSettingsRoutes(Navigator& navigator);
