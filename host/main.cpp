#include "MainWindow.h"

#include <BinaryMessenger.h>
#include <BuildSettings.h>
#include <EngineHandle.h>

#include <QApplication>
#include <QLibrary>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Telvo"));
    QApplication::setOrganizationDomain(QString::fromLatin1(BuildSettings::bundleId));
    QApplication::setApplicationVersion(QString::fromLatin1(BuildSettings::appVersion));

    Engine engine;
    MainWindow window;

    QLibrary appLibrary(QApplication::applicationDirPath() + QStringLiteral("/libApp.so"));
    auto entry = reinterpret_cast<TelvoAppMainFn>(appLibrary.resolve(kTelvoAppEntryPoint));
    if (!entry) {
        std::fprintf(stderr, "[Host] cannot load App: %s\n", qPrintable(appLibrary.errorString()));
        return 1;
    }
    TelvoEngineHandle handle{kTelvoEngineAbiVersion, window.rootView(), engine.appMessenger()};
    if (entry(&handle) != 0) {
        std::fprintf(stderr, "[Host] App refused to start\n");
        return 1;
    }
    window.show();
    return app.exec();
}
