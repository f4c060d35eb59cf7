#pragma once

#include "panel/PanelConfig.h"

#include <QString>

#include <optional>

class S;

// The user's-language text for an English error text of the panel: known phrases (compared without
// case, outer blanks and full stops) give their message, any other text comes back as it is, an
// empty one gives none so the caller shows its own failure text.
std::optional<QString> mapServerError(const S& messages, const std::optional<QString>& text);

// The panel's web address for the CAPTCHA message: the panel's app_url (given https:// when it has
// no scheme), else the API base URL reduced to scheme, host and a port other than 80 and 443.
QString siteUrlForMessage(const std::optional<PanelConfig>& config, const QString& apiBaseUrl);

// The language's own name for a locale tag ("pt_BR" gives "Português"); unknown tags as themselves.
QString languageDisplayName(const QString& tag);
// The country-flag picture for a locale tag ("cn", "us", ...); empty when the tag has none.
QString languageFlagCode(const QString& tag);
