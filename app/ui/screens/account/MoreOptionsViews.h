#pragma once

#include "ui/kit/View.h"

#include <QCoroTask>

class AppConfigService;
class MoreOptionsState;
class Navigator;
class PageHeader;
class QVBoxLayout;
class ThemeProvider;
class UrlOpener;

// The further-options page: gift card, deposit, tickets, community, settings, theme colour,
// language, about, password, clear cache and delete account, each when the panel offers it.
class MoreOptionsView : public View {
    Q_OBJECT
public:
    MoreOptionsView(MoreOptionsState& state, ThemeProvider* theme, QWidget* parent = nullptr);
    void retranslate() override;
    void restyle() override;

private:
    void rebuild();

    MoreOptionsState& m_state;
    PageHeader* m_header;
    QVBoxLayout* m_rows;
};

// The provider's community channels with their brand icons, and its websites.
class CommunityLinksView : public View {
    Q_OBJECT
public:
    CommunityLinksView(AppConfigService& config, UrlOpener* opener, QWidget* parent = nullptr);
    void retranslate() override;
    void restyle() override;

private:
    void rebuild();

    AppConfigService& m_config;
    UrlOpener* m_opener;
    PageHeader* m_header;
    QVBoxLayout* m_rows;
};

// The second deletion question: true only when the typed text equals the phrase exactly.
QCoro::Task<bool> askDeletePhrase(Navigator& navigator, QString phrase);

void registerMoreOptionsRoutes(Navigator& navigator);
