#include "platform/AppEngine.h"

#include <QPointer>
#include <QWidget>

namespace {
BinaryMessenger* g_messenger = nullptr;
QPointer<QWidget> g_rootView;
} // namespace

namespace AppEngine {
BinaryMessenger* messenger() {
    return g_messenger;
}
QWidget* rootView() {
    return g_rootView;
}
void attach(BinaryMessenger* messenger, QWidget* rootView) {
    g_messenger = messenger;
    g_rootView = rootView;
}
} // namespace AppEngine
