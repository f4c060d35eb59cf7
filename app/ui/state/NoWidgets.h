#pragma once

// Forced into every file of the screen-state library. Qt Widgets' classes are declared with
// Q_WIDGETS_EXPORT, so any widget header included here fails to build, naming the rule.
#define QTWIDGETSGLOBAL_H
#define Q_WIDGETS_EXPORT screen_states_must_not_use_Qt_Widgets
