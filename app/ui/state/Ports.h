#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

// What a screen state asks of the views around it. The app hands it the navigator and the toast
// overlay; tests hand it recorders.

class NavigatorPort {
public:
    virtual ~NavigatorPort() = default;
    // Opens the route and completes with the result it is closed with (null when dismissed).
    virtual QCoro::Task<QVariant> push(QString route, QVariant argument = {}) = 0;
    // Closes the topmost route (sheet, dialog or page) with `result`.
    virtual void pop(QVariant result = {}) = 0;
    // Replaces the whole stack with `route`.
    virtual void replaceAll(QString route) = 0;
    // Puts `route` in the place of the topmost page: whoever waits on that page waits on the new
    // one, and going back leaves both. Without a navigator of its own: close, then open.
    virtual void replace(QString route, QVariant argument = {}) {
        pop();
        auto opened = push(std::move(route), std::move(argument));
        Q_UNUSED(opened);
    }
    virtual QString currentRoute() const = 0;
};

enum class ToastKind { plain, success, error, loading };

class ToastSink {
public:
    virtual ~ToastSink() = default;
    virtual void showToast(ToastKind kind, const QString& text) = 0;
    virtual void hideToast() = 0;
};

// The window's toast as a page's coroutine holds it across a wait: the page may be gone when the
// wait ends while the toast is not. It reaches the sink only while that still exists (a sink that
// is no QObject, a test's recorder, is taken to outlive its caller).
class HeldToast {
public:
    explicit HeldToast(ToastSink& sink)
        : m_sink(&sink), m_owner(dynamic_cast<QObject*>(&sink)), m_tracked(m_owner) {}
    void hide() const {
        if (!m_tracked || m_owner)
            m_sink->hideToast();
    }

private:
    ToastSink* m_sink;
    QPointer<QObject> m_owner;
    bool m_tracked;
};

class ClipboardPort {
public:
    virtual ~ClipboardPort() = default;
    virtual void setText(const QString& text) = 0;
};

class QImage;

// Loads an image for display through the app's HTTP client; reports received and expected bytes
// (expected -1 when unknown). A null image is a failure.
class ImageSource {
public:
    virtual ~ImageSource() = default;
    virtual QCoro::Task<QImage> load(QString url, std::function<void(qint64, qint64)> progress) = 0;
};
