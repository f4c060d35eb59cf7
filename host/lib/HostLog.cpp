/*
 * Writes a line through qInfo, with noquote keeping quotation marks off the text.
 */
#include "HostLog.h"

#include <QDebug>

void hostLog(const QString& line) {
    qInfo().noquote() << line;
}
