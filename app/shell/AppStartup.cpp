#include "AppStartup.h"

#include "AppEngine.h"
#include "AppLog.h"

#include <BuildSettings.h>

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int runAppStartup(QWidget* rootView, BinaryMessenger* messenger) {
    AppEngine::attach(messenger, rootView);
    setAppLogSink(stderrLogSink);
    appLog(QStringLiteral("[Main] 🚀 应用启动开始"));

    auto* layout = new QVBoxLayout(rootView);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* placeholder = new QLabel(QStringLiteral("Telvo %1").arg(QString::fromLatin1(BuildSettings::appVersion)),
                                   rootView);
    placeholder->setObjectName(QStringLiteral("rootPlaceholder"));
    placeholder->setAlignment(Qt::AlignCenter);
    QFont font = placeholder->font();
    font.setPointSize(22);
    font.setBold(true);
    placeholder->setFont(font);
    layout->addWidget(placeholder);

    appLog(QStringLiteral("[Main] 🎉 runApp 开始"));
    return 0;
}
