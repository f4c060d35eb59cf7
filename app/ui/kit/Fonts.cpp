/*
 * Makes the text and icon fonts available to the process, then loads them ahead of the first
 * paint. Registration comes first, because warming measures text in the icon font and in the faces
 * set up as substitutes.
 */
#include "ui/kit/Fonts.h"

#include "base/AppLog.h"
#include "ui/kit/Icons.h"
#include "ui/theme/AppTheme.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>

bool registerAppFonts() {
    // The static runs the lambda on the first call only; later calls return the same result, so a
    // failure is not tried again.
    static const bool registered = [] {
        QFont::insertSubstitutions(QStringLiteral("Noto Sans"),
                                   {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans Arabic"),
                                    QStringLiteral("Noto Naskh Arabic"), QStringLiteral("Noto Color Emoji")});
        // A family already present, such as an installed one, ends the search before the path is
        // looked at.
        if (QFontDatabase::hasFamily(QStringLiteral("Material Icons")))
            return true;
        // The packaged font; TELVO_ICON_FONT points elsewhere (an unpacked copy).
        const QByteArray override = qgetenv("TELVO_ICON_FONT");
        const QString path =
            override.isEmpty() ? QStringLiteral(TELVO_ICON_FONT) : QString::fromLocal8Bit(override);
        // addApplicationFont gives -1 for a file it cannot load, so an unreadable font ends in the
        // same log line as a missing one.
        if (QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0)
            return true;
        appLog(QStringLiteral("[Fonts] 图标字体缺失: %1").arg(path));
        return false;
    }();
    return registered;
}

void warmAppFonts(bool rightToLeft) {
    QString sample = QStringLiteral("Telvo Sign in 0123456789 @. 登录账号密码");
    if (rightToLeft)
        sample += QStringLiteral(" تسجيل الدخول ورود");
    // Measuring makes Qt shape the sample and load the faces it needs; the widths are thrown away.
    // The loop counts on the roles being numbered from 0 up to labelSmall.
    for (int role = 0; role <= int(TextRole::labelSmall); ++role) {
        const TextStyle& style = AppTheme::style(TextRole(role));
        (void)QFontMetricsF(appFont(style.size, style.weight)).horizontalAdvance(sample);
    }
    (void)QFontMetricsF(iconFont(24)).horizontalAdvance(QChar(0xe8f4));
}
