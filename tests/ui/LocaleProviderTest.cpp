/*
 * Checks how the app picks its locale at start, and how a later change is saved, announced and
 * carried into open views, Qt's own texts and painted rows. The locale tests build their own
 * LocaleProvider and, where it matters, swap in lambdas for the configuration, the system locale
 * and the tray. The chosen locale is also held process-wide, so cleanup() sets zh_CN back between
 * tests, and init() gives each run a new storage file. Asynchronous calls go through runTask(), so
 * their results are checked right after.
 */
#include "ui/state/LocaleProvider.h"
#include "l10n/Localizations.h"
#include "storage/SecureStorage.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/ScopedInstance.h"
#include "support/TestMain.h"
#include "ui/kit/View.h"
#include "ui/screens/account/AccountRows.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

// A view that writes one text of its tree's table, as the pages do in retranslate().
class CancelView : public View {
public:
    // The label must exist before retranslate() writes to it, so it is made in the initialiser
    // list and the call stands in the body.
    explicit CancelView(QWidget* parent) : View(parent), label(new QLabel(this)) { retranslate(); }
    void retranslate() override { label->setText(textsFor(this).cancel()); }
    QLabel* label;
};

class LocaleProviderTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<SecureStorage> store;
    int serial = 0;

private slots:
    void init() {
        // QTest runs init() before each data row too, so the serial number keeps a locale saved by
        // one row out of the next: secure-1.dat, secure-2.dat and so on.
        store = std::make_unique<SecureStorage>(dir.filePath(QStringLiteral("secure-%1.dat").arg(++serial)));
        m_secureStorageScope.emplace(store.get());
    }
    void cleanup() {
        // The scope was given a bare pointer, so it has to end before the store is deleted.
        m_secureStorageScope.reset();
        store.reset();
        setCurrentAppLocale(AppLocale("zh", "CN"));
    }

    // The rows walk down the order of choice: the default when i18n is disabled, then a supported
    // saved tag, the exact system locale, its language, the default if supported, en_US if
    // supported, the first supported one and at last zh_CN.
    void startLocale_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("defaultLocale");
        QTest::addColumn<QStringList>("supported");
        QTest::addColumn<QString>("saved");  // empty: nothing saved
        QTest::addColumn<QString>("system"); // language_country, "en_" without a country
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("disabled: the default wins over the saved choice")
            << false << "en_US" << QStringList{"zh_CN", "ja"} << "ja"
            << "zh_CN"
            << "en_US"
            << "[LocaleProvider] i18n disabled, using defaultLocale: en_US";
        QTest::newRow("saved and supported") << true << "zh_CN" << QStringList{"zh_CN", "ja"} << "ja"
                                             << "en_US"
                                             << "ja"
                                             << "[LocaleProvider] Restored saved locale: ja";
        // The saved tag is matched whole: ja_JP is not in the list though ja is. The result would
        // be ja either way, so the log line is what shows that the system language decided.
        QTest::newRow("saved but unsupported; system language matches")
            << true << "zh_CN" << QStringList{"zh_CN", "ja"} << "ja_JP"
            << "ja_JP"
            << "ja"
            << "[LocaleProvider] Auto-matched system language: ja (system: ja_JP)";
        QTest::newRow("system locale exactly") << true << "zh_CN" << QStringList{"zh_CN", "zh_TW"} << ""
                                               << "zh_TW"
                                               << "zh_TW"
                                               << "[LocaleProvider] Auto-matched system locale: zh_TW";
        // The language zh is enough: zh_TW picks the supported zh_CN, ahead of the default en,
        // which is supported too.
        QTest::newRow("system language only") << true << "en" << QStringList{"zh_CN", "en"} << ""
                                              << "zh_TW"
                                              << "zh_CN"
                                              << "[LocaleProvider] Auto-matched system language";
        QTest::newRow("system without a country") << true << "zh_CN" << QStringList{"en_US"} << ""
                                                  << "en_"
                                                  << "en_US"
                                                  << "(system: en_)";
        QTest::newRow("publisher default")
            << true << "ko" << QStringList{"ko", "ja"} << ""
            << "ru_RU"
            << "ko"
            << "[LocaleProvider] No match, falling back to publisher defaultLocale: ko";
        // en_US wins although ja comes first in the list; the next row, without en_US, takes the
        // first entry.
        QTest::newRow("en_US when the default is not offered")
            << true << "ar" << QStringList{"ja", "en_US"} << ""
            << "ru_RU"
            << "en_US"
            << "[LocaleProvider] No match (defaultLocale not in supportedLocales), defaulting to en_US";
        QTest::newRow("first supported") << true << "ar" << QStringList{"ja", "ko"} << ""
                                         << "ru_RU"
                                         << "ja"
                                         << "[LocaleProvider] No match, using first supported: ja";
        QTest::newRow("nothing supported") << true << "ar" << QStringList{} << ""
                                           << "ru_RU"
                                           << "zh_CN"
                                           << "";
    }
    void startLocale() {
        QFETCH(bool, enabled);
        QFETCH(QString, defaultLocale);
        QFETCH(QStringList, supported);
        QFETCH(QString, saved);
        QFETCH(QString, system);
        QFETCH(QString, chosen);
        QFETCH(QString, logLine);
        if (!saved.isEmpty())
            QVERIFY(runTask(SecureStorage::write("user_locale", saved)));
        LocaleProvider provider;
        provider.i18nConfig = [&] {
            I18nConfig c;
            c.enabled = enabled;
            c.defaultLocale = defaultLocale;
            c.supportedLocales = supported;
            return c;
        };
        const QStringList sys = system.split('_');
        // "en_" splits into "en" and an empty string, and value(1) would also give an empty string
        // if there were no second part.
        provider.systemLocale = [&] { return AppLocale(sys.value(0), sys.value(1)); };
        // The spy and the log capture must be in place before init() runs, or what it emits and
        // logs would be missed.
        QSignalSpy changed(&provider, &LocaleProvider::changed);
        LogCapture log;
        runTask(provider.init());
        QCOMPARE(provider.locale(), parseLocaleTag(chosen));
        QCOMPARE(changed.count(), 0); // before any view: nothing to tell
        if (!logLine.isEmpty())
            QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
        // Code without a view reads the same locale.
        QCOMPARE(currentAppLocale(), parseLocaleTag(chosen));
    }

    void changeIsSavedAndTold() {
        LocaleProvider provider;
        provider.i18nConfig = [] { return I18nConfig{}; };
        int trayRebuilds = 0;
        provider.rebuildTray = [&] { ++trayRebuilds; };
        QSignalSpy changed(&provider, &LocaleProvider::changed);

        runTask(provider.setLocale("zh_CN")); // the current one: nothing happens
        QCOMPARE(changed.count(), 0);
        // Setting the same locale writes nothing, so storage still holds no choice of the user and
        // the read gives an empty optional.
        QVERIFY(!runTask(SecureStorage::read("user_locale")));

        runTask(provider.setLocale("ja"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(trayRebuilds, 1);
        QCOMPARE(runTask(SecureStorage::read("user_locale")), std::optional<QString>("ja"));
        QCOMPARE(provider.messages().cancel(), lookupLocalizations(AppLocale("ja")).cancel());
        QCOMPARE(currentMessages().cancel(), lookupLocalizations(AppLocale("ja")).cancel());
    }

    // Qt's own texts (standard buttons, edit menus) follow the app's locale.
    void qtOwnTextsFollow() {
        LocaleProvider provider;
        if (!QFileInfo::exists(provider.qtTranslationsDir + "/qtbase_ja.qm"))
            QSKIP("Qt's translations are not installed");
        runTask(provider.setLocale("ja"));
        QVERIFY(provider.hasQtTranslator());
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("キャンセル"));
        // Without a matching translation translate() returns its source text, so an English result
        // shows that the Japanese translator no longer answers.
        runTask(provider.setLocale("en"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    }

    // Pages open when the language changes show the new one and its direction at once, nested
    // ones as well, and go back the same way.
    void openViewsFollowAtOnce() {
        LocaleProvider provider;
        runTask(provider.setLocale("en"));
        QWidget root;
        auto* page = new CancelView(&root);
        // The plain widget between the two views makes sure the change reaches views deeper in the
        // tree, not just direct children.
        auto* nested = new CancelView(new QWidget(page));
        followLocale(provider, &root);
        QCOMPARE(nested->label->text(), QStringLiteral("Cancel"));
        QCOMPARE(nested->layoutDirection(), Qt::LeftToRight);

        runTask(provider.setLocale("ar"));
        const QString arabic = lookupLocalizations(AppLocale("ar")).cancel();
        QCOMPARE(page->label->text(), arabic);
        QCOMPARE(nested->label->text(), arabic);
        QCOMPARE(nested->layoutDirection(), Qt::RightToLeft);

        runTask(provider.setLocale("en"));
        QCOMPARE(nested->label->text(), QStringLiteral("Cancel"));
        QCOMPARE(page->layoutDirection(), Qt::LeftToRight);
    }

    // A painted row lays its text out by its own direction: after a switch to Arabic its title
    // sits at the right, beside the icon, as on a page opened in Arabic.
    void paintedRowsMirrorAfterASwitch() {
        LocaleProvider provider;
        runTask(provider.setLocale("en"));
        QWidget root;
        root.resize(320, 64);
        // A mid grey under the row, so its text shows whatever the theme's text colour.
        QPalette grey = root.palette();
        // Black text differs from 128 by 128 and white by 127, both well over the threshold of 60
        // used below.
        grey.setColor(QPalette::Window, QColor(128, 128, 128));
        root.setPalette(grey);
        auto* row = new EntryRow(QStringLiteral("row"), Icon::language, &root);
        row->setTexts(QStringLiteral("ABC"), QString());
        row->setGeometry(0, 0, 320, 64);
        followLocale(provider, &root);
        // The rightmost inked column of the text area (the icon tile and the chevron left out).
        const auto inkEnd = [row] {
            const QImage image = row->grab().toImage();
            // The background is sampled at x = 160, y = 2, above the band of y 8 to 55 that is
            // searched for text.
            const QColor back = image.pixelColor(row->width() / 2, 2);
            int end = -1;
            // At a width of 320 this scans x from 40 to 259. Since x rises, the last hit is the
            // rightmost, and -1 means no ink was found.
            for (int x = 40; x < row->width() - 16 - 40 - 4; ++x)
                for (int y = 8; y < row->height() - 8; ++y)
                    if (const QColor c = image.pixelColor(x, y);
                        qMax(qAbs(c.red() - back.red()),
                             qMax(qAbs(c.green() - back.green()), qAbs(c.blue() - back.blue()))) > 60)
                        end = x;
            return end;
        };
        // Above 0 rules out the -1 of a row without ink; below 160 puts the text in the left half.
        QVERIFY(inkEnd() > 0 && inkEnd() < row->width() / 2);
        runTask(provider.setLocale("ar"));
        QCOMPARE(row->layoutDirection(), Qt::RightToLeft);
        // 320 - 16 - 40 - 12 - 8 is 244, so the ink must reach into the last 15 columns scanned,
        // 245 to 259.
        QVERIFY2(inkEnd() > row->width() - 16 - 40 - 12 - 8, qPrintable(QString::number(inkEnd())));
        runTask(provider.setLocale("en"));
        QVERIFY(inkEnd() < row->width() / 2);
    }

    void todayText() {
        // The date and time are local, and noon keeps well clear of a change of day; month and day
        // are expected padded to two digits.
        FakeClock clock(QDateTime(QDate(2025, 3, 5), QTime(12, 0)).toMSecsSinceEpoch());
        QCOMPARE(todayDateText(clock), QStringLiteral("2025-03-05"));
    }

private:
    std::optional<ScopedInstance<SecureStorage>> m_secureStorageScope;
};

TELVO_TEST(LocaleProviderTest)
#include "LocaleProviderTest.moc"
