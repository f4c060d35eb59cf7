#pragma once

#include "MessageData.h"

#include <string>

namespace l10ngen {

// Writes S.h, S.cpp and SCatalogue.cpp into `outDir` (a file is rewritten only when it changes,
// so an unchanged catalogue rebuilds nothing). Returns false with `error` set on a write failure.
bool writeCode(const Catalogue& catalogue, const std::string& outDir, std::string& error);

} // namespace l10ngen
