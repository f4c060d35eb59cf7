/*
 * Keeps a stack of open routes and shows them in two places: pages in a stacked widget, sheets and
 * dialogs on an overlay above it, each inside a dimmed barrier. push() and the present functions
 * go through open(), which records an entry with a shared completion, and then await that
 * completion. close() takes the entry off the stack, removes its widget and fires the completion
 * with the result. The completion also serves as the entry's identity, since the same route id can
 * be open twice.
 */
#include "ui/nav/Navigator.h"

#include "ui/common/Colors.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Overlay.h"
#include "ui/theme/AppTheme.h"

#include "base/AppLog.h"

#include <QCoroSignal>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// The dimmed barrier behind a sheet or dialog, holding it at the bottom or the centre.
class Barrier : public QWidget {
public:
    // The content becomes the barrier's child, so deleting the barrier deletes it too. m_rise
    // holds how far the sheet is up, from 0 to 1, and scales the dimming as well.
    Barrier(QWidget* content, bool bottom, std::function<void()> dismiss)
        : m_content(content), m_bottom(bottom), m_dismiss(std::move(dismiss)),
          m_rise(new Tween(this, 250, easeOutCubic())) {
        setProperty("telvoFill", true);
        content->setParent(this);
        m_rise->onUpdate = [this](qreal) { place(); };
    }
    // Needs the barrier's final geometry, as place() works from its size. A sheet rises; a dialog
    // appears at once with full dimming.
    void start() {
        if (m_bottom)
            m_rise->start(0, 1);
        else
            m_rise->setValue(1);
        place();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), withAlpha(Qt::black, AppTheme::current().sheet.scrim * m_rise->value()));
    }
    void resizeEvent(QResizeEvent*) override { place(); }
    // Content that changes its size while shown (a dialog moving to its next state) sets
    // "telvoRefit" and is placed again when it asks for a new size.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::LayoutRequest && m_content->property("telvoRefit").toBool())
            place();
        return QWidget::event(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Releases that the content ignores travel up to this parent as well, so only those
        // outside the content's rectangle dismiss.
        if (!m_content->geometry().contains(e->position().toPoint()) && m_dismiss)
            m_dismiss();
    }

private:
    void place() {
        if (m_bottom) {
            // A height that follows the width is preferred, else the size hint counts. Nine tenths
            // of the window is the limit: 720 of 800.
            const int h = std::min(m_content->heightForWidth(width()) > 0 ? m_content->heightForWidth(width())
                                                                          : m_content->sizeHint().height(),
                                   height() * 9 / 10);
            // At 0 the sheet lies wholly below the window. With h = 400 in a window 800 high, a
            // value of 0.25 puts its top at 700.
            const int y = height() - int(h * m_rise->value());
            m_content->setGeometry(0, y, width(), h);
        } else {
            // The 48 points are 24 on each side. A hint 200 wide in a window 375 wide is raised to
            // 300, within the limit of 327, unless the content's own maximum is lower.
            const QSize s = m_content->sizeHint().boundedTo(size() - QSize(48, 48));
            // Never wider than the content allows, or its height would be asked for a width it
            // does not get.
            const int w = std::min({width() - 48, std::max(s.width(), 300), m_content->maximumWidth()});
            // A dialog taller than the window keeps the same margin and scrolls within itself.
            const int h = m_content->heightForWidth(w) > 0
                              ? std::min(m_content->heightForWidth(w), height() - 48)
                              : s.height();
            m_content->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
        }
        update();
    }
    QWidget* m_content;
    bool m_bottom;
    std::function<void()> m_dismiss;
    Tween* m_rise;
};
} // namespace

Navigator::Navigator(AppServices& services, QWidget* parent)
    : QWidget(parent), m_services(services), m_pages(new QStackedWidget(this)),
      m_overlay(new OverlayLayer(this)), m_toast(new Toast(*m_overlay)), m_snack(new SnackBar(*m_overlay)),
      m_slide(new Tween(this, 300, fastOutSlowIn())) {
    setObjectName(QStringLiteral("navigator"));
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    // Moves the current page in from the trailing side: in a window 400 wide, a value of 0.25
    // leaves it 300 away from its place, to the left in right-to-left layouts.
    m_slide->onUpdate = [this](qreal v) {
        if (QWidget* page = m_pages->currentWidget()) {
            const int offset = int((1 - v) * width());
            page->move(layoutDirection() == Qt::RightToLeft ? -offset : offset, 0);
        }
    };
}

Navigator::~Navigator() {
    // Nobody waits forever on a route that can no longer close.
    const auto stack = std::exchange(m_stack, {});
    // The stack is already empty here, so a waiter that resumes sees no open routes. It gets an
    // invalid QVariant, the same as for a dismissed route.
    for (const Entry& e : stack)
        emit e.completion->done(QVariant());
}

Navigator* Navigator::of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* nav = qobject_cast<const Navigator*>(w))
            return const_cast<Navigator*>(nav);
    return nullptr;
}

void Navigator::addRoute(const QString& id, Factory factory, Kind kind) {
    m_routes.insert(id, {std::move(factory), kind});
}

QWidget* Navigator::currentWidget() const {
    // For a sheet or dialog this is the barrier, not the content that was passed in.
    return m_stack.isEmpty() ? nullptr : m_stack.last().widget.data();
}

QString Navigator::currentRoute() const {
    return m_stack.isEmpty() ? QString() : m_stack.last().id;
}

QStringList Navigator::routeIds() const {
    QStringList ids;
    for (const Entry& e : m_stack)
        ids.append(e.id);
    return ids;
}

std::shared_ptr<RouteCompletion> Navigator::open(const QString& id, QWidget* content, Kind kind,
                                                 std::function<void()> onOutsideTap,
                                                 std::function<bool()> mayDismiss) {
    auto completion = std::make_shared<RouteCompletion>();
    // A page opened while the top entry is on the overlay must go there too, or it would appear
    // beneath it. The flag carries on: a page opened from that page also lands on the overlay.
    const bool overOverlay = kind != Kind::page || (!m_stack.isEmpty() && m_stack.last().onOverlay);
    Entry entry{id, content, kind, overOverlay, completion, std::move(mayDismiss)};
    if (kind == Kind::page && !overOverlay) {
        m_pages->addWidget(content);
        m_pages->setCurrentWidget(content);
        // The first page has nothing to slide over, so it is shown in place.
        if (m_stack.isEmpty())
            m_slide->setValue(1);
        else
            m_slide->start(0, 1);
    } else if (kind == Kind::page) {
        content->setProperty("telvoFill", true);
        m_overlay->addEntry(content, true);
        content->setGeometry(m_overlay->rect());
    } else {
        // An onOutsideTap handler replaces the default closing altogether, and mayDismiss is then
        // not asked. Otherwise the entry is searched for by its completion, because it may no
        // longer be on top; if it has gone, the tap does nothing.
        auto* barrier = new Barrier(content, kind == Kind::sheet, [this, completion, onOutsideTap] {
            if (onOutsideTap) {
                onOutsideTap();
                return;
            }
            for (const Entry& e : std::as_const(m_stack))
                if (e.completion == completion) {
                    if (e.mayDismiss && !e.mayDismiss())
                        return;
                    // Closing removes the entry from the list being walked, so the loop must end
                    // right here.
                    close(e, QVariant());
                    return;
                }
        });
        barrier->setObjectName(id + QStringLiteral(".barrier"));
        m_overlay->addEntry(barrier, true);
        barrier->setGeometry(m_overlay->rect());
        barrier->start();
        // The entry refers to the barrier, so that closing takes away the dimming together with
        // the content.
        entry.widget = barrier;
    }
    m_stack.append(entry);
    content->setFocus();
    return completion;
}

// The completion is held by value, which keeps it alive in the coroutine after its entry has left
// the stack. A signal fired before the wait begins would be missed, so callers go from open() to
// here without suspending in between.
QCoro::Task<QVariant> Navigator::waitFor(std::shared_ptr<RouteCompletion> completion) {
    const QVariant result = co_await qCoro(completion.get(), &RouteCompletion::done);
    co_return QVariant(result);
}

// A QCoro task runs at once up to its first suspension, so the route is already open when the call
// returns, even if the task is not awaited. An unknown route yields an invalid QVariant, which a
// caller cannot tell from a dismissal.
QCoro::Task<QVariant> Navigator::push(QString route, QVariant argument) {
    const auto it = m_routes.constFind(route);
    if (it == m_routes.constEnd()) {
        appLog(QStringLiteral("[Navigator] 未知路由: %1").arg(route));
        co_return QVariant();
    }
    QWidget* content = it->first(m_services, argument);
    auto completion = open(route, content, it->second);
    co_return co_await waitFor(std::move(completion));
}

QCoro::Task<QVariant> Navigator::presentSheet(QWidget* content, QString id) {
    auto completion = open(id, content, Kind::sheet);
    co_return co_await waitFor(std::move(completion));
}

// mayDismiss can refuse an outside tap or the back key, but a direct pop() does not ask it.
QCoro::Task<QVariant> Navigator::presentDialog(QWidget* content, QString id,
                                               std::function<void()> onOutsideTap,
                                               std::function<bool()> mayDismiss) {
    auto completion = open(id, content, Kind::dialog, std::move(onOutsideTap), std::move(mayDismiss));
    co_return co_await waitFor(std::move(completion));
}

// The entry is taken by value: callers pass a reference into m_stack, and that element is
// destroyed by the removal below.
void Navigator::close(Entry entry, const QVariant& result) {
    // The stack is consistent before anyone hears of the result: a waiter may navigate again.
    m_stack.removeIf([&](const Entry& e) { return e.completion == entry.completion; });
    if (entry.widget) {
        if (entry.onOverlay) {
            m_overlay->removeEntry(entry.widget);
        } else {
            m_pages->removeWidget(entry.widget);
            // Deletion is deferred because the call may come from a handler inside this very page,
            // such as its back button.
            entry.widget->deleteLater();
            entry.widget->hide();
            // The slide moves whichever page is current, so one still running would now drag the
            // uncovered page. It is stopped and that page is put back at the origin.
            m_slide->stop();
            if (QWidget* page = m_pages->currentWidget())
                page->move(0, 0);
        }
    }
    emit entry.completion->done(result);
}

void Navigator::pop(QVariant result) {
    if (m_stack.isEmpty())
        return;
    close(m_stack.last(), result);
}

void Navigator::replaceAll(QString route) {
    // Closes from the top down, giving each waiter an invalid result. The stack is tested afresh
    // each time, so a route that a resumed waiter opens meanwhile is closed as well.
    while (!m_stack.isEmpty())
        close(m_stack.last(), QVariant());
    // Nobody awaits the new root.
    auto task = push(std::move(route));
    Q_UNUSED(task);
}

void Navigator::replace(QString route, QVariant argument) {
    const auto it = m_routes.constFind(route);
    if (it == m_routes.constEnd()) {
        appLog(QStringLiteral("[Navigator] 未知路由: %1").arg(route));
        return;
    }
    // Only a page on top can be exchanged in place for another page; other combinations take the
    // base class's path.
    if (m_stack.isEmpty() || m_stack.last().kind != Kind::page || it->second != Kind::page) {
        NavigatorPort::replace(std::move(route), std::move(argument));
        return;
    }
    // The entry keeps its completion and its mayDismiss, so whoever awaited the old page receives
    // the result of the new one.
    Entry& top = m_stack.last();
    QWidget* old = top.widget.data();
    QWidget* content = it->first(m_services, argument);
    top.id = route;
    top.widget = content;
    if (top.onOverlay) {
        content->setProperty("telvoFill", true);
        // The new page is added before the old one is removed, so what lies beneath does not show
        // in between.
        m_overlay->addEntry(content, true);
        content->setGeometry(m_overlay->rect());
        if (old)
            m_overlay->removeEntry(old);
    } else {
        m_pages->addWidget(content);
        m_pages->setCurrentWidget(content);
        content->move(0, 0);
        if (old) {
            m_pages->removeWidget(old);
            old->hide();
            old->deleteLater();
        }
    }
    content->setFocus();
}

void Navigator::keyPressEvent(QKeyEvent* e) {
    const bool back = e->key() == Qt::Key_Escape ||
                      (e->key() == Qt::Key_Left && e->modifiers() & Qt::AltModifier) ||
                      e->key() == Qt::Key_Back;
    // The last page in the stack does not close on a back key: there must be another entry below,
    // or the top one must be on the overlay.
    if (back && (m_stack.size() > 1 || (!m_stack.isEmpty() && m_stack.last().onOverlay))) {
        // A refusal still uses up the key, so it is not passed on to the parent.
        if (m_stack.last().mayDismiss && !m_stack.last().mayDismiss())
            return;
        pop();
        return;
    }
    QWidget::keyPressEvent(e);
}

void Navigator::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The overlay is not part of the layout, so its size has to be kept equal to the navigator's
    // here.
    m_overlay->setGeometry(rect());
}
