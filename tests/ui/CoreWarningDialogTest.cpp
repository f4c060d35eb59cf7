/*
 * Pins what a core warning turns into: first the texts, colour and buttons computed from its type
 * and JSON payload, then the dialog that RootView shows for it. The content tests call
 * coreWarningContent directly, without a window. The dialog tests reach it by two paths, through
 * CoreWarningBus as a running app would and through showCoreWarningDialog, whose task ends after
 * the user has answered. Widgets are looked up by object name, so renaming one in the dialog
 * breaks these tests.
 */
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/TestMain.h"

#include "l10n/Localizations.h"
#include "ui/screens/root/RootView.h"
#include "ui/state/root/CoreWarningContent.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

// The warning table and the one-at-a-time dialog over the root navigator.
class CoreWarningDialogTest : public QObject {
    Q_OBJECT

    static QString labelText(QWidget& root, const char* name) {
        const QLabel* label = root.findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    }

private slots:
    // The expected strings below are English literals. This runs before the data functions too, so
    // currentMessages() in table_data() already answers in English.
    void initTestCase() { setCurrentAppLocale(AppLocale("en")); }

    void table_data() {
        // Qt Test wants a cell to have exactly its column's type. The enum is therefore stored as
        // int here and cast back in table(), while plain string literals become QString by
        // themselves.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("firstStep");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QString>("fatal");
        QTest::addColumn<QColor>("color");
        const QString general = currentMessages().issuePersistsContact();
        // The step names the last part of the path: "/opt/telvo/bin/telvo-core" must come out as
        // "telvo-core".
        QTest::newRow("antivirus: file name only")
            << int(CoreWarningType::antivirusBlocked) << R"({"corePath":"/opt/telvo/bin/telvo-core"})"
            << "1. Add \"telvo-core\" to antivirus whitelist" << general << "" << kWarningOrange;
        // A payload without corePath still yields the step, with nothing between the quotes.
        QTest::newRow("antivirus: no path")
            << int(CoreWarningType::antivirusBlocked) << "{}"
            << "1. Add \"\" to antivirus whitelist" << general << "" << kWarningOrange;
        // A known exit code replaces the general tip by one that carries the number, here 1.
        QTest::newRow("crash with exit code") << int(CoreWarningType::unknownCrash) << R"({"exitCode":1})"
                                              << "1. Restart the application"
                                              << "If the problem persists, contact support (error code: 1)"
                                              << "" << kWarningOrange;
        QTest::newRow("crash without exit code")
            << int(CoreWarningType::unknownCrash) << "{}"
            << "1. Restart the application" << general << "" << kWarningOrange;
        // The fatal text travels in its own field and leaves the general tip in place. No first
        // step is expected for this type.
        QTest::newRow("parse error with fatal line")
            << int(CoreWarningType::configParseError) << R"({"fatal":"yaml: line 3: bad indent"})"
            << "" << general << "yaml: line 3: bad indent" << kWarningOrange;
        QTest::newRow("parse error, empty fatal")
            << int(CoreWarningType::configParseError) << R"({"fatal":""})"
            << "" << general << "" << kWarningOrange;
        // The one row here with kErrorRed, and with a tip of its own instead of the general one.
        QTest::newRow("old macOS is red") << int(CoreWarningType::osVersionUnsupported) << "{}"
                                          << "1. Upgrade macOS to 11 (Big Sur) or later"
                                          << "Core engine requires macOS 11 Big Sur minimum"
                                          << "" << kErrorRed;
    }
    void table() {
        QFETCH(int, type);
        QFETCH(QString, payload);
        QFETCH(QString, firstStep);
        QFETCH(QString, tip);
        QFETCH(QString, fatal);
        QFETCH(QColor, color);
        const CoreWarning warning{CoreWarningType(type), json::parseOrThrow(payload)};
        const CoreWarningContent c =
            coreWarningContent(warning, currentMessages(), QStringLiteral("10.15.7"));
        // value(0) gives an empty string for an empty list, so rows without steps need no special
        // case and cannot read out of range.
        QCOMPARE(c.steps.value(0), firstStep);
        QCOMPARE(c.tip, tip);
        QCOMPARE(c.fatal, fatal);
        QCOMPARE(c.color, color);
    }

    void buttonsAndVersionText() {
        const S& t = currentMessages();
        // Only the type is given, so the payload keeps its default. The last argument is the macOS
        // version, here unknown.
        const auto noAdmin = coreWarningContent({CoreWarningType::macSystemProxyNoAdmin}, t, std::nullopt);
        QCOMPARE(noAdmin.action, CoreWarningContent::Action::openSystemSettings);
        QVERIFY(noAdmin.actionFirst);
        const auto tun = coreWarningContent({CoreWarningType::tunStartFailedNeedsAuth}, t, std::nullopt);
        QCOMPARE(tun.action, CoreWarningContent::Action::reauthorize);
        QVERIFY(!tun.actionFirst);
        // This warning consists of explanation and action alone; a tip or step added to it fails
        // here.
        QVERIFY(tun.tip.isEmpty() && tun.steps.isEmpty());
        const auto old = coreWarningContent({CoreWarningType::osVersionUnsupported}, t, std::nullopt);
        // Without a version the sentence is still complete, because the localized word for
        // "unknown" fills the gap.
        QCOMPARE(old.explanation, t.macosTooOld(t.unknown()));
        // The text holds both "10.15" and "10.15.7". The longer one after "Version" must win, so
        // taking the first number found would fail.
        QCOMPARE(macOsVersionFrom("macOS 10.15 Version 10.15.7 (Build 19H2)"),
                 std::optional<QString>("10.15.7"));
        // A version number alone is not enough: "22.04" belongs to another system and gives no
        // value.
        QCOMPARE(macOsVersionFrom("Ubuntu 22.04"), std::nullopt);
    }

    void secondWarningWhileOpenIsDropped() {
        FakeClock clock;
        // The bus is declared before root and so outlives it, which matters because services hands
        // the root a bare pointer to it.
        CoreWarningBus bus;
        AppServices services;
        services.coreWarnings = &bus;
        RootView root(services, {});
        root.show();
        // Both warnings are sent before the event loop runs again, so the second arrives while the
        // first is being opened or already open.
        bus.send({CoreWarningType::unknownCrash, Json::object()});
        bus.send({CoreWarningType::configParseError, Json::object()});
        QTRY_VERIFY(root.coreWarningShowing());
        // One more round of events gives a second dialog the chance to appear. Without it the
        // negative check below could pass too early.
        QCoreApplication::processEvents();
        QVERIFY(root.findChild<QWidget*>("coreWarning.unknownCrash"));
        QVERIFY(!root.findChild<QWidget*>("coreWarning.configParseError"));
        root.findChild<QPushButton*>("coreWarning.dismiss")->click();
        QTRY_VERIFY(!root.coreWarningShowing());
        // Closing the first dialog must free the slot: the same type that was dropped before is
        // now shown when sent anew.
        bus.send({CoreWarningType::configParseError, Json::object()});
        QTRY_VERIFY(root.findChild<QWidget*>("coreWarning.configParseError"));
    }

    void reauthorizeReportsTheOutcome_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("toast");
        QTest::newRow("cancelled") << int(CoreInstallResult::userCancelled) << "Authorization cancelled.";
        QTest::newRow("installed") << int(CoreInstallResult::installed)
                                   << "Authorization successful. Please reconnect TUN.";
        QTest::newRow("failed") << int(CoreInstallResult::failed)
                                << "Authorization failed. Please try again.";
    }
    // Runs the reauthorize button from click to toast, with the installer replaced by a coroutine
    // that returns the row's result at once.
    void reauthorizeReportsTheOutcome() {
        QFETCH(int, result);
        QFETCH(QString, toast);
        FakeClock clock;
        AppServices services;
        QStringList toasts;
        RootPorts ports;
        // The list is captured by reference and declared before root, so it is still there for
        // whatever root does until its destruction.
        ports.toast = [&toasts](const QString& text) { toasts.append(text); };
        RootView root(services, std::move(ports));
        root.show();
        // The coroutine reads result out of the lambda object, not out of a copy in its own frame.
        // The lambda must therefore live until the coroutine is done, which holding it in root
        // ensures.
        root.installTunCore = [result]() -> QCoro::Task<CoreInstallResult> {
            co_return CoreInstallResult(result);
        };
        // A QCoro task starts at once and runs to its first suspension. The dialog then waits for
        // an answer, so the task is kept and finished further down.
        QCoro::Task<> shown = root.showCoreWarningDialog({CoreWarningType::tunStartFailedNeedsAuth});
        QCoreApplication::processEvents();
        root.findChild<QPushButton*>("coreWarning.action")->click();
        runTask(std::move(shown));
        QVERIFY(!root.coreWarningShowing());
        // Comparing the whole list also proves that no second toast was sent.
        QCOMPARE(toasts, QStringList{toast});
    }
};

// Q_OBJECT inside a .cpp file needs the .moc include that follows; without it the generated code
// for the slots is not linked.
TELVO_TEST(CoreWarningDialogTest)
#include "CoreWarningDialogTest.moc"
