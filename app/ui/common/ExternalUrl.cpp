#include "ui/common/ExternalUrl.h"

#include "base/AppLog.h"

#include <QDesktopServices>

namespace {
void logRefused(const QUrl& url) {
    appLog(QStringLiteral("[Url] 拒绝打开: scheme=%1").arg(url.scheme()));
}
} // namespace

bool DesktopUrlOpener::canOpen(const QUrl& url) const {
    return isExternalUrlAllowed(url, m_extraSchemes);
}

bool DesktopUrlOpener::open(const QUrl& url) {
    if (!canOpen(url)) {
        logRefused(url);
        return false;
    }
    return QDesktopServices::openUrl(url);
}

bool isExternalUrlAllowed(const QUrl& url, const QStringList& extraSchemes) {
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return !scheme.isEmpty() && extraSchemes.contains(scheme, Qt::CaseInsensitive);
}

bool openExternalUrl(UrlOpener& opener, const QString& text, const QStringList& extraSchemes) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!isExternalUrlAllowed(url, extraSchemes)) {
        logRefused(url);
        return false;
    }
    if (!opener.canOpen(url))
        return false;
    return opener.open(url);
}
