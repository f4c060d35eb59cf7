/*
 * Draws the invite page from an InviteState and gives that state its way to the services.
 * makeInviteScreen packs panel calls, settings, clipboard and toasts into ports, builds the state
 * on them, builds the view on the state and then starts the first load. From there data comes back
 * through the changed signal, which makes the view throw away its cards and build new ones. Clicks
 * go the other way, as calls on the state, with transfer and withdrawal first asking for input in
 * a dialog. The state is held by reference and has to outlive the view's own code, which is why it
 * becomes the view's child.
 */
#include "ui/kit/Palette.h"
#include "ui/screens/account/InviteViews.h"

#include "auth/UserProvider.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "models/AccountRecords.h"
#include "panel/ApiRegistry.h"
#include "panel/InviteApi.h"
#include "panel/sspanel/SSPanelMetronUserApi.h"
#include "shell/AppServices.h"
#include "ui/common/Colors.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Pill.h"
#include "ui/kit/RefreshList.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/TextFit.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/AccountRows.h"
#include "ui/screens/account/InviteParts.h"
#include "ui/state/account/InviteState.h"
#include "ui/state/account/ProfileState.h"
#include "ui/theme/AppTheme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace inviteparts;

// ---- the page ----------------------------------------------------------------------------------

InviteView::InviteView(InviteState& state, QWidget* parent) : View(parent), m_state(state) {
    setObjectName(QStringLiteral("invite"));
    auto* background = new ThemedBackground(1, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);
    QVBoxLayout* column = background->contentLayout();
    column->addSpacing(kTopInset);
    m_header = new PageHeader(QStringLiteral("invite"));
    m_refresh = new RefreshIconButton;
    m_refresh->setObjectName(QStringLiteral("invite.refresh"));
    // The slots take the state's address by value, while the view is the connection context, so
    // they are disconnected when the view goes.
    InviteState* st = &m_state;
    connect(m_refresh, &QAbstractButton::clicked, this, [st] {
        // A click during a load is dropped, so the button and the pull gesture below cannot start
        // a second load beside the first.
        if (!st->loading()) {
            // The coroutine starts running on the call and goes on after its task object is
            // dropped; the result reaches the page through the state's changed signal.
            auto task = st->load();
            Q_UNUSED(task);
        }
    });
    m_header->addAction(m_refresh);
    column->addWidget(m_header);
    // This box and the list both have stretch 1, and rebuild() shows one and hides the other, so
    // the visible one gets the whole area under the header.
    m_loadingBox = new QWidget;
    auto* centre = new QVBoxLayout(m_loadingBox);
    m_spinner = new Spinner(36, 3);
    m_spinner->setObjectName(QStringLiteral("invite.loading"));
    // The function itself is passed here, not a colour. The labels in the cards below get colours
    // as plain values, which is why a theme change has to rebuild them.
    m_spinner->setColorFunction(palette::primary);
    centre->addWidget(m_spinner, 0, Qt::AlignCenter);
    column->addWidget(m_loadingBox, 1);
    m_list = new RefreshList;
    m_list->setObjectName(QStringLiteral("invite.list"));
    m_list->rows()->setContentsMargins(spacing().wide, spacing().wide, spacing().wide, spacing().wide);
    connect(m_list, &RefreshList::refreshRequested, this, [st] {
        if (!st->loading()) {
            auto task = st->load();
            Q_UNUSED(task);
        }
    });
    column->addWidget(m_list, 1);
    // rebuild() touches the header, the refresh button, the loading box and the list, so it may
    // run only once these exist. The direct call afterwards fills the page without waiting for a
    // signal.
    connect(&m_state, &InviteState::changed, this, &InviteView::rebuild);
    rebuild();
}

// Texts are read from the translations while the cards are built, so a new language needs the same
// full pass as new data.
void InviteView::retranslate() {
    rebuild();
}

// Sizes and colours are fixed in the labels when they are made. The cards are replaced first, so
// that the base class's pass runs with the new widgets in place.
void InviteView::restyle() {
    rebuild();
    View::restyle();
}

// Brings the whole page in line with the state. The header and the choice between spinner and list
// are updated on each call; the cards only when no load is running. During a load the old cards
// stay in the hidden list and are replaced by the call that finds loading() false.
void InviteView::rebuild() {
    const S& s = textsFor(this);
    m_header->setTitle(s.inviteAndEarn());
    m_refresh->setLoading(m_state.loading());
    m_loadingBox->setVisible(m_state.loading());
    m_list->setVisible(!m_state.loading());
    // Cleared on each pass, also the one at the start of a load: from then on the spinner box
    // shows the progress, not the list's own refresh mark.
    m_list->setRefreshing(false);
    if (m_state.loading())
        return;
    QVBoxLayout* rows = m_list->rows();
    // The build functions return fresh widgets and the view keeps no member pointing into them, so
    // the rows can be emptied at any rebuild. What has to survive, such as the page of a link
    // pager, lives in m_pages.
    clearLayout(rows);
    rows->addWidget(buildStats());
    rows->addSpacing(spacing().wide);
    // The gap belongs to the card: when the card is left out, the statistics and the rules are
    // parted by the one gap above.
    if (m_state.showsCommissionCard()) {
        rows->addWidget(buildActions());
        rows->addSpacing(spacing().page);
    }
    rows->addWidget(buildRules());
    rows->addSpacing(spacing().page);
    rows->addWidget(buildCodes());
    rows->addSpacing(accountStyle().inviteEnd);
    rows->addStretch();
}

// Builds the statistics card: the rate on top, then two or three figures. The panel type decides
// which figures there are, and missing data falls back to defaults instead of dropping the card.
QWidget* InviteView::buildStats() {
    const S& s = textsFor(this);
    const std::optional<InviteInfo>& info = m_state.inviteInfo();
    // With no info, or info without a stat, a default InviteStat stands in, so the code below can
    // read its fields without testing for either case.
    const InviteStat stat = info && info->stat ? *info->stat : InviteStat{};
    auto* card = new ThemedCard;
    card->setObjectName(QStringLiteral("invite.stats"));
    auto* head = new QHBoxLayout;
    head->setSpacing(spacing().regular);
    head->addWidget(tintIcon(Icon::trendingUp));
    head->addWidget(
        wrapping(styledLabel(s.myCommissionRate(), textSize().bodyMedium, 500, palette::greyText())), 1);
    // Only %1 is a place marker; the percent sign after it stays as text, so a rate of 10 is shown
    // as "10%".
    head->addWidget(styledLabel(QStringLiteral("%1%").arg(shownCommissionRate(info)),
                                textSize().headlineMedium, 700, palette::primary(),
                                QStringLiteral("invite.rate")));
    card->contentLayout()->addLayout(head);
    card->contentLayout()->addSpacing(spacing().wide);
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(spacing().snug);
    // Adds one column, the value above its caption. The equal stretch of 1 shares the width evenly
    // between the columns. The captures are references to locals, so the lambda must not be kept
    // beyond this function.
    const auto tile = [&](const QString& name, const QString& caption, const QString& value) {
        auto* box = new QVBoxLayout;
        box->setSpacing(spacing().tight);
        auto* v = styledLabel(value, textSize().bodyLarge, 700, palette::mainText(), name);
        v->setAlignment(Qt::AlignCenter);
        // Three captions share the card: a long word ("Зарегистрированные") takes a smaller face.
        const auto longestWord = [&caption](qreal at) {
            // Captions wrap at spaces, so the widest single word decides whether a size fits, not
            // the whole text: "Total commission" is measured as "Total" and "commission".
            int widest = 0;
            for (const QString& word : caption.split(u' ', Qt::SkipEmptyParts))
                widest = std::max(widest, QFontMetrics(appFont(at, 400)).horizontalAdvance(word));
            return widest;
        };
        // The test accepts a size when the longest word is at most 100 wide there: 100 passes, 101
        // asks for a smaller face. captionFloor is the lower limit handed to the search.
        const qreal size = fittedTextSize(textSize().bodySmall, textSize().captionFloor,
                                          [&](qreal at) { return longestWord(at) <= 100; });
        auto* c = styledLabel(caption, size, 400, palette::greyText());
        c->setAlignment(Qt::AlignCenter);
        c->setWordWrap(true);
        box->addWidget(v);
        box->addWidget(c);
        tiles->addLayout(box, 1);
    };
    if (m_state.isSspanelMetron()) {
        tile(QStringLiteral("invite.invited"), s.remainingInvites(),
             s.timesSuffix(info ? info->invitedCount.value_or(0) : 0));
    } else {
        // Presence decides, not the value: a registeredCount of 0 is shown as 0 even if
        // invitedCount is 7. With registeredCount absent the 7 is shown, and with neither the tile
        // reads 0.
        const qint64 n = stat.registeredCount ? *stat.registeredCount
                         : info               ? info->invitedCount.value_or(0)
                                              : 0;
        tile(QStringLiteral("invite.invited"), s.registeredUsers(), QString::number(n));
    }
    // The separator is added together with its tile, so a page without the pending figure has one
    // line between two tiles, not two lines side by side.
    if (!m_state.isPpanel()) {
        tiles->addWidget(new VLine);
        tile(QStringLiteral("invite.pending"), s.pendingConfirmation(),
             m_state.amount(stat.pendingCommission));
    }
    tiles->addWidget(new VLine);
    // The total of the info itself wins over the one in its stat. If both are absent the empty
    // optional goes on to amount(), which decides how a missing sum is written.
    const std::optional<qint64> total =
        info && info->totalCommission ? info->totalCommission : stat.totalCommission;
    tile(QStringLiteral("invite.total"), s.totalCommission(), m_state.amount(total));
    card->contentLayout()->addLayout(tiles);
    return card;
}

// Builds the card with the two commission buttons. Busy and enabled states are read once, here; a
// change in either shows up when the state's signal leads to the next rebuild.
QWidget* InviteView::buildActions() {
    const S& s = textsFor(this);
    auto* card = new ThemedCard;
    card->setObjectName(QStringLiteral("invite.actions"));
    auto* head = new QHBoxLayout;
    head->setSpacing(spacing().regular);
    head->addWidget(tintIcon(Icon::wallet));
    auto* texts = new QVBoxLayout;
    texts->addWidget(styledLabel(s.commissionActions(), textSize().bodyLarge, 600, palette::mainText()));
    texts->addWidget(styledLabel(s.availableAmount(m_state.amount(m_state.availableCommission())),
                                 textSize().footnote, 500, palette::greyText(),
                                 QStringLiteral("invite.available")));
    head->addLayout(texts, 1);
    card->contentLayout()->addLayout(head);
    card->contentLayout()->addSpacing(spacing().roomy);
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing().regular);
    auto* transfer = new ActionTile(QStringLiteral("invite.transfer"), Icon::swap, s.transferToBalance(),
                                    s.usableForPlans(), m_state.transferBusy());
    // A running transfer disables the tile even if canTransfer() holds. openTransfer() tests the
    // busy flag again before it opens a dialog.
    transfer->setEnabled(m_state.canTransfer() && !m_state.transferBusy());
    connect(transfer, &QAbstractButton::clicked, this, &InviteView::openTransfer);
    auto* withdraw =
        new ActionTile(QStringLiteral("invite.withdraw"), Icon::creditCard, s.applyForWithdrawal(),
                       m_state.withdrawSubtitle(), m_state.withdrawBusy());
    withdraw->setEnabled(m_state.canWithdraw() && !m_state.withdrawBusy());
    connect(withdraw, &QAbstractButton::clicked, this, &InviteView::openWithdraw);
    row->addWidget(transfer, 1);
    row->addWidget(withdraw, 1);
    card->contentLayout()->addLayout(row);
    return card;
}

// Collects the rules as pairs of number and text first and lays them out in one loop after that,
// so the panel types differ in their list but not in their looks.
QWidget* InviteView::buildRules() {
    const S& s = textsFor(this);
    auto* card = new ThemedCard;
    card->setObjectName(QStringLiteral("invite.rules"));
    auto* head = new QHBoxLayout;
    head->setSpacing(spacing().compact);
    head->addWidget(tintIcon(Icon::rule, 32));
    head->addWidget(wrapping(styledLabel(s.referralRules(), textSize().bodyLarge, 600, palette::mainText())),
                    1);
    card->contentLayout()->addLayout(head);
    card->contentLayout()->addSpacing(spacing().small);
    QList<std::pair<int, QString>> steps;
    const std::optional<SspanelInviteInfo>& sspanel = m_state.sspanelInviteInfo();
    // The exact figures need the loaded sspanel info. Until it is there, the next branch gives the
    // same panel type general hints without numbers.
    if (m_state.isSspanelMetron() && sspanel) {
        steps << std::pair{1, s.referralsHint()}
              << std::pair{2, s.rebateRatePerTopUp(int(sspanel->codePayback))};
        // A reward that is zero or less gets no rule, so the page does not promise an empty gift.
        // The same test guards the starting funds below.
        if (sspanel->inviteGift > 0)
            steps << std::pair{3, s.inviteTrafficReward(int(sspanel->inviteGift))};
        if (sspanel->inviteGetMoney > 0)
            steps << std::pair{4, s.inviteeInitialFunds(int(sspanel->inviteGetMoney))};
    } else if (m_state.isSspanelMetron()) {
        steps << std::pair{1, s.referralsHint()} << std::pair{2, s.commissionEarnHint()}
              << std::pair{3, s.referralRulesHint()};
    } else {
        steps << std::pair{1, s.referralsHint()}
              << std::pair{2, s.commissionRatePerPayment(shownCommissionRate(m_state.inviteInfo()))}
              << std::pair{3, s.commissionCreditedHint()} << std::pair{4, s.commissionUsageHint()};
    }
    for (const auto& [number, text] : steps) {
        auto* row = new QHBoxLayout;
        row->setSpacing(spacing().compact);
        auto* badge = styledLabel(QString::number(number), textSize().labelSmall, 700, palette::primary(),
                                  QStringLiteral("invite.rule.%1").arg(number));
        badge->setFixedSize(20, 20);
        badge->setAlignment(Qt::AlignCenter);
        const QColor c = withAlpha(palette::primary(), accountStyle().iconTile);
        // The first arg() call fills %1 and %2 together, the second takes the lowest marker left,
        // %3. The translucent background goes through cssColor because QColor::name() writes the
        // colour without its alpha.
        badge->setStyleSheet(QStringLiteral("background: %1; border-radius: %3px; color: %2;")
                                 .arg(cssColor(c), palette::primary().name())
                                 .arg(radii().control));
        row->addWidget(badge, 0, Qt::AlignTop);
        auto* body = styledLabel(text, textSize().bodyMedium, 400, palette::mainText(0.85),
                                 QStringLiteral("invite.rule.%1.text").arg(number));
        body->setWordWrap(true);
        row->addWidget(body, 1);
        card->contentLayout()->addSpacing(spacing().small);
        card->contentLayout()->addLayout(row);
    }
    return card;
}

// Builds the title row with the generate button, then either the empty notice or one card per
// code. Object names use the position in the list, so "invite.code.0" is the first code shown,
// whatever its text.
QWidget* InviteView::buildCodes() {
    const S& s = textsFor(this);
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("invite.codes"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing().regular);
    auto* head = new QHBoxLayout;
    QLabel* headTitle = styledLabel(s.myInviteCodes(), textSize().heading, 600, palette::mainText());
    // A long title wraps beside the pill instead of pushing it off the card.
    headTitle->setWordWrap(true);
    head->addWidget(headTitle, 1);
    if (!m_state.isSspanelMetron()) {
        // The pill's width is read below before a layout has placed it, so the choice relies on
        // the pill having set its own size when it was made. A width of 200 still goes beside the
        // title, 201 goes under it.
        auto* pill = new GeneratePill(s.generateInviteCode(), m_state.generating());
        InviteState* st = &m_state;
        connect(pill, &QAbstractButton::clicked, this, [st] {
            // A second click while a code is being made is ignored, whether or not the pill has
            // been redrawn as busy.
            if (!st->generating()) {
                auto task = st->generateCode();
                Q_UNUSED(task);
            }
        });
        // A long button name (Russian) leaves the title no room beside it: it goes under the title.
        if (pill->width() > 200) {
            column->addLayout(head);
            column->addWidget(pill, 0, Qt::AlignLeading);
        } else {
            head->addWidget(pill);
            column->addLayout(head);
        }
    } else {
        column->addLayout(head);
    }
    // No info counts as no codes. The local list also keeps the entries alive for the references
    // taken in the loop below.
    const QList<InviteCode> codes = m_state.inviteInfo() ? m_state.inviteInfo()->codes : QList<InviteCode>();
    if (codes.isEmpty()) {
        auto* empty = new EmptyState(QStringLiteral("invite.empty"), Icon::inbox);
        // Only a page with the generate button points at it.
        empty->setTexts(s.noInviteCodes(),
                        m_state.isSspanelMetron() ? s.siteInviteCodeHint() : s.generateInviteCodeHint());
        empty->setMinimumHeight(180);
        column->addWidget(empty);
        return box;
    }
    for (int i = 0; i < codes.size(); ++i) {
        const InviteCode& code = codes[i];
        auto* card = new ThemedCard;
        card->setObjectName(QStringLiteral("invite.code.%1").arg(i));
        auto* row = new QHBoxLayout;
        auto* texts = new QVBoxLayout;
        texts->setSpacing(spacing().hair);
        texts->addWidget(styledLabel(s.inviteCodeLabel(), textSize().bodySmall, 400, palette::greyText()));
        auto* value = styledLabel(code.code, textSize().heading, 700, palette::mainText(),
                                  QStringLiteral("invite.code.%1.text").arg(i));
        // font() returns a copy, so the spacing takes effect only once the changed font is set
        // again.
        QFont f = value->font();
        f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
        value->setFont(f);
        texts->addWidget(value);
        // The use count goes under the code: beside it, a long code would be cut.
        if (code.usedCount) {
            // The chip depends on the count being known, not on its size: a code used 0 times gets
            // a chip, a code without a count gets none.
            texts->addSpacing(spacing().tight);
            texts->addWidget(
                chip(s.usedTimesCount(int(*code.usedCount)), QStringLiteral("invite.code.%1.used").arg(i)), 0,
                Qt::AlignLeading);
        }
        row->addLayout(texts, 1);
        auto* copy = new IconButton(Icon::copy, 20);
        copy->setObjectName(QStringLiteral("invite.code.%1.copy").arg(i));
        copy->setIconColor(palette::primary);
        InviteState* st = &m_state;
        // The click comes long after the loop and its list are gone, so the slot keeps its own
        // copy of the code.
        const QString text = code.code;
        connect(copy, &QAbstractButton::clicked, this, [st, text] { st->copyText(text); });
        row->addWidget(copy);
        card->contentLayout()->addLayout(row);
        // buildLinks() returns null for a code without links; then the spacing is left out too and
        // the card ends with the code.
        if (QWidget* links = buildLinks(code.code)) {
            card->contentLayout()->addSpacing(spacing().compact);
            card->contentLayout()->addWidget(links);
        }
        column->addWidget(card);
    }
    return box;
}

// Returns null for no links, the bare card for a single one, and a pager with dots for two or
// more. The caller adds the result to its layout and must allow for null.
QWidget* InviteView::buildLinks(const QString& code) {
    const QList<InviteLinkEntry> links = m_state.linksFor(code);
    if (links.isEmpty())
        return nullptr;
    // The code is part of the names, which keeps the pagers of different codes apart: for code ABC
    // the box is "invite.links.ABC" and its first card "invite.links.ABC.0".
    const QString base = QStringLiteral("invite.links.") + code;
    if (links.size() == 1)
        return linkCard(links.first(), 0, 1, m_state, base + QStringLiteral(".0"));
    auto* box = new QWidget;
    box->setObjectName(base);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing().small);
    auto* pages = new QStackedWidget;
    pages->setObjectName(base + QStringLiteral(".pages"));
    pages->setFixedHeight(120);
    for (int i = 0; i < links.size(); ++i)
        pages->addWidget(
            linkCard(links[i], i, int(links.size()), m_state, base + QStringLiteral(".%1").arg(i)));
    auto* dots = new DotPager;
    dots->setObjectName(base + QStringLiteral(".dots"));
    dots->setCount(int(links.size()));
    // The remembered page may lie past the end when a reload brings fewer links: page 3 with two
    // links becomes 1. At least two links are left at this point, so the upper bound cannot fall
    // below the lower one.
    const int current = std::clamp(m_pages.value(code, 0), 0, int(links.size()) - 1);
    pages->setCurrentIndex(current);
    dots->setCurrent(current);
    // Connected after the start page is set, so restoring a page does not write to m_pages; a
    // later change of the dots does. The stack and the dots sit in the same box and are deleted
    // together.
    connect(dots, &DotPager::currentChanged, this, [this, code, pages](int index) {
        m_pages[code] = index;
        pages->setCurrentIndex(index);
    });
    column->addWidget(pages);
    column->addWidget(dots, 0, Qt::AlignHCenter);
    return box;
}

// Asks for an amount and hands it to the state. The dialog is awaited in a detached coroutine, so
// the click handler returns at once and the page stays live.
void InviteView::openTransfer() {
    Navigator* nav = Navigator::of(this);
    if (!nav || m_state.transferBusy())
        return;
    // The page, and the state with it, can be gone by the time the dialog is answered; the guarded
    // pointer turns that into a null test.
    QPointer<InviteState> st(&m_state);
    // The available sum and the symbol are read now and copied, so a refresh behind the open
    // dialog does not change the limit it was opened with.
    startDetached(QStringLiteral("[InviteScreen] 划转对话框失败: "),
                  [nav = QPointer<Navigator>(nav), st, available = m_state.availableCommission(),
                   symbol = m_state.symbol()]() -> QCoro::Task<> {
                      if (!nav)
                          co_return;
                      QCoro::Task<std::optional<qint64>> asking = askTransfer(*nav, available, symbol);
                      const std::optional<qint64> cents = co_await std::move(asking);
                      // An empty optional means the dialog was cancelled. Otherwise the amount is
                      // in cents and is sent only if the state still exists.
                      if (cents && st)
                          co_await st->submitTransfer(*cents);
                  });
}

// Follows the same path as openTransfer(), with the list of methods in place of the symbol.
void InviteView::openWithdraw() {
    Navigator* nav = Navigator::of(this);
    if (!nav || m_state.withdrawBusy())
        return;
    QPointer<InviteState> st(&m_state);
    startDetached(QStringLiteral("[InviteScreen] 提现对话框失败: "),
                  [nav = QPointer<Navigator>(nav), st, available = m_state.availableCommission(),
                   methods = m_state.withdrawMethods()]() -> QCoro::Task<> {
                      if (!nav)
                          co_return;
                      QCoro::Task<std::optional<std::pair<QString, QString>>> asking =
                          askWithdraw(*nav, available, methods);
                      // The pair holds the method first and the account second, the order
                      // submitWithdraw() is given them in.
                      const std::optional<std::pair<QString, QString>> chosen = co_await std::move(asking);
                      if (chosen && st)
                          co_await st->submitWithdraw(chosen->first, chosen->second);
                  });
}

// ---- wiring ------------------------------------------------------------------------------------

QWidget* makeInviteScreen(AppServices& services, Navigator& navigator) {
    // config and panel are captured below as plain pointers, so these services must outlive the
    // screen. The user provider is guarded instead, and the ports that use it test it first.
    AppConfigService* config = services.config;
    UserProvider* users = services.user;
    ApiRegistry* panel = services.panel;
    QPointer<UserProvider> user(users);
    InvitePorts ports;
    ports.panelType = [config] { return config->panelType(); };
    ports.commissionTransfer = [config] {
        return config->isFeatureEnabled(PanelFeature::commissionTransfer);
    };
    // The API object is looked up inside the call, not at wiring time, so each fetch uses the one
    // the registry returns at that moment. The other panel ports do the same.
    ports.fetch = [panel]() -> QCoro::Task<ApiResult<InviteInfo>> {
        QCoro::Task<ApiResult<InviteInfo>> call = panel->inviteApi().fetch();
        const ApiResult<InviteInfo> r = co_await std::move(call);
        co_return ApiResult<InviteInfo>(r);
    };
    ports.generate = [panel]() -> QCoro::Task<ApiResult<QString>> {
        QCoro::Task<ApiResult<QString>> call = panel->inviteApi().generate();
        const ApiResult<QString> r = co_await std::move(call);
        co_return ApiResult<QString>(r);
    };
    // Method and account are taken by value because the coroutine goes on after the caller's
    // arguments may have ended.
    ports.withdraw = [panel](QString method, QString account) -> QCoro::Task<ApiResult<bool>> {
        QCoro::Task<ApiResult<bool>> call = panel->inviteApi().withdraw(method, account);
        const ApiResult<bool> r = co_await std::move(call);
        co_return ApiResult<bool>(r);
    };
    ports.transfer = [panel](qint64 cents) -> QCoro::Task<ApiResult<bool>> {
        QCoro::Task<ApiResult<bool>> call = panel->inviteApi().transfer(cents);
        const ApiResult<bool> r = co_await std::move(call);
        co_return ApiResult<bool>(r);
    };
    ports.sspanelInvite = [panel]() -> QCoro::Task<SspanelResult<SspanelInviteInfo>> {
        QCoro::Task<SspanelResult<SspanelInviteInfo>> call = panel->sspanelUserApi().getInviteInfo();
        const SspanelResult<SspanelInviteInfo> r = co_await std::move(call);
        co_return SspanelResult<SspanelInviteInfo>(r);
    };
    ports.commConfig = [user] { return user ? user->commConfig() : std::optional<UserCommConfig>(); };
    // Without a user provider the task simply finishes, so the awaiting code needs no case of its
    // own.
    ports.refreshUser = [user]() -> QCoro::Task<> {
        if (user)
            co_await user->fetchUserInfo();
    };
    // The panel's own symbol where its settings name one; PPanel's comes from its site settings.
    ports.currencySymbol = [user, config] {
        // The order of the tests matters: the provider, then its optional config, then the symbol,
        // each needed before the next can be read. If one fails, the general currencySymbol() is
        // used.
        if (!config->isPpanel() && user && user->commConfig() &&
            !user->commConfig()->currencySymbol.isEmpty())
            return user->commConfig()->currencySymbol;
        return currencySymbol();
    };
    ports.inviteUrlEntries = [config] {
        return config->inviteUrlsConfig() ? config->inviteUrlEntries() : QList<InviteUrlConfig>();
    };
    ports.inviteWebsites = [config] { return config->inviteOfficialWebsites(); };
    // One clipboard object serves the screens made here and lives until the program ends, so the
    // pointer in the ports cannot outlast it while a screen is open.
    static SystemClipboard clipboard;
    ports.clipboard = &clipboard;
    // No share sheet on this desktop: the share message goes to the clipboard.
    QPointer<Navigator> nav(&navigator);
    ports.share = [nav](QString text) {
        QGuiApplication::clipboard()->setText(text);
        if (nav)
            nav->toast().showToast(ToastKind::success, currentMessages().copied());
    };
    // The view needs a finished state in its constructor, so the state is made first and becomes
    // its child afterwards. Deleting the screen then deletes the state as well.
    auto* state = new InviteState(std::move(ports), navigator.toast());
    auto* view = new InviteView(*state);
    state->setParent(view);
    // Started after the view has connected to changed, so that no signal of the first load is
    // missed.
    auto task = state->load();
    Q_UNUSED(task);
    return view;
}

void registerInviteRoutes(Navigator& navigator) {
    // The address is kept inside the navigator's own route, so it is used only while that
    // navigator is there to open it.
    Navigator* nav = &navigator;
    navigator.addRoute(QString::fromLatin1(profileroutes::invite),
                       [nav](AppServices& services, const QVariant&) -> QWidget* {
                           return makeInviteScreen(services, *nav);
                       });
}
