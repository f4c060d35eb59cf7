#pragma once

#include "ui/kit/View.h"

class CustomRulesState;
class RuleSetViewerState;
class IconButton;
class Navigator;
class PageHeader;
class PrimaryButton;
class QLabel;
class QListView;
class QAbstractButton;
class QVBoxLayout;
class RefreshIconButton;
class RuleSelector;
class TextField;

// The custom rules page: the editor card, then the local rules, the DNS exceptions and the remote
// rule sets, each card built again from the services on every change.
class CustomRulesView : public View {
    Q_OBJECT
public:
    explicit CustomRulesView(CustomRulesState& state, QWidget* parent = nullptr);
    void retranslate() override;
    void restyle() override;

    void pickRuleType();
    void pickPolicy();

private:
    void sync();
    void rebuildLists();

    CustomRulesState& m_state;
    PageHeader* m_header;
    RuleSelector* m_type;
    RuleSelector* m_policy;
    TextField* m_value;
    IconButton* m_add;
    QWidget* m_exceptionRow;
    QAbstractButton* m_modeChip;
    TextField* m_exception;
    QWidget* m_localCard;
    QVBoxLayout* m_localRows;
    QWidget* m_dnsCard;
    QVBoxLayout* m_dnsRows;
    QLabel* m_remoteTitle;
    RefreshIconButton* m_refresh;
    QVBoxLayout* m_remoteRows;
    TextField* m_url;
    PrimaryButton* m_addUrl;
};

// One remote set's lines: search field, count line and the lazily built list.
class RuleSetViewerView : public View {
    Q_OBJECT
public:
    explicit RuleSetViewerView(RuleSetViewerState& state, QWidget* parent = nullptr);
    void retranslate() override;
    void restyle() override;
    QListView* list() const { return m_list; }

private:
    RuleSetViewerState& m_state;
    PageHeader* m_header;
    IconButton* m_copy;
    TextField* m_search;
    QLabel* m_count;
    QListView* m_list;
};
