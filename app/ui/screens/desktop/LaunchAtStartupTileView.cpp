/*
 * Lays out a label and a switch beside an icon that is painted directly, and ties the switch to a
 * LaunchAtStartupTileState. A click puts the switch back to the state's value and starts the
 * state's toggle; the answer sets the switch when it arrives. In between, the changed signal runs
 * sync, which also locks the switch while a toggle is under way.
 */
#include "ui/screens/desktop/LaunchAtStartupTileView.h"
#include "ui/kit/Palette.h"

#include "base/Async.h"
#include "l10n/Localizations.h"
#include "ui/common/Colors.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Icons.h"
#include "ui/state/desktop/LaunchAtStartupTileState.h"
#include "ui/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>

namespace {
// Used by both the layout's margin and paintEvent, so the reserved space and the drawn square stay
// the same size.
constexpr int kIconBox = 36;
} // namespace

LaunchAtStartupTileView::LaunchAtStartupTileView(LaunchAtStartupTileState& state, bool dark, QWidget* parent)
    : View(parent), m_state(state), m_dark(dark), m_label(new QLabel(this)), m_toggle(new Toggle(this)) {
    setObjectName(QStringLiteral("launchAtStartup.tile"));
    m_label->setObjectName(QStringLiteral("launchAtStartup.label"));
    m_toggle->setObjectName(QStringLiteral("launchAtStartup.switch"));
    auto* row = new QHBoxLayout(this);
    // The icon is not a widget, so the left margin keeps its place free: the outer space, the 36
    // px square and a gap before the label.
    row->setContentsMargins(spacing().wide + kIconBox + spacing().regular, spacing().compact, spacing().wide,
                            spacing().compact);
    // A long name wraps beside the switch.
    m_label->setWordWrap(true);
    row->addWidget(m_label, 1);
    row->addWidget(m_toggle);
    connect(&m_state, &LaunchAtStartupTileState::changed, this, &LaunchAtStartupTileView::sync);
    // The switch shows the service's answer, not its own flip.
    connect(m_toggle, &QAbstractButton::clicked, this, [this] {
        // The button has already flipped itself when clicked arrives. This undoes the flip until
        // the answer is known; setChecked does not emit clicked, so the handler is not entered
        // again.
        m_toggle->setChecked(m_state.enabled());
        QPointer<LaunchAtStartupTileView> self(this);
        LaunchAtStartupTileState* state = &m_state;
        startDetached(QStringLiteral("[LaunchAtStartupService] 切换失败: "),
                      [self, state]() -> QCoro::Task<> {
                          const bool shown = co_await state->toggle();
                          // The view may be closed while the toggle is awaited, so the switch is
                          // touched only if the view still exists.
                          if (self)
                              self->m_toggle->setChecked(shown);
                      });
    });
    // restyle also runs sync, so the switch has the state's value from the start.
    restyle();
    retranslate();
}

void LaunchAtStartupTileView::sync() {
    m_toggle->setChecked(m_state.enabled());
    // Disabled during a toggle, so a second click cannot start another one.
    m_toggle->setEnabled(!m_state.toggling());
}

void LaunchAtStartupTileView::retranslate() {
    m_label->setText(textsFor(this).launchAtStartup());
}

void LaunchAtStartupTileView::restyle() {
    // Follows the flag given at construction and not the current theme's dark setting.
    styleLabel(m_label, textSize().callout, 500, m_dark ? QColor(Qt::white) : swatches().night);
    sync();
    update();
}

void LaunchAtStartupTileView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Mirrors the square to the right edge in right-to-left layouts: in a 360 px row it starts at
    // 360 - 16 - 36 = 308. At a height of 56 it sits 10 px from top and bottom.
    const qreal x = rtl ? width() - 16 - kIconBox : 16;
    const QRectF box(x, (height() - kIconBox) / 2.0, kIconBox, kIconBox);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(palette::primary(), AppTheme::current().desktop.launchIconSquare));
    p.drawRoundedRect(box, radii().control, radii().control);
    paintIcon(p, box, Icon::launchAtLogin, palette::primary(), 20, rtl);
}
