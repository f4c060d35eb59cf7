/*
 * Tests the invite page in layers: plain functions for amounts, links and withdraw rules,
 * InviteState over scripted answers, the view and dialogs as widgets, and the state against a fake
 * panel through InviteApi. Rig holds the answers and counts the calls; its ports read the rig when
 * they are called, so a test changes an answer and acts again to see the effect. Amounts travel as
 * whole cents in 64 bits and become text at the edge. Texts are compared with the English
 * messages, which requires the locale that initTestCase sets.
 */
#include "panel/PanelFixture.h"
#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "l10n/Localizations.h"
#include "panel/InviteApi.h"
#include "shell/AppServices.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Overlay.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/InviteViews.h"
#include "ui/state/account/InviteState.h"

#include <QAbstractButton>
#include <QCoroTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {
// Tied to one language whatever the current locale is. It matches the texts that the state
// produces because initTestCase selects the same locale.
const S& english() {
    return messagesForAppLocale(AppLocale(QStringLiteral("en")));
}

// Collects the texts in order, so last() is the newest message. The kind is dropped, and hiding a
// toast leaves the list as it is.
class Toasts : public ToastSink {
public:
    QStringList shown;
    void showToast(ToastKind, const QString& text) override { shown.append(text); }
    void hideToast() override {}
};

// Holds the last text set, in place of the system clipboard, so the tests leave the desktop's own
// clipboard alone.
class Clipboard : public ClipboardPort {
public:
    QString text;
    void setText(const QString& t) override { text = t; }
};

// The minimum is in cents: 100 stands for 1.00 in the currency.
UserCommConfig commConfig(QStringList methods, qint64 minimum, bool closed = false) {
    UserCommConfig c;
    c.withdrawMethods = std::move(methods);
    c.withdrawLimit = minimum;
    c.withdrawClose = closed;
    return c;
}

// The available amount is in cents and the rate in percent. The rate is passed on as given, so
// tests can hand in -5 or 150 to see it limited. Codes are not filled in; a test that needs one
// adds it.
InviteInfo infoWith(qint64 available, qint64 rate = 10) {
    InviteInfo info;
    info.commissionRate = rate;
    info.availableCommission = available;
    return info;
}

// The page's ports over scripted answers.
struct Rig {
    PanelType type = PanelType::v2board;
    bool transferFeature = true;
    // Empty stands for settings that are not loaded, and the state then reports withdrawing as
    // unsupported.
    std::optional<UserCommConfig> config;
    ApiResult<InviteInfo> fetched = ApiResult<InviteInfo>::success(infoWith(2000));
    // Starts as a failure, so a test for this panel family has to script its answer before it
    // loads.
    SspanelResult<SspanelInviteInfo> sspanel = SspanelResult<SspanelInviteInfo>::failure(QStringLiteral("x"));
    ApiResult<QString> generated = ApiResult<QString>::success(QStringLiteral("NEW"));
    // Shared by withdraw and transfer: a failure set here meets whichever of them runs next.
    ApiResult<bool> acted = ApiResult<bool>::success(true);
    bool hold = false; // answers wait one event-loop turn
    // fetches counts both ways of loading, the ordinary one and the SSPanel one.
    int fetches = 0, generates = 0, withdrawals = 0, transfers = 0, refreshes = 0;
    qint64 lastCents = 0;
    QList<InviteUrlConfig> entries;
    QList<OfficialWebsite> sites;
    Clipboard clipboard;
    QStringList shared;

    // The lambdas hold the rig's address and read its fields on each call. The rig must therefore
    // stay in place and outlive the state; in return, a field changed after this call still shapes
    // the next answer.
    InvitePorts ports() {
        InvitePorts p;
        p.panelType = [this] { return type; };
        p.commissionTransfer = [this] { return transferFeature; };
        p.fetch = [this]() -> QCoro::Task<ApiResult<InviteInfo>> {
            ++fetches;
            if (hold) {
                // A timer of zero ends in the next turn of the event loop, so the caller first
                // gets back a task that is not finished.
                QTimer t;
                t.setSingleShot(true);
                t.start(0);
                co_await qCoro(t).waitForTimeout();
            }
            co_return fetched;
        };
        p.sspanelInvite = [this]() -> QCoro::Task<SspanelResult<SspanelInviteInfo>> {
            ++fetches;
            co_return sspanel;
        };
        p.generate = [this]() -> QCoro::Task<ApiResult<QString>> {
            ++generates;
            co_return generated;
        };
        // Counts the call and ignores the method and account; what is really sent is checked
        // against the fake panel further down.
        p.withdraw = [this](QString, QString) -> QCoro::Task<ApiResult<bool>> {
            ++withdrawals;
            co_return acted;
        };
        p.transfer = [this](qint64 cents) -> QCoro::Task<ApiResult<bool>> {
            ++transfers;
            lastCents = cents;
            co_return acted;
        };
        p.refreshUser = [this]() -> QCoro::Task<> {
            ++refreshes;
            co_return;
        };
        p.commConfig = [this] { return config; };
        p.currencySymbol = [] { return QStringLiteral("$"); };
        p.inviteUrlEntries = [this] { return entries; };
        p.inviteWebsites = [this] { return sites; };
        p.clipboard = &clipboard;
        p.share = [this](QString text) { shared.append(text); };
        return p;
    }
};
} // namespace

// Makes PanelType usable as a column type in withdrawTile_data. The macro has to stand outside a
// namespace, hence its place after the closing brace.
Q_DECLARE_METATYPE(PanelType)

// The invite page: amounts, withdraw and transfer rules, links, and the actions against scripted
// answers and the fake panel.
class InviteStateTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test, not before each one. The manual clock keeps animations from
    // moving by themselves during the widget tests.
    void initTestCase() {
        AnimationClock::shared().setManual(true);
        setCurrentAppLocale(AppLocale(QStringLiteral("en")));
    }

    // A missing amount reads like zero, and two decimals are shown even for whole or tiny sums:
    // 1250 gives 12.50 and 1 gives 0.01.
    void amounts_data() {
        QTest::addColumn<std::optional<qint64>>("cents");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << std::optional<qint64>() << "¥0.00";
        QTest::newRow("zero") << std::optional<qint64>(0) << "¥0.00";
        QTest::newRow("cents") << std::optional<qint64>(1250) << "¥12.50";
        QTest::newRow("one cent") << std::optional<qint64>(1) << "¥0.01";
    }
    void amounts() {
        QFETCH(std::optional<qint64>, cents);
        QFETCH(QString, text);
        QCOMPARE(formatCommissionAmount(cents, QStringLiteral("¥")), text);
    }

    void rateAndSspanelMapping() {
        // The shown rate is held between 0 and 100, and missing info counts as 0: -5 becomes 0,
        // 150 becomes 100, and 35 stays.
        QCOMPARE(shownCommissionRate(std::nullopt), 0);
        QCOMPARE(shownCommissionRate(infoWith(0, -5)), 0);
        QCOMPARE(shownCommissionRate(infoWith(0, 150)), 100);
        QCOMPARE(shownCommissionRate(infoWith(0, 35)), 35);
        SspanelInviteInfo ss;
        ss.code = QStringLiteral("SSCODE");
        ss.codePayback = 20;
        ss.inviteNum = 5;
        // The sum comes in currency units. 12.345 is 1234.5 cents and the half goes up to 1235,
        // while 12.34 further down gives exactly 1234.
        ss.paybacksSum = 12.345;
        const InviteInfo mapped = inviteInfoFromSspanel(ss);
        QCOMPARE(mapped.codes.size(), 1);
        QCOMPARE(mapped.commissionRate, 20);
        QCOMPARE(mapped.invitedCount.value_or(-1), 5);
        QCOMPARE(mapped.stat->totalCommission.value_or(-1), 1235);
        QCOMPARE(mapped.stat->availableCommission.value_or(-1), 1235);
        QCOMPARE(mapped.stat->pendingCommission.value_or(-1), 0);
        // The mapping fills the figures inside stat and leaves the outer ones unset. The state
        // still has to find them, as sspanelPage shows with its 300 cents.
        QVERIFY(!mapped.totalCommission && !mapped.availableCommission);
        ss.paybacksSum = 12.34;
        QCOMPARE(inviteInfoFromSspanel(ss).stat->totalCommission.value_or(-1), 1234);
        // Without a code the list is empty; it does not hold one blank entry.
        ss.code.reset();
        QVERIFY(inviteInfoFromSspanel(ss).codes.isEmpty());
    }

    void withdrawMethodsAndHints() {
        // USDT moves to the front whatever its case, and the others keep the order they came in.
        // It is not an alphabetical sort: "alipay" stays ahead of "Bank" because it stood there
        // before.
        QCOMPARE(sortWithdrawMethods({"alipay", "usdt", "Bank"}), (QStringList{"usdt", "alipay", "Bank"}));
        QCOMPARE(sortWithdrawMethods({"支付宝", "USDT", "UsDt"}), (QStringList{"USDT", "UsDt", "支付宝"}));
        QCOMPARE(sortWithdrawMethods({"USDT-TRC20", "x"}), (QStringList{"USDT-TRC20", "x"}));
        // The hint follows a keyword inside the name, Chinese or Latin, in upper or lower case.
        // "USDT via bank" holds two keywords and must give usdt, so that one takes precedence over
        // bank.
        const QList<std::pair<QString, WithdrawHint>> hints{
            {"usdt", WithdrawHint::usdt},     {"USDT-ERC20", WithdrawHint::usdt},
            {"支付宝", WithdrawHint::alipay}, {"Alipay", WithdrawHint::alipay},
            {"微信", WithdrawHint::wechat},   {"wechat pay", WithdrawHint::wechat},
            {"银行卡", WithdrawHint::bank},   {"Bank", WithdrawHint::bank},
            {"PayPal", WithdrawHint::other},  {"USDT via bank", WithdrawHint::usdt},
        };
        // A loop has no row names, so the method is printed to tell which entry failed.
        for (const auto& [method, hint] : hints)
            QVERIFY2(withdrawAccountHint(method) == hint, qPrintable(method));
    }

    void transferChecks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("error"); // TransferCheck::Error
        QTest::addColumn<qint64>("cents");
        const int invalid = int(TransferCheck::Error::invalid);
        // An error of 0 means that the amount was accepted. The rows that are refused expect 0
        // cents.
        QTest::newRow("12.34") << "12.34" << 0 << 1234LL;
        // The test allows 2000 cents. "20" is exactly that and passes, so the limit itself is
        // included.
        QTest::newRow("all of it") << "20" << 0 << 2000LL;
        QTest::newRow("blanks around") << " 0.5 " << 0 << 50LL;
        // 0.105 is 10.5 cents and rounds up to 11. By the same rule 0.001 becomes 0 cents, and the
        // row further down expects that to be invalid and not a transfer of nothing.
        QTest::newRow("rounded to the cent") << "0.105" << 0 << 11LL;
        QTest::newRow("zero") << "0" << invalid << 0LL;
        QTest::newRow("negative") << "-3" << invalid << 0LL;
        QTest::newRow("letters") << "abc" << invalid << 0LL;
        // NaN compares false with every number, so a plain range test could let it through; it has
        // to be refused on its own.
        QTest::newRow("nan") << "NaN" << invalid << 0LL;
        QTest::newRow("below a cent") << "0.001" << invalid << 0LL;
        // 2001 cents against 2000. The amount is well formed but too high, which is an error of
        // its own, since the user needs another message than for a typing mistake.
        QTest::newRow("one cent more") << "20.01" << int(TransferCheck::Error::exceeds) << 0LL;
    }
    void transferChecks() {
        QFETCH(QString, text);
        QFETCH(int, error);
        QFETCH(qint64, cents);
        const TransferCheck check = checkTransferAmount(text, 2000);
        QCOMPARE(int(check.error), error);
        QCOMPARE(check.cents, cents);
    }

    void inviteLinks_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("param");
        QTest::addColumn<bool>("ppanel");
        QTest::addColumn<QString>("entryLink");
        QTest::addColumn<QString>("siteLink");
        // An empty path and parameter take the panel's defaults. The slash at the end of the
        // address is dropped first, so just one stands before the "#".
        QTest::newRow("defaults") << "https://a.example/"
                                  << ""
                                  << "" << false << "https://a.example/#/register?code=C1"
                                  << "https://a.example/#/register?code=C1";
        // A path of blanks counts as empty. PPanel has defaults of its own, the auth page and a
        // parameter named invite.
        QTest::newRow("ppanel defaults") << "https://a.example"
                                         << " "
                                         << "" << true << "https://a.example/#/auth?invite=C1"
                                         << "https://a.example/#/auth?invite=C1";
        // A path without a slash in front gets one, and a parameter that is set replaces the
        // default.
        QTest::newRow("bare path") << "https://a.example"
                                   << "register"
                                   << "aff" << false << "https://a.example/register?aff=C1"
                                   << "https://a.example/register?aff=C1";
        // Surplus slashes fall away at the end of the address here and at the start of the path in
        // the next case; one remains between them.
        QTest::newRow("two trailing slashes") << "https://a.example//"
                                              << "/signup"
                                              << "" << false << "https://a.example/signup?code=C1"
                                              << "https://a.example/signup?code=C1";
        QTest::newRow("doubled path slash") << "https://a.example/"
                                            << "//signup"
                                            << "" << false << "https://a.example/signup?code=C1"
                                            << "https://a.example/signup?code=C1";
        // A path that begins with "#" is joined directly to the address, without a slash in
        // between.
        QTest::newRow("hash path") << "https://a.example"
                                   << "#/reg"
                                   << "" << false << "https://a.example#/reg?code=C1"
                                   << "https://a.example#/reg?code=C1";
    }
    void inviteLinks() {
        QFETCH(QString, url);
        QFETCH(QString, path);
        QFETCH(QString, param);
        QFETCH(bool, ppanel);
        QFETCH(QString, entryLink);
        QFETCH(QString, siteLink);
        const PanelType type = ppanel ? PanelType::ppanel : PanelType::v2board;
        InviteUrlConfig entry;
        entry.url = url;
        entry.registerPath = path;
        entry.param = param;
        OfficialWebsite site;
        site.url = url;
        site.registerPath = path;
        site.param = param;
        // Entries and websites are separate types with an overload each. The same three values go
        // through both, so a rule changed in one alone shows up here.
        QCOMPARE(inviteLink(entry, QStringLiteral("C1"), type), entryLink);
        QCOMPARE(inviteLink(site, QStringLiteral("C1"), type), siteLink);
        InviteUrlConfig empty;
        // Without an address there is no link at all, instead of one made up of the defaults.
        QCOMPARE(inviteLink(empty, QStringLiteral("C1"), type), QString());
    }

    void withdrawTile_data() {
        QTest::addColumn<PanelType>("type");
        QTest::addColumn<qint64>("available");
        QTest::addColumn<std::optional<UserCommConfig>>("config");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("subtitle");
        // PPanel has no commission settings: any commission is withdrawable, nothing is not.
        QTest::newRow("PPanel") << PanelType::ppanel << 1LL << std::optional<UserCommConfig>() << true
                                << english().withdrawToExternalHint();
        // The smallest amount PPanel accepts is one cent, and the subtitle names it as 0.01.
        QTest::newRow("PPanel without commission")
            << PanelType::ppanel << 0LL << std::optional<UserCommConfig>() << false
            << english().minimumAmount(QStringLiteral("0.01"));
        // The amount would be ample, but without settings the tile stays shut and reads the same
        // as when withdrawing is closed.
        QTest::newRow("not loaded") << PanelType::v2board << 20000LL << std::optional<UserCommConfig>()
                                    << false << english().withdrawalUnsupported();
        // The closed flag wins although there are a method and enough commission.
        QTest::newRow("closed") << PanelType::v2board << 20000LL
                                << std::optional(commConfig({"USDT"}, 100, true)) << false
                                << english().withdrawalUnsupported();
        QTest::newRow("no methods") << PanelType::v2board << 20000LL << std::optional(commConfig({}, 100))
                                    << false << english().withdrawalUnsupported();
        // One cent short. The minimum is written without empty decimals, so 100 cents read "1",
        // while the 1001 of the next row read "10.01".
        QTest::newRow("below the minimum")
            << PanelType::v2board << 99LL << std::optional(commConfig({"USDT"}, 100)) << false
            << english().minimumAmount(QStringLiteral("1"));
        QTest::newRow("minimum with cents")
            << PanelType::v2board << 99LL << std::optional(commConfig({"USDT"}, 1001)) << false
            << english().minimumAmount(QStringLiteral("10.01"));
        // Exactly the minimum is enough.
        QTest::newRow("enough") << PanelType::v2board << 100LL << std::optional(commConfig({"USDT"}, 100))
                                << true << english().withdrawToExternalHint();
    }
    void withdrawTile() {
        QFETCH(PanelType, type);
        QFETCH(qint64, available);
        QFETCH(std::optional<UserCommConfig>, config);
        QFETCH(bool, allowed);
        QFETCH(QString, subtitle);
        Rig rig;
        rig.type = type;
        rig.config = config;
        rig.fetched = ApiResult<InviteInfo>::success(infoWith(available));
        Toasts toasts;
        InviteState state(rig.ports(), toasts);
        runTask(state.load());
        QCOMPARE(state.canWithdraw(), allowed);
        QCOMPARE(state.withdrawSubtitle(), subtitle);
        // PPanel allows withdrawing yet lists no methods. On the other panels missing settings
        // leave the minimum at 10000 cents, which is 100.00.
        if (type == PanelType::ppanel)
            QVERIFY(state.withdrawMethods().isEmpty());
        else if (!config)
            QCOMPARE(state.minimumWithdrawal(), 10000LL);
    }

    // Minimums from the panel in currency units round up to the cent.
    void minimumRoundsUp() {
        // 10.001 units are 1000.1 cents, and the started cent counts in full: 1001. Rounding to
        // the nearest would let a user try with less than the panel accepts.
        QCOMPARE(UserCommConfig::fromJson(Json{{"commission_withdraw_limit", 10.001}}).withdrawLimit, 1001LL);
        // The panel's number may also arrive as a string and is read the same way.
        QCOMPARE(UserCommConfig::fromJson(Json{{"commission_withdraw_limit", "10.1"}}).withdrawLimit, 1010LL);
        QCOMPARE(UserCommConfig::fromJson(Json{{"commission_withdraw_limit", 100}}).withdrawLimit, 10000LL);
        // This is a whole number of cents already, and rounding up must not add one to it.
        QCOMPARE(UserCommConfig::fromJson(Json{{"commission_withdraw_limit", 19.99}}).withdrawLimit, 1999LL);
    }

    // One state goes through a chain of actions. Later steps rely on the answers that earlier ones
    // left in the rig, so their order matters.
    void actionsAndFailures() {
        Rig rig;
        Toasts toasts;
        InviteState state(rig.ports(), toasts);
        // The state counts as loading from its construction on, before load() is called, so a page
        // opened on it has no empty moment.
        QVERIFY(state.loading());
        runTask(state.load());
        QVERIFY(!state.loading() && state.inviteInfo());
        // A failed reload keeps what was shown and says so.
        rig.fetched = ApiResult<InviteInfo>::failure(QStringLiteral("down"));
        runTask(state.load());
        QCOMPARE(state.availableCommission(), 2000LL);
        QCOMPARE(toasts.shown.last(), english().operationFailedRetry());
        // The good answer is put back before the actions, since generating a code loads the info
        // again.
        rig.fetched = ApiResult<InviteInfo>::success(infoWith(2000));

        runTask(state.generateCode());
        QCOMPARE(rig.generates, 1);
        QVERIFY(toasts.shown.contains(english().inviteCodeGenerated()));
        QVERIFY(!state.generating());
        // The failure brings its own text, which has to reach the user word for word.
        rig.generated = ApiResult<QString>::failure(InviteApi::noManualCodeText());
        runTask(state.generateCode());
        QCOMPARE(toasts.shown.last(), InviteApi::noManualCodeText());

        runTask(state.submitTransfer(1234));
        QCOMPARE(rig.lastCents, 1234LL);
        // The refresh of the user may end after the transfer's own task, so it is polled for.
        QTRY_COMPARE(rig.refreshes, 1);
        QVERIFY(toasts.shown.contains(english().transferSuccessful()));
        // A failure without a text. The toast then falls back to the general message for a failed
        // withdrawal.
        rig.acted = ApiResult<bool>::failure(QString());
        runTask(state.submitWithdraw(QStringLiteral("USDT"), QStringLiteral("T1")));
        QCOMPARE(toasts.shown.last(), english().withdrawalFailed());
        // The busy flags have to come down after a failure as well as after a success.
        QVERIFY(!state.withdrawBusy() && !state.transferBusy());

        state.copyText(QStringLiteral("C1"));
        QCOMPARE(rig.clipboard.text, QStringLiteral("C1"));
        QCOMPARE(toasts.shown.last(), english().copied());
        // An empty link is dropped before it reaches the share port.
        state.shareLink(QString());
        QVERIFY(rig.shared.isEmpty());
        state.shareLink(QStringLiteral("https://a.example/#/register?code=C1"));
        // What is shared is a sentence with the link inside, not the bare link.
        QCOMPARE(rig.shared, QStringList{english().inviteShareText("https://a.example/#/register?code=C1")});
    }

    void sspanelPage() {
        Rig rig;
        // This type makes load() ask the SSPanel port in place of the ordinary one, and that
        // answer is mapped to the common form.
        rig.type = PanelType::sspanelMetron;
        SspanelInviteInfo ss;
        // No code is set, which is what brings up the page's empty state below.
        ss.codePayback = 20;
        ss.inviteGift = 10;
        ss.paybacksSum = 3;
        rig.sspanel = SspanelResult<SspanelInviteInfo>::ok(ss);
        Toasts toasts;
        InviteState state(rig.ports(), toasts);
        runTask(state.load());
        QVERIFY(state.sspanelInviteInfo());
        // 3 units become 300 cents on the way through the mapping.
        QCOMPARE(state.availableCommission(), 300LL);
        runTask(state.generateCode());
        // Refused before the port is called: this panel does not generate codes by request.
        QCOMPARE(rig.generates, 0);
        QCOMPARE(toasts.shown.last(), english().generateCodeUnavailable());
        // No generate pill; the empty state names no button; the rules skip the missing step 4.
        InviteView view(state);
        view.resize(400, 1600);
        QVERIFY(!view.findChild<QWidget*>(QStringLiteral("invite.generate")));
        QVERIFY(view.findChild<QWidget*>(QStringLiteral("invite.rule.3")));
        QVERIFY(!view.findChild<QWidget*>(QStringLiteral("invite.rule.4")));
        QVERIFY(view.findChild<QWidget*>(QStringLiteral("invite.empty")));
        // The number of invited users was not set, and the label shows 0 for it.
        QCOMPARE(view.findChild<QLabel*>(QStringLiteral("invite.invited"))->text(), english().timesSuffix(0));
    }

    void pageTiles() {
        Rig rig;
        rig.config = commConfig({"USDT"}, 100);
        rig.fetched = ApiResult<InviteInfo>::success(infoWith(0, 150));
        Toasts toasts;
        InviteState state(rig.ports(), toasts);
        // Built before the load, so the same view has to follow the state from loading to loaded.
        InviteView view(state);
        // Asks whether the part would be visible if the view were; the view itself is not shown
        // here.
        QVERIFY(view.findChild<QWidget*>(QStringLiteral("invite.loading"))->isVisibleTo(&view));
        runTask(state.load());
        // The scripted rate is 150, and the label shows it limited to 100.
        QCOMPARE(view.findChild<QLabel*>(QStringLiteral("invite.rate"))->text(), QStringLiteral("100%"));
        // With 0 cents available both tiles are there but disabled: there is nothing to transfer,
        // and 0 is below the minimum of 100.
        QVERIFY(!view.findChild<QAbstractButton*>(QStringLiteral("invite.transfer"))->isEnabled());
        QVERIFY(!view.findChild<QAbstractButton*>(QStringLiteral("invite.withdraw"))->isEnabled());
        QCOMPARE(view.findChild<QLabel*>(QStringLiteral("invite.total"))->text(), QStringLiteral("$0.00"));
        rig.transferFeature = false;
        // The feature flag sends no signal of its own, so the view is told by hand.
        emit state.changed();
        // findChild also finds hidden widgets, so this demands that the section is gone from the
        // tree and not just out of sight.
        QVERIFY(!view.findChild<QWidget*>(QStringLiteral("invite.actions")));

        // Codes with their links: several entries page with dots.
        InviteInfo info = infoWith(500);
        // A code together with the number of times it was used, which the label further down
        // shows.
        info.codes = {InviteCode{QStringLiteral("AB12"), 3}};
        rig.fetched = ApiResult<InviteInfo>::success(info);
        InviteUrlConfig one, two;
        one.url = QStringLiteral("https://one.example/");
        two.url = QStringLiteral("https://two.example");
        two.name = QStringLiteral("Mirror");
        rig.entries = {one, two};
        runTask(state.load());
        QCOMPARE(view.findChild<QLabel*>(QStringLiteral("invite.code.0.used"))->text(),
                 english().usedTimesCount(3));
        auto* pages = view.findChild<QWidget*>(QStringLiteral("invite.links.AB12.pages"));
        QVERIFY(pages && pages->height() == 120);
        // The object names count from 0 and the label from 1, so page 1 of two reads "2/2".
        QCOMPARE(view.findChild<QLabel*>(QStringLiteral("invite.links.AB12.1.position"))->text(),
                 QStringLiteral("2/2"));
        auto* dots = view.findChild<DotPager*>(QStringLiteral("invite.links.AB12.dots"));
        // Stands in for a tap on the second dot and moves the pager to the second link.
        emit dots->currentChanged(1);
        QTest::mouseClick(view.findChild<QAbstractButton*>(QStringLiteral("invite.links.AB12.1.copy")),
                          Qt::LeftButton);
        // Built from the second entry, which sets neither path nor parameter and so takes the
        // defaults. The button beside the code copies the bare code instead.
        QCOMPARE(rig.clipboard.text, QStringLiteral("https://two.example/#/register?code=AB12"));
        QTest::mouseClick(view.findChild<QAbstractButton*>(QStringLiteral("invite.code.0.copy")),
                          Qt::LeftButton);
        QCOMPARE(rig.clipboard.text, QStringLiteral("AB12"));
    }

    // The dialogs through a navigator: bad input keeps them open, good input closes them.
    void dialogs() {
        AppServices services;
        Navigator nav(services);
        nav.resize(400, 700);
        nav.show();
        std::optional<qint64> cents;
        bool transferDone = false;
        // The question is asked in a detached coroutine, so the test can type and click while the
        // dialog is open. Waiting for it here would block, as nobody would be left to answer.
        startDetached(QStringLiteral("test: "), [&]() -> QCoro::Task<> {
            QCoro::Task<std::optional<qint64>> asking = askTransfer(nav, 2000, QStringLiteral("$"));
            cents = co_await std::move(asking);
            transferDone = true;
        });
        // Lets the pending events run before the dialog is looked up.
        QCoreApplication::processEvents();
        auto* transfer = nav.findChild<TransferDialog*>(QStringLiteral("transfer"));
        QVERIFY(transfer);
        QVERIFY(
            nav.findChild<QLabel*>(QStringLiteral("transfer.caption"))->text().contains(QStringLiteral("$")));
        // One cent more than the 2000 on offer. The confirm click must leave the dialog open, so
        // the coroutine is still waiting afterwards.
        transfer->amount()->setText(QStringLiteral("20.01"));
        QTest::mouseClick(nav.findChild<QAbstractButton*>(QStringLiteral("transfer.confirm")),
                          Qt::LeftButton);
        QCoreApplication::processEvents();
        QVERIFY(!transferDone);
        transfer->amount()->setText(QStringLiteral("12.34"));
        QTest::mouseClick(nav.findChild<QAbstractButton*>(QStringLiteral("transfer.confirm")),
                          Qt::LeftButton);
        // Closing may take several event-loop turns, so the end of the coroutine is polled for.
        QTRY_VERIFY(transferDone);
        QCOMPARE(cents.value_or(0), 1234LL);

        // The method and the account, in this order; empty until the dialog is answered.
        std::optional<std::pair<QString, QString>> chosen;
        bool withdrawDone = false;
        startDetached(QStringLiteral("test: "), [&]() -> QCoro::Task<> {
            QCoro::Task<std::optional<std::pair<QString, QString>>> asking =
                askWithdraw(nav, 5000, {"alipay", "usdt", "Bank"});
            chosen = co_await std::move(asking);
            withdrawDone = true;
        });
        QCoreApplication::processEvents();
        auto* withdraw = nav.findChild<WithdrawDialog*>(QStringLiteral("withdraw"));
        QVERIFY(withdraw);
        // The dialog puts USDT first by itself, selects it, and asks for the matching kind of
        // account in the placeholder.
        QCOMPARE(withdraw->methods(), (QStringList{"usdt", "alipay", "Bank"}));
        QCOMPARE(withdraw->selectedMethod(), QStringLiteral("usdt"));
        QCOMPARE(withdraw->account()->edit()->placeholderText(), english().enterUsdtAddress());
        // The index counts from 0 in the shown order, so 2 is "Bank". The placeholder has to
        // change with the choice.
        QTest::mouseClick(nav.findChild<QAbstractButton*>(QStringLiteral("withdraw.method.2")),
                          Qt::LeftButton);
        QCOMPARE(withdraw->account()->edit()->placeholderText(), english().enterBankCardNumber());
        // An account of blanks alone counts as empty and keeps the dialog open.
        withdraw->account()->setText(QStringLiteral("   "));
        QTest::mouseClick(nav.findChild<QAbstractButton*>(QStringLiteral("withdraw.confirm")),
                          Qt::LeftButton);
        QCoreApplication::processEvents();
        QVERIFY(!withdrawDone);
        // The blanks at both ends are cut off, while the one between the groups stays.
        withdraw->account()->setText(QStringLiteral(" 6222 0000 "));
        QTest::mouseClick(nav.findChild<QAbstractButton*>(QStringLiteral("withdraw.confirm")),
                          Qt::LeftButton);
        QTRY_VERIFY(withdrawDone);
        QCOMPARE(chosen->first, QStringLiteral("Bank"));
        QCOMPARE(chosen->second, QStringLiteral("6222 0000"));
    }

    // The whole page against the fake panel: load, generate, transfer and withdraw.
    void againstTheFakePanel() {
        PanelFixture f(FakePanelFamily::v3board);
        const QString email = QStringLiteral("lena@example.com");
        f.panel.addAccount(email, QStringLiteral("pw"));
        // The balance is in cents and is set before the sign-in, so the first load already finds
        // it.
        f.panel.account(email)->user["commission_balance"] = 2000;
        f.signIn(email);
        // Declared before the ports and the state, whose lambdas refer to it, so it outlives them.
        InviteApi api(f.network.get(), &f.tokens, f.appConfig.service());
        // refreshUser, the clipboard and the link ports are left unset. The state has to complete
        // a transfer without a user refresh to call.
        InvitePorts ports;
        ports.panelType = [] { return PanelType::v3board; };
        ports.commissionTransfer = [] { return true; };
        ports.fetch = [&api] { return api.fetch(); };
        ports.generate = [&api] { return api.generate(); };
        ports.withdraw = [&api](QString m, QString a) { return api.withdraw(m, a); };
        ports.transfer = [&api](qint64 c) { return api.transfer(c); };
        ports.commConfig = [] { return std::optional(commConfig({"支付宝", "USDT"}, 100)); };
        Toasts toasts;
        InviteState state(std::move(ports), toasts);
        runTask(state.load());
        QCOMPARE(state.availableCommission(), 2000LL);
        QVERIFY(state.inviteInfo()->codes.isEmpty());
        runTask(state.generateCode());
        // The new code comes from a reload of the panel's data, since the port's own answer is the
        // code's text and not an info.
        QCOMPARE(state.inviteInfo()->codes.size(), 1);
        runTask(state.submitTransfer(1234));
        // The panel is sent whole cents, not currency units.
        QVERIFY(f.lastBody(QStringLiteral("/api/v1/user/transfer")) == (Json{{"transfer_amount", 1234}}));
        // 2000 - 1234 = 766, read back from the panel by a reload that may end after the
        // transfer's task. What is left is still above the minimum of 100, so a withdrawal remains
        // possible.
        QTRY_COMPARE(state.availableCommission(), 766LL);
        runTask(state.submitWithdraw(QStringLiteral("USDT"), QStringLiteral("T123")));
        // The withdrawal goes out as a ticket that carries the method and the account.
        QVERIFY(f.lastBody(QStringLiteral("/api/v1/user/ticket/withdraw")) ==
                (Json{{"withdraw_method", "USDT"}, {"withdraw_account", "T123"}}));
        QVERIFY(toasts.shown.contains(english().withdrawalSubmitted()));
        // The reload that follows runs out before the panel goes.
        QTRY_VERIFY(!state.loading());
    }

    // Closing the page while a load is out changes nothing afterwards.
    void closedPageDropsLateAnswers() {
        Rig rig;
        // Makes the fetch wait one turn, which leaves a gap in which the state can be deleted.
        rig.hold = true;
        // A failure, because it would show a toast if it were still handled. A late success would
        // leave nothing in the list to notice.
        rig.fetched = ApiResult<InviteInfo>::failure(QStringLiteral("late"));
        Toasts toasts;
        auto* state = new InviteState(rig.ports(), toasts);
        // Runs at once up to the held fetch, so the load is truly out when the state goes.
        QCoro::Task<> loading = state->load();
        delete state;
        // The task outlives the state and is run to its end, since otherwise the late answer would
        // not arrive and the check below would prove nothing.
        runTask(std::move(loading));
        QVERIFY(toasts.shown.isEmpty());
    }
};

TELVO_TEST(InviteStateTest)
#include "InviteStateTest.moc"
