/*
 * Routes each given scheme's URLs to `take` from construction until destruction; the handlers are
 * per scheme and process-wide, so two recorders must not share one.
 */
#include "support/DesktopUrlRecorder.h"

#include <QDesktopServices>

DesktopUrlRecorder::DesktopUrlRecorder(QStringList schemes) : m_schemes(std::move(schemes)) {
    for (const QString& scheme : std::as_const(m_schemes))
        QDesktopServices::setUrlHandler(scheme, this, "take");
}

DesktopUrlRecorder::~DesktopUrlRecorder() {
    for (const QString& scheme : std::as_const(m_schemes))
        QDesktopServices::unsetUrlHandler(scheme);
}

void DesktopUrlRecorder::take(const QUrl& url) {
    opened << url;
}
