#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "panel/NoticeStorage.h"
#include "storage/SecureStorage.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Overlay.h"
#include "ui/screens/notices/NoticeViews.h"
#include "ui/state/NoticeButtonState.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {
class PagedNotices : public NoticeSource {
public:
    QMap<int, QList<Notice>> pages;
    QCoro::Task<ApiResult<NoticePage>> fetchNotices(int page, bool) override {
        NoticePage p;
        p.notices = pages.value(page);
        co_return ApiResult<NoticePage>::success(p);
    }
    bool isCacheFresh() const override { return false; }
    std::optional<NoticePage> cachedPage() const override { return std::nullopt; }
};

QList<Notice> notices(qint64 first, int count) {
    QList<Notice> list;
    for (int i = 0; i < count; ++i) {
        Notice n;
        n.id = first + i;
        n.title = QStringLiteral("Notice %1").arg(first + i);
        n.createdAt = 1'700'000'000 + (first + i) * 60;
        list.append(n);
    }
    return list;
}
} // namespace

// The bell and its panel on a window: rows follow the state, a row opens its notice read, a
// click beside the panel closes it.
class NoticeViewsTest : public QObject {
    Q_OBJECT
private slots:
    void panelFollowsTheState() {
        QTemporaryDir dir;
        SecureStorage secure(dir.filePath(QStringLiteral(".secure_storage.dat")));
        NoticeStorage read(secure);
        PagedNotices source;
        source.pages[1] = notices(1, 5);
        source.pages[2] = notices(6, 2);
        QWidget window;
        window.resize(400, 700);
        auto* overlay = new OverlayLayer(&window);
        NoticeButtonState state(&source, &read);
        auto* bell = new NoticeButton(&state, overlay, &window);
        bell->move(344, 16);
        window.show();
        runTask(state.loadInitial());
        QVERIFY(state.anyUnread());

        AnimationClock& clock = AnimationClock::shared();
        clock.setManual(true);
        bell->findChild<QAbstractButton*>(QStringLiteral("noticeBell"))->click();
        QVERIFY(bell->isPanelOpen());
        QWidget* panel = bell->panel();
        QWidget* card = panel->findChild<QWidget*>(QStringLiteral("noticePanel"));
        // The card shows itself once its entrance has played.
        QVERIFY(!card->isVisible());
        clock.advance(125);
        QVERIFY(!card->isVisible());
        clock.advance(125);
        QVERIFY(card->isVisible());
        QCOMPARE(card->geometry().right() + 1, 400 - 16);
        QCOMPARE(panel->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^noticeRow_"))).size(), 5);

        // Load-more appends into the open panel; the short page ends the row.
        panel->findChild<QPushButton*>(QStringLiteral("noticeLoadMore"))->click();
        QTRY_COMPARE(panel->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^noticeRow_"))).size(),
                     7);
        QVERIFY(!panel->findChild<QPushButton*>(QStringLiteral("noticeLoadMore")));

        // A row opens its notice once it is read, and closes the panel.
        std::optional<qint64> opened;
        bell->onOpenNotice = [&](const Notice& n) { opened = n.id; };
        QWidget* row = panel->findChild<QWidget*>(QStringLiteral("noticeRow_3"));
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(40, 10));
        QTRY_COMPARE(opened, std::optional<qint64>(3));
        // Closing plays backwards; the panel stays open until it is removed.
        QVERIFY(bell->isPanelOpen());
        clock.advance(250);
        QVERIFY(!bell->isPanelOpen());
        QVERIFY(runTask(read.isRead(3)));

        // A click beside the panel closes it; a second bell click too, and a tap while closing
        // changes nothing.
        bell->openPanel();
        clock.advance(250);
        QTest::mouseClick(bell->panel(), Qt::LeftButton, {}, QPoint(5, 650));
        clock.advance(100);
        bell->togglePanel();
        clock.advance(150);
        QVERIFY(!bell->isPanelOpen());
        bell->togglePanel();
        bell->togglePanel();
        clock.advance(250);
        QVERIFY(!bell->isPanelOpen());
        QTRY_COMPARE(overlay->findChildren<NoticeListPanel*>().size(), 0);
        clock.setManual(false);
    }

    void panelShowsLoadingAndEmpty() {
        QTemporaryDir dir;
        SecureStorage secure(dir.filePath(QStringLiteral(".secure_storage.dat")));
        NoticeStorage read(secure);
        PagedNotices source;
        QWidget window;
        window.resize(400, 700);
        auto* overlay = new OverlayLayer(&window);
        NoticeButtonState state(&source, &read);
        NoticeButton bell(&state, overlay, &window);
        bell.openPanel();
        QVERIFY(bell.panel()->findChild<QWidget*>(QStringLiteral("noticePanelSpinner")));
        runTask(state.loadInitial());
        QVERIFY(bell.panel()->findChild<QWidget*>(QStringLiteral("noticePanelEmpty")));
        QVERIFY(!state.anyUnread());
    }
};

TELVO_TEST(NoticeViewsTest)
#include "NoticeViewsTest.moc"
