#pragma once

#include "l10n/Localizations.h"

#include <optional>

// The app's locale set for a test's lifetime, so texts compared word for word do not follow the
// machine's language; the earlier locale comes back afterwards.
class ScopedAppLocale {
public:
    explicit ScopedAppLocale(const AppLocale& locale) : m_was(currentAppLocale()) {
        setCurrentAppLocale(locale);
    }
    ~ScopedAppLocale() { setCurrentAppLocale(m_was); }
    ScopedAppLocale(const ScopedAppLocale&) = delete;
    ScopedAppLocale& operator=(const ScopedAppLocale&) = delete;

private:
    AppLocale m_was;
};
