/*
 * Builds the three cards of the profile page from the current state: the header with name and
 * check-in, the subscription with its usage, and the menu. Each builder reads the state once, puts
 * the values into fresh widgets and returns a card without a parent, which the caller has to
 * place. Clicks go back to ProfileState, except for the launch-at-login switch, which runs its own
 * asynchronous toggle. The builders connect nothing that refreshes the texts later, so changed
 * data calls for building the card again.
 */
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"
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
#include "ui/screens/account/ProfileParts.h"
#include "ui/state/account/PpanelSwitcherState.h"
#include "ui/state/account/ProfileState.h"
#include "ui/state/account/ProfileText.h"
#include "ui/state/desktop/LaunchAtStartupTileState.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/ThemeProvider.h"

#include <QDateTime>
#include <QFile>
#include <QGridLayout>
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

using namespace profileparts;

namespace {
// The usage bar: a thin track filled from the start edge by the used ratio.
class UsageBar : public QWidget {
public:
    // The ratio is limited to 0 through 1, so an overused plan with 1.3 fills the track exactly
    // and does not run past its end.
    explicit UsageBar(double ratio) : m_ratio(std::clamp(ratio, 0.0, 1.0)) {
        setObjectName(QStringLiteral("profile.usageBar"));
        setFixedHeight(6);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::current().dark ? withAlpha(Qt::white, accountStyle().controlFillDark)
                                            : withAlpha(Qt::black, accountStyle().usageTrackLight));
        p.drawRoundedRect(rect(), radii().hairline, radii().hairline);
        // At width 300 and ratio 0.25 the filled part is 75 px wide; right to left it starts at x
        // = 225, so it still grows from the start edge.
        const qreal w = width() * m_ratio;
        // With nothing used, only the track is painted.
        if (w <= 0)
            return;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        p.setBrush(primary());
        p.drawRoundedRect(QRectF(rtl ? width() - w : 0, 0, w, height()), radii().hairline, radii().hairline);
    }

private:
    double m_ratio;
};

// The warning row under the bar: orange, red once the traffic is used up.
class WarningRow : public QWidget {
public:
    // Keeps a copy of the warning, so the caller's object may go away once the row is built.
    explicit WarningRow(const TrafficWarning& w) : m_warning(w) {
        setObjectName(QStringLiteral("profile.trafficWarning"));
        setFixedHeight(36);
    }
    QString text() const { return m_warning.text; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c(m_warning.exhausted ? swatches().danger : swatches().warning);
        p.setPen(QPen(withAlpha(c, accountStyle().warningOutline), 1));
        p.setBrush(withAlpha(c, accountStyle().warningFill));
        // The half-pixel inset puts the centre of the 1 px outline on pixel centres, so the line
        // stays sharp and inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radii().small, radii().small);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // The 18 px icon is 10 px from the start edge and centred in the height: (36 - 18) / 2
        // gives y = 9.
        const QRect icon(rtl ? width() - 10 - 18 : 10, (height() - 18) / 2, 18, 18);
        paintIcon(p, icon, m_warning.exhausted ? Icon::errorCircle : Icon::warning, c, 18);
        p.setFont(appFont(textSize().bodySmall, 500));
        p.setPen(c);
        // 34 is the 10 px margin, the 18 px icon and a 6 px gap; 44 adds the 10 px margin at the
        // end. A row 300 wide leaves 256 px for the text in both directions.
        const QRect text = rtl ? QRect(10, 0, width() - 44, height()) : QRect(34, 0, width() - 44, height());
        // The text is shortened with metrics of the same font that the painter was given above.
        // The two must stay equal, or the cut would not match the drawn width.
        texts.draw(p, text, (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                   QFontMetrics(appFont(textSize().bodySmall, 500))
                       .elidedText(m_warning.text, Qt::ElideRight, text.width()));
    }

private:
    TrafficWarning m_warning;
};

// The start widget takes all the spare width and the end widget keeps its preferred one, which
// pushes it to the far edge. The returned layout has no owner until the caller adds it to another
// layout.
QHBoxLayout* apartRow(QWidget* start, QWidget* end) {
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing().small);
    row->addWidget(start, 1);
    row->addWidget(end, 0);
    return row;
}
} // namespace

namespace profileparts {
// Name, subtitle and check-in state are read here once. The returned card has no parent, so
// whoever calls this must add it to a layout or delete it.
QWidget* headerCard(ProfileState& state) {
    const S& s = currentMessages();
    auto* card = new ThemedCard(nullptr, cardPadding(), {0, 0, 0, 0});
    card->setObjectName(QStringLiteral("profile.header"));
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing().regular);
    // The avatar: a tinted circle with a person in the primary colour.
    row->addWidget(new TintedIcon(Icon::person, primary, {.side = 50, .iconSize = 28, .radius = 25}));
    // The name shares its line with the check-in button; the subtitle (the e-mail) takes the whole
    // width under both, and is cut in the middle only where even that is too narrow.
    auto* texts = new QGridLayout;
    texts->setHorizontalSpacing(spacing().small);
    texts->setVerticalSpacing(spacing().tight);
    auto* name = elided(state.displayName(), textSize().heading, 700, [] { return palette::mainText(); });
    name->setObjectName(QStringLiteral("profile.name"));
    name->setReadWhole(true);
    name->setSmallerSizes({textSize().subheadline, textSize().bodyLarge, textSize().callout});
    auto* sub = elided(state.subtitle(), textSize().footnote, 400, [] { return palette::greyText(); });
    sub->setObjectName(QStringLiteral("profile.subtitle"));
    sub->setElideMode(Qt::ElideMiddle);
    sub->setReadWhole(true);
    texts->addWidget(name, 0, 0);
    // Row 1 spans both columns, so the subtitle also runs below the pill in column 1.
    texts->addWidget(sub, 1, 0, 1, 2);
    // The name's column takes the spare width, which keeps the pill at the end edge even when the
    // name is short.
    texts->setColumnStretch(0, 1);
    if (state.showsCheckin()) {
        const bool done = state.checkedInToday();
        // Label, icon and colour all follow this one value, taken when the card is built. The
        // colour function captures a copy because it can run after this function has returned.
        auto* pill = new Pill(QStringLiteral("profile.checkin"), done ? s.checkedIn() : s.doCheckIn(),
                              done ? Icon::checkCircle : Icon::checkinToday,
                              [done] { return done ? swatches().grey500 : primary(); });
        // The click is connected in both cases, so a pill that already reads as checked in still
        // opens the check-in.
        QObject::connect(pill, &QAbstractButton::clicked, &state, &ProfileState::openCheckin);
        texts->addWidget(pill, 0, 1, Qt::AlignVCenter);
    }
    row->addLayout(texts, 1);
    card->contentLayout()->addLayout(row);
    return card;
}
} // namespace profileparts

namespace profileparts {
// Without a user the card holds only a spinner or a short note; otherwise it stacks plan and
// status, usage, an optional warning, expiry and balance, and the shop buttons. The order of the
// calls on the column is the order on screen.
QWidget* subscriptionCard(ProfileState& state) {
    const S& s = currentMessages();
    UserProvider& users = state.user();
    auto* card = new ThemedCard(nullptr, cardPadding(), {0, 0, 0, 0});
    card->setObjectName(QStringLiteral("profile.subscription"));
    QVBoxLayout* column = card->contentLayout();
    column->setSpacing(spacing().regular);
    const auto& user = users.user();
    // This branch must return before the rest, as the code below dereferences the user. A running
    // load shows the spinner; a missing user with no load under way shows the note.
    if (!user) {
        if (users.isLoading()) {
            auto* spinner = new Spinner(28, 2.5);
            spinner->setColorFunction(primary);
            column->addWidget(spinner, 0, Qt::AlignCenter);
        } else {
            auto* none = styledLabel(s.noSubscriptionInfo(), textSize().bodyMedium, 400, palette::greyText());
            none->setObjectName(QStringLiteral("profile.noSubscription"));
            none->setAlignment(Qt::AlignCenter);
            column->addWidget(none);
        }
        return card;
    }
    const SubscriptionStatus status = users.subscriptionStatus();
    auto* plan = elided(users.planName().value_or(s.unknownPlan()), textSize().subheadline, 700,
                        [] { return palette::mainText(); });
    plan->setObjectName(QStringLiteral("profile.planName"));
    const bool valid = status == SubscriptionStatus::valid;
    // The badge borrows the look of the clickable pill, without an icon. Any status other than
    // valid is painted in the danger colour.
    auto* badge = new Pill(QStringLiteral("profile.status"), subscriptionStatusLabel(status, s), std::nullopt,
                           [valid] { return valid ? primary() : swatches().danger; });
    // The pill is a button, so without this attribute the badge would take clicks that belong to
    // what lies under it.
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addLayout(apartRow(plan, badge));
    // The bar limits its own copy of the ratio, while the warning below gets the value as the
    // provider reports it.
    column->addWidget(new UsageBar(users.usedRatio()));
    auto* used = styledLabel(s.usedAmount(keepLeftToRight(users.usedTrafficText())), textSize().footnote, 400,
                             palette::greyText());
    used->setObjectName(QStringLiteral("profile.used"));
    auto* remaining = styledLabel(s.remainingAmount(keepLeftToRight(users.remainingTrafficText())),
                                  textSize().footnote, 400, palette::greyText());
    remaining->setObjectName(QStringLiteral("profile.remaining"));
    column->addLayout(apartRow(used, remaining));

    const AppConfigService& config = state.config();
    const auto& info = users.subscribeInfo();
    // Both the subscription info and its plan can be absent; either case leaves the price empty
    // instead of reading through a null.
    const std::optional<qint64> resetPrice = info && info->plan ? info->plan->resetPrice : std::nullopt;
    // The row exists only when trafficWarning returns something, so the card has no blank gap in
    // the normal case.
    if (const auto warning = trafficWarning(users.usedRatio(), resetPrice, config.isShopEnabled(), s))
        column->addWidget(new WarningRow(*warning));

    auto* expiry = elided(s.expiresOn(users.expiryDateText()), textSize().footnote, 400,
                          [] { return palette::greyText(); });
    expiry->setObjectName(QStringLiteral("profile.expiry"));
    // apartRow takes a single widget for each side, so the balance and the optional gift line are
    // stacked in a wrapper.
    auto* balance = new QWidget;
    auto* balanceColumn = new QVBoxLayout(balance);
    // A layout set on a widget brings the style's margins with it; zero keeps the balance flush
    // with the edge of the rows above.
    balanceColumn->setContentsMargins(0, 0, 0, 0);
    balanceColumn->setSpacing(spacing().hair);
    auto* balanceText =
        styledLabel(s.balanceWithAmount(users.balanceText()), textSize().footnote, 500, palette::mainText());
    balanceText->setObjectName(QStringLiteral("profile.balance"));
    // Trailing alignment is mirrored by the label, so the amount stays at the end edge in
    // right-to-left languages too.
    balanceText->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    balanceColumn->addWidget(balanceText);
    // An absent or zero gift adds no line. The check also guarantees that the optional has a value
    // where it is dereferenced next.
    if (config.isPpanel() && user->giftAmount.value_or(0) > 0) {
        // The amount is stored in hundredths: 1250 becomes 12.50, always with two decimals and a
        // point, whatever the locale.
        auto* gift = styledLabel(s.giftBalance(QString::number(*user->giftAmount / 100.0, 'f', 2)),
                                 textSize().bodySmall, 500, primary());
        gift->setObjectName(QStringLiteral("profile.gift"));
        gift->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
        balanceColumn->addWidget(gift);
    }
    column->addLayout(apartRow(expiry, balance));

    // With the shop disabled the card ends at the balance and offers neither the reset nor the
    // purchase.
    if (config.isShopEnabled()) {
        if (state.showsResetTrafficButton()) {
            auto* reset = new PrimaryButton(s.resetTraffic(), 44);
            reset->setObjectName(QStringLiteral("profile.resetTraffic"));
            reset->setFill([] { return swatches().warning; });
            QObject::connect(reset, &QAbstractButton::clicked, &state, &ProfileState::resetTraffic);
            column->addWidget(reset);
        }
        // Only the label depends on the plan here; both versions call the same mainAction, which
        // has to tell the two cases apart itself.
        auto* main = new PrimaryButton(state.hasPlan() ? s.renew() : s.buySubscription(), 44);
        main->setObjectName(QStringLiteral("profile.mainAction"));
        QObject::connect(main, &QAbstractButton::clicked, &state, &ProfileState::mainAction);
        column->addWidget(main);
    }
    return card;
}

} // namespace profileparts

namespace profileparts {
// The menu card: theme mode, launch at login, the account pages and more.
QWidget* menuCard(ProfileState& state, LaunchAtStartupTileState& launch, ThemeProvider* theme) {
    // The theme provider may be null, in which case the theme row reads as following the system.
    // The launch state is kept by pointer in the switch's handler, so it must outlive the card and
    // any toggle still running.
    const S& s = currentMessages();
    // The card has no padding of its own, unlike the other two, so that the rows can reach its
    // edges.
    auto* card = new ThemedCard(nullptr, {0, 0, 0, 0}, {0, 0, 0, 0});
    card->setObjectName(QStringLiteral("profile.menu"));
    // The rows are collected first, because the dividers can be placed only once the full list is
    // known.
    QList<QWidget*> rows;
    const AppConfigService& config = state.config();
    UserProvider& users = state.user();
    // Which rows appear, and in which order, is decided by visibleMenuEntries; the switch only
    // builds them.
    for (const ProfileMenuEntry entry : visibleMenuEntries(config)) {
        // Each case has to set this pointer, since the row is appended after the switch without a
        // check. A new kind of entry therefore needs its own case.
        EntryRow* row = nullptr;
        switch (entry) {
        case ProfileMenuEntry::themeMode: {
            // A provider without a stored mode counts as system, the same as no provider at all.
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
            QObject::connect(toggle, &QAbstractButton::clicked, toggle, [l, toggle] {
                // The card may be rebuilt while the toggle is awaited. QPointer turns null when
                // the switch is destroyed, so the late result is then dropped instead of reaching
                // a dead widget.
                QPointer<QAbstractButton> guard(toggle);
                // The click handler cannot wait, so the task runs on its own; the text is the
                // prefix for reporting its failure.
                startDetached(QStringLiteral("[ProfileScreen] 开机自启切换失败: "),
                              [l, guard]() -> QCoro::Task<> {
                                  // The switch ends up showing the state that toggle() returns,
                                  // which may differ from the one the click asked for.
                                  const bool on = co_await l->toggle();
                                  if (guard)
                                      guard->setChecked(on);
                              });
            });
            // A click anywhere on the row is passed on as a click on the switch, so both ways run
            // the same handler. The forwarding goes one way only and cannot loop.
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
            // One result drives both the icon and the subtitle, so the row cannot show the
            // Telegram icon beside a subtitle made for the other case.
            const bool telegram = isTelegramBindingAvailable(config, users.commConfig());
            row = new EntryRow(QStringLiteral("profile.menu.userSettings"),
                               telegram ? Icon::send : Icon::account);
            row->setTexts(s.userSettingsTitle(), userSettingsSubtitle(users.user(), telegram, s));
            QObject::connect(row, &QAbstractButton::clicked, &state, &ProfileState::openUserSettings);
            break;
        }
        case ProfileMenuEntry::more:
            row = new EntryRow(QStringLiteral("profile.menu.more"), Icon::more);
            // The subtitle is joined from the items available under this configuration, so it
            // changes along with them.
            row->setTexts(s.moreOptionsTitle(), joinMenuItems(moreEntryItems(config, s), s));
            QObject::connect(row, &QAbstractButton::clicked, &state, &ProfileState::openMore);
            break;
        }
        rows << row;
    }
    addRowsWithDividers(card->contentLayout(), rows);
    // Zero spacing lets rows and dividers touch, leaving no strips between them that would not
    // react to a click.
    card->contentLayout()->setSpacing(0);
    return card;
}
} // namespace profileparts
