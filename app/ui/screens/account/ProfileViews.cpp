/*
 * Draws the account page and its pieces: cards, painted rows, the quick-link strip, the menu, the
 * first-run tour and the subscription picker. The card functions and widgets take what they show
 * from the state when they are built, and several paint themselves, mirroring their geometry by
 * hand for right-to-left layouts. ProfileView replaces the whole page on a change, so long-running
 * work refers to the states or to guarded pointers instead of to page widgets. The factory
 * functions connect the states to the app's services and hand their ownership to the view.
 */
#include "ui/screens/account/ProfileViews.h"

#include "auth/AuthService.h"
#include "auth/UserProvider.h"
#include "base/AppIdentity.h"
#include "base/AppLog.h"
#include "base/AppPaths.h"
#include "base/Async.h"
#include "base/FormatBytes.h"
#include "config/AppConfigService.h"
#include "core/ProxyService.h"
#include "l10n/Localizations.h"
#include "panel/ppanel/PpanelSubscriptionState.h"
#include "session/SubscriptionEventBus.h"
#include "session/TokenService.h"
#include "storage/PreferenceStore.h"
#include "subscription/SubscriptionService.h"
#include "ui/common/Colors.h"
#include "ui/common/LocaleText.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Pill.h"
#include "ui/kit/RefreshList.h"
#include "ui/kit/SheetSurface.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/AccountRows.h"
#include "ui/screens/account/MoreOptionsViews.h"
#include "ui/state/account/PpanelSwitcherState.h"
#include "ui/state/account/ProfileState.h"
#include "ui/state/account/ProfileText.h"
#include "ui/state/desktop/LaunchAtStartupTileState.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/ThemeProvider.h"

#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Starts work in the background under a log label: run("refresh", ...) passes on "[ProfileScreen]
// refresh 失败: ". The work arrives as a function and not as a started task, because a lambda
// coroutine reads its captures from the lambda object, which therefore has to last until the
// coroutine ends.
void run(const QString& what, std::function<QCoro::Task<>()> work) {
    startDetached(QStringLiteral("[ProfileScreen] %1 失败: ").arg(what), std::move(work));
}

// Reads the theme at the moment of the call. Widgets that are given the function itself can ask
// again after a theme change, whereas a colour passed by value stays as it was.
QColor primary() {
    return AppTheme::current().colors.primary;
}

// The renewal card uses this colour for its icon and its title.
QColor delaySlow() {
    return AppTheme::current().configured(&ThemeConfig::delaySlow);
}

// Shared by the tinted headset and its unread dot, so the two match.
QColor customerServiceColor() {
    return AppTheme::current().configured(&ThemeConfig::brandCustomerServiceIcon);
}

// The colour is fixed when the label is made. A label therefore does not follow a theme change by
// itself and depends on the page being rebuilt.
QLabel* label(const QString& text, qreal size, int weight, const QColor& color, QWidget* parent = nullptr) {
    auto* l = new QLabel(text, parent);
    styleLabel(l, size, weight, color);
    return l;
}

// A one-line label of `size` and `weight` that ends in an ellipsis when it does not fit; its colour
// is read when it paints.
ElidedLabel* elided(const QString& text, qreal size, int weight, std::function<QColor()> color) {
    auto* l = new ElidedLabel(text);
    l->setFont(appFont(size, weight));
    l->setColorFunction(std::move(color));
    // Ignored keeps a long text from demanding its full width: the layout decides the width and
    // the text is cut to it. The vertical policy is fixed, so the height is set from the font
    // metrics.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    l->setFixedHeight(QFontMetrics(l->font()).height());
    return l;
}

// Shows who is signed in, with the check-in pill at the end when the state asks for it. The values
// are read once, so a later change shows up only through a rebuild.
QWidget* headerCard(ProfileState& state) {
    const S& s = currentMessages();
    auto* card = new ThemedCard(nullptr, {16, 16, 16, 16}, {0, 0, 0, 0});
    card->setObjectName(QStringLiteral("profile.header"));
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // The avatar: a tinted circle with a person in the primary colour.
    row->addWidget(new TintedIcon(Icon::person, primary, {.side = 50, .iconSize = 28, .radius = 25}));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* name = elided(state.displayName(), 18, 700, [] { return accountText(); });
    name->setObjectName(QStringLiteral("profile.name"));
    auto* sub = elided(state.subtitle(), 13, 400, [] { return accountSecondaryText(); });
    sub->setObjectName(QStringLiteral("profile.subtitle"));
    // The stretches above and below keep the two lines together in the vertical middle of the
    // avatar.
    texts->addStretch();
    texts->addWidget(name);
    texts->addWidget(sub);
    texts->addStretch();
    row->addLayout(texts, 1);
    if (state.showsCheckin()) {
        // Text, icon and colour all depend on this one reading, so they cannot disagree. The pill
        // opens the check-in page in both cases, also after today's check-in is done.
        const bool done = state.checkedInToday();
        auto* pill = new Pill(QStringLiteral("profile.checkin"), done ? s.checkedIn() : s.doCheckIn(),
                              done ? Icon::checkCircle : Icon::checkinToday,
                              [done] { return done ? swatches().grey500 : primary(); });
        QObject::connect(pill, &QAbstractButton::clicked, &state, &ProfileState::openCheckin);
        row->addWidget(pill, 0, Qt::AlignVCenter);
    }
    card->contentLayout()->addLayout(row);
    return card;
}

// The usage bar: a thin track filled from the start edge by the used ratio.
class UsageBar : public QWidget {
public:
    // The ratio is clamped, so traffic beyond the quota still draws a full bar: 1.2 becomes 1.0,
    // and a negative value becomes 0.
    explicit UsageBar(double ratio) : m_ratio(std::clamp(ratio, 0.0, 1.0)) {
        setObjectName(QStringLiteral("profile.usageBar"));
        setFixedHeight(6);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::current().dark ? withAlpha(Qt::white, 0.1) : withAlpha(Qt::black, 0.08));
        p.drawRoundedRect(rect(), 3, 3);
        // With a width of 300 and a ratio of 0.25 the fill is 75 wide. It starts at 0, or at 225
        // in a right-to-left layout, so it grows from the reading edge. An empty bar stops here
        // with just the track drawn.
        const qreal w = width() * m_ratio;
        if (w <= 0)
            return;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        p.setBrush(primary());
        p.drawRoundedRect(QRectF(rtl ? width() - w : 0, 0, w, height()), 3, 3);
    }

private:
    double m_ratio;
};

// The warning row under the bar: orange, red once the traffic is used up.
class WarningRow : public QWidget {
public:
    // Copies the warning, so the row does not depend on the caller's value after construction.
    explicit WarningRow(const TrafficWarning& w) : m_warning(w) {
        setObjectName(QStringLiteral("profile.trafficWarning"));
        setFixedHeight(36);
    }
    // The full text, while the painted one may end in an ellipsis.
    QString text() const { return m_warning.text; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c(m_warning.exhausted ? swatches().danger : swatches().warning);
        p.setPen(QPen(withAlpha(c, 0.4), 1));
        p.setBrush(withAlpha(c, 0.1));
        // The half-pixel inset puts the centre of the one-pixel outline on pixel centres and keeps
        // the line inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // Left to right, the icon covers 10 to 28 and the text starts at 34, leaving 10 free at
        // the far edge, hence the 44 taken off the width. In a mirrored row 300 wide the icon
        // starts at 272 and the text runs from 10 to 266, with the same gap of 6.
        const QRect icon(rtl ? width() - 10 - 18 : 10, (height() - 18) / 2, 18, 18);
        paintIcon(p, icon, m_warning.exhausted ? Icon::errorCircle : Icon::warning, c, 18);
        p.setFont(appFont(12, 500));
        p.setPen(c);
        const QRect text = rtl ? QRect(10, 0, width() - 44, height()) : QRect(34, 0, width() - 44, height());
        p.drawText(text, (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                   QFontMetrics(appFont(12, 500)).elidedText(m_warning.text, Qt::ElideRight, text.width()));
    }

private:
    TrafficWarning m_warning;
};

// The start widget takes the spare width and the end widget keeps its natural one. A start label
// made by elided() is therefore the one that shrinks when space runs out.
QHBoxLayout* apartRow(QWidget* start, QWidget* end) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(start, 1);
    row->addWidget(end, 0);
    return row;
}

// Has three outcomes: a spinner while the first user data loads, a plain message when there is no
// user and nothing is loading, and otherwise the full card. A reload with a user already present
// keeps the full card, because isLoading() is asked only when the user is missing.
QWidget* subscriptionCard(ProfileState& state) {
    const S& s = currentMessages();
    UserProvider& users = state.user();
    auto* card = new ThemedCard(nullptr, {16, 16, 16, 16}, {0, 0, 0, 0});
    card->setObjectName(QStringLiteral("profile.subscription"));
    QVBoxLayout* column = card->contentLayout();
    column->setSpacing(12);
    const auto& user = users.user();
    if (!user) {
        if (users.isLoading()) {
            auto* spinner = new Spinner(28, 2.5);
            spinner->setColorFunction(primary);
            column->addWidget(spinner, 0, Qt::AlignCenter);
        } else {
            auto* none = label(s.noSubscriptionInfo(), 14, 400, accountSecondaryText());
            none->setObjectName(QStringLiteral("profile.noSubscription"));
            none->setAlignment(Qt::AlignCenter);
            column->addWidget(none);
        }
        return card;
    }
    const SubscriptionStatus status = users.subscriptionStatus();
    auto* plan = elided(users.planName().value_or(s.unknownPlan()), 17, 700, [] { return accountText(); });
    plan->setObjectName(QStringLiteral("profile.planName"));
    const bool valid = status == SubscriptionStatus::valid;
    // The pill is a button by type but serves as a label here. Making it transparent for the mouse
    // keeps it from reacting to hover and clicks.
    auto* badge = new Pill(QStringLiteral("profile.status"), subscriptionStatusLabel(status, s), std::nullopt,
                           [valid] { return valid ? primary() : swatches().danger; });
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addLayout(apartRow(plan, badge));
    // The bar and the warning below both take usedRatio(), so the fill and the warning rest on the
    // same figure.
    column->addWidget(new UsageBar(users.usedRatio()));
    auto* used =
        label(s.usedAmount(keepLeftToRight(users.usedTrafficText())), 13, 400, accountSecondaryText());
    used->setObjectName(QStringLiteral("profile.used"));
    auto* remaining = label(s.remainingAmount(keepLeftToRight(users.remainingTrafficText())), 13, 400,
                            accountSecondaryText());
    remaining->setObjectName(QStringLiteral("profile.remaining"));
    column->addLayout(apartRow(used, remaining));

    const AppConfigService& config = state.config();
    const auto& info = users.subscribeInfo();
    // Stays empty when the subscription info, its plan or the price is missing. trafficWarning()
    // receives the empty value and decides whether there is a warning at all.
    const std::optional<qint64> resetPrice = info && info->plan ? info->plan->resetPrice : std::nullopt;
    if (const auto warning = trafficWarning(users.usedRatio(), resetPrice, config.isShopEnabled(), s))
        column->addWidget(new WarningRow(*warning));

    auto* expiry =
        elided(s.expiresOn(users.expiryDateText()), 13, 400, [] { return accountSecondaryText(); });
    expiry->setObjectName(QStringLiteral("profile.expiry"));
    // apartRow() takes one widget for each side, so the balance and the optional gift line are
    // stacked in a small container.
    auto* balance = new QWidget;
    auto* balanceColumn = new QVBoxLayout(balance);
    balanceColumn->setContentsMargins(0, 0, 0, 0);
    balanceColumn->setSpacing(2);
    auto* balanceText = label(s.balanceWithAmount(users.balanceText()), 13, 500, accountText());
    balanceText->setObjectName(QStringLiteral("profile.balance"));
    balanceText->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    balanceColumn->addWidget(balanceText);
    // The row appears only for a positive amount; a missing one counts as 0. The amount is in
    // hundredths, so 1250 is shown as 12.50.
    if (config.isPpanel() && user->giftAmount.value_or(0) > 0) {
        auto* gift =
            label(s.giftBalance(QString::number(*user->giftAmount / 100.0, 'f', 2)), 12, 500, primary());
        gift->setObjectName(QStringLiteral("profile.gift"));
        gift->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
        balanceColumn->addWidget(gift);
    }
    column->addLayout(apartRow(expiry, balance));

    // With the shop disabled the card ends without buttons, whatever the plan or the traffic.
    if (config.isShopEnabled()) {
        if (state.showsResetTrafficButton()) {
            auto* reset = new PrimaryButton(s.resetTraffic(), 44);
            reset->setObjectName(QStringLiteral("profile.resetTraffic"));
            reset->setFill([] { return swatches().warning; });
            QObject::connect(reset, &QAbstractButton::clicked, &state, &ProfileState::resetTraffic);
            column->addWidget(reset);
        }
        // The wording depends on whether there is a plan, but both wordings lead to the same
        // mainAction(), which does its own choosing.
        auto* main = new PrimaryButton(state.hasPlan() ? s.renew() : s.buySubscription(), 44);
        main->setObjectName(QStringLiteral("profile.mainAction"));
        QObject::connect(main, &QAbstractButton::clicked, &state, &ProfileState::mainAction);
        column->addWidget(main);
    }
    return card;
}

// The PPanel current-subscription tile: name, position, and the switch pill.
class SwitchTile : public QWidget {
public:
    // The pill is a direct child outside any layout, so resizeEvent() has to place it. It is
    // disabled while a switch runs, which blocks a second click during that time.
    explicit SwitchTile(PpanelSwitcherState& switcher) : m_switcher(switcher) {
        setObjectName(QStringLiteral("profile.ppanelTile"));
        setFixedHeight(52);
        const S& s = currentMessages();
        m_button =
            new Pill(QStringLiteral("profile.ppanelSwitch"), s.switchSubscription(), Icon::swap, primary);
        m_button->setOutlined(true);
        m_button->setParent(this);
        m_button->setEnabled(!switcher.isSwitching());
        // Dimmed while a switch runs, faded in and out over 150 ms.
        auto* fade = new Tween(this, 150, easeOutCubic());
        fade->onUpdate = [this](qreal v) { m_button->setPaintOpacity(v); };
        const qreal target = switcher.isSwitching() ? 0.5 : 1.0;
        // The target is stored at once, not when the fade ends. Starting a switch fades from 1.0
        // to 0.5, another rebuild during the switch goes from 0.5 to 0.5 and shows no flicker, and
        // the rebuild after it fades back to 1.0.
        fade->start(s_lastOpacity, target);
        s_lastOpacity = target;
        QObject::connect(m_button, &QAbstractButton::clicked, this, [this] {
            // The work gets the switcher and not the tile, because a change signalled during the
            // switch rebuilds the page and deletes this tile.
            PpanelSwitcherState* sw = &m_switcher;
            startDetached(QStringLiteral("[PpanelSubscriptionSwitcher] 切换失败: "),
                          [sw] { return sw->onSwitch(); });
        });
    }

protected:
    // Keeps the pill 12 from the end edge: in a tile 300 wide an 80 wide pill sits at 208, or at
    // 12 when mirrored.
    void resizeEvent(QResizeEvent*) override {
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QSize b = m_button->size();
        m_button->move(rtl ? 12 : width() - 12 - b.width(), (height() - b.height()) / 2);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = AppTheme::current().dark;
        p.setPen(QPen(dark ? withAlpha(Qt::white, 0.08) : withAlpha(Qt::black, 0.06), 1));
        p.setBrush(dark ? withAlpha(Qt::white, 0.05) : QColor(Qt::white));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QRect icon(rtl ? width() - 12 - 20 : 12, (height() - 20) / 2, 20, 20);
        paintIcon(p, icon, Icon::subscription, primary(), 20);
        const S& s = currentMessages();
        const QString lead = s.currentSubscription() + QStringLiteral(": ");
        const QString name = m_switcher.currentName();
        // The index counts from 0 and people count from 1, so index 0 of three entries reads
        // "1/3".
        const QString position =
            QStringLiteral("%1/%2").arg(m_switcher.currentIndex() + 1).arg(m_switcher.count());
        const QFont dim = appFont(13, 400), bold = appFont(13, 700), small = appFont(11, 400);
        // x is the edge where the next piece begins: the left edge in normal rows, the right edge
        // in mirrored ones. The 40 leaves room for the 12 margin, the 20 wide icon and a gap of 8.
        int x = rtl ? width() - 40 : 40;
        // The 24 covers the pill's margin of 12 and a gap of 12 before it. A tile 300 wide with an
        // 80 wide pill leaves 156 for text.
        const int limit = width() - 40 - m_button->width() - 24;
        int used = 0;
        // Draws one piece and moves x and used past it. A piece gets what the earlier ones left:
        // with 156 in total and 100 used, the next is cut to 56. Later pieces therefore give way
        // first, and max() keeps the remaining width from going negative.
        const auto draw = [&](const QString& text, const QFont& font, const QColor& color) {
            const QFontMetrics fm(font);
            const QString shown = fm.elidedText(text, Qt::ElideRight, std::max(0, limit - used));
            const int w = fm.horizontalAdvance(shown);
            p.setFont(font);
            p.setPen(color);
            const QRect box(rtl ? x - w : x, 0, w, height());
            p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft, shown);
            x += rtl ? -w : w;
            used += w;
        };
        draw(lead, dim, accountSecondaryText());
        draw(name, bold, accountText());
        // Two blanks' width before the position, on either side of a mirrored row.
        const int gap = QFontMetrics(small).horizontalAdvance(QStringLiteral("  "));
        x += rtl ? -gap : gap;
        used += gap;
        draw(position, small, accountSecondaryText());
    }

private:
    // The tile is rebuilt with the page; the fade starts where the previous one ended.
    static inline qreal s_lastOpacity = 1.0;
    PpanelSwitcherState& m_switcher;
    Pill* m_button;
};

// The card that offers a new traffic period once the traffic is used up.
class RenewalCard : public QAbstractButton {
public:
    RenewalCard() {
        setObjectName(QStringLiteral("profile.renewalCard"));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(72);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(withAlpha(swatches().amber, 0.3), 1));
        p.setBrush(withAlpha(swatches().amber, 0.15));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        const S& s = currentMessages();
        const QFont title = appFont(15, 600), desc = appFont(12, 400);
        const int titleW = QFontMetrics(title).horizontalAdvance(s.trafficRenewal());
        const int descW = QFontMetrics(desc).horizontalAdvance(s.trafficRenewalHint());
        // Adds up the icon, both texts and the two gaps of 8, so that the group can be centred as
        // a whole. With texts of 100 and 150 the total is 286; in a card 400 wide the group starts
        // at 57, or at its right edge 343 when mirrored.
        const int total = 20 + 8 + titleW + 8 + descW;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        int x = rtl ? (width() + total) / 2 : (width() - total) / 2;
        // Returns the box for the next piece and moves x beyond it by its width plus 8. The calls
        // below must stay in reading order, since each call changes where the following box lies.
        const auto advance = [&](int w) {
            QRect box(rtl ? x - w : x, 0, w, height());
            x += rtl ? -(w + 8) : w + 8;
            return box;
        };
        paintIcon(p, advance(20), Icon::renew, delaySlow(), 20);
        p.setFont(title);
        p.setPen(delaySlow());
        p.drawText(advance(titleW), Qt::AlignCenter, s.trafficRenewal());
        p.setFont(desc);
        p.setPen(withAlpha(swatches().amber, 0.7));
        p.drawText(advance(descW), Qt::AlignCenter, s.trafficRenewalHint());
    }
};

// The log-out link: icon and text in red.
class LogoutRow : public QAbstractButton {
public:
    LogoutRow() {
        setObjectName(QStringLiteral("profile.logout"));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(36);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QString text = currentMessages().logout();
        const QFont font = appFont(14, 500);
        // The icon, a gap of 6 and the text are centred as one block, so start is the same in both
        // directions and only the icon changes sides. With a text of 78 the block is 100 wide; in
        // a row of 300 the icon is at 100 and the text at 122, or the text at 100 and the icon at
        // 184.
        const int w = 16 + 6 + QFontMetrics(font).horizontalAdvance(text);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const int start = (width() - w) / 2;
        const QRect icon(rtl ? start + w - 16 : start, (height() - 16) / 2, 16, 16);
        paintIcon(p, icon, Icon::logout, withAlpha(swatches().danger, 0.7), 16, rtl);
        p.setFont(font);
        p.setPen(withAlpha(swatches().danger, 0.8));
        p.drawText(QRect(rtl ? start : start + 22, 0, w - 22, height()), Qt::AlignCenter, text);
    }
};

// One quick link: its icon on a rounded square and its name under it.
class QuickLinkTile : public QAbstractButton {
public:
    // Picks the picture for the theme in force now. A later theme change is covered by the
    // rebuild, which makes new tiles.
    QuickLinkTile(const QuickLink& link, int index) : m_link(link) {
        setObjectName(QStringLiteral("profile.quickLink.%1").arg(index));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(56, 64);
        const bool dark = AppTheme::current().dark;
        m_icon = new SvgIcon(
            28, Icon::link, [dark] { return dark ? swatches().grey400 : swatches().grey500; }, this);
        // Centres the 28 wide icon on the 44 wide square that paintEvent() draws at the top: 14
        // from the side and 8 from the top.
        m_icon->move((width() - 28) / 2, 8);
        // The sources are tried in order: the link's own markup, then a brand picture found by
        // name, then the default picture. A source that exists but fails to load leaves shown
        // false, so the next one still gets its turn.
        bool shown = false;
        if (const auto svg = quickLinkInlineSvg(link, dark))
            shown = m_icon->loadMarkup(*svg);
        if (!shown)
            if (const auto brand = quickLinkBrandName(link, dark))
                if (const auto path = brandIconAsset(*brand))
                    shown = m_icon->loadAsset(*path);
        if (!shown)
            m_icon->loadAsset(defaultLinkAsset(dark));
    }
    const QuickLink& link() const { return m_link; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = AppTheme::current().dark;
        p.setPen(Qt::NoPen);
        p.setBrush(dark ? withAlpha(Qt::white, 0.1) : withAlpha(swatches().grey500, 0.15));
        // In a tile 56 wide the square starts at 6. The name begins at 48, four below the square,
        // and is cut to the tile's width.
        p.drawRoundedRect(QRectF((width() - 44) / 2.0, 0, 44, 44), 12, 12);
        const QFont font = appFont(10, 400);
        p.setFont(font);
        p.setPen(dark ? withAlpha(Qt::white, 0.8) : swatches().grey700);
        p.drawText(QRect(0, 48, width(), 14), Qt::AlignCenter,
                   QFontMetrics(font).elidedText(m_link.name, Qt::ElideRight, width()));
    }

private:
    QuickLink m_link;
    SvgIcon* m_icon;
};

// The horizontal strip of quick links; it scrolls by wheel and by dragging.
class QuickLinksStrip : public QScrollArea {
public:
    QuickLinksStrip(ProfileState& state, const QList<QuickLink>& links) {
        setObjectName(QStringLiteral("profile.quickLinks"));
        markSidewaysScroller(this);
        // The height is the 64 of a tile plus the margins of 3 above and below, so there is
        // nothing to scroll vertically.
        setFixedHeight(70);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        viewport()->setAutoFillBackground(false);
        auto* content = new QWidget;
        content->setAutoFillBackground(false);
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(16, 3, 16, 3);
        row->setSpacing(16);
        ProfileState* st = &state;
        for (int i = 0; i < links.size(); ++i) {
            auto* tile = new QuickLinkTile(links[i], i);
            // The handler keeps its own copy of the link, since the list passed in belongs to the
            // caller and may be gone by the time of a click.
            QuickLink link = links[i];
            QObject::connect(tile, &QAbstractButton::clicked, tile, [st, link] {
                run(QStringLiteral("QuickLink"), [st, link] { return st->openQuickLink(link); });
            });
            row->addWidget(tile);
        }
        // Takes up the spare width, so a few tiles stay at the start edge and do not spread out.
        row->addStretch();
        setWidget(content);
        // setWidget turns the fill on; the strip lies on the page's own background.
        content->setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        // Mouse events in a scroll area go to its viewport, so dragging is followed with a filter
        // on it.
        viewport()->installEventFilter(this);
    }

protected:
    // Uses the axis with the larger movement, so a plain vertical wheel also moves the strip. A
    // delta of -120 advances it by 60. Accepting the event keeps the page behind from scrolling at
    // the same time.
    void wheelEvent(QWheelEvent* e) override {
        QScrollBar* bar = horizontalScrollBar();
        const QPoint d = e->angleDelta();
        bar->setValue(bar->value() - (std::abs(d.x()) > std::abs(d.y()) ? d.x() : d.y()) / 2);
        e->accept();
    }
    // A drag scrolls relative to the value at the press: starting at 40, a move of 30 to the left
    // gives dx = -30 and a value of 70. The events still go on to the base class.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == viewport()) {
            if (event->type() == QEvent::MouseButtonPress) {
                m_dragFrom = static_cast<QMouseEvent*>(event)->position().toPoint().x();
                m_startValue = horizontalScrollBar()->value();
            } else if (event->type() == QEvent::MouseMove && m_dragFrom >= 0) {
                const int dx = static_cast<QMouseEvent*>(event)->position().toPoint().x() - m_dragFrom;
                horizontalScrollBar()->setValue(m_startValue - dx);
            } else if (event->type() == QEvent::MouseButtonRelease) {
                m_dragFrom = -1;
            }
        }
        return QScrollArea::eventFilter(watched, event);
    }

private:
    // The x of the press, or -1 while no drag is in progress.
    int m_dragFrom = -1;
    int m_startValue = 0;
};

// The customer-service button: the headset picture tinted with the brand colour, and its unread dot.
class CustomerServiceButton : public QAbstractButton {
public:
    CustomerServiceButton() {
        setObjectName(QStringLiteral("profile.customerService"));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(40, 40);
        // The picture is read once here. If the file cannot be opened, the renderer stays invalid
        // and paintEvent() falls back to a built-in icon.
        QFile file(AppPaths::assetPath(QStringLiteral("images/icon/svg/customer_service.svg")));
        if (file.open(QIODevice::ReadOnly))
            m_svg.load(file.readAll());
    }
    // A count of 0 or less hides the dot; the number itself is not drawn.
    void setUnread(int count) {
        m_unread = count;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor colour = customerServiceColor();
        const QRect icon(8, 8, 24, 24);
        if (m_svg.isValid()) {
            const qreal dpr = devicePixelRatioF();
            // Tinting happens in a separate image, because SourceIn recolours what is already
            // painted and would otherwise affect the button's backdrop too. The image has physical
            // pixels, 48 by 48 at a ratio of 2, so the icon stays sharp.
            QImage tinted(icon.size() * dpr, QImage::Format_ARGB32_Premultiplied);
            tinted.setDevicePixelRatio(dpr);
            tinted.fill(Qt::transparent);
            QPainter t(&tinted);
            t.setRenderHint(QPainter::Antialiasing);
            m_svg.render(&t, QRectF(0, 0, 24, 24));
            // SourceIn keeps the alpha of the rendered picture and replaces its colour, so the
            // fill shows only where the picture has content.
            t.setCompositionMode(QPainter::CompositionMode_SourceIn);
            t.fillRect(QRectF(0, 0, 24, 24), colour);
            t.end();
            p.drawImage(icon, tinted);
        } else {
            paintIcon(p, icon, Icon::supportAgent, colour, 24);
        }
        if (m_unread <= 0)
            return;
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        // QRect::right() is the last pixel inside, 31 here, so the dot covers 29 to 39 across and
        // starts at 4 from the top, just within the 40 wide button.
        p.drawEllipse(QRectF(icon.right() - 6 + 4, icon.top() - 4, 10, 10));
    }

private:
    QSvgRenderer m_svg;
    int m_unread = 0;
};

// The menu card: theme mode, launch at login, the account pages and more.
QWidget* menuCard(ProfileState& state, LaunchAtStartupTileState& launch, ThemeProvider* theme) {
    const S& s = currentMessages();
    auto* card = new ThemedCard(nullptr, {0, 0, 0, 0}, {0, 0, 0, 0});
    card->setObjectName(QStringLiteral("profile.menu"));
    QList<QWidget*> rows;
    const AppConfigService& config = state.config();
    UserProvider& users = state.user();
    // visibleMenuEntries() decides which entries appear and in what order. Each case only makes
    // its row, so a new entry needs a case here, or a null row would enter the list.
    for (const ProfileMenuEntry entry : visibleMenuEntries(config)) {
        EntryRow* row = nullptr;
        switch (entry) {
        case ProfileMenuEntry::themeMode: {
            // No theme provider and a provider without a mode both count as following the system.
            // The icon and the subtitle are chosen from this same value.
            const ThemeMode mode = theme ? theme->themeMode().value_or(ThemeMode::system) : ThemeMode::system;
            const Icon icon = mode == ThemeMode::dark    ? Icon::darkMode
                              : mode == ThemeMode::light ? Icon::lightMode
                                                         : Icon::systemMode;
            row = new EntryRow(QStringLiteral("profile.menu.theme"), icon);
            row->setTexts(s.toggleTheme(), mode == ThemeMode::dark    ? s.themeDark()
                                           : mode == ThemeMode::light ? s.themeLight()
                                                                      : s.themeFollowSystem());
            QObject::connect(row, &QAbstractButton::clicked, &state, &ProfileState::cycleTheme);
            break;
        }
        case ProfileMenuEntry::launchAtLogin: {
            row = new EntryRow(QStringLiteral("profile.menu.launchAtLogin"), Icon::launchAtStartup);
            row->setTexts(s.launchAtStartup(), QString());
            auto* toggle = new Toggle;
            toggle->setObjectName(QStringLiteral("profile.menu.launchAtLogin.switch"));
            toggle->setChecked(launch.enabled());
            LaunchAtStartupTileState* l = &launch;
            // The switch is set to the value that toggle() returns, not to the one the click
            // assumed. The guard is needed because a change of the launch state rebuilds the page
            // and may delete the switch before the answer arrives.
            QObject::connect(toggle, &QAbstractButton::clicked, toggle, [l, toggle] {
                QPointer<QAbstractButton> guard(toggle);
                startDetached(QStringLiteral("[ProfileScreen] 开机自启切换失败: "),
                              [l, guard]() -> QCoro::Task<> {
                                  const bool on = co_await l->toggle();
                                  if (guard)
                                      guard->setChecked(on);
                              });
            });
            // A click on the row is passed to the switch as a click, so both ways run the same
            // handler.
            QObject::connect(row, &QAbstractButton::clicked, toggle, &QAbstractButton::click);
            row->setTrailing(toggle);
            break;
        }
        case ProfileMenuEntry::orders:
            row = new EntryRow(QStringLiteral("profile.menu.orders"), Icon::orders);
            row->setTexts(s.ordersTitle(), s.viewPastOrdersHint());
            QObject::connect(row, &QAbstractButton::clicked, &state, &ProfileState::openOrders);
            break;
        case ProfileMenuEntry::trafficDetail:
            row = new EntryRow(QStringLiteral("profile.menu.trafficDetail"), Icon::trafficChart);
            row->setTexts(s.trafficDetails(), s.viewDailyTrafficHint());
            QObject::connect(row, &QAbstractButton::clicked, &state, &ProfileState::openTrafficLog);
            break;
        case ProfileMenuEntry::invite:
            row = new EntryRow(QStringLiteral("profile.menu.invite"), Icon::inviteFriend);
            row->setTexts(s.inviteTitle(), s.inviteFriendsHint());
            QObject::connect(row, &QAbstractButton::clicked, &state, &ProfileState::openInvite);
            break;
        case ProfileMenuEntry::userSettings: {
            // One test decides both the icon and the subtitle, so the row does not mention a
            // Telegram binding under the ordinary account icon.
            const bool telegram = isTelegramBindingAvailable(config, users.commConfig());
            row = new EntryRow(QStringLiteral("profile.menu.userSettings"),
                               telegram ? Icon::send : Icon::account);
            row->setTexts(s.userSettingsTitle(), userSettingsSubtitle(users.user(), telegram, s));
            QObject::connect(row, &QAbstractButton::clicked, &state, &ProfileState::openUserSettings);
            break;
        }
        case ProfileMenuEntry::more:
            row = new EntryRow(QStringLiteral("profile.menu.more"), Icon::more);
            // The subtitle is made from the entries of the more-options page itself, so it follows
            // the configuration.
            row->setTexts(s.moreOptionsTitle(), joinMenuItems(moreEntryItems(config, s), s));
            QObject::connect(row, &QAbstractButton::clicked, &state, &ProfileState::openMore);
            break;
        }
        rows << row;
    }
    addRowsWithDividers(card->contentLayout(), rows);
    card->contentLayout()->setSpacing(0);
    return card;
}

// The first-run tour: a dark layer with the current target cut out and a tooltip beside it; a tap
// moves on, past the last target it closes.
class GuideOverlay : public QWidget {
public:
    struct Step {
        // Looked up at each paint: the page rebuilds its widgets whenever the user changes.
        std::function<QWidget*()> target;
        // True cuts out a circle around the target, false a rounded rectangle.
        bool circle;
        QString title;
        QString description;
    };
    // The overlay must be in the layer before skipGone() runs, because skipGone() may find no
    // target left and remove it again. The layer is held by reference and has to outlive the
    // overlay.
    GuideOverlay(OverlayLayer& layer, QList<Step> steps) : m_layer(layer), m_steps(std::move(steps)) {
        setObjectName(QStringLiteral("profile.guide"));
        setProperty("telvoFill", true);
        layer.addEntry(this, true);
        setGeometry(layer.rect());
        skipGone();
    }
    int stepIndex() const { return m_index; }

protected:
    // When the last step has been passed, skipGone() only schedules the deletion, so the update()
    // that follows still works on a live widget.
    void mouseReleaseEvent(QMouseEvent*) override {
        ++m_index;
        skipGone();
        update();
    }
    void paintEvent(QPaintEvent*) override {
        // The overlay can still get a paint between its last step and its deferred deletion, when
        // the index is already past the end.
        if (m_index >= m_steps.size())
            return;
        const Step& step = m_steps[m_index];
        QWidget* widget = step.target();
        if (!widget)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The target lies in a different branch of the widget tree, so both positions are taken
        // relative to the window and subtracted. A target at (300, 40) with the overlay at (0, 30)
        // gives (300, 10).
        const QRect target(widget->mapTo(window(), QPoint(0, 0)) - mapTo(window(), QPoint(0, 0)),
                           widget->size());
        QPainterPath all;
        all.addRect(rect());
        QPainterPath hole;
        const QRectF spot = QRectF(target).adjusted(-6, -6, 6, 6);
        if (step.circle) {
            // Takes the larger side as the diameter. A 40 by 40 button grows to 52 with the margin
            // of 6, which gives a radius of 26.
            const qreal r = std::max(spot.width(), spot.height()) / 2;
            hole.addEllipse(spot.center(), r, r);
        } else {
            hole.addRoundedRect(spot, 12, 12);
        }
        p.fillPath(all.subtracted(hole), withAlpha(Qt::black, 0.75));

        // The tooltip is at most 300 wide and leaves 20 on both sides in a narrow window. This
        // also keeps the bounds of the clamp below in order, since width() - 20 - w is then at
        // least 20.
        const int w = std::min(width() - 40, 300);
        const QFont titleFont = appFont(16, 700), descFont = appFont(14, 400);
        // The height of 1000 is just room for measuring. The width matches the real text box,
        // which has 16 of padding on either side.
        const QRect textArea(0, 0, w - 32, 1000);
        // Reserves half as much again as the measured height, so a description of 40 gets 60.
        const int descH =
            QFontMetrics(descFont).boundingRect(textArea, Qt::TextWordWrap, step.description).height() * 3 /
            2;
        const int h = 16 + QFontMetrics(titleFont).height() + 8 + descH + 16;
        // Centres the tooltip on the target but keeps it in the window: at a width of 400 a target
        // centred at 370 would put it at 220, and the clamp moves it to 80.
        int x = std::clamp(int(spot.center().x()) - w / 2, 20, width() - 20 - w);
        int y = int(spot.bottom()) + 12;
        // Goes below the target by default, and above it when the lower edge would come closer
        // than 20 to the bottom.
        if (y + h > height() - 20)
            y = int(spot.top()) - 12 - h;
        const QRect box(x, y, w, h);
        p.setPen(Qt::NoPen);
        p.setBrush(primary());
        p.drawRoundedRect(box, 12, 12);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const int align = rtl ? Qt::AlignRight : Qt::AlignLeft;
        p.setPen(Qt::white);
        p.setFont(titleFont);
        p.drawText(box.adjusted(16, 16, -16, 0), align | Qt::AlignTop, step.title);
        p.setFont(descFont);
        p.drawText(box.adjusted(16, 16 + QFontMetrics(titleFont).height() + 8, -16, -16),
                   align | Qt::AlignTop | Qt::TextWordWrap, step.description);
    }

private:
    // Moves to the next step whose target exists, possibly staying where it is. Past the last step
    // it takes the overlay out of the layer and lets it delete itself. With two steps and the
    // first target missing, the tour starts at index 1.
    void skipGone() {
        while (m_index < m_steps.size() && !m_steps[m_index].target())
            ++m_index;
        if (m_index >= m_steps.size()) {
            m_layer.removeEntry(this);
            deleteLater();
        }
    }
    OverlayLayer& m_layer;
    QList<Step> m_steps;
    int m_index = 0;
};

// One entry of the pick dialog.
class PickOption : public QAbstractButton {
public:
    // The height is at least 64 and grows when the text lines need more.
    PickOption(const Json& entry, int index) : m_entry(entry) {
        setObjectName(QStringLiteral("ppanelPicker.option.%1").arg(index));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(std::max(64, titleAndSubtitleHeight(600, 10)));
        setCheckable(true);
    }
    // Read from the stored entry on each call; the dialog compares it with the selection and
    // returns it as the answer.
    qint64 id() const { return ppanelNumber(m_entry, "id"); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool selected = isChecked();
        const bool dark = AppTheme::current().dark;
        p.setPen(selected ? QPen(primary(), 2)
                          : QPen(dark ? withAlpha(Qt::white, 0.12) : withAlpha(Qt::black, 0.1), 1));
        p.setBrush(selected ? withAlpha(primary(), 0.08) : Qt::transparent);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // The radio mark covers 14 to 36 and the text starts at 48. The 62 taken off the width is
        // that offset plus a margin of 14 at the end; in a mirrored row the two swap sides.
        const QRect radio(rtl ? width() - 14 - 22 : 14, (height() - 22) / 2, 22, 22);
        paintIcon(p, radio, selected ? Icon::radioOn : Icon::radioOff,
                  selected ? primary() : swatches().grey500, 22);
        const S& s = currentMessages();
        const QString title = ppanelSubscriptionName(m_entry).value_or(s.unknownPlan());
        // Seconds since the epoch; 0 and negative values mean that there is no end date.
        const qint64 expire = ppanelNumber(m_entry, "expire_time");
        // A subscription without an end reads "No expiry" alone, not after "Expires".
        const QString expiry =
            expire < 1 ? s.noExpiry()
                       : s.expiresOn(formatDateForLocale(QDateTime::fromSecsSinceEpoch(expire).date(),
                                                         currentAppLocale()));
        const QString subtitle =
            s.remainingAmount(keepLeftToRight(formatBytes(ppanelRemainingTraffic(m_entry)))) +
            QStringLiteral(" · ") + expiry;
        const QRect text(rtl ? 14 : 48, 0, width() - 62, height());
        paintTitleAndSubtitle(p, text, rtl, title, 600, subtitle, 10);
    }

private:
    Json m_entry;
};

class PickDialog : public SheetSurface {
public:
    // Starts with the given selection marked. Confirm is enabled only once there is a selection,
    // so the dialog cannot return an empty choice through it.
    PickDialog(Navigator& nav, std::optional<qint64> selected, const QList<Json>& entries)
        : m_nav(&nav), m_selected(selected) {
        setObjectName(QStringLiteral("ppanelPicker"));
        setHandleShown(false);
        setCornerRadius(20);
        const S& s = currentMessages();
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(10);
        auto* top = new QHBoxLayout;
        auto* title = label(s.selectCurrentSubscription(), 18, 700, accountText());
        title->setWordWrap(true);
        top->addWidget(title, 1);
        auto* close = new IconButton(Icon::close, 22);
        close->setObjectName(QStringLiteral("ppanelPicker.close"));
        close->setIconColor(accountSecondaryText);
        // Closing pops without a value, which showPpanelSubscriptionPicker() receives as a null
        // result and reports as no choice.
        QObject::connect(close, &QAbstractButton::clicked, this, [this] { m_nav->pop(); });
        top->addWidget(close);
        column->addLayout(top);
        auto* hint = label(s.multipleSubscriptionsHint(), 13, 400, accountSecondaryText());
        hint->setWordWrap(true);
        column->addWidget(hint);
        for (int i = 0; i < entries.size(); ++i) {
            auto* option = new PickOption(entries[i], i);
            option->setChecked(selected && option->id() == *selected);
            QObject::connect(option, &QAbstractButton::clicked, this, [this, option] { choose(option); });
            m_options << option;
            column->addWidget(option);
        }
        m_confirm = new PrimaryButton(s.confirm(), 48);
        m_confirm->setObjectName(QStringLiteral("ppanelPicker.confirm"));
        m_confirm->setEnabled(m_selected.has_value());
        QObject::connect(m_confirm, &QAbstractButton::clicked, this, [this] {
            if (m_selected)
                m_nav->pop(QVariant::fromValue(*m_selected));
        });
        column->addWidget(m_confirm);
    }

private:
    // Makes the options exclusive. A checkable button has already flipped itself when its click
    // arrives, so clicking the marked option again would clear it; setting the state of every
    // option here marks it again.
    void choose(PickOption* option) {
        m_selected = option->id();
        for (PickOption* o : std::as_const(m_options))
            o->setChecked(o == option);
        m_confirm->setEnabled(true);
    }
    Navigator* m_nav;
    std::optional<qint64> m_selected;
    QList<PickOption*> m_options;
    PrimaryButton* m_confirm;
};
} // namespace

// Shows the picker and waits for it. Returns the id of the confirmed subscription, or nullopt when
// the sheet closes without one, so a caller can tell a cancel from a choice.
QCoro::Task<std::optional<qint64>>
showPpanelSubscriptionPicker(Navigator& navigator, std::optional<qint64> current, QList<Json> entries) {
    // initialPick() gets the current time along with the entries, so the preselected option may
    // differ from the subscription passed in as current.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    auto* dialog =
        new PickDialog(navigator, PpanelSwitcherState::initialPick(current, entries, now), entries);
    QCoro::Task<QVariant> shown = navigator.presentSheet(dialog, QStringLiteral("ppanelPicker"));
    const QVariant result = co_await std::move(shown);
    if (result.isNull())
        co_return std::nullopt;
    // The confirm button pops the id as a qint64 inside a QVariant, and this reads it back in the
    // same width.
    co_return std::optional<qint64>(result.toLongLong());
}

// Both states are borrowed, whereas the launch tile state is owned as a child. The connections are
// made before the first rebuild(), which reads from the states straight away, so they must be
// ready for use.
ProfileView::ProfileView(ProfileState& state, PpanelSwitcherState& switcher, ThemeProvider* theme,
                         LaunchAtStartupService* launchAtStartup, QWidget* parent)
    : View(parent), m_state(state), m_switcher(switcher), m_theme(theme),
      m_launch(new LaunchAtStartupTileState(launchAtStartup, {}, this)) {
    setObjectName(QStringLiteral("profile"));
    auto* background = new ThemedBackground(1, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);
    background->contentLayout()->addSpacing(kTopInset);
    m_list = new RefreshList;
    m_list->setObjectName(QStringLiteral("profile.list"));
    background->contentLayout()->addWidget(m_list, 1);
    connect(m_list, &RefreshList::refreshRequested, this, [this] {
        ProfileState* st = &m_state;
        // Only a weak pointer to the list goes into the coroutine: the page may be closed before
        // the refresh ends.
        QPointer<RefreshList> list(m_list);
        run(QStringLiteral("refresh"), [st, list]() -> QCoro::Task<> {
            co_await st->refresh();
            if (list)
                list->setRefreshing(false);
        });
    });
    // Whatever the sender, the reaction is a complete rebuild, which spares the widgets any update
    // code of their own. The theme is optional and is connected only when present.
    connect(&m_state, &ProfileState::changed, this, &ProfileView::rebuild);
    connect(&m_switcher, &PpanelSwitcherState::changed, this, &ProfileView::rebuild);
    connect(m_launch, &LaunchAtStartupTileState::changed, this, &ProfileView::rebuild);
    if (theme)
        connect(theme, &ThemeProvider::changed, this, &ProfileView::rebuild);
    rebuild();
}

// The flag is set before the timer is started, so a second show event in the meantime does not
// queue another start().
void ProfileView::showEvent(QShowEvent* e) {
    View::showEvent(e);
    if (m_started)
        return;
    m_started = true;
    // After the first frame: the first user load and the tour's readiness.
    QTimer::singleShot(0, this, [this] { m_state.start(); });
}

void ProfileView::onPageVisible() {
    m_state.onPageVisible();
}

void ProfileView::retranslate() {
    rebuild();
}

// Replaces the widgets before the base class does its part, because labels carry colours fixed
// when they were built.
void ProfileView::restyle() {
    rebuild();
    View::restyle();
}

// Looks up what the last rebuild() stored. A part that is not on the page gives null, the same
// answer as for an unknown id.
QWidget* ProfileView::guideTarget(const QString& id) const {
    if (id == QLatin1String(profileguide::customerService))
        return m_customerService;
    if (id == QLatin1String(profileguide::quickLinks))
        return m_quickLinks;
    return nullptr;
}

// Prepares the tour from the targets that are on the page now. The overlay is put in the
// navigator's layer and not in this view, so it can darken more than the page itself.
void ProfileView::showGuideFor(const QStringList& targets) {
    Navigator* nav = Navigator::of(this);
    if (!nav)
        throw std::runtime_error("no navigator");
    const S& s = currentMessages();
    QList<GuideOverlay::Step> steps;
    QPointer<const ProfileView> self(this);
    for (const QString& id : targets) {
        if (!guideTarget(id))
            continue;
        // Captures the id and a weak pointer to the view. The overlay calls this at each paint and
        // so finds the widget of the newest page, or null when the view is gone.
        const std::function<QWidget*()> target = [self, id]() -> QWidget* {
            return self ? self->guideTarget(id) : nullptr;
        };
        if (id == QLatin1String(profileguide::customerService))
            steps.append({target, true, s.customerServiceTourTitle(), s.customerServiceTourHint()});
        else
            steps.append({target, false, s.quickLinks(), s.quickLinksTourHint()});
    }
    if (!steps.isEmpty())
        m_guide = new GuideOverlay(nav->overlay(), steps);
}

// Everything shown is made anew from the states, so a part appears or disappears simply by passing
// its test or not. Calling it repeatedly is harmless to the scroll position, which is carried
// over.
void ProfileView::rebuild() {
    const int scroll = m_list->verticalScrollBar()->value();
    QVBoxLayout* rows = m_list->rows();
    // Deleting a layout item does not delete the widget in it, so the widget is scheduled
    // separately. The delay matters when the rebuild was caused by a click, as the button's signal
    // handler is then still running.
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of sight at once: the page built in its place shows on the next turn.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const S& s = currentMessages();
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);

    // Title row.
    auto* title = new QHBoxLayout;
    title->addWidget(label(s.profileShort(), 28, 700, accountText()), 1);
    auto* refresh = new RefreshIconButton;
    refresh->setObjectName(QStringLiteral("profile.refresh"));
    // The loading look is set once per build and ends with the rebuild that follows the next
    // change signal.
    refresh->setLoading(m_state.user().isLoading());
    ProfileState* st = &m_state;
    connect(refresh, &QAbstractButton::clicked, refresh,
            [st] { run(QStringLiteral("refresh"), [st] { return st->refresh(); }); });
    title->addWidget(refresh);
    // These pointers must not survive from the previous page, whose widgets are about to be
    // deleted, so both are reset even when the part is left out.
    m_customerService = nullptr;
    if (m_state.showsCustomerService()) {
        auto* cs = new CustomerServiceButton;
        connect(cs, &QAbstractButton::clicked, &m_state, &ProfileState::openCustomerService);
        title->addWidget(cs);
        m_customerService = cs;
    }
    column->addLayout(title);
    column->addSpacing(24);
    column->addWidget(headerCard(m_state));
    column->addSpacing(20);

    m_quickLinks = nullptr;
    const QList<QuickLink> links = m_state.quickLinks();
    if (!links.isEmpty()) {
        auto* strip = new QuickLinksStrip(m_state, links);
        column->addWidget(strip);
        column->addSpacing(16);
        m_quickLinks = strip;
    }

    column->addWidget(label(s.mySubscription(), 18, 600, accountText()));
    column->addSpacing(12);
    column->addWidget(subscriptionCard(m_state));
    if (m_switcher.showsTile()) {
        column->addSpacing(8);
        column->addWidget(new SwitchTile(m_switcher));
    }
    if (m_state.showsRenewalCard()) {
        column->addSpacing(12);
        auto* renewal = new RenewalCard;
        connect(renewal, &QAbstractButton::clicked, renewal,
                [st] { run(QStringLiteral("renewal"), [st] { return st->confirmTrafficRenewal(); }); });
        column->addWidget(renewal);
    }
    column->addSpacing(20);
    column->addWidget(label(s.accountSection(), 18, 600, accountText()));
    column->addSpacing(12);
    column->addWidget(menuCard(m_state, *m_launch, m_theme));
    column->addSpacing(24);
    auto* logout = new LogoutRow;
    // Read at build time: the row becomes clickable again with the first rebuild after the state
    // stops reporting a log-out.
    logout->setEnabled(!m_state.isLoggingOut());
    connect(logout, &QAbstractButton::clicked, logout,
            [st] { run(QStringLiteral("logout"), [st] { return st->logout(); }); });
    column->addWidget(logout);
    const QString version = m_state.versionLine();
    if (!version.isEmpty()) {
        column->addSpacing(16);
        auto* line =
            label(version, 12, 400,
                  AppTheme::current().dark ? withAlpha(Qt::white, 0.3) : withAlpha(swatches().grey500, 0.5));
        line->setObjectName(QStringLiteral("profile.version"));
        line->setAlignment(Qt::AlignCenter);
        // Changes a copy of the label's font and sets it back, as font() returns a constant
        // reference.
        QFont f = line->font();
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
        line->setFont(f);
        column->addWidget(line);
    }
    column->addSpacing(120);
    rows->addWidget(page);
    rows->addStretch();
    m_list->verticalScrollBar()->setValue(scroll);
    // A running tour follows its targets into the rebuilt page.
    if (m_guide)
        m_guide->update();
}

// Wires services, states and view together. Callbacks that open something on screen check first
// that the navigator still exists, so one that comes late does nothing or answers with a refusal.
ProfileView* makeProfileScreen(Navigator& navigator, AppServices& services, const ShopJumps& shop) {
    Navigator* nav = &navigator;
    QPointer<Navigator> guard(nav);
    ProfilePorts ports;
    ports.user = services.user;
    ports.config = services.config;
    ports.preferences = services.preferences;
    ports.urlOpener = services.urlOpener;
    TokenService* tokens = services.tokens;
    // Tests the service, the cached token and its content in that order, so each check makes the
    // next one valid.
    ports.hasToken = [tokens] {
        return tokens && tokens->cachedToken() && !tokens->cachedToken()->isEmpty();
    };
    ports.appVersion = [] { return appVersion(); };
    QPointer<UserProvider> checkinUser(ports.user);
    ports.checkedInToday = [checkinUser] { return checkinUser && checkinUser->hasCheckedInToday(); };
    AuthService* auth = services.auth;
    ports.clearSession = [auth]() -> QCoro::Task<> {
        if (auth)
            co_await auth->logout();
    };
    ThemeProvider* theme = services.theme;
    ports.cycleThemeMode = [theme] {
        if (theme)
            theme->cycleThemeMode();
    };
    // Opens the page without waiting for it to close; the returned task is deliberately left
    // unused.
    ports.openCustomerService = [guard] {
        if (guard) {
            auto task = guard->push(QStringLiteral("/customer-service"));
            Q_UNUSED(task);
        }
    };
    ports.snackBar = [guard](QString text, int) {
        if (guard)
            guard->snackBar().show(text);
    };
    ports.confirmRenewal = [guard]() -> QCoro::Task<bool> {
        if (!guard)
            co_return false;
        const S& s = currentMessages();
        // The answer is the index into the button list, cancel at 0 and renew at 1, so changing
        // the order of the list means changing the comparison too.
        QCoro::Task<int> asking =
            askDialog(*guard, QStringLiteral("profile.confirmRenewal"), s.confirmTrafficRenewal(),
                      s.confirmTrafficRenewal() + QStringLiteral("\n\n") + s.renew() + QStringLiteral("?"),
                      {s.cancel(), s.renew()});
        const int chosen = co_await std::move(asking);
        co_return chosen == 1;
    };
    ports.shop = shop;
    // Breaks a circle of construction: the ports go into the state, the state into the view, yet
    // this callback needs the view. It shares an empty slot that is filled at the end, and it
    // throws when called while the slot is empty.
    auto holder = std::make_shared<QPointer<ProfileView>>();
    ports.startGuide = [holder](QStringList targets) {
        if (!*holder)
            throw std::runtime_error("profile page gone");
        (*holder)->showGuideFor(targets);
    };

    PpanelSwitcherPorts sw;
    sw.subscriptions = services.ppanelSubscriptions;
    sw.user = ports.user;
    AppConfigService* config = ports.config;
    sw.isPpanel = [config] { return config->isPpanel(); };
    // Passes the picker's answer through. Without a navigator there is nowhere to show it, which
    // counts as no choice.
    sw.pick = [guard](std::optional<qint64> current,
                      QList<Json> entries) -> QCoro::Task<std::optional<qint64>> {
        if (!guard)
            co_return std::nullopt;
        QCoro::Task<std::optional<qint64>> picking = showPpanelSubscriptionPicker(*guard, current, entries);
        const std::optional<qint64> chosen = co_await std::move(picking);
        co_return chosen;
    };
    ProxyService* proxy = services.proxy;
    sw.proxyRunning = [proxy] { return proxy && proxy->isActive(); };
    sw.disconnect = [proxy]() -> QCoro::Task<> {
        if (proxy)
            co_await proxy->disconnect();
    };
    SubscriptionService* subscription = services.subscription;
    sw.clearSubscriptionCache = [subscription] {
        if (subscription)
            subscription->clearCache();
    };
    SubscriptionEventBus* bus = services.subscriptionEvents;
    sw.announceUpdated = [bus] {
        if (bus)
            bus->fire(SubscriptionEventType::updated);
    };
    sw.refetchSubscription = [subscription]() -> QCoro::Task<> {
        if (subscription)
            co_await subscription->getSubscription();
    };

    // Moving empties the port structs, so anything still needed from them has to be copied out
    // before this point.
    auto* state = new ProfileState(std::move(ports), navigator, navigator.toast());
    auto* switcher = new PpanelSwitcherState(std::move(sw));
    auto* view = new ProfileView(*state, *switcher, theme, services.launchAtStartup);
    // The view becomes the owner of both states only after its constructor has used them, and
    // deleting the page then removes all three.
    state->setParent(view);
    switcher->setParent(view);
    *holder = view;
    return view;
}

// Connects the page to the main screen, which handles the shop jumps and the tab change. The raw
// pointer relies on the lifetime named below.
QWidget* makeProfileTab(AppServices& services, Navigator& navigator, MainNavigation& main) {
    // The main screen owns its tabs, so it outlives the page.
    MainNavigation* m = &main;
    ShopJumps shop;
    shop.openShopForPlan = [m](const Plan& plan) { m->openShopForPlan(plan); };
    shop.openShopPlanById = [m](qint64 id) { m->openShopPlanById(id); };
    shop.openShopResetTraffic = [m] { m->openShopResetTraffic(); };
    shop.switchTab = [m](int index) { m->switchTab(index); };
    return makeProfileScreen(navigator, services, shop);
}

// For showing the page outside the main screen, where no shop jumps are connected.
QWidget* makeProfilePage(AppServices& services, Navigator& navigator) {
    return makeProfileScreen(navigator, services, ShopJumps());
}

// The builder uses the navigator it was registered on for every page it makes, so the navigator
// has to stay alive while its routes are in use.
void registerProfileRoutes(Navigator& navigator) {
    Navigator* nav = &navigator;
    navigator.addRoute(QString::fromLatin1(profileroutes::profile),
                       [nav](AppServices& services, const QVariant&) -> QWidget* {
                           return makeProfileScreen(*nav, services, ShopJumps());
                       });
    registerMoreOptionsRoutes(navigator);
}
