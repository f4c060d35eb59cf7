#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "base/Async.h"

#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

namespace {
// A large antialiased, translucent fill: Qt's raster engine splits it across the global pool and waits for
// the pieces before the paint goes on.
void paintLargeCard() {
    QImage image(400, 700, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(128, 128, 128, 90), 1));
    p.setBrush(QColor(40, 90, 200, 36));
    p.drawRoundedRect(QRectF(10.5, 10.5, 379, 679), 12, 12);
}

// The global pool with one thread, as on a machine with few cores.
class ScopedGlobalPoolOfOne {
public:
    ScopedGlobalPoolOfOne() : m_was(QThreadPool::globalInstance()->maxThreadCount()) {
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    }
    ~ScopedGlobalPoolOfOne() { QThreadPool::globalInstance()->setMaxThreadCount(m_was); }

private:
    int m_was;
};

constexpr int kGuardMs = 20000; // only against a hang: a paint that waits for the worker fails
} // namespace

// Our workers leave the global pool, where the raster engine runs its pieces of a paint, to the
// paints: a parse or a free on a machine with few cores must not hold the UI thread's next frame.
class WorkerPoolTest : public QObject {
    Q_OBJECT

private slots:
    void paintDoesNotWaitForABusyWorker_data() {
        QTest::addColumn<bool>("release");
        QTest::newRow("run on a worker") << false;
        QTest::newRow("release on a worker") << true;
    }
    void paintDoesNotWaitForABusyWorker() {
        QFETCH(bool, release);
        ScopedGlobalPoolOfOne pool;
        auto painted = std::make_shared<QSemaphore>();
        auto sawPaint = std::make_shared<QSemaphore>();
        // The worker waits for the UI thread's paint, as a long job would keep its thread meanwhile.
        const auto waitForPaint = [painted, sawPaint] {
            if (painted->tryAcquire(1, kGuardMs))
                sawPaint->release();
        };
        std::optional<QCoro::Task<>> job;
        if (release) {
            struct Busy {
                std::function<void()> onFree;
                ~Busy() {
                    if (onFree)
                        onFree();
                }
            };
            auto busy = std::make_shared<Busy>();
            busy->onFree = waitForPaint;
            releaseOnWorker(std::move(busy));
        } else {
            job.emplace(runOnWorker(waitForPaint));
        }
        paintLargeCard();
        painted->release();
        if (job)
            runTask(std::move(*job));
        QVERIFY(sawPaint->tryAcquire(1, kGuardMs));
    }
};

TELVO_TEST(WorkerPoolTest)
#include "WorkerPoolTest.moc"
