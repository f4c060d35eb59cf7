#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

// A web view as the support pages drive it. Its implementation lives in libAppWeb, the one library on
// the web engine, which App loads the first time a support page opens: the engine's hundred-odd
// libraries stay out of start-up. Only Qt types cross, so the two libraries share no code of ours.
class WebSurface {
public:
    enum class LoadStatus { started, stopped, failed, succeeded };
    struct Hooks {
        // Whether a navigation of the page loads inside.
        std::function<bool(const QUrl&)> acceptNavigation;
        // The first address of a window the page asked to open.
        std::function<void(const QUrl&)> windowRequested;
        std::function<void(const QString& level, const QString& message)> console;
        std::function<void(LoadStatus status, const QUrl& url, const QString& error)> loading;
        // A message the page posted on one of its channels.
        std::function<void(const QString& channel, const QString& message)> message;
    };

    virtual ~WebSurface() = default;
    // The view, a child of the parent it was made with.
    virtual QWidget* widget() const = 0;
    virtual QUrl url() const = 0;
    // Channels the top document reaches as qt.webChannelTransport objects with postMessage(text);
    // `script` runs at document creation after the channel library.
    virtual void addChannels(const QStringList& names, const QString& script) = 0;
    virtual void load(const QUrl& url) = 0;
    virtual void setHtml(const QString& html, const QUrl& base) = 0;
    virtual void runJavaScript(const QString& code) = 0;
};

// The entry point libAppWeb exports.
using WebSurfaceFactory = WebSurface* (*)(QWidget* parent, WebSurface::Hooks hooks);
inline constexpr const char* kWebSurfaceEntry = "telvo_web_surface";
