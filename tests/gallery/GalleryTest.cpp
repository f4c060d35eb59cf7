/*
 * Puts a Navigator into one state after another, from the painted kit, toasts and dialogs to
 * sign-in, notices and tickets, and hands each state to galleryShoot as a build function. That
 * function runs again for every variant, so it makes its widgets and states anew and reads the
 * messages in the variant's language. What it captures by reference, such as the theme, the notice
 * source or the fake panel, is shared between variants and shots, so the order of the shots within
 * a test matters. Loads are run to their end inside the build, while dialogs and pushed pages are
 * left open, because the picture is taken after the build returns.
 */
#include "base/Async.h"
#include "base/PendingEvent.h"
#include "gallery/GalleryShot.h"
#include "panel/PanelFixture.h"
#include "support/AsyncTest.h"
#include "support/TestMain.h"
#include "support/UserFakes.h"

#include "panel/TicketApi.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/ImageViewer.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/RefreshList.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/LoginView.h"
#include "ui/screens/desktop/ThemeSettingsView.h"
#include "ui/screens/notices/NoticeViews.h"
#include "ui/screens/root/CoreWarningDialog.h"
#include "ui/screens/support/TicketViews.h"
#include "ui/state/LocaleProvider.h"
#include "ui/state/NoticeButtonState.h"
#include "ui/state/account/LanguagePickerState.h"
#include "ui/state/account/LoginState.h"
#include "ui/state/support/TicketStates.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/OrvaneTheme.h"
#include "ui/theme/ThemeProvider.h"

#include "l10n/Localizations.h"
#include "net/TimeCheckService.h"
#include "panel/NoticeStorage.h"
#include "storage/SecureStorage.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The kit's own page: every painted control in its settled look.
QWidget* kitPage() {
    auto* page = new ThemedBackground(1);
    page->setObjectName(QStringLiteral("kit"));
    // Fetched on each build and not kept between them, because the language differs from variant
    // to variant.
    const S& s = currentMessages();
    QVBoxLayout* column = page->contentLayout();
    column->addSpacing(kTopInset);
    auto* header = new PageHeader(QStringLiteral("kit"));
    header->setTitle(s.themeColor());
    header->addAction(new RefreshIconButton);
    column->addWidget(header);

    auto* card = new ThemedCard;
    auto* email = new QHBoxLayout;
    auto* address = new QLabel(QStringLiteral("user@example.com"));
    styleLabel(address, 14, 400, AppTheme::current().colors.textA);
    email->addWidget(address);
    auto* copy = new CopyEmailButton;
    // Sets the copied look directly, so no click or clipboard is involved.
    copy->setCopied(true);
    email->addWidget(copy);
    email->addStretch();
    auto* toggle = new Toggle;
    toggle->setChecked(true);
    email->addWidget(toggle);
    email->addWidget(new Toggle);
    card->contentLayout()->addLayout(email);
    auto* selector = new SegmentedSelector;
    selector->setItems({s.later(), s.update(), s.custom()});
    selector->setCurrentIndex(1);
    card->contentLayout()->addWidget(selector);
    auto* field = new TextField(QStringLiteral("kit.field"));
    field->setText(QStringLiteral("user@"));
    field->setError(s.downloadFailedRetry());
    card->contentLayout()->addWidget(field);
    auto* pager = new DotPager;
    pager->setCount(4);
    pager->setCurrent(1);
    card->contentLayout()->addWidget(pager, 0, Qt::AlignHCenter);
    column->addWidget(card);

    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(16, 8, 16, 8);
    buttons->addWidget(new PrimaryButton(s.apply()));
    auto* loading = new PrimaryButton(s.apply(), 44);
    loading->setLoading(true);
    buttons->addWidget(loading);
    column->addLayout(buttons);

    auto* list = new RefreshList;
    auto* empty = new EmptyState(QStringLiteral("kit.empty"), Icon::inbox);
    empty->setTexts(s.custom(), s.customizeThemeColorHint());
    list->rows()->addWidget(empty);
    // The list is the only item in the column with a stretch factor, so it takes the height left
    // under the buttons.
    column->addWidget(list, 1);
    return page;
}

// A config in the advanced mode that allows a custom colour and brings three presets of its own.
// Each preset's name is its id, so these names stay the same in every language.
ThemeConfig advancedConfig() {
    ThemeConfig c;
    c.mode = QStringLiteral("advanced");
    c.allowUserCustomTheme = true;
    // The first entry spells out std::pair, which turns its literals into const char pointers. The
    // bare braces after it take that same type, although their texts differ in length.
    for (const auto& [id, colour] :
         {std::pair{"default", "#4ADE80"}, {"ocean", "#0EA5E9"}, {"rose", "#F43F5E"}}) {
        ThemePreset p;
        p.id = QString::fromLatin1(id);
        p.name = p.id;
        p.primary = QString::fromLatin1(colour);
        c.presets.append(p);
    }
    return c;
}
// Drops what the ticket states report, so a toast raised during a load cannot cover the page in
// the picture.
struct SilentToasts : ToastSink {
    void showToast(ToastKind, const QString&) override {}
    void hideToast() override {}
};

// Records navigation and never completes a push.
struct FakeNavigator : NavigatorPort {
    // Finishes at once with an empty QVariant, so a caller that awaits the result goes on as if
    // the page had returned nothing.
    QCoro::Task<QVariant> push(QString, QVariant) override { co_return QVariant(); }
    void pop(QVariant) override {}
    void replaceAll(QString) override {}
    QString currentRoute() const override { return {}; }
};
// A cached first page of notices and nothing else.
class CachedNotices : public NoticeSource {
public:
    // What cachedPage() hands out. noticePanel swaps it between its two shots.
    NoticePage page;
    // Fails without touching a network, so the notices in the picture can come only from the
    // cached page.
    QCoro::Task<ApiResult<NoticePage>> fetchNotices(int, bool) override {
        co_return ApiResult<NoticePage>::failure(QStringLiteral("offline"));
    }
    bool isCacheFresh() const override { return true; }
    // Returns a filled optional even when the page has no notices: an empty page still counts as
    // cached, which is different from having no cache.
    std::optional<NoticePage> cachedPage() const override { return page; }
};

// Five notices, newest first, whose bodies cover HTML, a Markdown image and plain text, with and
// without a tag.
NoticePage galleryNotices() {
    NoticePage page;
    const auto add = [&](qint64 id, const char* title, const char* content, QStringList tags, qint64 day) {
        Notice n;
        n.id = id;
        n.title = QString::fromUtf8(title);
        n.content = QString::fromUtf8(content);
        n.tags = std::move(tags);
        // Counted in seconds from a fixed moment, not from today, so the dates do not depend on
        // when the test runs. Day 3 gives 1,767,259,200 and day -1 gives 1,766,913,600.
        n.createdAt = 1'767'000'000 + day * 86'400;
        page.notices.append(n);
    };
    add(1, "Scheduled maintenance tonight", "<p>The <b>Tokyo</b> nodes restart at 02:00.</p>",
        {QStringLiteral("重要")}, 3);
    add(2, "New year offer", "![banner](https://example.com/b.png) Half price on yearly plans",
        {QStringLiteral("优惠")}, 2);
    add(3, "Version 2.4 is out", "Faster connection and a new theme editor.", {QStringLiteral("更新")}, 1);
    add(4, "Welcome", "Read the guide to get started.", {}, 0);
    // The body has 85 characters, well past the fifty its own text speaks of, so the preview has
    // something to cut.
    add(5, "Older notice",
        "An older notice with a longer body that is cut in the preview after fifty characters.", {}, -1);
    // The total equals the five notices present, so the page does not announce more to load.
    page.total = page.notices.size();
    return page;
}
} // namespace

// Each screen in its settled states, in dark, light and Arabic. With TELVO_GALLERY_DIR set, one
// PNG per state and variant goes there; without it each must render and not be blank.
class GalleryTest : public QObject {
    Q_OBJECT
    AppServices services;
    // Declared before the theme, which is built from it: members are created in this order and
    // destroyed in reverse, so the store outlives its user.
    NullThemeStore store;
    ThemeProvider theme{store};
    // Never fires: a sign-in awaiting it stays busy until the gallery ends.
    PendingEvent never;

    // The sign-in screen as a route of its own, with a sign-in that fails or never ends.
    void openLogin(Navigator& nav, const QString& email, const QString& password, bool remember,
                   std::optional<QString> failure, bool busy) {
        // The navigator keeps this function after openLogin has returned, so the parameters that
        // live only in the call are captured by value.
        nav.addRoute(QStringLiteral("/login"),
                     [this, &nav, email, password, remember, failure, busy](AppServices&,
                                                                            const QVariant&) -> QWidget* {
                         LoginPorts ports;
                         PendingEvent* hold = &never;
                         // A given failure wins over busy and ends the sign-in at once with that
                         // text. Without one the coroutine waits on an event that does not fire,
                         // so the success after it is not reached while the shots are taken.
                         ports.signIn = [hold, failure](QString, QString) -> QCoro::Task<AuthResult> {
                             if (failure)
                                 co_return AuthResult::failure(*failure);
                             co_await hold->wait();
                             co_return AuthResult::ok();
                         };
                         // Asks for the messages at each call, so the state follows the language
                         // of the variant being built.
                         ports.messages = []() -> const S& { return currentMessages(); };
                         auto* state = new LoginState(std::move(ports), nav, nav.toast());
                         auto* view = new LoginView(*state, theme, true);
                         // The view is built on a reference to the state, so the state must exist
                         // first. As the view's child it is then deleted with the view, after the
                         // view's own destructor body has run.
                         state->setParent(view);
                         // The fields are filled before the sign-in starts below, so that it
                         // begins with this email and password.
                         state->setEmail(email);
                         state->setPassword(password);
                         // This flips the flag and does not set it, so with remember false the new
                         // state simply keeps its initial value.
                         if (remember)
                             state->toggleRemember();
                         // With neither a failure nor busy the form is only shown. The sign-in
                         // runs detached because the busy one does not end, and waiting for it
                         // here would hang the build. For example, login-loading passes no failure
                         // and busy true.
                         if (failure || busy)
                             startDetached(QStringLiteral("[Gallery] "), [state] { return state->login(); });
                         return view;
                     });
        nav.replaceAll(QStringLiteral("/login"));
    }

    void shoot(const QString& name, const std::function<void(Navigator&)>& build) {
        galleryShoot(services, name, build);
    }

    // Serves as the build of the kit shot and as the ground under toasts, dialogs and pushed
    // pages. It must run first in a build, since replaceAll resets the pages.
    static void basePage(Navigator& nav) {
        nav.addRoute(QStringLiteral("/kit"), [](AppServices&, const QVariant&) { return kitPage(); });
        nav.replaceAll(QStringLiteral("/kit"));
    }

private slots:
    void initTestCase() {
        // Taken over before any page is built, so animated parts do not move on with real time
        // while a picture is made.
        AnimationClock::shared().setManual(true);
        registerAppFonts();
        theme.applyThemeConfig(ThemeConfig());
    }
    // The shots switch the current language, so English is put back once they are done.
    void cleanupTestCase() { setCurrentAppLocale(AppLocale("en")); }

    void kit() { shoot(QStringLiteral("kit"), basePage); }

    void kitOverlays() {
        shoot(QStringLiteral("kit-toast"), [](Navigator& nav) {
            basePage(nav);
            nav.toast().showSuccess(currentMessages().apply());
        });
        // Longer texts wrap beside the icon instead of being cut.
        shoot(QStringLiteral("kit-toast-success-long"), [](Navigator& nav) {
            basePage(nav);
            nav.toast().showSuccess(currentMessages().ticketCreated());
        });
        shoot(QStringLiteral("kit-toast-error-long"), [](Navigator& nav) {
            basePage(nav);
            nav.toast().showError(currentMessages().cannotOpenLink());
        });
        // Toasts as wide as their texts need, up to the window's.
        shoot(QStringLiteral("kit-toast-core-stopped"), [](Navigator& nav) {
            basePage(nav);
            nav.toast().showError(currentMessages().connectionEndedCoreStopped());
        });
        // A long path loses its middle, not the file's name.
        shoot(QStringLiteral("kit-toast-log-exported"), [](Navigator& nav) {
            basePage(nav);
            const QString path =
                QStringLiteral("~/Documents/Telvo/diagnostics/token/exported/app_2026-12-29_export.txt");
            // The path is passed twice, inside the sentence and alone, which tells the toast which
            // part of its text is the path.
            nav.toast().showWithPath(currentMessages().logExportedTo(path), path);
        });
        shoot(QStringLiteral("kit-loading"), [](Navigator& nav) {
            basePage(nav);
            nav.toast().showLoading(currentMessages().networkConnecting());
        });
        shoot(QStringLiteral("kit-dialog"), [](Navigator& nav) {
            basePage(nav);
            const S& s = currentMessages();
            // Nobody presses a button here, so the answer is kept in a variable and not awaited:
            // waiting for it would keep the build from returning.
            auto shown = askDialog(nav, QStringLiteral("kit.dialog"), s.update(), s.downloadFailedRetry(),
                                   {s.later(), s.update()});
            Q_UNUSED(shown);
            nav.snackBar().show(s.downloadFailedRetry(), s.later());
        });
        shoot(QStringLiteral("image-viewer-failed"), [](Navigator& nav) {
            basePage(nav);
            auto* viewer = new FullScreenImageViewer;
            // Sets the failed look directly, without an image that has to fail to load first.
            viewer->setFailed();
            nav.overlay().addEntry(viewer, true);
            // Gives the viewer the overlay's whole area by hand.
            viewer->setGeometry(nav.overlay().rect());
        });
    }

    void coreWarningDialogs() {
        // Each entry pairs the picture's name with a warning. The first two carry a detail, the
        // core's path and the parse error, while the last two pass an empty object.
        const std::pair<const char*, CoreWarning> warnings[] = {
            {"core-warning-antivirus",
             {CoreWarningType::antivirusBlocked, Json{{"corePath", "/opt/telvo/telvo-core"}}}},
            {"core-warning-parse",
             {CoreWarningType::configParseError, Json{{"fatal", "yaml: line 3: bad indent"}}}},
            {"core-warning-tun", {CoreWarningType::tunStartFailedNeedsAuth, Json::object()}},
            {"core-warning-os", {CoreWarningType::osVersionUnsupported, Json::object()}},
        };
        for (const auto& [name, warning] : warnings) {
            // A plain copy, because not every compiler lets a lambda capture a structured binding
            // such as warning.
            const CoreWarning shown = warning;
            shoot(QString::fromLatin1(name), [shown](Navigator& nav) {
                basePage(nav);
                auto* card = new CoreWarningCard(coreWarningContent(shown, currentMessages(), std::nullopt));
                auto task = nav.presentDialog(card);
                Q_UNUSED(task);
            });
        }
        // The local clock an hour and five minutes ahead of the servers'.
        shoot(QStringLiteral("clock-skew"), [](Navigator& nav) {
            basePage(nav);
            // The skew is in seconds: 3600 for the hour and 300 for the five minutes make 3900.
            auto* card = new CoreWarningCard(clockSkewContent(ClockSkew{3900}, currentMessages()));
            auto task = nav.presentDialog(card);
            Q_UNUSED(task);
        });
    }

    // All three shots use the one theme of this class, changed step by step between them, so each
    // picture depends on the calls before it.
    void themeSheet() {
        const auto open = [this](Navigator& nav) {
            basePage(nav);
            openThemeSettings(nav, theme);
        };
        // Starts from the default config, whatever an earlier test left behind.
        theme.applyThemeConfig(ThemeConfig());
        // Takes the second preset, so the default config must offer at least two.
        theme.selectPreset(theme.presets().at(1));
        shoot(QStringLiteral("theme-sheet"), open);
        theme.selectCustomColor(QColor(0xF5, 0x9E, 0x0B));
        shoot(QStringLiteral("theme-sheet-custom"), open);
        theme.applyThemeConfig(advancedConfig());
        // Drops the custom colour chosen for the shot before, so the advanced sheet shows the
        // colours of its config.
        theme.resetToConfigColors();
        shoot(QStringLiteral("theme-sheet-advanced"), open);
        // The sign-in and colour picker tests use the same theme later, so it goes back to the
        // default config and colours.
        theme.applyThemeConfig(ThemeConfig());
        theme.resetToConfigColors();
    }

    void login() {
        const QString email = QStringLiteral("alice@example.com");
        shoot(QStringLiteral("login-empty"),
              [this](Navigator& nav) { openLogin(nav, {}, {}, false, {}, false); });
        shoot(QStringLiteral("login-filled"),
              [&](Navigator& nav) { openLogin(nav, email, QStringLiteral("secret"), true, {}, false); });
        shoot(QStringLiteral("login-error"), [&](Navigator& nav) {
            openLogin(nav, email, QStringLiteral("wrong"), false, QStringLiteral("Incorrect password"),
                      false);
        });
        shoot(QStringLiteral("login-loading"),
              [&](Navigator& nav) { openLogin(nav, email, QStringLiteral("secret"), true, {}, true); });
        // The saved data could not be read: the form says so over the empty fields.
        shoot(QStringLiteral("login-store-unreadable"), [this](Navigator& nav) {
            // The form is opened empty and the toast is raised by hand after it. No stored data is
            // read.
            openLogin(nav, {}, {}, false, {}, false);
            nav.toast().showToast(ToastKind::error, currentMessages().savedDataUnreadable());
        });
    }

    void languagePicker() {
        LocaleProvider locale;
        shoot(QStringLiteral("language-picker"), [&](Navigator& nav) {
            basePage(nav);
            nav.addRoute(QStringLiteral("/language"), [&](AppServices&, const QVariant&) -> QWidget* {
                // The codes mix plain and regional ones, include the right-to-left ar and fa, and
                // end with xx, which is not an assigned language code, so the picker also meets an
                // entry without a known language.
                auto* state = new LanguagePickerState(
                    locale, [] { return QStringList{"zh_CN", "zh_TW", "en", "ar", "fa", "pt_BR", "xx"}; },
                    nav.toast());
                auto* view = new LanguagePickerView(*state);
                state->setParent(view);
                return view;
            });
            auto opened = nav.push(QStringLiteral("/language"));
            Q_UNUSED(opened);
        });
    }

    void noticePanel() {
        // Declared first and so destroyed last: the folder is removed only after the storage
        // objects that use a file in it are gone.
        QTemporaryDir dir;
        SecureStorage secure(dir.filePath(QStringLiteral(".secure_storage.dat")));
        NoticeStorage read(secure);
        // Marks the notice titled Welcome as read, so the panel shows read and unread rows side by
        // side.
        runTask(read.markRead(4));
        CachedNotices source;
        source.page = galleryNotices();
        // The filled panel comes first. The second round replaces the page in the source, which
        // the build reaches by reference.
        for (const bool empty : {false, true}) {
            if (empty)
                source.page = NoticePage();
            shoot(empty ? QStringLiteral("notice-panel-empty") : QStringLiteral("notice-panel"),
                  [&](Navigator& nav) {
                      basePage(nav);
                      auto* state = new NoticeButtonState(&source, &read, nullptr, &nav);
                      // Run to its end before the button exists, so the panel opens on notices
                      // already loaded.
                      runTask(state->loadInitial());
                      auto* bell = new NoticeButton(state, &nav.overlay(), nav.currentWidget());
                      const bool rtl = nav.layoutDirection() == Qt::RightToLeft;
                      // move() takes plain coordinates that Qt does not mirror, so the side is
                      // chosen here. In a window 400 wide, a bell 40 wide goes to x = 344, or to x
                      // = 16 in Arabic, and to y = 44 in both.
                      bell->move(rtl ? 16 : nav.width() - 16 - bell->width(), 16 + 28);
                      // A child added to a parent that is already shown stays hidden until it is
                      // shown itself.
                      bell->show();
                      bell->openPanel();
                  });
        }
    }

    void colorPicker() {
        shoot(QStringLiteral("color-picker"), [this](Navigator& nav) {
            basePage(nav);
            // Must come before the push, which names a route by its path.
            registerThemeRoutes(nav, theme);
            auto picking = nav.push(QStringLiteral("/theme/color-picker"), QColor(0x3B, 0x82, 0xF6));
            Q_UNUSED(picking);
        });
    }

    // The ticket pages on a fake panel, each settled after its load.
    void tickets() {
        PanelFixture f;
        const QString email = QStringLiteral("gale@example.com");
        // The account must be on the fake panel before signIn can use it.
        f.panel.addAccount(email, QStringLiteral("pw"));
        f.signIn(email);
        TicketApi api(f.network.get(), &f.tokens, f.appConfig.service());
        FakeNavigator pages;
        SilentToasts toasts;
        // Takes a page that is already built and has the route return that same widget, so the
        // route can be opened only once in a navigator. Each build therefore makes a new page.
        const auto showPage = [](Navigator& nav, QWidget* page) {
            nav.addRoute(QStringLiteral("/page"), [page](AppServices&, const QVariant&) { return page; });
            nav.replaceAll(QStringLiteral("/page"));
        };
        const auto list = [&](Navigator& nav) {
            auto* state = new TicketListState(api, pages, toasts, [] { return true; });
            // The load ends before the view is built, so the view starts on settled data and not
            // on a loading look.
            runTask(state->loadTickets());
            auto* view = new TicketListView(*state);
            state->setParent(view);
            showPage(nav, view);
        };
        // Must stay ahead of the addTicket calls, since the panel has no tickets only until then.
        shoot(QStringLiteral("ticket-list-empty"), list);
        // This ticket has an answer and the next one has none, so the list and the detail pages
        // differ between them.
        f.panel.addTicket(
            email, QStringLiteral("Tokyo node is slow in the evening"),
            QStringLiteral("Since Monday the Tokyo 2 node drops to a few hundred kilobytes per second "
                           "after eight in the evening."),
            QStringLiteral("Thanks, we are looking into it."));
        f.panel.addTicket(email, QStringLiteral("Invoice for March"),
                          QStringLiteral("Please send the invoice."));
        // Closes the invoice ticket. The ids 1 and 2 used from here on follow the order in which
        // the tickets were added.
        runTask(api.close(2));
        shoot(QStringLiteral("ticket-list"), list);

        // Makes a build function for one ticket. The id is copied into it, because the parameter
        // is gone by the time the build runs, while the api and the fakes are locals of the test
        // and outlive the shots.
        const auto detail = [&](qint64 id) {
            return [&, id](Navigator& nav) {
                auto* state = new TicketDetailState(api, id, pages, toasts, {});
                runTask(state->loadDetail());
                auto* view = new TicketDetailView(*state);
                state->setParent(view);
                showPage(nav, view);
            };
        };
        shoot(QStringLiteral("ticket-detail"), detail(1));
        shoot(QStringLiteral("ticket-detail-closed"), detail(2));

        shoot(QStringLiteral("ticket-create"), [&](Navigator& nav) {
            auto* state = new CreateTicketState(api, true, pages, toasts);
            auto* view = new CreateTicketView(*state);
            state->setParent(view);
            // Set after the view is built, so the picture also shows that the view follows its
            // state.
            state->setLevel(2);
            showPage(nav, view);
        });
    }
};
// The moc include that follows is needed because a class with Q_OBJECT is defined in a .cpp file.
TELVO_TEST(GalleryTest)
#include "GalleryTest.moc"
