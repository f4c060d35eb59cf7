/*
 * Drives SupportWebPage in a real web engine and checks it from both ends: scripts run inside the
 * page through js(), while the C++ side is watched through its closed signal, the captured log and
 * the recording Opener. Page work is asynchronous, so the tests wait for loading() to turn false,
 * then for a script condition, and only then assert. The locale, theme and assets directory are
 * process-wide, so the tests that change them put the locale and directory back. Without an xcb or
 * wayland display the whole class is skipped.
 */
#include "base/AppPaths.h"
#include "l10n/Localizations.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"
#include "ui/common/ExternalUrl.h"
#include "ui/state/support/CustomerService.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/OrvaneTheme.h"
#include "ui/web/SupportWebPages.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {
// Records the URLs in the order they are handed over and reports success, so a test can check what
// would have gone to the browser without starting one.
class Opener : public UrlOpener {
public:
    QList<QUrl> opened;
    bool open(const QUrl& url) override {
        opened.append(url);
        return true;
    }
};

// Makes the asynchronous runJavaScript look synchronous by running the event loop until the
// callback has stored the value, for at most 10 seconds. A script that gives no answer yields a
// marker text, which then shows up in a failed string comparison.
QVariant js(QWebEnginePage* page, const QString& code) {
    QVariant out;
    bool done = false;
    page->runJavaScript(code, [&](const QVariant& v) {
        out = v;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        return QStringLiteral("<no answer>");
    return out;
}

// The engine page under a support page, once its view is made.
QWebEnginePage* enginePage(const SupportWebPage& page) {
    // The lookup goes by object name and gives null while no such view exists, so callers wait for
    // loading() to end before they use the result.
    auto* view = page.findChild<QWebEngineView*>(QStringLiteral("supportWeb.view"));
    return view ? view->page() : nullptr;
}

// Asks the page again and again until the condition holds. Conditions are written to give a real
// boolean, for example with !!, because an object arrives as a map and a map converts to false.
bool waitForJs(QWebEnginePage* page, const QString& condition) {
    return QTest::qWaitFor([&] { return js(page, condition).toBool(); }, 15000);
}

QString bridgeText(const Json& data) {
    return CustomerService::encodeBridge(data);
}

// Whether a real display (and so the web engine) is there.
bool haveDisplay() {
    return QGuiApplication::platformName() == QLatin1String("xcb") ||
           QGuiApplication::platformName() == QLatin1String("wayland");
}
} // namespace

// The bridge pages in a real web view: the data reach the page, "close" closes it, the file
// hand-off survives awkward names, links leave through the browser rules.
class SupportWebPageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // A skip in initTestCase skips the test functions of the class as well, so none of them
        // needs its own display check.
        if (!haveDisplay())
            QSKIP("No display for the web engine (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    }

    void chatwootBridgeReadsItsDataAndCloses() {
        Opener opener;
        LogCapture log;
        // An installation on a closed local port: the widget script fails at once, never the internet.
        Json data = {{"base_url", "http://127.0.0.1:9"},
                     {"website_token", "tok"},
                     {"i18n", {{"lang", "ar"}, {"direction", "rtl"}, {"title", "الدعم"}, {"loading", "…"}}},
                     {"name", "名字 \"quoted\""}};
        // The opener and the log are declared before the page, so they are destroyed after it and
        // the pointer passed here stays valid for the page's whole life.
        SupportWebPage page(SupportWebPage::Kind::chatwootBridge, bridgeText(data), &opener, nullptr);
        QSignalSpy closed(&page, &SupportWebPage::closed);
        page.resize(400, 700);
        page.show();
        QVERIFY(QTest::qWaitFor([&] { return !page.loading(); }, 20000));
        // The end of loading and the presence of the data are awaited separately, so the reads
        // below do not depend on which comes first.
        QVERIFY(waitForJs(enginePage(page), QStringLiteral("!!window.bridgeData")));
        // Chinese characters and double quotes must come through the encoding unchanged; a quoting
        // mistake on the way would cut or alter this name.
        QCOMPARE(js(enginePage(page), QStringLiteral("window.bridgeData.name")).toString(),
                 QString::fromUtf8("名字 \"quoted\""));
        QCOMPARE(js(enginePage(page), QStringLiteral("document.documentElement.dir")).toString(),
                 QStringLiteral("rtl"));

        // The capitalised word is sent first as a negative case. Waiting for its log line proves
        // that the message has reached the C++ side, so the zero count that follows is not just a
        // check made too early.
        js(enginePage(page), QStringLiteral("TelvoBridge.postMessage('Close')"));
        QVERIFY(QTest::qWaitFor(
            [&] { return log.contains(QStringLiteral("[ChatwootBridge] 收到消息: Close")); }, 5000));
        // Only the exact lower-case word closes the page: "Close" is logged and leaves the count
        // at 0, "close" raises it to 1.
        QCOMPARE(closed.size(), 0);
        js(enginePage(page), QStringLiteral("TelvoBridge.postMessage('close')"));
        QVERIFY(QTest::qWaitFor([&] { return closed.size() == 1; }, 5000));
        QVERIFY(log.contains(QStringLiteral("[ChatwootBridge] 收到消息: Close")));
    }

    void customBridgeHandsPickedFilesToThePage() {
        Opener opener;
        LogCapture log;
        QTemporaryDir dir;
        // Double quote, apostrophes and a space together: a name pasted unescaped into a script
        // string would end that string early.
        const QString path = dir.filePath(QStringLiteral("we\"ird 'name'.pdf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 tiny");
        // Closing flushes the 13 bytes to disk before the page reads the file.
        file.close();
        // Stands in for an operator's own snippet. Its change listener stores name, type and size
        // in one string for the test to read back, and its console line carries a token for the
        // log check further down.
        const QString script = QStringLiteral(
            "<input type=\"file\" id=\"f\" accept=\"image/*,.pdf\">"
            "<script>document.getElementById('f').addEventListener('change', function (e) {"
            " var f = e.target.files[0]; window.gotFile = f.name + '|' + f.type + '|' + f.size; });"
            " console.log('operator script ran token=abcdef123456');</script>");
        Json data = {{"script_code", script.toStdString()},
                     {"is_dark", true},
                     {"user_info", nullptr},
                     {"i18n", {{"lang", "en"}, {"direction", "ltr"}}}};
        SupportWebPage page(SupportWebPage::Kind::customBridge, bridgeText(data), &opener, nullptr);
        QString askedFilter;
        // Replaces the file dialog, which would block an unattended run, and keeps the filter the
        // page asked for.
        page.setFilePicker([&](QWidget*, const QString& filter) {
            askedFilter = filter;
            return path;
        });
        page.resize(400, 700);
        page.show();
        QVERIFY(QTest::qWaitFor([&] { return !page.loading(); }, 20000));
        // The receiving function is the page's end of the file hand-off, so the click has to wait
        // until it exists.
        QVERIFY(
            waitForJs(enginePage(page), QStringLiteral("typeof window.__telvoReceiveFile === 'function'")));
        QVERIFY(js(enginePage(page), QStringLiteral("document.body.classList.contains('dark')")).toBool());
        js(enginePage(page), QStringLiteral("document.getElementById('f').click()"));
        QVERIFY(waitForJs(enginePage(page), QStringLiteral("!!window.gotFile")));
        // The name comes back character for character, the type fits the .pdf ending, and 13 is
        // the length of "%PDF-1.4 tiny".
        QCOMPARE(js(enginePage(page), QStringLiteral("window.gotFile")).toString(),
                 QStringLiteral("we\"ird 'name'.pdf|application/pdf|13"));
        QVERIFY(askedFilter.contains(QStringLiteral("*.pdf")));

        // An input added later is intercepted too.
        askedFilter.clear();
        // The closing true makes the script's value a plain boolean instead of the appended
        // element.
        js(enginePage(page),
           QStringLiteral("var i = document.createElement('input'); i.type = 'file'; i.id = 'g';"
                          "document.body.appendChild(i); true"));
        js(enginePage(page), QStringLiteral("document.getElementById('g').click()"));
        // The filter was cleared before, so any text in it now can only come from the second
        // input's request.
        QVERIFY(QTest::qWaitFor([&] { return !askedFilter.isEmpty(); }, 5000));
        // This input has no accept attribute, so the filter admits every file.
        QCOMPARE(askedFilter, QStringLiteral("(*)"));

        // Console lines are logged with secrets hidden.
        QVERIFY(log.contains(QStringLiteral("[WebView Console] info: operator script ran")));
        // The words before the token are still logged, as checked above, but its value must not
        // appear anywhere.
        QVERIFY(log.leaks({QStringLiteral("abcdef123456")}).isEmpty());

        // A plain http link leaves through the browser; the page stays.
        js(enginePage(page), QStringLiteral("location.href = 'http://example.invalid/help'"));
        QVERIFY(QTest::qWaitFor([&] { return opener.opened.size() == 1; }, 5000));
        QCOMPARE(opener.opened[0], QUrl(QStringLiteral("http://example.invalid/help")));
        // A real navigation would have replaced the window object and lost gotFile, so its
        // survival shows that the page was not left.
        QVERIFY(js(enginePage(page), QStringLiteral("!!window.gotFile")).toBool());
    }

    // A page that navigated to another site gets no answer from the channels.
    void theChannelsAnswerOnlyTheBridgeOrigin() {
        Opener opener;
        LogCapture log;
        Json data = {{"script_code", "<p>x</p>"},
                     {"is_dark", false},
                     {"user_info", nullptr},
                     {"i18n", Json::object()}};
        SupportWebPage page(SupportWebPage::Kind::customBridge, bridgeText(data), &opener, nullptr);
        QSignalSpy closed(&page, &SupportWebPage::closed);
        page.show();
        QVERIFY(QTest::qWaitFor([&] { return !page.loading(); }, 20000));
        // Another origin in the same view (an https page, which the rules let in).
        enginePage(page)->setHtml(QStringLiteral("<html><body>other</body></html>"),
                                  QUrl(QStringLiteral("https://other.example/")));
        // The address and the body are both awaited, so the script below surely runs in the new
        // document and not in the old bridge page.
        QVERIFY(QTest::qWaitFor(
            [&] { return enginePage(page)->url().host() == QLatin1String("other.example"); }, 10000));
        QVERIFY(waitForJs(enginePage(page),
                          QStringLiteral("document.body && document.body.textContent === 'other'")));
        // Gives false when the other page has no TelvoBridge object at all. That outcome is
        // accepted too, and then there is no log line to wait for.
        const bool posted = js(enginePage(page),
                               QStringLiteral("window.TelvoBridge ? (TelvoBridge.postMessage('close'), true)"
                                              " : false"))
                                .toBool();
        if (posted)
            QVERIFY(QTest::qWaitFor(
                [&] { return log.contains(QStringLiteral("[WebView] 已忽略其他来源的页面消息")); }, 5000));
        // If a message was posted, its "ignored" log line has been seen by now, so a close it
        // caused would already be counted.
        QCOMPARE(closed.size(), 0);
    }

    // The two bridge pages as the user sees them, in dark (Chinese), light (English) and Arabic: not
    // blank once loaded, and with TELVO_GALLERY_DIR set written there as the gallery's other shots.
    void theBridgePagesArePictured() {
        struct Variant {
            const char* name;
            bool dark;
            const char* locale;
        };
        const Variant variants[] = {{"dark", true, "zh_CN"}, {"light", false, "en"}, {"ar", true, "ar"}};
        const QByteArray dir = qgetenv("TELVO_GALLERY_DIR");
        for (const Variant& v : variants) {
            const AppLocale locale = AppLocale::fromTag(QString::fromLatin1(v.locale));
            // Locale and theme are set before the messages are read and the page is built, so both
            // take on this variant.
            setCurrentAppLocale(locale);
            AppTheme::install(AppTheme::build(OrvaneTheme::current(), v.dark));
            const S& s = currentMessages();
            const bool rtl = s.layoutDirection() == Qt::RightToLeft;
            // Web language tags use a hyphen, so zh_CN becomes zh-CN.
            Json i18n = {{"lang", QString::fromLatin1(v.locale).replace(u'_', u'-').toStdString()},
                         {"direction", rtl ? "rtl" : "ltr"},
                         {"title", s.customerServiceTitle().toStdString()},
                         {"loading", s.loading().toStdString()},
                         {"load_failed", s.loadFailed().toStdString()},
                         {"retry", s.retry().toStdString()},
                         {"guide_title", s.customerServiceReady().toStdString()},
                         {"guide_text", s.supportTeamIntro().toStdString()},
                         {"arrow_text", s.tapBottomRightToStart().toStdString()}};
            // The operator's script is empty here: the page shows its own guide around it.
            const Json custom = {
                {"script_code", ""}, {"is_dark", v.dark}, {"user_info", nullptr}, {"i18n", i18n}};
            // An installation on a closed local port: the widget fails to load, never the internet.
            const Json chatwoot = {{"base_url", "http://127.0.0.1:9"},
                                   {"website_token", "tok"},
                                   {"is_dark", v.dark},
                                   {"i18n", i18n}};
            const std::pair<const char*, SupportWebPage::Kind> pages[] = {
                {"support-web-custom", SupportWebPage::Kind::customBridge},
                {"support-web-chatwoot", SupportWebPage::Kind::chatwootBridge}};
            for (const auto& [name, kind] : pages) {
                // Three variants times two pages give six separate names, such as
                // support-web-custom-dark.
                const QString shotName = QLatin1String(name) + QLatin1Char('-') + QLatin1String(v.name);
                Opener opener;
                LogCapture log;
                SupportWebPage page(
                    kind, bridgeText(kind == SupportWebPage::Kind::customBridge ? custom : chatwoot), &opener,
                    nullptr);
                page.setLayoutDirection(s.layoutDirection());
                page.resize(400, 700);
                page.show();
                QVERIFY2(QTest::qWaitFor([&] { return !page.loading(); }, 20000), qPrintable(shotName));
                QVERIFY(waitForJs(enginePage(page), QStringLiteral("document.readyState === 'complete'")));
                // Both pages follow the app's theme, not the engine's white default.
                QCOMPARE(
                    js(enginePage(page), QStringLiteral("document.body.classList.contains('dark')")).toBool(),
                    v.dark);
                // The engine hands its first frame to the view a moment after the page is ready.
                QImage shot;
                // Samples every seventh pixel in both directions and wants at least nine different
                // colours; an evenly filled frame has one. Each try overwrites shot, so the
                // picture saved below is the very frame that passed.
                const auto painted = [&] {
                    shot = page.grab().toImage();
                    QSet<QRgb> colours;
                    for (int y = 0; y < shot.height(); y += 7)
                        for (int x = 0; x < shot.width(); x += 7)
                            colours.insert(shot.pixel(x, y));
                    return colours.size() > 8;
                };
                QVERIFY2(QTest::qWaitFor(painted, 10000), qPrintable(shotName + " is blank"));
                if (!dir.isEmpty()) {
                    QDir().mkpath(QString::fromLocal8Bit(dir));
                    // An image that cannot be written fails the test instead of going missing
                    // unnoticed.
                    QVERIFY(shot.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + shotName +
                                      QStringLiteral(".png")));
                }
            }
        }
        setCurrentAppLocale(AppLocale::fromTag(QStringLiteral("zh_CN")));
    }

    // The live chat page's waiting line is in the user's language.
    void crispWaitsInTheLocale_data() {
        // The column names must match the QFETCH names in the test function, which runs once for
        // each row.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << "en"
                            << "Connecting to customer service...";
        QTest::newRow("ru") << "ru"
                            << "Подключение к поддержке...";
        QTest::newRow("zh_CN") << "zh_CN"
                               << "正在连接客服...";
    }
    void crispWaitsInTheLocale() {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        setCurrentAppLocale(AppLocale::fromTag(locale));
        Opener opener;
        SupportWebPage page(SupportWebPage::Kind::crisp, QStringLiteral("http://127.0.0.1:9/"), &opener,
                            nullptr);
        // Restored before the first check, so a failure cannot leave the locale changed. It also
        // shows that the line keeps the language the page was built in.
        setCurrentAppLocale(AppLocale::fromTag(QStringLiteral("zh_CN")));
        auto* waiting = page.findChild<QWidget*>(QStringLiteral("supportWeb.loading"));
        QVERIFY(waiting);
        auto* line = waiting->findChild<QLabel*>();
        QVERIFY(line);
        QCOMPARE(line->text(), expected);
    }

    void aMissingAssetClosesWithAToast() {
        AppPaths::setAssetsDirOverride(QStringLiteral("/nonexistent"));
        Opener opener;
        LogCapture log;
        SupportWebPage page(SupportWebPage::Kind::chatwootBridge, QStringLiteral("e30="), &opener, nullptr);
        // The spy is attached after the constructor has returned, so the close has to arrive
        // later, from the event loop, to be counted.
        QSignalSpy closed(&page, &SupportWebPage::closed);
        QVERIFY(QTest::qWaitFor([&] { return closed.size() == 1; }, 5000));
        // The override affects the whole process, so it is undone as soon as the page has reported
        // its failure.
        AppPaths::setAssetsDirOverride(QString());
        QVERIFY(log.contains(QStringLiteral("[ChatwootBridge] 初始化失败: ")));
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included below it.
TELVO_TEST(SupportWebPageTest)
#include "SupportWebPageTest.moc"
