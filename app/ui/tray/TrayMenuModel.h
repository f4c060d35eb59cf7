#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class S;

enum class TrayItemType { normal, separator, checkbox, submenu };

// What a click on an item does; `argument` names the node or the mode.
enum class TrayAction {
    none,
    showWindow,
    runLatencyTest,
    selectNode,
    toggleConnection,
    selectMode,
    toggleTun,
    toggleLaunchAtStartup,
    reloadConfiguration,
    quit,
};

// One item of the tray menu as data; the tray platform draws it.
struct TrayMenuItem {
    int id = 0; // unique within one menu
    TrayItemType type = TrayItemType::normal;
    QString label;
    bool checked = false;
    bool disabled = false; // separators only
    QList<TrayMenuItem> submenu;
    TrayAction action = TrayAction::none;
    QString argument;

    bool operator==(const TrayMenuItem&) const = default;
};

// The state a menu is built from, read once at the start of a build.
struct TrayMenuInput {
    bool running = false;
    QString selectedNode = QStringLiteral("自动选择");
    QString selectedMode = QStringLiteral("智能");
    bool tunEnabled = false;
    bool testing = false;
    bool launchAtStartup = false;
    QStringList nodeNames;
    QHash<QString, int> displayedDelays; // the latency service's, first
    QHash<QString, int> trayDelays;      // the tray's own test, where the first has none
    std::optional<QString> autoMember;   // the automatic group's current member
};

inline const QString kAutoSelectNode = QStringLiteral("自动选择");

QList<TrayMenuItem> buildTrayMenu(const TrayMenuInput& input, const S& messages);
// Depth first; nullptr when no item has the id.
const TrayMenuItem* findTrayItem(const QList<TrayMenuItem>& menu, int id);
