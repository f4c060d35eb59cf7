/*
 * Builds the About page from plain labels, cards and painted buttons, and registers the route that
 * wires it to the app's services. The route packs the services into ports, makes an AboutState
 * over them, then an AboutView over that state. Clicks start tasks on the state through run; the
 * state's changed signal leads back to sync, which copies its values into the widgets. Fixed texts
 * are set in retranslate and label colours in restyle, and both end in sync because some texts and
 * colours also depend on the state.
 */
#include "ui/screens/desktop/AboutView.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"

#include "base/AppIdentity.h"
#include "base/AppPaths.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "coreconfig/GeodataService.h"
#include "diagnostics/LogExport.h"
#include "diagnostics/LogService.h"
#include "l10n/Localizations.h"
#include "ui/common/Colors.h"
#include "ui/common/ScreenTasks.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Pill.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/desktop/SettingsRow.h"
#include "ui/screens/desktop/UpdateDialogView.h"
#include "ui/state/desktop/AboutState.h"
#include "ui/state/desktop/UpdateDialogState.h"
#include "ui/theme/AppTheme.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>

namespace {
// Callable shared by the button handlers and the route's load; each call passes a task name and a
// function that starts the task.
const ScreenTasks run{QStringLiteral("[About]")};

// Worked out at each call, but the labels keep the colour they were given, so restyle has to run
// again after a theme switch.
QColor textColor() {
    return AppTheme::current().dark ? QColor(Qt::white) : swatches().night;
}

// An icon in a fixed box, in a colour read when it paints; tinted, on a rounded square of its colour.
TintedIcon* iconBox(Icon icon, int side, int iconSize, std::function<QColor()> color, bool tinted = false) {
    // The widget is made without a parent; the layout it is added to takes it over. The radius is
    // passed in both cases, while the tint strength is 0.12 or 0.
    return new TintedIcon(
        icon, std::move(color),
        {.side = side, .iconSize = qreal(iconSize), .tint = tinted ? 0.12 : 0, .radius = 8});
}

// The app icon, 64 x 64 with rounded corners and a soft accent glow.
class AppIconView : public QWidget {
public:
    AppIconView() {
        setFixedSize(80, 80);
        // A missing or unreadable file leaves m_image null, and paintEvent then draws a shield on
        // the accent colour instead.
        const QString path = AppPaths::assetPath(QStringLiteral("assets/images/icon/app_icon.png"));
        if (QFileInfo::exists(path))
            m_image.load(path);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The box leaves 8 px on each side, 6 above and 10 below, because the glow is shifted 3 px
        // down. Its widest ring, at i = 6, runs from 2 to 78 across and from 3 to 79 down, so it
        // stays inside the 80 px widget.
        const QRectF box(8, 6, 64, 64);
        // Six translucent shapes are laid over each other from the largest to the smallest. Their
        // alphas add up towards the icon, which makes the edge fade out without a blur.
        for (int i = 6; i > 0; --i) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(palette::primary(), AppTheme::current().desktop.logoGlow));
            p.drawRoundedRect(box.adjusted(-i, -i + 3, i, i + 3), radii().card + i, radii().card + i);
        }
        // The clip is set after the glow, since it would cut off everything outside the icon's
        // box. It also rounds the corners of whatever is drawn next, image or fallback.
        QPainterPath clip;
        clip.addRoundedRect(box, radii().card, radii().card);
        p.setClipPath(clip);
        if (!m_image.isNull()) {
            p.drawImage(box, m_image);
        } else {
            p.fillRect(box, palette::primary());
            paintIcon(p, box, Icon::shield, Qt::white, 36);
        }
    }

private:
    QImage m_image;
};

// A full-width outlined button in the accent colour (grey when disabled), its icon turning into a
// spinner while busy.
class OutlineButton : public QAbstractButton {
public:
    // The spinner is a child widget that shares the icon's place and is shown only while busy. Its
    // colour is handed over as a function, so it can be asked for again after a theme change.
    OutlineButton(const QString& name, Icon icon) : m_icon(icon), m_spinner(new Spinner(16, 2, this)) {
        setObjectName(name);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(44);
        m_spinner->setColorFunction([] { return palette::primary(); });
        m_spinner->hide();
    }
    // Busy changes only the look: the button stays clickable, so a caller that must not start
    // twice has to check for itself or disable it.
    void setBusy(bool busy) {
        m_busy = busy;
        m_spinner->setVisible(busy);
        update();
    }
    bool busy() const { return m_busy; }

protected:
    void resizeEvent(QResizeEvent*) override { placeIcon(); }
    void paintEvent(QPaintEvent*) override {
        // A new text or layout direction moves the icon without any resize, so the spinner is
        // placed again here as well as in resizeEvent.
        placeIcon();
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = isEnabled() ? palette::primary() : swatches().grey500;
        p.setPen(QPen(c, 1.2));
        p.setBrush(isDown() ? withAlpha(c, AppTheme::current().desktop.linkPressed)
                            : QColor(Qt::transparent));
        // The inset is half of the 1.2 px pen. The stroke is centred on the path, so it covers 0
        // to 1.2 px and is not cut at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6), radii().tile, radii().tile);
        // While busy the icon's place is left empty for the spinner child. The text does not
        // shift, because contentWidth counts the 18 px either way.
        if (!m_busy)
            paintIcon(p, iconRect(), m_icon, c, 18);
        p.setFont(appFont(textSize().bodyMedium, 500));
        p.setPen(c);
        texts.draw(p, textRect(), Qt::AlignVCenter | Qt::AlignLeading, text());
    }

private:
    // Icon, 8 px gap and text in one line. The font must be the one paintEvent sets, otherwise the
    // text is off centre or cut by textRect.
    int contentWidth() const {
        return 18 + 8 + QFontMetrics(appFont(textSize().bodyMedium, 500)).horizontalAdvance(text());
    }
    // Centres icon and text as one block, with the icon on the leading side. In a 200 px button
    // with a 74 px text the content is 100 wide, so left is 50 and the icon starts at 50, or at
    // 200 - 50 - 18 = 132 from right to left.
    QRect iconRect() const {
        const int left = (width() - contentWidth()) / 2;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        return {rtl ? width() - left - 18 : left, (height() - 18) / 2, 18, 18};
    }
    // QRect::right() is the last pixel inside, left + width - 1, so adding 9 gives the 8 px gap:
    // an icon at 50 ends at 67 and the text starts at 76. From right to left an icon at 132 puts a
    // 74 px text at 132 - 8 - 74 = 50.
    QRect textRect() const {
        const QRect icon = iconRect();
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const int w = contentWidth() - 26;
        return {rtl ? icon.left() - 8 - w : icon.right() + 9, 0, w, height()};
    }
    // The 16 px spinner sits in the middle of the 18 px icon place, hence the offset of 1 on both
    // axes.
    void placeIcon() { m_spinner->move(iconRect().topLeft() + QPoint(1, 1)); }

    Icon m_icon;
    Spinner* m_spinner;
    bool m_busy = false;
};

// A rounded badge with text in the given colour.
void styleBadge(QLabel* badge, const QColor& color) {
    styleLabel(badge, textSize().footnote, 500, color);
    badge->setStyleSheet(QString());
    // The palette is copied after styleLabel has run, so what that set is kept and only the Window
    // role changes. That role is what autoFillBackground paints behind the text.
    QPalette p = badge->palette();
    p.setColor(QPalette::Window, withAlpha(color, AppTheme::current().desktop.statusBadge));
    badge->setPalette(p);
    badge->setAutoFillBackground(true);
}

// A wrapping label that asks for the width of its text on one line, so in a row it keeps that
// width while there is room and wraps only when there is not (a wrapping QLabel guesses a much
// narrower width).
class BadgeLabel : public QLabel {
public:
    explicit BadgeLabel(const QString& name) {
        setObjectName(name);
        setWordWrap(true);
    }
    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        // The extra pixel keeps the text from wrapping at its own exact width. A 120 px text with
        // margins of 10 on both sides asks for 141, and the height is then taken for that same
        // width.
        const int w = fontMetrics().horizontalAdvance(text()) + m.left() + m.right() + 1;
        return {w, heightForWidth(w)};
    }
};

// Adds an empty padded card at the end of the column and returns it for filling. The card is made
// without a parent and gets one through the column's layout.
ThemedCard* card(QVBoxLayout* column) {
    const int pad = spacing().wide;
    auto* c = new ThemedCard(nullptr, {pad, pad, pad, pad}, {0, 0, 0, 0});
    c->contentLayout()->setSpacing(spacing().compact);
    column->addWidget(c);
    return c;
}

QHBoxLayout* titleRow(ThemedCard* c, Icon icon, QLabel* title) {
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing().small);
    row->addWidget(iconBox(icon, 22, 20, palette::primary));
    // The title takes all the width the icon leaves, which gives a long translation room before it
    // wraps.
    row->addWidget(title, 1);
    c->contentLayout()->addLayout(row);
    return row;
}
} // namespace

// The labels and buttons are created here without parents and are adopted when their layouts are
// attached to widgets. The body then builds the page from top to bottom, connects the state and
// fills in texts and styles last.
AboutView::AboutView(AboutState& state, QWidget* parent)
    : View(parent), m_state(state), m_header(new PageHeader(QStringLiteral("about"))),
      m_name(plainLabel(nullptr, {}, false)), m_tagline(plainLabel(nullptr, {}, false)),
      m_appVersionLabel(plainLabel(nullptr, {}, false)),
      m_appVersion(plainLabel(nullptr, QStringLiteral("about.appVersion"), false)),
      m_coreVersionLabel(plainLabel(nullptr, {}, false)),
      m_coreVersion(plainLabel(nullptr, QStringLiteral("about.coreVersion"), false)),
      m_badge(new BadgeLabel(QStringLiteral("about.badge"))), m_check(new PrimaryButton(QString(), 44)),
      m_logNote(plainLabel(nullptr, {}, false)),
      m_export(new OutlineButton(QStringLiteral("about.exportLogs"), Icon::download)),
      m_geodataHint(plainLabel(nullptr, {}, false)),
      m_geodataInfo(plainLabel(nullptr, QStringLiteral("about.geodataInfo"), false)),
      m_updateGeodata(new OutlineButton(QStringLiteral("about.updateGeodata"), Icon::refresh)),
      m_footer(plainLabel(nullptr, QStringLiteral("about.footer"), false)) {
    setObjectName(QStringLiteral("about"));
    QVBoxLayout* page = pageWithHeader(this, m_header);
    const Spacing& sp = spacing();
    const auto [scroll, body, column] =
        seeThroughScrollPage({sp.page, sp.small, sp.page, sp.section}, sp.wide);
    page->addWidget(scroll, 1);

    // The app header.
    auto* header = new QHBoxLayout;
    header->setSpacing(spacing().regular);
    header->addWidget(new AppIconView);
    auto* names = new QVBoxLayout;
    names->setSpacing(spacing().hair);
    names->addStretch(1);
    // The name keeps its own width on the icon's side: a Latin name in a wider label would align
    // to the far side of a right-to-left row. A long tagline wraps in the room left.
    names->addWidget(m_name, 0, Qt::AlignLeading);
    m_tagline->setWordWrap(true);
    names->addWidget(m_tagline);
    names->addStretch(1);
    header->addLayout(names, 1);
    column->addLayout(header);

    // The four titles must exist before the cards are built, since each card takes its title by
    // index. The order is the one retranslate uses.
    for (int i = 0; i < 4; ++i)
        m_titles.append(plainLabel(nullptr, {}, false));

    // Versions and the update check.
    ThemedCard* versions = card(column);
    titleRow(versions, Icon::info, m_titles[0]);
    // Both version rows have the same shape: a grey icon, a label that stretches and a value that
    // keeps its own width at the end of the row.
    const auto versionRow = [versions](Icon icon, QLabel* label, QLabel* value) {
        auto* row = new QHBoxLayout;
        row->setSpacing(spacing().small);
        row->addWidget(iconBox(icon, 20, 18, [] { return palette::greyText(0.55); }));
        row->addWidget(label, 1);
        row->addWidget(value);
        versions->contentLayout()->addLayout(row);
    };
    versionRow(Icon::devices, m_appVersionLabel, m_appVersion);
    versionRow(Icon::memory, m_coreVersionLabel, m_coreVersion);
    m_badge->setContentsMargins(spacing().compact, spacing().snug, spacing().compact, spacing().snug);
    // The badge keeps the width of its text on the leading side; a long one wraps.
    auto* badgeRow = new QHBoxLayout;
    badgeRow->addWidget(m_badge);
    // The stretch takes the spare width, so the badge's coloured background ends with its text
    // instead of filling the row.
    badgeRow->addStretch(1);
    versions->contentLayout()->addLayout(badgeRow);
    m_check->setObjectName(QStringLiteral("about.checkUpdate"));
    m_check->setRadius(radii().tile);
    versions->contentLayout()->addWidget(m_check);

    // The log export, only while file logging runs.
    ThemedCard* logs = card(column);
    // Kept so that sync can hide the whole card. It must be set before the first sync, which runs
    // at the end of this constructor.
    m_logCard = logs;
    titleRow(logs, Icon::description, m_titles[1]);
    m_logNote->setWordWrap(true);
    logs->contentLayout()->addWidget(m_logNote);
    logs->contentLayout()->addWidget(m_export);

    // GeoIP.
    ThemedCard* geodata = card(column);
    titleRow(geodata, Icon::publicIcon, m_titles[2]);
    m_geodataHint->setWordWrap(true);
    geodata->contentLayout()->addWidget(m_geodataHint);
    // The box has to be the direct parent of m_geodataInfo: restyle finds it through
    // parentWidget() and sets the Window colour that autoFillBackground paints.
    auto* infoBox = new QWidget;
    infoBox->setObjectName(QStringLiteral("about.geodataBox"));
    auto* infoRow = new QHBoxLayout(infoBox);
    infoRow->setContentsMargins(spacing().regular, spacing().compact, spacing().regular, spacing().compact);
    infoRow->setSpacing(spacing().small);
    infoRow->addWidget(iconBox(Icon::info, 18, 16, [] { return palette::greyText(0.55); }));
    infoRow->addWidget(m_geodataInfo, 1);
    infoBox->setAutoFillBackground(true);
    geodata->contentLayout()->addWidget(infoBox);
    geodata->contentLayout()->addWidget(m_updateGeodata);

    // Features.
    ThemedCard* features = card(column);
    titleRow(features, Icon::autoAwesome, m_titles[3]);
    // The order matches the texts in retranslate: devices for platforms, lan for protocols,
    // darkMode for the theme. A new icon needs a text at the same index there, and a removed one
    // would leave that index out of range.
    const Icon featureIcons[] = {Icon::devices, Icon::lan, Icon::darkMode};
    for (Icon icon : featureIcons) {
        auto* row = new QHBoxLayout;
        row->setSpacing(spacing().regular);
        row->addWidget(iconBox(icon, 32, 18, palette::primary, true));
        auto* text = plainLabel(nullptr, {}, false);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        features->contentLayout()->addLayout(row);
        m_features.append(text);
    }

    // Longer translations (Russian) wrap instead of widening the page.
    for (QLabel* l : {m_geodataInfo, m_footer, m_appVersionLabel, m_coreVersionLabel})
        l->setWordWrap(true);
    for (QLabel* l : m_titles)
        l->setWordWrap(true);
    m_footer->setAlignment(Qt::AlignCenter);
    column->addWidget(m_footer);
    column->addStretch(1);

    // The handlers capture the state's address and not the view, so the state must live as long as
    // the view can be clicked. The route ensures this by making the state a child of the view.
    AboutState* s = &m_state;
    connect(m_check, &QAbstractButton::clicked, this,
            [s] { run("checkUpdate", [s] { return s->checkForUpdate(); }); });
    connect(m_export, &QAbstractButton::clicked, this,
            [s] { run("exportLogs", [s] { return s->exportLogs(); }); });
    connect(m_updateGeodata, &QAbstractButton::clicked, this, [s] {
        // sync keeps this button enabled while a download runs, so a second click is dropped here.
        if (!s->updatingGeodata())
            run("updateGeodata", [s] { return s->updateGeodata(); });
    });
    connect(&m_state, &AboutState::changed, this, &AboutView::sync);
    // Both calls index m_titles, and retranslate also indexes m_features, so they have to come
    // after the lists are full. Each ends in sync, so the page shows the current state before any
    // changed signal arrives.
    retranslate();
    restyle();
}

// Copies the whole state into the widgets each time, without tracking what changed, so it can be
// called at any moment after construction.
void AboutView::sync() {
    const S& s = textsFor(this);
    m_appVersion->setText(m_state.appVersion());
    // An empty core version means there is no answer yet, and the row shows the fetching text
    // until one comes.
    m_coreVersion->setText(m_state.coreVersion().isEmpty() ? s.fetching() : m_state.coreVersion());
    const auto update = m_state.availableUpdate();
    if (update) {
        m_badge->setText(s.newAppVersion(update->latestVersion));
        // The badge's colour depends on the state as well as the theme, so it is set here. restyle
        // does not touch the badge itself and relies on its call to sync.
        styleBadge(m_badge, swatches().warning);
    } else {
        m_badge->setText(s.appUpToDate());
        styleBadge(m_badge, palette::primary());
    }
    // Without an update the badge stays hidden until a check is done, so the page does not claim
    // to be up to date before anything was asked.
    m_badge->setVisible(update || m_state.checkDone());
    m_check->setText(m_state.checking() ? s.checking() : s.checkUpdate());
    m_check->setLoading(m_state.checking());
    m_logCard->setVisible(m_state.showsLogSection());
    m_export->setEnabled(m_state.exportEnabled());
    // The header knows these buttons as QAbstractButton, because OutlineButton is local to this
    // source. The cast holds as long as the constructor creates them as OutlineButton.
    static_cast<OutlineButton*>(m_export)->setBusy(m_state.exporting());
    m_geodataInfo->setText(m_state.geodataInfoText().value_or(s.geodataNotLoaded()));
    m_updateGeodata->setText(m_state.updatingGeodata() ? s.updating() : s.updateGeodata());
    static_cast<OutlineButton*>(m_updateGeodata)->setBusy(m_state.updatingGeodata());
    m_footer->setText(m_state.copyrightLine() + QStringLiteral(". ") + s.allRightsReserved());
}

void AboutView::retranslate() {
    const S& s = textsFor(this);
    m_header->setTitle(s.about());
    m_name->setText(QStringLiteral("Telvo"));
    m_tagline->setText(s.appTagline());
    m_titles[0]->setText(s.versionInfo());
    m_titles[1]->setText(s.logs());
    m_titles[2]->setText(s.geodata());
    m_titles[3]->setText(s.features());
    m_appVersionLabel->setText(s.appVersion());
    m_coreVersionLabel->setText(s.coreVersion());
    m_logNote->setText(s.logPrivacyNote());
    m_export->setText(s.exportLogFile());
    m_geodataHint->setText(s.geodataHint());
    m_features[0]->setText(s.multiPlatformSupport());
    m_features[1]->setText(s.multipleProxyProtocols());
    m_features[2]->setText(s.themeToggleFeature());
    // The badge, check button, geodata and footer texts depend on both language and state, so sync
    // renews them in the new language.
    sync();
}

// Gives the labels fixed colours from the current theme, so it must run again on a theme change.
// The icon boxes need nothing here: they hold colour functions that are read when they paint.
void AboutView::restyle() {
    m_header->restyle();
    styleLabel(m_name, textSize().titleLarge, 700, textColor());
    styleLabel(m_tagline, textSize().bodyMedium, 400, palette::greyText(0.55));
    for (QLabel* t : m_titles)
        styleLabel(t, textSize().bodyLarge, 600, textColor());
    for (QLabel* l : {m_appVersionLabel, m_coreVersionLabel})
        styleLabel(l, textSize().bodyMedium, 400, textColor());
    for (QLabel* l : {m_appVersion, m_coreVersion})
        styleLabel(l, textSize().bodyMedium, 500, palette::greyText(0.55));
    for (QLabel* l : {m_logNote, m_geodataHint})
        styleLabel(l, textSize().footnote, 400, palette::greyText(0.55));
    styleLabel(m_geodataInfo, textSize().footnote, 400, textColor());
    if (QWidget* box = m_geodataInfo->parentWidget()) {
        QPalette p = box->palette();
        p.setColor(QPalette::Window, withAlpha(textColor(), AppTheme::current().desktop.geodataBox));
        box->setPalette(p);
    }
    for (QLabel* l : m_features)
        styleLabel(l, textSize().bodyMedium, 400, textColor());
    styleLabel(m_footer, textSize().bodySmall, 400, palette::greyText(0.55));
    sync();
    update();
}

// ---- route

namespace {
// The update dialog over the current page; completes when it closes.
QCoro::Task<> showUpdateDialog(QPointer<Navigator> nav, AvailableUpdate update) {
    if (!nav)
        co_return;
    auto* state = new UpdateDialogState(update, nav->services().updates);
    auto* view = new UpdateDialogView(state);
    // The state is created first because the view needs it, and then becomes the view's child, so
    // it is deleted with the dialog.
    state->setParent(view);
    // Closing runs through the navigator: the dialog's answer is passed to pop. With the view as
    // context, the connection ends when the view is destroyed.
    QObject::connect(state, &UpdateDialogState::closed, view, [nav](bool result) {
        if (nav)
            nav->pop(result);
    });
    QCoro::Task<QVariant> shown = nav->presentDialog(view, QStringLiteral("updateDialog"));
    co_await std::move(shown);
}
// Holds its own copy of the callable while the export runs; if that is itself a coroutine lambda,
// its captures stay alive through the suspension. A page that is already gone ends the task before
// the export begins.
QCoro::Task<> exportFrom(std::function<QCoro::Task<LogExportResult>(QWidget*)> exportLogs,
                         QPointer<QWidget> page) {
    if (!page)
        co_return;
    QCoro::Task<LogExportResult> exporting = exportLogs(page.data());
    co_await std::move(exporting);
}
} // namespace

void registerAboutRoutes(Navigator& navigator) {
    Navigator* nav = &navigator;
    // The factory runs when the route is opened and builds a new state and view each time. A port
    // whose service is null is either left unset or answers with a fallback, so the page opens
    // without these services.
    navigator.addRoute(
        QString::fromLatin1(aboutroutes::about), [nav](AppServices& services, const QVariant&) -> QWidget* {
            AboutState::Ports ports;
            ports.appVersion = [] { return appVersion(); };
            ports.coreVersion = [] { return fetchCoreVersion(AboutState::kCoreVersionTimeoutMs); };
            if (AppConfigService* config = services.config)
                ports.checkForUpdate = [config] { return VersionService::checkForUpdate(*config, false); };
            QPointer<Navigator> guard(nav);
            ports.showUpdateDialog = [guard](AvailableUpdate update) {
                return showUpdateDialog(guard, update);
            };
            LogService* log = services.log;
            // The log service is asked at each call, so turning logging on or off later shows in
            // the answer. Without the service both log ports answer false.
            ports.fileLogging = [log] { return log && log->isEnabled(); };
            ports.logsDirectoryKnown = [log] { return log && !log->logsDirectory().isEmpty(); };
            GeodataService* geodata = services.geodata;
            if (geodata) {
                ports.geodataInfo = [geodata] { return geodata->fileInfo(); };
                ports.downloadGeodata = [geodata](std::function<void(double)> progress) {
                    return geodata->downloadMmdb(std::move(progress));
                };
            }
            Clock* clock = services.clock;
            ports.year = [clock] {
                // The system time stands in when there is no clock service.
                return (clock ? clock->now() : QDateTime::currentDateTime()).date().year();
            };
            // The export's save dialog and toasts belong to the page, made just below.
            auto page = std::make_shared<QPointer<QWidget>>();
            if (services.exportLogs)
                ports.exportLogs = [fn = services.exportLogs, page] { return exportFrom(fn, *page); };
            // The order is fixed by what each step needs: the state takes the ports, the view
            // takes the state, and the box takes the view.
            auto* state = new AboutState(std::move(ports), nav->toast());
            auto* view = new AboutView(*state);
            state->setParent(view);
            *page = view;
            // Loading starts after the view has connected to changed, so the results reach sync.
            run("load", [state] { return state->load(); });
            return view;
        });
}
