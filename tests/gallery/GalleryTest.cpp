#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/ImageViewer.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/RefreshList.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/desktop/ThemeSettingsView.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/OrvaneTheme.h"
#include "ui/theme/ThemeProvider.h"

#include "l10n/Localizations.h"

#include "ui/screens/root/CoreWarningDialog.h"
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QSet>
#include <QTest>

namespace {
class MemoryStore : public ThemeStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<bool> write(QString, QString) override { co_return true; }
    QCoro::Task<bool> remove(QString) override { co_return true; }
};

// The kit's own page: every painted control in its settled look.
QWidget* kitPage() {
    auto* page = new ThemedBackground(1);
    page->setObjectName(QStringLiteral("kit"));
    const S& s = currentMessages();
    QVBoxLayout* column = page->contentLayout();
    column->addSpacing(kTopInset);
    auto* header = new PageHeader(QStringLiteral("kit"));
    header->setTitle(s.themeColor());
    header->addAction(new RefreshIconButton);
    column->addWidget(header);

    auto* card = new ThemedCard;
    auto* email = new QHBoxLayout;
    auto* address = new QLabel(QStringLiteral("user@example.com"));
    styleLabel(address, 14, 400, AppTheme::current().colors.textA);
    email->addWidget(address);
    auto* copy = new CopyEmailButton;
    copy->setCopied(true);
    email->addWidget(copy);
    email->addStretch();
    auto* toggle = new Toggle;
    toggle->setChecked(true);
    email->addWidget(toggle);
    email->addWidget(new Toggle);
    card->contentLayout()->addLayout(email);
    auto* selector = new SegmentedSelector;
    selector->setItems({s.later(), s.update(), s.custom()});
    selector->setCurrentIndex(1);
    card->contentLayout()->addWidget(selector);
    auto* field = new TextField(QStringLiteral("kit.field"));
    field->setText(QStringLiteral("user@"));
    field->setError(s.downloadFailedRetry());
    card->contentLayout()->addWidget(field);
    auto* pager = new DotPager;
    pager->setCount(4);
    pager->setCurrent(1);
    card->contentLayout()->addWidget(pager, 0, Qt::AlignHCenter);
    column->addWidget(card);

    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(16, 8, 16, 8);
    buttons->addWidget(new PrimaryButton(s.apply()));
    auto* loading = new PrimaryButton(s.apply(), 44);
    loading->setLoading(true);
    buttons->addWidget(loading);
    column->addLayout(buttons);

    auto* list = new RefreshList;
    auto* empty = new EmptyState(QStringLiteral("kit.empty"), Icon::inbox);
    empty->setTexts(s.custom(), s.customizeThemeColorHint());
    list->rows()->addWidget(empty);
    column->addWidget(list, 1);
    return page;
}

struct Variant {
    const char* name;
    bool dark;
    const char* locale;
};
const Variant variants[] = {{"dark", true, "zh_CN"}, {"light", false, "en"}, {"ar", true, "ar"}};

ThemeConfig advancedConfig() {
    ThemeConfig c;
    c.mode = QStringLiteral("advanced");
    c.allowUserCustomTheme = true;
    for (const auto& [id, colour] :
         {std::pair{"default", "#4ADE80"}, {"ocean", "#0EA5E9"}, {"rose", "#F43F5E"}}) {
        ThemePreset p;
        p.id = QString::fromLatin1(id);
        p.name = p.id;
        p.primary = QString::fromLatin1(colour);
        c.presets.append(p);
    }
    return c;
}
} // namespace

// Each screen in its settled states, in dark, light and Arabic. With TELVO_GALLERY_DIR set, one
// PNG per state and variant goes there; without it each must render and not be blank.
class GalleryTest : public QObject {
    Q_OBJECT
    AppServices services;
    MemoryStore store;
    ThemeProvider theme{store};

    void shoot(const QString& name, const std::function<void(Navigator&)>& build) {
        for (const Variant& v : variants) {
            setCurrentAppLocale(AppLocale::fromTag(QString::fromLatin1(v.locale)));
            AppTheme::install(AppTheme::build(OrvaneTheme::current(), v.dark));
            Navigator nav(services);
            nav.setLayoutDirection(currentMessages().layoutDirection());
            nav.resize(400, 700);
            build(nav);
            nav.show();
            AnimationClock::shared().jumpToEnd();
            QCoreApplication::processEvents();
            AnimationClock::shared().jumpToEnd();
            const QImage shot = nav.grab().toImage();
            QSet<QRgb> colours;
            for (int y = 0; y < shot.height(); y += 7)
                for (int x = 0; x < shot.width(); x += 7)
                    colours.insert(shot.pixel(x, y));
            QVERIFY2(colours.size() > 8,
                     qPrintable(name + QLatin1Char('-') + QLatin1String(v.name) + " is blank"));
            const QByteArray dir = qgetenv("TELVO_GALLERY_DIR");
            if (!dir.isEmpty()) {
                QDir().mkpath(QString::fromLocal8Bit(dir));
                const QString file = QString::fromLocal8Bit(dir) +
                                     QStringLiteral("/%1-%2.png").arg(name, QLatin1String(v.name));
                QVERIFY(shot.save(file));
            }
            nav.replaceAll(QString());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    static void basePage(Navigator& nav) {
        nav.addRoute(QStringLiteral("/kit"), [](AppServices&, const QVariant&) { return kitPage(); });
        nav.replaceAll(QStringLiteral("/kit"));
    }

private slots:
    void initTestCase() {
        AnimationClock::shared().setManual(true);
        registerAppFonts();
        theme.applyThemeConfig(ThemeConfig());
    }
    void cleanupTestCase() { setCurrentAppLocale(AppLocale("en")); }

    void kit() { shoot(QStringLiteral("kit"), basePage); }

    void kitOverlays() {
        shoot(QStringLiteral("kit-toast"), [](Navigator& nav) {
            basePage(nav);
            nav.toast().showSuccess(currentMessages().apply());
        });
        shoot(QStringLiteral("kit-loading"), [](Navigator& nav) {
            basePage(nav);
            nav.toast().showLoading(currentMessages().networkConnecting());
        });
        shoot(QStringLiteral("kit-dialog"), [](Navigator& nav) {
            basePage(nav);
            const S& s = currentMessages();
            auto shown = askDialog(nav, QStringLiteral("kit.dialog"), s.update(), s.downloadFailedRetry(),
                                   {s.later(), s.update()});
            Q_UNUSED(shown);
            nav.snackBar().show(s.downloadFailedRetry(), s.later());
        });
        shoot(QStringLiteral("image-viewer-failed"), [](Navigator& nav) {
            basePage(nav);
            auto* viewer = new FullScreenImageViewer;
            viewer->setFailed();
            nav.overlay().addEntry(viewer, true);
            viewer->setGeometry(nav.overlay().rect());
        });
    }

    void coreWarningDialogs() {
        const std::pair<const char*, CoreWarning> warnings[] = {
            {"core-warning-antivirus", {CoreWarningType::antivirusBlocked, Json{{"corePath", "/opt/telvo/telvo-core"}}}},
            {"core-warning-parse", {CoreWarningType::configParseError, Json{{"fatal", "yaml: line 3: bad indent"}}}},
            {"core-warning-tun", {CoreWarningType::tunStartFailedNeedsAuth, Json::object()}},
            {"core-warning-os", {CoreWarningType::osVersionUnsupported, Json::object()}},
        };
        for (const auto& [name, warning] : warnings) {
            const CoreWarning shown = warning;
            shoot(QString::fromLatin1(name), [shown](Navigator& nav) {
                basePage(nav);
                auto* card = new CoreWarningCard(coreWarningContent(shown, currentMessages(), std::nullopt));
                auto task = nav.presentDialog(card);
                Q_UNUSED(task);
            });
        }
    }

    void themeSheet() {
        const auto open = [this](Navigator& nav) {
            basePage(nav);
            openThemeSettings(nav, theme);
        };
        theme.applyThemeConfig(ThemeConfig());
        theme.selectPreset(theme.presets().at(1));
        shoot(QStringLiteral("theme-sheet"), open);
        theme.selectCustomColor(QColor(0xF5, 0x9E, 0x0B));
        shoot(QStringLiteral("theme-sheet-custom"), open);
        theme.applyThemeConfig(advancedConfig());
        theme.resetToConfigColors();
        shoot(QStringLiteral("theme-sheet-advanced"), open);
        theme.applyThemeConfig(ThemeConfig());
        theme.resetToConfigColors();
    }

    void colorPicker() {
        shoot(QStringLiteral("color-picker"), [this](Navigator& nav) {
            basePage(nav);
            registerThemeRoutes(nav, theme);
            auto picking = nav.push(QStringLiteral("/theme/color-picker"), QColor(0x3B, 0x82, 0xF6));
            Q_UNUSED(picking);
        });
    }
};
TELVO_TEST(GalleryTest)
#include "GalleryTest.moc"
