#pragma once

class BinaryMessenger;
class QWidget;

// App's view of the engine it was handed: the messenger to the host and the root view.
namespace AppEngine {
BinaryMessenger* messenger();
QWidget* rootView();
void attach(BinaryMessenger* messenger, QWidget* rootView);
} // namespace AppEngine
