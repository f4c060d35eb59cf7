#include "gallery/GalleryShot.h"

#include "l10n/Localizations.h"
#include "ui/kit/Animation.h"
#include "ui/nav/Navigator.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/OrvaneTheme.h"

#include <QCoreApplication>
#include <QDir>
#include <QSet>
#include <QTest>

namespace {
struct Variant {
    const char* name;
    bool dark;
    const char* locale;
};

const Variant variants[] = {{"dark", true, "zh_CN"}, {"light", false, "en"}, {"ar", true, "ar"}};
} // namespace

void galleryShoot(AppServices& services, const QString& name, const std::function<void(Navigator&)>& build) {
    for (const Variant& v : variants) {
        setCurrentAppLocale(AppLocale::fromTag(QString::fromLatin1(v.locale)));
        AppTheme::install(AppTheme::build(OrvaneTheme::current(), v.dark));
        Navigator nav(services);
        nav.setLayoutDirection(currentMessages().layoutDirection());
        nav.resize(400, 700);
        build(nav);
        nav.show();
        AnimationClock::shared().jumpToEnd();
        // Twice: a layout pass may post another (a view that places parts on its children's sizes).
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        AnimationClock::shared().jumpToEnd();
        const QImage shot = nav.grab().toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 7)
            for (int x = 0; x < shot.width(); x += 7)
                colours.insert(shot.pixel(x, y));
        QVERIFY2(colours.size() > 8,
                 qPrintable(name + QLatin1Char('-') + QLatin1String(v.name) + " is blank"));
        const QByteArray dir = qgetenv("TELVO_GALLERY_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            const QString file =
                QString::fromLocal8Bit(dir) + QStringLiteral("/%1-%2.png").arg(name, QLatin1String(v.name));
            QVERIFY(shot.save(file));
        }
        nav.replaceAll(QString());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
