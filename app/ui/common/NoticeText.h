#pragma once

#include "models/AccountRecords.h"

#include <QString>

// What the notice list shows of a notice besides its title.

// The body as one short line: pictures as `picture` ("[图片]" unless the caller gives the
// locale's own), tags and runs of blanks gone, the common entities decoded once, cut at 50
// characters.
QString noticePreviewText(const Notice& notice, const QString& picture = QStringLiteral("[图片]"));
// The creation day in local time, "yyyy-MM-dd".
QString noticeDateText(const Notice& notice);
// A tag holds "重要".
bool isImportantNotice(const Notice& notice);
// A tag holds "弹窗".
bool isPopupNotice(const Notice& notice);

// The notice panel's left edge: below the bell's right end, kept 16 points inside the screen.
int noticePanelLeft(int anchorX, int screenWidth);
