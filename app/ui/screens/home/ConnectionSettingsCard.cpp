/*
 * Draws and drives the card that shows the current proxy mode, a two-way mode selector, the TUN
 * toggle and the outbound interface button. Taps travel outward and state travels back: the
 * selector emits a pick that goes to the owner's handler, and the toggle asks the state object,
 * while what is displayed changes through setMode() or sync(). The two small widgets paint
 * themselves from tweens, so a change of value sets a target and the tween's updates trigger the
 * repaints. Work that waits runs in detached coroutines, which hold guarded pointers because the
 * card or navigator may be gone when they resume.
 */
#include "ui/screens/home/ConnectionSettingsCard.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"

#include "base/Async.h"
#include "core/ProxyService.h"
#include "l10n/Localizations.h"
#include "ui/common/Colors.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Shadow.h"
#include "ui/nav/Navigator.h"
#include "ui/state/home/ConnectionSettingsState.h"
#include "ui/state/home/NodeSelectionState.h"
#include "ui/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace {} // namespace

// The button is not made checkable, so a click merely emits clicked and the knob stays put until
// setOn() is called with the real state.
TunSwitch::TunSwitch(QWidget* parent)
    : QAbstractButton(parent), m_slide(new Tween(this, 200, easeOutCubic())) {
    // The size is the 50 by 28 drawing times 0.65, rounded to whole pixels: 32.5 becomes 33 and
    // 18.2 becomes 18. paintEvent() scales by the same factor, so the two must change together.
    setObjectName(QStringLiteral("connectionCard.tun"));
    setCursor(Qt::PointingHandCursor);
    // 50 by 28 at 0.65.
    setFixedSize(33, 18);
    m_slide->onUpdate = [this](qreal) { update(); };
}

// A repeated value returns early. That matters because one toggle can reach here twice, from the
// click task's result and from sync(), and the slide should not be aimed again for nothing.
void TunSwitch::setOn(bool on) {
    if (on == m_on)
        return;
    m_on = on;
    m_slide->retarget(on ? 1 : 0);
}

void TunSwitch::paintEvent(QPaintEvent*) {
    const AppTheme& t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(0.65, 0.65);
    // The slide value, 0 for off and 1 for on, drives both the track colour and the knob position,
    // so they stay in step halfway through a change.
    const qreal v = m_slide->value();
    const QColor off = t.dark ? withAlpha(Qt::white, t.home.darkRaisedEdge)
                              : withAlpha(swatches().grey500, t.home.lightTrack);
    p.setPen(Qt::NoPen);
    p.setBrush(blendColors(off, palette::primary(), v));
    const QRectF track(0, 0, 50, 28);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // In right-to-left layouts the knob travels the other way, so on is at the left edge.
    const qreal pos = rtl ? 1 - v : v;
    // In the unscaled 50 by 28 space the 24 wide knob moves 22 units: its left edge goes from 2 to
    // 24, and 24 + 24 = 48 leaves the same margin of 2 at the far end.
    const QRectF knob(2 + pos * 22, 2, 24, 24);
    paintShadow(p, knob, knob.height() / 2, withAlpha(Qt::black, t.home.knobShadow), 2, 0, {0, 1});
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
}

// Two tweens run side by side: m_move carries the highlight's position as a fractional option
// index, and m_fade carries the colour change from the old option to the new one.
ModeSelector::ModeSelector(QWidget* parent)
    : QWidget(parent), m_move(new Tween(this, 150, easeInOut())), m_fade(new Tween(this, 150)) {
    setObjectName(QStringLiteral("connectionCard.modes"));
    setCursor(Qt::PointingHandCursor);
    setMaximumWidth(280);
    setFixedHeight(40);
    m_move->onUpdate = [this](qreal) { update(); };
    m_fade->onUpdate = [this](qreal) { update(); };
}

// Moves the highlight to a mode without emitting picked, so the owner can call it in answer to a
// pick without starting a loop.
void ModeSelector::setMode(const QString& mode) {
    if (mode == m_mode)
        return;
    // indexOf() gives -1 for a mode that is not in kModes, including the empty one set at
    // construction. Both indexes must be taken before m_mode is overwritten.
    const int from = ConnectionSettingsState::kModes.indexOf(m_mode);
    const int to = ConnectionSettingsState::kModes.indexOf(mode);
    m_previous = from;
    m_mode = mode;
    // Without a known starting option, with an empty target or while hidden there is nothing
    // sensible to slide from or to watch, so the end state is set at once. A fade of 1 also gives
    // the previous option a weight of 0, so no old colour lingers.
    if (m_mode.isEmpty() || from < 0 || !isVisible()) {
        m_move->setValue(to);
        m_fade->setValue(1);
    } else {
        m_move->start(from, to);
        m_fade->start(0, 1);
    }
    update();
}

// The resting box of an option. Index 0 takes the left half in left-to-right layouts and the right
// half otherwise; the inset is applied on all four sides.
QRectF ModeSelector::optionRect(int index) const {
    const qreal half = width() / 2.0;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int slot = rtl ? 1 - index : index;
    const qreal inset = spacing().tight;
    return QRectF(slot * half + inset, inset, half - 2 * inset, height() - 2 * inset);
}

// Same geometry as optionRect(), but with the tween's fractional index: 0.5 lies midway between
// the options. At index -1 and width 280 the box ends at minus the inset, left of the widget;
// mirrored, the slot becomes 2 and the box starts beyond the right edge.
QRectF ModeSelector::highlightRect() const {
    const qreal half = width() / 2.0;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const qreal index = m_move->value();
    const qreal slot = rtl ? 1 - index : index;
    const qreal inset = spacing().tight;
    return QRectF(slot * half + inset, inset, half - 2 * inset, height() - 2 * inset);
}

void ModeSelector::paintEvent(QPaintEvent*) {
    const AppTheme& t = AppTheme::current();
    const S& s = textsFor(this);
    QPainter p(this);
    PaintedTexts texts(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The clip keeps a highlight that slides to or rests at index -1 from showing.
    p.setClipRect(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(t.dark ? withAlpha(Qt::white, t.home.darkCardFill) : swatches().slate100);
    p.drawRoundedRect(QRectF(rect()), radii().control, radii().control);
    // colorOf is optional; without it the options and the highlight use the primary colour.
    const QColor current = colorOf ? colorOf(m_mode) : palette::primary();
    const QRectF hl = highlightRect();
    p.setBrush(withAlpha(current, t.dark ? t.home.darkChosenTint : t.home.chosenTint));
    p.setPen(QPen(withAlpha(current, t.home.chosenEdge), 1));
    // The half-pixel inset centres the 1 pixel outline on whole pixels, which keeps it sharp.
    p.drawRoundedRect(hl.adjusted(0.5, 0.5, -0.5, -0.5), radii().small, radii().small);

    // Labels and icons are matched to kModes by position, so the order here must follow that list.
    const QStringList labels = {s.modeSmart(), s.modeGlobal()};
    const Icon icons[] = {Icon::modeSmart, Icon::modeGlobal};
    const int currentIndex = ConnectionSettingsState::kModes.indexOf(m_mode);
    for (int i = 0; i < 2; ++i) {
        const QString value = ConnectionSettingsState::kModes[i];
        // A locale with an empty label falls back to the raw mode value, so an option is never
        // left blank.
        const QString label = labels[i].isEmpty() ? value : labels[i];
        const bool selected = i == currentIndex;
        const bool wasSelected = i == m_previous;
        const qreal f = m_fade->value();
        const QColor idleIcon = t.dark ? withAlpha(Qt::white, t.home.darkIdleIcon) : swatches().grey400;
        const QColor idleText = t.dark ? withAlpha(Qt::white, t.home.darkIdleText) : swatches().grey700;
        const QColor on = colorOf ? colorOf(value) : palette::primary();
        // The weight says how far an option wears its chosen colour. With the fade at 0.25 the new
        // option has 0.25 and the previous one 0.75; an option that is neither stays at 0.
        const qreal weight = selected ? f : (wasSelected ? 1 - f : 0);
        const QColor iconColor = blendColors(idleIcon, on, weight);
        const QColor textColor = blendColors(idleText, on, weight);
        const QRectF box = optionRect(i);
        // Font weight cannot fade here, so it switches from regular to bold as the option passes
        // half of its colour change. The text is measured after this choice because bold is wider.
        const QFont font = appFont(textSize().bodySmall, weight > 0.5 ? 700 : 400);
        const QFontMetricsF fm(font);
        // The text may use what remains after the 14 wide icon, the gap of 6 and 8 to spare. A box
        // 130 wide leaves 102, and a longer label is elided.
        const qreal maxText = box.width() - 14 - 6 - 8;
        const QString text = elidedToPaintedWidth(font, label, maxText);
        const qreal w = 14 + 6 + paintedTextWidth(font, text);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // Icon, gap and text are centred as one group of width w. Left to right the text begins 20
        // after the start; mirrored, it begins at the start and the icon takes the last 14.
        const qreal start = box.center().x() - w / 2;
        const QRectF iconBox(rtl ? start + w - 14 : start, box.center().y() - 7, 14, 14);
        paintIcon(p, iconBox, icons[i], iconColor, 14);
        p.setFont(font);
        p.setPen(textColor);
        const QRectF textBox(rtl ? start : start + 20, box.top(), w - 20, box.height());
        texts.draw(p, textBox, Qt::AlignVCenter | Qt::AlignLeft, text);
    }
}

// Hit testing uses the full halves, not the inset boxes of optionRect(), so a release on the
// margin around an option still picks it. The signal is emitted for the current mode too, and the
// highlight waits for setMode().
void ModeSelector::mouseReleaseEvent(QMouseEvent* e) {
    for (int i = 0; i < 2; ++i) {
        const qreal half = width() / 2.0;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const int slot = rtl ? 1 - i : i;
        if (QRectF(slot * half, 0, half, height()).contains(e->position()))
            emit picked(ConnectionSettingsState::kModes[i]);
    }
}

ConnectionSettingsCard::ConnectionSettingsCard(ProxyService& proxy, Navigator& navigator, QWidget* parent)
    : View(parent), m_navigator(navigator), m_icon(new QLabel(this)), m_title(new QLabel(this)),
      m_description(new QLabel(this)), m_interface(new IconButton(Icon::tunInterfaceAuto, 14, this)),
      m_tunLabel(new QLabel(QStringLiteral("TUN"), this)), m_switch(new TunSwitch(this)),
      m_selector(new ModeSelector(this)) {
    setObjectName(QStringLiteral("connectionCard"));
    QPointer<Navigator> nav(&navigator);
    ConnectionSettingsState::Ports ports;
    // The state asks its question through this port and so needs no knowledge of dialogs. The
    // navigator is held by a guarded pointer, and a missing one counts as a refusal.
    ports.askUsePppoe = [nav](QString name) -> QCoro::Task<bool> {
        if (!nav)
            co_return false;
        const S& s = currentMessages();
        QCoro::Task<int> asking = askDialog(*nav, QStringLiteral("connectionCard.pppoe"), s.pppoeDetected(),
                                            s.pppoeInterfaceDetected(name), {s.skip(), s.useInterface(name)});
        const int chosen = co_await std::move(asking);
        // The buttons are numbered in the order given: 0 is skip and 1 is use. Any result other
        // than 1 means no.
        co_return chosen == 1;
    };
    // The state must exist before the first sync() below, which reads it. It is a child of the
    // card and lives as long as the card does.
    m_state = new ConnectionSettingsState(proxy, navigator.toast(), std::move(ports), this);

    auto* layout = new QVBoxLayout(this);
    const Spacing& sp = spacing();
    layout->setContentsMargins(sp.roomy, sp.regular, sp.roomy, sp.regular);
    layout->setSpacing(sp.compact);
    auto* row = new QHBoxLayout;
    row->setSpacing(sp.snug);
    m_icon->setFixedSize(18, 18);
    // The description says what the mode does: it is read whole, on a line of its own under the
    // title (wrapping where a locale needs more than one).
    m_description->setAlignment(Qt::AlignVCenter | Qt::AlignLeading);
    m_description->setWordWrap(true);
    m_description->setObjectName(QStringLiteral("connectionCard.description"));
    m_interface->setObjectName(QStringLiteral("connectionCard.interface"));
    m_interface->setFixedSize(24, 24);
    row->addWidget(m_icon);
    row->addWidget(m_title, 1);
    row->addWidget(m_interface);
    row->addWidget(m_tunLabel);
    row->addWidget(m_switch);
    auto* descriptionRow = new QHBoxLayout;
    // The left margin is the icon's 18 plus the row's spacing, which puts the description under
    // the title. Both values are read back, so the icon size and the spacing have to be set first.
    descriptionRow->setContentsMargins(m_icon->width() + row->spacing(), 0, 0, 0);
    descriptionRow->addWidget(m_description);
    auto* head = new QVBoxLayout;
    head->setSpacing(sp.hair);
    head->addLayout(row);
    head->addLayout(descriptionRow);
    layout->addLayout(head);
    layout->addWidget(m_selector, 0, Qt::AlignHCenter);
    m_selector->setMinimumWidth(200);
    m_selector->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Uses the same source as modeDescriptionColor(), so the highlight, the description and the
    // mode icon agree on one colour per mode.
    m_selector->colorOf = [](const QString& mode) { return NodeSelectionState::modeColor(mode); };

    connect(m_selector, &ModeSelector::picked, this, [this](const QString& mode) {
        if (onModeChanged) {
            // The closure carries its own copies of the handler and mode, so it does not reach
            // back into the card, which may be destroyed or given another handler.
            auto handler = onModeChanged;
            startDetached(QStringLiteral("[ConnectionSettingsCard] 模式切换失败: "),
                          [handler, mode] { return handler(mode); });
        }
    });
    connect(m_switch, &QAbstractButton::clicked, this, [this] {
        QPointer<ConnectionSettingsCard> self(this);
        startDetached(QStringLiteral("[TUN] 切换失败: "), [self]() -> QCoro::Task<> {
            if (!self)
                co_return;
            QCoro::Task<bool> toggling = self->m_state->toggleTun();
            const bool value = co_await std::move(toggling);
            // The switch takes the position the service reports after the attempt, not the one the
            // tap hoped for. The pointer is tested again because the card can be deleted during
            // the await.
            if (self)
                self->m_switch->setOn(value);
        });
    });
    connect(m_interface, &QAbstractButton::clicked, this, [this] {
        QPointer<ConnectionSettingsCard> self(this);
        startDetached(QStringLiteral("[TUN] 接口对话框失败: "), [self]() -> QCoro::Task<> {
            if (self)
                co_await self->openInterfaceDialog();
        });
    });
    connect(m_state, &ConnectionSettingsState::changed, this, [this] { sync(); });
    retranslate();
    restyle();
    sync();
}

// The child state is still alive here, since Qt deletes children after this body has run.
// dispose() therefore comes while the object can still be called.
ConnectionSettingsCard::~ConnectionSettingsCard() {
    m_state->dispose();
}

// Copies the TUN side of the state into the widgets. An empty interface name stands for automatic
// choice and gives the grey icon; a name gives the other icon in the primary colour.
void ConnectionSettingsCard::sync() {
    m_switch->setOn(m_state->isTunEnabled());
    const bool named = !m_state->tunInterfaceName().isEmpty();
    m_interface->setIcon(named ? Icon::tunInterfaceSet : Icon::tunInterfaceAuto);
    m_interface->setIconColor(named ? ColorFn(palette::primary)
                                    : ColorFn([] { return palette::greyText(0.54); }));
    m_interface->update();
}

// The description's text and colour both derive from m_mode, so it is stored first and both
// refreshes follow.
void ConnectionSettingsCard::setMode(const QString& mode) {
    m_mode = mode;
    m_selector->setMode(mode);
    retranslate();
    restyle();
}

QString ConnectionSettingsCard::modeDescription() const {
    return NodeSelectionState::modeLabel(m_mode);
}
QColor ConnectionSettingsCard::modeDescriptionColor() const {
    return NodeSelectionState::modeColor(m_mode);
}

// Shows the dialog and suspends until it closes. The save happens in the chosen handler, so a
// caller that awaits this gets no value and need not act on one.
QCoro::Task<> ConnectionSettingsCard::openInterfaceDialog() {
    const S& s = textsFor(this);
    auto* card = new DialogCard(QStringLiteral("connectionCard.interfaceDialog"), s.tunOutboundInterface(),
                                s.tunInterfaceHint(), {s.cancel(), s.save()});
    auto* field = new QLineEdit(card);
    field->setObjectName(QStringLiteral("connectionCard.interfaceField"));
    field->setText(m_state->tunInterfaceName());
    field->setPlaceholderText(s.emptyAutoDetect());
    field->setFont(appFont(textSize().bodyMedium, 400));
    field->setMinimumHeight(40);
    // HexArgb keeps the outline's alpha in the style sheet. The colour is read when the dialog is
    // built, so an open dialog keeps it through a theme change.
    field->setStyleSheet(
        QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: %2px; padding: 0 %3px; }")
            .arg(AppTheme::current().colors.outline.name(QColor::HexArgb))
            .arg(radii().small)
            .arg(spacing().compact));
    // Position 2 places the field after the first two items of the dialog's column.
    if (auto* column = qobject_cast<QVBoxLayout*>(card->layout()))
        column->insertWidget(2, field);
    QPointer<Navigator> nav(&m_navigator);
    QPointer<ConnectionSettingsState> state(m_state);
    QPointer<QLineEdit> edit(field);
    // Index 1 is save, 0 is cancel. The text is read before pop() closes the dialog, and the
    // guards cover a state, field or navigator that has gone while it was open. An empty text is
    // passed on as it is and, once stored, shows as automatic.
    connect(card, &DialogCard::chosen, card, [nav, state, edit](int index) {
        if (index == 1 && state && edit)
            state->saveInterfaceName(edit->text());
        if (nav)
            nav->pop(index);
    });
    QCoro::Task<QVariant> shown =
        m_navigator.presentDialog(card, QStringLiteral("connectionCard.interfaceDialog"));
    co_await std::move(shown);
}

void ConnectionSettingsCard::retranslate() {
    const S& s = textsFor(this);
    m_title->setText(s.proxyMode());
    const QString description = modeDescription();
    m_description->setText(description);
    m_description->setToolTip(description);
}

void ConnectionSettingsCard::restyle() {
    const AppTheme& t = AppTheme::current();
    const QColor text = t.dark ? QColor(Qt::white) : withAlpha(Qt::black, t.home.lightTitle);
    styleLabel(m_title, textSize().footnote, 700, text);
    styleLabel(m_description, textSize().labelSmall, 400, modeDescriptionColor());
    styleLabel(m_tunLabel, textSize().labelSmall, 400, palette::greyText(0.54));
    m_icon->setFont(iconFont(18));
    m_icon->setText(QString(iconGlyph(Icon::routingMode)));
    // The mode icon is a glyph in a label, and QLabel paints its text with the WindowText role, so
    // the colour goes there.
    QPalette iconPalette = m_icon->palette();
    iconPalette.setColor(QPalette::WindowText, modeDescriptionColor());
    m_icon->setPalette(iconPalette);
    // The interface button's colour is chosen in sync(), so a theme change has to run it as well.
    sync();
    update();
}

void ConnectionSettingsCard::paintEvent(QPaintEvent*) {
    const AppTheme& t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The light theme lifts the card with a shadow and no outline; the dark theme uses an outline
    // and a translucent fill instead.
    if (!t.dark)
        paintShadow(p, box, radii().tile, withAlpha(Qt::black, t.home.lightCardShadow), 10, 0, {0, 2});
    p.setPen(t.dark ? QPen(withAlpha(Qt::white, t.home.darkCardEdge), 1) : Qt::NoPen);
    p.setBrush(t.dark ? withAlpha(Qt::white, t.home.darkCardFill) : QColor(Qt::white));
    p.drawRoundedRect(box, radii().tile, radii().tile);
}

// With a parent, Qt deletes the card along with it; with a null parent the caller owns the result.
ConnectionSettingsCard* makeConnectionSettingsCard(ProxyService& proxy, Navigator& navigator,
                                                   QWidget* parent) {
    return new ConnectionSettingsCard(proxy, navigator, parent);
}
