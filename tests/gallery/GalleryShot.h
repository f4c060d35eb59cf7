#pragma once

#include <QString>

#include <functional>

struct AppServices;
class Navigator;

// Builds a screen state in a 400x700 navigator in dark (zh_CN), light (en) and Arabic, and walks it
// for layout faults there and in Russian, Vietnamese and Persian (layoutFaults). Checks each picture
// is not blank and, with TELVO_GALLERY_DIR set, writes <name>-<variant>.png there. Each gallery file
// is a test class of its own; call this from its test functions (QVERIFY inside).
void galleryShoot(AppServices& services, const QString& name, const std::function<void(Navigator&)>& build);
