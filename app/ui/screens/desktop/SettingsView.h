#pragma once

#include "ui/kit/View.h"

#include <QAbstractButton>

class Navigator;
class PageHeader;
class SettingsState;
class SettingsRow;
class Toggle;

// The proxy settings page: one card of six rows (port, address, custom rules, three switches).
class SettingsView : public View {
    Q_OBJECT
public:
    explicit SettingsView(SettingsState& state, QWidget* parent = nullptr);
    void retranslate() override;
    void restyle() override;

    // The port dialog over the page; its confirm runs the state's apply.
    void editPort();

private:
    void sync();

    SettingsState& m_state;
    PageHeader* m_header;
    QList<SettingsRow*> m_rows;
    QList<Toggle*> m_toggles;
};

// The settings page, the custom rules page and the rule-set viewer.
void registerSettingsRoutes(Navigator& navigator);
