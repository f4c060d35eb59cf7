/*
 * Builds small 200 x 100 windows with one layout situation in them and checks which faults
 * layoutFaults names for them. A test hands a function that fills the window to faultsOf, which
 * shows the window, lets it settle, renders it and returns the faults as strings. Most situations
 * are rows of one table, where an empty expectation means that no fault at all may be named. Two
 * pieces of state outlive a window: the data texts registered once before the tests, and the
 * current locale, which the test that changes it puts back.
 */
#include "gallery/LayoutCheck.h"
#include "l10n/Localizations.h"
#include "support/TestMain.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/EdgeFade.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Pill.h"
#include "ui/kit/View.h"
#include "ui/screens/account/InviteParts.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <functional>

namespace {
using Build = std::function<void(QWidget& window)>;

// The label is placed by hand, outside any layout, so it keeps a size too small for its text. The
// parent owns it; the returned pointer lets a caller turn on wrapping or mark it as an overlay.
// `name` is what a fault begins with.
QLabel* labelAt(QWidget& parent, const QString& name, const QString& text, QRect geometry) {
    auto* label = new QLabel(text, &parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    return label;
}

// A list under a header, scrolled 20 px down: the first row, a 28 px chip, shows its lower 8 px,
// under a fade of `fade` px when it has one.
void scrolledList(QWidget& w, int fade) {
    // The header ends at y 29 and the list starts at 30, so the two touch without overlapping and
    // only the cut at the list's top can be a fault.
    labelAt(w, QStringLiteral("header"), QStringLiteral("Chat"), {0, 0, 200, 30});
    auto* list = new QScrollArea(&w);
    list->setObjectName(QStringLiteral("list"));
    // With no frame the viewport fills the list, so the edge that cuts the rows lies at exactly y
    // 30.
    list->setFrameShape(QFrame::NoFrame);
    // Rows 200 px high in a 70 px view would otherwise bring up a bar, which takes width from the
    // 200 px rows and may be named as a native scroll bar.
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rows = new QWidget;
    rows->setFixedSize(200, 200);
    labelAt(*rows, QStringLiteral("chip"), QStringLiteral("Today"), {60, 0, 80, 28});
    list->setWidget(rows);
    list->setGeometry(0, 30, 200, 70);
    if (fade > 0)
        fadeTopEdge(list, fade, [] { return QColor(Qt::white); });
    // The content is 130 px taller than the view, so 20 is within the bar's range. The chip then
    // spans y 10 to 37 in the window, across the viewport's top at 30.
    list->verticalScrollBar()->setValue(20);
}

// A 200 x 100 window holding what `build` adds, shown and laid out.
QStringList faultsOf(const Build& build, Qt::LayoutDirection direction = Qt::LeftToRight,
                     bool chinese = false) {
    // The window lives on the stack and takes its children with it on return; the faults are plain
    // strings and outlive it.
    QWidget window;
    window.setObjectName(QStringLiteral("window"));
    window.setLayoutDirection(direction);
    // This is a starting size, not a fixed one: a layout that needs more can still grow the window
    // when it is shown, and layoutFaults compares the result with the same 200 x 100.
    window.resize(200, 100);
    build(window);
    window.show();
    // Pending layout and resize events are delivered here, so the check reads final geometry.
    QCoreApplication::processEvents();
    window.grab(); // painted widgets note their cuts as they paint, as in the gallery
    return layoutFaults(&window, QSize(200, 100), chinese);
}
} // namespace

// The check on small windows, each with one fault or one look that must pass.
class LayoutCheckTest : public QObject {
    Q_OBJECT
private slots:
    // The list of data texts is static and lasts for the whole run. The row with a Chinese node
    // name passes only because this runs before it.
    void initTestCase() { addGalleryDataTexts({QStringLiteral("香港 01")}); }

    // The functions are only stored here; namesEachFault runs them later, one new window for each
    // row. The expected text is the start of a fault, so sizes that depend on the font or style
    // can be left out.
    void namesEachFault_data() {
        QTest::addColumn<Build>("build");
        QTest::addColumn<QString>("fault"); // empty: the window must pass
        QTest::newRow("clipped label") << Build([](QWidget& w) {
            labelAt(w, QStringLiteral("cut"), QStringLiteral("A text far too long for forty pixels"),
                    {0, 0, 40, 20});
        }) << "cut: text";
        QTest::newRow("fitting label") << Build([](QWidget& w) {
            labelAt(w, QStringLiteral("fits"), QStringLiteral("Ok"), {0, 0, 100, 20});
        }) << "";
        QTest::newRow("wrapped label") << Build([](QWidget& w) {
            labelAt(w, QStringLiteral("wraps"), QStringLiteral("A text that wraps onto lines"),
                    {0, 0, 80, 90})
                ->setWordWrap(true);
        }) << "";
        // At 60 px of width the text needs several lines; a wrapped label is a fault once it needs
        // more than one pixel above its height, here 15.
        QTest::newRow("wrapped label too short") << Build([](QWidget& w) {
            labelAt(w, QStringLiteral("short"), QStringLiteral("A text that wraps onto a good many lines"),
                    {0, 0, 60, 14})
                ->setWordWrap(true);
        }) << "short: wrapped text";
        // The two share 20 x 10 px, from 30,10 to 49,19. As b is the later sibling and so stacked
        // above, a is also named as lying under it; the row looks only for the overlap.
        QTest::newRow("overlapping siblings") << Build([](QWidget& w) {
            labelAt(w, QStringLiteral("a"), QStringLiteral("A"), {0, 0, 50, 20});
            labelAt(w, QStringLiteral("b"), QStringLiteral("B"), {30, 10, 50, 20});
        }) << "a and b overlap";
        // The same geometry as the row before: the mark alone must silence both the overlap and
        // the covered check.
        QTest::newRow("overlay over a sibling") << Build([](QWidget& w) {
            labelAt(w, QStringLiteral("a"), QStringLiteral("A"), {0, 0, 50, 20});
            markOverlay(labelAt(w, QStringLiteral("badge"), QStringLiteral("B"), {30, 10, 50, 20}));
        }) << "";
        // The label's right edge is at 239, while the window's is at 199 and one pixel of rounding
        // is allowed.
        QTest::newRow("outside the window") << Build([](QWidget& w) {
            labelAt(w, QStringLiteral("off"), QStringLiteral("Off"), {180, 0, 60, 20});
        }) << "off: at 180,0 60x20 lies outside the window";
        // Three parts of at least 80 px need 240 px before margins and spacing, and the row has
        // 200. Those extras come from the style, so the expected text stops before the number.
        QTest::newRow("squeezed layout") << Build([](QWidget& w) {
            auto* row = new QWidget(&w);
            row->setObjectName(QStringLiteral("row"));
            auto* layout = new QHBoxLayout(row);
            for (int i = 0; i < 3; ++i) {
                auto* part = new QWidget;
                part->setMinimumWidth(80);
                layout->addWidget(part);
            }
            row->setGeometry(0, 0, 200, 40);
        }) << "row: needs";
        // The cut is noted by hand, so this tests that the note is read, apart from a control's
        // own painting.
        QTest::newRow("painted text cut") << Build([](QWidget& w) {
            auto* painted = new QWidget(&w);
            painted->setObjectName(QStringLiteral("painted"));
            noteCutText(painted, QStringLiteral("Node loading failed"));
        }) << "painted: painted text \"Node loading failed\" is cut";
        // The kit's painted controls say when their labels are cut; a label that only needs a
        // smaller size or a second line is not a fault.
        QTest::newRow("cut button label") << Build([](QWidget& w) {
            auto* button = new PrimaryButton(QStringLiteral("Activate the gift card you were given"), 52, &w);
            button->setObjectName(QStringLiteral("redeem"));
            button->setGeometry(0, 0, 90, 68);
        }) << "redeem: painted text \"Activate the gift card you were given\" is cut";
        // The button needs no name, as no fault is expected to mention it.
        QTest::newRow("button label on two lines") << Build([](QWidget& w) {
            auto* button = new PrimaryButton(QStringLiteral("Activate the gift card"), 52, &w);
            button->setGeometry(0, 0, 150, 68);
        }) << "";
        QTest::newRow("cut action button") << Build([](QWidget& w) {
            auto* button = new ActionButton(Icon::refresh, QStringLiteral("Retry loading the plans"),
                                            ActionButton::Style::outlined, &w);
            button->setObjectName(QStringLiteral("retry"));
            button->setGeometry(0, 0, 100, 44);
        }) << "retry: painted text";
        QTest::newRow("cut tab") << Build([](QWidget& w) {
            auto* tabs = new SegmentedSelector(&w);
            tabs->setObjectName(QStringLiteral("tabs"));
            tabs->setItems({QStringLiteral("Subscription"), QStringLiteral("Commission")});
            tabs->setGeometry(0, 0, 90, 40);
        }) << "tabs: painted text";
        // No object name is set here, so the expected "pill" relies on the constructor's first
        // argument becoming the name.
        QTest::newRow("cut pill") << Build([](QWidget& w) {
            auto* pill = new Pill(
                QStringLiteral("pill"), QStringLiteral("Traffic exhausted"), std::nullopt,
                [] { return QColor(Qt::red); }, 12, &w);
            pill->setFixedSize(50, 28);
        }) << "pill: painted text";
        // Differs from the next row in setReadWhole: with it a cut is a fault, without it an
        // elided text passes.
        QTest::newRow("elided message") << Build([](QWidget& w) {
            auto* label = new ElidedLabel(QStringLiteral("Direct for domestic, proxy for overseas"), &w);
            label->setObjectName(QStringLiteral("message"));
            label->setReadWhole(true);
            label->setGeometry(0, 0, 80, 20);
        }) << "message: painted text";
        QTest::newRow("elided name") << Build([](QWidget& w) {
            auto* name = new ElidedLabel(QStringLiteral("A node name far too long for the row"), &w);
            name->setGeometry(0, 0, 80, 20);
        }) << "";
        QTest::newRow("cut placeholder") << Build([](QWidget& w) {
            auto* edit = new QLineEdit(&w);
            edit->setObjectName(QStringLiteral("coupon"));
            edit->setPlaceholderText(QStringLiteral("Enter coupon code (if any)"));
            edit->setGeometry(0, 0, 60, 30);
        }) << "coupon: placeholder";
        // The placeholder is as much too long as in the row before, but it is not on show once the
        // field has text, so it is not measured.
        QTest::newRow("typed text scrolls") << Build([](QWidget& w) {
            auto* edit = new QLineEdit(QStringLiteral("A typed text longer than its field"), &w);
            edit->setPlaceholderText(QStringLiteral("Enter coupon code (if any)"));
            edit->setGeometry(0, 0, 60, 30);
        }) << "";
        QTest::newRow("sideways strip") << Build([](QWidget& w) {
            auto* strip = new QScrollArea(&w);
            strip->setObjectName(QStringLiteral("strip"));
            strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            auto* content = new QWidget;
            content->setFixedSize(400, 40);
            strip->setWidget(content);
            strip->setGeometry(0, 0, 200, 42);
            // Without this mark the 400 px content would be named as outside the scroll view,
            // which is 200 px wide.
            markSidewaysScroller(strip);
        }) << "";
        // A tile that wraps a text of its own into a box too short for it.
        QTest::newRow("cut tile subtitle") << Build([](QWidget& w) {
            auto* tile = new inviteparts::ActionTile(
                QStringLiteral("tile"), Icon::wallet, QStringLiteral("Withdraw"),
                QStringLiteral("Send the commission to an account of yours"), false);
            // The tile is built without a parent. Only this makes it part of the window, and it
            // must come before the window is shown.
            tile->setParent(&w);
            tile->setGeometry(0, 0, 60, 126);
        }) << "tile: painted text";
        // The main action of a form scrolled below the view, where no bar shows that it is there.
        QTest::newRow("main action out of view") << Build([](QWidget& w) {
            auto* area = new QScrollArea(&w);
            area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            auto* form = new QWidget;
            form->setFixedSize(150, 300);
            auto* go = new PrimaryButton(QStringLiteral("Go"), 44, form);
            go->setObjectName(QStringLiteral("go"));
            go->setGeometry(0, 220, 150, 44);
            area->setWidget(form);
            area->setGeometry(0, 0, 200, 100);
        }) << "go: main action";
        // A page's content under its header, a sibling of the list that fills the page.
        QTest::newRow("widget under the header") << Build([](QWidget& w) {
            auto* list = new QWidget(&w);
            list->setGeometry(w.rect());
            labelAt(*list, QStringLiteral("chip"), QStringLiteral("Today"), {60, 4, 80, 20});
            labelAt(w, QStringLiteral("header"), QStringLiteral("Chat"), {0, 0, 200, 40});
        }) << "chip: lies under header";
        // A list resting scrolled down: its top edge slices the day chip right under the header.
        QTest::newRow("chip cut by the list's top")
            << Build([](QWidget& w) { scrolledList(w, 0); }) << "chip: cut by the top of list";
        // The fade reaches down to y 54 and the chip ends at 37, so nothing of it shows below the
        // fade.
        QTest::newRow("chip under the list's faded top")
            << Build([](QWidget& w) { scrolledList(w, 24); }) << "";
        // The header ends at y 39, above the row at 50, so only the badge covers the row, and it
        // is marked.
        QTest::newRow("badge over a backdrop") << Build([](QWidget& w) {
            auto* list = new QWidget(&w);
            list->setGeometry(w.rect());
            labelAt(*list, QStringLiteral("row"), QStringLiteral("Row"), {0, 50, 80, 20});
            markOverlay(labelAt(w, QStringLiteral("badge"), QStringLiteral("1"), {0, 50, 20, 20}));
            labelAt(w, QStringLiteral("header"), QStringLiteral("Chat"), {0, 0, 200, 40});
        }) << "";
        QTest::newRow("message key") << Build([](QWidget& w) {
            labelAt(w, QStringLiteral("raw"), QStringLiteral("cancel"), {0, 0, 100, 20});
        }) << "raw: shows the message key \"cancel\"";
        QTest::newRow("Chinese in English") << Build([](QWidget& w) {
            labelAt(w, QStringLiteral("zh"), QStringLiteral("取消"), {0, 0, 100, 20});
        }) << "zh: Chinese text";
        QTest::newRow("Chinese node name in English") << Build([](QWidget& w) {
            labelAt(w, QStringLiteral("node"), QStringLiteral("香港 01"), {0, 0, 100, 20});
        }) << "";
    }
    void namesEachFault() {
        QFETCH(Build, build);
        QFETCH(QString, fault);
        const QStringList faults = faultsOf(build);
        // An empty expectation allows no fault whatever; otherwise one match is enough and further
        // faults are tolerated.
        if (fault.isEmpty())
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        else
            QVERIFY2(std::any_of(faults.begin(), faults.end(),
                                 [&](const QString& f) { return f.startsWith(fault); }),
                     qPrintable(faults.join(u'\n')));
    }

    // A short English word is a fault on a page in another language only.
    void englishWordInAnotherLocale() {
        const AppLocale before = currentAppLocale();
        const auto closeLabel = [](QWidget& w) {
            labelAt(w, QStringLiteral("close"), QStringLiteral("Close"), {0, 0, 100, 20});
        };
        // The check reads the current locale while it walks the window, so the locale has to be
        // set around the whole faultsOf call.
        setCurrentAppLocale(AppLocale(QStringLiteral("vi")));
        const QStringList inVietnamese = faultsOf(closeLabel);
        setCurrentAppLocale(AppLocale(QStringLiteral("en")));
        const QStringList inEnglish = faultsOf(closeLabel);
        // Restored before the comparisons, because a failing one returns at once and would leave
        // later tests in the wrong locale.
        setCurrentAppLocale(before);
        QCOMPARE(inVietnamese, QStringList{QStringLiteral("close: English \"Close\" in another locale")});
        QVERIFY2(inEnglish.isEmpty(), qPrintable(inEnglish.join(u'\n')));
        // Where the table itself repeats the English word (it has no wording of its own in that
        // locale), the page shows it on purpose.
        setCurrentAppLocale(AppLocale(QStringLiteral("ru")));
        // The word is looked up when the window is built, so it comes from the table of the locale
        // just set.
        const QStringList tableWord = faultsOf([](QWidget& w) {
            labelAt(w, QStringLiteral("close"), currentMessages().closeButton(), {0, 0, 100, 20});
        });
        setCurrentAppLocale(before);
        QVERIFY2(tableWord.isEmpty(), qPrintable(tableWord.join(u'\n')));
    }

    // The layout belongs to the window itself, so its minimum of over 260 px widens the window as
    // it is shown. Growing and needing too much width are separate faults, and either one
    // satisfies the test.
    void growingWindowIsNamed() {
        const QStringList faults = faultsOf([](QWidget& w) {
            auto* layout = new QVBoxLayout(&w);
            auto* wide = new QWidget;
            wide->setMinimumWidth(260);
            layout->addWidget(wide);
        });
        QVERIFY2(faults.join(u'\n').contains(QStringLiteral("the window")), qPrintable(faults.join(u'\n')));
    }

    void rightToLeftRowKeepsItsIconOnTheRight() {
        const auto row = [](bool forcedLeftToRight) {
            // The flag is captured by value, since the outer call has returned by the time
            // faultsOf runs this function.
            return [forcedLeftToRight](QWidget& w) {
                auto* r = new QWidget(&w);
                r->setObjectName(QStringLiteral("row"));
                auto* layout = new QHBoxLayout(r);
                // A direction set on the row overrides the one it would inherit from the window.
                // The check goes by the window's direction, so it still expects the icon on the
                // right.
                if (forcedLeftToRight)
                    r->setLayoutDirection(Qt::LeftToRight);
                // Square, under 48 px and without text, this part counts as an icon; the check
                // also needs the visible title beside it to compare positions.
                auto* icon = new QWidget;
                icon->setFixedSize(24, 24);
                layout->addWidget(icon);
                layout->addWidget(new QLabel(QStringLiteral("Title")), 1);
                r->setGeometry(0, 0, 200, 40);
            };
        };
        QVERIFY(faultsOf(row(false), Qt::RightToLeft).isEmpty());
        const QStringList faults = faultsOf(row(true), Qt::RightToLeft);
        // Exactly one fault is required, so the forced row must not set off another check as well.
        QVERIFY2(faults.size() == 1 && faults.first().contains(QStringLiteral("leading icon")),
                 qPrintable(faults.join(u'\n')));
    }
};
TELVO_TEST(LayoutCheckTest)
#include "LayoutCheckTest.moc"
