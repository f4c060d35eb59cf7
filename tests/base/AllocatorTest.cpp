#include "support/TestMain.h"

#include "base/AllocatorArenas.h"
#include "base/Async.h"

#include <QTest>

#include <cstdlib>
#include <cstring>
#include <vector>

// The allocator as the process sets it up (the test main does it as the host does). A refresh of a
// large subscription makes and frees texts and buffers of megabytes: the next ones must reuse those
// pages rather than fault in fresh ones, and what stays free must go back to the system once the
// app is idle, in one trim however many lists were let go.
class AllocatorTest : public QObject {
    Q_OBJECT

#ifdef __GLIBC__
    // What the main arena holds from the system, in KiB.
    static qint64 heldKb() {
        return qint64(::mallinfo2().arena / 1024);
    }
#endif

private slots:
    void cleanup() {
        setFreedMemoryIdleMs(0);
    }

    void largeBlocksReuseTheArenasPages() {
#if !defined(__GLIBC__)
        QSKIP("the allocator set-up is the GNU C library's");
#elif defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer's allocator stands in for the C library's");
#else
        // Through a pointer the compiler cannot see through, so no pair is folded away.
        void* (*volatile allocate)(size_t) = ::malloc;
        void (*volatile release)(void*) = ::free;
        constexpr size_t kLarger = 8u << 20, kLarge = 1u << 20;
        const size_t mappedBefore = ::mallinfo2().hblkhd;
        void* larger = allocate(kLarger);
        QVERIFY(larger);
        std::memset(larger, 1, kLarger);
        QCOMPARE(::mallinfo2().hblkhd, mappedBefore);
        release(larger);
        void* large = allocate(kLarge);
        QVERIFY(large);
        std::memset(large, 1, kLarge);
        QCOMPARE(::mallinfo2().hblkhd, mappedBefore);
        release(large);
#endif
    }

    void freedMemoryGoesBackOnceIdle() {
#if !defined(__GLIBC__)
        QSKIP("the allocator set-up is the GNU C library's");
#elif defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer's allocator stands in for the C library's");
#else
        setFreedMemoryIdleMs(20);
        void* (*volatile allocate)(size_t) = ::malloc;
        void (*volatile release)(void*) = ::free;
        constexpr size_t kBlock = 1u << 20, kBlocks = 64;
        std::vector<void*> blocks;
        for (size_t i = 0; i < kBlocks; ++i) {
            blocks.push_back(allocate(kBlock));
            QVERIFY(blocks.back());
            std::memset(blocks.back(), 1, kBlock);
        }
        const qint64 held = heldKb();
        for (void* b : blocks)
            release(b);
        // Freed, the pages stay with the allocator for the next lists.
        QVERIFY2(heldKb() > held - qint64(kBlocks * kBlock / 1024) / 2,
                 qPrintable(QStringLiteral("%1 -> %2 KiB").arg(held).arg(heldKb())));
        const quint64 trims = freedMemoryTrims();
        for (int i = 0; i < 3; ++i)
            returnFreedMemory();
        QTRY_COMPARE(freedMemoryTrims(), trims + 1);
        QVERIFY2(heldKb() < held - qint64(kBlocks * kBlock / 1024) / 2,
                 qPrintable(QStringLiteral("%1 -> %2 KiB").arg(held).arg(heldKb())));
        // The next idle period has a trim of its own.
        returnFreedMemory();
        QTRY_COMPARE(freedMemoryTrims(), trims + 2);
#endif
    }
};
TELVO_TEST(AllocatorTest)

#include "AllocatorTest.moc"
