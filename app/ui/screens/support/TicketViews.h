#pragma once

#include "ui/kit/View.h"

class CreateTicketState;
class EmptyState;
class IconButton;
class ListPage;
class Navigator;
class PageHeader;
class PrimaryButton;
class QLabel;
class QPlainTextEdit;
class QStackedLayout;
class QVBoxLayout;
class RefreshList;
class Spinner;
class TextField;
class TicketDetailState;
class Tween;
class TicketListState;
class QAbstractButton;

// The ticket list: cards with their state, the empty state (with a retry after a failed load) and
// the floating add button.
class TicketListView : public View {
    Q_OBJECT
public:
    explicit TicketListView(TicketListState& state, QWidget* parent = nullptr);
    void retranslate() override;
    void restyle() override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void rebuild();

    TicketListState& m_state;
    ListPage* m_page;
    IconButton* m_add;
};

// One ticket's conversation, the reply bar and the close action.
class TicketDetailView : public View {
    Q_OBJECT
public:
    explicit TicketDetailView(TicketDetailState& state, QWidget* parent = nullptr);
    void retranslate() override;
    void restyle() override;

private:
    void rebuild();

    TicketDetailState& m_state;
    PageHeader* m_header;
    QLabel* m_title;
    QLabel* m_subtitle;
    QAbstractButton* m_close;
    QStackedLayout* m_stack;
    Spinner* m_spinner;
    QLabel* m_noMessages;
    RefreshList* m_list;
    QWidget* m_replyBar;
    QPlainTextEdit* m_reply;
    IconButton* m_send;
    Spinner* m_sending;
    QLabel* m_closedLine;
    Tween* m_scrollToEnd;
};

// The new-ticket form: subject, priority chips where the panel takes them, message, submit.
class CreateTicketView : public View {
    Q_OBJECT
public:
    explicit CreateTicketView(CreateTicketState& state, QWidget* parent = nullptr);
    void retranslate() override;
    void restyle() override;

private:
    void sync();

    CreateTicketState& m_state;
    PageHeader* m_header;
    QLabel* m_subjectLabel;
    TextField* m_subject;
    QLabel* m_levelLabel;
    QList<QAbstractButton*> m_levels;
    QLabel* m_messageLabel;
    QPlainTextEdit* m_message;
    PrimaryButton* m_submit;
};

// The list, conversation and form pages with the states behind them.
void registerTicketRoutes(Navigator& navigator);
