/*
 * Carries theme and locale changes through a widget tree by calling the hooks of the views in it.
 * Following a provider applies its present state at once and again at each change signal.
 */
#include "ui/kit/View.h"

#include "ui/state/LocaleProvider.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/OrvaneTheme.h"
#include "ui/theme/ThemeProvider.h"

#include "l10n/Localizations.h"

#include <QLabel>

void restyleAll(QWidget* root) {
    // findChildren searches all depths but leaves out root itself, so root is handled on its own.
    if (auto* v = qobject_cast<View*>(root))
        v->restyle();
    for (View* v : root->findChildren<View*>())
        v->restyle();
    root->update();
}

void retranslateAll(QWidget* root) {
    if (auto* v = qobject_cast<View*>(root))
        v->retranslate();
    for (View* v : root->findChildren<View*>())
        v->retranslate();
}

const S& textsFor(const QWidget* widget) {
    try {
        return S::of(widget);
    } catch (const std::logic_error&) {
        return currentMessages();
    }
}

void styleLabel(QLabel* label, qreal size, int weight, const QColor& color) {
    label->setFont(appFont(size, weight));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

void followTheme(ThemeProvider& theme, QWidget* root) {
    const auto apply = [&theme, root] {
        // The new theme has to be in place first, because views read AppTheme::current() while
        // they restyle.
        AppTheme::install(
            AppTheme::build(OrvaneTheme::current(), theme.isDark(AppTheme::systemPrefersDark())));
        restyleAll(root);
    };
    // With root as the context object the connection ends when root is destroyed, so apply does
    // not run on a dead widget.
    QObject::connect(&theme, &ThemeProvider::changed, root, apply);
    apply();
}

void followLocale(LocaleProvider& locale, QWidget* root) {
    // The direction goes on the window's views only (see LocaleProvider::apply).
    const auto apply = [&locale, root] { installLocalizations(root, locale.locale()); };
    // Installs the new locale before the views fetch their texts again; the first apply below does
    // not retranslate.
    QObject::connect(&locale, &LocaleProvider::changed, root, [apply, root] {
        apply();
        retranslateAll(root);
        root->update();
    });
    apply();
}
