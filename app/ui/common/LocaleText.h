#pragma once

#include "l10n/AppLocale.h"

#include <QDate>
#include <QList>
#include <QString>

#include <utility>

// A text per locale key ("zh-CN", "en", ...), in the order the table gives them.
using LocalizedTexts = QList<std::pair<QString, QString>>;

// The text for `locale`: its exact key, zh-HK/zh-MO to zh-TW, then the first key of the same
// language, then "en", else empty.
QString pickLocalizedText(const LocalizedTexts& texts, const AppLocale& locale);

// The date with abbreviated month, day and year in the locale's order; "yyyy-MM-dd" for a locale
// the formatter does not know. Digits are Western in every locale.
QString formatDateForLocale(const QDate& date, const AppLocale& locale);

// `text` isolated as a left-to-right run ("90.50 GB", "#FF0000"): in a right-to-left line the number
// keeps its unit after it instead of being reordered.
QString keepLeftToRight(const QString& text);

// `text` with its arrows ("->", "→") pointing the reading way: right to left they become "←", a
// glyph that no bidirectional reordering turns back (a mirrored "->" may still show as "->").
QString pointReadingWay(QString text, bool rightToLeft);
