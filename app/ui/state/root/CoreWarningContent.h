#pragma once

#include "core/CoreWarningBus.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>

class S;

// What one core warning's dialog shows, chosen by its type.
struct CoreWarningContent {
    enum class Action { none, openSystemSettings, reauthorize };
    QString name; // the dialog's object name
    ushort icon = 0;
    QColor color;
    QString title;
    QString explanation;
    int explanationWeight = 400;
    QString note;  // a second, smaller paragraph below the explanation
    QString fatal; // the core's fatal line, shown in a monospace box
    QString heading;
    int headingWeight = 700;
    QStringList steps;
    QString footnote; // a grey closing line after the steps
    QString tip;
    Action action = Action::none;
    QString actionLabel;
    bool actionFirst = false; // the action before the dismiss button
    QString dismiss;
};

inline const QColor kWarningOrange{0xFF, 0x98, 0x00};
inline const QColor kErrorRed{0xF4, 0x43, 0x36};

// `macOsVersion` is the text of the running macOS version, none when unreadable.
CoreWarningContent coreWarningContent(const CoreWarning& warning, const S& texts,
                                      const std::optional<QString>& macOsVersion);

struct ClockSkew;
// The warning about a clock off by minutes: what it may cause and how to mend it.
CoreWarningContent clockSkewContent(const ClockSkew& skew, const S& texts);

// The number after "Version" in an operating-system version text; none without one.
std::optional<QString> macOsVersionFrom(const QString& versionText);
