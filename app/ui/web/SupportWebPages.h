#pragma once

#include "ui/common/SupportWeb.h"
#include "ui/kit/View.h"
#include "ui/web/WebSurface.h"

#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class PageHeader;
class QLabel;
class QTimer;
class Spinner;
class ToastSink;
class UrlOpener;

// Installs the three web pages as the customer-service route's web channels.
void registerSupportWebPages();

// Makes the web view of a page, loading libAppWeb beside App on the first call (with the GL context
// sharing the engine needs); null, and logged, when it cannot be loaded.
std::unique_ptr<WebSurface> createWebSurface(QWidget* parent, WebSurface::Hooks hooks);

// One customer-service web page: the header, the web view and the loading view over it.
class SupportWebPage : public View {
    Q_OBJECT
public:
    enum class Kind { crisp, chatwootBridge, customBridge };
    // The picker returns the chosen file, or an empty text when cancelled.
    using FilePicker = std::function<QString(QWidget* parent, const QString& filter)>;

    SupportWebPage(Kind kind, QString urlOrBridgeText, UrlOpener* opener, ToastSink* toast,
                   QWidget* parent = nullptr);
    ~SupportWebPage() override;

    bool loading() const { return m_loading; }
    // The page's view once it is made.
    WebSurface* surface() const { return m_surface.get(); }
    QUrl origin() const { return m_origin; }
    void setFilePicker(FilePicker picker) { m_picker = std::move(picker); }
    // The page's close request; the route pops when this page is on top.
    std::function<void()> onClose;
    static constexpr int kWatchdogMs = 6000;
    static constexpr int kInjectDelayMs = 100;
    static int watchdogMs; // tests shorten it

    void retranslate() override;
    void restyle() override;
    // Picks a file and hands it to the page's stored file input.
    void sendPickedFile(const QString& accept);
    // The file-input interception the custom bridge runs after each page finish.
    static QString fileInputScript();

signals:
    void loadingChanged(bool loading);
    void bridgeMessage(const QString& message);
    void closed();

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void initWebView();
    void setLoading(bool loading);
    void close();
    void failAndClose(const QString& logLine);
    QString tag() const;
    void onLoading(WebSurface::LoadStatus status, const QUrl& url, const QString& error);
    void onChannelMessage(const QString& channel, const QString& message);

    Kind m_kind;
    QString m_argument;
    UrlOpener* m_opener;
    ToastSink* m_toast;
    PageHeader* m_header;
    QWidget* m_body;
    std::unique_ptr<WebSurface> m_surface;
    QWidget* m_loadingView;
    Spinner* m_spinner;
    QLabel* m_loadingText;
    QTimer* m_watchdog = nullptr;
    QUrl m_origin;
    QString m_installation;
    bool m_loading = true;
    bool m_closing = false;
    FilePicker m_picker;
};
