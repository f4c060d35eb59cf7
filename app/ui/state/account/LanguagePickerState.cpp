/*
 * Lists the allowed languages and switches to the tapped one. The rows are built afresh on each
 * call, and changed() is passed on from the locale provider, so a view that rereads them on that
 * signal shows the new current mark.
 */
#include "ui/state/account/LanguagePickerState.h"

#include "base/Async.h"
#include "ui/state/LocaleProvider.h"
#include "ui/state/account/SignInText.h"

LanguagePickerState::LanguagePickerState(LocaleProvider& locale, std::function<QStringList()> tags,
                                         ToastSink& toasts, QObject* parent)
    : QObject(parent), m_locale(locale), m_tags(std::move(tags)), m_toasts(toasts) {
    connect(&m_locale, &LocaleProvider::changed, this, &LanguagePickerState::changed);
}

QList<LanguagePickerState::Row> LanguagePickerState::rows() const {
    const AppLocale current = m_locale.locale().canonical();
    QList<Row> rows;
    for (const QString& tag : m_tags())
        rows.append({tag, languageDisplayName(tag), languageFlagCode(tag),
                     parseLocaleTag(tag).canonical() == current});
    return rows;
}

void LanguagePickerState::select(const QString& tag) {
    // The task holds the provider, not this page, so it does not depend on the page staying open.
    // The toast does not wait for the switch.
    LocaleProvider* locale = &m_locale;
    startDetached(QStringLiteral("[LanguagePicker] 切换语言失败: "),
                  [locale, tag]() -> QCoro::Task<> { co_await locale->setLocale(tag); });
    m_toasts.showToast(ToastKind::plain, languageDisplayName(tag) + QStringLiteral(" ✓"));
}
