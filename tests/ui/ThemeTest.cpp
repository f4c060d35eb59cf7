/*
 * Checks how a theme provider turns a configuration and a stored choice into colours, and how
 * those colours reach the built theme, the theme sheet and the colour picker. Provider tests run
 * init() to load the store, then applyThemeConfig(), and read the result from the process-wide
 * OrvaneTheme::current(). That state is not reset between tests, so a check on it means something
 * only after the test has applied its own configuration. Role and configured-colour tests skip the
 * provider and build an AppTheme straight from a ThemeConfig. Sheet and picker tests drive their
 * state objects against a fake navigator, which records pushes and pops and lets the test answer
 * for the opened screen.
 */
#include "UiFakes.h"
#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "ui/state/desktop/ThemeSettingsState.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/OrvaneTheme.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// JSON written with single quotes (moc stumbles over raw strings holding braces).
QString j(const char* text) {
    // Every apostrophe becomes a double quote, so a value in these JSON texts cannot itself hold
    // one: {'a':'b'} turns into {"a":"b"}.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}
ThemeConfig config(const QString& json) {
    return ThemeConfig::fromJson(Json::parse(json.toStdString()));
}
ThemeConfig config(const char* json) {
    return ThemeConfig::fromJson(Json::parse(json));
}
QString primary() {
    // An absent primary reads as the text "unset", so a data row can expect no colour as plainly
    // as it expects a colour.
    return OrvaneTheme::current().primary.value_or(QStringLiteral("unset"));
}
} // namespace

// Each test builds its own MapThemeStore or none at all, so stored choices do not leak between
// tests; a second provider over the same store plays the part of a later run.
class ThemeTest : public QObject {
    Q_OBJECT
private slots:
    // Which colours win, from the configuration and what is stored.
    void precedence_data() {
        // storedPreset and storedColor are what an earlier run left behind, with an empty text
        // meaning that the key is absent; primary and darkBg are the texts expected in the current
        // theme, "unset" included.
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("storedPreset");
        QTest::addColumn<QString>("storedColor");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QString>("darkBg");
        QTest::newRow("default preset of simple mode") << j("{'defaultPresetId':'blue'}") << ""
                                                       << ""
                                                       << "#3B82F6"
                                                       << "#0A1628";
        QTest::newRow("stored preset over the default") << j("{'defaultPresetId':'blue'}") << "pink"
                                                        << ""
                                                        << "#EC4899"
                                                        << "#1A0F14";
        // The stored colour is the decimal form of its ARGB value: 4280468830 is 0xFF22C55E. It
        // replaces only the primary, so #111111 gives way while the configured dark background
        // #222222 stays, unlike a preset, which brings its own background.
        QTest::newRow("custom colour keeps the backgrounds")
            << j("{'mode':'advanced','allowUserCustomTheme':true,'primary':'#111111','darkBackground':'#"
                 "222222'}")
            << "custom"
            << "4280468830"
            << "#FF22C55E"
            << "#222222";
        // This row follows one that set a dark background, so expecting "unset" also shows that
        // applying a configuration replaces the earlier theme instead of merging into it.
        QTest::newRow("custom without a colour is no selection") << j("{'primary':'#111111'}") << "custom"
                                                                 << ""
                                                                 << "#111111"
                                                                 << "unset";
        QTest::newRow("unknown preset id is no selection") << j("{'primary':'#111111'}") << "gone"
                                                           << ""
                                                           << "#111111"
                                                           << "unset";
        // Same stored choice as the next advanced row; only allowUserCustomTheme differs. Without
        // it pink is passed over for #123456, with it pink supplies both the primary and the
        // background.
        QTest::newRow("advanced without customisation ignores the stored choice")
            << j("{'mode':'advanced','colors':{'primary':'#123456'}}") << "pink"
            << ""
            << "#123456"
            << "unset";
        QTest::newRow("advanced with customisation takes it")
            << j("{'mode':'advanced','allowUserCustomTheme':true,'colors':{'primary':'#123456'}}") << "pink"
            << ""
            << "#EC4899"
            << "#1A0F14";
        // The stored colour must be a decimal number, so "red" yields no colour and the custom
        // choice falls back to the configured primary.
        QTest::newRow("unparsable stored colour is ignored") << j("{'primary':'#111111'}") << "custom"
                                                             << "red"
                                                             << "#111111"
                                                             << "unset";
    }
    void precedence() {
        QFETCH(QString, json);
        QFETCH(QString, storedPreset);
        QFETCH(QString, storedColor);
        QFETCH(QString, primary);
        QFETCH(QString, darkBg);
        MapThemeStore store;
        // The key is left out for an empty text, so these rows test a missing entry and not an
        // entry holding an empty string.
        if (!storedPreset.isEmpty())
            store.values.insert(ThemeProvider::keyPreset, storedPreset);
        if (!storedColor.isEmpty())
            store.values.insert(ThemeProvider::keyCustomColor, storedColor);
        // Copied before the provider exists, so a write made by init() or by applyThemeConfig()
        // would show up in the last comparison.
        const auto before = store.values;
        ThemeProvider theme(store);
        runTask(theme.init());
        // The spy starts after init(), so the single signal expected below belongs to
        // applyThemeConfig() alone.
        QSignalSpy changed(&theme, &ThemeProvider::changed);
        theme.applyThemeConfig(config(json));
        QCOMPARE(changed.size(), 1);
        // The leading :: is needed: the fetched column is also called primary and hides the helper
        // function inside this method.
        QCOMPARE(::primary(), primary);
        QCOMPARE(OrvaneTheme::current().darkBackground.value_or("unset"), darkBg);
        QCOMPARE(store.values, before); // deriving stores nothing
    }

    void advancedWithoutCustomisationKeepsStoredChoiceForNextRun() {
        MapThemeStore store;
        store.values.insert(ThemeProvider::keyPreset, "pink");
        ThemeProvider theme(store);
        runTask(theme.init());
        theme.applyThemeConfig(config(j("{'mode':'advanced','colors':{'primary':'#123456'}}")));
        // This configuration would accept a user's choice, and the store still holds pink, yet
        // pink does not come back: the provider works from the selection it holds in memory and
        // does not read the store again here.
        theme.applyThemeConfig(config(j("{'defaultPresetId':'blue','allowUserCustomTheme':true}")));
        QCOMPARE(::primary(), QStringLiteral("#3B82F6")); // cleared for this run: the default applies
        ThemeProvider nextRun(store);
        runTask(nextRun.init());
        // A new provider reads pink in init(), and in simple mode a stored choice beats the
        // default preset even without allowUserCustomTheme.
        nextRun.applyThemeConfig(config(j("{'defaultPresetId':'blue'}")));
        QCOMPARE(::primary(), QStringLiteral("#EC4899"));
    }

    void choicesApplyAndStore() {
        MapThemeStore store;
        ThemeProvider theme(store);
        runTask(theme.init());
        theme.applyThemeConfig(config(j("{'defaultPresetId':'blue'}")));
        // Applying the default preset is not a user's choice, so nothing may be stored; otherwise
        // a later change of the default would be masked by the stored one.
        QVERIFY(store.values.isEmpty());
        QSignalSpy changed(&theme, &ThemeProvider::changed);

        // A custom choice takes two entries, the preset id "custom" and the colour number; the
        // first without the second counts as no selection when it is loaded.
        theme.selectCustomColor(QColor(0x22, 0xC5, 0x5E));
        QCOMPARE(::primary(), QStringLiteral("#FF22C55E"));
        QCOMPARE(store.values.value(ThemeProvider::keyCustomColor), QStringLiteral("4280468830"));
        QCOMPARE(store.values.value(ThemeProvider::keyPreset), QStringLiteral("custom"));
        QVERIFY(theme.isCustomColorSelected());

        // Index 4 is pink in the built-in order green, blue, purple, orange, pink. Choosing a
        // preset has to remove the colour entry as well, in the store and in memory.
        theme.selectPreset(theme.presets().at(4));
        QCOMPARE(store.values.value(ThemeProvider::keyPreset), QStringLiteral("pink"));
        QVERIFY(!store.values.contains(ThemeProvider::keyCustomColor));
        QVERIFY(!theme.customColor());

        theme.resetToConfigColors();
        QVERIFY(store.values.isEmpty());
        QCOMPARE(::primary(), QStringLiteral("unset")); // reset does not apply the default preset
        // One signal for each of the three actions; the spy was created after the configuration
        // was applied, so that change is not counted.
        QCOMPARE(changed.size(), 3);
    }

    void themeModeCyclesAndStores() {
        MapThemeStore store;
        store.values.insert(ThemeProvider::keyMode, "dark"); // not one of the three texts
        ThemeProvider theme(store);
        runTask(theme.init());
        // Unrecognised text loads as no mode at all, and isDark() then simply follows the system
        // darkness passed in.
        QVERIFY(!theme.themeMode());
        QVERIFY(!theme.isDark(false));
        QVERIFY(theme.isDark(true));
        QStringList stored;
        // Starting from no mode, the first step is dark, then light, then system; the stored text
        // is collected after each step to pin the order and the exact spelling.
        for (int i = 0; i < 3; ++i) {
            theme.cycleThemeMode();
            stored.append(store.values.value(ThemeProvider::keyMode));
        }
        QCOMPARE(stored, (QStringList{"ThemeMode.dark", "ThemeMode.light", "ThemeMode.system"}));
        ThemeProvider again(store);
        // Written after the provider was constructed but before init(), which shows that the mode
        // is loaded by init().
        store.values.insert(ThemeProvider::keyMode, "ThemeMode.light");
        runTask(again.init());
        QCOMPARE(again.themeMode(), std::optional<ThemeMode>(ThemeMode::light));
    }

    void colourRoles_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QRgb>("scaffold");
        QTest::addColumn<QRgb>("card");
        QTest::addColumn<QRgb>("primary");
        QTest::addColumn<QRgb>("container");
        QTest::newRow("empty, dark") << "{}" << true << QRgb(0xFF0F0F1A) << QRgb(0xFF1A1A2E)
                                     << QRgb(0xFF4ADE80) << QRgb(0xFF22C55E);
        QTest::newRow("empty, light")
            << "{}" << false << QRgb(0xFFF8FAFC) << QRgb(0xFFFFFFFF) << QRgb(0xFF4ADE80) << QRgb(0xFF86EFAC);
        // darkSurface is given but ignored here, so the card keeps its default 0xFF1A1A2E; the
        // advanced row below sets the same field and gets a red card.
        QTest::newRow("simple mode takes only the primaries")
            << j("{'primary':'#123456','primaryDark':'#010203','darkSurface':'#FF0000'}") << true
            << QRgb(0xFF0F0F1A) << QRgb(0xFF1A1A2E) << QRgb(0xFF123456) << QRgb(0xFF010203);
        // primaryDark feeds the container only in the dark theme; the light container stays
        // 0xFF86EFAC.
        QTest::newRow("primaryDark leaves the light theme")
            << j("{'primaryDark':'#010203'}") << false << QRgb(0xFFF8FAFC) << QRgb(0xFFFFFFFF)
            << QRgb(0xFF4ADE80) << QRgb(0xFF86EFAC);
        QTest::newRow("invalid colour is unset") << j("{'primary':'#ab'}") << true << QRgb(0xFF0F0F1A)
                                                 << QRgb(0xFF1A1A2E) << QRgb(0xFF4ADE80) << QRgb(0xFF22C55E);
        QTest::newRow("advanced mode takes every field")
            << j("{'mode':'advanced','darkSurface':'#FF0000','darkBackground':'#000001'}") << true
            << QRgb(0xFF000001) << QRgb(0xFFFF0000) << QRgb(0xFF4ADE80) << QRgb(0xFF22C55E);
    }
    void colourRoles() {
        QFETCH(QString, json);
        QFETCH(bool, dark);
        QFETCH(QRgb, scaffold);
        QFETCH(QRgb, card);
        QFETCH(QRgb, primary);
        QFETCH(QRgb, container);
        const AppTheme t = AppTheme::build(config(json), dark);
        QCOMPARE(t.colors.scaffold.rgba(), scaffold);
        QCOMPARE(t.colors.card.rgba(), card);
        QCOMPARE(t.colors.primary.rgba(), primary);
        QCOMPARE(t.colors.primaryContainer.rgba(), container);
        // Both themes outline their fields: the light one's are white on white surfaces otherwise.
        QVERIFY(t.colors.fieldBorder.has_value());
        // The Qt palette has to agree with the scaffold role, or widgets painted from the palette
        // would show another background than the themed ones.
        QCOMPARE(t.palette().color(QPalette::Window).rgba(), scaffold);
    }

    // A screen's colour from the configuration falls back to the field's one default, whichever
    // screen asks; the dark or light field follows the theme.
    void configuredColours_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QRgb>("delaySlow");
        QTest::addColumn<QRgb>("service");
        QTest::addColumn<QRgb>("hint");
        QTest::newRow("none, dark") << "{}" << true << QRgb(0xFFF97316) << QRgb(0xFFFF0000)
                                    << QRgb(0xFF808080);
        QTest::newRow("none, light") << "{}" << false << QRgb(0xFFF97316) << QRgb(0xFFFF0000)
                                     << QRgb(0xFF64748B);
        // Both hint colours are set to different values, so taking the dark field in the light
        // theme would fail; the next row checks the opposite pick.
        QTest::newRow("provider's, light")
            << j("{'mode':'advanced','delaySlow':'#010203','brandCustomerServiceIcon':'#040506',"
                 "'lightTextHint':'#070809','darkTextHint':'#0A0B0C'}")
            << false << QRgb(0xFF010203) << QRgb(0xFF040506) << QRgb(0xFF070809);
        QTest::newRow("provider's, dark")
            << j("{'mode':'advanced','lightTextHint':'#070809','darkTextHint':'#0A0B0C'}") << true
            << QRgb(0xFFF97316) << QRgb(0xFFFF0000) << QRgb(0xFF0A0B0C);
    }
    void configuredColours() {
        QFETCH(QString, json);
        QFETCH(bool, dark);
        QFETCH(QRgb, delaySlow);
        QFETCH(QRgb, service);
        QFETCH(QRgb, hint);
        const AppTheme t = AppTheme::build(config(json), dark);
        QCOMPARE(t.configured(&ThemeConfig::delaySlow).rgba(), delaySlow);
        QCOMPARE(t.configured(&ThemeConfig::brandCustomerServiceIcon).rgba(), service);
        QCOMPARE(t.configuredDark(&ThemeConfig::darkTextHint, &ThemeConfig::lightTextHint).rgba(), hint);
        // The roles read the same defaults.
        QCOMPARE(t.colors.surface, t.configuredDark(&ThemeConfig::darkSurface, &ThemeConfig::lightSurface));
        // The sheet takes its fill from the surface role, so the two must not drift apart.
        QCOMPARE(t.sheet.fill, t.colors.surface);
    }

    void customAlphaIsKept() {
        ThemeConfig c;
        // Eight digits read as alpha first: 80 is the alpha and FF0000 the red, giving 0x80FF0000
        // rather than an opaque colour.
        c.primary = QStringLiteral("#80FF0000");
        QCOMPARE(AppTheme::build(c, true).colors.primary.rgba(), QRgb(0x80FF0000));
    }

    void sheetTiles_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("storedPreset");
        QTest::addColumn<QStringList>("tiles");
        QTest::addColumn<QString>("selected");
        QTest::newRow("simple, built-in presets")
            << "{}"
            << "blue" << QStringList{"green", "blue", "purple", "orange", "pink", "custom"} << "blue";
        const QString advanced =
            j("{'mode':'advanced','allowUserCustomTheme':true,'presets':[             "
              "{'id':'default','name':'D','primary':'#111111'},{'id':'a','name':'A','primary':'#222222'},    "
              "         {'id':'b','name':'B','primary':'#333333'}]}");
        // The preset with the id "default" gets no tile of its own; the list opens with the reset
        // tile, which is selected while nothing is chosen.
        QTest::newRow("advanced, nothing chosen")
            << advanced << "" << QStringList{"reset", "a", "b", "custom"} << "reset";
        // A stored id that matches no preset leaves every tile unselected, the reset tile
        // included.
        QTest::newRow("advanced, stored id gone")
            << advanced << "zzz" << QStringList{"reset", "a", "b", "custom"} << "";
    }
    void sheetTiles() {
        QFETCH(QString, json);
        QFETCH(QString, storedPreset);
        QFETCH(QStringList, tiles);
        QFETCH(QString, selected);
        MapThemeStore store;
        if (!storedPreset.isEmpty())
            store.values.insert(ThemeProvider::keyPreset, storedPreset);
        ThemeProvider theme(store);
        runTask(theme.init());
        theme.applyThemeConfig(config(json));
        FakeNavigator nav;
        ThemeSettingsState state(theme, nav);
        QStringList ids, chosen;
        for (const auto& t : state.tiles()) {
            const QString id = t.kind == ThemeSettingsState::TileKind::reset ? QStringLiteral("reset") : t.id;
            ids.append(id);
            if (t.selected)
                chosen.append(id);
        }
        QCOMPARE(ids, tiles);
        // Joining the ids also catches a double selection: two selected tiles would give a text
        // such as "reset,a", which matches no row.
        QCOMPARE(chosen.join(','), selected);
        QCOMPARE(state.rowCount(), tiles.size());
    }

    void sheetActions() {
        MapThemeStore store;
        ThemeProvider theme(store);
        runTask(theme.init());
        theme.applyThemeConfig(config("{}"));
        FakeNavigator nav;
        ThemeSettingsState state(theme, nav);
        QSignalSpy changed(&state, &ThemeSettingsState::changed);
        state.activate(2); // purple
        QCOMPARE(::primary(), QStringLiteral("#8B5CF6"));
        QCOMPARE(nav.popped.size(), 1);
        QVERIFY(changed.size() >= 1);
        QVERIFY(state.tiles().at(2).selected);

        // The custom tile opens the picker with the current primary (a preset clears the colour).
        state.activate(int(state.tiles().size()) - 1);
        // Comparing the whole list shows that the preset tile pushed no route and the custom tile
        // pushed exactly one.
        QCOMPARE(nav.pushed, QStringList{ThemeSettingsState::colorPickerRoute});
        QCOMPARE(nav.lastArgument.value<QColor>().rgb(), QColor(0x8B5CF6).rgb());
        // Answers for the picker. Events are processed next so that the code waiting for the
        // answer has run before the checks.
        nav.resolve(QColor(0x12, 0x34, 0x56));
        QCoreApplication::processEvents();
        QVERIFY(theme.isCustomColorSelected());
        QCOMPARE(::primary(), QStringLiteral("#FF123456"));
        QCOMPARE(nav.popped.size(), 2); // the sheet after the picker

        // Back from the picker changes nothing.
        state.activate(int(state.tiles().size()) - 1);
        // An empty QVariant stands for leaving the picker without a colour; the sheet then stays
        // open, so the count of pops remains 2.
        nav.resolve(QVariant());
        QCoreApplication::processEvents();
        QCOMPARE(nav.popped.size(), 2);
        QCOMPARE(::primary(), QStringLiteral("#FF123456"));
    }

    void sheetGoneBeforePickerAnswers() {
        MapThemeStore store;
        ThemeProvider theme(store);
        runTask(theme.init());
        theme.applyThemeConfig(config("{}"));
        FakeNavigator nav;
        // Held by a plain pointer so that it can be deleted while the picker is still open; the
        // provider and the navigator outlive it.
        auto* state = new ThemeSettingsState(theme, nav);
        state->activate(int(state->tiles().size()) - 1);
        delete state;
        // The late answer must be dropped: the code waiting for it may not touch the deleted
        // state, choose the colour or pop a screen.
        nav.resolve(QColor(Qt::red));
        QCoreApplication::processEvents();
        QVERIFY(!theme.isCustomColorSelected());
        QVERIFY(nav.popped.isEmpty());
    }

    void hexField_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QRgb>("color");
        // The picker's opening colour, expected again wherever the typed text is not a valid
        // entry.
        const QRgb start = 0xFF4ADE80;
        QTest::newRow("six digits") << "1a2b3c" << QRgb(0xFF1A2B3C);
        QTest::newRow("hash dropped") << "#1A2B3C" << QRgb(0xFF1A2B3C);
        QTest::newRow("five digits") << "1a2b3" << start;
        // With its hash this text is six characters long, so the length has to be judged after the
        // hash is dropped.
        QTest::newRow("hash and five") << "#1a2b3" << start;
        QTest::newRow("not all hex") << "1a2b3g" << start;
        QTest::newRow("eight digits are not a HEX entry") << "FF1A2B3C" << start;
    }
    void hexField() {
        QFETCH(QString, typed);
        QFETCH(QRgb, color);
        FakeNavigator nav;
        ColorPickerState picker(QColor(0x4A, 0xDE, 0x80), nav);
        QCOMPARE(picker.hexText(), QStringLiteral("4ADE80"));
        picker.setHexText(typed);
        QCOMPARE(picker.color().rgba(), color);
        QCOMPARE(picker.hexText(), typed); // the field keeps what was typed
        // Picking a colour, unlike typing, rewrites the field: six upper-case digits with leading
        // zeros and no hash, so 0x0a, 0x0b, 0x0c reads 0A0B0C.
        picker.pickColor(QColor(0x0a, 0x0b, 0x0c));
        QCOMPARE(picker.hexText(), QStringLiteral("0A0B0C"));
        picker.confirm();
        // value(0) gives an empty QVariant if confirm() popped nothing, so that case ends as a
        // failed comparison instead of an out-of-range access.
        QCOMPARE(nav.popped.value(0).value<QColor>().rgb(), QColor(0x0a, 0x0b, 0x0c).rgb());
    }
};
// The moc include has to follow the class, because a Q_OBJECT class defined in a source file needs
// its generated code compiled in that same file.
TELVO_TEST(ThemeTest)
#include "ThemeTest.moc"
