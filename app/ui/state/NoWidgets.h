#pragma once

// Forced into every file of the screen-state library. With Qt Widgets' global header marked as
// read, any widget header included here fails to build (its feature checks and export macro are
// missing), so widget code cannot creep into a screen state.
#define QTWIDGETSGLOBAL_H
#define Q_WIDGETS_EXPORT screen_states_must_not_use_Qt_Widgets
