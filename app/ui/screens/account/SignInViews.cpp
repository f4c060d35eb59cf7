#include "ui/screens/account/SignInViews.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"
#include "ui/kit/TextFit.h"

#include "ui/common/Colors.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Shadow.h"
#include "ui/kit/Spinner.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/ThemeProvider.h"

#include "base/Clock.h"
#include "ui/kit/Controls.h"
#include "ui/kit/View.h"
#include "ui/nav/Navigator.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

QColor signInAccent(bool dark) {
    return dark ? palette::primary() : AppTheme::current().configured(&ThemeConfig::primaryDark);
}

namespace {
void glow(QPainter& p, const QRectF& box, const QColor& first, const QColor& second) {
    QRadialGradient g(box.center(), box.width() / 2);
    g.setColorAt(0, first);
    g.setColorAt(0.5, second);
    g.setColorAt(1, Qt::transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(box);
}
} // namespace

void SignInBackground::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = width(), h = height();
    if (AppTheme::current().dark) {
        QLinearGradient g(0, 0, w, h);
        g.setColorAt(0, AppTheme::current().configured(&ThemeConfig::darkBackground));
        g.setColorAt(0.5, AppTheme::current().configured(&ThemeConfig::darkSurface));
        g.setColorAt(1, AppTheme::current().configured(&ThemeConfig::darkSurfaceVariant));
        p.fillRect(rect(), g);
        const QColor purple = AppTheme::current().configured(&ThemeConfig::decorPurple);
        const QColor cyan = AppTheme::current().configured(&ThemeConfig::decorCyan);
        const QColor blue = AppTheme::current().configured(&ThemeConfig::decorBlue);
        const QColor pink = AppTheme::current().configured(&ThemeConfig::decorPink);
        glow(p, QRectF(-100, -100, 400, 400), withAlpha(purple, accountStyle().signInGlowsDark[0][0]),
             withAlpha(purple, accountStyle().signInGlowsDark[0][1]));
        glow(p, QRectF(w + 150 - 350, h * 0.3, 350, 350),
             withAlpha(cyan, accountStyle().signInGlowsDark[1][0]),
             withAlpha(blue, accountStyle().signInGlowsDark[1][1]));
        glow(p, QRectF(w * 0.2, h + 100 - 300, 300, 300),
             withAlpha(pink, accountStyle().signInGlowsDark[2][0]),
             withAlpha(pink, accountStyle().signInGlowsDark[2][1]));
    } else {
        QLinearGradient g(0, 0, 0, h);
        g.setColorAt(0, AppTheme::current().configured(&ThemeConfig::lightBackground));
        g.setColorAt(0.5, AppTheme::current().configured(&ThemeConfig::lightSurfaceVariant));
        g.setColorAt(1, AppTheme::current().configured(&ThemeConfig::lightSurface));
        p.fillRect(rect(), g);
        const QColor primary = palette::primary();
        const QColor blue = AppTheme::current().configured(&ThemeConfig::decorBlue);
        glow(p, QRectF(w + 80 - 300, -80, 300, 300),
             withAlpha(primary, accountStyle().signInGlowsLight[0][0]),
             withAlpha(primary, accountStyle().signInGlowsLight[0][1]));
        glow(p, QRectF(-100, h + 100 - 350, 350, 350), withAlpha(blue, accountStyle().signInGlowsLight[1][0]),
             withAlpha(blue, accountStyle().signInGlowsLight[1][1]));
    }
}

ThemeModeButton::ThemeModeButton(ThemeProvider& theme, Clock* clock, QWidget* parent)
    : IconButton(Icon::systemMode, 24, parent), m_theme(theme), m_clock(clock) {
    setObjectName(QStringLiteral("signin.themeMode"));
    connect(this, &QAbstractButton::clicked, this, [this] { m_theme.cycleThemeMode(); });
    connect(&m_theme, &ThemeProvider::changed, this, &ThemeModeButton::sync);
    sync();
}

void ThemeModeButton::sync() {
    switch (m_theme.themeMode().value_or(ThemeMode::system)) {
    case ThemeMode::dark:
        setIcon(Icon::darkMode);
        break;
    case ThemeMode::light:
        setIcon(Icon::lightMode);
        break;
    case ThemeMode::system:
        setIcon(Icon::systemMode);
        break;
    }
}

ThemeModeButton::~ThemeModeButton() = default;

void ThemeModeButton::mousePressEvent(QMouseEvent* event) {
    m_longPressDone = false;
    if (m_clock)
        m_press = m_clock->startTimer(longPressMs, [this] {
            m_longPressDone = isSignalConnected(QMetaMethod::fromSignal(&ThemeModeButton::longPressed));
            emit longPressed();
        });
    IconButton::mousePressEvent(event);
}

void ThemeModeButton::mouseReleaseEvent(QMouseEvent* event) {
    m_press.reset();
    if (m_longPressDone) {
        m_longPressDone = false;
        setDown(false);
        event->accept();
        return;
    }
    IconButton::mouseReleaseEvent(event);
}

SignInSubmitButton::SignInSubmitButton(QWidget* parent)
    : QAbstractButton(parent), m_spinner(new Spinner(24, 2.5, this)) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(52);
    markMainAction(this);
    m_spinner->setColorFunction([] { return QColor(Qt::white); });
    m_spinner->hide();
}

void SignInSubmitButton::setBusy(bool busy) {
    m_busy = busy;
    setEnabled(!busy);
    m_spinner->setVisible(busy);
    update();
}

void SignInSubmitButton::resizeEvent(QResizeEvent*) {
    m_spinner->move((width() - 24) / 2, (height() - 24) / 2);
}

void SignInSubmitButton::paintEvent(QPaintEvent*) {
    const QColor primary = palette::primary();
    const QColor lighter = AppTheme::current().configured(&ThemeConfig::primaryLight);
    QPainter p(this);
    PaintedTexts texts(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    if (!AppTheme::current().dark)
        paintShadow(p, box, radii().button, withAlpha(primary, accountStyle().buttonShadow), 12, 0,
                    QPointF(0, 4));
    QLinearGradient g(box.topLeft(), box.topRight());
    g.setColorAt(layoutDirection() == Qt::RightToLeft ? 1 : 0, primary);
    g.setColorAt(layoutDirection() == Qt::RightToLeft ? 0 : 1, lighter);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(box, radii().button, radii().button);
    if (m_busy)
        return;
    QFont f = appFont(textSize().subheadline, 600);
    p.setFont(f);
    p.setPen(Qt::white);
    texts.draw(p, box, Qt::AlignCenter, text());
}

namespace {
// The prompt and its link stay apart by a little more than a blank.
int linkGap() {
    return spacing().tight;
}
} // namespace

SignInLinkLine::SignInLinkLine(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
}

void SignInLinkLine::setTexts(const QString& prompt, const QString& link) {
    m_prompt = prompt;
    setText(link);
    updateGeometry();
    update();
}

QSize SignInLinkLine::sizeHint() const {
    // The link is drawn semi-bold, so it is measured so.
    const QFont font = appFont(textSize().bodyMedium, 400);
    const QFont bold = appFont(textSize().bodyMedium, 600);
    return {int(std::ceil(paintedTextWidth(font, m_prompt))) + linkGap() +
                int(std::ceil(paintedTextWidth(bold, text()))) + 8,
            QFontMetrics(font).height() + 12};
}

void SignInLinkLine::paintEvent(QPaintEvent*) {
    const bool dark = AppTheme::current().dark;
    QPainter p(this);
    PaintedTexts texts(this);
    QFont f = appFont(textSize().bodyMedium, 400);
    const QFont bold = appFont(textSize().bodyMedium, 600);
    const int promptWidth = int(std::ceil(paintedTextWidth(f, m_prompt)));
    const int linkWidth = int(std::ceil(paintedTextWidth(bold, text())));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int start = (width() - promptWidth - linkGap() - linkWidth) / 2;
    const QRect promptBox(rtl ? start + linkWidth + linkGap() : start, 0, promptWidth, height());
    const QRect linkBox(rtl ? start : start + promptWidth + linkGap(), 0, linkWidth, height());
    p.setFont(f);
    p.setPen(dark ? withAlpha(Qt::white, accountStyle().secondaryText) : swatches().grey600);
    texts.draw(p, promptBox, Qt::AlignCenter, m_prompt);
    p.setFont(bold);
    p.setPen(signInAccent(dark));
    texts.draw(p, linkBox, Qt::AlignCenter, text());
}

RememberBox::RememberBox(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
}

QSize RememberBox::sizeHint() const {
    QFont f = appFont(textSize().bodyMedium, 400);
    return {20 + 8 + QFontMetrics(f).horizontalAdvance(text()) + 2, 28};
}

void RememberBox::paintEvent(QPaintEvent*) {
    const bool dark = AppTheme::current().dark;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QPainter p(this);
    PaintedTexts texts(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rtl ? width() - 20 : 0, (height() - 20) / 2.0, 20, 20);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette::primary());
        p.drawRoundedRect(box, radii().chip, radii().chip);
        paintIcon(p, box, Icon::check, Qt::white, 14, false);
    } else {
        p.setPen(
            QPen(dark ? withAlpha(Qt::white, accountStyle().controlOutlineDark) : swatches().grey400, 1));
        p.setBrush(dark ? withAlpha(Qt::white, accountStyle().controlFillDark) : swatches().grey100);
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radii().chip, radii().chip);
    }
    QFont f = appFont(textSize().bodyMedium, 400);
    p.setFont(f);
    p.setPen(dark ? withAlpha(Qt::white, accountStyle().mutedText) : swatches().grey700);
    const QRectF label = rtl ? QRectF(0, 0, width() - 28, height()) : QRectF(28, 0, width() - 28, height());
    texts.draw(p, label, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), text());
}

void seeThrough(QScrollArea* scroll, QWidget* page) {
    for (QWidget* w : {static_cast<QWidget*>(scroll), scroll->viewport(), page}) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, Qt::transparent);
        w->setPalette(p);
        w->setAutoFillBackground(false);
    }
}

namespace {
// Keeps a widget at its parent's full size.
class FillParent : public QObject {
public:
    FillParent(QWidget* child) : QObject(child), m_child(child) {
        child->parentWidget()->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            m_child->setGeometry(static_cast<QWidget*>(watched)->rect());
        return false;
    }

private:
    QWidget* m_child;
};

QColor barIconColor() {
    return AppTheme::current().dark ? QColor(Qt::white) : swatches().ink;
}
} // namespace

void SignInFrame::restyle() {
    language->setIconColor(barIconColor);
    themeMode->setIconColor(barIconColor);
}

SignInFrame buildSignInFrame(QWidget* screen, const QString& name, ThemeProvider& theme,
                             bool languageButton) {
    SignInFrame f;
    f.background = new SignInBackground(screen);
    new FillParent(f.background);
    f.background->lower();
    f.language = new IconButton(Icon::language, 24);
    f.language->setObjectName(name + QStringLiteral(".language"));
    f.language->setVisible(languageButton);
    f.themeMode = new ThemeModeButton(theme, nullptr); // nothing here listens for a long press
    f.themeMode->setObjectName(name + QStringLiteral(".themeMode"));
    f.body = new QWidget(screen);
    auto* outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(f.body);
    auto* column = new QVBoxLayout(f.body);
    column->setContentsMargins(0, kTopInset, 0, spacing().wide);
    column->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(spacing().wide, 0, spacing().wide, 0);
    bar->addStretch();
    bar->addWidget(f.language);
    bar->addWidget(f.themeMode);
    column->addLayout(bar);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(name + QStringLiteral(".scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The form scrolls by wheel and touch; a stock bar would cut into the painted page.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(spacing().wide, 0, spacing().wide, 0);
    auto* formBox = new QWidget;
    formBox->setMaximumWidth(400);
    centre->addWidget(formBox);
    f.form = new QVBoxLayout(formBox);
    f.form->setContentsMargins(0, 0, 0, 0);
    f.form->setSpacing(0);
    scroll->setWidget(page);
    seeThrough(scroll, page);
    column->addWidget(scroll, 1);
    f.bottom = new QVBoxLayout;
    f.bottom->setContentsMargins(spacing().wide, 0, spacing().wide, 0);
    column->addLayout(f.bottom);
    f.restyle();
    QObject::connect(f.language, &QAbstractButton::clicked, f.language, [button = f.language] {
        if (Navigator* nav = Navigator::of(button)) {
            auto task = nav->push(QStringLiteral("/language"));
            Q_UNUSED(task);
        }
    });
    return f;
}

void styleAuthField(TextField* field, bool dark) {
    field->restyle();
    QLineEdit* edit = field->edit();
    edit->setFont(appFont(textSize().bodyLarge, 400));
    QPalette p = edit->palette();
    p.setColor(QPalette::Text, dark ? QColor(Qt::white) : swatches().ink);
    edit->setPalette(p);
    field->setHintColor(
        [dark] { return dark ? withAlpha(Qt::white, accountStyle().hintText) : swatches().grey400; });
}

namespace {
// Keeps the start and end parts of a field inside its box and the text clear of them.
class FieldParts : public QObject {
public:
    FieldParts(TextField* field, QWidget* start, QWidget* end)
        : QObject(field), m_field(field), m_start(start), m_end(end) {
        for (QWidget* part : {start, end}) {
            if (part)
                part->setParent(field);
        }
        field->installEventFilter(this);
        // The edit's height sets the box the parts centre on; it may settle after the field's size.
        field->edit()->installEventFilter(this);
        place();
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutDirectionChange ||
            event->type() == QEvent::Show)
            place();
        return false;
    }

private:
    void place() {
        const bool rtl = m_field->layoutDirection() == Qt::RightToLeft;
        const int boxHeight = m_field->edit()->height() + 2 * spacing().wide;
        QWidget* start = m_start && !m_start->isHidden() ? m_start.data() : nullptr;
        QWidget* end = m_end && !m_end->isHidden() ? m_end.data() : nullptr;
        const int startWidth = start ? start->sizeHint().width() : 0;
        const int endWidth = end ? end->sizeHint().width() : 0;
        const int lead = start ? startWidth + spacing().wide : spacing().wide;
        const int trail = end ? endWidth + spacing().regular : spacing().wide;
        m_field->layout()->setContentsMargins(rtl ? trail : lead, spacing().wide, rtl ? lead : trail, 0);
        const auto put = [&](QWidget* part, int width, bool atStart) {
            if (!part)
                return;
            const int h = qMin(part->sizeHint().height(), boxHeight);
            const bool left = atStart != rtl;
            const int x = left ? 8 : m_field->width() - width - 6;
            part->setGeometry(x, (boxHeight - h) / 2, width, h);
            part->raise();
        };
        put(start, startWidth, true);
        put(end, endWidth, false);
    }
    TextField* m_field;
    QPointer<QWidget> m_start;
    QPointer<QWidget> m_end;
};
} // namespace

void attachFieldParts(TextField* field, QWidget* start, QWidget* end) {
    new FieldParts(field, start, end);
}

IconButton* addEyeButton(TextField* field, const QString& name, qreal size) {
    auto* eye = new IconButton(Icon::visibilityOff, size);
    eye->setObjectName(name);
    eye->setFixedSize(40, 40);
    eye->setIconColor([] {
        return AppTheme::current().dark ? withAlpha(Qt::white, accountStyle().hintText) : swatches().grey400;
    });
    attachFieldParts(field, nullptr, eye);
    return eye;
}

SendCodeButton::SendCodeButton(QWidget* parent)
    : QAbstractButton(parent), m_spinner(new Spinner(20, 2, this)) {
    setCursor(Qt::PointingHandCursor);
    setFixedSize(100, 52);
    m_spinner->move(40, 16);
    m_spinner->setColorFunction(
        [] { return AppTheme::current().dark ? QColor(Qt::white) : palette::primary(); });
    m_spinner->hide();
}

void SendCodeButton::setState(bool sending, int countdown) {
    m_sending = sending;
    m_countdown = countdown;
    setEnabled(!sending && countdown < 1);
    m_spinner->setVisible(sending);
    update();
}

void SendCodeButton::paintEvent(QPaintEvent*) {
    const bool dark = AppTheme::current().dark;
    const QColor primary = palette::primary();
    const bool enabled = isEnabled();
    QPainter p(this);
    PaintedTexts texts(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(enabled ? withAlpha(primary, accountStyle().sendCodeFill)
                       : (dark ? withAlpha(Qt::white, accountStyle().controlFillDark) : swatches().grey100));
    p.setPen(enabled ? QPen(withAlpha(primary, accountStyle().sendCodeOutline), 1) : Qt::NoPen);
    p.drawRoundedRect(box, radii().button, radii().button);
    if (m_sending)
        return;
    const QString label = m_countdown > 0 ? QString::number(m_countdown) + QLatin1Char('s') : text();
    // A long label gets a smaller size rather than spilling out of the fixed width.
    const qreal size = fittedTextSize(
        textSize().bodyMedium, textSize().tiny,
        [&](qreal at) { return QFontMetrics(appFont(at, 500)).horizontalAdvance(label) <= width() - 12; },
        0.5);
    p.setFont(appFont(size, 500));
    p.setPen(enabled ? signInAccent(dark)
                     : (dark ? withAlpha(Qt::white, accountStyle().hintText) : swatches().grey500));
    texts.draw(p, rect(), Qt::AlignCenter, label);
}
