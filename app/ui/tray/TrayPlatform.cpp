#include "ui/tray/TrayPlatform.h"

#include "l10n/Localizations.h"
#include "l10n/MessageFormat.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {
std::optional<bool> g_availability;
} // namespace

void QtTrayPlatform::overrideAvailability(std::optional<bool> available) {
    g_availability = available;
}

QtTrayPlatform::QtTrayPlatform(QObject* parent)
    : TrayPlatform(parent), m_icon(std::make_unique<QSystemTrayIcon>()), m_menu(std::make_unique<QMenu>()) {
    connect(m_icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    emit iconPressed();
                else if (reason == QSystemTrayIcon::Context)
                    emit iconRightPressed();
            });
    m_menu->setObjectName(QStringLiteral("tray.menu"));
    m_icon->setContextMenu(m_menu.get());
}

QtTrayPlatform::~QtTrayPlatform() {
    for (const QPointer<QMenu>& menu : std::as_const(m_retired))
        delete menu.data();
}

bool QtTrayPlatform::isAvailable() const {
    return g_availability.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void QtTrayPlatform::setIcon(const QString& imagePath) {
    m_icon->setIcon(QIcon(imagePath));
    // Only a desktop's own tray host shows the icon; a stand-in answer has nowhere to show it.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_icon->show();
}

void QtTrayPlatform::setToolTip(const QString& text) {
    m_icon->setToolTip(text);
}

void QtTrayPlatform::fill(QMenu* menu, const QList<TrayMenuItem>& items) {
    for (const TrayMenuItem& item : items) {
        switch (item.type) {
        case TrayItemType::separator:
            menu->addSeparator();
            break;
        case TrayItemType::submenu:
            fill(menu->addMenu(item.label), item.submenu);
            break;
        case TrayItemType::normal:
        case TrayItemType::checkbox: {
            QAction* action = menu->addAction(item.label);
            action->setCheckable(item.type == TrayItemType::checkbox);
            action->setChecked(item.checked);
            action->setEnabled(!item.disabled);
            const int id = item.id;
            connect(action, &QAction::triggered, this, [this, id] { emit menuItemClicked(id); });
            break;
        }
        }
    }
}

void QtTrayPlatform::setContextMenu(const QList<TrayMenuItem>& menu) {
    // A fresh menu each time: clearing would keep the old submenus alive.
    auto fresh = std::make_unique<QMenu>();
    // A window of its own: it takes the language's direction here, not from the main window.
    fresh->setLayoutDirection(
        l10n::layoutDirectionOf(resolveAppLocale(currentAppLocale(), supportedLocales())));
    fill(fresh.get(), menu);
    fresh->setObjectName(QStringLiteral("tray.menu"));
    m_icon->setContextMenu(fresh.get());
    // A click on one of its entries may be what asked for the new menu: the old one goes once that
    // click has been delivered, not from inside it.
    QMenu* old = m_menu.release();
    old->setObjectName(QString());
    old->deleteLater();
    m_retired.removeAll(QPointer<QMenu>());
    m_retired.append(old);
    m_menu = std::move(fresh);
}

void QtTrayPlatform::popUpContextMenu() {
    m_menu->popup(QCursor::pos());
}
