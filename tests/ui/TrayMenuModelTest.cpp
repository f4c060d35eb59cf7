/*
 * Checks the menu tree that buildTrayMenu returns for a given input and language, without showing
 * a tray. Each row of menus_data pairs a locale tag and an input with the menu written out as
 * text. The test builds the menu, flattens it to one line per entry and compares the lists, so a
 * moved, renamed or unticked entry shows up as a differing line. The same tree then goes through
 * collectIds and findTrayItem to check the ids that clicks rely on. A separate test covers the
 * timeout label in Japanese.
 */
#include "support/TestMain.h"

#include "l10n/Localizations.h"
#include "ui/tray/TrayMenuModel.h"

#include <QSet>
#include <QTest>

// QTest keeps column values as meta types, so addColumn and QFETCH need this for TrayMenuInput. It
// has to stand at global scope, outside the unnamed namespace, and ahead of the first use.
Q_DECLARE_METATYPE(TrayMenuInput)

namespace {
// The switch has no default, so a compiler can warn when an enumerator is added without a name
// here. A value outside the enum falls through to the empty string.
QString typeName(TrayItemType type) {
    switch (type) {
    case TrayItemType::normal:
        return "normal";
    case TrayItemType::separator:
        return "---";
    case TrayItemType::checkbox:
        return "check";
    case TrayItemType::submenu:
        return "sub";
    }
    return {};
}

QString actionName(TrayAction action) {
    // The integer value of the action is the index, so the order here must follow the order of
    // TrayAction. An action inserted in the middle of the enum would shift the names after it.
    // value() gives an empty string for an index past the end instead of asserting.
    static const QStringList names{"",     "show", "latency", "node",   "connection",
                                   "mode", "tun",  "login",   "reload", "quit"};
    return names.value(int(action));
}

// One line per item: depth, type, label, tick, click and its argument.
void flatten(const QList<TrayMenuItem>& menu, int depth, QStringList& out) {
    for (const TrayMenuItem& item : menu) {
        // A separator is written as bare dashes: its label, tick and action are not looked at, so
        // a stray value in them would not show up in the comparison.
        if (item.type == TrayItemType::separator) {
            out << QString(depth * 2, ' ') + "---";
            continue;
        }
        // Two blanks per level show the nesting. A ticked node at depth 1 becomes "  check HK 02
        // [Timeout] [x] -> node:HK 02": the bracketed delay is part of the label, while the [x] is
        // added below.
        QString line = QString(depth * 2, ' ') + typeName(item.type) + " " + item.label;
        if (item.checked)
            line += " [x]";
        // The arrow appears only for entries that do something when clicked, so "normal No nodes"
        // ends after its label. The colon comes only with an argument: "tun" has none, "mode:全局"
        // has one.
        if (item.action != TrayAction::none)
            line += " -> " + actionName(item.action) + (item.argument.isEmpty() ? "" : ":" + item.argument);
        out << line;
        // Children follow straight after their parent and before its next sibling, which is the
        // order the expected lists are written in. An empty submenu adds nothing and ends the
        // recursion.
        flatten(item.submenu, depth + 1, out);
    }
}

QStringList flat(const QList<TrayMenuItem>& menu) {
    QStringList out;
    flatten(menu, 0, out);
    return out;
}

// Walks the tree in the same order as flatten, but takes separators too, so their ids are part of
// the uniqueness check.
void collectIds(const QList<TrayMenuItem>& menu, QList<int>& ids) {
    for (const TrayMenuItem& item : menu) {
        ids << item.id;
        collectIds(item.submenu, ids);
    }
}

// The four nodes each cover one delay case. HK 01 has both results and shows 42, not 999; HK 02
// has only the tray's -1 and shows Timeout; JP 01 has none and gets no brackets; US 01 has a
// displayed 0.
TrayMenuInput runningWithNodes() {
    TrayMenuInput in;
    in.running = true;
    in.selectedNode = "HK 02";
    in.selectedMode = "全局";
    in.tunEnabled = true;
    in.launchAtStartup = true;
    in.nodeNames = {"HK 01", "HK 02", "JP 01", "US 01"};
    // Zero is a real reading and must come out as "[0ms]", so a missing delay has to be told apart
    // from 0.
    in.displayedDelays = {{"HK 01", 42}, {"US 01", 0}};
    // The tray's own result counts only where the latency service shows none.
    in.trayDelays = {{"HK 01", 999}, {"HK 02", -1}};
    // Shown behind the Auto Select label as "-> JP 01". It changes the label only: the argument of
    // that entry stays 自动选择.
    in.autoMember = "JP 01";
    return in;
}
} // namespace

class TrayMenuModelTest : public QObject {
    Q_OBJECT

private slots:
    // Labels change with the locale, but the arguments do not: the English rows still expect
    // mode:智能 and node:自动选择. Translating an argument would change what a click sends.
    void menus_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<TrayMenuInput>("input");
        QTest::addColumn<QStringList>("expected");

        // A default-constructed input has to give a usable menu: Smart is ticked, the other boxes
        // are clear, and the node submenu shrinks to one entry without a click.
        QTest::newRow("stopped, no nodes, en") << "en" << TrayMenuInput{}
                                               << QStringList{"normal Panel -> show",
                                                              "---",
                                                              "sub Node Selection",
                                                              "  normal No nodes",
                                                              "check Enable Proxy -> connection",
                                                              "---",
                                                              "sub Mode",
                                                              "  check Smart [x] -> mode:智能",
                                                              "  check Global -> mode:全局",
                                                              "check TUN Mode -> tun",
                                                              "---",
                                                              "check Launch at Startup -> login",
                                                              "normal Reload Config -> reload",
                                                              "---",
                                                              "normal Quit -> quit"};
        // TUN, the proxy switch and launch at startup are ticked here, so together with the
        // stopped row both states of each box are covered.
        QTest::newRow("running with nodes, en")
            << "en" << runningWithNodes()
            << QStringList{"normal Panel -> show",
                           "---",
                           "sub Node Selection",
                           "  normal Delay Test -> latency",
                           "  ---",
                           "  check Auto Select -> JP 01 -> node:自动选择",
                           "  ---",
                           "  check HK 01 [42ms] -> node:HK 01",
                           "  check HK 02 [Timeout] [x] -> node:HK 02",
                           "  check JP 01 -> node:JP 01",
                           "  check US 01 [0ms] -> node:US 01",
                           "check Disable Proxy [x] -> connection",
                           "---",
                           "sub Mode",
                           "  check Smart -> mode:智能",
                           "  check Global [x] -> mode:全局",
                           "check TUN Mode [x] -> tun",
                           "---",
                           "check Launch at Startup [x] -> login",
                           "normal Reload Config -> reload",
                           "---",
                           "normal Quit -> quit"};

        // Starts from the full input and changes only what matters. While testing, the delay entry
        // loses its action. The mode 直连 has no entry of its own, so neither mode is ticked.
        TrayMenuInput testingDirect = runningWithNodes();
        testingDirect.testing = true;
        testingDirect.selectedMode = "直连";
        testingDirect.selectedNode = "自动选择";
        testingDirect.autoMember.reset();
        // Both maps must be emptied to lose the brackets. With only the displayed delays cleared,
        // HK 01 would fall back to the tray's 999.
        testingDirect.displayedDelays.clear();
        testingDirect.trayDelays.clear();
        QTest::newRow("testing, direct mode, zh_CN") << "zh_CN" << testingDirect
                                                     << QStringList{"normal 面板 -> show",
                                                                    "---",
                                                                    "sub 节点选择",
                                                                    "  normal 测试中...",
                                                                    "  ---",
                                                                    "  check 自动选择 [x] -> node:自动选择",
                                                                    "  ---",
                                                                    "  check HK 01 -> node:HK 01",
                                                                    "  check HK 02 -> node:HK 02",
                                                                    "  check JP 01 -> node:JP 01",
                                                                    "  check US 01 -> node:US 01",
                                                                    "check 关闭代理 [x] -> connection",
                                                                    "---",
                                                                    "sub 模式",
                                                                    "  check 智能 -> mode:智能",
                                                                    "  check 全局 -> mode:全局",
                                                                    "check TUN 模式 [x] -> tun",
                                                                    "---",
                                                                    "check 开机自启动 [x] -> login",
                                                                    "normal 重新加载配置 -> reload",
                                                                    "---",
                                                                    "normal 退出 -> quit"};
        QTest::newRow("stopped, no nodes, zh_CN") << "zh_CN" << TrayMenuInput{}
                                                  << QStringList{"normal 面板 -> show",
                                                                 "---",
                                                                 "sub 节点选择",
                                                                 "  normal 暂无节点",
                                                                 "check 开启代理 -> connection",
                                                                 "---",
                                                                 "sub 模式",
                                                                 "  check 智能 [x] -> mode:智能",
                                                                 "  check 全局 -> mode:全局",
                                                                 "check TUN 模式 -> tun",
                                                                 "---",
                                                                 "check 开机自启动 -> login",
                                                                 "normal 重新加载配置 -> reload",
                                                                 "---",
                                                                 "normal 退出 -> quit"};
    }
    void menus() {
        QFETCH(QString, locale);
        QFETCH(TrayMenuInput, input);
        QFETCH(QStringList, expected);
        const QList<TrayMenuItem> menu =
            buildTrayMenu(input, lookupLocalizations(AppLocale::fromTag(locale)));
        QCOMPARE(flat(menu), expected);

        // Ids are unique within the menu and lead back to their item; separators alone are disabled.
        QList<int> ids;
        collectIds(menu, ids);
        // The set drops duplicates, so the sizes agree only when no id occurs twice. With a
        // repeated id a click could lead to the wrong entry.
        QCOMPARE(QSet<int>(ids.begin(), ids.end()).size(), ids.size());
        for (int id : ids) {
            const TrayMenuItem* item = findTrayItem(menu, id);
            QVERIFY(item);
            QCOMPARE(item->id, id);
            // Entries without an action, such as "No nodes" or the running delay test, must still
            // be enabled.
            QCOMPARE(item->disabled, item->type == TrayItemType::separator);
        }
        // Neither 0 nor the number after the count may be in use. The stopped row has 15 entries,
        // separators included, so it looks up 16.
        QCOMPARE(findTrayItem(menu, 0), nullptr);
        QCOMPARE(findTrayItem(menu, ids.size() + 1), nullptr);
    }

    void timeoutLabelFollowsTheLocale() {
        TrayMenuInput in;
        in.nodeNames = {"SG"};
        in.trayDelays = {{"SG", -1}};
        const QList<TrayMenuItem> menu = buildTrayMenu(in, lookupLocalizations(AppLocale("ja")));
        // Index 2 at the top level is the node submenu, after Panel and a separator. Nodes come
        // last in it, so the only node is its last entry.
        const QString label = menu[2].submenu.last().label;
        QCOMPARE(label, "SG [" + lookupLocalizations(AppLocale("ja")).timeout() + "]");
        // The comparison above would also hold if Japanese fell back to the English text, since
        // both sides would then read "Timeout". This line rules that out.
        QVERIFY(label != "SG [Timeout]");
    }
};

// The test class is defined in this .cpp, so its moc output has to be included below, after the
// full definition.
TELVO_TEST(TrayMenuModelTest)
#include "TrayMenuModelTest.moc"
