#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Opens a URL in its external application; tests put a recorder in its place.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool canOpen(const QUrl& url) const { return url.isValid(); }
    virtual bool open(const QUrl& url) = 0;
};

// The desktop's default handlers (the browser for web links), behind the allow-list below: it
// opens web and mail links and the schemes it was made with (the pay apps), nothing else.
class DesktopUrlOpener : public UrlOpener {
public:
    explicit DesktopUrlOpener(QStringList extraSchemes = {}) : m_extraSchemes(std::move(extraSchemes)) {}
    bool canOpen(const QUrl& url) const override;
    bool open(const QUrl& url) override;

private:
    QStringList m_extraSchemes;
};

// Only web links and mail open from a text the app was handed; a payment flow names its pay-app
// schemes in `extraSchemes`. file: and every other handler stay closed.
bool isExternalUrlAllowed(const QUrl& url, const QStringList& extraSchemes = {});

// Parses `text` and opens it when it is allowed and the opener can; nothing happens otherwise.
// False when nothing was opened.
bool openExternalUrl(UrlOpener& opener, const QString& text, const QStringList& extraSchemes = {});
