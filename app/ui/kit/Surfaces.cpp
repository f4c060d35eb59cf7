/*
 * Provides the shared surfaces that pages are built from: a gradient backdrop, a card, a page
 * header, an empty state, a start-up splash and a see-through scroll area. Painted parts look up
 * the theme inside paintEvent, so a repaint is enough for them, while label fonts and colours are
 * set in restyle(), which has to run again after a theme change. The splash is the exception: its
 * brightness is fixed by the constructor and it does not read the theme.
 */
#include "ui/kit/Surfaces.h"

#include "base/AppPaths.h"

#include "ui/common/Colors.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Shadow.h"
#include "ui/kit/Spinner.h"
#include "ui/nav/Navigator.h"
#include "ui/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRadialGradient>
#include <QScrollArea>

namespace {
// One horizontal and one vertical edge place the circle. left and top win when set, so right or
// bottom must hold a number where its counterpart is unset. right has no fraction flag and is
// taken as points.
struct Orb {
    qreal size;
    // Position: each of left/top/right/bottom as absolute points or a fraction of the side; NaN unset.
    qreal left, top, right, bottom;
    bool leftFrac, topFrac, bottomFrac;
    QColor c1, c2;
};

// A negative edge pushes the orb partly out of the area. With size 450 and right -180 in an area
// 400 wide, x = 400 + 180 - 450 = 130, so 180 points run past the right side.
void paintOrb(QPainter& p, const QRectF& area, const Orb& o) {
    qreal x = 0, y = 0;
    if (!std::isnan(o.left))
        x = o.leftFrac ? area.width() * o.left : o.left;
    else
        x = area.width() - o.right - o.size;
    if (!std::isnan(o.top))
        y = o.topFrac ? area.height() * o.top : o.top;
    else
        y = area.height() - (o.bottomFrac ? area.height() * o.bottom : o.bottom) - o.size;
    const QRectF r(x, y, o.size, o.size);
    QRadialGradient g(r.center(), o.size / 2);
    g.setColorAt(0, o.c1);
    g.setColorAt(0.5, o.c2);
    // Transparent at the rim, so filling the whole square still leaves a round spot without an
    // edge.
    g.setColorAt(1, Qt::transparent);
    p.fillRect(r, g);
}
// NaN marks an unused edge because zero and negative numbers are real positions. It does not
// compare equal even to itself, hence the std::isnan tests.
constexpr qreal unset = std::numeric_limits<qreal>::quiet_NaN();
} // namespace

ThemedBackground::ThemedBackground(qreal intensity, QWidget* parent)
    : QWidget(parent), m_intensity(intensity), m_layout(new QVBoxLayout(this)) {
    // A backdrop: a page may lay its parts over it as siblings.
    markOverlay(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

void ThemedBackground::paintEvent(QPaintEvent*) {
    const AppTheme& t = AppTheme::current();
    const ThemeConfig& c = t.config;
    const qreal i = std::clamp(m_intensity, 0.0, 1.0);
    QPainter p(this);
    p.setClipRect(rect());
    QList<QColor> base;
    // The first source that yields a value wins: the configured gradient, then a single background
    // colour repeated into a flat fill, then a built-in first colour followed by two configurable
    // surface colours.
    if (t.dark) {
        if (auto g = parseGradientColors(c.darkBackgroundGradient))
            base = *g;
        else if (auto bg = parseHexColor(c.darkBackground))
            base = {*bg, *bg, *bg};
        else
            base = {QColor(0xFF0F0F1A), colorOr(c.darkSurface, 0xFF1A1A2E),
                    colorOr(c.darkSurfaceVariant, 0xFF16213E)};
    } else {
        if (auto g = parseGradientColors(c.lightBackgroundGradient))
            base = *g;
        else if (auto bg = parseHexColor(c.lightBackground))
            base = {*bg, *bg, *bg};
        else
            base = {QColor(0xFFF8FAFC), colorOr(c.lightSurfaceVariant, 0xFFEEF2FF),
                    colorOr(c.lightSurface, 0xFFFFFFFF)};
    }
    QLinearGradient lg(rect().topLeft(), rect().bottomRight());
    // Spreads the colours evenly, so three land at 0, 0.5 and 1. A lone colour goes to 0, which
    // avoids dividing by zero.
    for (int k = 0; k < base.size(); ++k)
        lg.setColorAt(base.size() == 1 ? 0 : qreal(k) / (base.size() - 1), base[k]);
    p.fillRect(rect(), lg);
    // At zero intensity each orb would be fully transparent, so only the gradient is painted.
    if (i <= 0)
        return;
    const QColor primary = t.configured(&ThemeConfig::primary);
    // Intensity scales the orbs' opacity and not the gradient's: 0.40 at intensity 0.5 becomes
    // 0.20.
    const auto a = [i](const QColor& col, qreal frac) { return withAlpha(col, frac * i); };
    QList<Orb> orbs;
    if (t.dark) {
        orbs = {
            {500, -150, -150, unset, unset, false, false, false,
             a(t.configured(&ThemeConfig::decorPurple), 0.40),
             a(t.configured(&ThemeConfig::decorPurpleLight), 0.15)},
            {450, unset, 0.25, -180, unset, false, true, false,
             a(t.configured(&ThemeConfig::decorCyan), 0.35), a(t.configured(&ThemeConfig::decorBlue), 0.15)},
            {400, 0.15, unset, unset, -150, true, false, false,
             a(t.configured(&ThemeConfig::decorPink), 0.30),
             a(t.configured(&ThemeConfig::decorPinkLight), 0.12)},
            {300, 0.30, 0.50, unset, unset, true, true, false, a(primary, 0.15), a(primary, 0.05)},
        };
    } else {
        // The last orb's bottom is a fraction: in an area 800 high, y = 800 - 160 - 250 = 390.
        orbs = {
            {400, unset, -120, -120, unset, false, false, false, a(primary, 0.20), a(primary, 0.08)},
            {450, -150, unset, unset, -150, false, false, false,
             a(t.configured(&ThemeConfig::decorBlue), 0.15),
             a(t.configured(&ThemeConfig::decorBlueLight), 0.08)},
            {250, unset, unset, -80, 0.20, false, false, true,
             a(t.configured(&ThemeConfig::decorPurpleLight), 0.10),
             a(t.configured(&ThemeConfig::decorPurpleLight), 0.05)},
        };
    }
    for (const Orb& o : orbs)
        paintOrb(p, rect(), o);
}

ThemedCard::ThemedCard(QWidget* parent, QMargins padding, QMargins margin)
    : QWidget(parent), m_margin(margin), m_layout(new QVBoxLayout(this)) {
    // The outer margin is part of the widget, so the content is inset by both: the defaults give
    // 32 at the sides and 24 at top and bottom.
    m_layout->setContentsMargins(margin + padding);
    m_layout->setSpacing(8);
}

void ThemedCard::paintEvent(QPaintEvent*) {
    const AppTheme& t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The panel fills the widget less its margin, and the shadow is painted into that margin. A
    // very small margin would cut the shadow off at the widget's edge.
    const QRectF box = QRectF(rect()).marginsRemoved(m_margin.toMarginsF());
    if (t.dark)
        paintShadow(p, box, 16, withAlpha(t.configured(&ThemeConfig::decorPurple), 0.08), 20, 0, {0, 4});
    else
        paintShadow(p, box, 16, withAlpha(Qt::black, 0.06), 12, 0, {0, 4});
    p.setBrush(t.dark ? withAlpha(Qt::white, 0.06) : withAlpha(Qt::white, 0.95));
    p.setPen(QPen(t.dark ? withAlpha(Qt::white, 0.12) : withAlpha(QColor(0xFF9E9E9E), 0.08), 1));
    // The half-point inset centres the one-point pen inside the box, so the border is not drawn
    // half outside it.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

PageHeader::PageHeader(const QString& name, QWidget* parent)
    : View(parent), m_back(new IconButton(Icon::back, 18, this)), m_title(new QLabel(this)),
      m_row(new QHBoxLayout(this)) {
    setObjectName(name + QStringLiteral(".header"));
    m_back->setObjectName(name + QStringLiteral(".back"));
    m_back->setFixedSize(36, 36);
    // Passed as functions rather than colours, so that the theme in force can be read when they
    // are called.
    m_back->setShape(10, [] {
        const AppTheme& t = AppTheme::current();
        return t.dark ? withAlpha(Qt::white, 0.10) : QColor(0xFFF5F5F5);
    });
    m_back->setIconColor(
        [] { return AppTheme::current().dark ? QColor(Qt::white) : withAlpha(Qt::black, 0.87); });
    m_title->setObjectName(name + QStringLiteral(".title"));
    // A long title (Russian, Vietnamese) wraps onto a second line instead of widening the window.
    m_title->setWordWrap(true);
    m_row->setContentsMargins(16, 12, 16, 12);
    m_row->setSpacing(0);
    m_row->addWidget(m_back);
    m_row->addSpacing(16);
    // The stretch gives the title the spare width, which pushes the actions to the far end.
    m_row->addWidget(m_title, 1);
    // Both onBack and the navigator are looked up at the click, so onBack can be set, and the
    // header put into a navigator's tree, after construction. A set onBack replaces the pop
    // entirely and has to close the route itself if that is wanted.
    connect(m_back, &QAbstractButton::clicked, this, [this] {
        if (onBack)
            onBack();
        else if (Navigator* nav = Navigator::of(this))
            nav->pop();
    });
    restyle();
}

QAbstractButton* PageHeader::backButton() const {
    return m_back;
}

void PageHeader::setTitle(const QString& title) {
    m_title->setText(title);
}

// The title label is hidden but stays in the row, where it still marks the position for the
// widget. A second call adds its widget after the first instead of replacing it.
void PageHeader::setTitleWidget(QWidget* widget) {
    m_title->hide();
    m_row->insertWidget(m_row->indexOf(m_title), widget, 1);
}

void PageHeader::addAction(QWidget* action) {
    m_row->addWidget(action);
}

void PageHeader::restyle() {
    styleLabel(m_title, 18, 600, AppTheme::current().dark ? QColor(Qt::white) : withAlpha(Qt::black, 0.87));
    update();
}

EmptyState::EmptyState(const QString& name, Icon icon, QWidget* parent)
    : View(parent), m_icon(icon), m_title(new QLabel(this)), m_hint(new QLabel(this)),
      m_layout(new QVBoxLayout(this)) {
    setObjectName(name);
    m_title->setObjectName(name + QStringLiteral(".title"));
    m_hint->setObjectName(name + QStringLiteral(".hint"));
    for (QLabel* l : {m_title, m_hint}) {
        l->setAlignment(Qt::AlignHCenter);
        l->setWordWrap(true);
    }
    // The top margin of 96 leaves room for the icon, which paintEvent draws from 24 to 88 and the
    // layout knows nothing about. Change the two together, or the title runs into the icon.
    m_layout->setContentsMargins(32, 96, 32, 24);
    m_layout->setSpacing(8);
    m_layout->addWidget(m_title);
    m_layout->addWidget(m_hint);
    restyle();
}

void EmptyState::setTexts(const QString& title, const QString& hint) {
    m_title->setText(title);
    m_hint->setText(hint);
    // A hidden label takes no room in the layout, so an empty hint leaves no gap above the action.
    m_hint->setVisible(!hint.isEmpty());
}

void EmptyState::setAction(QWidget* action) {
    m_layout->addSpacing(16);
    m_layout->addWidget(action, 0, Qt::AlignHCenter);
}

void EmptyState::restyle() {
    const AppTheme& t = AppTheme::current();
    styleLabel(m_title, 16, 600, t.colors.textA);
    styleLabel(m_hint, 13, 400, t.colors.textB);
    update();
}

void EmptyState::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const AppTheme& t = AppTheme::current();
    paintIcon(p, QRectF(width() / 2.0 - 32, 24, 64, 64), m_icon, withAlpha(t.colors.textB, 0.6), 56,
              layoutDirection() == Qt::RightToLeft);
}

// The stretches above and below hold the icon and spinner in the middle of the window.
StartupSplash::StartupSplash(bool systemDark, QWidget* parent) : QWidget(parent), m_dark(systemDark) {
    setLayoutDirection(Qt::LeftToRight);
    setObjectName(QStringLiteral("splash"));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    // The application icon over a small spinner; the spinner alone when the icon is not packaged.
    const QPixmap icon(AppPaths::assetPath(QStringLiteral("assets/images/icon/app_icon.png")));
    if (!icon.isNull()) {
        auto* logo = new QLabel(this);
        logo->setObjectName(QStringLiteral("splash.icon"));
        const qreal ratio = devicePixelRatioF();
        // Scales to device pixels and then tags the pixmap with the ratio: at ratio 2 it has up to
        // 144 pixels a side and still shows at 72 points. Without the tag it would show at twice
        // the size.
        QPixmap scaled = icon.scaled(QSize(72, 72) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        logo->setPixmap(scaled);
        layout->addWidget(logo, 0, Qt::AlignCenter);
        layout->addSpacing(28);
    }
    auto* spinner = new Spinner(24, 2.5, this);
    const bool dark = systemDark;
    spinner->setColorFunction(
        [dark] { return dark ? withAlpha(Qt::white, 0.24) : withAlpha(Qt::black, 0.26); });
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    layout->addStretch();
}

void StartupSplash::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), m_dark ? QColor(0xFF12121A) : QColor(0xFFF5F5F7));
}

// The area is returned without a parent, so the caller owns it until it is given one, for instance
// by a layout. Hiding the bars does not stop wheel scrolling.
QScrollArea* transparentScrollArea(const QString& objectName) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(objectName);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}
