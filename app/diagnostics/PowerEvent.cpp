#include "diagnostics/PowerEvent.h"

#include "base/AppLog.h"

#include <MethodChannel.h>

namespace {
bool g_registered = false;
}

void PowerEvent::registerListener(BinaryMessenger* messenger) {
    if (g_registered || !messenger)
        return;
    g_registered = true;
    MethodChannel(messenger, channelName)
        .setMethodCallHandler(
            [](const MethodCall& call, MethodChannel::ReplyFn reply) { reply(handle(call)); });
    appLog(QStringLiteral("[PowerEvent] listener 已注册"));
}

MethodResponse PowerEvent::handle(const MethodCall& call) {
    if (call.method == QLatin1String("powerEvent")) {
        const QString what = call.arguments.isValid() && !call.arguments.isNull() ? call.arguments.toString()
                                                                                  : QStringLiteral("<null>");
        appLog(QStringLiteral("[PowerEvent] ") + what);
    }
    return MethodResponse::success();
}
