#pragma once

#include "models/AccountRecords.h"

#include <QList>
#include <QString>

#include <optional>

// A page of notices of any dialect, custom notices of the app configuration included.
struct NoticePage {
    QList<Notice> notices;
    qint64 total = 0; // custom notices included
    // Set when the panel's own notices could not be read and the page holds the custom notices
    // alone: the screens can tell that from a panel without notices.
    std::optional<QString> panelError;
};
