#pragma once

#include "ui/tray/TrayMenuModel.h"

#include <QObject>
#include <QString>

#include <QPointer>

#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;

// The desktop's tray as the tray service uses it. Events come back through the signals.
class TrayPlatform : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // False where the desktop has no tray (the window still works alone).
    virtual bool isAvailable() const = 0;
    virtual void setIcon(const QString& imagePath) = 0;
    virtual void setToolTip(const QString& text) = 0;
    virtual void setContextMenu(const QList<TrayMenuItem>& menu) = 0;
    virtual void popUpContextMenu() = 0;

signals:
    void iconPressed();
    void iconRightPressed();
    void menuItemClicked(int id);
};

// QSystemTrayIcon with a QMenu drawn from the menu records.
class QtTrayPlatform : public TrayPlatform {
    Q_OBJECT
public:
    explicit QtTrayPlatform(QObject* parent = nullptr);
    ~QtTrayPlatform() override;
    bool isAvailable() const override;
    void setIcon(const QString& imagePath) override;
    void setToolTip(const QString& text) override;
    void setContextMenu(const QList<TrayMenuItem>& menu) override;
    void popUpContextMenu() override;

    // The menu the icon shows now (named "tray.menu").
    QMenu* contextMenu() const { return m_menu.get(); }
    // Where the desktop's answer is known better than the system's (a test desktop without a
    // tray host); none: ask the system.
    static void overrideAvailability(std::optional<bool> available);

private:
    void fill(QMenu* menu, const QList<TrayMenuItem>& items);

    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QMenu> m_menu;
    // Menus replaced while one of their actions may still be delivering its signal: they go on the
    // next turn of the event loop, or with the platform.
    QList<QPointer<QMenu>> m_retired;
};
