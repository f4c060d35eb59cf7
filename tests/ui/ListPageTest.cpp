/*
 * Checks which view a list page shows for a load status, and which user actions make it ask for a
 * load. PageRig stands in for a screen: a status goes through show() to present(), and rows are
 * built and counted when present() returns true. The table test calls listShown() with plain
 * values, while the other two drive a rig and read the phase, the texts and the signal counts. The
 * animation clock is shared, and is set to manual before the first test.
 */
#include "support/TestMain.h"

#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/ListPage.h"
#include "ui/kit/LoadablePage.h"
#include "ui/kit/RefreshList.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

// QTest keeps table values in QVariant, so addColumn and QFETCH need both enums declared as
// metatypes, and the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(ListShown)
Q_DECLARE_METATYPE(ReloadLook)

namespace {
// A view with one list page, its rows made from a count, as the screens build theirs.
struct PageRig {
    QWidget host;
    ListPage* page;
    int builds = 0;

    explicit PageRig(ReloadLook look = ReloadLook::spinner)
        : page(new ListPage(&host, QStringLiteral("things"), Icon::inbox, look)) {
        page->setTexts({QStringLiteral("Things"), QStringLiteral("Retry"), QStringLiteral("None yet"),
                        QStringLiteral("Add one"), QStringLiteral("Could not load"),
                        QStringLiteral("Check the network")});
        host.resize(300, 500);
        // isVisible() is false for a child whose window is hidden, so the checks on the retry
        // button need the host shown.
        host.show();
    }
    // What a screen's rebuild does.
    void show(bool loading, bool failed, int rows) {
        // Zero rows is what makes the status empty. A false return leaves the rows and the build
        // count as they were, as when kept rows are reloaded.
        if (!page->present({loading, failed, rows == 0}))
            return;
        ++builds;
        page->fill([rows](QVBoxLayout* column) {
            for (int i = 0; i < rows; ++i) {
                auto* row = new QLabel(QStringLiteral("row %1").arg(i));
                row->setFixedHeight(60);
                column->addWidget(row);
            }
        });
    }
    template <typename T = QWidget> T* find(const char* name) {
        return host.findChild<T*>(QString::fromLatin1(name));
    }
    QString text(const char* name) { return find<QLabel>(name)->text(); }
    LoadablePage::Phase phase() { return page->body()->phase(); }
};
} // namespace

class ListPageTest : public QObject {
    Q_OBJECT
    AnimationClock& clock = AnimationClock::shared();

private slots:
    void initTestCase() { clock.setManual(true); }

    void shownForStatus_data() {
        QTest::addColumn<ReloadLook>("look");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<ListShown>("shown");
        const ReloadLook spin = ReloadLook::spinner, keep = ReloadLook::keepRows;
        QTest::newRow("first load") << spin << true << false << true << ListShown::spinner;
        // This status and the next come back below with keepRows: loading over rows turns from
        // spinner to keep, and failed over rows from failed to rows.
        QTest::newRow("reload over rows") << spin << true << false << false << ListShown::spinner;
        QTest::newRow("failed over rows") << spin << false << true << false << ListShown::failed;
        QTest::newRow("failed, none") << spin << false << true << true << ListShown::failed;
        QTest::newRow("none") << spin << false << false << true << ListShown::empty;
        QTest::newRow("rows") << spin << false << false << false << ListShown::rows;
        QTest::newRow("kept: first load") << keep << true << false << true << ListShown::spinner;
        QTest::newRow("kept: reload over rows") << keep << true << false << false << ListShown::keep;
        QTest::newRow("kept: failed over rows") << keep << false << true << false << ListShown::rows;
        QTest::newRow("kept: failed, none") << keep << false << true << true << ListShown::failed;
        QTest::newRow("kept: none") << keep << false << false << true << ListShown::empty;
    }
    void shownForStatus() {
        QFETCH(ReloadLook, look);
        QFETCH(bool, loading);
        QFETCH(bool, failed);
        QFETCH(bool, empty);
        QFETCH(ListShown, shown);
        QCOMPARE(listShown({loading, failed, empty}, look), shown);
    }

    // The header's refresh, a pull on the rows and the failed view's retry each ask for one load; the
    // refresh shows the load and takes no second click meanwhile, and every pull is heard.
    void everyWayAsksForALoad() {
        PageRig rig;
        // The spy's count runs on through the whole test, so the checks below go 1, 2, 3, 4, one
        // step per request.
        QSignalSpy loads(rig.page, &ListPage::loadRequested);
        auto* refresh = rig.find<RefreshIconButton>("things.refresh");
        QVERIFY(refresh);
        QCOMPARE(rig.text("things.title"), QStringLiteral("Things"));

        rig.show(true, false, 0);
        QVERIFY(refresh->loading() && !refresh->isEnabled());
        QCOMPARE(rig.phase(), LoadablePage::Phase::loading);

        rig.show(false, true, 0);
        QVERIFY(!refresh->loading() && refresh->isEnabled());
        QCOMPARE(rig.phase(), LoadablePage::Phase::failed);
        QCOMPARE(rig.text("things.empty.title"), QStringLiteral("Could not load"));
        QCOMPARE(rig.text("things.empty.hint"), QStringLiteral("Check the network"));
        rig.find<QAbstractButton>("things.retry")->click();
        QCOMPARE(loads.size(), 1);

        rig.show(false, false, 0);
        QCOMPARE(rig.phase(), LoadablePage::Phase::empty);
        // The failed and the empty view share this label, so its text must change with the phase,
        // and the retry button must go away.
        QCOMPARE(rig.text("things.empty.title"), QStringLiteral("None yet"));
        QVERIFY(!rig.find("things.retry")->isVisible());

        rig.show(false, false, 3);
        QCOMPARE(rig.phase(), LoadablePage::Phase::content);
        refresh->click();
        QCOMPARE(loads.size(), 2);
        // 120 is one wheel notch, so this turns three notches up, y = 360; the rows are at their
        // top, where that counts as a pull.
        QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), {}, QPoint(0, 120 * 3), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        auto* list = rig.find<RefreshList>("things.list");
        // sendEvent() delivers before it returns and does not take the event over, so the count
        // can be checked at once and the same stack object sent again below.
        QCoreApplication::sendEvent(list->viewport(), &wheel);
        QCOMPARE(loads.size(), 3);
        // The load the pull started ends its spinner, so the next pull loads again.
        rig.show(true, false, 3);
        rig.show(false, false, 3);
        QVERIFY(!list->refreshing());
        QCoreApplication::sendEvent(list->viewport(), &wheel);
        QCOMPARE(loads.size(), 4);
    }

    // Rows that stay through a reload stand under the pull's spinner, are not rebuilt until it ends,
    // and stay when it fails; a failed first load shows the failed view.
    void keptRowsStayThroughAReload() {
        PageRig rig(ReloadLook::keepRows);
        auto* list = rig.find<RefreshList>("things.list");
        rig.show(true, false, 0);
        QCOMPARE(rig.phase(), LoadablePage::Phase::loading);
        QVERIFY(!list->refreshing());
        rig.show(false, false, 2);
        QCOMPARE(rig.builds, 1);

        // The status maps to keep, present() returns false and show() stops before fill(), so
        // builds stays 1 while the pull's spinner runs.
        rig.show(true, false, 2);
        QCOMPARE(rig.phase(), LoadablePage::Phase::content);
        QVERIFY(list->refreshing());
        QCOMPARE(rig.builds, 1);
        // A failure over kept rows counts as rows: the spinner ends and the rows are filled again,
        // taking builds from 1 to 2.
        rig.show(false, true, 2);
        QCOMPARE(rig.phase(), LoadablePage::Phase::content);
        QVERIFY(!list->refreshing());
        QCOMPARE(rig.builds, 2);

        PageRig first(ReloadLook::keepRows);
        first.show(false, true, 0);
        QCOMPARE(first.phase(), LoadablePage::Phase::failed);
        QVERIFY(first.find("things.retry")->isVisible());
    }
};

TELVO_TEST(ListPageTest)
#include "ListPageTest.moc"
