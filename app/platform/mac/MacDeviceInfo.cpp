#include "platform/mac/MacDeviceInfo.h"

#include "platform/ToolRunner.h"

#include <stdexcept>

QCoro::Task<QString> MacDeviceInfo::modelIdentifier() {
    const QString program = QString::fromLatin1("/usr/sbin/sysctl");
    const QStringList args{QString::fromLatin1("-n"), QString::fromLatin1("hw.model")};
    const ToolResult r = co_await ToolRunner::instance()->run(program, args, 3000);
    const QString model = QString::fromUtf8(r.stdoutData).trimmed();
    if (!r.ok() || model.isEmpty()) {
        const QString error =
            QString::fromLatin1("sysctl hw.model failed: ") + QString::fromUtf8(r.stderrData.trimmed());
        throw std::runtime_error(error.toStdString());
    }
    co_return model;
}
