// libAppWeb: the web engine behind the support pages, loaded on first use.
#include "../WebSurface.h"

#include <QFile>
#include <QPointer>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace {

// The hook takes its level as text, so the engine's enum stays out of the WebSurface interface. A
// level other than these three is reported as "log".
QString levelText(QWebEnginePage::JavaScriptConsoleMessageLevel level) {
    switch (level) {
    case QWebEnginePage::InfoMessageLevel:
        return QStringLiteral("info");
    case QWebEnginePage::WarningMessageLevel:
        return QStringLiteral("warning");
    case QWebEnginePage::ErrorMessageLevel:
        return QStringLiteral("error");
    }
    return QStringLiteral("log");
}

// Maps the engine's status onto the interface's own enum, because the header shared with App has
// no engine types. Success breaks out to the last return, so a value not listed here would also
// come out as succeeded.
WebSurface::LoadStatus statusOf(QWebEngineLoadingInfo::LoadStatus status) {
    switch (status) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        return WebSurface::LoadStatus::started;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        return WebSurface::LoadStatus::stopped;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        return WebSurface::LoadStatus::failed;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        break;
    }
    return WebSurface::LoadStatus::succeeded;
}

// A window the page asked to open: its first address goes to the hook, then it goes away.
class WindowRequestPage : public QWebEnginePage {
public:
    WindowRequestPage(QWebEngineProfile* profile, std::function<void(const QUrl&)> hook, QObject* parent)
        : QWebEnginePage(profile, parent), m_hook(std::move(hook)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (m_hook)
            m_hook(url);
        // The engine is still calling into this page, so deletion waits for the event loop;
        // deleting at once would destroy the object in the middle of its own call.
        deleteLater();
        return false;
    }

private:
    std::function<void(const QUrl&)> m_hook;
};

// The page shown in the view, which turns the engine's virtual callbacks into hook calls. Hooks
// may be empty, so they are tested before use.
class SurfacePage : public QWebEnginePage {
public:
    SurfacePage(QWebEngineProfile* profile, const WebSurface::Hooks& hooks, QObject* parent)
        : QWebEnginePage(profile, parent), m_hooks(hooks) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        // Without a hook every navigation is accepted; with one, its answer decides.
        return !m_hooks.acceptNavigation || m_hooks.acceptNavigation(url);
    }
    QWebEnginePage* createWindow(WebWindowType) override {
        // The request page shares this page's profile and is its child, so one that never
        // navigates is still freed along with it.
        return new WindowRequestPage(profile(), m_hooks.windowRequested, this);
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int,
                                  const QString&) override {
        if (m_hooks.console)
            m_hooks.console(levelText(level), message);
    }

private:
    // A reference, not a copy: it points at m_hooks in the owning WebEngineSurface, which must
    // stay alive as long as the page.
    const WebSurface::Hooks& m_hooks;
};

} // namespace

// One object on the page's channel; what it receives goes to the message hook under its name.
class WebChannelEndpoint : public QObject {
    Q_OBJECT
public:
    WebChannelEndpoint(QString name, std::function<void(const QString&, const QString&)> hook,
                       QObject* parent)
        : QObject(parent), m_name(std::move(name)), m_hook(std::move(hook)) {}
public slots:
    // Must stay a slot or otherwise invokable, because QWebChannel publishes methods to the page
    // through the meta-object.
    void postMessage(const QString& message) {
        if (m_hook)
            m_hook(m_name, message);
    }

private:
    QString m_name;
    std::function<void(const QString&, const QString&)> m_hook;
};

namespace {

class WebEngineSurface final : public WebSurface {
public:
    WebEngineSurface(QWidget* parent, Hooks hooks) : m_hooks(std::move(hooks)) {
        m_view = new QWebEngineView(parent);
        m_view->setObjectName(QStringLiteral("supportWeb.view"));
        // m_hooks is already filled by the initializer list when the page takes its reference.
        m_page = new SurfacePage(QWebEngineProfile::defaultProfile(), m_hooks, m_view);
        m_view->setPage(m_page);
        QObject::connect(m_page, &QWebEnginePage::loadingChanged, m_view,
                         [this](const QWebEngineLoadingInfo& info) {
                             if (m_hooks.loading)
                                 m_hooks.loading(statusOf(info.status()), info.url(), info.errorString());
                         });
    }
    // The parent widget may have deleted the view, and the page with it, before the surface goes.
    // The QPointer then reads null and there is nothing left to free.
    ~WebEngineSurface() override {
        if (!m_view)
            return;
        // The page goes before the view and the profile it uses.
        QWebEnginePage* page = m_view->page();
        m_view->setPage(nullptr);
        delete page;
        delete m_view.data();
    }

    QWidget* widget() const override { return m_view; }
    QUrl url() const override { return m_page ? m_page->url() : QUrl(); }

    // Call this before load or setHtml: the script is injected when a document is created, so one
    // already open would not get it. A page has one web channel and setWebChannel replaces it, so
    // pass all names in one call.
    void addChannels(const QStringList& names, const QString& script) override {
        if (!m_page)
            return;
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QString source;
        if (file.open(QIODevice::ReadOnly))
            source = QString::fromUtf8(file.readAll());
        // Appended after the library, so that QWebChannel is defined by the time the script runs.
        source += script;
        // The channel script runs only in the top document: frames of other sites get no channel.
        QWebEngineScript shim;
        shim.setName(QStringLiteral("telvo-channels"));
        shim.setSourceCode(source);
        shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
        // Must be the same world as in setWebChannel below, or the script would not see
        // qt.webChannelTransport.
        shim.setWorldId(QWebEngineScript::MainWorld);
        shim.setRunsOnSubFrames(false);
        m_page->scripts().insert(shim);
        auto* channel = new QWebChannel(m_page);
        // registerObject does not take ownership. Each endpoint is a child of the channel and the
        // channel a child of the page, so they are freed together.
        for (const QString& name : names)
            channel->registerObject(name, new WebChannelEndpoint(name, m_hooks.message, channel));
        m_page->setWebChannel(channel, QWebEngineScript::MainWorld);
    }
    void load(const QUrl& url) override {
        if (m_page)
            m_page->load(url);
    }
    void setHtml(const QString& html, const QUrl& base) override {
        if (m_page)
            m_page->setHtml(html, base);
    }
    void runJavaScript(const QString& code) override {
        if (m_page)
            m_page->runJavaScript(code);
    }

private:
    Hooks m_hooks;
    QPointer<QWebEngineView> m_view;
    // Null once Qt has deleted the page; the methods above check it and then do nothing, and url()
    // returns an empty QUrl.
    QPointer<QWebEnginePage> m_page;
};

} // namespace

// C linkage keeps the symbol name equal to kWebSurfaceEntry, and default visibility exports it
// even from a build that hides symbols. A lookup by name checks no types, so the signature must be
// kept in step with WebSurfaceFactory. The caller owns the returned object.
extern "C" __attribute__((visibility("default"))) WebSurface* telvo_web_surface(QWidget* parent,
                                                                                WebSurface::Hooks hooks) {
    return new WebEngineSurface(parent, std::move(hooks));
}

#include "WebEngineSurface.moc"
