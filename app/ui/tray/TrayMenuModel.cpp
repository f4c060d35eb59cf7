/*
 * Builds the tray menu as a plain tree of items from a snapshot of the app's state, and finds an
 * item in it by id. Each build numbers its items from 1 in creation order, so an id belongs to the
 * menu it came from: one more node shifts the ids after it. findTrayItem() turns an id back into
 * the item, which carries its action and argument.
 */
#include "ui/tray/TrayMenuModel.h"

#include "l10n/S.h"

namespace {
class Builder {
public:
    TrayMenuItem item(TrayItemType type, QString label = {}, TrayAction action = TrayAction::none,
                      bool checked = false, QString argument = {}) {
        TrayMenuItem i;
        i.id = ++m_lastId;
        i.type = type;
        i.label = std::move(label);
        i.checked = checked;
        i.disabled = type == TrayItemType::separator;
        i.action = action;
        i.argument = std::move(argument);
        return i;
    }
    TrayMenuItem separator() { return item(TrayItemType::separator); }

private:
    int m_lastId = 0;
};

QString nodeLabel(const QString& name, const TrayMenuInput& input, const S& s) {
    std::optional<int> delay;
    // The displayed delay wins over the tray's own, even when negative, which reads as a timeout:
    // 80 displayed and 120 from the tray gives "name [80ms]".
    if (input.displayedDelays.contains(name))
        delay = input.displayedDelays.value(name);
    else if (input.trayDelays.contains(name))
        delay = input.trayDelays.value(name);
    if (!delay)
        return name;
    if (*delay < 0)
        return name + QStringLiteral(" [") + s.timeout() + QLatin1Char(']');
    return QStringLiteral("%1 [%2ms]").arg(name).arg(*delay);
}

QList<TrayMenuItem> nodeEntries(Builder& b, const TrayMenuInput& input, const S& s) {
    if (input.nodeNames.isEmpty())
        return {b.item(TrayItemType::normal, s.noNodes())};
    QList<TrayMenuItem> entries;
    // While a test runs the entry carries no action, so choosing it doesn't ask for a second one.
    entries << (input.testing ? b.item(TrayItemType::normal, s.testing())
                              : b.item(TrayItemType::normal, s.delayTest(), TrayAction::runLatencyTest));
    entries << b.separator();
    QString autoLabel = s.autoSelect();
    if (input.autoMember && !input.autoMember->isEmpty())
        autoLabel += QStringLiteral(" -> ") + *input.autoMember;
    // The argument is the constant key, not the label, which is translated and may name the
    // current member.
    entries << b.item(TrayItemType::checkbox, autoLabel, TrayAction::selectNode,
                      input.selectedNode == kAutoSelectNode, kAutoSelectNode);
    entries << b.separator();
    for (const QString& name : input.nodeNames)
        entries << b.item(TrayItemType::checkbox, nodeLabel(name, input, s), TrayAction::selectNode,
                          name == input.selectedNode, name);
    return entries;
}
} // namespace

QList<TrayMenuItem> buildTrayMenu(const TrayMenuInput& input, const S& s) {
    Builder b;
    QList<TrayMenuItem> menu;
    menu << b.item(TrayItemType::normal, s.panel(), TrayAction::showWindow);
    menu << b.separator();
    TrayMenuItem nodes = b.item(TrayItemType::submenu, s.nodeSelectionTitle());
    // Filled before the append, since the menu takes a copy. The parent has id 3 and its children
    // start at 4; with no nodes the single child is 4 and the connection toggle 5.
    nodes.submenu = nodeEntries(b, input, s);
    menu << nodes;
    menu << b.item(TrayItemType::checkbox, input.running ? s.disableProxy() : s.enableProxy(),
                   TrayAction::toggleConnection, input.running);
    menu << b.separator();
    TrayMenuItem mode = b.item(TrayItemType::submenu, s.mode());
    // These strings are mode values, compared with selectedMode and passed on as the argument, so
    // they stay untranslated; another value leaves both entries unchecked.
    mode.submenu << b.item(TrayItemType::checkbox, s.modeSmart(), TrayAction::selectMode,
                           input.selectedMode == QStringLiteral("智能"), QStringLiteral("智能"));
    mode.submenu << b.item(TrayItemType::checkbox, s.modeGlobal(), TrayAction::selectMode,
                           input.selectedMode == QStringLiteral("全局"), QStringLiteral("全局"));
    menu << mode;
    menu << b.item(TrayItemType::checkbox, QStringLiteral("TUN ") + s.mode(), TrayAction::toggleTun,
                   input.tunEnabled);
    menu << b.separator();
    menu << b.item(TrayItemType::checkbox, s.launchAtStartup(), TrayAction::toggleLaunchAtStartup,
                   input.launchAtStartup);
    menu << b.item(TrayItemType::normal, s.reloadConfig(), TrayAction::reloadConfiguration);
    menu << b.separator();
    menu << b.item(TrayItemType::normal, s.quit(), TrayAction::quit);
    return menu;
}

// Searches depth first. The pointer refers into the caller's list and holds only while that list
// lives unchanged; null means no such id, as for 0, which Builder doesn't give out.
const TrayMenuItem* findTrayItem(const QList<TrayMenuItem>& menu, int id) {
    for (const TrayMenuItem& item : menu) {
        if (item.id == id)
            return &item;
        if (const TrayMenuItem* inner = findTrayItem(item.submenu, id))
            return inner;
    }
    return nullptr;
}
