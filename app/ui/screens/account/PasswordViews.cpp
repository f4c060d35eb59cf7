#include "ui/screens/account/PasswordViews.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"

#include "auth/AuthService.h"
#include "auth/UserProvider.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "l10n/S.h"
#include "panel/ApiRegistry.h"
#include "panel/CommApi.h"
#include "panel/UserApi.h"
#include "session/TokenService.h"
#include "shell/AppServices.h"
#include "ui/common/Colors.h"
#include "ui/common/ScreenTasks.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Shadow.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/state/account/PasswordStates.h"
#include "ui/state/account/RegisterState.h"
#include "ui/theme/AppTheme.h"

#include "base/Async.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
QColor titleColor(bool dark) {
    return dark ? QColor(Qt::white) : swatches().ink;
}

// The fields keep their height when the form is taller than the window (the page scrolls).
TextField* formField(const QString& name) {
    auto* field = new TextField(name);
    field->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return field;
}

TextField* passwordField(const QString& name) {
    auto* field = formField(name);
    field->setPassword(true);
    field->edit()->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
    return field;
}

// The top margin that puts a button of `buttonHeight` level with a field's box: the edit and the
// field's padding above and below it.
int levelTop(int editHeight, int buttonHeight) {
    return qMax(0, (editHeight + 2 * spacing().wide - buttonHeight) / 2);
}

// Keeps the send-code button centred on the code field's box whenever the field is laid out
// (its height follows the font of the current locale).
class CentreOnField : public QObject {
public:
    CentreOnField(TextField* field, QVBoxLayout* column, int buttonHeight)
        : QObject(field), m_field(field), m_column(column), m_buttonHeight(buttonHeight) {
        field->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_field && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
            const int top = levelTop(m_field->edit()->height(), m_buttonHeight);
            if (m_column->contentsMargins().top() != top)
                m_column->setContentsMargins(0, top, 0, 0);
        }
        return false;
    }

private:
    TextField* m_field;
    QVBoxLayout* m_column;
    int m_buttonHeight;
};

// The send-code button beside a code field, centred on the field's box.
QLayout* besideField(TextField* field, QWidget* button) {
    auto* column = new QVBoxLayout;
    const int buttonHeight = button->maximumHeight();
    column->setContentsMargins(0, levelTop(field->edit()->sizeHint().height(), buttonHeight), 0, 0);
    column->addWidget(button);
    column->addStretch();
    new CentreOnField(field, column, buttonHeight);
    return column;
}

void syncEye(TextField* field, IconButton* eye, bool obscured) {
    field->setPassword(obscured);
    eye->setIcon(obscured ? Icon::visibilityOff : Icon::visibility);
}

// Starts a state action without waiting; its own failures are handled inside.
template <typename State> void run(const char* tag, State* state, QCoro::Task<> (State::*action)()) {
    startStateAction(tag, state, action);
}

// A one-line link with an icon before it: the forgot-password screen's way back.
class BackLink : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;
    QSize sizeHint() const override {
        return {QFontMetrics(appFont(textSize().bodyMedium, 600)).horizontalAdvance(text()) + 16 + 4 + 8, 32};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QColor accent = signInAccent(AppTheme::current().dark);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont f = appFont(textSize().bodyMedium, 600);
        const int textWidth = QFontMetrics(f).horizontalAdvance(text());
        const int start = (width() - textWidth - 20) / 2;
        const QRectF icon(rtl ? start + textWidth + 4 : start, (height() - 16) / 2.0, 16, 16);
        paintIcon(p, icon, Icon::back, accent, 16, rtl);
        p.setFont(f);
        p.setPen(accent);
        texts.draw(p, QRectF(rtl ? start : start + 20, 0, textWidth, height()), Qt::AlignCenter, text());
    }
};

// A small painted icon, the prefix of the change-password fields.
class FieldIcon : public QWidget {
public:
    FieldIcon(Icon icon, QWidget* parent = nullptr) : QWidget(parent), m_icon(icon) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintIcon(p, rect(), m_icon,
                  AppTheme::current().dark ? withAlpha(Qt::white, accountStyle().hintText)
                                           : swatches().grey400,
                  22);
    }

private:
    Icon m_icon;
};

// The change-password button: the primary gradient with its shadow while the form is valid, grey
// without one while it is not, a spinner while busy.
class ChangeButton : public QAbstractButton {
public:
    explicit ChangeButton(QWidget* parent = nullptr)
        : QAbstractButton(parent), m_spinner(new Spinner(24, 2.5, this)) {
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(52);
        m_spinner->setColorFunction([] { return QColor(Qt::white); });
        m_spinner->hide();
    }
    void setState(bool valid, bool busy) {
        m_valid = valid;
        m_busy = busy;
        setEnabled(valid && !busy);
        m_spinner->setVisible(busy);
        update();
    }

protected:
    void resizeEvent(QResizeEvent*) override { m_spinner->move((width() - 24) / 2, (height() - 24) / 2); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0, 0, 0, -spacing().snug);
        const QColor base = m_valid ? palette::primary() : swatches().grey500;
        if (m_valid)
            paintShadow(p, box, radii().button, withAlpha(base, accountStyle().buttonShadow), 12, 0,
                        QPointF(0, 4));
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        QLinearGradient g(box.topLeft(), box.topRight());
        g.setColorAt(rtl ? 1 : 0, base);
        g.setColorAt(rtl ? 0 : 1, withAlpha(base, accountStyle().buttonGradientEnd));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(box, radii().button, radii().button);
        if (m_busy)
            return;
        p.setFont(appFont(textSize().subheadline, 600));
        p.setPen(Qt::white);
        texts.draw(p, box, Qt::AlignCenter, text());
    }

private:
    bool m_valid = false;
    bool m_busy = false;
    Spinner* m_spinner;
};

// The dialog after a successful change: the check in a tinted circle, title, text and one button.
class PasswordChangedDialog : public View {
public:
    PasswordChangedDialog(const S& s, std::function<void()> done, QWidget* parent = nullptr)
        : View(parent), m_title(new QLabel(s.changedSuccessfully())),
          m_text(new QLabel(s.passwordChangedRelogin())), m_button(new QPushButton(s.confirm())) {
        setObjectName(QStringLiteral("changePassword.success"));
        m_button->setObjectName(QStringLiteral("changePassword.success.confirm"));
        setFixedWidth(340);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(spacing().section, spacing().section, spacing().section, spacing().page);
        auto* row = new QHBoxLayout;
        row->addSpacing(accountStyle().successBadge + spacing().regular);
        row->addWidget(m_title, 1);
        column->addLayout(row);
        column->addSpacing(spacing().wide);
        m_text->setWordWrap(true);
        column->addWidget(m_text);
        column->addSpacing(spacing().page);
        m_button->setFixedHeight(40);
        m_button->setCursor(Qt::PointingHandCursor);
        column->addWidget(m_button);
        connect(m_button, &QPushButton::clicked, this, [done = std::move(done)] { done(); });
        restyle();
        // Wrapped texts: the card's height follows from its fixed width.
        m_title->setWordWrap(true);
        m_title->setFixedWidth(340 - 48 - 60);
        m_text->setFixedWidth(340 - 48);
        setFixedHeight(column->totalHeightForWidth(340));
    }
    void restyle() override {
        const bool dark = AppTheme::current().dark;
        styleLabel(m_title, textSize().heading, 700, titleColor(dark));
        styleLabel(m_text, textSize().callout, 400,
                   dark ? withAlpha(Qt::white, accountStyle().messageText) : swatches().ink);
        m_button->setFont(appFont(textSize().callout, 600));
        const QString primary = palette::primary().name();
        m_button->setStyleSheet(
            QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:%2px;}")
                .arg(primary)
                .arg(radii().small));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const bool dark = AppTheme::current().dark;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(dark ? AppTheme::current().configured(&ThemeConfig::darkSurface) : QColor(Qt::white));
        p.drawRoundedRect(rect(), radii().card, radii().card);
        const QRectF circle(rtl ? width() - 24 - 48 : 24, 24 + (m_title->height() - 48) / 2.0, 48, 48);
        p.setBrush(withAlpha(palette::primary(), accountStyle().iconTile));
        p.drawEllipse(circle);
        paintIcon(p, circle, Icon::checkCircle, palette::primary(), 24);
    }

private:
    QLabel* m_title;
    QLabel* m_text;
    QPushButton* m_button;
};
} // namespace

// ---- register -----------------------------------------------------------------------------

namespace {
// Between the register form's fields.
int fieldGap() {
    return spacing().compact;
}
} // namespace

RegisterView::RegisterView(RegisterState& state, ThemeProvider& theme, bool languageButton, QWidget* parent)
    : View(parent), m_state(state),
      m_frame(buildSignInFrame(this, QStringLiteral("register"), theme, languageButton)),
      m_spinner(new Spinner(36, 3, this)), m_title(new QLabel),
      m_name(formField(QStringLiteral("register.name"))), m_nameGap(new QWidget),
      m_email(formField(QStringLiteral("register.email"))), m_suffixPart(new QWidget),
      m_at(new QLabel(QStringLiteral("@"))), m_suffix(new QComboBox), m_codeRow(new QWidget),
      m_code(formField(QStringLiteral("register.code"))), m_send(new SendCodeButton),
      m_password(passwordField(QStringLiteral("register.password"))),
      m_eye(addEyeButton(m_password, QStringLiteral("register.password.eye"))),
      m_confirm(passwordField(QStringLiteral("register.confirm"))),
      m_confirmEye(addEyeButton(m_confirm, QStringLiteral("register.confirm.eye"))),
      m_invite(formField(QStringLiteral("register.invite"))), m_submit(new SignInSubmitButton),
      m_login(new SignInLinkLine) {
    setObjectName(QStringLiteral("register"));
    m_spinner->setObjectName(QStringLiteral("register.loading"));
    m_spinner->setColorFunction(palette::primary);
    m_title->setObjectName(QStringLiteral("register.title"));
    m_suffix->setObjectName(QStringLiteral("register.suffix"));
    m_send->setObjectName(QStringLiteral("register.sendCode"));
    m_submit->setObjectName(QStringLiteral("register.submit"));
    m_login->setObjectName(QStringLiteral("register.login"));
    m_email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_nameGap->setFixedHeight(fieldGap());

    auto* suffixRow = new QHBoxLayout(m_suffixPart);
    suffixRow->setContentsMargins(0, 0, 0, 0);
    suffixRow->setSpacing(spacing().tight);
    suffixRow->addWidget(m_at);
    suffixRow->addWidget(m_suffix);
    m_suffix->setFrame(false);
    m_suffix->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    attachFieldParts(m_email, nullptr, m_suffixPart);

    auto* codeLayout = new QHBoxLayout(m_codeRow);
    codeLayout->setContentsMargins(0, fieldGap(), 0, 0);
    codeLayout->setSpacing(spacing().regular);
    codeLayout->addWidget(m_code, 1);
    codeLayout->addLayout(besideField(m_code, m_send));
    m_codeRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // Tight enough that the fullest form (name, code and invite fields) keeps its submit button in
    // a 700 px window.
    QVBoxLayout* form = m_frame.form;
    form->addSpacing(spacing().tight);
    form->addWidget(m_title);
    form->addSpacing(spacing().wide);
    form->addWidget(m_name);
    form->addWidget(m_nameGap);
    form->addWidget(m_email);
    form->addWidget(m_codeRow);
    form->addSpacing(fieldGap());
    form->addWidget(m_password);
    form->addSpacing(fieldGap());
    form->addWidget(m_confirm);
    form->addSpacing(fieldGap());
    form->addWidget(m_invite);
    form->addSpacing(spacing().page);
    form->addWidget(m_submit);
    form->addSpacing(spacing().section);
    form->addStretch();
    m_frame.bottom->addWidget(m_login, 0, Qt::AlignHCenter);

    connect(m_name, &TextField::textChanged, &m_state, &RegisterState::setName);
    connect(m_email, &TextField::textChanged, &m_state, &RegisterState::setEmail);
    connect(m_password, &TextField::textChanged, &m_state, &RegisterState::setPassword);
    connect(m_confirm, &TextField::textChanged, &m_state, &RegisterState::setConfirmPassword);
    connect(m_invite, &TextField::textChanged, &m_state, &RegisterState::setInviteCode);
    connect(m_code, &TextField::textChanged, &m_state, &RegisterState::setEmailCode);
    connect(m_suffix, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            m_state.selectSuffix(m_suffix->itemText(index));
    });
    connect(m_eye, &QAbstractButton::clicked, &m_state, &RegisterState::toggleObscure);
    connect(m_confirmEye, &QAbstractButton::clicked, &m_state, &RegisterState::toggleObscureConfirm);
    connect(m_send, &QAbstractButton::clicked, this,
            [this] { run("[RegisterScreen] 发送验证码异常: ", &m_state, &RegisterState::sendCode); });
    connect(m_submit, &QAbstractButton::clicked, this,
            [this] { run("[RegisterScreen] 注册异常: ", &m_state, &RegisterState::submit); });
    connect(m_login, &QAbstractButton::clicked, &m_state, &RegisterState::openLogin);
    connect(&m_state, &RegisterState::changed, this, &RegisterView::sync);
    retranslate();
    restyle();
    sync();
}

void RegisterView::sync() {
    const bool loading = m_state.isLoadingConfig();
    m_frame.body->setVisible(!loading);
    m_spinner->setVisible(loading);
    m_name->setVisible(m_state.showsNameField());
    m_nameGap->setVisible(m_state.showsNameField());
    const QStringList suffixes = m_state.emailSuffixes();
    QStringList shown;
    for (int i = 0; i < m_suffix->count(); ++i)
        shown.append(m_suffix->itemText(i));
    if (shown != suffixes) {
        m_suffix->clear();
        m_suffix->addItems(suffixes);
    }
    m_suffix->setCurrentIndex(suffixes.indexOf(m_state.selectedSuffix().value_or(QString())));
    if (m_suffixPart->isVisibleTo(m_email) != !suffixes.isEmpty()) {
        m_suffixPart->setVisible(!suffixes.isEmpty());
        retranslate();
        QResizeEvent again(m_email->size(), m_email->size());
        QCoreApplication::sendEvent(m_email, &again);
    }
    if (m_codeRow->isVisibleTo(this) != m_state.emailCodeRequired()) {
        m_codeRow->setVisible(m_state.emailCodeRequired());
        // Shown late, the row takes the field's height as it is now styled.
        m_codeRow->layout()->invalidate();
        m_codeRow->updateGeometry();
    }
    m_send->setState(m_state.isSendingCode(), m_state.countdown());
    syncEye(m_password, m_eye, m_state.obscurePassword());
    syncEye(m_confirm, m_confirmEye, m_state.obscureConfirm());
    m_invite->setPlaceholder(m_state.inviteRequired() ? textsFor(this).inviteCodeRequired()
                                                      : textsFor(this).inviteCodeOptional());
    m_submit->setBusy(m_state.isLoading());
    m_name->setText(m_state.name());
    m_email->setText(m_state.email());
    m_password->setText(m_state.password());
    m_confirm->setText(m_state.confirmPassword());
    m_invite->setText(m_state.inviteCode());
    m_code->setText(m_state.emailCode());
}

void RegisterView::retranslate() {
    const S& s = textsFor(this);
    m_title->setText(s.registerText());
    m_name->setPlaceholder(s.nickname());
    m_email->setPlaceholder(m_state.emailSuffixes().isEmpty() ? s.email() : s.emailUsername());
    m_code->setPlaceholder(s.emailVerificationCode());
    m_send->setText(s.sendCode());
    m_password->setPlaceholder(s.password());
    m_confirm->setPlaceholder(s.confirmPassword());
    m_invite->setPlaceholder(m_state.inviteRequired() ? s.inviteCodeRequired() : s.inviteCodeOptional());
    m_submit->setText(s.registerAction());
    m_login->setTexts(s.alreadyHaveAccount(), s.login());
    m_frame.language->setToolTip(s.language());
}

void RegisterView::restyle() {
    const bool dark = AppTheme::current().dark;
    styleLabel(m_title, textSize().headlineMedium, 700, titleColor(dark));
    styleLabel(m_at, textSize().bodyLarge, 400, palette::greyText());
    m_suffix->setFont(appFont(textSize().bodyMedium, 400));
    QPalette menu = m_suffix->palette();
    menu.setColor(QPalette::Base, dark ? AppTheme::current().configured(&ThemeConfig::darkSurfaceVariant)
                                       : QColor(Qt::white));
    menu.setColor(QPalette::Button, Qt::transparent);
    menu.setColor(QPalette::ButtonText, titleColor(dark));
    menu.setColor(QPalette::Text, titleColor(dark));
    m_suffix->setPalette(menu);
    for (TextField* field : {m_name, m_email, m_code, m_password, m_confirm, m_invite})
        styleAuthField(field, dark);
    // The code row is laid out while hidden; its field keeps the height the others have, and grows
    // with a hint that moves under it.
    m_code->setMinimumHeight(m_code->sizeHint().height());
    m_codeRow->setMinimumHeight(fieldGap() + qMax(m_code->sizeHint().height(), m_send->height()));
    // The drop-down shows only its value and arrow inside the field; its menu keeps the screen's surface.
    const QString text = titleColor(dark).name(QColor::HexArgb);
    const QString menuFill = dark ? AppTheme::current().configured(&ThemeConfig::darkSurfaceVariant).name()
                                  : swatches().white.name();
    m_suffix->setStyleSheet(
        QStringLiteral("QComboBox{background:transparent;border:none;color:%1;padding:0 4px;}"
                       "QComboBox QAbstractItemView{background:%2;color:%1;border-radius:%3px;"
                       "outline:none;padding:4px;}")
            .arg(text, menuFill)
            .arg(radii().tile));
    m_frame.restyle();
    for (QWidget* w : findChildren<QWidget*>())
        w->update();
    update();
}

void RegisterView::resizeEvent(QResizeEvent*) {
    m_spinner->move((width() - 36) / 2, (height() - 36) / 2);
}

// ---- forgot password ----------------------------------------------------------------------

ForgotPasswordView::ForgotPasswordView(ForgotPasswordState& state, ThemeProvider& theme, bool languageButton,
                                       QWidget* parent)
    : View(parent), m_state(state),
      m_frame(buildSignInFrame(this, QStringLiteral("forgot"), theme, languageButton)), m_title(new QLabel),
      m_hint(new QLabel), m_email(formField(QStringLiteral("forgot.email"))),
      m_password(passwordField(QStringLiteral("forgot.password"))),
      m_eye(addEyeButton(m_password, QStringLiteral("forgot.password.eye"))),
      m_code(formField(QStringLiteral("forgot.code"))), m_send(new SendCodeButton),
      m_submit(new SignInSubmitButton), m_back(new BackLink) {
    setObjectName(QStringLiteral("forgot"));
    m_title->setObjectName(QStringLiteral("forgot.title"));
    m_title->setWordWrap(true); // long in some languages at the title's size
    m_send->setObjectName(QStringLiteral("forgot.sendCode"));
    m_submit->setObjectName(QStringLiteral("forgot.submit"));
    m_back->setObjectName(QStringLiteral("forgot.back"));
    m_back->setCursor(Qt::PointingHandCursor);
    m_hint->setWordWrap(true);
    m_email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);

    QVBoxLayout* form = m_frame.form;
    form->addSpacing(accountStyle().forgotTop);
    form->addWidget(m_title);
    form->addSpacing(spacing().small);
    form->addWidget(m_hint);
    form->addSpacing(accountStyle().headingGap);
    form->addWidget(m_email);
    form->addSpacing(spacing().roomy);
    form->addWidget(m_password);
    form->addSpacing(spacing().roomy);
    auto* codeRow = new QHBoxLayout;
    codeRow->setSpacing(spacing().regular);
    codeRow->addWidget(m_code, 1);
    codeRow->addLayout(besideField(m_code, m_send));
    form->addLayout(codeRow);
    form->addSpacing(accountStyle().forgotSubmitGap);
    form->addWidget(m_submit);
    form->addStretch();
    m_frame.bottom->addWidget(m_back, 0, Qt::AlignHCenter);

    connect(m_email, &TextField::textChanged, &m_state, &ForgotPasswordState::setEmail);
    connect(m_password, &TextField::textChanged, &m_state, &ForgotPasswordState::setNewPassword);
    connect(m_code, &TextField::textChanged, &m_state, &ForgotPasswordState::setCode);
    connect(m_eye, &QAbstractButton::clicked, &m_state, &ForgotPasswordState::toggleObscure);
    connect(m_send, &QAbstractButton::clicked, this, [this] {
        run("[ForgotPasswordScreen] 发送验证码异常: ", &m_state, &ForgotPasswordState::sendCode);
    });
    connect(m_submit, &QAbstractButton::clicked, this,
            [this] { run("[ForgotPasswordScreen] 重置密码异常: ", &m_state, &ForgotPasswordState::submit); });
    connect(m_back, &QAbstractButton::clicked, &m_state, &ForgotPasswordState::openLogin);
    connect(&m_state, &ForgotPasswordState::changed, this, &ForgotPasswordView::sync);
    retranslate();
    restyle();
    sync();
}

void ForgotPasswordView::sync() {
    m_email->setText(m_state.email());
    m_password->setText(m_state.newPassword());
    m_code->setText(m_state.code());
    syncEye(m_password, m_eye, m_state.obscurePassword());
    m_send->setState(m_state.isSendingCode(), m_state.countdown());
    m_submit->setBusy(m_state.isLoading());
}

void ForgotPasswordView::retranslate() {
    const S& s = textsFor(this);
    m_title->setText(s.forgotPassword());
    m_hint->setText(s.resetPasswordEmailHint());
    m_email->setPlaceholder(s.email());
    m_password->setPlaceholder(s.newPasswordLower());
    m_code->setPlaceholder(s.emailVerificationCode());
    m_send->setText(s.sendCode());
    m_submit->setText(s.resetPassword());
    m_back->setText(s.backToLogin());
    m_back->updateGeometry();
    m_frame.language->setToolTip(s.language());
}

void ForgotPasswordView::restyle() {
    const bool dark = AppTheme::current().dark;
    styleLabel(m_title, textSize().headlineMedium, 700, titleColor(dark));
    styleLabel(m_hint, textSize().bodyMedium, 400, palette::greyText());
    for (TextField* field : {m_email, m_password, m_code})
        styleAuthField(field, dark);
    m_frame.restyle();
    for (QWidget* w : findChildren<QWidget*>())
        w->update();
    update();
}

// ---- change password ----------------------------------------------------------------------

ChangePasswordView::ChangePasswordView(ChangePasswordState& state, QWidget* parent)
    : View(parent), m_state(state), m_background(new ThemedBackground(1, this)),
      m_header(new PageHeader(QStringLiteral("changePassword"))), m_title(new QLabel), m_hint(new QLabel),
      m_current(passwordField(QStringLiteral("changePassword.current"))),
      m_new(passwordField(QStringLiteral("changePassword.new"))),
      m_confirm(passwordField(QStringLiteral("changePassword.confirm"))),
      m_newEye(new IconButton(Icon::visibilityOff, 20)),
      m_confirmEye(new IconButton(Icon::visibilityOff, 20)), m_change(new ChangeButton),
      m_rulesHeading(new QLabel) {
    setObjectName(QStringLiteral("changePassword"));
    m_background->lower();
    m_newEye->setObjectName(QStringLiteral("changePassword.new.eye"));
    m_confirmEye->setObjectName(QStringLiteral("changePassword.confirm.eye"));
    m_change->setObjectName(QStringLiteral("changePassword.submit"));
    m_header->onBack = [this] {
        if (Navigator* nav = Navigator::of(this))
            nav->pop();
    };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, kTopInset, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The form scrolls by wheel and touch; a stock bar would cut into the painted page.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    auto* body = new QVBoxLayout(page);
    body->setContentsMargins(spacing().page, spacing().page, spacing().page, spacing().page);
    body->setSpacing(0);
    body->addWidget(m_title);
    body->addSpacing(spacing().small);
    m_hint->setWordWrap(true);
    body->addWidget(m_hint);
    body->addSpacing(accountStyle().headingGap);
    const auto addField = [&](TextField* field, IconButton* eye, int gapAfter) {
        auto* caption = new QLabel;
        m_captions.append(caption);
        body->addWidget(caption);
        body->addSpacing(spacing().small);
        auto* icon = new FieldIcon(Icon::lock);
        m_prefixIcons.append(icon);
        if (eye)
            eye->setFixedSize(40, 40);
        attachFieldParts(field, icon, eye);
        body->addWidget(field);
        body->addSpacing(gapAfter);
    };
    addField(m_current, nullptr, spacing().wide);
    addField(m_new, m_newEye, spacing().wide);
    addField(m_confirm, m_confirmEye, spacing().section);
    body->addWidget(m_change);
    body->addSpacing(accountStyle().headingGap);
    auto* card = new ThemedCard(nullptr, {spacing().wide, spacing().wide, spacing().wide, spacing().compact},
                                {0, 0, 0, 0});
    auto* heading = new QHBoxLayout;
    heading->setSpacing(spacing().small);
    auto* headingIcon = new QLabel;
    headingIcon->setObjectName(QStringLiteral("changePassword.rules.icon"));
    headingIcon->setFixedSize(18, 18);
    m_prefixIcons.append(headingIcon);
    heading->addWidget(headingIcon);
    heading->addWidget(m_rulesHeading, 1);
    card->contentLayout()->addLayout(heading);
    card->contentLayout()->addSpacing(spacing().regular);
    for (int i = 0; i < 3; ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        auto* bullet = new QLabel(QStringLiteral("• "));
        auto* text = new QLabel;
        text->setWordWrap(true);
        row->addWidget(bullet, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        m_bullets.append(bullet);
        m_rules.append(text);
        card->contentLayout()->addLayout(row);
        card->contentLayout()->addSpacing(spacing().snug);
    }
    body->addWidget(card);
    body->addSpacing(accountStyle().formEnd);
    body->addStretch();
    scroll->setWidget(page);
    seeThrough(scroll, page);
    column->addWidget(scroll, 1);

    connect(m_current, &TextField::textChanged, &m_state, &ChangePasswordState::setCurrentPassword);
    connect(m_new, &TextField::textChanged, &m_state, &ChangePasswordState::setNewPassword);
    connect(m_confirm, &TextField::textChanged, &m_state, &ChangePasswordState::setConfirmPassword);
    connect(m_newEye, &QAbstractButton::clicked, &m_state, &ChangePasswordState::toggleObscureNew);
    connect(m_confirmEye, &QAbstractButton::clicked, &m_state, &ChangePasswordState::toggleObscureConfirm);
    connect(m_change, &QAbstractButton::clicked, this,
            [this] { run("[ChangePasswordScreen] 改密异常: ", &m_state, &ChangePasswordState::submit); });
    connect(&m_state, &ChangePasswordState::changed, this, &ChangePasswordView::sync);
    retranslate();
    restyle();
    sync();
}

void ChangePasswordView::sync() {
    m_current->setText(m_state.currentPassword());
    m_new->setText(m_state.newPassword());
    m_confirm->setText(m_state.confirmPassword());
    m_current->setPassword(true);
    syncEye(m_new, m_newEye, m_state.obscureNew());
    syncEye(m_confirm, m_confirmEye, m_state.obscureConfirm());
    m_confirm->setError(m_state.confirmError());
    static_cast<ChangeButton*>(m_change)->setState(m_state.isFormValid(), m_state.isLoading());
}

void ChangePasswordView::retranslate() {
    const S& s = textsFor(this);
    m_header->setTitle(s.changePassword());
    m_title->setText(s.changePassword());
    m_hint->setText(s.enterCurrentAndNewPassword());
    const QStringList captions{s.currentPassword(), s.newPassword(), s.confirmNewPassword()};
    for (int i = 0; i < m_captions.size(); ++i)
        m_captions[i]->setText(captions.at(i));
    m_current->setPlaceholder(s.enterCurrentPassword());
    m_new->setPlaceholder(s.enterNewPasswordMin8());
    m_confirm->setPlaceholder(s.reenterNewPassword());
    m_change->setText(s.confirmChange());
    m_rulesHeading->setText(s.passwordRequirements());
    const QStringList rules{s.newPasswordMin8(), s.passwordRecommendation(), s.reloginWithNewPassword()};
    for (int i = 0; i < m_rules.size(); ++i)
        m_rules[i]->setText(rules.at(i));
    sync();
}

void ChangePasswordView::restyle() {
    const bool dark = AppTheme::current().dark;
    styleLabel(m_title, textSize().headlineSmall, 700, titleColor(dark));
    styleLabel(m_hint, textSize().bodyMedium, 400, palette::greyText());
    for (QLabel* caption : m_captions)
        styleLabel(caption, textSize().bodyMedium, 500,
                   dark ? withAlpha(Qt::white, accountStyle().mutedText) : swatches().grey700);
    for (TextField* field : {m_current, m_new, m_confirm})
        styleAuthField(field, dark);
    const auto eyeColor = [] {
        return AppTheme::current().dark ? withAlpha(Qt::white, accountStyle().hintText) : swatches().grey400;
    };
    m_newEye->setIconColor(eyeColor);
    m_confirmEye->setIconColor(eyeColor);
    styleLabel(m_rulesHeading, textSize().callout, 600, titleColor(dark));
    for (QLabel* bullet : m_bullets)
        styleLabel(bullet, textSize().footnote, 400,
                   dark ? withAlpha(Qt::white, accountStyle().hintText) : swatches().grey500);
    for (QLabel* rule : m_rules)
        styleLabel(rule, textSize().footnote, 400, palette::greyText());
    if (auto* icon = qobject_cast<QLabel*>(m_prefixIcons.last())) {
        QPixmap pix(18 * devicePixelRatio(), 18 * devicePixelRatio());
        pix.setDevicePixelRatio(devicePixelRatio());
        pix.fill(Qt::transparent);
        QPainter p(&pix);
        p.setRenderHint(QPainter::Antialiasing);
        paintIcon(p, QRectF(0, 0, 18, 18), Icon::info, palette::primary(), 18);
        p.end();
        icon->setPixmap(pix);
    }
    m_header->restyle();
    for (QWidget* w : findChildren<QWidget*>())
        w->update();
    update();
}

void ChangePasswordView::resizeEvent(QResizeEvent*) {
    m_background->setGeometry(rect());
}

QWidget* makePasswordChangedDialog(const S& messages, std::function<void()> done) {
    return new PasswordChangedDialog(messages, std::move(done));
}

// ---- routes -------------------------------------------------------------------------------

namespace {
// The texts of the screen's own tree, read when a message is needed.
std::function<const S&()> messagesOf(std::shared_ptr<QPointer<QWidget>> where) {
    return [where]() -> const S& { return where->isNull() ? currentMessages() : textsFor(where->data()); };
}

std::function<QCoro::Task<ApiResult<PanelConfig>>()> panelConfigOf(AppServices* app) {
    if (!app->panel)
        return {};
    return [app] { return app->panel->commApi().getPanelConfig(); };
}

std::function<QCoro::Task<ApiResult<bool>>(QString, QString)> sendCodeOf(AppServices* app) {
    return [app](QString email, QString scene) -> QCoro::Task<ApiResult<bool>> {
        if (!app->panel)
            co_return ApiResult<bool>::failure(QString());
        co_return co_await app->panel->commApi().sendEmailCode(email, scene);
    };
}
} // namespace

void registerPasswordRoutes(Navigator& navigator, ThemeProvider& theme) {
    Navigator* nav = &navigator;
    ThemeProvider* themeProvider = &theme;
    navigator.addRoute(
        QString::fromLatin1(RegisterState::route),
        [nav, themeProvider](AppServices& services, const QVariant&) -> QWidget* {
            AppServices* app = &services;
            AppConfigService* config = app->config;
            auto where = std::make_shared<QPointer<QWidget>>();
            RegisterPorts ports;
            ports.isSspanelMetron = [config] { return config && config->isSspanelMetron(); };
            ports.isPpanel = [config] { return config && config->isPpanel(); };
            ports.panelConfig = panelConfigOf(app);
            ports.sspanelSuffixes = [config] {
                return config ? config->sspanelRegisterEmailSuffixes() : QStringList();
            };
            ports.sspanelInviteForce = [config] { return config && config->sspanelRegisterInviteForce(); };
            ports.sspanelEmailVerify = [config] { return config && config->sspanelRegisterEmailVerify(); };
            ports.sendCode = sendCodeOf(app);
            ports.registerAccount = [app](RegisterRequest r) -> QCoro::Task<AuthResult> {
                if (!app->auth)
                    co_return AuthResult::failure(QString());
                co_return co_await app->auth->registerAccount(r.email, r.password, r.emailCode, r.inviteCode,
                                                              r.username);
            };
            ports.apiBaseUrl = [config] { return config ? config->apiBaseUrl() : QString(); };
            ports.messages = messagesOf(where);
            ports.clock = app->clock;
            auto* state = new RegisterState(std::move(ports), *nav, nav->toast());
            auto* view = new RegisterView(*state, *themeProvider, config && config->i18nEnabled());
            *where = view;
            state->setParent(view);
            startDetached(QStringLiteral("[RegisterScreen] 加载面板配置失败: "),
                          [state] { return state->loadPanelConfig(); });
            return view;
        });
    navigator.addRoute(
        QString::fromLatin1(ForgotPasswordState::route),
        [nav, themeProvider](AppServices& services, const QVariant&) -> QWidget* {
            AppServices* app = &services;
            AppConfigService* config = app->config;
            auto where = std::make_shared<QPointer<QWidget>>();
            ForgotPasswordPorts ports;
            ports.isPpanel = [config] { return config && config->isPpanel(); };
            ports.resetUnavailable = [config] { return config && config->isSspanelMetron(); };
            ports.panelConfig = panelConfigOf(app);
            ports.sendCode = sendCodeOf(app);
            ports.resetPassword = [app](QString e, QString c, QString p) -> QCoro::Task<AuthResult> {
                if (!app->auth)
                    co_return AuthResult::failure(QString());
                co_return co_await app->auth->resetPassword(e, c, p);
            };
            if (app->tokens)
                ports.isLoggedIn = [app] { return app->tokens->isLoggedIn(); };
            ports.apiBaseUrl = [config] { return config ? config->apiBaseUrl() : QString(); };
            ports.messages = messagesOf(where);
            ports.clock = app->clock;
            auto* state = new ForgotPasswordState(std::move(ports), *nav, nav->toast());
            auto* view = new ForgotPasswordView(*state, *themeProvider, config && config->i18nEnabled());
            *where = view;
            state->setParent(view);
            return view;
        });
    navigator.addRoute(QString::fromLatin1(ChangePasswordState::route),
                       [nav](AppServices& services, const QVariant&) -> QWidget* {
                           AppServices* app = &services;
                           auto where = std::make_shared<QPointer<QWidget>>();
                           ChangePasswordPorts ports;
                           ports.changePassword = [app](QString newPassword,
                                                        QString oldPassword) -> QCoro::Task<ApiResult<bool>> {
                               if (!app->panel)
                                   co_return ApiResult<bool>::failure(QString());
                               co_return co_await app->panel->userApi().changePassword(newPassword,
                                                                                       oldPassword);
                           };
                           ports.messages = messagesOf(where);
                           ports.showSuccessDialog = [nav, messages = ports.messages]() -> QCoro::Task<> {
                               QWidget* dialog = makePasswordChangedDialog(messages(), [nav] { nav->pop(); });
                               const QString id = QStringLiteral("changePassword.success");
                               QCoro::Task<QVariant> shown = nav->presentDialog(dialog, id);
                               const QVariant closed = co_await std::move(shown);
                               Q_UNUSED(closed);
                           };
                           // The local sign-out: the session, the cached user and the user state holder.
                           ports.signOut = [app]() -> QCoro::Task<> {
                               if (app->auth)
                                   co_await app->auth->logout();
                               if (app->user)
                                   co_await app->user->logout();
                           };
                           auto* state = new ChangePasswordState(std::move(ports), *nav, nav->toast());
                           auto* view = new ChangePasswordView(*state);
                           *where = view;
                           state->setParent(view);
                           return view;
                       });
}
