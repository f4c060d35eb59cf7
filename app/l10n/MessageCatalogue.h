#pragma once

#include "l10n/S.h"

#include <QStringList>

// Introspection of the generated table for tools and tests: every message by index with its key,
// the C++ name of its operation and a call of that operation with arguments given as texts.
namespace l10n {

struct MessageInfo {
    const char* key;
    const char* cppName; // differs from the key where the key is a C++ keyword ("register")
    int argumentCount;
    const char* argumentNames[2];
    bool numberArgument[2];
    // Locales whose text repeats another text of the table instead of wording the message itself,
    // space-separated ("fa ja"); empty for most messages.
    const char* repeatedLocales;
    QString (*invoke)(const S& table, const QStringList& arguments);
};

const MessageInfo& messageInfo(int index);

} // namespace l10n
