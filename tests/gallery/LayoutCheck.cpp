#include "gallery/LayoutCheck.h"

#include "l10n/AppLocale.h"
#include "l10n/Localizations.h"
#include "l10n/MessageCatalogue.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QTextDocumentFragment>

#include <algorithm>
#include <limits>

namespace {
bool isChinese(QChar c) {
    const ushort u = c.unicode();
    return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF);
}

// Longest first, so a text is taken out whole before a shorter one inside it.
QStringList& dataTexts() {
    static QStringList texts;
    return texts;
}

const QSet<QString>& messageKeys() {
    static const QSet<QString> keys = [] {
        QSet<QString> k;
        for (int i = 0; i < S::messageCount; ++i)
            k.insert(QString::fromLatin1(l10n::messageInfo(i).key));
        return k;
    }();
    return keys;
}

// `text` with every data text taken out.
QString withoutData(QString text) {
    for (const QString& d : dataTexts())
        text.remove(d);
    return text;
}

QString describe(const QWidget* w) {
    QString name = w->objectName();
    if (name.isEmpty()) {
        // The nearest named ancestor places an unnamed part.
        const QWidget* named = w->parentWidget();
        while (named && named->objectName().isEmpty())
            named = named->parentWidget();
        name = QString::fromLatin1(w->metaObject()->className());
        if (named)
            name = named->objectName() + QLatin1Char('/') + name;
    }
    return name;
}

bool isOverlay(const QWidget* w) {
    return w->property("telvoOverlay").toBool();
}

bool isPlainText(const QLabel* label) {
    if (!label->pixmap().isNull() || label->text().isEmpty())
        return false;
    switch (label->textFormat()) {
    case Qt::PlainText:
        return true;
    case Qt::AutoText:
        return !Qt::mightBeRichText(label->text());
    default:
        return false;
    }
}

// The widest line of `label`'s text against the room its contents rectangle leaves.
void checkLabel(const QLabel* label, QStringList& faults) {
    // A label that paints its text elided says so.
    if (!isPlainText(label) || label->property("telvoElides").toBool())
        return;
    const QFontMetrics fm(label->font());
    const QRect room = label->contentsRect();
    const int margin = 2 * label->margin() + (label->indent() > 0 ? label->indent() : 0);
    if (label->wordWrap()) {
        const int needed = label->heightForWidth(label->width());
        if (needed > label->height() + 1)
            faults << QStringLiteral("%1: wrapped text \"%2\" needs %3 px of height, has %4")
                          .arg(describe(label), label->text())
                          .arg(needed)
                          .arg(label->height());
        return;
    }
    int widest = 0;
    for (const QString& line : label->text().split(QLatin1Char('\n')))
        widest = qMax(widest, fm.horizontalAdvance(line));
    if (widest > room.width() - margin + 1)
        faults << QStringLiteral("%1: text \"%2\" needs %3 px, has %4")
                      .arg(describe(label), label->text())
                      .arg(widest)
                      .arg(room.width() - margin);
}

// A field's placeholder says what to type: it is shown whole (a typed text scrolls instead). A kit
// field paints its hint itself and notes a cut like any painted text.
void checkPlaceholder(const QLineEdit* edit, QStringList& faults) {
    if (!edit->text().isEmpty() || edit->placeholderText().isEmpty() ||
        edit->property("telvoPaintsPlaceholder").toBool())
        return;
    const int room = lineEditTextRect(edit).width();
    const int needed = QFontMetrics(edit->font()).horizontalAdvance(edit->placeholderText());
    if (needed > room + 1)
        faults << QStringLiteral("%1: placeholder \"%2\" needs %3 px, has %4")
                      .arg(describe(edit), edit->placeholderText())
                      .arg(needed)
                      .arg(room);
}

// Short English words a page in another language must not show: each has a wording of its own there.
bool isEnglishWord(const QString& text) {
    static const QSet<QString> words{QStringLiteral("Close"), QStringLiteral("Share"), QStringLiteral("Back"),
                                     QStringLiteral("More")};
    return words.contains(text.trimmed());
}

// The table's own wording where it marks a locale as repeating another text ("=" in the data) and
// no message of the table words the same English text in that locale: the Close of a locale that
// has no word of its own for it is shown on purpose. Where one does, the page should use it.
bool isRepeatedWording(const QString& text) {
    const S& table = currentMessages();
    const S& english = lookupLocalizations(AppLocale(QStringLiteral("en")));
    // zh_CN reads the zh texts.
    const QString name = table.localeName();
    const QStringList locales{name, name.section(u'_', 0, 0)};
    bool repeated = false;
    for (int i = 0; i < S::messageCount; ++i) {
        const l10n::MessageInfo& info = l10n::messageInfo(i);
        if (info.argumentCount != 0 || info.invoke(english, {}) != text)
            continue;
        const QStringList marked = QString::fromLatin1(info.repeatedLocales).split(u' ', Qt::SkipEmptyParts);
        if (!marked.contains(locales.first()) && !marked.contains(locales.last()))
            return false; // worded in this locale: the page shows the English in its place
        repeated = repeated || info.invoke(table, {}) == text;
    }
    return repeated;
}

void checkText(const QWidget* w, const QString& text, bool chineseLocale, QStringList& faults) {
    if (text.isEmpty())
        return;
    if (currentAppLocale().languageCode != QLatin1String("en") && isEnglishWord(text) &&
        !isRepeatedWording(text.trimmed()))
        faults << QStringLiteral("%1: English \"%2\" in another locale").arg(describe(w), text);
    if (messageKeys().contains(text))
        faults << QStringLiteral("%1: shows the message key \"%2\"").arg(describe(w), text);
    if (!chineseLocale && std::any_of(text.begin(), text.end(), isChinese)) {
        const QString rest = withoutData(text);
        if (std::any_of(rest.begin(), rest.end(), isChinese))
            faults << QStringLiteral("%1: Chinese text \"%2\" outside data").arg(describe(w), text);
    }
}

QString textOf(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w))
        return isPlainText(label) ? label->text()
                                  : QTextDocumentFragment::fromHtml(label->text()).toPlainText();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(w))
        return edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    // Painted texts name themselves for screen readers.
    return w->accessibleName();
}

// A small square part with no text of its own: an icon, a flag, an avatar.
bool isIconLike(const QWidget* w) {
    return w->width() <= 48 && qAbs(w->width() - w->height()) <= 8 && textOf(w).isEmpty();
}

// Right to left, the first part of a row laid out left to right must be the rightmost.
void checkLeadingIcon(const QWidget* w, QStringList& faults) {
    const auto* row = qobject_cast<const QBoxLayout*>(w->layout());
    if (!row || (row->direction() != QBoxLayout::LeftToRight && row->direction() != QBoxLayout::RightToLeft))
        return;
    QList<const QWidget*> parts;
    for (int i = 0; i < row->count(); ++i)
        if (const QWidget* part = row->itemAt(i)->widget(); part && part->isVisible())
            parts << part;
    if (parts.size() < 2 || !isIconLike(parts.first()))
        return;
    if (parts.first()->geometry().center().x() < parts.at(1)->geometry().center().x())
        faults << QStringLiteral("%1: right to left, the row's leading icon is on the left").arg(describe(w));
}

// The part of `w` the window shows: its rectangle cut by each of its ancestors', in window
// coordinates (a scroll view's viewport cuts what scrolls in it).
QRect shownRect(const QWidget* w, const QWidget* window) {
    QRect shown(w->mapTo(window, QPoint(0, 0)), w->size());
    for (const QWidget* a = w->parentWidget(); a && a != window; a = a->parentWidget())
        shown &= QRect(a->mapTo(window, QPoint(0, 0)), a->size());
    return shown & window->rect();
}

// A page's main action is in view, or in a view whose bar says that more is there: scrolled below a
// fixed footer or the window's edge without one, a user does not find it.
void checkMainAction(const QWidget* w, const QWidget* window, QStringList& faults) {
    if (!qobject_cast<const PrimaryButton*>(w) && !w->property("telvoMainAction").toBool())
        return;
    const QRect shown = shownRect(w, window);
    const int seen = shown.isEmpty() ? 0 : shown.height();
    if (seen >= w->height() - 1 && shown.width() >= w->width() - 1)
        return;
    bool barShown = false;
    for (const QWidget* a = w->parentWidget(); a && !barShown; a = a->parentWidget())
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(a))
            barShown = area->verticalScrollBar()->isVisible();
    if (!barShown)
        faults << QStringLiteral("%1: main action shows %2 of its %3 px of height")
                      .arg(describe(w))
                      .arg(seen)
                      .arg(w->height());
}

// A widget with no visible widget inside it: what a user reads or taps.
bool isLeaf(const QWidget* w) {
    for (const QObject* o : w->children())
        if (const auto* child = qobject_cast<const QWidget*>(o);
            child && !child->isWindow() && child->isVisible())
            return false;
    return true;
}

// A visible part under a sibling of one of its containers stacked above it (a page's header over
// its list, a footer over a form): a later sibling not marked as an overlay hides what it covers.
void checkCovered(const QWidget* leaf, const QWidget* window, QStringList& faults) {
    // A bare widget draws nothing of its own (a spacer, an empty row): nothing of it can be hidden.
    if (leaf->metaObject() == &QWidget::staticMetaObject && !leaf->autoFillBackground())
        return;
    const QRect shown = shownRect(leaf, window);
    if (shown.width() <= 1 || shown.height() <= 1)
        return;
    for (const QWidget* node = leaf; node != window && node->parentWidget(); node = node->parentWidget()) {
        if (isOverlay(node))
            return;
        const QWidget* parent = node->parentWidget();
        if (qobject_cast<const QStackedWidget*>(parent) || qobject_cast<const QAbstractScrollArea*>(parent))
            continue;
        const QObjectList& siblings = parent->children();
        for (qsizetype i = siblings.indexOf(node) + 1; i < siblings.size(); ++i) {
            const auto* above = qobject_cast<const QWidget*>(siblings.at(i));
            if (!above || above->isWindow() || !above->isVisible() || isOverlay(above))
                continue;
            const QRect both = shown & shownRect(above, window);
            if (both.width() > 1 && both.height() > 1) {
                faults << QStringLiteral("%1: lies under %2").arg(describe(leaf), describe(above));
                return;
            }
        }
    }
}

// A part the top edge of its scroll view slices (a list resting scrolled down, a chat at its latest
// message): right under a page's header it reads as lying under it. A view that fades its top edge
// lets a part go under the fade, as long as nothing of it shows below.
void checkCutAtTop(const QWidget* leaf, const QWidget* window, QStringList& faults) {
    if (leaf->metaObject() == &QWidget::staticMetaObject && !leaf->autoFillBackground())
        return;
    const QRect r(leaf->mapTo(window, QPoint(0, 0)), leaf->size());
    for (const QWidget* a = leaf->parentWidget(); a && a != window; a = a->parentWidget()) {
        const auto* area = qobject_cast<const QAbstractScrollArea*>(a);
        if (!area)
            continue;
        const QWidget* viewport = area->viewport();
        const int top = viewport->mapTo(window, QPoint(0, 0)).y();
        if (r.top() < top - 1 && r.bottom() > top + 1) {
            const int fade = area->property("telvoFadedTop").toInt();
            if (r.bottom() > top + fade)
                faults << QStringLiteral("%1: cut by the top of %2").arg(describe(leaf), describe(area));
            return;
        }
    }
}

struct Walk {
    QWidget* window;
    bool chineseLocale;
    bool rtl;
    QStringList faults;

    // `clip`: the horizontal extent, in window coordinates, a widget must keep within (the window,
    // or the scroll view it scrolls in; scrolled content may run past the bottom).
    // Only the outermost widget that lies outside is named, not each part inside it.
    void visit(QWidget* w, int clipLeft, int clipRight, bool scrolled, bool outside = false) {
        const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
        if (w != window && !r.isEmpty() && !outside) {
            const bool outsideX = r.left() < clipLeft - 1 || r.right() > clipRight + 1;
            const bool outsideY = !scrolled && (r.top() < -1 || r.bottom() > window->height());
            outside = outsideX || outsideY;
            if (outside)
                faults << QStringLiteral("%1: at %2,%3 %4x%5 lies outside the %6")
                              .arg(describe(w))
                              .arg(r.x())
                              .arg(r.y())
                              .arg(r.width())
                              .arg(r.height())
                              .arg(scrolled ? QStringLiteral("scroll view") : QStringLiteral("window"));
        }
        if (const auto* label = qobject_cast<const QLabel*>(w))
            checkLabel(label, faults);
        if (const auto* edit = qobject_cast<const QLineEdit*>(w))
            checkPlaceholder(edit, faults);
        // Painted texts say themselves when they had to be cut (the window was rendered first).
        if (const QString cut = w->property("telvoCutText").toString(); !cut.isEmpty())
            faults << QStringLiteral("%1: painted text \"%2\" is cut").arg(describe(w), cut);
        // Pages scroll by wheel and drag or show a thin styled bar; a native bar with arrows breaks
        // the look.
        if (qobject_cast<const QScrollBar*>(w) && qMin(w->width(), w->height()) > 8)
            faults << QStringLiteral("%1: shows a native scroll bar").arg(describe(w));
        // A layout squeezed below its least width cuts what it holds.
        if (QLayout* layout = w->layout(); layout && w != window && !qobject_cast<QAbstractScrollArea*>(w)) {
            const int least = layout->minimumSize().width();
            if (least > w->width() + 1)
                faults << QStringLiteral("%1: needs %2 px of width, has %3")
                              .arg(describe(w))
                              .arg(least)
                              .arg(w->width());
        }
        checkText(w, textOf(w), chineseLocale, faults);
        checkMainAction(w, window, faults);
        if (w != window && isLeaf(w)) {
            checkCovered(w, window, faults);
            checkCutAtTop(w, window, faults);
        }
        if (rtl)
            checkLeadingIcon(w, faults);

        QList<QWidget*> shown;
        for (QObject* o : w->children()) {
            auto* child = qobject_cast<QWidget*>(o);
            if (child && !child->isWindow() && child->isVisible())
                shown << child;
        }
        if (!qobject_cast<QStackedWidget*>(w) && !qobject_cast<QAbstractScrollArea*>(w)) {
            for (int i = 0; i < shown.size(); ++i)
                for (int j = i + 1; j < shown.size(); ++j) {
                    const QWidget* a = shown.at(i);
                    const QWidget* b = shown.at(j);
                    // Children come bottom first: a lower sibling filling the whole parent is its
                    // backdrop.
                    if (isOverlay(a) || isOverlay(b) || a->geometry() == w->rect())
                        continue;
                    const QRect both = a->geometry().intersected(b->geometry());
                    // A shared edge or a hairline of rounding is not an overlap.
                    if (both.width() > 1 && both.height() > 1)
                        faults << QStringLiteral("%1 and %2 overlap").arg(describe(a), describe(b));
                }
        }
        const auto* area = qobject_cast<const QAbstractScrollArea*>(w);
        for (QWidget* child : shown) {
            if (area && child == area->viewport()) {
                const QRect v(child->mapTo(window, QPoint(0, 0)), child->size());
                // A sideways strip's content runs past its ends by design: scrolling reaches it.
                const bool sideways = w->property("telvoSideways").toBool();
                const int left = sideways ? std::numeric_limits<int>::min() / 2 : qMax(clipLeft, v.left());
                const int right = sideways ? std::numeric_limits<int>::max() / 2 : qMin(clipRight, v.right());
                for (QObject* o : child->children())
                    if (auto* content = qobject_cast<QWidget*>(o); content && content->isVisible())
                        visit(content, left, right, true, outside);
                continue;
            }
            visit(child, clipLeft, clipRight, scrolled, outside);
        }
    }
};
} // namespace

void addGalleryDataTexts(const QStringList& texts) {
    dataTexts() << texts;
    dataTexts().removeDuplicates();
    std::sort(dataTexts().begin(), dataTexts().end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

QStringList layoutFaults(QWidget* window, QSize fixedSize, bool chineseLocale) {
    Walk walk{window, chineseLocale, window->layoutDirection() == Qt::RightToLeft, {}};
    if (window->size() != fixedSize)
        walk.faults << QStringLiteral("the window grew from %1x%2 to %3x%4")
                           .arg(fixedSize.width())
                           .arg(fixedSize.height())
                           .arg(window->width())
                           .arg(window->height());
    const QSize least = window->minimumSizeHint();
    if (least.width() > fixedSize.width())
        walk.faults << QStringLiteral("the window needs %1 px of width, has %2")
                           .arg(least.width())
                           .arg(fixedSize.width());
    walk.visit(window, 0, window->width() - 1, false);
    walk.faults.removeDuplicates();
    return walk.faults;
}
