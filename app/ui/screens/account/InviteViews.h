#pragma once

#include "ui/kit/View.h"

#include <QCoroTask>
#include <QHash>
#include <QStringList>

#include <optional>

class InviteState;
class Navigator;
class PageHeader;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;
class RefreshIconButton;
class RefreshList;
class Spinner;
class TextField;
struct AppServices;

// The invite page: commission statistics and actions, the referral rules and the invite codes with
// their links.
class InviteView : public View {
    Q_OBJECT
public:
    explicit InviteView(InviteState& state, QWidget* parent = nullptr);
    InviteState& state() const { return m_state; }
    void retranslate() override;
    void restyle() override;

private:
    void rebuild();
    QWidget* buildStats();
    QWidget* buildActions();
    QWidget* buildRules();
    QWidget* buildCodes();
    QWidget* buildLinks(const QString& code);
    void openTransfer();
    void openWithdraw();

    InviteState& m_state;
    PageHeader* m_header;
    RefreshIconButton* m_refresh;
    Spinner* m_spinner;
    QWidget* m_loadingBox;
    RefreshList* m_list;
    // The page each code's link pager shows, kept across rebuilds.
    QHash<QString, int> m_pages;
};

// The withdraw dialog: the methods (USDT first), the payee account and its hint by method.
class WithdrawDialog : public View {
    Q_OBJECT
public:
    WithdrawDialog(Navigator& navigator, qint64 availableCents, const QStringList& methods);
    QString selectedMethod() const { return m_methods.value(m_selected); }
    QStringList methods() const { return m_methods; }
    void select(int index);
    TextField* account() const { return m_account; }
    void retranslate() override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void confirm();
    void rebuildChips();

    Navigator* m_nav;
    qint64 m_available;
    QStringList m_methods;
    int m_selected = 0;
    QWidget* m_chips;
    TextField* m_account;
};

// The transfer dialog: an amount in whole currency units, at most the available commission.
class TransferDialog : public View {
    Q_OBJECT
public:
    TransferDialog(Navigator& navigator, qint64 availableCents, const QString& symbol);
    TextField* amount() const { return m_amount; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void confirm();

    Navigator* m_nav;
    qint64 m_available;
    TextField* m_amount;
};

// The dialogs as awaitable steps: the chosen {method, account}, or the amount in cents; none when
// cancelled.
QCoro::Task<std::optional<std::pair<QString, QString>>>
askWithdraw(Navigator& navigator, qint64 availableCents, QStringList methods);
QCoro::Task<std::optional<qint64>> askTransfer(Navigator& navigator, qint64 availableCents, QString symbol);

QWidget* makeInviteScreen(AppServices& services, Navigator& navigator);
void registerInviteRoutes(Navigator& navigator);
