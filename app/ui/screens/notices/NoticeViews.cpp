/*
 * Draws a bell with a pulsing unread dot and the drop-down list it opens on the overlay, and wires
 * both to the app's services. The bell and the panel share one NoticeButtonState: its changed
 * signal reaches sync, which rebuilds an open panel from the state's fields and starts or stops
 * the pulse. A tapped row calls back to the bell, which closes the panel, marks the notice read
 * and then hands it on to be opened. While the panel opens or closes, a picture of its card is
 * painted in place of the real one. Much of the work runs in detached coroutines, so they hold
 * QPointers and check them again after a wait.
 */
#include "ui/screens/notices/NoticeViews.h"
#include "ui/common/Colors.h"

#include "base/Async.h"
#include "config/AppConfigService.h"
#include "config/VersionService.h"
#include "l10n/Localizations.h"
#include "panel/ApiRegistry.h"
#include "panel/NoticeStorage.h"
#include "shell/AppServices.h"
#include "ui/common/NoticeText.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Spinner.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/notices/NoticeDetailDialog.h"
#include "ui/state/NoticeButtonState.h"
#include "ui/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

// Resolves the colours from the current theme at the moment of the call and returns them by value.
// Painting code fetches them on each paint and so follows a theme change, but a stylesheet built
// from them keeps the old colours until its widget is made anew.
NoticeColors NoticeColors::current() {
    const AppTheme& t = AppTheme::current();
    NoticeColors c;
    c.surface = t.configuredDark(&ThemeConfig::darkSurface, &ThemeConfig::lightSurface);
    c.text = t.configuredDark(&ThemeConfig::darkTextPrimary, &ThemeConfig::lightTextPrimary);
    c.secondary = t.configuredDark(&ThemeConfig::darkTextSecondary, &ThemeConfig::lightTextSecondary);
    c.hint = t.configuredDark(&ThemeConfig::darkTextHint, &ThemeConfig::lightTextHint);
    c.accent = t.configured(&ThemeConfig::primary);
    c.alert = t.configured(&ThemeConfig::error);
    return c;
}

namespace {
// One notice: read dot, title with the important badge, preview and date, chevron.
class NoticeRow : public QWidget {
public:
    // The row keeps its own copy of the notice, so it doesn't depend on the state's list after it
    // is built. The storage must not be null, because isRead is called on it as soon as the row is
    // made.
    NoticeRow(const Notice& notice, NoticeStorage* storage, std::function<void(const Notice&)> onTap,
              QWidget* parent)
        : QWidget(parent), m_notice(notice), m_onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("noticeRow_%1").arg(notice.id));
        setCursor(Qt::PointingHandCursor);
        const NoticeColors c = NoticeColors::current();
        const S& s = textsFor(parent);
        auto* row = new QHBoxLayout(this);
        const Spacing& gap = spacing();
        row->setContentsMargins(noticeStyle().rowIndent, gap.regular, gap.regular, gap.regular);
        row->setSpacing(gap.small);
        auto* column = new QVBoxLayout;
        column->setSpacing(gap.tight);
        auto* first = new QHBoxLayout;
        m_title = styledLabel(notice.title, textSize().bodyMedium, 600, c.text, this);
        m_title->setObjectName(QStringLiteral("noticeRowTitle"));
        m_title->setMinimumWidth(0);
        // An ignored width hint lets the title shrink below its text, so a long title is cut by
        // elide instead of widening the row.
        m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        first->addWidget(m_title, 1);
        if (isImportantNotice(notice)) {
            auto* badge = styledLabel(s.important(), textSize().tiny, 600, c.alert, this);
            badge->setObjectName(QStringLiteral("noticeImportantBadge"));
            // HexArgb keeps the alpha in the colour's name; the plain name of a QColor drops it
            // and the badge would be filled with the solid alert colour.
            badge->setStyleSheet(
                QStringLiteral("QLabel { background: %1; border-radius: %2px; padding: 1px %3px; }")
                    .arg(withAlpha(c.alert, noticeStyle().importantBadge).name(QColor::HexArgb))
                    .arg(radii().chip)
                    .arg(gap.snug));
            first->addWidget(badge);
        }
        column->addLayout(first);
        // One line, ending in an ellipsis where the row is too narrow.
        auto* preview = new ElidedLabel(noticePreviewText(notice, s.imageTag()), this);
        styleLabel(preview, textSize().bodySmall, 400, c.secondary);
        preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        column->addWidget(preview);
        column->addWidget(styledLabel(noticeDateText(notice), textSize().labelSmall, 400, c.hint, this));
        row->addLayout(column, 1);
        m_chevron = new QLabel(this);
        m_chevron->setFont(iconFont(18));
        m_chevron->setText(iconGlyph(Icon::chevronEnd));
        styleLabel(m_chevron, textSize().heading, 400, c.hint);
        // Set again after styleLabel, so that the icon font is the one that stays on the chevron.
        m_chevron->setFont(iconFont(18));
        row->addWidget(m_chevron);
        elide();
        // Drawn unread until the store answers.
        QPointer<NoticeRow> self(this);
        // The row may be deleted by a panel rebuild while the store is being read, so the
        // coroutine takes copies of the id and the storage pointer and touches the row only
        // through the guarded pointer.
        startDetached(QStringLiteral("[NoticeButton] 读取已读状态失败: "),
                      [self, storage, id = notice.id]() -> QCoro::Task<> {
                          const bool read = co_await storage->isRead(id);
                          if (self)
                              self->setRead(read);
                      });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const NoticeColors c = NoticeColors::current();
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // Both sides leave 12 px between the dot and the row's edge: in a right-to-left row 300
        // wide the 8 px dot starts at 280 and ends at 288.
        const qreal x = rtl ? width() - 20 : 12;
        const QRectF dot(x, 19, 8, 8);
        if (m_read) {
            p.setPen(QPen(c.hint, 1));
            p.setBrush(Qt::NoBrush);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(c.accent);
        }
        p.drawEllipse(dot);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // A press that is dragged off the row and released outside it does not count as a tap.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onTap)
            m_onTap(m_notice);
    }
    void resizeEvent(QResizeEvent*) override { elide(); }
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::LayoutDirectionChange)
            m_chevron->setText(layoutDirection() == Qt::RightToLeft ? QChar(0xE5CB)
                                                                    : iconGlyph(Icon::chevronEnd));
        QWidget::changeEvent(e);
    }

private:
    // Read notices get a normal weight and a hollow dot, unread ones a semi-bold weight and a
    // filled dot. The repaint is needed for the dot, which paintEvent picks from m_read.
    void setRead(bool read) {
        m_read = read;
        QFont f = m_title->font();
        f.setWeight(read ? QFont::Normal : QFont::DemiBold);
        m_title->setFont(f);
        update();
    }
    // Cuts from the notice's full title, not from the label's text, which may already be
    // shortened; otherwise a row that grows wider could not get its lost letters back.
    void elide() {
        m_title->setText(
            m_title->fontMetrics().elidedText(m_notice.title, Qt::ElideRight, std::max(0, m_title->width())));
    }

    Notice m_notice;
    std::function<void(const Notice&)> m_onTap;
    QLabel* m_title;
    QLabel* m_chevron;
    bool m_read = false;
};

// The panel's card: the surface with rounded corners and a thin border.
class PanelCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const NoticeColors c = NoticeColors::current();
        QPainterPath path;
        // Half a pixel in from each edge puts the centre line of the 1 px border on pixel centres,
        // so the whole stroke stays inside the widget and is not clipped.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radii().card, radii().card);
        p.fillPath(path, c.surface);
        p.setPen(QPen(withAlpha(c.text, noticeStyle().panelBorder), 1));
        p.drawPath(path);
    }
};

// A 1 px line in the given colour, thinned to the divider's alpha. The caller adds it to a layout;
// the parent owns it.
QFrame* divider(const QColor& color, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(
        QStringLiteral("background: %1;").arg(withAlpha(color, noticeStyle().divider).name(QColor::HexArgb)));
    return line;
}
} // namespace

NoticeButton::NoticeButton(NoticeButtonState* state, OverlayLayer* overlay, QWidget* parent)
    : View(parent), m_state(state), m_overlay(overlay), m_bell(new IconButton(Icon::bell, 24, this)),
      m_pulse(new Tween(this, 3000)) {
    setObjectName(QStringLiteral("noticeButton"));
    markOverlay(this); // floats in the page's corner
    // One loop is 1.5 s out and 1.5 s back.
    m_pulse->setLooping(true);
    // Folds the looping phase into a there-and-back ramp: phase 0.25 gives t 0.5, phase 0.5 gives
    // 1 and phase 0.75 gives 0.5 again. The eased result moves the scale between 0.9 and 1.1, and
    // since both ends of the loop give t 0, it restarts without a jump.
    m_pulse->onUpdate = [this](qreal phase) {
        const qreal t = phase < 0.5 ? phase * 2 : 2 - phase * 2;
        m_pulseScale = 0.9 + 0.2 * easeInOut().valueForProgress(t);
        update();
    };
    m_bell->setObjectName(QStringLiteral("noticeBell"));
    m_bell->setGeometry(0, 0, 40, 40);
    m_bell->setShape(20, [] { return QColor(Qt::transparent); });
    // Given as a function, so the colour follows the unread state without being set again; sync
    // just has to repaint the bell.
    m_bell->setIconColor([this] {
        const NoticeColors c = NoticeColors::current();
        return m_state && m_state->anyUnread() ? c.accent : c.secondary;
    });
    setFixedSize(sizeHint());
    connect(m_bell, &QAbstractButton::clicked, this, &NoticeButton::togglePanel);
    if (m_state)
        connect(m_state, &NoticeButtonState::changed, this, &NoticeButton::sync);
    // Brings the dot and the pulse in line with a state that may hold notices before the bell is
    // connected to it.
    sync();
}

NoticeButton::~NoticeButton() {
    // The panel lives on the overlay, outside this widget: it goes now, and nothing it still
    // receives before its deletion may reach the bell.
    if (auto* panel = qobject_cast<NoticeListPanel*>(m_panel.data())) {
        // These callbacks capture the bell as a bare pointer, so they are emptied before the bell
        // is gone.
        panel->onClose = nullptr;
        panel->onTapNotice = nullptr;
        panel->stopAnimation();
    }
    if (m_panel) {
        // A panel that still sits on the overlay is taken out through the overlay, which was given
        // it as an entry; one with another parent is simply deleted later.
        if (m_overlay && m_panel->parentWidget() == m_overlay)
            m_overlay->removeEntry(m_panel);
        else
            m_panel->deleteLater();
    }
}

void NoticeButton::togglePanel() {
    if (m_panel)
        closePanel();
    else
        openPanel();
}

// Opens at most one panel. One that is still fading out is removed at once to make room, while one
// that is fully open, or a missing overlay or state, makes the call do nothing.
void NoticeButton::openPanel() {
    if (m_panel && m_closing)
        removePanel();
    if (m_panel || !m_overlay || !m_state)
        return;
    // Goes through the window to turn the bell's top-left corner into overlay coordinates.
    // QWidget::mapTo needs an ancestor, so the bell and the overlay must be in the same window.
    const QPoint anchor = mapTo(m_overlay->window(), QPoint(0, 0));
    auto* panel = new NoticeListPanel(m_state, m_overlay->mapFrom(m_overlay->window(), anchor));
    panel->onClose = [this] { closePanel(); };
    // Runs in a fixed order: the panel starts to close, the notice is marked read, and then it is
    // opened. The notice is copied into the coroutine because the reference belongs to a row that
    // goes away with the panel or at its next rebuild.
    panel->onTapNotice = [this](const Notice& n) {
        closePanel();
        QPointer<NoticeButton> self(this);
        startDetached(QStringLiteral("[NoticeButton] 标记已读失败: "), [self, notice = n]() -> QCoro::Task<> {
            if (!self || !self->m_state)
                co_return;
            co_await self->m_state->markRead(notice.id);
            // The wait above can outlast the bell or the state, so both are checked again before
            // the notice is opened.
            if (self && self->m_state && !self->m_state->isDisposed() && self->onOpenNotice)
                self->onOpenNotice(notice);
        });
    };
    m_panel = panel;
    m_closing = false;
    m_overlay->addEntry(panel, true);
    panel->animateIn();
    m_bell->setIcon(Icon::bellActive);
}

// Starts the closing animation and leaves the panel in place until it ends. m_closing turns
// further calls into no-ops, so a second press on the barrier does not restart the animation.
void NoticeButton::closePanel() {
    if (!m_panel || m_closing)
        return;
    m_closing = true;
    m_bell->setIcon(Icon::bell);
    auto* panel = qobject_cast<NoticeListPanel*>(m_panel.data());
    if (!panel) {
        removePanel();
        return;
    }
    QPointer<NoticeButton> self(this);
    QPointer<QWidget> closing(panel);
    panel->animateOut([self, closing] {
        // Compares the panel that was closing with the current one, so a late callback from an old
        // panel can't remove one opened since.
        if (self && self->m_panel == closing)
            self->removePanel();
    });
}

void NoticeButton::removePanel() {
    // The fields are cleared before the widget is removed, so code that runs during the removal
    // already finds the panel closed.
    QWidget* panel = m_panel;
    m_panel = nullptr;
    m_closing = false;
    if (!panel)
        return;
    if (m_overlay && panel->parentWidget() == m_overlay)
        m_overlay->removeEntry(panel);
    else
        panel->deleteLater();
    m_bell->setIcon(Icon::bell);
}

// No dot is shown during loading, even if unread notices are already known.
bool NoticeButton::dotShown() const {
    return m_state && m_state->anyUnread() && !m_state->isLoading();
}

// Runs on each change of the state, and once at construction. The panel is rebuilt whole, so its
// rows ask the store for their read marks again.
void NoticeButton::sync() {
    if (auto* panel = qobject_cast<NoticeListPanel*>(m_panel.data()))
        panel->rebuild();
    // The pulse only runs while there is a dot to move.
    if (dotShown() && !m_pulse->running())
        m_pulse->start(0, 1);
    else if (!dotShown() && m_pulse->running())
        m_pulse->stop();
    update();
    m_bell->update();
}

void NoticeButton::restyle() {
    // The panel's stylesheets hold the colours they were built with, so a theme change needs the
    // rebuild that sync does.
    sync();
}

void NoticeButton::paintEvent(QPaintEvent*) {
    if (!dotShown())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor alert = NoticeColors::current().alert;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QPointF centre(rtl ? 11 : width() - 11, 11);
    // With the pulse between 0.9 and 1.1 the radius runs from 4.5 to 5.5 px. The halo adds 2 px,
    // so at its widest it reaches 7.5 px from a centre that is 11 px from the edges.
    const qreal r = 5 * m_pulseScale;
    const QRectF dot(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(alert, noticeStyle().dotHalo));
    p.drawEllipse(dot.adjusted(-2, -2, 2, 2));
    p.setBrush(alert);
    p.drawEllipse(dot);
}

NoticeListPanel::NoticeListPanel(NoticeButtonState* state, QPoint anchor, QWidget* parent)
    : View(parent), m_state(state), m_anchor(anchor), m_card(new PanelCard(this)), m_title(nullptr),
      m_rows(nullptr), m_reveal(new Tween(this, 250)) {
    setObjectName(QStringLiteral("noticePanelBarrier"));
    setProperty("telvoFill", true);
    m_card->setObjectName(QStringLiteral("noticePanel"));
    // At 1 the panel counts as fully open, which holds until animateIn restarts the tween from 0.
    m_reveal->setValue(1);
    m_reveal->onUpdate = [this](qreal) { update(); };
    rebuild();
}

bool NoticeListPanel::animating() const {
    return m_reveal->running();
}

// The callback is dropped before the tween is stopped, so the stop can't trigger it.
void NoticeListPanel::stopAnimation() {
    m_reveal->onFinished = nullptr;
    m_reveal->stop();
}

// Fits the card, takes its picture and hides it, so that just the painted picture is seen. A
// non-null m_shot is also what marks the panel as animated for paintEvent and rebuild.
void NoticeListPanel::snapshot() {
    m_card->show();
    fitCard();
    m_shot = m_card->grab();
    m_card->hide();
}

void NoticeListPanel::animateIn() {
    snapshot();
    // Swaps the picture for the real card, which can then take clicks. Clearing m_shot makes
    // paintEvent draw nothing, so the card does not appear twice.
    m_reveal->onFinished = [this] {
        m_shot = QPixmap();
        m_card->show();
        fitCard();
        update();
    };
    m_reveal->start(0, 1);
}

void NoticeListPanel::animateOut(std::function<void()> done) {
    snapshot();
    // Replaces the callback left by animateIn; otherwise closing during the opening would end by
    // showing the card again.
    m_reveal->onFinished = [done = std::move(done)] {
        if (done)
            done();
    };
    // Starts from the current value, so a panel closed at 0.4 of its opening fades from there
    // instead of jumping to full first.
    m_reveal->start(m_reveal->value(), 0);
}

void NoticeListPanel::paintEvent(QPaintEvent*) {
    if (m_shot.isNull())
        return;
    // The card's picture while it moves: scaled from 0.95 around its top-right corner, fading in and
    // sliding down a tenth of its height into place.
    const qreal t = m_reveal->value();
    const qreal grow = easeOutCubic().valueForProgress(t);
    const qreal scale = 0.95 + 0.05 * grow;
    const qreal slide = -0.1 * m_card->height() * (1 - grow);
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(cubicCurve(0, 0, 0.58, 1).valueForProgress(t));
    const QRect card = m_card->geometry();
    // Moves the origin to the card's top-right corner, scales, then steps back by the width, which
    // keeps the right edge still. For a card 200 wide at x 100, scale 0.95 puts the left edge at
    // 110 and leaves the right at 300.
    p.translate(card.x() + card.width(), card.y() + slide);
    p.scale(scale, scale);
    p.translate(-card.width(), 0);
    p.drawPixmap(0, 0, m_shot);
}

// Shows a spinner, an empty note or the list, by the state. The old layout must go first, since a
// widget accepts no second one, and the old children are deleted at once rather than later so that
// they are not measured or drawn with the new ones.
void NoticeListPanel::rebuild() {
    // Made anew from the state's fields, like the rest of the panel's content.
    delete m_card->layout();
    qDeleteAll(m_card->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    const NoticeColors c = NoticeColors::current();
    const S& s = textsFor(this);
    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(m_card);
    header->setObjectName(QStringLiteral("noticePanelHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("#noticePanelHeader { background: %1; border-top-left-radius: %2px; "
                                         "border-top-right-radius: %2px; }")
                              .arg(withAlpha(c.accent, noticeStyle().headerTint).name(QColor::HexArgb))
                              .arg(radii().card));
    auto* headerRow = new QHBoxLayout(header);
    const Spacing& gap = spacing();
    headerRow->setContentsMargins(gap.wide, gap.regular, gap.wide, gap.regular);
    auto* icon = new QLabel(iconGlyph(Icon::campaign), header);
    styleLabel(icon, textSize().headingLarge, 400, c.accent);
    icon->setFont(iconFont(20));
    headerRow->addWidget(icon);
    m_title = styledLabel(s.systemNotice(), textSize().bodyLarge, 600, c.text, header);
    m_title->setObjectName(QStringLiteral("noticePanelTitle"));
    m_title->setWordWrap(true);
    headerRow->addWidget(m_title, 1);
    column->addWidget(header);
    column->addWidget(divider(c.text, m_card));

    int contentHeight = 0;
    // A state that has been destroyed is treated like one that is loading, so the panel does not
    // read from it.
    if (!m_state || m_state->isLoading()) {
        auto* spinner = new Spinner(24, 2.5, m_card);
        spinner->setObjectName(QStringLiteral("noticePanelSpinner"));
        spinner->setColorFunction([] { return NoticeColors::current().accent; });
        auto* box = new QHBoxLayout;
        box->setContentsMargins(0, gap.section, 0, gap.section);
        box->addWidget(spinner, 0, Qt::AlignCenter);
        column->addLayout(box);
    } else if (m_state->notices().isEmpty()) {
        auto* empty = new QLabel(iconGlyph(Icon::bellOff), m_card);
        styleLabel(empty, textSize().display, 400, c.hint);
        empty->setFont(iconFont(40));
        empty->setAlignment(Qt::AlignCenter);
        auto* text = styledLabel(s.noNotices(), textSize().bodyMedium, 400, c.hint, m_card);
        text->setObjectName(QStringLiteral("noticePanelEmpty"));
        text->setAlignment(Qt::AlignCenter);
        column->addSpacing(gap.section);
        column->addWidget(empty);
        column->addWidget(text);
        column->addSpacing(gap.section);
    } else {
        auto* scroll = new QScrollArea(m_card);
        scroll->setObjectName(QStringLiteral("noticePanelList"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setStyleSheet(
            QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
        // Made without a parent; the scroll area takes ownership in setWidget.
        auto* list = new QWidget;
        m_rows = new QVBoxLayout(list);
        m_rows->setContentsMargins(0, 0, 0, 0);
        m_rows->setSpacing(0);
        QList<Notice> sorted = m_state->notices();
        // Newest first, on a copy that leaves the state's own list in its order. The stable sort
        // keeps notices with equal times as the state lists them.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Notice& a, const Notice& b) { return a.createdAt > b.createdAt; });
        for (int i = 0; i < sorted.size(); ++i) {
            // Lines go between rows and not above the first: three notices get two.
            if (i > 0)
                m_rows->addWidget(divider(c.text, list));
            m_rows->addWidget(new NoticeRow(
                sorted[i], m_state->storage(),
                [this](const Notice& n) {
                    // Looked up at the tap, not when the row is built, because the constructor
                    // builds the rows before openPanel has set the callback.
                    if (onTapNotice)
                        onTapNotice(n);
                },
                list));
        }
        if (m_state->hasMore()) {
            auto* more = new QWidget(list);
            auto* moreRow = new QHBoxLayout(more);
            moreRow->setContentsMargins(0, gap.small, 0, gap.small);
            if (m_state->isLoadingMore()) {
                auto* spinner = new Spinner(14, 2, more);
                spinner->setObjectName(QStringLiteral("noticeLoadMoreSpinner"));
                spinner->setColorFunction([] { return NoticeColors::current().secondary; });
                moreRow->addWidget(spinner, 0, Qt::AlignCenter);
            } else {
                auto* button = new QPushButton(s.loadMore(), more);
                button->setObjectName(QStringLiteral("noticeLoadMore"));
                button->setCursor(Qt::PointingHandCursor);
                button->setFont(appFont(textSize().bodySmall, 400));
                button->setStyleSheet(
                    QStringLiteral("QPushButton { color: %1; background: %2; border: none; "
                                   "border-radius: %3px; padding: %4px %5px; }")
                        .arg(c.secondary.name(),
                             withAlpha(c.text, noticeStyle().loadMoreFill).name(QColor::HexArgb))
                        .arg(radii().tile)
                        .arg(gap.tight)
                        .arg(gap.wide));
                QPointer<NoticeButtonState> state = m_state;
                connect(button, &QPushButton::clicked, this, [state] {
                    // A click can arrive before the rebuild swaps the button for the spinner; this
                    // check keeps it from starting a second load.
                    if (state && !state->isLoadingMore())
                        startDetached(QStringLiteral("[NoticeButton] 加载更多失败: "),
                                      [state]() -> QCoro::Task<> {
                                          if (state)
                                              co_await state->loadMore();
                                      });
                });
                moreRow->addWidget(button, 0, Qt::AlignCenter);
            }
            m_rows->addWidget(more);
        }
        // Takes up spare height, so a few rows stay at the top instead of spreading out.
        m_rows->addStretch(1);
        scroll->setWidget(list);
        contentHeight = list->sizeHint().height();
        // Without a minimum the scroll area could settle for less than its rows need. A short list
        // gets its full height; a longer one stops at kMaxHeight - 60 and scrolls.
        scroll->setMinimumHeight(std::min(contentHeight, kMaxHeight - 60));
        column->addWidget(scroll, 1);
    }
    m_card->setFixedWidth(kWidth);
    m_card->setMaximumHeight(kMaxHeight);
    // Rows added to a card on screen would only show on the next turn of the event loop: show them
    // now, so the card is measured and drawn with them.
    for (QWidget* child : m_card->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!child->testAttribute(Qt::WA_WState_ExplicitShowHide))
            child->show();
    // During an animation the picture is taken again, so the moving card shows the new content;
    // otherwise the real card is just fitted.
    if (!m_shot.isNull())
        snapshot();
    else
        fitCard();
}

// Gives the card its fixed width and the height its content asks for, capped at kMaxHeight, then
// places it, so callers need no separate call to place.
void NoticeListPanel::fitCard() {
    m_card->adjustSize();
    m_card->resize(kWidth, std::min(kMaxHeight, m_card->sizeHint().height()));
    place();
}

void NoticeListPanel::place() {
    const int left = noticePanelLeft(m_anchor.x(), width());
    // The anchor is the top-left corner of the bell, which is 40 px high, so 50 leaves a gap of
    // 10: a bell at y 100 ends at 140 and the card starts at 150.
    m_card->move(left, m_anchor.y() + 50);
}

void NoticeListPanel::resizeEvent(QResizeEvent*) {
    // The card's left edge depends on the panel's width, so it is worked out again whenever that
    // changes. The move also counts while the card is hidden, as paintEvent reads its geometry.
    place();
}

void NoticeListPanel::mousePressEvent(QMouseEvent* event) {
    // The barrier beside the card: closes, and the click does not reach the screen below.
    if (!m_card->geometry().contains(event->position().toPoint()) && onClose)
        onClose();
    // Accepted inside the card as well, so a press on a bare part of it goes no further and does
    // not close the panel.
    event->accept();
}

// Builds the bell with its state and source, then starts the first load. The returned button owns
// the state, so deleting the button ends both; the callbacks hold guarded pointers to the
// navigator, bell and state.
NoticeButton* makeNoticeButton(Navigator& navigator, AppServices& services, QWidget* parent) {
    auto source = std::make_shared<NoticeApiSource>(services.panel ? &services.panel->noticeApi() : nullptr);
    auto* state = new NoticeButtonState(source.get(), services.noticeStorage, services.clock);
    auto* button = new NoticeButton(state, &navigator.overlay(), parent);
    state->setParent(button);
    // The source goes with the state.
    QObject::connect(state, &QObject::destroyed, [source] {});
    AppConfigService* config = services.config;
    // Reads the setting at each call, so a later change to the config counts. Without a config
    // service it answers true.
    state->popupOnce = [config] { return config ? config->noticesConfig().popupOnce : true; };
    if (Clock* clock = services.clock)
        state->waitForUpdateCheck = [clock] { return VersionService::waitForUpdateCheck(*clock); };
    QPointer<Navigator> nav(&navigator);
    QPointer<NoticeButton> bell(button);
    QPointer<NoticeButtonState> held(state);
    state->presentPopups = [nav, bell, held](QList<Notice> due) -> QCoro::Task<> {
        if (!nav || !bell)
            co_return;
        // The list is closed first so that it doesn't stay open together with the pop-up dialog.
        bell->closePanel();
        QCoro::Task<> shown = showPopupNoticeDialog(*nav, std::move(due), [held](const Notice& n) {
            // Called for each page as it is shown, so pages the user never reaches are not marked
            // read.
            if (!held)
                return;
            startDetached(QStringLiteral("[NoticeButton] 标记已读失败: "),
                          [held, id = n.id]() -> QCoro::Task<> {
                              if (held && !held->isDisposed())
                                  co_await held->markRead(id);
                          });
        });
        // Waits until the dialog's task is done, so whoever awaits presentPopups goes on after the
        // pop-ups and not while they are up.
        co_await std::move(shown);
    };
    button->onOpenNotice = [nav](const Notice& notice) {
        if (!nav)
            return;
        startDetached(QStringLiteral("[NoticeButton] 公告详情失败: "), [nav, notice]() -> QCoro::Task<> {
            if (nav)
                co_await showNoticeDetail(*nav, notice);
        });
    };
    // Started last, so that the hooks set above are in place for whatever the load calls.
    startDetached(QStringLiteral("[NoticeButton] 加载公告失败: "), [held]() -> QCoro::Task<> {
        if (held)
            co_await held->loadInitial();
    });
    return button;
}
