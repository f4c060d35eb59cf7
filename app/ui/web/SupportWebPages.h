#pragma once

#include "ui/common/SupportWeb.h"
#include "ui/kit/View.h"

#include <QPointer>
#include <QUrl>

#include <functional>

class PageHeader;
class QLabel;
class QTimer;
class QWebChannel;
class QWebEnginePage;
class QWebEngineView;
class Spinner;
class SupportWebEnginePage;
class ToastSink;
class UrlOpener;

// Installs the three web pages as the customer-service route's web channels.
void registerSupportWebPages();

// What a page posts to the app; it answers only while the page shows its own origin.
class WebBridgeChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    std::function<bool()> allowed;
    std::function<void(const QString&)> onMessage;
public slots:
    void postMessage(const QString& message);
};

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
    QWebEngineView* webView() const { return m_view; }
    QWebEnginePage* page() const;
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

    Kind m_kind;
    QString m_argument;
    UrlOpener* m_opener;
    ToastSink* m_toast;
    PageHeader* m_header;
    QWidget* m_body;
    QWebEngineView* m_view = nullptr;
    SupportWebEnginePage* m_page = nullptr;
    QWebChannel* m_channel = nullptr;
    WebBridgeChannel* m_bridge = nullptr;
    WebBridgeChannel* m_filePicker = nullptr;
    QWidget* m_loadingView;
    Spinner* m_spinner;
    QLabel* m_loadingText;
    QTimer* m_watchdog = nullptr;
    QUrl m_origin;
    bool m_loading = true;
    bool m_closing = false;
    FilePicker m_picker;
};
