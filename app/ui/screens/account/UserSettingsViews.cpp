/*
 * Builds the account settings page: switch cards, a Telegram card and an automatic renewal card,
 * drawn over a UserSettingsState that holds the values and makes the writes. The state's changed
 * signal runs sync, which compares a key of the facts that shape the layout with the one last
 * built for, and then either rebuilds the content or updates the switches in place. Clicks go the
 * other way, from the buttons into the state. The small widgets paint themselves and hold just
 * what they show. The factory functions fill in the ports, tie the state's lifetime to the view
 * and start the first load.
 */
#include "ui/screens/account/UserSettingsViews.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"

#include "auth/UserProvider.h"
#include "base/Async.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "panel/ApiRegistry.h"
#include "shell/AppServices.h"
#include "ui/common/Colors.h"
#include "ui/common/ExternalUrl.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Pill.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/state/account/ProfileState.h"
#include "ui/theme/AppTheme.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
namespace keys = usersettingkeys;

// Asks the current theme on each call, so code that calls it while painting follows a theme change
// without being rebuilt.
QColor telegramBlue() {
    return AppTheme::current().configured(&ThemeConfig::brandTelegram);
}
// White over a dark theme and black over a light one, each at its own alpha from the account
// style, so the line is a tint of the card beneath it and not a fixed grey.
QColor dividerColor() {
    return AppTheme::current().dark ? withAlpha(Qt::white, accountStyle().dividerDark)
                                    : withAlpha(Qt::black, accountStyle().dividerLight);
}

// Backs ClipboardPort with the application's clipboard. It holds no state, so one shared instance
// can serve each page that brings no clipboard of its own.
class SystemClipboard : public ClipboardPort {
public:
    void setText(const QString& text) override {
        // A null clipboard makes the copy a silent no-op.
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    }
};

// A thin line between rows.
class Divider : public QWidget {
public:
    // The inset is the gap left free at the leading edge; 0 draws the line across the full width.
    explicit Divider(int inset = 0) : m_inset(inset) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // The gap moves to the right in a right-to-left layout: with a width of 300 and an inset
        // of 70 the line covers 70 to 300 left to right, and 0 to 230 right to left.
        p.fillRect(QRect(rtl ? 0 : m_inset, 0, width() - m_inset, 1), dividerColor());
    }

private:
    int m_inset;
};

// The page's switch: drawn at 70 % of 55 x 30, a spinner in its place while its write runs.
class SettingSwitch : public QAbstractButton {
public:
    // The button is not made checkable: the value is a plain field that changes only through
    // setValue, so a click by itself flips nothing and its handler decides what is shown.
    SettingSwitch() : m_spinner(new Spinner(16, 2, this)) {
        setFixedSize(39, 21);
        setCursor(Qt::PointingHandCursor);
        m_spinner->setColorFunction(palette::primary);
        // Integer division centres the 16 px spinner in the 39 x 21 box at (11, 2).
        m_spinner->setGeometry((width() - 16) / 2, (height() - 16) / 2, 16, 16);
        m_spinner->hide();
    }
    bool value() const { return m_value; }
    bool busy() const { return m_busy; }
    void setValue(bool on) {
        m_value = on;
        update();
    }
    // Swaps the drawn switch for the spinner and back, while m_value is kept. It does not disable
    // the button, so a click handler has to test busy() itself.
    void setBusy(bool busy) {
        m_busy = busy;
        m_spinner->setVisible(busy);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The spinner is a child widget painted on top, so leaving the switch undrawn keeps the
        // track from showing behind it.
        if (m_busy)
            return;
        const AppTheme& t = AppTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QColor track = m_value
                                 ? withAlpha(palette::primary(), accountStyle().toggleOn)
                                 : (t.dark ? withAlpha(Qt::white, accountStyle().toggleOffDark)
                                           : withAlpha(swatches().grey500, accountStyle().toggleOffLight));
        p.setBrush(track);
        p.drawRoundedRect(QRectF(rect()), accountStyle().toggleRadius, accountStyle().toggleRadius);
        // The knob keeps a 2 px margin: at a height of 21 its diameter is 17, and at a width of 39
        // its left edge is at 2 or at 20.
        const qreal d = height() - 4;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // On sits at the trailing edge. The comparison works as an exclusive or: on is at the
        // right in left-to-right and at the left in right-to-left, and off takes the opposite side
        // in each.
        const bool atEnd = m_value != rtl;
        const qreal x = atEnd ? width() - 2 - d : 2;
        p.setBrush(m_value ? palette::primary() : swatches().grey500);
        p.drawEllipse(QRectF(x, 2, d, d));
    }

private:
    Spinner* m_spinner;
    bool m_value = false;
    bool m_busy = false;
};

// A rounded chip that runs its action: a link in the Telegram colour, or a copy chip in monospace.
class Chip : public QAbstractButton {
public:
    Chip(const QString& text, bool copy) : m_copy(copy) {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        // Kept as a member because sizeHint and paintEvent must measure and draw with the same
        // font. It is fixed at construction, unlike the colours, which are read on each paint.
        m_font = copy ? QFont(QStringLiteral("monospace")) : appFont(textSize().footnote, 500);
        if (copy) {
            // The style hint lets Qt fall back to another fixed-width font where no family is
            // called monospace.
            m_font.setStyleHint(QFont::Monospace);
            m_font.setPixelSize(AppTheme::current().fontSizes.copyValue);
        }
    }
    // Must agree with the offsets in paintEvent: 12 px at each side, plus a 14 px icon and a 4 px
    // gap on a copy chip. A copy text 50 px wide gives 50 + 18 + 24 = 92; painting then starts the
    // text at 30 and leaves it 92 - 30 - 12 = 50 px.
    QSize sizeHint() const override {
        const QFontMetrics fm(m_font);
        const int icon = m_copy ? 14 + 4 : 0;
        return {fm.horizontalAdvance(text()) + icon + 24, fm.height() + 12};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppTheme& t = AppTheme::current();
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QColor fill = m_copy ? (t.dark ? withAlpha(Qt::white, accountStyle().controlFillDark)
                                             : withAlpha(Qt::black, accountStyle().copyChipLight))
                                   : withAlpha(telegramBlue(), accountStyle().iconTile);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), radii().small, radii().small);
        const QColor ink = m_copy ? palette::slateText() : telegramBlue();
        // Commands and names read left to right in every locale.
        qreal x = 12;
        if (m_copy) {
            paintIcon(p, QRectF(x, (height() - 14) / 2.0, 14, 14), Icon::copy, palette::slateMutedText(), 14);
            x += 18;
        }
        p.setFont(m_font);
        p.setPen(ink);
        texts.draw(p, QRectF(x, 0, width() - x - 12, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    bool m_copy;
    QFont m_font;
};

// The numbered circle of a step.
class StepNumber : public QWidget {
public:
    explicit StepNumber(const QString& number) : m_number(number) { setFixedSize(24, 24); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::primary());
        p.drawEllipse(QRectF(rect()));
        p.setPen(Qt::white);
        p.setFont(appFont(textSize().bodySmall, 700));
        texts.draw(p, rect(), Qt::AlignCenter, m_number);
    }

private:
    QString m_number;
};

// The Telegram badge: a diagonal gradient from the brand colour towards blue.
class TelegramBadge : public QWidget {
public:
    TelegramBadge() { setFixedSize(48, 48); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor from = telegramBlue();
        const QColor blue = swatches().telegramDeep;
        // The end colour is the midpoint of the two, channel by channel, so the gradient stops
        // halfway to the second colour: reds of 0.2 and 0.0 would meet at 0.1.
        QColor to;
        to.setRgbF((from.redF() + blue.redF()) / 2, (from.greenF() + blue.greenF()) / 2,
                   (from.blueF() + blue.blueF()) / 2);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, from);
        g.setColorAt(1, to);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(rect()), radii().tile, radii().tile);
        paintIcon(p, QRectF(rect()), Icon::send, Qt::white, 28, layoutDirection() == Qt::RightToLeft);
    }
};

// The bound / not-bound chip.
class StatusChip : public QWidget {
public:
    // Text and colour are fixed for the chip's life; a new bound state or theme reaches the page
    // by a rebuild that makes a new chip.
    StatusChip(const QString& text, QColor color) : m_text(text), m_color(color) {
        // Has to be the font paintEvent uses: the fixed size leaves 10 px at each side and 4 px
        // above and below the text as measured here.
        const QFontMetrics fm(appFont(textSize().bodySmall, 600));
        setFixedSize(fm.horizontalAdvance(text) + 20, fm.height() + 8);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(m_color, accountStyle().iconTile));
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.setPen(m_color);
        p.setFont(appFont(textSize().bodySmall, 600));
        texts.draw(p, rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    QColor m_color;
};

// The red outlined unbind button.
class UnbindButton : public QAbstractButton {
public:
    explicit UnbindButton(const QString& text) {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        // Only the height is fixed: the text's height plus 12 px above and below. The width comes
        // from the layout, so paintEvent centres the contents itself.
        setFixedHeight(QFontMetrics(appFont(textSize().bodyMedium, 600)).height() + 24);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor red(swatches().danger);
        p.setPen(QPen(red, 1));
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset puts the middle of the 1 px pen on pixel centres, so the outline is
        // not cut at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radii().control, radii().control);
        const QFont font = appFont(textSize().bodyMedium, 600);
        const int textWidth = QFontMetrics(font).horizontalAdvance(text());
        // Icon (18), gap (8) and text are centred as one group. In a width of 300 a 74 px text
        // makes a group of 100 that starts at 100: the icon takes 100 to 118 and the text 126 to
        // 200. Right to left, the text takes 100 to 174 and the icon 182 to 200.
        const qreal total = 18 + 8 + textWidth;
        const qreal left = (width() - total) / 2;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QRectF iconBox(rtl ? left + total - 18 : left, (height() - 18) / 2.0, 18, 18);
        paintIcon(p, iconBox, Icon::linkOff, red, 18, rtl);
        p.setFont(font);
        p.setPen(red);
        const QRectF textBox(rtl ? left : left + 26, 0, textWidth, height());
        texts.draw(p, textBox, Qt::AlignCenter, text());
    }
};

// The colour is written into the label here and not looked up again, so a theme change needs a new
// label.
QWidget* sectionHeading(const QString& text, const QString& objectName) {
    QLabel* l = plainLabel(nullptr, objectName, false);
    l->setText(text);
    styleLabel(l, textSize().bodyMedium, 600, palette::slateMutedText());
    return l;
}
} // namespace

// The view keeps a reference to the state, so the state has to stay alive for as long as the view
// uses it. The header gets its parent when the column layout takes it.
UserSettingsView::UserSettingsView(UserSettingsState& state, QWidget* parent)
    : View(parent), m_state(state), m_background(new ThemedBackground(1, this)),
      m_header(new PageHeader(QStringLiteral("userSettings"))), m_body(nullptr) {
    setObjectName(QStringLiteral("userSettings"));
    // The background is outside the layout and sized in resizeEvent; lowering it keeps it beneath
    // the header and the scroll area.
    m_background->lower();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, kTopInset, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    QScrollArea* scroll = transparentScrollArea(QStringLiteral("userSettings.scroll"));
    // The page scrolls by wheel and touch; a stock bar would cut into the painted cards.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    page->setAttribute(Qt::WA_TranslucentBackground);
    // The page gets its layout before setWidget: QScrollArea requires that order, and a layout
    // added later would leave the page invisible.
    m_body = new QVBoxLayout(page);
    m_body->setContentsMargins(spacing().page, spacing().page, spacing().page, spacing().page);
    m_body->setSpacing(0);
    scroll->setWidget(page);
    column->addWidget(scroll, 1);
    connect(&m_state, &UserSettingsState::changed, this, &UserSettingsView::sync);
    // Also does the first build: m_content is still null, so sync goes straight to rebuild.
    retranslate();
}

// Joins the facts that decide which rows and cards exist, for example 1|1|0|0||1 when isPpanel
// holds, Telegram is shown but not bound, there is no bot name and renewal is shown. Switch values
// are not part of it, so a flipped switch alone causes no rebuild. A new condition in rebuild
// needs its fact added here, or the page keeps the old layout when that fact changes.
QString UserSettingsView::structureKey() const {
    return QStringList{
        QString::number(m_state.isPpanel()),        QString::number(m_state.showsTelegramSection()),
        QString::number(m_state.isTelegramBound()), QString::number(m_state.unbindsInApp()),
        m_state.botUsername().value_or(QString()),  QString::number(m_state.showsAutoRenewal())}
        .join(QLatin1Char('|'));
}

// Brings the page in line with the state, by the cheap path of setting switch values when the
// layout still fits and by a rebuild when it does not.
void UserSettingsView::sync() {
    const QString key = structureKey();
    if (key != m_builtFor || !m_content) {
        rebuild();
        return;
    }
    // The switches follow the user record, except one whose write is still running.
    for (auto* sw : m_content->findChildren<QAbstractButton*>()) {
        const QString name = sw->objectName();
        // Chips and the unbind button are QAbstractButtons too. The name prefix is what makes the
        // cast below valid: switchRow gives it to a SettingSwitch and nothing else here uses it.
        // SettingSwitch has no Q_OBJECT, so a search by that type could not tell it from other
        // buttons.
        if (!name.startsWith(QLatin1String("userSettings.switch.")))
            continue;
        auto* s = static_cast<SettingSwitch*>(sw);
        // What follows the prefix is the setting key, as switchRow wrote it. A busy switch gets
        // its final value from its own click handler when the write ends.
        if (!s->busy())
            s->setValue(m_state.switchValue(name.mid(int(qstrlen("userSettings.switch.")))));
    }
}

// Throws the old content away and builds it from the state as it is now. The widgets are new after
// each call, so a pointer to one that is used later has to be guarded, as in the switch handler.
void UserSettingsView::rebuild() {
    // Deleting at once also takes the old content out of m_body, so old and new never stand in the
    // page together.
    if (m_content)
        delete m_content.data();
    m_builtFor = structureKey();
    const S& s = textsFor(this);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("userSettings.content"));
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    QPointer<UserSettingsView> self(this);
    // Builds one setting row: icon, title over hint, switch. The key goes into the switch's object
    // name, from which sync reads it back, and into switchValue and toggle, so it has to be one
    // the state knows.
    const auto switchRow = [&](QVBoxLayout* into, Icon icon, const QString& key, const QString& title,
                               const QString& hint) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(spacing().wide, spacing().roomy, spacing().wide, spacing().roomy);
        row->setSpacing(spacing().roomy);
        row->addWidget(
            new TintedIcon(
                icon, palette::primary,
                {.side = 40, .iconSize = 20, .tint = accountStyle().iconTile, .radius = radii().control}),
            0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(spacing().hair);
        QLabel* t = plainLabel(nullptr, QStringLiteral("userSettings.title.") + key, false);
        t->setText(title);
        t->setWordWrap(true);
        styleLabel(t, textSize().callout, 500, palette::slateText());
        QLabel* h = plainLabel(nullptr, {}, false);
        h->setText(hint);
        h->setWordWrap(true);
        styleLabel(h, textSize().footnote, 400, palette::slateMutedText());
        texts->addWidget(t);
        texts->addWidget(h);
        row->addLayout(texts, 1);
        auto* sw = new SettingSwitch;
        sw->setObjectName(QStringLiteral("userSettings.switch.") + key);
        sw->setValue(m_state.switchValue(key));
        row->addWidget(sw, 0, Qt::AlignVCenter);
        // The click handler runs after rebuild has returned, so it gets copies and not references.
        // The pointer is guarded because another rebuild may delete the switch while its write is
        // still running.
        QPointer<SettingSwitch> guard(sw);
        UserSettingsState* state = &m_state;
        connect(sw, &QAbstractButton::clicked, sw, [guard, state, key] {
            // Drops further clicks until the running write ends, so a switch has at most one write
            // under way.
            if (!guard || guard->busy())
                return;
            const bool wanted = !guard->value();
            guard->setBusy(true);
            startDetached(QStringLiteral("[UserSettingsScreen] 更新设置失败: "),
                          [guard, state, key, wanted]() -> QCoro::Task<> {
                              // The switch shows what toggle returns, not what was asked for, so
                              // the state has the last word on the value.
                              const bool shown = co_await state->toggle(key, wanted);
                              // The page may have been rebuilt or closed during the wait; then
                              // there is no switch left to update.
                              if (!guard)
                                  co_return;
                              guard->setBusy(false);
                              guard->setValue(shown);
                          });
        });
        into->addLayout(row);
    };
    const auto card = [] {
        auto* c = new ThemedCard(nullptr, {0, 0, 0, 0}, {0, 0, 0, 0});
        c->contentLayout()->setSpacing(0);
        return c;
    };

    // E-mail notifications.
    col->addWidget(sectionHeading(s.emailNotifications(), QStringLiteral("userSettings.notifications")));
    col->addSpacing(spacing().regular);
    ThemedCard* switches = card();
    switches->setObjectName(QStringLiteral("userSettings.notificationCard"));
    // The two cases have different settings: four notification switches here, two reminders in the
    // other branch. isPpanel is part of structureKey, so a change of it swaps the rows.
    if (m_state.isPpanel()) {
        struct Row {
            Icon icon;
            const char* key;
            QString title, hint;
        };
        const QList<Row> rows{
            {Icon::wallet, keys::balance, s.balanceChangeNotification(), s.balanceChangeEmailHint()},
            {Icon::login, keys::login, s.loginNotification(), s.loginEmailHint()},
            {Icon::subscription, keys::subscribe, s.subscriptionNotification(), s.subscriptionEmailHint()},
            {Icon::receipt, keys::trade, s.tradeNotification(), s.tradeEmailHint()}};
        for (int i = 0; i < rows.size(); ++i) {
            switchRow(switches->contentLayout(), rows[i].icon, QString::fromLatin1(rows[i].key),
                      rows[i].title, rows[i].hint);
            // Dividers go between rows only: four rows get three, after i = 0, 1 and 2.
            if (i + 1 < rows.size())
                switches->contentLayout()->addWidget(new Divider(70));
        }
    } else {
        switchRow(switches->contentLayout(), Icon::timer, QString::fromLatin1(keys::remindExpire),
                  s.expiryReminder(), s.expiryReminderHint());
        switches->contentLayout()->addWidget(new Divider(70));
        switchRow(switches->contentLayout(), Icon::trafficChart, QString::fromLatin1(keys::remindTraffic),
                  s.trafficReminder(), s.trafficReminderHint());
    }
    col->addWidget(switches);

    // Telegram.
    if (m_state.showsTelegramSection()) {
        col->addSpacing(accountStyle().settingsSectionGap);
        col->addWidget(
            sectionHeading(s.telegramNotifications(), QStringLiteral("userSettings.telegramHeading")));
        col->addSpacing(spacing().regular);
        ThemedCard* tg = card();
        tg->setObjectName(QStringLiteral("userSettings.telegram"));
        auto* inner = new QVBoxLayout;
        inner->setContentsMargins(spacing().wide, spacing().wide, spacing().wide, spacing().wide);
        inner->setSpacing(0);
        const bool bound = m_state.isTelegramBound();
        auto* top = new QHBoxLayout;
        top->setSpacing(spacing().regular);
        top->addWidget(new TelegramBadge);
        auto* names = new QVBoxLayout;
        names->setSpacing(spacing().hair);
        QLabel* status = plainLabel(nullptr, QStringLiteral("userSettings.telegram.status"), false);
        status->setText(bound ? s.telegramBound() : s.telegramNotBound());
        status->setWordWrap(true);
        styleLabel(status, textSize().bodyLarge, 600, palette::slateText());
        QLabel* word = plainLabel(nullptr, {}, false);
        word->setText(QStringLiteral("Telegram"));
        styleLabel(word, textSize().footnote, 400, palette::slateMutedText());
        names->addWidget(status);
        // The chip goes on the second line, beside the service's name: beside the status it left the
        // status a third of the row ("Telegram не привязан" on three lines).
        auto* second = new QHBoxLayout;
        second->setSpacing(spacing().regular);
        second->addWidget(word, 1);
        second->addWidget(
            new StatusChip(bound ? s.bound() : s.notBound(), bound ? palette::primary() : swatches().warning),
            0, Qt::AlignVCenter);
        names->addLayout(second);
        top->addLayout(names, 1);
        inner->addLayout(top);
        inner->addSpacing(spacing().wide);
        inner->addWidget(new Divider);
        inner->addSpacing(spacing().wide);
        // The click handlers below copy this pointer; the by-reference captures of the helper
        // lambdas are valid only until rebuild returns.
        UserSettingsState* state = &m_state;
        // Adds one numbered line to inner. The label takes the free width and wraps, while the
        // chip keeps its own size.
        const auto stepRow = [&](const QString& number, const QString& label, Chip* chip) {
            auto* row = new QHBoxLayout;
            row->setSpacing(spacing().compact);
            row->addWidget(new StepNumber(number), 0, Qt::AlignVCenter);
            QLabel* l = plainLabel(nullptr, {}, false);
            l->setText(label);
            l->setWordWrap(true);
            styleLabel(l, textSize().bodyMedium, 400, palette::slateText());
            row->addWidget(l, 1);
            row->addWidget(chip, 0, Qt::AlignVCenter);
            inner->addLayout(row);
        };
        // Called only in branches where hasBot holds, so the empty fallback never yields a bare @.
        const auto botChip = [&] {
            auto* chip = new Chip(QStringLiteral("@") + m_state.botUsername().value_or(QString()), false);
            chip->setObjectName(QStringLiteral("userSettings.telegram.bot"));
            connect(chip, &QAbstractButton::clicked, this, [state] {
                startDetached(QStringLiteral("[UserSettingsScreen] 打开 Telegram 失败: "),
                              [state] { return state->openTelegramBot(); });
            });
            return chip;
        };
        // A missing name and an empty one count the same: there is no bot to point the user to.
        const bool hasBot = !m_state.botUsername().value_or(QString()).isEmpty();
        const auto hint = [&](const QString& text) {
            QLabel* l = plainLabel(nullptr, QStringLiteral("userSettings.telegram.hint"), false);
            l->setText(text);
            l->setWordWrap(true);
            styleLabel(l, textSize().footnote, 400, palette::slateMutedText());
            inner->addWidget(l);
        };
        const auto stepsHeading = [&](const QString& text) {
            QLabel* l = plainLabel(nullptr, {}, false);
            l->setText(text);
            styleLabel(l, textSize().bodyMedium, 600, palette::slateText());
            inner->addWidget(l);
            inner->addSpacing(spacing().regular);
        };
        // The order of the tests matters. Unbinding in the app wins whether or not a bot is known.
        // Otherwise a bound account needs the bot's name for the /unbind steps and an unbound one
        // needs it for the /bind steps; without a name each falls back to a hint text.
        if (bound && m_state.unbindsInApp()) {
            auto* unbind = new UnbindButton(s.unbindTelegram());
            unbind->setObjectName(QStringLiteral("userSettings.telegram.unbind"));
            connect(unbind, &QAbstractButton::clicked, this, [state] {
                startDetached(QStringLiteral("[UserSettingsScreen] 解绑失败: "),
                              [state] { return state->confirmUnbindTelegram(); });
            });
            inner->addWidget(unbind);
        } else if (bound && !hasBot) {
            hint(s.telegramUnbindHint());
        } else if (bound) {
            stepsHeading(s.unbindSteps());
            stepRow(QStringLiteral("1"), s.openTelegramAndSearch(), botChip());
            inner->addSpacing(spacing().regular);
            // The chip's text is not passed on: the click asks the state to copy, so a changed
            // command has to be changed there as well.
            auto* copy = new Chip(QStringLiteral("/unbind"), true);
            copy->setObjectName(QStringLiteral("userSettings.telegram.copyUnbind"));
            connect(copy, &QAbstractButton::clicked, this, [state] { state->copyUnbindCommand(); });
            stepRow(QStringLiteral("2"), s.sendToBot(), copy);
        } else if (!hasBot) {
            hint(s.bindingContactService());
        } else {
            stepsHeading(s.bindSteps());
            stepRow(QStringLiteral("1"), s.openTelegramAndSearch(), botChip());
            inner->addSpacing(spacing().regular);
            // The chip never shows the subscription address it copies.
            auto* copy = new Chip(QStringLiteral("/bind ..."), true);
            copy->setObjectName(QStringLiteral("userSettings.telegram.copyBind"));
            connect(copy, &QAbstractButton::clicked, this, [state] { state->copyBindCommand(); });
            stepRow(QStringLiteral("2"), s.sendCommandToBot(), copy);
        }
        // Only now do the widgets in inner get a parent: until it joins the card's layout, the
        // nested layouts merely hold them.
        tg->contentLayout()->addLayout(inner);
        col->addWidget(tg);
    }

    // Automatic renewal.
    if (m_state.showsAutoRenewal()) {
        col->addSpacing(accountStyle().settingsSectionGap);
        col->addWidget(sectionHeading(s.renewalSettings(), QStringLiteral("userSettings.renewalHeading")));
        col->addSpacing(spacing().regular);
        ThemedCard* renewal = card();
        renewal->setObjectName(QStringLiteral("userSettings.renewal"));
        // The same row as in the notification card, so sync finds this switch by its name prefix
        // too.
        switchRow(renewal->contentLayout(), Icon::renew, QString::fromLatin1(keys::autoRenewal),
                  s.autoRenewal(), s.autoRenewalHint());
        col->addWidget(renewal);
    }
    // Takes up spare height, so the cards stay at the top when the page is taller than they are.
    col->addStretch();
    // m_content is a QPointer, so it turns null by itself if the content is deleted elsewhere, and
    // the next sync then builds again.
    m_content = content;
    m_body->addWidget(content);
    restyleAll(content);
}

// An empty m_builtFor cannot equal a structure key, which has its five separators even when parts
// are empty. Clearing it therefore forces sync to rebuild, and that is what fetches the texts in
// the new language.
void UserSettingsView::retranslate() {
    m_header->setTitle(textsFor(this).notificationsAndSettings());
    m_builtFor.clear();
    sync();
}

void UserSettingsView::restyle() {
    m_header->restyle();
    // Colours are set on the labels when they are made: build them again in the new theme.
    m_builtFor.clear();
    sync();
    update();
}

void UserSettingsView::resizeEvent(QResizeEvent*) {
    m_background->setGeometry(rect());
}

// Builds the page from the given ports and supplies two of them if they are unset: the unbind
// question and the clipboard. The question's closure keeps a pointer to the navigator, which has
// to outlive the page.
UserSettingsView* makeUserSettingsScreen(Navigator& navigator, UserSettingsPorts ports) {
    Navigator* nav = &navigator;
    if (!ports.confirmUnbind) {
        ports.confirmUnbind = [nav]() -> QCoro::Task<bool> {
            const S& s = currentMessages();
            const QString name = QStringLiteral("userSettings.unbindConfirm");
            // The order of this list fixes the indexes used below: 0 is cancel and 1 is unbind,
            // both in the name ending .button1 and in the final comparison.
            const QStringList buttons{s.cancel(), s.unbind()};
            auto* card = new DialogCard(name, s.confirmUnbind(), s.unbindTelegramConfirm(), buttons);
            // Unbinding is the destructive choice: its button is red.
            if (auto* confirm = card->findChild<PrimaryButton*>(name + QStringLiteral(".button1")))
                confirm->setFill([] { return swatches().danger; });
            // Popping with the index ends the wait below: unbind pops 1 and gives true, cancel
            // pops 0 and gives false.
            QObject::connect(card, &DialogCard::chosen, card, [nav](int index) { nav->pop(index); });
            QCoro::Task<QVariant> shown = nav->presentDialog(card, name);
            const QVariant result = co_await std::move(shown);
            // A dialog closed without a value gives a null result; -1 keeps that apart from both
            // buttons, so it counts as a no.
            const int chosen = result.isNull() ? -1 : result.toInt();
            co_return chosen == 1;
        };
    }
    // Static because the ports hold only a pointer to it, which has to stay valid for as long as a
    // page uses it.
    static SystemClipboard systemClipboard;
    if (!ports.clipboard)
        ports.clipboard = &systemClipboard;
    auto* state = new UserSettingsState(std::move(ports), navigator.toast());
    auto* view = new UserSettingsView(*state);
    // The view takes the state as its child, so deleting the view deletes both.
    state->setParent(view);
    // Started last: the view is already connected to changed, so what the load brings in reaches
    // sync. The page is returned without waiting for the load to finish.
    startDetached(QStringLiteral("[UserSettingsScreen] 加载信息失败: "),
                  [state] { return state->loadSettingsInfo(); });
    return view;
}

// Maps the application's services onto the ports. confirmUnbind and clipboard stay unset here, so
// the other overload supplies its defaults.
UserSettingsView* makeUserSettingsScreen(Navigator& navigator, AppServices& services) {
    UserSettingsPorts ports;
    ports.user = services.user;
    ports.config = services.config;
    ports.urlOpener = services.urlOpener;
    // Without a panel the five call ports below stay empty. With one, the closures hold a bare
    // pointer to its user API, which has to outlive the page.
    if (ApiRegistry* panel = services.panel) {
        UserApi* api = &panel->userApi();
        ports.updateSettings = [api](Json settings) { return api->updateSettings(std::move(settings)); };
        // Four bools in a row: a swapped pair would still compile, so the order has to match that
        // of the API call.
        ports.updateNotifySettings = [api](bool b, bool l, bool s, bool t) {
            return api->updateNotifySettings(b, l, s, t);
        };
        ports.getTelegramBotInfo = [api] { return api->getTelegramBotInfo(); };
        ports.getSubscribe = [api] { return api->getSubscribe(); };
        ports.unbindTelegram = [api] { return api->unbindTelegram(); };
    }
    return makeUserSettingsScreen(navigator, std::move(ports));
}

// The builder makes a new page with its own state on each call and ignores the route's argument.
void registerUserSettingsRoutes(Navigator& navigator) {
    Navigator* nav = &navigator;
    navigator.addRoute(QString::fromLatin1(profileroutes::userSettings),
                       [nav](AppServices& services, const QVariant&) -> QWidget* {
                           return makeUserSettingsScreen(*nav, services);
                       });
}
