/*
 * Shows a customer-service page inside the app, in a web engine loaded from a separate library
 * when the first page needs it. Each page first builds its header and loading view, then creates
 * the web surface on the next turn of the event loop and hands it either an address or a decoded
 * local page with bridge data injected. The surface reports back through hooks, which choose where
 * links go, drive the loading view and deliver channel messages. For the custom bridge, a script
 * added after loading sends file inputs to a native dialog and returns the chosen file as a data
 * URL. Closing happens at most once, guarded by m_closing.
 */
#include "ui/web/SupportWebPages.h"

#include "base/AppLog.h"
#include "base/Json.h"
#include "base/Redaction.h"
#include "config/ProtectedContent.h"
#include "l10n/Localizations.h"
#include "ui/common/ExternalUrl.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/support/CustomerServiceViews.h"
#include "ui/state/Ports.h"
#include "ui/theme/AppTheme.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLibrary>
#include <QOpenGLContext>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

// Declared by QtGui for the engines that share its global context.
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

// Read when a custom bridge page starts its timer, so a changed value reaches only pages
// initialised afterwards.
int SupportWebPage::watchdogMs = SupportWebPage::kWatchdogMs;

namespace {

// The channel objects as the pages use them: TelvoBridge.postMessage(text) and
// TelvoFilePicker.postMessage(accept); messages posted before the channel is up are queued.
QString channelGlue() {
    // A second run returns at the first check and keeps the existing queue. A postMessage("close")
    // sent before the channel is up is stored as ["telvoBridge", "close"] and replayed in order
    // once the objects arrive; entries for a channel that was not registered are dropped in that
    // replay. Without a web channel transport, messages simply stay queued.
    return QStringLiteral(R"JS(
;(function () {
  if (window.TelvoBridge) return;
  var queue = [], objects = null;
  function channel(name) {
    return { postMessage: function (message) {
      message = String(message);
      if (objects) objects[name].postMessage(message); else queue.push([name, message]);
    } };
  }
  window.TelvoBridge = channel("telvoBridge");
  window.TelvoFilePicker = channel("telvoFilePicker");
  if (!(window.qt && window.qt.webChannelTransport)) return;
  new QWebChannel(window.qt.webChannelTransport, function (ch) {
    objects = ch.objects;
    queue.forEach(function (q) { if (objects[q[0]]) objects[q[0]].postMessage(q[1]); });
    queue = [];
  });
})();
)JS");
}

// These two names must match the strings in the script above: they register the channels and also
// route each incoming message.
const QString kBridgeChannel = QStringLiteral("telvoBridge");
const QString kFilePickerChannel = QStringLiteral("telvoFilePicker");

// Null both when the library cannot be loaded and when it does not export the entry point; the
// caller treats the two alike.
WebSurfaceFactory loadWebSurfaceFactory() {
    // The engine renders through GL contexts shared with a global one, which must exist before the
    // engine's library starts; made here, it costs nothing to a start that never opens a page.
    if (!qt_gl_global_share_context()) {
        // Qt makes its global shared context from this attribute only while the application object
        // is being constructed. By now that has passed, so the context is also created and
        // registered by hand.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // Parented to the application, so it outlives every page; one that fails to create is
        // deleted and never registered.
        auto* context = new QOpenGLContext(qApp);
        if (context->create())
            qt_gl_set_global_share_context(context);
        else
            delete context;
    }
    // No suffix is given, as QLibrary tries the platform's own. The local object may go out of
    // scope: its destructor does not unload the library, so the resolved function stays valid.
    QLibrary library(QCoreApplication::applicationDirPath() + QStringLiteral("/libAppWeb"));
    if (!library.load()) {
        appLog(QStringLiteral("[WebView] 无法加载网页组件: ") + library.errorString());
        return nullptr;
    }
    return reinterpret_cast<WebSurfaceFactory>(library.resolve(kWebSurfaceEntry));
}
} // namespace

// The static makes the load happen once per process, and a failure is remembered too: after one
// failed load, later calls return null without trying again.
std::unique_ptr<WebSurface> createWebSurface(QWidget* parent, WebSurface::Hooks hooks) {
    static const WebSurfaceFactory factory = loadWebSurfaceFactory();
    if (!factory)
        return nullptr;
    return std::unique_ptr<WebSurface>(factory(parent, std::move(hooks)));
}

// Builds only the native part. The web surface stays null until initWebView(), so every method
// that can run earlier checks m_surface.
SupportWebPage::SupportWebPage(Kind kind, QString argument, UrlOpener* opener, ToastSink* toast,
                               QWidget* parent)
    : View(parent), m_kind(kind), m_argument(std::move(argument)), m_opener(opener), m_toast(toast) {
    setObjectName(QStringLiteral("supportWeb.page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, kTopInset, 0, 0);
    layout->setSpacing(0);
    m_header = new PageHeader(QStringLiteral("supportWeb"));
    layout->addWidget(m_header);
    // The body has no layout: the loading view and the web view lie on top of each other, sized by
    // hand and ordered with raise().
    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("supportWeb.body"));
    layout->addWidget(m_body, 1);

    m_loadingView = new QWidget(m_body);
    m_loadingView->setObjectName(QStringLiteral("supportWeb.loading"));
    auto* loadingLayout = new QVBoxLayout(m_loadingView);
    loadingLayout->addStretch();
    m_spinner = new Spinner(32, 3);
    m_spinner->setColorFunction([] { return AppTheme::current().configured(&ThemeConfig::primary); });
    loadingLayout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_loadingText = new QLabel;
    m_loadingText->setAlignment(Qt::AlignCenter);
    loadingLayout->addWidget(m_loadingText);
    loadingLayout->addStretch();
    m_loadingView->setAutoFillBackground(false);
    // Kept as a replaceable function; an empty result means that the dialog was cancelled.
    m_picker = [](QWidget* parent, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
    };
    retranslate();
    restyle();
    // After the constructor: the page may close itself, which needs the route around it.
    QTimer::singleShot(0, this, [this] { initWebView(); });
}

// Hooks may still reach this object while the surface is torn down, as their QPointer is cleared
// only later. Setting m_closing first turns a close() from there into a no-op, so onClose does not
// run during destruction.
SupportWebPage::~SupportWebPage() {
    m_closing = true;
    m_surface.reset();
}

QString SupportWebPage::tag() const {
    switch (m_kind) {
    case Kind::crisp:
        return QStringLiteral("[CrispWebView] ");
    case Kind::chatwootBridge:
        return QStringLiteral("[ChatwootBridge] ");
    case Kind::customBridge:
        return QStringLiteral("[CustomServiceBridge] ");
    }
    return {};
}

void SupportWebPage::retranslate() {
    const S& s = currentMessages();
    m_header->setTitle(s.customerServiceTitle());
    m_loadingText->setText(m_kind == Kind::crisp ? s.connectingToService() : s.loading());
}

// The background colours are not stored but read from the theme in paintEvent(), so a repaint is
// enough to apply them.
void SupportWebPage::restyle() {
    const AppTheme& theme = AppTheme::current();
    styleLabel(m_loadingText, 14, QFont::Normal, theme.colors.textB);
    update();
}

void SupportWebPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const AppTheme& theme = AppTheme::current();
    p.fillRect(rect(), theme.colors.scaffold);
    if (!m_loading)
        return;
    // The loading view's surface, its top corners rounded as the web view's.
    const QRect box = m_body->geometry();
    QPainterPath path;
    // The path reaches 16 pixels below the box and the clip cuts that part off, which leaves the
    // bottom corners square. A body 600 high gets a path 616 high, whose lower rounding lies
    // entirely in the last 16 pixels.
    path.addRoundedRect(QRectF(box).adjusted(0, 0, 0, 16), 16, 16);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(box);
    p.fillPath(path, theme.dark ? theme.configured(&ThemeConfig::darkSurface) : QColor(Qt::white));
}

void SupportWebPage::resizeEvent(QResizeEvent* e) {
    View::resizeEvent(e);
    // Children are placed in the body's own coordinates, hence rect() and not geometry().
    m_loadingView->setGeometry(m_body->rect());
    if (m_surface)
        m_surface->widget()->setGeometry(m_body->rect());
}

// Does nothing when the state is unchanged, so loadingChanged marks real transitions only.
// Whichever view is due is raised, since the two overlap.
void SupportWebPage::setLoading(bool loading) {
    if (m_loading == loading)
        return;
    m_loading = loading;
    m_loadingView->setVisible(loading);
    if (m_surface && !loading)
        m_surface->widget()->raise();
    else
        m_loadingView->raise();
    update();
    emit loadingChanged(loading);
}

void SupportWebPage::close() {
    if (m_closing)
        return;
    // Set before the signal, so a slot that calls close() again returns at once. onClose comes
    // last because it may take the page away; callers in this class touch no member after close().
    m_closing = true;
    emit closed();
    if (onClose)
        onClose();
}

// The common end for a page that cannot be used: log, toast, loading view off, and only then
// close().
void SupportWebPage::failAndClose(const QString& logLine) {
    appLog(tag() + logLine);
    if (m_toast)
        m_toast->showToast(ToastKind::error, currentMessages().operationFailedRetry());
    setLoading(false);
    close();
}

void SupportWebPage::initWebView() {
    // The page may have been closed between its construction and this deferred call.
    if (m_closing)
        return;
    QString html;
    QUrl base;
    if (m_kind != Kind::crisp) {
        try {
            const QString asset = m_kind == Kind::chatwootBridge ? QStringLiteral("assets/res/a.dat")
                                                                 : QStringLiteral("assets/res/b.dat");
            // Done before the surface exists, so a page that cannot be decoded or filled in fails
            // without loading the engine.
            html = supportweb::injectBridgeData(AssetDecoder::loadText(asset), m_argument);
        } catch (const std::exception& e) {
            failAndClose(QStringLiteral("初始化失败: ") + errorText(e));
            return;
        }
        base = QUrl(m_kind == Kind::chatwootBridge ? supportweb::kHostedChatwootApp
                                                   : supportweb::kCustomBridgeBase);
    }
    // Channel messages are later checked against this origin.
    m_origin = m_kind == Kind::crisp ? QUrl(m_argument) : base;

    // The surface keeps the hooks, so they hold a guarded pointer: once the page is gone, a
    // navigation is refused and the other events are dropped.
    QPointer<SupportWebPage> self(this);
    WebSurface::Hooks hooks;
    hooks.acceptNavigation = [self](const QUrl& url) {
        if (!self)
            return false;
        // A crisp page has no rule of its own and keeps this default, so its navigations all
        // proceed.
        supportweb::Navigation decision = supportweb::Navigation::proceed;
        if (self->m_kind == Kind::chatwootBridge)
            decision =
                supportweb::chatwootBridge(url, supportweb::kHostedChatwootDomain, self->m_installation);
        else if (self->m_kind == Kind::customBridge)
            decision = supportweb::customBridge(url);
        // A link meant for the browser is opened there and also refused here, so the page stays
        // where it is.
        if (decision == supportweb::Navigation::openExternally && self->m_opener)
            openExternalUrl(*self->m_opener, url.toString());
        return decision == supportweb::Navigation::proceed;
    };
    // No second web view is made for a new window: the address either goes to the browser or is
    // ignored.
    hooks.windowRequested = [self](const QUrl& url) {
        if (self && self->m_opener && supportweb::external(url) == supportweb::Navigation::openExternally)
            openExternalUrl(*self->m_opener, url.toString());
    };
    if (m_kind == Kind::customBridge)
        hooks.console = [](const QString& level, const QString& message) {
            appLog(supportweb::consoleLogLine(level, message));
        };
    hooks.loading = [self](WebSurface::LoadStatus status, const QUrl& url, const QString& error) {
        if (self)
            self->onLoading(status, url, error);
    };
    hooks.message = [self](const QString& channel, const QString& message) {
        if (self)
            self->onChannelMessage(channel, message);
    };
    if (m_kind == Kind::chatwootBridge) {
        // The installation's address as the page data name it, for the widget's own frame.
        const std::optional<Json> data =
            json::parse(QByteArray::fromBase64(m_argument.toLatin1(), QByteArray::Base64UrlEncoding));
        // The navigation hook reads m_installation through the page at each call, so filling it
        // after the hook was written is fine, as long as it comes before the surface is created.
        if (data && data->is_object())
            m_installation = json::string(*data, "base_url").value_or(QString());
    }

    // The hooks are moved away here; any change to them has to come before this line.
    m_surface = createWebSurface(m_body, std::move(hooks));
    if (!m_surface) {
        failAndClose(QStringLiteral("初始化失败: 网页组件不可用"));
        return;
    }
    QWidget* view = m_surface->widget();
    view->setGeometry(m_body->rect());
    view->show();
    // The web view was added to the body later and would cover the loading view, so that one is
    // raised again.
    m_loadingView->raise();

    if (m_kind != Kind::crisp) {
        // A crisp page gets no channels at all, and the file picker's exists only for the custom
        // bridge. They are added before any content is loaded.
        QStringList channels{kBridgeChannel};
        if (m_kind == Kind::customBridge)
            channels << kFilePickerChannel;
        m_surface->addChannels(channels, channelGlue());
    }

    if (m_kind == Kind::crisp) {
        m_surface->load(QUrl(m_argument));
        return;
    }
    m_surface->setHtml(html, base);
    if (m_kind == Kind::customBridge) {
        // A limit on the loading view, not on the load: when it runs out the page is revealed as
        // it stands and stays open.
        m_watchdog = new QTimer(this);
        m_watchdog->setSingleShot(true);
        connect(m_watchdog, &QTimer::timeout, this, [this] {
            if (m_loading)
                setLoading(false);
        });
        m_watchdog->start(watchdogMs);
    }
}

void SupportWebPage::onChannelMessage(const QString& channel, const QString& message) {
    // A page answers only while it shows its own origin.
    if (!m_surface || !supportweb::sameOrigin(m_surface->url(), m_origin)) {
        appLog(QStringLiteral("[WebView] 已忽略其他来源的页面消息"));
        return;
    }
    // File requests end here and are not passed on as bridgeMessage; their text is the input's
    // accept value.
    if (channel == kFilePickerChannel) {
        appLog(QStringLiteral("[CustomServiceBridge] 文件选择请求: ") + message.left(200));
        sendPickedFile(message);
        return;
    }
    // Only the log line is cut short; the signal carries the whole message.
    appLog(tag() + QStringLiteral("收到消息: ") + message.left(supportweb::kConsoleLimit));
    emit bridgeMessage(message);
    if (message == QLatin1String("close"))
        close();
}

void SupportWebPage::onLoading(WebSurface::LoadStatus status, const QUrl& url, const QString& error) {
    switch (status) {
    case WebSurface::LoadStatus::started:
        // A crisp page shows the loading view again for each navigation, whereas a bridge page
        // only logs the start.
        if (m_kind == Kind::crisp)
            setLoading(true);
        else
            appLog(tag() + QStringLiteral("页面开始加载: ") + redactUrlSecrets(url.toString()));
        return;
    case WebSurface::LoadStatus::stopped:
        // A navigation the rules kept out, or one replaced by the next.
        return;
    case WebSurface::LoadStatus::failed: {
        const QString line = QStringLiteral("加载错误: ") + redactUrlSecrets(error);
        // Failure differs by kind: the chatwoot bridge closes with a toast, crisp reveals the web
        // view, and the custom bridge only logs, leaving the loading view to its watchdog.
        if (m_kind == Kind::chatwootBridge) {
            failAndClose(line);
        } else {
            appLog(tag() + line);
            if (m_kind == Kind::crisp)
                setLoading(false);
        }
        return;
    }
    case WebSurface::LoadStatus::succeeded:
        break;
    }
    if (m_kind == Kind::crisp) {
        setLoading(false);
        return;
    }
    appLog(tag() + QStringLiteral("页面加载完成: ") + redactUrlSecrets(url.toString()));
    if (m_watchdog)
        m_watchdog->stop();
    setLoading(false);
    if (m_kind == Kind::customBridge) {
        // The page or its surface may be gone when the delay ends. This runs after every
        // successful load, so the script has to tolerate repeated injection.
        QPointer<SupportWebPage> guard(this);
        QTimer::singleShot(kInjectDelayMs, this, [guard] {
            if (!guard || !guard->m_surface)
                return;
            guard->m_surface->runJavaScript(fileInputScript());
            appLog(QStringLiteral("[CustomServiceBridge] 已注入文件输入拦截脚本"));
        });
    }
}

// A cancelled dialog or an unreadable file sends nothing to the page, so its input keeps what it
// had.
void SupportWebPage::sendPickedFile(const QString& accept) {
    const QString path = m_picker ? m_picker(this, supportweb::fileFilterForAccept(accept)) : QString();
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        appLog(QStringLiteral("[CustomServiceBridge] macOS 文件选择失败: ") + file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    const QString name = QFileInfo(path).fileName();
    const QString mime = supportweb::mimeTypeForFileName(name);
    // The whole file is held in memory and Base64 adds a third: 3 MB becomes 4 MB of text. A text
    // file containing "Hi" gives "data:text/plain;base64,SGk=".
    const QString dataUrl =
        QStringLiteral("data:") + mime + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
    if (!m_surface)
        return;
    // One arg() call with three values fills the markers in a single pass. With chained calls, a
    // file named "a%3.png" would have its "%3" replaced by the MIME type.
    m_surface->runJavaScript(
        QStringLiteral("window.__telvoReceiveFile(%1, %2, %3);")
            .arg(supportweb::jsString(dataUrl), supportweb::jsString(name), supportweb::jsString(mime)));
    appLog(QStringLiteral("[CustomServiceBridge] 已发送文件到 WebView: ") + QString::number(bytes.size()) +
           QStringLiteral(" 字节, ") + mime);
}

// The page's half of the file exchange: a click on a file input is stopped, the input is
// remembered and its accept value posted; __telvoReceiveFile later rebuilds the file and puts it
// into that input.
QString SupportWebPage::fileInputScript() {
    // The click listener runs in the capture phase, ahead of the page's own handlers on the
    // element, and checks the target and up to ten ancestors. Inputs are also hooked one by one,
    // with an observer for those added later. Flags on the window and on each input prevent double
    // hooking. Files go in through a DataTransfer, and the change event is dispatched by hand
    // because assigning files from script does not fire it.
    return QStringLiteral(R"JS(
(function () {
  console.log("[文件拦截] 开始安装, 文件通道存在: " + !!window.TelvoFilePicker);
  function requestFile(input) {
    window._currentFileInput = input;
    var accept = input.getAttribute("accept") || "*/*";
    if (window.TelvoFilePicker) window.TelvoFilePicker.postMessage(accept);
    else console.error("[文件拦截] 文件通道不存在");
  }
  if (!window.__telvoFileClickHooked) {
    window.__telvoFileClickHooked = true;
    document.addEventListener("click", function (event) {
      var el = event.target;
      for (var i = 0; el && i <= 10; i++, el = el.parentElement) {
        if (el.tagName === "INPUT") break;
      }
      if (el && el.tagName === "INPUT" && el.type === "file") {
        event.preventDefault();
        event.stopImmediatePropagation();
        requestFile(el);
      }
      return false;
    }, true);
  }
  function hookInputs() {
    document.querySelectorAll('input[type="file"]').forEach(function (input) {
      if (input.__telvoHooked) return;
      input.__telvoHooked = true;
      input.addEventListener("click", function (event) {
        event.preventDefault();
        event.stopImmediatePropagation();
        requestFile(input);
      }, true);
    });
  }
  hookInputs();
  if (document.body && !window.__telvoFileObserver) {
    window.__telvoFileObserver = new MutationObserver(hookInputs);
    window.__telvoFileObserver.observe(document.body, { childList: true, subtree: true });
  }
  window.__telvoReceiveFile = function (dataUrl, fileName, mimeType) {
    var input = window._currentFileInput;
    if (!input) { console.error("[文件拦截] 没有等待文件的输入框"); return; }
    try {
      var binary = atob(String(dataUrl).split(",")[1] || "");
      var bytes = new Uint8Array(binary.length);
      for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
      var file = new File([bytes], fileName, { type: mimeType });
      var transfer = new DataTransfer();
      transfer.items.add(file);
      input.files = transfer.files;
      input.dispatchEvent(new Event("change", { bubbles: true }));
    } catch (e) {
      console.error("[文件拦截] 文件交付失败: " + e);
    }
  };
  console.log("[文件拦截] 已安装");
})();
)JS");
}

void registerSupportWebPages() {
    setSupportWebPageFactory([](const CustomerServicePage& page, Navigator& navigator,
                                std::function<void()> close) -> QWidget* {
        // Crisp is the fallback and takes the page's address; both bridge kinds take the bridge
        // text instead.
        SupportWebPage::Kind kind = SupportWebPage::Kind::crisp;
        QString argument = page.url;
        if (page.kind == CustomerServicePage::Kind::chatwootBridge) {
            kind = SupportWebPage::Kind::chatwootBridge;
            argument = page.bridgeText;
        } else if (page.kind == CustomerServicePage::Kind::customBridge) {
            kind = SupportWebPage::Kind::customBridge;
            argument = page.bridgeText;
        }
        // Created without a parent, so the caller has to take ownership.
        auto* view = new SupportWebPage(kind, argument, navigator.services().urlOpener, &navigator.toast());
        // Set before control returns to the event loop, so even a failure in the deferred
        // initWebView() finds a way to close the page.
        view->onClose = std::move(close);
        return view;
    });
}
