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
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

int SupportWebPage::watchdogMs = SupportWebPage::kWatchdogMs;

namespace {

// The channel objects as the pages use them: TelvoBridge.postMessage(text) and
// TelvoFilePicker.postMessage(accept); messages posted before the channel is up are queued.
QString channelShim() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString script;
    if (file.open(QIODevice::ReadOnly))
        script = QString::fromUtf8(file.readAll());
    script += QStringLiteral(R"JS(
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
    return script;
}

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
} // namespace

// A window the page asked to open: its first address goes to the browser, then it goes away.
class ExternalWindowPage : public QWebEnginePage {
public:
    ExternalWindowPage(QWebEngineProfile* profile, UrlOpener* opener, QObject* parent)
        : QWebEnginePage(profile, parent), m_opener(opener) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (m_opener && supportweb::external(url) == supportweb::Navigation::openExternally)
            openExternalUrl(*m_opener, url.toString());
        deleteLater();
        return false;
    }

private:
    UrlOpener* m_opener;
};

class SupportWebEnginePage : public QWebEnginePage {
public:
    SupportWebEnginePage(QWebEngineProfile* profile, UrlOpener* opener, QObject* parent)
        : QWebEnginePage(profile, parent), m_opener(opener) {}
    std::function<supportweb::Navigation(const QUrl&)> rule;
    std::function<void(const QString& level, const QString& message)> console;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        const supportweb::Navigation decision = rule ? rule(url) : supportweb::Navigation::proceed;
        if (decision == supportweb::Navigation::proceed)
            return true;
        if (decision == supportweb::Navigation::openExternally && m_opener)
            openExternalUrl(*m_opener, url.toString());
        return false;
    }
    QWebEnginePage* createWindow(WebWindowType) override {
        return new ExternalWindowPage(profile(), m_opener, this);
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int,
                                  const QString&) override {
        if (console)
            console(levelText(level), message);
    }

private:
    UrlOpener* m_opener;
};

QWebEnginePage* SupportWebPage::page() const {
    return m_page;
}

void WebBridgeChannel::postMessage(const QString& message) {
    if (allowed && !allowed()) {
        appLog(QStringLiteral("[WebView] 已忽略其他来源的页面消息"));
        return;
    }
    if (onMessage)
        onMessage(message);
}

SupportWebPage::SupportWebPage(Kind kind, QString argument, UrlOpener* opener, ToastSink* toast,
                               QWidget* parent)
    : View(parent), m_kind(kind), m_argument(std::move(argument)), m_opener(opener), m_toast(toast) {
    setObjectName(QStringLiteral("supportWeb.page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, kTopInset, 0, 0);
    layout->setSpacing(0);
    m_header = new PageHeader(QStringLiteral("supportWeb"));
    layout->addWidget(m_header);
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
    m_picker = [](QWidget* parent, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
    };
    retranslate();
    restyle();
    // After the constructor: the page may close itself, which needs the route around it.
    QTimer::singleShot(0, this, [this] { initWebView(); });
}

SupportWebPage::~SupportWebPage() {
    m_closing = true;
    if (m_view) {
        // The page goes before the view and the profile it uses.
        QWebEnginePage* page = m_view->page();
        m_view->setPage(nullptr);
        delete page;
    }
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
    m_loadingText->setText(m_kind == Kind::crisp ? QStringLiteral("正在连接客服...") : s.loading());
}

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
    path.addRoundedRect(QRectF(box).adjusted(0, 0, 0, 16), 16, 16);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(box);
    p.fillPath(path, theme.dark ? theme.configured(&ThemeConfig::darkSurface) : QColor(Qt::white));
}

void SupportWebPage::resizeEvent(QResizeEvent* e) {
    View::resizeEvent(e);
    m_loadingView->setGeometry(m_body->rect());
    if (m_view)
        m_view->setGeometry(m_body->rect());
}

void SupportWebPage::setLoading(bool loading) {
    if (m_loading == loading)
        return;
    m_loading = loading;
    m_loadingView->setVisible(loading);
    if (m_view && !loading)
        m_view->raise();
    else
        m_loadingView->raise();
    update();
    emit loadingChanged(loading);
}

void SupportWebPage::close() {
    if (m_closing)
        return;
    m_closing = true;
    emit closed();
    if (onClose)
        onClose();
}

void SupportWebPage::failAndClose(const QString& logLine) {
    appLog(tag() + logLine);
    if (m_toast)
        m_toast->showToast(ToastKind::error, currentMessages().operationFailedRetry());
    setLoading(false);
    close();
}

void SupportWebPage::initWebView() {
    if (m_closing)
        return;
    QString html;
    QUrl base;
    if (m_kind != Kind::crisp) {
        try {
            const QString asset = m_kind == Kind::chatwootBridge ? QStringLiteral("assets/res/a.dat")
                                                                 : QStringLiteral("assets/res/b.dat");
            html = supportweb::injectBridgeData(AssetDecoder::loadText(asset), m_argument);
        } catch (const std::exception& e) {
            failAndClose(QStringLiteral("初始化失败: ") + errorText(e));
            return;
        }
        base = QUrl(m_kind == Kind::chatwootBridge ? supportweb::kHostedChatwootApp
                                                   : supportweb::kCustomBridgeBase);
    }
    m_origin = m_kind == Kind::crisp ? QUrl(m_argument) : base;

    m_view = new QWebEngineView(m_body);
    m_view->setObjectName(QStringLiteral("supportWeb.view"));
    m_page = new SupportWebEnginePage(QWebEngineProfile::defaultProfile(), m_opener, m_view);
    m_view->setPage(m_page);
    m_view->setGeometry(m_body->rect());
    m_view->show();
    m_loadingView->raise();
    QPointer<SupportWebPage> self(this);

    if (m_kind != Kind::crisp) {
        // The channel script runs only in the top document: frames of other sites get no channel.
        QWebEngineScript shim;
        shim.setName(QStringLiteral("telvo-channels"));
        shim.setSourceCode(channelShim());
        shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
        shim.setWorldId(QWebEngineScript::MainWorld);
        shim.setRunsOnSubFrames(false);
        m_page->scripts().insert(shim);
        m_channel = new QWebChannel(m_page);
        m_bridge = new WebBridgeChannel(m_channel);
        const auto ownOrigin = [self] {
            return self && self->m_page && supportweb::sameOrigin(self->m_page->url(), self->m_origin);
        };
        m_bridge->allowed = ownOrigin;
        m_bridge->onMessage = [self](const QString& message) {
            if (!self)
                return;
            appLog(self->tag() + QStringLiteral("收到消息: ") + message.left(supportweb::kConsoleLimit));
            emit self->bridgeMessage(message);
            if (message == QLatin1String("close"))
                self->close();
        };
        m_channel->registerObject(QStringLiteral("telvoBridge"), m_bridge);
        if (m_kind == Kind::customBridge) {
            m_filePicker = new WebBridgeChannel(m_channel);
            m_filePicker->allowed = ownOrigin;
            m_filePicker->onMessage = [self](const QString& accept) {
                if (!self)
                    return;
                appLog(QStringLiteral("[CustomServiceBridge] 文件选择请求: ") + accept.left(200));
                self->sendPickedFile(accept);
            };
            m_channel->registerObject(QStringLiteral("telvoFilePicker"), m_filePicker);
        }
        m_page->setWebChannel(m_channel, QWebEngineScript::MainWorld);
    }

    switch (m_kind) {
    case Kind::crisp:
        break;
    case Kind::chatwootBridge: {
        const QString installation = [this] {
            // The installation's address as the page data name it, for the widget's own frame.
            const std::optional<Json> data =
                json::parse(QByteArray::fromBase64(m_argument.toLatin1(), QByteArray::Base64UrlEncoding));
            if (!data || !data->is_object())
                return QString();
            return json::string(*data, "base_url").value_or(QString());
        }();
        m_page->rule = [installation](const QUrl& url) {
            return supportweb::chatwootBridge(url, supportweb::kHostedChatwootDomain, installation);
        };
        break;
    }
    case Kind::customBridge:
        m_page->rule = [](const QUrl& url) { return supportweb::customBridge(url); };
        m_page->console = [](const QString& level, const QString& message) {
            appLog(supportweb::consoleLogLine(level, message));
        };
        break;
    }

    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            if (m_kind == Kind::crisp)
                setLoading(true);
            else
                appLog(tag() + QStringLiteral("页面开始加载: ") + redactUrlSecrets(info.url().toString()));
            return;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            // A navigation the rules kept out, or one replaced by the next.
            return;
        case QWebEngineLoadingInfo::LoadFailedStatus: {
            const QString line = QStringLiteral("加载错误: ") + redactUrlSecrets(info.errorString());
            if (m_kind == Kind::chatwootBridge) {
                failAndClose(line);
            } else {
                appLog(tag() + line);
                if (m_kind == Kind::crisp)
                    setLoading(false);
            }
            return;
        }
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            break;
        }
        if (m_kind == Kind::crisp) {
            setLoading(false);
            return;
        }
        appLog(tag() + QStringLiteral("页面加载完成: ") + redactUrlSecrets(info.url().toString()));
        if (m_watchdog)
            m_watchdog->stop();
        setLoading(false);
        if (m_kind == Kind::customBridge) {
            QPointer<SupportWebPage> guard(this);
            QTimer::singleShot(kInjectDelayMs, this, [guard] {
                if (!guard || !guard->m_page)
                    return;
                guard->m_page->runJavaScript(fileInputScript());
                appLog(QStringLiteral("[CustomServiceBridge] 已注入文件输入拦截脚本"));
            });
        }
    });

    if (m_kind == Kind::crisp) {
        m_page->load(QUrl(m_argument));
        return;
    }
    m_page->setHtml(html, base);
    if (m_kind == Kind::customBridge) {
        m_watchdog = new QTimer(this);
        m_watchdog->setSingleShot(true);
        connect(m_watchdog, &QTimer::timeout, this, [this] {
            if (m_loading)
                setLoading(false);
        });
        m_watchdog->start(watchdogMs);
    }
}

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
    const QString dataUrl =
        QStringLiteral("data:") + mime + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
    if (!m_page)
        return;
    m_page->runJavaScript(
        QStringLiteral("window.__telvoReceiveFile(%1, %2, %3);")
            .arg(supportweb::jsString(dataUrl), supportweb::jsString(name), supportweb::jsString(mime)));
    appLog(QStringLiteral("[CustomServiceBridge] 已发送文件到 WebView: ") + QString::number(bytes.size()) +
           QStringLiteral(" 字节, ") + mime);
}

QString SupportWebPage::fileInputScript() {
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
        SupportWebPage::Kind kind = SupportWebPage::Kind::crisp;
        QString argument = page.url;
        if (page.kind == CustomerServicePage::Kind::chatwootBridge) {
            kind = SupportWebPage::Kind::chatwootBridge;
            argument = page.bridgeText;
        } else if (page.kind == CustomerServicePage::Kind::customBridge) {
            kind = SupportWebPage::Kind::customBridge;
            argument = page.bridgeText;
        }
        auto* view = new SupportWebPage(kind, argument, navigator.services().urlOpener, &navigator.toast());
        view->onClose = std::move(close);
        return view;
    });
}
