/*
 * Drives NoticeDetailState without any window, over a pile of three pop-ups, a lone notice and a
 * pile of one. The callback given with the three collects the ids reported as shown, so the paging
 * calls must run in the order written for the final list to match.
 */
#include "support/TestMain.h"

#include "ui/state/NoticeDetailState.h"

#include <QTest>

namespace {
Notice notice(qint64 id) {
    Notice n;
    n.id = id;
    n.title = QStringLiteral("N%1").arg(id);
    return n;
}
} // namespace

// The detail dialog's paging through pop-ups and its single-notice form.
class NoticeDetailStateTest : public QObject {
    Q_OBJECT
private slots:
    void popupPages() {
        QList<qint64> shown;
        NoticeDetailState state(notice(3), QList<Notice>{notice(3), notice(2), notice(1)},
                                [&](const Notice& n) { shown.append(n.id); });
        QCOMPARE(state.titleText(), QStringLiteral("N3 (1/3)"));
        QCOMPARE(state.buttonAction(), NoticeDetailState::Action::nextPage);
        // Unlike buttonAction(), which only reads, this call also turns the page: the title goes
        // from 1/3 to 2/3 right after it.
        QCOMPARE(state.outsideTap(), NoticeDetailState::Action::nextPage);
        QCOMPARE(state.titleText(), QStringLiteral("N2 (2/3)"));
        state.nextPage();
        QCOMPARE(state.buttonAction(), NoticeDetailState::Action::close);
        QCOMPARE(state.outsideTap(), NoticeDetailState::Action::close);
        // Already on the last page, so no fourth id may be reported.
        state.nextPage();
        QCOMPARE(shown, (QList<qint64>{3, 2, 1}));
    }

    void singleNoticeHasNoSuffix() {
        NoticeDetailState single(notice(7));
        QCOMPARE(single.titleText(), QStringLiteral("N7"));
        QCOMPARE(single.buttonAction(), NoticeDetailState::Action::close);
        QCOMPARE(single.outsideTap(), NoticeDetailState::Action::close);
        NoticeDetailState onePopup(notice(7), QList<Notice>{notice(7)});
        QCOMPARE(onePopup.titleText(), QStringLiteral("N7"));
        QCOMPARE(onePopup.buttonAction(), NoticeDetailState::Action::close);
    }
};

TELVO_TEST(NoticeDetailStateTest)
#include "NoticeDetailStateTest.moc"
