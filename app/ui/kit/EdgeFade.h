#pragma once

#include <QColor>

#include <functional>

class QAbstractScrollArea;

// Fades the top edge of `area` into the page's `background` over `height` px: what scrolls up goes
// under the fade instead of being sliced by the edge (a chat resting on its latest message). The
// gallery's check lets a part lie under the fade, not show below it cut.
void fadeTopEdge(QAbstractScrollArea* area, int height, std::function<QColor()> background);
