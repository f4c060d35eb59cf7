/*
 * Builds the card of a core warning from a content record and reports the pressed button. The
 * constructor lays out two parts: a scrolling body, whose optional sections appear only when their
 * text is filled, and a button row fixed below it. Both parts are kept as members because
 * heightForWidth() adds their heights. The content is read only during construction, so another
 * warning needs another card. Pressing a button only emits `chosen`; closing the card is left to
 * the receiver.
 */
#include "ui/screens/root/CoreWarningDialog.h"

#include "ui/common/Colors.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/Surfaces.h"
#include "ui/theme/AppTheme.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Draws the icon as a one-character label in the icon font. The colour goes through name(), which
// gives #rrggbb, so an alpha in it is not carried over.
QLabel* iconLabel(ushort codePoint, qreal size, const QColor& color, QWidget* parent) {
    const QFont font = iconFont(size);
    // An older copy of the icon font lacks the newer code points: the plain warning sign instead.
    if (!QFontMetrics(font).inFont(QChar(codePoint)))
        codePoint = 0xE002;
    auto* label = new QLabel(QString(QChar(codePoint)), parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    return label;
}

// Word wrap makes the label's height depend on its width, which is what gives the body a height
// for a width.
QLabel* textLabel(const QString& text, qreal size, int weight, const QColor& color, QWidget* parent) {
    QLabel* label = styledLabel(text, size, weight, color, parent);
    label->setWordWrap(true);
    return label;
}

QPushButton* textButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(36);
    return button;
}
} // namespace

// Widgets are created with the card as parent for convenience; adding them to the body's layouts
// moves them under the body, so they scroll with it.
CoreWarningCard::CoreWarningCard(const CoreWarningContent& c, QWidget* parent) : View(parent) {
    setObjectName(c.name);
    const AppTheme& theme = AppTheme::current();
    setMaximumWidth(460);
    // The texts scroll under the buttons when a long translation makes the card taller than the
    // window; the buttons stay in view.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    QScrollArea* scroll = transparentScrollArea(QStringLiteral("coreWarning.scroll"));
    // Made without a parent: the scroll area takes ownership in setWidget() below.
    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("coreWarning.body"));
    auto* layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(spacing().section, spacing().section, spacing().section, 0);
    layout->setSpacing(0);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(spacing().regular);
    titleRow->addWidget(iconLabel(c.icon, 28, c.color, this));
    QLabel* title = textLabel(c.title, textSize().heading, 600, theme.colors.textA, this);
    title->setObjectName(QStringLiteral("coreWarning.title"));
    // The stretch of 1 gives the title the rest of the row, so a long title wraps beside the icon
    // instead of pushing it.
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);
    layout->addSpacing(spacing().wide);

    QLabel* explanation =
        textLabel(c.explanation, textSize().bodyMedium, c.explanationWeight, theme.colors.textA, this);
    explanation->setObjectName(QStringLiteral("coreWarning.explanation"));
    layout->addWidget(explanation);
    // Each optional section adds its own spacing inside its test, so a missing one leaves no gap.
    if (!c.note.isEmpty()) {
        layout->addSpacing(spacing().wide);
        layout->addWidget(textLabel(c.note, textSize().footnote, 400, theme.colors.textB, this));
    }
    if (!c.fatal.isEmpty()) {
        layout->addSpacing(spacing().regular);
        auto* fatal = new QLabel(c.fatal, this);
        fatal->setObjectName(QStringLiteral("coreWarning.fatal"));
        fatal->setWordWrap(true);
        // Selectable with the mouse, so the text can be copied out of the card.
        fatal->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(theme.fontSizes.coreLog);
        fatal->setFont(mono);
        fatal->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px; padding: %3px;")
                                 .arg(cssColor(withAlpha(theme.swatches.black, theme.root.fatalBox)))
                                 .arg(theme.radii.badge)
                                 .arg(theme.spacing.small));
        layout->addWidget(fatal);
    }
    // Heading and steps share one gap above them, and either may be present without the other.
    if (!c.heading.isEmpty() || !c.steps.isEmpty()) {
        layout->addSpacing(spacing().wide);
        if (!c.heading.isEmpty()) {
            QLabel* heading =
                textLabel(c.heading, textSize().bodyMedium, c.headingWeight, theme.colors.textA, this);
            heading->setObjectName(QStringLiteral("coreWarning.heading"));
            layout->addWidget(heading);
            layout->addSpacing(spacing().small);
        }
        // A step's leading bullet or number stands in a column of its own, so a step that wraps
        // continues under its text rather than under the mark.
        static const QRegularExpression mark(
            QStringLiteral(R"(^(•|[0-9\x{0660}-\x{0669}\x{06F0}-\x{06F9}]+\.)\s*)"));
        for (qsizetype i = 0; i < c.steps.size(); ++i) {
            const QString name = QStringLiteral("coreWarning.step.%1").arg(i);
            const QRegularExpressionMatch m = mark.match(c.steps[i]);
            auto* row = new QHBoxLayout;
            row->setSpacing(spacing().snug);
            // The mark is a bullet, or digits and a dot, at the very start. Western, Arabic-Indic
            // and Persian digits count, so translated numbering is split too. "3 items" has no dot
            // after the digit and stays one text.
            if (m.hasMatch()) {
                QLabel* marker =
                    textLabel(m.captured(1), textSize().bodyMedium, 400, theme.colors.textA, this);
                marker->setWordWrap(false);
                marker->setObjectName(name + QStringLiteral(".marker"));
                row->addWidget(marker, 0, Qt::AlignTop);
            }
            // For "12. Restart" the match is "12. " with its space: the marker shows "12.",
            // capturedLength() is 4 and the step's text is "Restart". Without a match nothing is
            // cut and the step takes the whole row.
            QLabel* step = textLabel(c.steps[i].mid(m.hasMatch() ? m.capturedLength() : 0),
                                     textSize().bodyMedium, 400, theme.colors.textA, this);
            step->setObjectName(name);
            row->addWidget(step, 1);
            // Spacing goes between steps only; the first already has the gap of the block above
            // it.
            if (i > 0)
                layout->addSpacing(spacing().tight);
            layout->addLayout(row);
        }
    }
    if (!c.footnote.isEmpty()) {
        layout->addSpacing(spacing().regular);
        QLabel* footnote = textLabel(c.footnote, textSize().footnote, 400, theme.colors.textB, this);
        footnote->setObjectName(QStringLiteral("coreWarning.footnote"));
        layout->addWidget(footnote);
    }
    if (!c.tip.isEmpty()) {
        layout->addSpacing(spacing().wide);
        auto* box = new QWidget(this);
        box->setObjectName(QStringLiteral("coreWarning.tipBox"));
        // The fill is the warning's own colour made translucent, while the icon and the text on it
        // use that colour in full.
        QColor fill = c.color;
        fill.setAlphaF(theme.root.tipBox);
        box->setAttribute(Qt::WA_StyledBackground);
        // The id selector keeps the fill and the rounding off the labels inside the box. The dot
        // of the object name is escaped, as a bare dot would begin a class selector.
        box->setStyleSheet(QStringLiteral("#coreWarning\\.tipBox { background: %1; border-radius: %2px; }")
                               .arg(cssColor(fill))
                               .arg(theme.radii.small));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(spacing().regular, spacing().regular, spacing().regular, spacing().regular);
        row->setSpacing(spacing().small);
        row->addWidget(iconLabel(0xE88E, 20, c.color, box), 0, Qt::AlignTop);
        QLabel* tip = textLabel(c.tip, textSize().bodySmall, 400, c.color, box);
        tip->setObjectName(QStringLiteral("coreWarning.tip"));
        row->addWidget(tip, 1);
        layout->addWidget(box);
    }

    scroll->setWidget(m_body);
    // This has to follow setWidget(), which switches background filling on for the widget it
    // receives.
    m_body->setAutoFillBackground(false); // the card paints the rounded surface behind it
    outer->addWidget(scroll, 1);

    m_buttons = new QWidget(this);
    auto* buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(spacing().section, spacing().wide, spacing().section, spacing().wide);
    buttons->addStretch();
    QPushButton* dismiss = textButton(c.dismiss, QStringLiteral("coreWarning.dismiss"), this);
    connect(dismiss, &QPushButton::clicked, this, [this] { emit chosen(CoreWarningContent::Action::none); });
    QPushButton* action = nullptr;
    if (c.action != CoreWarningContent::Action::none) {
        action = textButton(c.actionLabel, QStringLiteral("coreWarning.action"), this);
        // Copied out of the content, because `c` is a reference that may no longer exist when the
        // button is clicked.
        const CoreWarningContent::Action chosenAction = c.action;
        connect(action, &QPushButton::clicked, this, [this, chosenAction] { emit chosen(chosenAction); });
    }
    // Exactly one of the two tests can add the action button, before or after the dismiss button.
    // With no action the pointer stays null and dismiss stands alone.
    if (action && c.actionFirst)
        buttons->addWidget(action);
    buttons->addWidget(dismiss);
    if (action && !c.actionFirst)
        buttons->addWidget(action);
    outer->addWidget(m_buttons);
}

// The height at which the body fits without scrolling: a body of 300 px at this width over a
// button row of 60 px asks for 360. Given less, the scroll area shrinks, as it alone has a
// stretch, and the row keeps its size.
int CoreWarningCard::heightForWidth(int width) const {
    return m_body->heightForWidth(width) + m_buttons->sizeHint().height();
}

void CoreWarningCard::paintEvent(QPaintEvent*) {
    const AppTheme& t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.colors.cardBorder, 1));
    p.setBrush(t.colors.surface);
    // The 1 px pen is centred on its path, so the rectangle is inset by half a pixel. On a card
    // 100 px wide the path runs from 0.5 to 99.5 and the border fills the outermost pixels without
    // being clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radii().panel, radii().panel);
}
