#pragma once

#include "ui/state/Ports.h"

#include "shell/AppServices.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QStackedWidget;
class OverlayLayer;
class Toast;
class SnackBar;
class Tween;

// Completes a route with the value it was closed with.
class RouteCompletion : public QObject {
    Q_OBJECT
signals:
    void done(const QVariant& result);
};

// The navigation stack over one stacked widget, with one overlay layer above it for sheets,
// dialogs and toasts. Routes are made by id from a table of factories; push completes with the
// route's result. A page pushed while a sheet or dialog is open goes above it, on the overlay.
class Navigator : public QWidget, public NavigatorPort {
    Q_OBJECT
public:
    enum class Kind { page, sheet, dialog };
    using Factory = std::function<QWidget*(AppServices& services, const QVariant& argument)>;

    Navigator(AppServices& services, QWidget* parent = nullptr);
    ~Navigator() override;

    // The navigator around `widget`, or none.
    static Navigator* of(const QWidget* widget);

    void addRoute(const QString& id, Factory factory, Kind kind = Kind::page);
    bool hasRoute(const QString& id) const { return m_routes.contains(id); }
    // The factory registered for `id`, or an empty one.
    Factory factory(const QString& id) const { return m_routes.value(id).first; }

    QCoro::Task<QVariant> push(QString route, QVariant argument = {}) override;
    void pop(QVariant result = {}) override;
    void replaceAll(QString route) override;
    void replace(QString route, QVariant argument = {}) override;
    QString currentRoute() const override;
    // Shows `content` as a bottom sheet (its own panel look); a tap on the barrier closes it.
    QCoro::Task<QVariant> presentSheet(QWidget* content, QString id = QStringLiteral("sheet"));
    // A modal dialog over the centre. A tap beside it closes it, or runs `onOutsideTap` in its place
    // when one is given; `mayDismiss`, when given, decides whether that tap and the back key may
    // close it at that moment.
    QCoro::Task<QVariant> presentDialog(QWidget* content, QString id = QStringLiteral("dialog"),
                                        std::function<void()> onOutsideTap = {},
                                        std::function<bool()> mayDismiss = {});

    int depth() const { return int(m_stack.size()); }
    QWidget* currentWidget() const;
    QStringList routeIds() const;
    OverlayLayer& overlay() const { return *m_overlay; }
    Toast& toast() const { return *m_toast; }
    SnackBar& snackBar() const { return *m_snack; }
    AppServices& services() const { return m_services; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    struct Entry {
        QString id;
        QPointer<QWidget> widget; // the page, or the overlay entry holding it
        Kind kind;
        bool onOverlay;
        std::shared_ptr<RouteCompletion> completion;
        std::function<bool()> mayDismiss; // empty: the barrier and back always close it
    };
    std::shared_ptr<RouteCompletion> open(const QString& id, QWidget* content, Kind kind,
                                          std::function<void()> onOutsideTap = {},
                                          std::function<bool()> mayDismiss = {});
    static QCoro::Task<QVariant> waitFor(std::shared_ptr<RouteCompletion> completion);
    void close(Entry entry, const QVariant& result);

    AppServices& m_services;
    QHash<QString, std::pair<Factory, Kind>> m_routes;
    QList<Entry> m_stack;
    QStackedWidget* m_pages;
    OverlayLayer* m_overlay;
    Toast* m_toast;
    SnackBar* m_snack;
    Tween* m_slide;
};
