/*
 * Builds the desktop dialog that walks through an app update and the notice about a changed server
 * configuration, both painted by hand as rounded cards. The update card holds the widgets of all
 * stages at once; UpdateDialogState owns the stage, its changed signal runs sync(), and sync()
 * picks texts, visibility and spacing. Clicks and Escape go back to the state, so the view never
 * advances a stage itself. showUpdateDialog() ties the state's closed signal to the navigator and
 * awaits the answer. Both constructors end with restyle() and retranslate(), which need all the
 * child widgets to exist.
 */
#include "ui/screens/desktop/UpdateDialogView.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"

#include "l10n/Localizations.h"
#include "ui/common/Colors.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/Spinner.h"
#include "ui/nav/Navigator.h"
#include "ui/state/desktop/UpdateDialogState.h"
#include "ui/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace {
using palette::dark;

// The dialog's own accent: the ready-made kit's brand blue, not the theme's primary.
QColor brandAccent() {
    return swatches().brandBlue;
}
QColor errorColor() {
    return swatches().dangerSoft;
}

QColor mainText() {
    return dark() ? QColor(Qt::white) : swatches().slate900;
}
QColor secondaryText() {
    return dark() ? withAlpha(Qt::white, AppTheme::current().desktop.darkSecondaryText) : swatches().grey500;
}
QColor outlineColor() {
    return dark() ? withAlpha(Qt::white, AppTheme::current().desktop.darkOutline) : swatches().grey200;
}

QLabel* label(const QString& objectName, QWidget* parent, Qt::Alignment align = Qt::AlignCenter) {
    QLabel* l = plainLabel(parent, objectName);
    l->setAlignment(align);
    return l;
}

// A label on a rounded fill of its own colour at a low opacity.
class Chip : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(brandAccent(), AppTheme::current().desktop.versionChip));
        p.drawRoundedRect(QRectF(rect()), radii().badge, radii().badge);
        // QLabel opens its own painter on this widget, and a widget takes only one active painter
        // at a time, so this one has to end first.
        p.end();
        QLabel::paintEvent(e);
    }
};

// The release notes' box.
class NotesBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(dark() ? withAlpha(Qt::white, AppTheme::current().desktop.darkNotesBox)
                          : swatches().indigoPale);
        p.drawRoundedRect(QRectF(rect()), radii().control, radii().control);
    }
};

void paintCard(QWidget& card, const QColor& fill, const QColor& border) {
    QPainter p(&card);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    // Half a pixel inwards, the 1 wide pen runs along pixel centres: the edge stays sharp and is
    // not cut off at the widget's bounds.
    p.drawRoundedRect(QRectF(card.rect()).adjusted(0.5, 0.5, -0.5, -0.5), radii().card, radii().card);
}
} // namespace

void ProgressRing::setProgress(double progress) {
    m_progress = std::clamp(progress, 0.0, 1.0);
    update();
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PaintedTexts texts(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half the pen's width of 4, so a 64 wide widget gets a ring 60 across and the
    // stroke's outer edge still fits.
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setPen(QPen(
        dark() ? withAlpha(Qt::white, AppTheme::current().desktop.darkRingTrack) : swatches().grey100, 4));
    p.drawEllipse(ring);
    QPen value(brandAccent(), 4);
    value.setCapStyle(Qt::RoundCap);
    p.setPen(value);
    // Angles are in sixteenths of a degree: the arc starts at twelve o'clock and the negative span
    // runs clockwise, so 0.25 gives -1440, a quarter turn to three o'clock. At 0 only the track
    // shows.
    if (m_progress > 0)
        p.drawArc(ring, 90 * 16, -int(m_progress * 360 * 16));
    p.setPen(mainText());
    p.setFont(appFont(textSize().bodyLarge, 600));
    // The percentage is cut, not rounded: 0.996 reads 99%, and 100% waits for a progress of 1.
    texts.draw(p, rect(), Qt::AlignCenter, QStringLiteral("%1%").arg(int(m_progress * 100)));
}

DialogButton::DialogButton(const QString& objectName, Style style, QWidget* parent)
    : QAbstractButton(parent), m_style(style) {
    setObjectName(objectName);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Functions instead of fixed colours let a theme change show at the next paint. color is read
    // only for the filled style, labelColor for the text, icon and focus ring of each style.
    color = [] { return brandAccent(); };
    labelColor = [style] { return style == Style::filled ? QColor(Qt::white) : palette::greyText(); };
}

void DialogButton::setLeadingIcon(Icon icon) {
    m_icon = icon;
    updateGeometry();
}

QSize DialogButton::sizeHint() const {
    const QFont font = appFont(labelSize, labelWeight);
    const QFontMetrics metrics(font);
    // An icon of 18 and a gap of 8; paintEvent() uses the same sum, and the two have to stay
    // equal.
    const int iconWidth = m_icon ? 18 + 8 : 0;
    return {padding.left() + iconWidth + int(std::ceil(paintedTextWidth(font, text()))) + padding.right(),
            padding.top() + metrics.height() + padding.bottom()};
}

void DialogButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PaintedTexts texts(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The text style matches neither branch and so gets no box, only its label, icon and focus
    // ring.
    if (m_style == Style::filled) {
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? color().darker(115) : color());
        p.drawRoundedRect(box, radius, radius);
    } else if (m_style == Style::outlined) {
        p.setPen(QPen(outlineColor(), 1));
        p.setBrush(isDown() ? withAlpha(outlineColor(), AppTheme::current().desktop.outlinedPressed)
                            : QColor(Qt::transparent));
        p.drawRoundedRect(box, radius, radius);
    }
    if (hasFocus()) {
        p.setPen(QPen(withAlpha(labelColor(), AppTheme::current().desktop.focusRing), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(2, 2, -2, -2), radius - 2, radius - 2);
    }
    const QFont font = appFont(labelSize, labelWeight);
    const int textWidth = int(std::ceil(paintedTextWidth(font, text())));
    const int iconWidth = m_icon ? 18 + 8 : 0;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Icon and text are centred as one group. In a width of 200 with a text of 80 and an icon, the
    // group is 106 wide and starts at 47: left to right the icon is at 47 and the text at 73,
    // right to left the text is at 47 and the icon at 135.
    const qreal start = (width() - textWidth - iconWidth) / 2.0;
    if (m_icon) {
        const qreal x = rtl ? width() - start - 18 : start;
        paintIcon(p, QRectF(x, (height() - 18) / 2.0, 18, 18), *m_icon, labelColor(), 18, rtl);
    }
    p.setPen(labelColor());
    p.setFont(font);
    const qreal textX = rtl ? start : start + iconWidth;
    texts.draw(p, QRectF(textX, 0, textWidth + 1, height()), Qt::AlignCenter, text());
}

// Members are initialised in the header's order, which matters here: m_noteRows needs m_notes, and
// the four buttons need m_row and m_column as parents, so those declarations have to stay ahead. A
// null state is accepted, but then sync() returns at once and the buttons stay unconnected.
UpdateDialogView::UpdateDialogView(UpdateDialogState* state, QWidget* parent)
    : View(parent), m_state(state), m_title(label("update.title", this, Qt::AlignLeading | Qt::AlignVCenter)),
      m_version(new Chip(this)), m_notes(new NotesBox(this)), m_noteRows(new QVBoxLayout(m_notes)),
      m_body(new QVBoxLayout), m_ring(new ProgressRing(this)), m_spinner(new Spinner(36, 3, this)),
      m_done(label("update.done", this)), m_text(label("update.body", this)),
      m_hint(label("update.hint", this)), m_row(new QWidget(this)), m_column(new QWidget(this)),
      m_dismiss(new DialogButton("update.later", DialogButton::Style::outlined, m_row)),
      m_download(new DialogButton("update.download", DialogButton::Style::filled, m_row)),
      m_openFolder(new DialogButton("update.openFolder", DialogButton::Style::filled, m_column)),
      m_close(new DialogButton("update.close", DialogButton::Style::outlined, m_column)) {
    setObjectName(QStringLiteral("update.dialog"));
    // sync() measures the title against this width, so it has to be set before the first
    // restyle().
    setMaximumWidth(300);
    // Each state has its own height.
    setProperty("telvoRefit", true);
    setFocusPolicy(Qt::StrongFocus);
    m_title->setWordWrap(false);
    m_version->setObjectName(QStringLiteral("update.version"));
    const int chipPad = AppTheme::current().desktop.versionChipPadV;
    m_version->setContentsMargins(spacing().small, chipPad, spacing().small, chipPad);
    m_notes->setObjectName(QStringLiteral("update.notes"));
    // Each note row brings its own snug margin below, so the last note ends two snug steps above
    // the box's edge.
    m_noteRows->setContentsMargins(spacing().regular, spacing().regular, spacing().regular, spacing().snug);
    m_noteRows->setSpacing(0);
    m_ring->setObjectName(QStringLiteral("update.progress"));
    m_ring->setFixedSize(64, 64);
    m_spinner->setObjectName(QStringLiteral("update.waiting"));
    m_spinner->setColorFunction([] { return brandAccent(); });
    // The glyph belongs to the icon font, which restyle() sets on this label.
    m_done->setText(QString(iconGlyph(Icon::checkCircle)));
    m_done->setWordWrap(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(spacing().page, spacing().page, spacing().page, 0);
    header->setSpacing(spacing().snug);
    header->addWidget(m_title);
    header->addWidget(m_version, 0, Qt::AlignVCenter);
    header->addStretch();
    layout->addLayout(header);
    m_header = header;

    // The widgets of all stages share this column. Hidden ones take no space in a box layout, so
    // sync() can change the stage just by showing and hiding them.
    m_body->setSpacing(spacing().regular);
    m_body->addWidget(m_notes);
    m_body->addWidget(m_ring, 0, Qt::AlignHCenter);
    m_body->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_body->addWidget(m_done, 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(spacing().small);
    texts->addWidget(m_text);
    texts->addWidget(m_hint);
    m_body->addLayout(texts);
    layout->addLayout(m_body);

    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(spacing().wide, 0, spacing().wide, spacing().wide);
    row->setSpacing(spacing().compact);
    row->addWidget(m_dismiss, 1);
    row->addWidget(m_download, 1);
    layout->addWidget(m_row);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(spacing().wide, spacing().compact, spacing().wide, spacing().wide);
    column->setSpacing(spacing().compact);
    m_openFolder->setLeadingIcon(Icon::folderOpen);
    column->addWidget(m_openFolder);
    m_close->labelWeight = 400;
    column->addWidget(m_close);
    layout->addWidget(m_column);

    if (m_state) {
        connect(m_state, &UpdateDialogState::changed, this, &UpdateDialogView::sync);
        connect(m_download, &QAbstractButton::clicked, m_state, &UpdateDialogState::startDownload);
        connect(m_dismiss, &QAbstractButton::clicked, m_state, [s = m_state] { s->close(false); });
        connect(m_close, &QAbstractButton::clicked, m_state, [s = m_state] { s->close(false); });
        connect(m_openFolder, &QAbstractButton::clicked, m_state, &UpdateDialogState::revealDownloadedFile);
        // The rows must exist before restyle() looks for them. They are filled only here, as the
        // state gets its update once, at creation.
        fillNotes();
    }
    restyle();
    retranslate();
}

// Adds one row per note line and needs a non-null state. It appends without clearing, so a second
// call would show the notes twice. Fonts and colours are left to restyle(), which finds the labels
// by the object names given here.
void UpdateDialogView::fillNotes() {
    for (const QString& line : m_state->update().noteLines()) {
        auto* rowWidget = new QWidget(m_notes);
        auto* row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 0, 0, spacing().snug);
        row->setSpacing(0);
        auto* bullet = new QLabel(QStringLiteral("• "), rowWidget);
        bullet->setObjectName(QStringLiteral("update.bullet"));
        auto* text = label(QStringLiteral("update.note"), rowWidget, Qt::AlignLeading | Qt::AlignTop);
        text->setText(line);
        row->addWidget(bullet, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        m_noteRows->addWidget(rowWidget);
    }
}

void UpdateDialogView::keyPressEvent(QKeyEvent* event) {
    // Escape only asks; whether the dialog closes is left to the state. The key stops here and is
    // not passed on to View.
    if (event->key() == Qt::Key_Escape && m_state) {
        m_state->requestDismiss();
        return;
    }
    View::keyPressEvent(event);
}

void UpdateDialogView::paintEvent(QPaintEvent*) {
    const DesktopStyle& ds = AppTheme::current().desktop;
    paintCard(*this,
              dark() ? withAlpha(swatches().nightIndigo, ds.darkCard) : withAlpha(Qt::white, ds.lightCard),
              dark() ? withAlpha(Qt::white, ds.darkCardEdge) : withAlpha(Qt::black, ds.lightCardEdge));
}

void UpdateDialogView::retranslate() {
    sync();
}

// Sets the fonts and colours that are the same in all stages; m_text changes its look with the
// stage and is styled in sync().
void UpdateDialogView::restyle() {
    styleLabel(m_title, textSize().heading, 600, mainText());
    styleLabel(m_version, textSize().bodySmall, 600, brandAccent());
    for (QLabel* bullet : m_notes->findChildren<QLabel*>(QStringLiteral("update.bullet")))
        styleLabel(bullet, textSize().footnote, 700, brandAccent());
    for (QLabel* note : m_notes->findChildren<QLabel*>(QStringLiteral("update.note")))
        styleLabel(note, textSize().footnote, 400, dark() ? swatches().grey450 : swatches().slate600);
    m_done->setFont(iconFont(48));
    QPalette done = m_done->palette();
    done.setColor(QPalette::WindowText, brandAccent());
    m_done->setPalette(done);
    styleLabel(m_hint, textSize().footnote, 400, secondaryText());
    // Has to follow the styling of the title and the chip, because sync() measures both with their
    // new fonts.
    sync();
    update();
}

// Brings the widgets in line with the state's current stage, whatever was shown before. It runs on
// the state's changed signal and from restyle() and retranslate(); repeated calls in one stage
// give the same result.
void UpdateDialogView::sync() {
    if (!m_state)
        return;
    const S& s = textsFor(this);
    const AvailableUpdate& update = m_state->update();
    const UpdateState state = m_state->state();
    int vertical = 8; // above and below the body's content, besides its 16
    switch (state) {
    case UpdateState::info:
        m_title->setText(update.isMandatory ? s.importantUpdate() : s.newVersionAvailable());
        vertical = 0;
        break;
    case UpdateState::downloading:
        m_title->setText(s.downloading());
        m_text->setText(s.pleaseWait());
        break;
    case UpdateState::downloaded:
    case UpdateState::installing:
        m_title->setText(s.installing());
        m_text->setText(s.preparingToInstall());
        vertical = 12;
        break;
    case UpdateState::readyToInstall: {
        const QString file = m_state->downloadedFileName();
        m_title->setText(s.downloadComplete());
        m_text->setText(s.downloadedFile(file.isEmpty() ? s.installPackage() : file));
        m_hint->setText(s.quitAndInstallManually());
        break;
    }
    case UpdateState::error:
        m_title->setText(s.downloadFailedRetry());
        m_text->setText(m_state->errorMessage().value_or(s.downloadFailedRetry()));
        break;
    }
    // Without buttons the actions still keep 16 of empty height below the body.
    const bool buttons = m_state->showsDownloadButton() || state == UpdateState::readyToInstall;
    const int pad = spacing().wide;
    // If wide is 16, the info stage gets 16 above and, with its buttons, 16 below; the installing
    // one, with a vertical of 12, gets 28 above and 44 below when no buttons follow.
    m_body->setContentsMargins(pad, pad + vertical, pad, pad + vertical + (buttons ? 0 : pad));
    // The text's look depends on the state: secondary lines, the file name, the error in red.
    if (state == UpdateState::readyToInstall)
        styleLabel(m_text, textSize().bodyMedium, 500, mainText());
    else if (state == UpdateState::error)
        styleLabel(m_text, textSize().bodyMedium, 400, errorColor());
    else
        styleLabel(m_text, textSize().footnote, 400, secondaryText());
    m_version->setText(QStringLiteral("v") + update.latestVersion);
    m_version->setVisible(state == UpdateState::info);
    // A title too long to share its row with the version chip puts the chip below it.
    const QMargins header = m_header->contentsMargins();
    // Taken from the maximum width, as the current one may not be laid out yet. With side margins
    // of 20 the room is 260: a title of 180, a spacing of 8 and a chip of 60 make 248 and share
    // the row, while a title of 200 makes 268 and sends the chip below.
    const int room = maximumWidth() - header.left() - header.right();
    const int titleWidth = m_title->fontMetrics().horizontalAdvance(m_title->text());
    // A title wider than the card wraps.
    const bool wrapTitle = titleWidth > room;
    // Both width bounds are pinned to the room so that a wrapped title uses the full row, and
    // released otherwise, because the same label also shows the shorter titles of other stages.
    m_title->setWordWrap(wrapTitle);
    m_title->setMinimumWidth(wrapTitle ? room : 0);
    m_title->setMaximumWidth(wrapTitle ? room : QWIDGETSIZE_MAX);
    // isVisibleTo() gives the right answer even before the dialog is on screen, when isVisible()
    // would still be false.
    const bool chipBelow = m_version->isVisibleTo(this) &&
                           titleWidth + m_header->spacing() + m_version->sizeHint().width() > room;
    m_header->setDirection(chipBelow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_header->setAlignment(m_version, chipBelow ? Qt::AlignLeading : Qt::AlignVCenter);
    m_notes->setVisible(state == UpdateState::info && !update.noteLines().isEmpty());
    m_ring->setVisible(state == UpdateState::downloading);
    m_ring->setProgress(m_state->progress());
    m_spinner->setVisible(state == UpdateState::downloaded || state == UpdateState::installing);
    m_done->setVisible(state == UpdateState::readyToInstall);
    m_text->setVisible(state != UpdateState::info);
    m_hint->setVisible(state == UpdateState::readyToInstall);
    // m_dismiss is a child of m_row, so it needs both showsDownloadButton() and
    // showsDismissButton() to be seen.
    m_row->setVisible(m_state->showsDownloadButton());
    m_dismiss->setVisible(m_state->showsDismissButton());
    // After an error the two buttons change only their labels: the clicks still run close(false)
    // and startDownload().
    m_dismiss->setText(state == UpdateState::error ? s.closeButton() : s.later());
    m_download->setVisible(m_state->showsDownloadButton());
    m_download->setText(state == UpdateState::error ? s.retry() : s.update());
    m_column->setVisible(state == UpdateState::readyToInstall);
    m_openFolder->setVisible(state == UpdateState::readyToInstall);
    m_close->setVisible(state == UpdateState::readyToInstall);
    m_openFolder->setText(s.openFolder());
    m_close->setText(s.closeButton());
    updateGeometry();
}

// Takes the update by value, so it does not depend on the caller's copy across the suspension, and
// touches the navigator only before co_await, as the reference may be gone afterwards.
QCoro::Task<bool> showUpdateDialog(Navigator& navigator, AvailableUpdate update) {
    auto* state = new UpdateDialogState(std::move(update), navigator.services().updates);
    auto* view = new UpdateDialogView(state);
    // The view needs the state in its constructor, so ownership is set afterwards: the state is
    // deleted with the view.
    state->setParent(view);
    QPointer<Navigator> guard(&navigator);
    // Popping hands the result to the task awaited below. The guard covers a navigator destroyed
    // before the state reports.
    QObject::connect(state, &UpdateDialogState::closed, view, [guard](bool result) {
        if (guard)
            guard->pop(result);
    });
    QPointer<UpdateDialogState> alive(state);
    // This function may be called when the view is already gone; a missing state then answers
    // false.
    std::function<bool()> mayDismiss = [alive] { return alive && alive->isDismissible(); };
    QCoro::Task<QVariant> shown =
        navigator.presentDialog(view, QStringLiteral("update"), {}, std::move(mayDismiss));
    const QVariant result = co_await std::move(shown);
    // An invalid QVariant converts to false, so a dialog that ends without a value counts as
    // false.
    co_return result.toBool();
}

ConfigIncompatibilityView::ConfigIncompatibilityView(ConfigIncompatibilityState* state, QWidget* parent)
    : View(parent), m_state(state), m_icon(label("configNotice.icon", this)),
      m_title(label("configNotice.title", this, Qt::AlignLeading | Qt::AlignVCenter)),
      m_text(label("configNotice.text", this, Qt::AlignLeading | Qt::AlignTop)),
      m_advice(label("configNotice.advice", this, Qt::AlignLeading | Qt::AlignTop)),
      m_support(new DialogButton("configNotice.contactSupport", DialogButton::Style::text, this)),
      m_updateNow(new DialogButton("configNotice.updateNow", DialogButton::Style::filled, this)),
      m_notNow(new DialogButton("configNotice.notNow", DialogButton::Style::text, this)) {
    setObjectName(QStringLiteral("configNotice.dialog"));
    setMaximumWidth(340);
    m_icon->setWordWrap(false);
    m_icon->setText(QString(iconGlyph(Icon::warning)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(spacing().section, spacing().section, spacing().section, spacing().wide);
    layout->setSpacing(0);
    auto* title = new QHBoxLayout;
    title->setSpacing(spacing().regular);
    title->addWidget(m_icon);
    title->addWidget(m_title, 1);
    layout->addLayout(title);
    layout->addSpacing(spacing().wide);
    layout->addWidget(m_text);
    layout->addSpacing(spacing().wide);
    layout->addWidget(m_advice);
    layout->addSpacing(spacing().page);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(spacing().tight);
    actions->addStretch();
    actions->addWidget(m_support);
    actions->addWidget(m_updateNow);
    actions->addWidget(m_notNow);
    // Replaces the expanding policy from DialogButton's constructor, so each button keeps the
    // width of its own label.
    for (DialogButton* b : {m_support, m_updateNow, m_notNow})
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addLayout(actions);
    m_actions = actions;
    m_support->labelColor = [] { return swatches().grey550; };
    // Weight, size and padding feed DialogButton::sizeHint(), so they are all set before
    // retranslate() sums up the widths.
    m_support->labelWeight = 400;
    const Spacing& sp = spacing();
    m_support->padding = {sp.small, sp.compact, sp.small, sp.compact};
    m_updateNow->color = [] { return swatches().mint; };
    m_updateNow->labelColor = [] { return QColor(Qt::black); };
    m_updateNow->labelWeight = 700;
    m_updateNow->radius = radii().small;
    m_updateNow->padding = {sp.page, sp.compact, sp.page, sp.compact};
    m_notNow->labelColor = [] { return swatches().grey550; };
    m_notNow->labelSize = textSize().bodySmall;
    m_notNow->labelWeight = 400;
    m_notNow->padding = {sp.small, sp.compact, sp.small, sp.compact};
    if (m_state) {
        connect(m_support, &QAbstractButton::clicked, m_state, &ConfigIncompatibilityState::contactSupport);
        connect(m_updateNow, &QAbstractButton::clicked, m_state, &ConfigIncompatibilityState::updateNow);
        connect(m_notNow, &QAbstractButton::clicked, m_state, &ConfigIncompatibilityState::notNow);
    }
    restyle();
    retranslate();
}

void ConfigIncompatibilityView::paintEvent(QPaintEvent*) {
    // Always the dark look, whatever the theme.
    paintCard(*this, swatches().nightIndigo, QColor(Qt::transparent));
}

// Sets the texts first, then decides from their widths whether the buttons fit in a row, so a
// change of language can change the layout.
void ConfigIncompatibilityView::retranslate() {
    const S& s = textsFor(this);
    m_title->setText(s.importantUpdate());
    m_text->setText(s.serverConfigUpdated());
    m_advice->setText(s.updateOrContactSupport());
    m_support->setText(s.contactSupport());
    m_updateNow->setText(s.updateNow());
    m_notNow->setText(s.notNow());
    // Each button counts its width plus one spacing. With margins of 48, buttons of 90, 110 and 70
    // and a spacing of 4 this makes 330, which fits in 340; a middle button of 125 makes 345 and
    // the buttons stack.
    int needed = layoutMargins();
    for (DialogButton* b : {m_support, m_updateNow, m_notNow}) {
        b->updateGeometry();
        needed += b->sizeHint().width() + m_actions->spacing();
    }
    // Labels too long for one row stand one above the other, at the end.
    const bool stacked = needed > maximumWidth();
    m_actions->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // The empty alignment clears a trailing one left from an earlier, stacked language.
    for (DialogButton* b : {m_support, m_updateNow, m_notNow})
        m_actions->setAlignment(b, stacked ? Qt::AlignTrailing : Qt::Alignment());
}

int ConfigIncompatibilityView::layoutMargins() const {
    const QMargins m = layout()->contentsMargins();
    return m.left() + m.right();
}

void ConfigIncompatibilityView::restyle() {
    m_icon->setFont(iconFont(28));
    QPalette icon = m_icon->palette();
    icon.setColor(QPalette::WindowText, swatches().mint);
    m_icon->setPalette(icon);
    styleLabel(m_title, textSize().heading, 700, Qt::white);
    for (QLabel* text : {m_text, m_advice})
        styleLabel(text, textSize().bodyMedium, 400, swatches().grey450);
    update();
}
