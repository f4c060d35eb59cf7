/*
 * Checks the update dialog's widgets against its state object, using a scripted download function
 * instead of a network. The table test compares the visible buttons before and after a download
 * and shows when Escape closes the dialog. The last test finishes a download first and then reads
 * the button set and the file name from the body text.
 */
#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "ui/screens/desktop/UpdateDialogView.h"
#include "ui/state/desktop/UpdateDialogState.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace {
// Builds a download that reports full progress and then returns the given path; nullopt plays a
// failed download. The path is captured by value because the returned function outlives this call.
UpdateDialogState::Download answering(std::optional<QString> path) {
    return
        [path](AvailableUpdate, std::function<void(double)> progress) -> QCoro::Task<std::optional<QString>> {
            progress(1.0);
            co_return std::optional<QString>(path);
        };
}

// isHidden() looks at the button's own flag and not at its parents, so this also works for a
// dialog that has not been shown. Names are sorted, so expected lists must be in alphabetical
// order.
QStringList shownButtons(const QWidget& view) {
    QStringList names;
    for (const QAbstractButton* b : view.findChildren<QAbstractButton*>())
        if (!b->isHidden())
            names << b->objectName();
    names.sort();
    return names;
}
} // namespace

class UpdateDialogViewTest : public QObject {
    Q_OBJECT

private slots:
    void buttonsPerState_data() {
        QTest::addColumn<bool>("mandatory");
        QTest::addColumn<bool>("downloadSucceeds");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("optional, success") << false << true << QStringList{"update.download", "update.later"}
                                           << QStringList{"update.close", "update.openFolder"};
        QTest::newRow("mandatory, failure") << true << false << QStringList{"update.download"}
                                            << QStringList{"update.download", "update.later"};
    }
    void buttonsPerState() {
        QFETCH(bool, mandatory);
        QFETCH(bool, downloadSucceeds);
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        UpdateDialogState state(
            {"2.1", "fixes\n\nmore", mandatory, "https://h/Telvo.deb"},
            answering(downloadSucceeds ? std::optional<QString>("/d/Telvo.deb") : std::nullopt));
        UpdateDialogView view(&state);
        view.show();
        QCOMPARE(shownButtons(view), before);
        QCOMPARE(view.findChild<QLabel*>("update.version")->text(), "v2.1");
        QSignalSpy closed(&state, &UpdateDialogState::closed);
        QTest::keyClick(&view, Qt::Key_Escape);
        // Escape is refused by a mandatory update that has not failed yet, and closes an optional
        // one at once.
        QCOMPARE(closed.count(), mandatory ? 0 : 1);
        // The optional dialog is closed by now and would download nothing, so the mandatory row
        // alone goes on.
        if (!mandatory)
            return;
        QTest::mouseClick(view.findChild<QAbstractButton*>("update.download"), Qt::LeftButton);
        // The click starts the download without giving the test a task to wait for, hence the
        // polling.
        QTRY_COMPARE(shownButtons(view), after);
        QTest::keyClick(&view, Qt::Key_Escape);
        // The failed download has made the mandatory dialog dismissible, so the same key that did
        // nothing before now closes it.
        QCOMPARE(closed.count(), 1);
    }

    void readyShowsTheFileName() {
        // The third argument is an asynchronous function that takes a string and answers true;
        // this test checks the texts and buttons and does not press any.
        UpdateDialogState state({"2.1", "", false, "https://h/Telvo.deb"}, answering("/d/Telvo (1).deb"),
                                [](QString) -> QCoro::Task<bool> { co_return true; });
        UpdateDialogView view(&state);
        runTask(state.download());
        QCOMPARE(shownButtons(view), (QStringList{"update.close", "update.openFolder"}));
        QVERIFY(view.findChild<QLabel*>("update.body")->text().contains("Telvo (1).deb"));
    }
};

TELVO_TEST(UpdateDialogViewTest)
#include "UpdateDialogViewTest.moc"
