/*
 * Shows the sign-in page and the language picker, and registers the routes that build both. Each
 * route makes a state object from the services, a view on top of it, and then ties the state's
 * lifetime to the view. In both views the user's input goes to the state and the state's changed
 * signal brings the result back, through sync() for the form and through rebuild() for the
 * language rows. Background and service button lie outside the layouts and are placed on resize.
 * The opener for customer service is shared by the whole program and is looked up at the click.
 */
#include "ui/screens/account/LoginView.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"
#include "ui/kit/TextFit.h"

#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "l10n/S.h"
#include "panel/ApiRegistry.h"
#include "panel/CommApi.h"
#include "session/TokenService.h"
#include "shell/AppServices.h"
#include "storage/PreferenceStore.h"
#include "storage/SecureStorage.h"
#include "ui/common/Colors.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Shadow.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/SignInViews.h"
#include "ui/state/LocaleProvider.h"
#include "ui/state/account/LanguagePickerState.h"
#include "ui/state/account/LoginState.h"
#include "ui/theme/AppTheme.h"

#include "base/AppPaths.h"
#include "base/Async.h"
#include "diagnostics/LogExport.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace {
// An upper limit, not a fixed width: a narrower window shrinks the form, a wider one does not
// stretch it further.
constexpr int formWidth = 400;

// A flat text link of the remember row.
class TextLink : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;
    // Asks for the full text at the normal size plus 4 spare pixels. This is a wish; paintEvent()
    // deals with getting less.
    QSize sizeHint() const override {
        QFont f = appFont(textSize().bodyMedium, 400);
        return {QFontMetrics(f).horizontalAdvance(text()) + 4, 28};
    }
    // A minimum width of zero lets the row squeeze the link down, so the remember label beside it
    // keeps its room.
    QSize minimumSizeHint() const override { return {0, 28}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        // The forgot link gives way to the remember label on a narrow window: a smaller face
        // first, an ellipsis last.
        const QFont f = appFont(
            fittedTextSize(textSize().bodyMedium, textSize().bodySmall,
                           [this](qreal size) {
                               return QFontMetrics(appFont(size, 400)).horizontalAdvance(text()) <= width();
                           }),
            400);
        p.setFont(f);
        p.setPen(AppTheme::current().dark ? withAlpha(Qt::white, accountStyle().secondaryText)
                                          : swatches().grey600);
        // Measured with the size chosen above. If the text fits, elidedText() returns it
        // unchanged, and the comparison below reports the full text only when it really was cut.
        const QString shown = QFontMetrics(f).elidedText(text(), Qt::ElideRight, width());
        if (shown != text())
            texts.noteCut(text());
        // The link stands at the end of its row: on the right in left-to-right layouts, on the
        // left in right-to-left ones.
        texts.draw(p, rect(),
                   Qt::AlignVCenter | (layoutDirection() == Qt::RightToLeft ? Qt::AlignLeft : Qt::AlignRight),
                   shown);
    }
};

// The round customer-service button floating over the sign-in page.
class ServiceButton : public QAbstractButton {
public:
    explicit ServiceButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        // The box is 72 wide and high around a circle of 48 at (12, 8). That leaves 12 on both
        // sides, 8 above and 72 - 8 - 48 = 16 below, more at the bottom because the shadow is
        // shifted down by 4. resizeEvent() of the page counts on these margins.
        setFixedSize(48 + 24, 48 + 24); // room for the shadow
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QColor primary = palette::primary();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(12, 8, 48, 48);
        paintShadow(p, circle, 24, withAlpha(primary, accountStyle().buttonShadow), 12, 0, QPointF(0, 4));
        p.setPen(Qt::NoPen);
        p.setBrush(primary);
        p.drawEllipse(circle);
        // The circle's centre is (36, 32), so the 22 by 22 glyph starts at (25, 21).
        const QRectF glyph(circle.center() - QPointF(11, 11), QSizeF(22, 22));
        if (m_picture.isValid()) {
            // The packaged picture, drawn white whatever its own colours.
            QImage white(glyph.size().toSize() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
            // The image is made in device pixels, 44 by 44 at a ratio of 2. With the ratio set on
            // it, the painter below still works in 22 by 22 units and the picture stays sharp.
            white.setDevicePixelRatio(devicePixelRatioF());
            white.fill(Qt::transparent);
            {
                // The inner block ends this painter before the image is drawn, as an image should
                // not be read while a painter is still active on it.
                QPainter q(&white);
                m_picture.render(&q, QRectF(0, 0, 22, 22));
                // SourceIn keeps the alpha already in the image and replaces the colour: a
                // half-transparent edge becomes half-transparent white, and empty parts stay
                // empty.
                q.setCompositionMode(QPainter::CompositionMode_SourceIn);
                q.fillRect(QRectF(0, 0, 22, 22), Qt::white);
            }
            p.drawImage(glyph, white);
        } else {
            paintIcon(p, circle, Icon::supportAgent, Qt::white, 22);
        }
    }

private:
    // Loaded once, when the button is made. If the file cannot be read the renderer is not valid
    // and paintEvent() draws the built-in icon instead.
    QSvgRenderer m_picture{
        AppPaths::assetPath(QStringLiteral("assets/images/icon/svg/customer_service.svg"))};
};

// Holds the one opener for the program. It is created on first use, so it is ready whenever it is
// asked for, and it stays empty until setCustomerServiceOpener() fills it; callers test it before
// the call.
std::function<void(QWidget*)>& customerServiceOpener() {
    static std::function<void(QWidget*)> opener;
    return opener;
}

// Gives a field this page's font, text colour and hint colour. The dark flag is fixed in the hint
// function too, so a theme change needs a new call, not just a repaint.
void styleField(TextField* field, bool dark) {
    QLineEdit* edit = field->edit();
    edit->setFont(appFont(textSize().bodyLarge, 400));
    // The palette is a copy with one role changed, so the other colours of the line edit stay as
    // they were.
    QPalette p = edit->palette();
    p.setColor(QPalette::Text, dark ? AppTheme::current().configured(&ThemeConfig::darkTextPrimary)
                                    : AppTheme::current().configured(&ThemeConfig::lightTextPrimary));
    edit->setPalette(p);
    field->setHintColor([dark] {
        return dark ? AppTheme::current().configured(&ThemeConfig::darkTextHint)
                    : AppTheme::current().configured(&ThemeConfig::lightTextHint);
    });
}
} // namespace

// Builds the form, wires it to the state and fills it at the end. Widgets made without a parent
// are adopted when their layout is installed; the background and the service button get the page
// as parent at once because no layout holds them. The state is kept by reference and must outlive
// the page's own code.
LoginView::LoginView(LoginState& state, ThemeProvider& theme, bool languageButton, Clock* clock,
                     QWidget* parent)
    : View(parent), m_state(state), m_background(new SignInBackground(this)),
      m_language(new IconButton(Icon::language, 24)), m_themeMode(new ThemeModeButton(theme, clock)),
      m_icon(new QLabel), m_title(new QLabel), m_email(new TextField(QStringLiteral("login.email"))),
      m_password(new TextField(QStringLiteral("login.password"))),
      m_eye(new IconButton(Icon::visibility, 22)), m_remember(new RememberBox), m_forgot(new TextLink),
      m_submit(new SignInSubmitButton), m_register(new SignInLinkLine), m_service(new ServiceButton(this)) {
    setObjectName(QStringLiteral("login"));
    m_language->setObjectName(QStringLiteral("login.language"));
    m_themeMode->setObjectName(QStringLiteral("login.themeMode"));
    m_icon->setObjectName(QStringLiteral("login.icon"));
    m_title->setObjectName(QStringLiteral("login.title"));
    m_eye->setObjectName(QStringLiteral("login.password.eye"));
    m_remember->setObjectName(QStringLiteral("login.remember"));
    m_forgot->setObjectName(QStringLiteral("login.forgot"));
    m_submit->setObjectName(QStringLiteral("login.submit"));
    m_register->setObjectName(QStringLiteral("login.register"));
    m_service->setObjectName(QStringLiteral("login.customerService"));
    // Stays hidden until setCustomerServiceEntry(true) is called.
    m_service->hide();
    // The hook is read at the click, so it can be set after construction, as the login route does.
    // An empty hook makes the click do nothing.
    connect(m_service, &QAbstractButton::clicked, this, [this] {
        if (onCustomerService)
            onCustomerService();
    });
    m_language->setVisible(languageButton);
    m_forgot->setCursor(Qt::PointingHandCursor);
    // The remember box keeps its wished size and the forgot link takes the rest of the row, so a
    // lack of width is felt by the link alone.
    m_remember->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_forgot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, kTopInset, 0, spacing().wide);
    column->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(spacing().wide, 0, spacing().wide, 0);
    bar->addStretch();
    bar->addWidget(m_language);
    bar->addWidget(m_themeMode);
    column->addLayout(bar);

    QScrollArea* scroll = transparentScrollArea(QStringLiteral("login.scroll"));
    // The form scrolls by wheel and touch; a stock bar would cut into the painted page.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(spacing().wide, 0, spacing().wide, 0);
    auto* formBox = new QWidget;
    formBox->setMaximumWidth(formWidth);
    centre->addWidget(formBox);
    auto* form = new QVBoxLayout(formBox);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    form->addSpacing(spacing().roomy);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setFixedHeight(70);
    form->addWidget(m_icon);
    form->addSpacing(accountStyle().logoGap);
    form->addWidget(m_title);
    form->addSpacing(accountStyle().headingGap);
    form->addWidget(m_email);
    form->addSpacing(spacing().wide);
    form->addWidget(m_password);
    form->addSpacing(spacing().wide);
    auto* rememberRow = new QHBoxLayout;
    rememberRow->setSpacing(spacing().small);
    rememberRow->addWidget(m_remember);
    rememberRow->addWidget(m_forgot, 1);
    form->addLayout(rememberRow);
    form->addSpacing(spacing().page);
    form->addWidget(m_submit);
    form->addStretch();
    scroll->setWidget(page);
    seeThrough(scroll, page);
    // The scroll area takes the spare height, and the register line below it stays at the bottom
    // edge while the form scrolls.
    column->addWidget(scroll, 1);
    column->addWidget(m_register, 0, Qt::AlignHCenter);

    m_eye->setFixedSize(40, 40);
    attachFieldParts(m_password, nullptr, m_eye);
    m_password->setPassword(true);
    // These hints steer on-screen keyboards and input methods; they do not check or reject what is
    // typed.
    m_email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_password->edit()->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                            Qt::ImhHiddenText);

    // Typing goes to the state, and sync() writes the state's text back into the field. The round
    // trip has to settle once both hold the same text.
    connect(m_email, &TextField::textChanged, &m_state, &LoginState::setEmail);
    connect(m_password, &TextField::textChanged, &m_state, &LoginState::setPassword);
    // Enter in the first field moves on to the password; Enter there submits.
    connect(m_email, &TextField::submitted, m_password->edit(), [this] { m_password->edit()->setFocus(); });
    connect(m_password, &TextField::submitted, this, [this] {
        // Enter and the button use different entries of the state, submitFromPassword() here and
        // login() below. Both run detached, so the handler returns before the sign-in has
        // finished.
        startDetached(QStringLiteral("[LoginScreen] 登录异常: "),
                      [s = &m_state] { return s->submitFromPassword(); });
    });
    connect(m_submit, &QAbstractButton::clicked, this, [this] {
        startDetached(QStringLiteral("[LoginScreen] 登录异常: "), [s = &m_state] { return s->login(); });
    });
    connect(m_eye, &QAbstractButton::clicked, &m_state, &LoginState::toggleObscure);
    connect(m_remember, &QAbstractButton::clicked, &m_state, &LoginState::toggleRemember);
    connect(m_forgot, &QAbstractButton::clicked, &m_state, &LoginState::openForgotPassword);
    connect(m_register, &QAbstractButton::clicked, &m_state, &LoginState::openRegister);
    connect(m_language, &QAbstractButton::clicked, &m_state, &LoginState::openLanguagePicker);
    // A long press on the theme button exports the logs, provided the route has set a hook for it.
    connect(m_themeMode, &ThemeModeButton::longPressed, this, [this] {
        if (onExportLogs)
            onExportLogs();
    });
    connect(&m_state, &LoginState::changed, this, &LoginView::sync);
    // The background covers the whole page, so it has to lie beneath its sibling widgets.
    m_background->lower();
    // These passes reach nearly all the widgets, so they come last. Texts and looks are set first,
    // then the values the state already holds.
    retranslate();
    restyle();
    sync();
}

// Copies the state into the widgets and changes nothing else, so it can run after any change
// without knowing which value was touched.
void LoginView::sync() {
    m_email->setText(m_state.email());
    m_password->setText(m_state.password());
    m_password->setPassword(m_state.obscurePassword());
    // The icon shows the present condition: the crossed eye while the password is hidden, the open
    // one while it can be read.
    m_eye->setIcon(m_state.obscurePassword() ? Icon::visibilityOff : Icon::visibility);
    m_eye->setEnabled(m_state.canRevealPassword());
    m_remember->setChecked(m_state.rememberPassword());
    m_submit->setBusy(m_state.isLoading());
}

void LoginView::retranslate() {
    const S& s = textsFor(this);
    m_title->setText(s.loginTitle());
    m_email->setPlaceholder(s.email());
    m_password->setPlaceholder(s.password());
    m_remember->setText(s.rememberPassword());
    m_forgot->setText(s.forgotPasswordLink());
    m_submit->setText(s.login());
    m_register->setTexts(s.noAccountYet(), s.registerText());
    m_language->setToolTip(s.language());
    // The width of both follows their text, so after a change of language the row has to ask for
    // their sizes again.
    m_remember->updateGeometry();
    m_forgot->updateGeometry();
}

// Reads the current theme again and applies what is stored in widgets: the title's style, the icon
// and the colours of the fields. It is also the constructor's way of setting them for the first
// time.
void LoginView::restyle() {
    const bool dark = AppTheme::current().dark;
    styleLabel(m_title, textSize().headlineMedium, 700, dark ? QColor(Qt::white) : swatches().ink);
    const QColor primary = palette::primary();
    // The packaged app icon; a drawn placeholder when it cannot be loaded.
    QPixmap icon(AppPaths::assetPath(QStringLiteral("assets/images/icon/app_icon.png")));
    if (!icon.isNull()) {
        // Scaled to device pixels and then marked with the ratio: at 1.5 the picture is 105 pixels
        // wide and still takes 70 units. A picture that is not square keeps its proportions and
        // fills only the longer side.
        icon =
            icon.scaled(QSize(70, 70) * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        icon.setDevicePixelRatio(devicePixelRatioF());
    } else {
        icon = QPixmap(70, 70);
        icon.fill(Qt::transparent);
        // The painter ends with this block, before the pixmap is handed to the label.
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        paintIcon(p, QRectF(0, 0, 70, 70), Icon::shield, primary, 70);
    }
    m_icon->setPixmap(icon);
    styleField(m_email, dark);
    styleField(m_password, dark);
    // This function and barIcon below look up the theme when they are called, so they follow a
    // later switch between dark and light, unlike a colour computed here.
    const auto hint = [] {
        return AppTheme::current().dark ? AppTheme::current().configured(&ThemeConfig::darkTextHint)
                                        : AppTheme::current().configured(&ThemeConfig::lightTextHint);
    };
    m_eye->setIconColor(hint);
    const auto barIcon = [] { return AppTheme::current().dark ? QColor(Qt::white) : swatches().ink; };
    m_language->setIconColor(barIcon);
    m_themeMode->setIconColor(barIcon);
    m_email->restyle();
    m_password->restyle();
    // Applied once more after the fields' own restyle, so that this page's font and colours are
    // the ones that hold, whatever that pass has set.
    styleField(m_email, dark);
    styleField(m_password, dark);
    update();
    // Child widgets that paint straight from the theme have no setter that would tell them of a
    // change, so each one is asked to repaint.
    for (QWidget* w : findChildren<QWidget*>())
        w->update();
}

// Places the two children that no layout manages, the background over the whole page and the
// service button in its lower corner.
void LoginView::resizeEvent(QResizeEvent*) {
    m_background->setGeometry(rect());
    // 20 from the end edge and 24 above the bottom; the button's box adds 12 and 8 for the shadow.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // In a page of 500 by 700 the box goes to x = 500 - 20 - 48 - 12 = 420 and y = 700 - 24 - 48 -
    // 8 = 620. The circle inside then spans 432 to 480 and 628 to 676, which leaves 20 and 24. In
    // right-to-left layouts x is 8 and the circle starts at 20.
    m_service->move(rtl ? 20 - 12 : width() - 20 - 48 - 12, height() - 24 - 48 - 8);
    m_service->raise();
}

// The button overlaps the scroll area, so it is raised again to stay on top and take the clicks.
void LoginView::setCustomerServiceEntry(bool shown) {
    m_service->setVisible(shown);
    m_service->raise();
}

// Replaces the former opener for pages already open as well, since they look it up at the click.
// An empty function leaves their button without effect.
void setCustomerServiceOpener(std::function<void(QWidget* screen)> opener) {
    customerServiceOpener() = std::move(opener);
}

// Lays out the header and a scrolling card, with the language rows in a widget of their own.
// rebuild() can then exchange the rows without touching the rest.
LanguagePickerView::LanguagePickerView(LanguagePickerState& state, QWidget* parent)
    : View(parent), m_state(state), m_header(new PageHeader(QStringLiteral("language"))),
      m_rows(new QWidget) {
    setObjectName(QStringLiteral("language"));
    auto* background = new ThemedBackground(1, this);
    background->lower();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, kTopInset, 0, 0);
    column->addWidget(m_header);
    QScrollArea* scroll = transparentScrollArea();
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(spacing().wide, spacing().small, spacing().wide, spacing().wide);
    auto* card = new ThemedCard(nullptr, {0, spacing().tight, 0, spacing().tight});
    card->contentLayout()->addWidget(m_rows);
    // A layout made with a widget as parent installs itself there, so it is reached through
    // m_rows->layout() from here on.
    new QVBoxLayout(m_rows);
    m_rows->layout()->setContentsMargins(0, 0, 0, 0);
    m_rows->layout()->setSpacing(0);
    pageLayout->addWidget(card);
    pageLayout->addStretch();
    scroll->setWidget(page);
    seeThrough(scroll, page);
    column->addWidget(scroll, 1);
    connect(&m_state, &LanguagePickerState::changed, this, &LanguagePickerView::rebuild);
    // resizeEvent() uses this pointer, so it must be set before the view receives its first size.
    m_background = background;
    retranslate();
    rebuild();
}

namespace {
// One language row: flag stand-in, own name over the tag, a check on the current one.
class LanguageRow : public QAbstractButton {
public:
    LanguageRow(LanguagePickerState::Row row, bool divider, QWidget* parent)
        : QAbstractButton(parent), m_row(std::move(row)), m_divider(divider) {
        setObjectName(QStringLiteral("language.row.") + m_row.tag);
        if (!m_row.flagCode.isEmpty())
            m_flag.load(AppPaths::assetPath(QStringLiteral("assets/images/icon/svg/country/") +
                                            m_row.flagCode + QStringLiteral(".svg")));
        setCursor(Qt::PointingHandCursor);
        // The painting below counts on this height: the flag has 12 above and below its 40, the
        // name runs from 10 to 34 and the tag from 34 to 54.
        setFixedHeight(64);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const bool dark = AppTheme::current().dark;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QColor primary = palette::primary();
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Mirrors a span for right-to-left layouts. In a row 400 wide the flag, 40 wide at 16,
        // moves to 400 - 16 - 40 = 344.
        const auto x = [&](qreal left, qreal w) { return rtl ? width() - left - w : left; };
        const QRectF flag(x(16, 40), 12, 40, 40);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(primary, accountStyle().iconTile));
        if (m_flag.isValid()) {
            // The flag cropped to a circle.
            p.save();
            QPainterPath round;
            round.addEllipse(flag);
            p.setClipPath(round);
            m_flag.render(&p, flag);
            p.restore();
        } else {
            // The shape tells two cases apart: a rounded square for a language without a flag
            // code, a circle for one whose flag could not be loaded.
            if (m_row.flagCode.isEmpty())
                p.drawRoundedRect(flag, radii().control, radii().control);
            else
                p.drawEllipse(flag);
            paintIcon(p, flag, Icon::language, primary, 22);
        }
        // Text starts at 68 and leaves 56 free at the end for the check mark. In a row 400 wide it
        // gets 276 and ends at 344, while the mark spans 360 to 384.
        const qreal textLeft = 16 + 40 + 12, textWidth = width() - textLeft - 56;
        QFont name = appFont(textSize().bodyLarge, 500);
        p.setFont(name);
        p.setPen(dark ? QColor(Qt::white) : swatches().ink);
        const Qt::Alignment side = rtl ? Qt::AlignRight : Qt::AlignLeft;
        texts.draw(p, QRectF(x(textLeft, textWidth), 10, textWidth, 24), side | Qt::AlignVCenter, m_row.name);
        QFont tag = appFont(textSize().bodySmall, 400);
        p.setFont(tag);
        p.setPen(dark ? withAlpha(Qt::white, accountStyle().hintText) : swatches().grey600);
        texts.draw(p, QRectF(x(textLeft, textWidth), 34, textWidth, 20), side | Qt::AlignVCenter, m_row.tag);
        if (m_row.current)
            paintIcon(p, QRectF(x(width() - 16 - 24, 24), 20, 24, 24), Icon::check, primary, 24);
        if (m_divider) {
            p.setPen(QPen(dark ? withAlpha(Qt::white, accountStyle().dividerDark) : swatches().grey100, 1));
            // Half a pixel up from the bottom puts the one-pixel line on the last row of pixels.
            // It runs from the text to the far edge: 68 to 400 in a row 400 wide, or 0 to 332 when
            // mirrored.
            p.drawLine(QPointF(x(textLeft, width() - textLeft), height() - 0.5),
                       QPointF(x(textLeft, width() - textLeft) + width() - textLeft, height() - 0.5));
        }
    }

private:
    LanguagePickerState::Row m_row;
    bool m_divider;
    QSvgRenderer m_flag;
};
} // namespace

// Replaces the rows with new ones made from the state; it runs at construction and on each changed
// signal.
void LanguagePickerView::rebuild() {
    QLayout* layout = m_rows->layout();
    // A row's own click changes the language and so rebuilds the rows: the old ones go once that
    // click has been delivered, out of sight at once.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // The old row exists until the event loop deletes it. Without its name, a search by
            // object name finds the new row and not this one.
            w->setObjectName(QString());
            w->deleteLater();
        }
        // takeAt() gives up ownership of the item, so it is deleted here. The item does not own
        // the widget, which has its own deletion above.
        delete item;
    }
    const QList<LanguagePickerState::Row> rows = m_state.rows();
    for (int i = 0; i < rows.size(); ++i) {
        // A row gets a divider if another follows it: with three rows the first two have one and
        // the last has none.
        auto* row = new LanguageRow(rows.at(i), i + 1 < rows.size(), m_rows);
        // The row list ends with this function, so the slot keeps its own copy of the tag.
        const QString tag = rows.at(i).tag;
        connect(row, &QAbstractButton::clicked, &m_state, [this, tag] { m_state.select(tag); });
        layout->addWidget(row);
    }
}

void LanguagePickerView::resizeEvent(QResizeEvent*) {
    m_background->setGeometry(rect());
}

// Only the title is translated here; the names and tags in the rows come from the state.
void LanguagePickerView::retranslate() {
    m_header->setTitle(textsFor(this).language());
}

// The rows read theme colours while painting, so a repaint is enough and they need not be built
// again.
void LanguagePickerView::restyle() {
    m_header->restyle();
    update();
}

// Registers the routes for sign-in and for the language picker. Their functions run later, on
// opening, and keep the addresses of the navigator and both providers, which therefore have to
// live as long as the routes can be opened.
void registerSignInRoutes(Navigator& navigator, ThemeProvider& theme, LocaleProvider& locale) {
    Navigator* nav = &navigator;
    ThemeProvider* themeProvider = &theme;
    LocaleProvider* localeProvider = &locale;
    navigator.addRoute(
        QString::fromLatin1(LoginState::route),
        [nav, themeProvider](AppServices& services, const QVariant&) -> QWidget* {
            // Ports that need a service are set only when that service exists, so an absent one
            // leaves an empty function. Others are set in any case and answer with a default, such
            // as false or an empty address, when there is no config.
            LoginPorts ports;
            AppServices* app = &services;
            if (app->auth)
                ports.signIn = [auth = app->auth](QString e, QString p) {
                    return auth->login(std::move(e), std::move(p));
                };
            ports.isPpanel = [app] { return app->config && app->config->isPpanel(); };
            if (app->panel)
                ports.panelConfig = [app] { return app->panel->commApi().getPanelConfig(); };
            ports.apiBaseUrl = [app] { return app->config ? app->config->apiBaseUrl() : QString(); };
            if (app->tokens)
                ports.isLoggedIn = [app] { return app->tokens->isLoggedIn(); };
            ports.preferences = app->preferences;
            ports.secure = app->secureStorage;
            const bool i18n = app->config && app->config->i18nEnabled();
            // The texts of the screen's own tree, read when a message is needed.
            auto where = std::make_shared<QPointer<QWidget>>();
            // The ports are needed before the screen exists, so they share a holder that is filled
            // in once the screen has been made. While it is empty, and again after the screen is
            // deleted, the general messages are used.
            ports.messages = [where]() -> const S& {
                return where->isNull() ? currentMessages() : textsFor(where->data());
            };
            // The ports are moved into the state and are not to be used after this. The state
            // comes before the view, which needs it in its constructor, and becomes the view's
            // child a little later.
            auto* login = new LoginState(std::move(ports), *nav, nav->toast());
            auto* screen = new LoginView(*login, *themeProvider, i18n, app->clock);
            *where = screen;
            login->setParent(screen);
            // Started once the view is connected, so that changes made by the loading can reach
            // the fields through sync().
            startDetached(QStringLiteral("[LoginScreen] ❌ 加载凭据异常: "),
                          [login] { return login->loadSavedCredentials(); });
            if (app->config) {
                // Read once while the screen is made. The button appears only if the login entry
                // is switched on and the service is configured as well.
                const CustomerServiceConfig service = app->config->customerService();
                screen->setCustomerServiceEntry(service.showLoginEntry && service.isConfigured());
            }
            // The hook stays set even while there is no opener; the test inside decides at each
            // click.
            screen->onCustomerService = [screen] {
                if (customerServiceOpener())
                    customerServiceOpener()(screen);
            };
            if (app->exportLogs)
                screen->onExportLogs = [app, screen] {
                    // The export runs detached, so the long press returns at once. Its result is
                    // received but not used here.
                    startDetached(QStringLiteral("[LoginScreen] 导出日志失败: "),
                                  [app, screen]() -> QCoro::Task<> {
                                      const LogExportResult r = co_await app->exportLogs(screen);
                                      Q_UNUSED(r);
                                  });
                };
            return screen;
        });
    navigator.addRoute(QString::fromLatin1(LanguagePickerState::route),
                       [nav, localeProvider](AppServices& services, const QVariant&) -> QWidget* {
                           AppServices* app = &services;
                           // The supported languages are asked for through a function, so the
                           // state can get the list as the config has it at that time. Without a
                           // config the list holds zh_CN alone.
                           auto* state = new LanguagePickerState(
                               *localeProvider,
                               [app] {
                                   return app->config ? app->config->i18nConfig().supportedLocales
                                                      : QStringList{QStringLiteral("zh_CN")};
                               },
                               nav->toast());
                           auto* view = new LanguagePickerView(*state);
                           // Makes the state go away together with its view, as on the sign-in
                           // screen.
                           state->setParent(view);
                           return view;
                       });
}
