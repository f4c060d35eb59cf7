#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

struct AppServices;
class Navigator;

// Builds a screen state in a 400x700 navigator in dark (zh_CN), light (en) and Arabic, and walks it
// for layout faults there and in Russian, Vietnamese and Persian (layoutFaults). Checks each picture
// is not blank and, with TELVO_GALLERY_DIR set, writes <name>-<variant>.png there. Each gallery file
// is a test class of its own; call this from its test functions (QVERIFY inside).
void galleryShoot(AppServices& services, const QString& name, const std::function<void(Navigator&)>& build);

// A shot that pictures a whole page taller than the window: the window is `height` tall and still
// as wide as the app's. Any other growth of the window is a fault.
void showWholePage(Navigator& nav, int height);

// One shot of `build` in `locale` and the dark or light theme, settled and rendered: its layout
// faults against the app's fixed window, known ones included, and its picture in `shot`.
QStringList galleryShotFaults(AppServices& services, const char* locale, bool dark,
                              const std::function<void(Navigator&)>& build, QImage* shot = nullptr);
