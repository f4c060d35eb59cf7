/*
 * Builds two scrolling account pages, one listing account actions and one listing external links,
 * plus the typed-phrase dialog that answers whether a deletion may go ahead. Both pages get their
 * frame from one helper, then throw their rows away and build them again whenever the language or
 * the theme changes, so a row never has to update itself. A click on an action row goes to the
 * state object, which calls back through a set of function ports for dialogs, services and
 * navigation. Those ports are filled in when the route is opened. The dialogs run as coroutines,
 * and whatever is not a clear yes comes back as false.
 */
#include "ui/screens/account/MoreOptionsViews.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"

#include "auth/AuthService.h"
#include "auth/UserProvider.h"
#include "base/Async.h"
#include "config/AppConfigService.h"
#include "core/ConfigReloadHelper.h"
#include "l10n/Localizations.h"
#include "ui/common/Colors.h"
#include "ui/common/ExternalUrl.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/AccountRows.h"
#include "ui/screens/desktop/ThemeSettingsView.h"
#include "ui/state/account/MoreOptionsState.h"
#include "ui/state/account/ProfileState.h"
#include "ui/state/account/ProfileText.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/ThemeProvider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A page: the themed background, the header, and a scrolling column with 20 points of padding.
QVBoxLayout* pageFrame(View* page, PageHeader*& header, const QString& name) {
    // The caller receives the column to fill as the return value and the header through the
    // reference, so this must run before a page's first rebuild(), which uses both. The widgets
    // hang below the page through parents and layouts and are destroyed with it.
    auto* background = new ThemedBackground(1, page);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);
    QVBoxLayout* column = background->contentLayout();
    column->addSpacing(kTopInset);
    header = new PageHeader(name);
    column->addWidget(header);
    QScrollArea* scroll = transparentScrollArea();
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(spacing().page, spacing().page, spacing().page, spacing().page);
    rows->setSpacing(0);
    scroll->setWidget(content);
    // The stretch factor of 1 hands the scroll area all the height the inset and the header leave,
    // so long content scrolls under a header that stays in place.
    column->addWidget(scroll, 1);
    return rows;
}

// There is no default branch, so a compiler that checks enum switches can point out a new entry
// without an icon. The return after the switch only serves a value outside the listed ones.
Icon entryIcon(MoreEntry entry) {
    switch (entry) {
    case MoreEntry::giftCard:
        return Icon::giftCard;
    case MoreEntry::deposit:
        return Icon::wallet;
    case MoreEntry::tickets:
        return Icon::ticket;
    case MoreEntry::communityAndWebsite:
        return Icon::community;
    case MoreEntry::settings:
        return Icon::settings;
    case MoreEntry::themeColor:
        return Icon::palette;
    case MoreEntry::language:
        return Icon::language;
    case MoreEntry::about:
        return Icon::info;
    case MoreEntry::changePassword:
        return Icon::lock;
    case MoreEntry::clearCache:
        return Icon::cleanup;
    case MoreEntry::deleteAccount:
        return Icon::deleteForever;
    }
    return Icon::info;
}

// Reads the title from the message set passed in and stores nothing, so a rebuild after a language
// change gets the new wording. A value outside the switch yields an empty title.
QString entryTitle(MoreEntry entry, const S& s) {
    switch (entry) {
    case MoreEntry::giftCard:
        return s.giftCard();
    case MoreEntry::deposit:
        return s.deposit();
    case MoreEntry::tickets:
        return s.myTickets();
    case MoreEntry::communityAndWebsite:
        return s.communityAndWebsite();
    case MoreEntry::settings:
        return s.settings();
    case MoreEntry::themeColor:
        return s.themeColor();
    case MoreEntry::language:
        return s.language();
    case MoreEntry::about:
        return s.about();
    case MoreEntry::changePassword:
        return s.changePassword();
    case MoreEntry::clearCache:
        return s.clearCache();
    case MoreEntry::deleteAccount:
        return s.deleteAccount();
    }
    return {};
}

// Gives the row its object name by using the entry's numeric value as an index into the table. The
// strings must therefore stand in the same order as the enumerators, with one for each: value 5
// gives "moreOptions.theme". There is no range check, so a new entry needs its string here at the
// same position. Some strings are shorter than the enumerator, such as "password" for
// changePassword.
QString entryName(MoreEntry entry) {
    static const char* const names[] = {"giftCard", "deposit",    "tickets",      "community",
                                        "settings", "theme",      "language",     "about",
                                        "password", "clearCache", "deleteAccount"};
    return QStringLiteral("moreOptions.") + QLatin1String(names[int(entry)]);
}

// The second deletion dialog: the phrase, a field, and a delete button enabled only for an exact copy.
class DeletePhraseDialog : public View {
public:
    // Builds the dialog's widgets, wires them, and calls restyle() last, because that method
    // touches the labels, the field and the confirm button and would meet unset pointers any
    // earlier. The answer leaves through the navigator: pop(false) from cancel, pop(true) from
    // confirm, and askDeletePhrase() turns it into a bool.
    DeletePhraseDialog(Navigator& nav, const QString& phrase) : m_nav(&nav), m_phrase(phrase) {
        setObjectName(QStringLiteral("deletePhrase"));
        const S& s = currentMessages();
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(spacing().section, spacing().section, spacing().section, spacing().wide);
        column->setSpacing(spacing().regular);
        m_title = new QLabel(s.finalConfirmation());
        column->addWidget(m_title);
        m_intro = new QLabel(s.enterTextToConfirmDeletion());
        m_intro->setWordWrap(true);
        column->addWidget(m_intro);
        m_box = new QLabel(phrase);
        m_box->setObjectName(QStringLiteral("deletePhrase.phrase"));
        m_box->setWordWrap(true);
        m_box->setMargin(10);
        column->addWidget(m_box);
        m_field = new TextField(QStringLiteral("deletePhrase.field"));
        m_field->setPlaceholder(s.deletePhraseHint());
        column->addWidget(m_field);
        auto* row = new QHBoxLayout;
        row->addStretch();
        auto* cancel = new QPushButton(s.cancel());
        cancel->setObjectName(QStringLiteral("deletePhrase.cancel"));
        cancel->setFlat(true);
        cancel->setFont(appFont(textSize().callout, 500));
        cancel->setMinimumHeight(40);
        row->addWidget(cancel);
        m_confirm = new PrimaryButton(s.confirmDelete(), 40);
        m_confirm->setObjectName(QStringLiteral("deletePhrase.confirm"));
        m_confirm->setMinimumWidth(110);
        m_confirm->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        row->addWidget(m_confirm);
        // Attaching the row to the dialog's column is what gives the two buttons their parent, and
        // with it their owner.
        column->addLayout(row);
        connect(cancel, &QAbstractButton::clicked, this, [this] { m_nav->pop(false); });
        // The text is compared again at the click, so a yes depends on what the field holds at
        // that moment and not only on the button's enabled state.
        connect(m_confirm, &QAbstractButton::clicked, this, [this] {
            if (matches())
                m_nav->pop(true);
        });
        // Each edit runs the whole restyle, since the button's state, its fill and the field's
        // border all follow from whether the text matches.
        connect(m_field, &TextField::textChanged, this, [this] { restyle(); });
        restyle();
    }
    // The comparison is exact: case counts, and nothing is trimmed. For the phrase "Delete me",
    // both "delete me" and "Delete me " with a trailing space fail.
    bool matches() const { return m_field->text() == m_phrase; }
    // Serves theme changes and text edits alike. It derives everything from the current theme and
    // matches(), so it can run any number of times with the same outcome.
    void restyle() override {
        const bool dark = AppTheme::current().dark;
        styleLabel(m_title, textSize().heading, 700, palette::mainText());
        styleLabel(m_intro, textSize().bodyMedium, 400, palette::greyText());
        styleLabel(m_box, textSize().bodyMedium, 500, swatches().danger);
        m_box->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;")
                                 .arg(cssColor(withAlpha(swatches().danger, accountStyle().dangerBox)))
                                 .arg(radii().small));
        const bool ok = matches();
        m_confirm->setEnabled(ok);
        // The fill function holds copies of both flags, not live values, so it has to be set again
        // on every pass or the button would keep the colour of an earlier text or theme.
        m_confirm->setFill(
            [ok, dark] { return ok ? swatches().danger : (dark ? swatches().grey700 : swatches().grey200); });
        // The red border appears only while the text matches. The empty style sheet in the other
        // case takes it off again once a further edit breaks the match.
        m_field->setStyleSheet(ok ? QStringLiteral("border: 1px solid %1; border-radius: %2px;")
                                        .arg(cssColor(swatches().danger))
                                        .arg(AppTheme::current().components.fieldRadius)
                                  : QString());
        // The panel colour is looked up in paintEvent(), so a theme change becomes visible only
        // with a repaint.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::current().dark ? swatches().nightPanel : QColor(Qt::white));
        p.drawRoundedRect(rect(), radii().panel, radii().panel);
    }

private:
    Navigator* m_nav;
    QString m_phrase;
    QLabel* m_title;
    QLabel* m_intro;
    QLabel* m_box;
    TextField* m_field;
    PrimaryButton* m_confirm;
};

// A community or website row: a tinted square with the brand icon, name, address and the
// open-externally mark.
class LinkRow : public QAbstractButton {
public:
    // The address is kept here only for display, without its scheme. The click handler connected
    // by the page carries the full address, so the shortened text is never what gets opened.
    LinkRow(const QString& name, const QString& title, const QString& url, QColor tint,
            std::optional<QString> iconAsset, Icon standIn)
        : m_title(title), m_subtitle(urlWithoutScheme(url)), m_tint(tint) {
        setObjectName(name);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(64);
        m_icon = new SvgIcon(
            22, standIn, [tint] { return tint; }, this);
        if (iconAsset)
            m_icon->loadAsset(*iconAsset);
    }
    QString subtitle() const { return m_subtitle; }

protected:
    // The icon is a child widget outside any layout, so it is placed by hand over the tile that
    // paintEvent() draws. The 9 centres 22 points in 40: (40 - 22) / 2. In a row 360 wide it sits
    // at x = 25 from left to right, and at 313 from right to left. The tile's numbers in both
    // methods must change together.
    void resizeEvent(QResizeEvent*) override {
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        m_icon->move(rtl ? width() - 16 - 40 + 9 : 16 + 9, (height() - 22) / 2);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QRect tile(rtl ? width() - 16 - 40 : 16, (height() - 40) / 2, 40, 40);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(m_tint, accountStyle().iconTile));
        p.drawRoundedRect(tile, radii().control, radii().control);
        // The text takes what is left between the tile and the mark. With a width of 360 the tile
        // covers 16 to 56, the text 68 to 316 and the mark 328 to 346, which leaves gaps of 12.
        // From right to left the same distances are mirrored: text from 44 to 292, tile from 304.
        const QRect text(rtl ? 44 : 68, 0, width() - 68 - 44, height());
        paintTitleAndSubtitle(p, text, rtl, m_title, 500, m_subtitle, 9);
        const QRect open(rtl ? 14 : width() - 14 - 18, (height() - 18) / 2, 18, 18);
        paintIcon(p, open, Icon::openExternal, palette::greyText(), 18, rtl);
    }

private:
    QString m_title;
    QString m_subtitle;
    QColor m_tint;
    SvgIcon* m_icon;
};

// A rounded group of rows (white in the light theme, faint white in the dark one).
class Group : public QWidget {
public:
    explicit Group(const QString& name) {
        setObjectName(name);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
    }
    // The cast is unchecked and holds because the constructor installs a QVBoxLayout. Giving a
    // group another kind of layout would break it.
    QVBoxLayout* column() const { return static_cast<QVBoxLayout*>(layout()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::current().dark ? withAlpha(Qt::white, accountStyle().groupFillDark)
                                            : QColor(Qt::white));
        p.drawRoundedRect(rect(), radii().button, radii().button);
    }
};
} // namespace

// The phrase is taken by value so that the coroutine keeps its own copy while the dialog is open.
// The navigator is a reference and must outlive the wait.
QCoro::Task<bool> askDeletePhrase(Navigator& navigator, QString phrase) {
    auto* dialog = new DeletePhraseDialog(navigator, phrase);
    QCoro::Task<QVariant> shown = navigator.presentDialog(dialog, QStringLiteral("deletePhrase"), [] {
        // Only its own buttons answer it: a tap beside it does nothing.
    });
    const QVariant result = co_await std::move(shown);
    // An invalid QVariant converts to false, so a dialog that ends without a value counts as a
    // refusal.
    co_return result.toBool();
}

MoreOptionsView::MoreOptionsView(MoreOptionsState& state, ThemeProvider* theme, QWidget* parent)
    : View(parent), m_state(state) {
    setObjectName(QStringLiteral("moreOptions"));
    m_rows = pageFrame(this, m_header, QStringLiteral("moreOptions"));
    // The theme-colour entry follows the provider's switch while the page is open.
    if (theme)
        connect(theme, &ThemeProvider::changed, this, &MoreOptionsView::rebuild);
    // The first fill has to come after pageFrame(), which sets the header and the column that
    // rebuild() writes to.
    rebuild();
}

void MoreOptionsView::retranslate() {
    rebuild();
}

void MoreOptionsView::restyle() {
    rebuild();
    View::restyle();
}

// Lays the page out anew from the state's current entries, so an entry that appears or disappears
// needs no special handling. The old content has to be cleared first, or each language or theme
// change would add a second card below the first.
void MoreOptionsView::rebuild() {
    const S& s = currentMessages();
    m_header->setTitle(s.moreOptionsTitle());
    clearLayout(m_rows);
    auto* card = new ThemedCard(nullptr, {0, 0, 0, 0}, {0, 0, 0, 0});
    card->setObjectName(QStringLiteral("moreOptions.card"));
    card->contentLayout()->setSpacing(0);
    QList<QWidget*> rows;
    for (const MoreEntry entry : m_state.entries()) {
        auto* row = new EntryRow(entryName(entry), entryIcon(entry));
        row->setTexts(entryTitle(entry, s), m_state.subtitle(entry));
        row->setDestructive(entry == MoreEntry::deleteAccount);
        MoreOptionsState* st = &m_state;
        // The row is the context object, so the connection ends with the row when a rebuild
        // discards it. The handler captures the state pointer and the entry by value, because both
        // the loop variable and the local pointer are gone by the time of a click.
        connect(row, &QAbstractButton::clicked, row, [st, entry] { st->activate(entry); });
        rows << row;
    }
    addRowsWithDividers(card->contentLayout(), rows);
    m_rows->addWidget(card);
    // The stretch takes up the spare height and keeps a short card at the top of the page.
    m_rows->addStretch();
}

CommunityLinksView::CommunityLinksView(AppConfigService& config, UrlOpener* opener, QWidget* parent)
    : View(parent), m_config(config), m_opener(opener) {
    setObjectName(QStringLiteral("community"));
    m_rows = pageFrame(this, m_header, QStringLiteral("community"));
    rebuild();
}

void CommunityLinksView::retranslate() {
    rebuild();
}

// A full rebuild is needed here because the brand icon variant, the tints and the caption colours
// are picked while the rows are made.
void CommunityLinksView::restyle() {
    rebuild();
    View::restyle();
}

// Each section, caption included, is left out when its list is empty, so a page with websites
// alone shows no community heading. The notice at the end appears only if both lists are empty.
void CommunityLinksView::rebuild() {
    const S& s = currentMessages();
    m_header->setTitle(s.communityAndWebsite());
    clearLayout(m_rows);
    const bool dark = AppTheme::current().dark;
    const QList<CommunityLink> links = m_config.communityLinks();
    const QList<OfficialWebsite> sites = m_config.menuOfficialWebsites();
    UrlOpener* opener = m_opener;
    // This is copied into every row's click handler and runs long after rebuild() has returned, so
    // it holds the opener pointer by value. Without an opener a tap does nothing. The caption
    // helper below may capture by reference, since it is used only within this call.
    const auto open = [opener](const QString& url) {
        if (opener)
            openExternalUrl(*opener, url);
    };
    const auto caption = [&](const QString& text) {
        auto* l = new QLabel(text);
        styleLabel(l, textSize().bodyMedium, 600, palette::greyText());
        l->setContentsMargins(spacing().tight, 0, spacing().tight, spacing().small);
        m_rows->addWidget(l);
    };
    if (!links.isEmpty()) {
        caption(s.community());
        auto* group = new Group(QStringLiteral("community.links"));
        QList<QWidget*> rows;
        for (int i = 0; i < links.size(); ++i) {
            const CommunityLink& link = links[i];
            const QString key = communityBrandKey(link.platform);
            // Stays empty when the brand key has no icon for the current theme, and the row then
            // keeps the generic link icon.
            std::optional<QString> asset;
            if (const auto icon = communityBrandIcon(key, dark))
                asset = brandIconAsset(*icon);
            auto* row = new LinkRow(QStringLiteral("community.link.%1").arg(i), link.name, link.url,
                                    communityBrandColor(key), asset, Icon::link);
            // The address is copied for the handler because the list it comes from is local and
            // ends with this call.
            const QString url = link.url;
            connect(row, &QAbstractButton::clicked, row, [open, url] { open(url); });
            rows << row;
        }
        addRowsWithDividers(group->column(), rows);
        m_rows->addWidget(group);
        m_rows->addSpacing(spacing().page);
    }
    if (!sites.isEmpty()) {
        caption(s.website());
        auto* group = new Group(QStringLiteral("community.websites"));
        QList<QWidget*> rows;
        for (int i = 0; i < sites.size(); ++i) {
            // Websites have no brand key, so they take the theme's primary colour and the web
            // icon.
            auto* row =
                new LinkRow(QStringLiteral("community.website.%1").arg(i), sites[i].name, sites[i].url,
                            AppTheme::current().colors.primary, std::nullopt, Icon::web);
            const QString url = sites[i].url;
            connect(row, &QAbstractButton::clicked, row, [open, url] { open(url); });
            rows << row;
        }
        addRowsWithDividers(group->column(), rows);
        m_rows->addWidget(group);
    }
    if (links.isEmpty() && sites.isEmpty()) {
        m_rows->addSpacing(accountStyle().communityEmptyTop);
        auto* none = new QLabel(s.noCommunityConfigured());
        none->setObjectName(QStringLiteral("community.empty"));
        styleLabel(none, textSize().bodyMedium, 400, palette::greyText());
        none->setAlignment(Qt::AlignCenter);
        none->setWordWrap(true);
        m_rows->addWidget(none);
    }
    m_rows->addStretch();
}

// Registers builders, not pages. The navigator runs a builder when its route is opened, and each
// run makes a new view, for the first route along with new ports and a new state.
void registerMoreOptionsRoutes(Navigator& navigator) {
    Navigator* nav = &navigator;
    navigator.addRoute(
        QString::fromLatin1(profileroutes::moreOptions),
        [nav](AppServices& services, const QVariant&) -> QWidget* {
            // The ports can be called later than this builder, so those that open something hold a
            // guarded pointer, which turns null if the navigator is destroyed. A confirmation then
            // answers false, the same as a cancel.
            QPointer<Navigator> guard(nav);
            MoreOptionsPorts ports;
            ports.user = services.user;
            ports.config = services.config;
            ports.urlOpener = services.urlOpener;
            ThemeProvider* theme = services.theme;
            // The switch is read at each call and not stored, so a change while the page is open
            // is seen by the next one. Without a theme provider the answer is no.
            ports.allowCustomTheme = [theme] { return theme && theme->allowUserCustomTheme(); };
            // In a coroutine lambda the captures live in the closure, not in the coroutine's
            // frame. The guard and the messages are therefore used only before the wait, and after
            // it only the local result is read. Keep to that order when adding steps here or in
            // the ports below.
            ports.confirmClearCache = [guard]() -> QCoro::Task<bool> {
                if (!guard)
                    co_return false;
                const S& s = currentMessages();
                QCoro::Task<int> asking =
                    askDialog(*guard, QStringLiteral("moreOptions.confirmClear"), s.clearCache(),
                              s.clearCacheWarning(), {s.cancel(), s.confirmClear()});
                const int chosen = co_await std::move(asking);
                // The result is the index in the button list: 0 is cancel, 1 is confirm, and any
                // other number counts as no. Reordering the buttons would turn the meaning round.
                co_return chosen == 1;
            };
            ports.confirmDeleteWarning = [guard]() -> QCoro::Task<bool> {
                if (!guard)
                    co_return false;
                const S& s = currentMessages();
                QCoro::Task<int> asking =
                    askDialog(*guard, QStringLiteral("moreOptions.deleteWarning"), s.deleteAccountTitle(),
                              s.deleteAccountWarning(), {s.cancel(), s.continueAction()});
                const int chosen = co_await std::move(asking);
                co_return chosen == 1;
            };
            // The phrase arrives by value, so it lives in the coroutine's frame and stays valid
            // across the wait.
            ports.confirmDeletePhrase = [guard](QString phrase) -> QCoro::Task<bool> {
                if (!guard)
                    co_return false;
                QCoro::Task<bool> asking = askDeletePhrase(*guard, phrase);
                const bool yes = co_await std::move(asking);
                co_return yes;
            };
            // The web views keep no cookies of their own yet: nothing to clear.
            ports.clearCookies = []() -> QCoro::Task<> { co_return; };
            ports.reloadConfig = []() -> QCoro::Task<> { co_await ConfigReloadHelper::reload(); };
            AuthService* auth = services.auth;
            // Finishes at once when there is no auth service; otherwise it completes only after
            // the logout has.
            ports.clearSession = [auth]() -> QCoro::Task<> {
                if (auth)
                    co_await auth->logout();
            };
            ports.openThemeColor = [guard, theme] {
                if (guard && theme)
                    openThemeSettings(*guard, *theme);
            };
            // The state must exist before the view, whose constructor already asks it for its
            // entries.
            auto* state = new MoreOptionsState(std::move(ports), *nav, nav->toast());
            auto* view = new MoreOptionsView(*state, theme);
            // The view and its row handlers only refer to the state and do not own it. Making it a
            // child of the view ties its lifetime to the page, so it goes when the page is closed.
            state->setParent(view);
            return view;
        });
    // This page has no state object: the view reads its lists straight from the configuration
    // service on each rebuild.
    navigator.addRoute(QString::fromLatin1(profileroutes::community),
                       [](AppServices& services, const QVariant&) -> QWidget* {
                           AppConfigService* config = services.config;
                           return new CommunityLinksView(*config, services.urlOpener);
                       });
}
