#pragma once

#include <QSize>
#include <QStringList>

class QWidget;

// Walks the visible widgets of a settled window and names every layout fault a user would see: a
// label whose text is cut without an ellipsis or wrap, a layout squeezed below its least width, two
// visible siblings on top of each other (unless one is marked as an overlay), a widget outside the
// window or wider than its scroll view, a native scroll bar, a window grown past its fixed size, a
// raw message key on screen, Chinese in another locale outside data, and, right to left, a row
// whose leading icon is not on the right, and a painted text its widget had to cut (render the
// window first: widgets note that when they paint). Each fault reads "<object name>: <what>".
QStringList layoutFaults(QWidget* window, QSize fixedSize, bool chineseLocale);

// Texts that come from the account or subscription (node, plan, user names): Chinese is allowed in
// them in every locale.
void addGalleryDataTexts(const QStringList& texts);
