/*
 * Drives the kit's widgets and the navigator with synthetic clicks, keys and wheel events and
 * checks what they show, where they lie and what they report. Time comes from one shared animation
 * clock that is switched to manual before the first test, so delays and fades move only when a
 * test advances it. Navigator tests build a fresh window, start coroutines that suspend on a
 * route's result, then let the event loop run before they read that result. After a test the clock
 * must have no active animation, so a test has to hide its toast, finish its transitions or delete
 * its views before it returns.
 */
#include "UiFakes.h"
#include "base/PendingEvent.h"
#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/ImageViewer.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/LoadablePage.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Pill.h"
#include "ui/kit/RefreshList.h"
#include "ui/kit/TextFit.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/desktop/ThemeSettingsView.h"
#include "ui/state/desktop/ThemeSettingsState.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/OrvaneTheme.h"

#include <QGuiApplication>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

namespace {
// An image that arrives when the test says so.
class PendingImages : public QObject, public ImageSource {
    Q_OBJECT
public:
    // Counts calls to load, so a test can tell that opening a viewer asked for the image without
    // waiting for it to arrive.
    int loads = 0;
    // Reports 10 of 100 bytes before it suspends, so the caller's progress callback runs while the
    // load is still being started. The callback must therefore be callable at once.
    QCoro::Task<QImage> load(QString, std::function<void(qint64, qint64)> progress) override {
        ++loads;
        progress(10, 100);
        // The coroutine stays suspended here until a test emits arrived, which may be after the
        // viewer that asked has been deleted.
        const QImage image = co_await awaitSignal(this, &PendingImages::arrived);
        co_return QImage(image);
    }
signals:
    // A null image is a valid argument: the viewer test emits one to play a load that failed.
    void arrived(const QImage& image);
};

// Counts how often a theme change reaches a view. Restyling does nothing else here, so the count
// shows the calls alone.
class CountingView : public View {
public:
    int restyles = 0;
    void restyle() override { ++restyles; }
};

// Route results reach their waiters through the event loop.
void settle() {
    // Without a running event loop processEvents leaves deleteLater requests pending, so they are
    // sent by hand afterwards. Waiters resume first, then the widgets they let go of are
    // destroyed.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
// The object name equals the text, so a test can find a page with findChild by its route id. The
// label has no parent yet when it is returned.
QLabel* pageLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(text);
    return label;
}
} // namespace

class KitTest : public QObject {
    Q_OBJECT
    AppServices services;
    // The clock is shared by the whole process, so whatever one test leaves running would carry
    // over into the next one.
    AnimationClock& clock = AnimationClock::shared();

    // A 400x700 window with a navigator whose routes are plain labels; "/result" pops with 42.
    std::unique_ptr<Navigator> window() {
        // The navigator starts with no route pushed. Tests that need a root call replaceAll
        // themselves, while the toast tests use the bare window.
        auto nav = std::make_unique<Navigator>(services);
        nav->resize(400, 700);
        // The lambda copies the pointer, not the text. That holds after the loop because the ids
        // are string literals, which live as long as the program.
        for (const char* id : {"/a", "/b", "/c"})
            nav->addRoute(id, [id](AppServices&, const QVariant&) { return pageLabel(id); });
        nav->show();
        return nav;
    }

private slots:
    // Must run before a widget starts an animation. From here on only advance and jumpToEnd move
    // time.
    void initTestCase() { clock.setManual(true); }
    // Qt Test calls this after each test function and each data row, when the test's local widgets
    // are already destroyed. An animation that is still counted here has outlived its view or was
    // never finished.
    void cleanup() { QCOMPARE(clock.activeCount(), 0); }

    void toastReplacesAtOnceAndFades() {
        auto nav = window();
        Toast& toast = nav->toast();
        toast.show(QStringLiteral("first"));
        // A QPointer, because replacing the toast may delete this widget or only hide it, and the
        // check below accepts either.
        QPointer<QWidget> first = toast.current();
        QCOMPARE(toast.opacity(), 1.0); // no fade-in
        clock.advance(2000);
        toast.show(QStringLiteral("second"));
        QVERIFY(!first || !first->isVisible()); // gone at once, without its fade-out
        QPointer<QWidget> second = toast.current();
        QCOMPARE(toast.opacity(), 1.0);
        clock.advance(2500); // the first one's timer would have fired here
        QVERIFY(toast.visibleFlag());
        QCOMPARE(toast.current(), second.data());
        clock.advance(600); // 3 s of the second: the fade starts
        // The flag drops when the fade starts, while current() still returns the widget until the
        // fade ends. At 3.1 s the toast is therefore no longer flagged visible but is still
        // painted.
        QVERIFY(!toast.visibleFlag());
        QVERIFY(toast.current());
        QVERIFY(toast.opacity() < 1.0);
        // Now 3.3 s into the second toast, so the fade is over and the widget is gone.
        clock.advance(200);
        QVERIFY(!toast.current());
    }

    // A short text sits on one line (a word-wrapped label would pick a narrow width of its own), a
    // long one wraps within the toast; the fade dims each direct part of the toast once, since Qt
    // cannot paint an opacity effect inside another.
    void toastTextTakesTheWidthItNeeds() {
        auto nav = window();
        Toast& toast = nav->toast();
        // As few lines of the toast's width as the text needs, at most three.
        const QString texts[] = {QStringLiteral("Русский ✓"), QStringLiteral("Короткий текст"),
                                 QStringLiteral("Thanh toán chưa hoàn tất, vui lòng thử lại"),
                                 QStringLiteral("Не удалось создать обращение, попробуйте ещё раз позже, "
                                                "если ошибка повторится, напишите в поддержку")};
        for (const QString& text : texts) {
            toast.show(text);
            auto* label = toast.current()->findChild<QLabel*>(QStringLiteral("toast.text"));
            QVERIFY(label);
            const QFontMetrics fm(label->font());
            const int width = label->maximumWidth();
            // The rectangle is 10,000 pixels tall so that only the width limits the text, and its
            // height then tells how many wrapped lines the text needs.
            const int needed = fm.boundingRect(QRect(0, 0, width, 10'000), Qt::TextWordWrap, text).height() /
                               fm.lineSpacing();
            // Leading lies between lines, not after the last one, so n lines are n spacings less
            // one leading. With a leading of 3 and a spacing of 19, two lines are 35 pixels: 35 /
            // 19 gives 1, while (35 + 3) / 19 gives 2.
            const int lines = (label->height() + fm.leading()) / fm.lineSpacing();
            QVERIFY2(lines == std::min(needed, 3),
                     qPrintable(text + QStringLiteral(": %1 lines").arg(lines)));
            // When one line is enough, the label must be at least as wide as the text, or word
            // wrap would break it all the same.
            if (needed == 1)
                QVERIFY(label->width() >= fm.horizontalAdvance(text));
            QVERIFY(label->width() <= nav->width());
        }
        // The clock stood still during the loop, so this counts from the last toast: 3.1 s is just
        // past its 3 s of full opacity.
        clock.advance(3100); // into the fade
        QVERIFY(toast.opacity() < 1.0);
        for (QWidget* w : toast.current()->findChildren<QWidget*>()) {
            if (!w->graphicsEffect())
                continue;
            // Climbs from a dimmed widget up to the toast itself. An effect on a parent in between
            // would nest one opacity effect in another.
            for (QWidget* up = w->parentWidget(); up && up != toast.current(); up = up->parentWidget())
                QVERIFY2(!up->graphicsEffect(), qPrintable(w->objectName()));
        }
        // Brings the last toast to 3.4 s, past the end of its fade, so that cleanup finds the
        // clock idle.
        clock.advance(300);
    }

    // A toast is as wide as its text needs, up to the window's width less its margins: a short
    // message stays on one line, a long one is read whole on few lines.
    void toastsTakeTheWindowsWidth_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines"); // at the most
        QTest::newRow("success") << int(ToastKind::success) << QStringLiteral("Ticket created successfully")
                                 << 1;
        QTest::newRow("error") << int(ToastKind::error)
                               << QStringLiteral(
                                      "The connection ended because the core stopped. Tap to connect again.")
                               << 3;
        QTest::newRow("plain") << int(ToastKind::plain)
                               << QStringLiteral("Соединение прервано: ядро остановлено") << 2;
    }
    void toastsTakeTheWindowsWidth() {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(int, lines);
        auto nav = window();
        Toast& toast = nav->toast();
        // The kind travels through the data table as a plain int and is cast back to the enum
        // here.
        toast.showToast(ToastKind(kind), text);
        // Lets posted layout events run first, since the checks below read the final geometry.
        QCoreApplication::processEvents();
        auto* label = toast.current()->findChild<QLabel*>(QStringLiteral("toast.text"));
        QVERIFY(label);
        QCOMPARE(label->text(), text);
        const QFontMetrics fm(label->font());
        QVERIFY((label->height() + fm.leading()) / fm.lineSpacing() <= lines);
        QVERIFY(toast.current()->geometry().left() >= 16);
        // QRect::right() is the last pixel inside the rectangle, so the comparison is strict. In a
        // 400 wide window it may be 383 at most, which leaves pixels 384 to 399, a margin of 16 as
        // on the left.
        QVERIFY(toast.current()->geometry().right() < nav->width() - 16);
        // The toast's timer is still pending because this test never moves the clock. Hiding it
        // ends the timer before cleanup counts.
        toast.hide();
    }

    // A path loses its middle, not its ends: where it starts and the file's whole name stay.
    void toastPathKeepsItsEnds() {
        auto nav = window();
        Toast& toast = nav->toast();
        const QString path = QStringLiteral(
            "/home/someone/Downloads/telvo/diagnostics/token/exported/2026/app_2026-12-29_export.txt");
        // The path is passed a second time on its own, which tells the toast which part of the
        // message may lose its middle. The words before it must stay whole.
        toast.showWithPath(QStringLiteral("Log exported to %1").arg(path), path);
        QCoreApplication::processEvents();
        auto* label = toast.current()->findChild<QLabel*>(QStringLiteral("toast.text"));
        QVERIFY(label);
        QString shown = label->text();
        // Takes out the word joiner and the left-to-right isolate with its closing mark. They are
        // invisible but would break the plain text comparisons below.
        shown.remove(QChar(0x2060)).remove(QChar(0x2066)).remove(QChar(0x2069));
        QVERIFY2(shown.startsWith(QStringLiteral("Log exported to /h")), qPrintable(shown));
        QVERIFY2(shown.endsWith(QStringLiteral("app_2026-12-29_export.txt")), qPrintable(shown));
        // The ellipsis proves that the path really was shortened. Without this check a path that
        // happened to fit would pass the two checks above.
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        // The message has no slash before the path, so the first one marks where the path starts.
        // What is left of the path must fit on a single line of the label.
        const QString shownPath = shown.mid(shown.indexOf(u'/'));
        QVERIFY(QFontMetrics(label->font()).horizontalAdvance(shownPath) <= label->maximumWidth());
        toast.hide();
    }

    void loadingToastStaysUntilHidden() {
        auto nav = window();
        Toast& toast = nav->toast();
        toast.showLoading(QStringLiteral("wait"));
        // A full minute, far beyond the 3 s of an ordinary toast, shows that a loading toast has
        // no timeout.
        clock.advance(60'000);
        QVERIFY(toast.current());
        toast.hide();
        QVERIFY(!toast.current());
        toast.showLoading(QStringLiteral("wait"));
        toast.showSuccess(QStringLiteral("done")); // the next toast replaces it
        // 3.3 s covers the 3 s on show and the fade, so a toast that replaces a loading one still
        // gets its own timer.
        clock.advance(3300);
        QVERIFY(!toast.current());
    }

    void pushCompletesWithThePopResult() {
        auto nav = window();
        nav->replaceAll(QStringLiteral("/a"));
        QCOMPARE(nav->currentRoute(), QStringLiteral("/a"));
        std::optional<QVariant> result;
        // The coroutine takes its references as parameters and captures nothing. Captures would
        // live in the temporary lambda, which is gone once the statement ends, while the coroutine
        // is still suspended in push.
        [](Navigator& n, std::optional<QVariant>& out) -> QCoro::Task<> {
            out = co_await n.push(QStringLiteral("/b"));
        }(*nav, result);
        clock.jumpToEnd();
        QCOMPARE(nav->currentRoute(), QStringLiteral("/b"));
        // The push has finished its animation, yet its task stays open: only the pop completes it.
        QVERIFY(!result);
        nav->pop(42);
        settle();
        QCOMPARE(result.value_or(QVariant()).toInt(), 42);
        QCOMPARE(nav->currentRoute(), QStringLiteral("/a"));

        // Keyboard back pops, but never the root.
        auto task = nav->push(QStringLiteral("/c"));
        clock.jumpToEnd();
        QTest::keyClick(nav.get(), Qt::Key_Escape);
        // The first Escape closed "/c". This one finds only the root left and must do nothing.
        QTest::keyClick(nav.get(), Qt::Key_Escape);
        QCOMPARE(nav->routeIds(), QStringList{"/a"});
    }

    void replaceAllDismissesEveryWaiter() {
        auto nav = window();
        nav->replaceAll(QStringLiteral("/a"));
        int dismissed = 0;
        // The id is taken by value so that it lives in the coroutine's frame. A reference to the
        // caller's temporary string would dangle after the first suspension.
        const auto waiter = [](Navigator& n, QString id, int& count) -> QCoro::Task<> {
            const QVariant r = co_await n.push(id);
            // Adds 1 for a null result and 0 for a real one, so the final count of 2 means that
            // both waiters ended and that neither got a value.
            count += r.isNull();
        };
        waiter(*nav, QStringLiteral("/b"), dismissed);
        waiter(*nav, QStringLiteral("/c"), dismissed);
        clock.jumpToEnd();
        // Replaces "/a", "/b" and "/c" by a new "/c". The id is the same as that of the top route,
        // yet the old "/c" is still dismissed.
        nav->replaceAll(QStringLiteral("/c"));
        settle();
        QCOMPARE(dismissed, 2);
        QCOMPARE(nav->routeIds(), QStringList{"/c"});
        QVERIFY(nav->findChild<QLabel*>(QStringLiteral("/c")));
    }

    void sheetBarrierDismissesWithNull() {
        auto nav = window();
        nav->replaceAll(QStringLiteral("/a"));
        std::optional<QVariant> result;
        [](Navigator& n, std::optional<QVariant>& out) -> QCoro::Task<> {
            auto* content = new QLabel(QStringLiteral("sheet"));
            // A fixed height of 200 in a window of 700 leaves the barrier uncovered near the top,
            // where the click at y = 50 lands.
            content->setFixedHeight(200);
            out = co_await n.presentSheet(content);
        }(*nav, result);
        clock.jumpToEnd();
        QCOMPARE(nav->currentRoute(), QStringLiteral("sheet"));
        auto* barrier = nav->findChild<QWidget*>(QStringLiteral("sheet.barrier"));
        QVERIFY(barrier);
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(200, 50)); // above the sheet
        settle();
        // Testing result first tells a sheet that answered with null from one that has not
        // answered at all.
        QVERIFY(result && result->isNull());
        QCOMPARE(nav->currentRoute(), QStringLiteral("/a"));
    }

    void themeSheetAndPickerCloseTogether() {
        MapThemeStore store;
        ThemeProvider theme(store);
        runTask(theme.init());
        // Starts from the default configuration, so the custom colour checked below can only come
        // from the picker.
        theme.applyThemeConfig(ThemeConfig());
        for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            auto nav = window();
            nav->setLayoutDirection(direction);
            nav->replaceAll(QStringLiteral("/a"));
            openThemeSettings(*nav, theme);
            clock.jumpToEnd();
            QCOMPARE(nav->currentRoute(), QStringLiteral("/theme"));
            auto* custom = nav->findChild<QAbstractButton*>(QStringLiteral("theme.tile.custom"));
            auto* green = nav->findChild<QAbstractButton*>(QStringLiteral("theme.tile.green"));
            QVERIFY(custom && green);
            // Tiles start at the leading edge.
            QCOMPARE(green->x() < custom->x(), direction == Qt::LeftToRight);
            QTest::mouseClick(custom, Qt::LeftButton);
            QCOMPARE(nav->currentRoute(), QStringLiteral("/theme/color-picker"));
            auto* hex = nav->findChild<QLineEdit*>(QStringLiteral("colorPicker.hex"));
            QVERIFY(hex);
            hex->selectAll();
            // Five digits are not a colour yet, so Return must leave the picker open. The sixth
            // digit typed afterwards completes 1a2b3c, which is stored in upper case with full
            // alpha in front as #FF1A2B3C.
            QTest::keyClicks(hex, QStringLiteral("1a2b3"));
            QTest::keyClick(hex, Qt::Key_Return);
            QTest::keyClicks(hex, QStringLiteral("c"));
            QTest::mouseClick(nav->findChild<QAbstractButton*>(QStringLiteral("colorPicker.apply")),
                              Qt::LeftButton);
            settle();
            // One click on apply closes the picker and the sheet beneath it, so only the root is
            // left.
            QCOMPARE(nav->routeIds(), QStringList{"/a"});
            QCOMPARE(OrvaneTheme::current().primary.value_or(QString()), QStringLiteral("#FF1A2B3C"));
            // Lets the closing animations end before the navigator is destroyed and the other
            // direction begins.
            clock.jumpToEnd();
        }
    }

    void closingAViewStopsWhatItStarted() {
        auto nav = window();
        nav->replaceAll(QStringLiteral("/a"));
        auto* page = new QWidget;
        auto* spinnerButton = new RefreshIconButton(page);
        spinnerButton->setLoading(true);
        auto* toggle = new Toggle(page);
        QTest::mouseClick(toggle, Qt::LeftButton);
        // The factory hands out the one page made above instead of building a new one, so this
        // route is good for a single push.
        nav->addRoute(QStringLiteral("/busy"), [page](AppServices&, const QVariant&) { return page; });
        auto task = nav->push(QStringLiteral("/busy"));
        QVERIFY(clock.activeCount() > 0);
        nav->pop();
        // The page has to be destroyed before the clock jumps. What is still active after the jump
        // would then be an animation that outlived its view.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        clock.jumpToEnd();
        QCOMPARE(clock.activeCount(), 0);
    }

    void controlsMirror() {
        for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            SegmentedSelector selector;
            selector.setLayoutDirection(direction);
            selector.resize(300, 40);
            selector.setItems({"a", "b", "c"});
            QSignalSpy changed(&selector, &SegmentedSelector::currentIndexChanged);
            // x = 290 of 300 is in the rightmost of three segments. That is the last item, index
            // 2, from left to right and the first, index 0, from right to left.
            QTest::mouseClick(&selector, Qt::LeftButton, {}, QPoint(290, 20));
            QCOMPARE(selector.currentIndex(), direction == Qt::LeftToRight ? 2 : 0);
            DotPager pager;
            pager.setLayoutDirection(direction);
            pager.resize(100, 16);
            pager.setCount(3);
            QCOMPARE(pager.dotRect(0).x() < pager.dotRect(2).x(), direction == Qt::LeftToRight);
            clock.jumpToEnd();
        }
        PrimaryButton button(QStringLiteral("go"));
        QSignalSpy clicked(&button, &QAbstractButton::clicked);
        button.resize(300, 68);
        button.setLoading(true);
        // A loading button ignores clicks, so the spy stays empty. Ending the loading state makes
        // it clickable again and also stops the spinner that cleanup would count.
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicked.size(), 0);
        button.setLoading(false);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicked.size(), 1);
    }

    void dialogAnswersWithTheButton() {
        auto nav = window();
        nav->replaceAll(QStringLiteral("/a"));
        std::optional<int> answer;
        const auto ask = [](Navigator& n, std::optional<int>& out) -> QCoro::Task<> {
            const QStringList buttons{QStringLiteral("no"), QStringLiteral("yes")};
            QCoro::Task<int> asking =
                askDialog(n, QStringLiteral("confirm"), QStringLiteral("t"), QStringLiteral("m"), buttons);
            out = co_await std::move(asking);
        };
        ask(*nav, answer);
        // No event has been processed since the call, so the dialog is already on the navigator
        // when the coroutine first suspends.
        QCOMPARE(nav->currentRoute(), QStringLiteral("confirm"));
        // Buttons are named after the dialog's id and their index, so button1 is "yes" and the
        // answer is 1.
        QTest::mouseClick(nav->findChild<QAbstractButton*>(QStringLiteral("confirm.button1")),
                          Qt::LeftButton);
        settle();
        QCOMPARE(answer, std::optional<int>(1));
        ask(*nav, answer);
        // Dismissing the dialog answers -1, which cannot be mistaken for index 0, the first
        // button.
        QTest::keyClick(nav.get(), Qt::Key_Escape);
        settle();
        QCOMPARE(answer, std::optional<int>(-1));
        QCOMPARE(nav->routeIds(), QStringList{"/a"});
    }

    void imageViewerZoomsAndCloses() {
        FullScreenImageViewer viewer;
        viewer.resize(400, 700);
        viewer.show();
        QSignalSpy closed(&viewer, &FullScreenImageViewer::closeRequested);
        viewer.toggleZoom(QPointF(100, 200));
        clock.jumpToEnd();
        // Zooming keeps the tapped point in place, so the shift is the point less 2.5 times the
        // point: 100 - 250 = -150 and 200 - 500 = -300.
        QCOMPARE(viewer.transform(), QTransform(2.5, 0, 0, 2.5, -150, -300));
        // When already zoomed, a second toggle returns to the identity wherever it lands, so the
        // point does not matter.
        viewer.toggleZoom(QPointF(10, 10));
        clock.jumpToEnd();
        QVERIFY(viewer.transform().isIdentity());
        QTest::mouseDClick(&viewer, Qt::LeftButton, {}, QPoint(50, 50));
        // Longer than the 300 ms after which a single tap closes the viewer below, so a close
        // wrongly queued by the double tap would have shown by now.
        clock.advance(400);
        QCOMPARE(closed.size(), 0); // a double tap is not a tap
        clock.jumpToEnd();
        // Straight to the widget: through the window the click would join the double tap above.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 50), viewer.mapToGlobal(QPointF(50, 50)),
                          Qt::LeftButton, Qt::LeftButton, {});
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(50, 50), viewer.mapToGlobal(QPointF(50, 50)),
                            Qt::LeftButton, {}, {});
        QCoreApplication::sendEvent(&viewer, &press);
        QCoreApplication::sendEvent(&viewer, &release);
        // A single tap cannot close at once, because a second tap might still turn it into a zoom.
        // The close comes after the wait.
        QCOMPARE(closed.size(), 0);
        clock.advance(300);
        QCOMPARE(closed.size(), 1);
    }

    void imageArrivingAfterTheViewerClosedChangesNothing() {
        PendingImages images;
        auto* viewer = new FullScreenImageViewer;
        viewer->open(QStringLiteral("https://example.com/a.png"), images);
        QCOMPARE(images.loads, 1);
        // The load is still suspended at this point. The image emitted next resumes it without a
        // viewer, and it must neither touch the deleted widget nor start an animation.
        delete viewer;
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        emit images.arrived(image);
        settle();
        QCOMPARE(clock.activeCount(), 0);

        FullScreenImageViewer shown;
        shown.open(QStringLiteral("https://example.com/b.png"), images);
        emit images.arrived(QImage());
        settle();
        QVERIFY(shown.failed());
    }

    void pullingPastTheTopRefreshes() {
        RefreshList list;
        list.resize(300, 400);
        list.show();
        QSignalSpy refresh(&list, &RefreshList::refreshRequested);
        // The angle delta is three wheel notches of 120 each. A positive value scrolls up, and
        // since the list is already at its top, the movement becomes a pull.
        QWheelEvent wheel(QPointF(50, 50), list.mapToGlobal(QPointF(50, 50)), {}, QPoint(0, 120 * 3),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(list.viewport(), &wheel);
        QCOMPARE(refresh.size(), 1);
        QVERIFY(list.refreshing());
        QCoreApplication::sendEvent(list.viewport(), &wheel); // no second request while it runs
        QCOMPARE(refresh.size(), 1);
        // The list keeps refreshing until its owner says that the reload is over. Ending it here
        // also stops the indicator before cleanup.
        list.setRefreshing(false);
    }

    // One of spinner, rows, empty or failed view at a time; only the failed view offers a retry, and
    // pulling the rows or the empty view, or the retry, asks for a reload.
    void loadablePageShowsOnePhase() {
        LoadablePage page(QStringLiteral("things"), Icon::inbox);
        page.resize(300, 500);
        page.show();
        QSignalSpy reload(&page, &LoadablePage::reloadRequested);
        auto* list = page.findChild<QWidget*>(QStringLiteral("things.list"));
        auto* empty = page.findChild<QWidget*>(QStringLiteral("things.empty"));
        auto* retry = page.findChild<QAbstractButton*>(QStringLiteral("things.retry"));
        QVERIFY(list && empty && retry);
        // A new page is in its loading phase, so neither the rows nor the empty view may show.
        QVERIFY(!list->isVisible() && !empty->isVisible());
        page.showFailed(QStringLiteral("Failed"), QStringLiteral("Try again"));
        // The failed phase uses the same view as the empty one, with the retry button added.
        QVERIFY(empty->isVisible() && retry->isVisible() && !list->isVisible());
        retry->click();
        QCOMPARE(reload.size(), 1);
        page.showEmpty(QStringLiteral("Nothing"), QString());
        QVERIFY(empty->isVisible() && !retry->isVisible());
        QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), {}, QPoint(0, 120 * 3), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(page.emptyView()->viewport(), &wheel);
        QCOMPARE(reload.size(), 2);
        // Ends the refresh that the pull started, as the owner would after a reload, before the
        // page moves on to its content.
        page.emptyView()->setRefreshing(false);
        page.rows()->addWidget(new QLabel(QStringLiteral("row")));
        page.showContent();
        QVERIFY(list->isVisible() && !empty->isVisible());
        QCOMPARE(page.phase(), LoadablePage::Phase::content);
        page.clearRows();
        QCOMPARE(page.rows()->count(), 0);
    }

    // A long one-line text gives way to its neighbours instead of widening the row, and keeps its
    // whole text for readers.
    void elidedLabelGivesWay() {
        QWidget row;
        auto* layout = new QHBoxLayout(&row);
        // 200 wide letters cannot fit in a row of 200 pixels, so the label has to elide.
        const QString text(200, QLatin1Char('w'));
        auto* label = new ElidedLabel(text);
        auto* end = new QLabel(QStringLiteral("end"));
        // The stretch gives the label whatever width the fixed text beside it leaves over.
        layout->addWidget(label, 1);
        layout->addWidget(end);
        row.resize(200, 40);
        row.show();
        QVERIFY(row.minimumSizeHint().width() < 200);
        QVERIFY(end->geometry().right() <= row.width());
        QVERIFY(label->width() < label->fontMetrics().horizontalAdvance(text));
        QCOMPARE(label->text(), text);
    }

    void themeChangeRestylesOpenViews() {
        MapThemeStore store;
        ThemeProvider theme(store);
        runTask(theme.init());
        theme.applyThemeConfig(ThemeConfig());
        QWidget root;
        auto* a = new CountingView;
        a->setParent(&root);
        auto* b = new CountingView;
        b->setParent(a);
        followTheme(theme, &root);
        theme.setThemeMode(ThemeMode::light);
        theme.selectPreset(theme.presets().at(1));
        // Following the theme, changing the mode and choosing a preset add up to three. The nested
        // view has the same count as its parent, so it is reached, and not twice for one change.
        QCOMPARE(a->restyles, 3);
        QCOMPARE(b->restyles, 3);
        QVERIFY(!AppTheme::current().dark);
        QCOMPARE(AppTheme::current().colors.primary.rgb(), QColor(0x3B, 0x82, 0xF6).rgb());
        QCOMPARE(QGuiApplication::palette().color(QPalette::Window).rgb(), QColor(0xF0, 0xF7, 0xFF).rgb());
        theme.setThemeMode(ThemeMode::dark);
        QVERIFY(AppTheme::current().dark);
        // The installed theme is global, so the dark default is put back for the tests that
        // follow.
        AppTheme::install(AppTheme::build(ThemeConfig(), true));
    }

    void textFieldShowsItsError() {
        TextField field(QStringLiteral("login.email"));
        field.resize(300, 100);
        field.show();
        QSignalSpy typed(&field, &TextField::textChanged);
        QTest::keyClicks(field.edit(), QStringLiteral("a@b"));
        // The signal comes once for each typed character, here three.
        QCOMPARE(typed.size(), 3);
        field.setError(QStringLiteral("bad"));
        QCOMPARE(field.findChild<QLabel*>(QStringLiteral("login.email.error"))->isVisible(), true);
        field.setError({});
        QVERIFY(field.error().isEmpty());
    }

    // A hint too wide for its field is never cut: it steps down the ramp while a smaller size fits,
    // else it moves whole under the field, where an error takes its place while it shows; a wider
    // field takes it back.
    void textFieldFitsItsHint_data() {
        QTest::addColumn<qreal>("roomAt"); // the text room, as the hint's width at this point size
        QTest::addColumn<QString>("expected");
        QTest::newRow("fits") << 17.0 << QStringLiteral("full size");
        QTest::newRow("a little too wide") << 14.5 << QStringLiteral("smaller");
        QTest::newRow("far too wide") << 9.0 << QStringLiteral("caption");
    }
    void textFieldFitsItsHint() {
        QFETCH(qreal, roomAt);
        QFETCH(QString, expected);
        const QString hint = QStringLiteral("Enter new password (min 8 characters)");
        TextField field(QStringLiteral("form.password"));
        field.setPlaceholder(hint);
        field.resize(300, 100);
        field.show();
        const qreal full = field.edit()->font().pointSizeF();
        QFont face = field.edit()->font();
        face.setPointSizeF(roomAt);
        const int room = QFontMetrics(face).horizontalAdvance(hint);
        // The part of the field's width that is not text room. If the text gets 260 of 300 pixels,
        // chrome is 40, and a field of 40 + room leaves exactly room for the text, as the
        // comparison below confirms.
        const int chrome = field.width() - lineEditTextRect(field.edit()).width();
        field.resize(chrome + room, 100);
        QCOMPARE(lineEditTextRect(field.edit()).width(), room);
        const auto caption = [&] {
            return field.findChild<QLabel*>(QStringLiteral("form.password.caption"));
        };
        if (expected == QLatin1String("caption")) {
            // A hint size of 0 means that the hint is not painted inside the field at all.
            QCOMPARE(field.hintSize(), 0.0);
            QCOMPARE(field.caption(), hint);
            QVERIFY(caption()->isVisible());
            field.setError(QStringLiteral("bad"));
            QVERIFY(!caption()->isVisible());
            field.setError({});
            QVERIFY(caption()->isVisible());
            // Once a text is typed the hint has done its work and gives its lines back to the form.
            field.setText(QStringLiteral("alice"));
            QVERIFY(!caption()->isVisible());
            field.setText({});
            QVERIFY(caption()->isVisible());
            // Three times the width at 9 points is about the width at 27, well above the 17 at
            // which the hint fits in full size, so it returns to the field.
            field.resize(chrome + room * 3, 100);
            QCOMPARE(field.hintSize(), full);
            QVERIFY(field.caption().isEmpty());
            QVERIFY(!caption()->isVisible());
        } else {
            QVERIFY(field.caption().isEmpty());
            QVERIFY(!caption()->isVisible());
            if (expected == QLatin1String("full size"))
                QCOMPARE(field.hintSize(), full);
            else
                QVERIFY(field.hintSize() < full && field.hintSize() >= textSize().footnote);
        }
        // The edit keeps the hint for readers, and what the field painted is whole.
        QCOMPARE(field.edit()->placeholderText(), hint);
        // Grabbing forces a paint, and painting is what records a cut text in the property.
        // Reading it without a paint would prove nothing.
        field.grab();
        QCOMPARE(field.property("telvoCutText").toString(), QString());
    }

    // A painted text that was cut and fits after a resize is no longer reported.
    void paintedCutNoteFollowsTheLastPaint() {
        class Painted : public QWidget {
        protected:
            void paintEvent(QPaintEvent*) override {
                TextPainter p(this);
                paintElided(p, rect(), QStringLiteral("A message meant to be read whole"), font(), Qt::black,
                            Qt::AlignLeft | Qt::AlignVCenter);
            }
        } widget;
        widget.resize(40, 20);
        widget.grab();
        QCOMPARE(widget.property("telvoCutText").toString(),
                 QStringLiteral("A message meant to be read whole"));
        // The text's own width plus 8 pixels to spare, so the second paint has nothing to cut and
        // must clear the earlier note.
        widget.resize(
            widget.fontMetrics().horizontalAdvance(QStringLiteral("A message meant to be read whole")) + 8,
            20);
        widget.grab();
        // A property that was never set also reads as an empty string, so this check means
        // something only after the one above has seen the note set.
        QCOMPARE(widget.property("telvoCutText").toString(), QString());
    }

    // A box sized from the painted width holds its line as the cut report measures it, in shaped
    // scripts too, and a line elided to a width takes no more than that width as drawn.
    void paintedWidthHoldsTheLine_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("ar") << QStringLiteral("غير متصل");
        QTest::newRow("fa") << QStringLiteral("هوشمند");
        QTest::newRow("vi") << QStringLiteral("Đang mở");
        QTest::newRow("ar long") << QStringLiteral("تغيير كلمة مرور تسجيل الدخول للحساب");
    }
    void paintedWidthHoldsTheLine() {
        QFETCH(QString, text);
        registerAppFonts(); // the faces the app paints with, the fallback of each script among them
        class Line : public QWidget {
        public:
            QString shown;
            // The width the line may use, kept apart from the widget's own 400 pixels so that one
            // widget can paint into different rooms.
            qreal room = 0;

        protected:
            void paintEvent(QPaintEvent*) override {
                QPainter p(this);
                PaintedTexts texts(this);
                p.setFont(font());
                texts.draw(p, QRectF(0, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
            }
        } line;
        line.setFont(appFont(12, 600));
        line.resize(400, 40);
        line.shown = text;
        // Rounded up, since losing a fraction of a pixel would be enough to cut the line: a width
        // of 52.3 needs 53.
        line.room = std::ceil(paintedTextWidth(line.font(), text));
        line.grab();
        QCOMPARE(line.property("telvoCutText").toString(), QString());
        // Must be narrower than the samples in the table as painted, since the check below expects
        // the elided text to differ. A shorter sample would need a smaller room.
        line.room = 60;
        line.shown = elidedToPaintedWidth(line.font(), text, line.room);
        QVERIFY(line.shown != text);
        line.grab();
        QCOMPARE(line.property("telvoCutText").toString(), QString());
    }

    // A text that shrinks to fit takes the largest size that fits, never one below the floor, and
    // the floor without asking when nothing larger fits.
    void textShrinksBetweenNamedSizes_data() {
        QTest::addColumn<qreal>("largest");
        QTest::addColumn<qreal>("smallest");
        QTest::addColumn<qreal>("step");
        QTest::addColumn<qreal>("widestFitting"); // sizes up to this one fit
        QTest::addColumn<qreal>("expected");
        QTest::addColumn<int>("asked");
        QTest::newRow("fits at once") << 14.0 << 12.0 << 1.0 << 20.0 << 14.0 << 1;
        QTest::newRow("one step down") << 14.0 << 12.0 << 1.0 << 13.0 << 13.0 << 2;
        // 14 and 13 are tried and refused. 12 is the floor and is taken untested, so the count is
        // 2 and not 3.
        QTest::newRow("nothing fits: the floor") << 14.0 << 12.0 << 1.0 << 9.0 << 12.0 << 2;
        // Tries 14, 13.5, 13 and 12.5. The last is the first one within 12.7, which makes four
        // questions.
        QTest::newRow("half points") << 14.0 << 10.0 << 0.5 << 12.7 << 12.5 << 4;
        QTest::newRow("start at the floor") << 10.0 << 10.0 << 0.5 << 0.0 << 10.0 << 0;
    }
    void textShrinksBetweenNamedSizes() {
        QFETCH(qreal, largest);
        QFETCH(qreal, smallest);
        QFETCH(qreal, step);
        QFETCH(qreal, widestFitting);
        QFETCH(qreal, expected);
        QFETCH(int, asked);
        QList<qreal> sizes;
        const qreal size = fittedTextSize(
            largest, smallest,
            [&](qreal at) {
                // Records each size the search asks about, so the test can check the number of
                // tries as well as the answer.
                sizes << at;
                return at <= widestFitting;
            },
            step);
        QCOMPARE(size, expected);
        QCOMPARE(sizes.size(), asked);
        // The floor may not be put to the test, since it is the answer whenever the larger sizes
        // fail.
        QVERIFY(!sizes.contains(smallest) || smallest == largest);
    }

    // A button's label takes the largest size at which it shows whole on one line, then on two
    // lines, and is cut (and noted) only when not even the floor on two lines holds it.
    void buttonLabelStepsDownThenWraps_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("smaller"); // below the button's own size
        QTest::addColumn<int>("lines");    // at the most
        QTest::addColumn<bool>("cut");
        QTest::newRow("fits") << "Redeem" << 360 << false << 1 << false;
        QTest::newRow("one step down") << "Активировать подарочную карту" << 0 << true << 1 << false;
        QTest::newRow("two lines") << "Активировать подарочную карту" << -1 << true << 2 << false;
        QTest::newRow("nothing holds it")
            << "Активировать подарочную карту сейчас же" << 110 << true << 2 << true;
    }
    void buttonLabelStepsDownThenWraps() {
        QFETCH(QString, label);
        QFETCH(int, width);
        QFETCH(bool, smaller);
        QFETCH(int, lines);
        QFETCH(bool, cut);
        const qreal full = QFontMetricsF(appFont(textSize().subheadline, 600)).horizontalAdvance(label);
        // The button keeps 32 pixels of its width from the label. If the label is 240 wide at full
        // size and 200 at the floor, width 0 becomes 220 + 32, too narrow for the first but enough
        // for the second. Width -1 becomes 140 + 32, which needs two lines even at the floor.
        const qreal floor = QFontMetricsF(appFont(textSize().footnote, 600)).horizontalAdvance(label);
        // 0: between the floor's width and the full size's; -1: narrower than the floor on one line
        if (width == 0)
            width = int((full + floor) / 2) + 32;
        else if (width == -1)
            width = int(floor * 0.7) + 32;
        PrimaryButton button(label);
        button.resize(width, button.height());
        // Runs the fitting on its own with the button's label room, which gives the line count and
        // size. The grab below then checks that the button as painted agrees on whether the text
        // was cut.
        const LabelFit fit =
            fitLabel(label, textSize().subheadline, textSize().footnote, 600, QSize(width - 32, 48));
        QCOMPARE(fit.lines, lines);
        QCOMPARE(fit.font.pointSizeF() < textSize().subheadline, smaller);
        button.grab();
        // The note holds the whole label, not the shortened text that was painted.
        QCOMPARE(button.property("telvoCutText").toString(), cut ? label : QString());
    }

    // Emptying a rebuilt list takes its rows, nested rows too, out of the page at once and deletes
    // them on the next turn.
    void clearedLayoutLeavesNoRows() {
        QWidget page;
        auto* column = new QVBoxLayout(&page);
        QPointer<QLabel> top = new QLabel(QStringLiteral("top"));
        column->addWidget(top);
        auto* row = new QHBoxLayout;
        QPointer<QLabel> nested = new QLabel(QStringLiteral("nested"));
        row->addWidget(nested);
        column->addLayout(row);
        page.show();
        clearLayout(column);
        QCOMPARE(column->count(), 0);
        // The labels are no longer children of the page although they still exist, so a search by
        // name right after a rebuild cannot find an old row.
        QVERIFY(page.findChildren<QLabel*>().isEmpty());
        // The pointer can still be followed here because the deletion is only posted. The next
        // statement carries it out.
        QVERIFY(!nested->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(top.isNull());
        QVERIFY(nested.isNull());
    }
};
// The moc output included after this defines the meta-objects of the Q_OBJECT classes above. It
// has to come after them in this same source, since they are declared nowhere else.
TELVO_TEST(KitTest)
#include "KitTest.moc"
