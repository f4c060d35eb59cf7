#include "support/TestMain.h"

#include "base/AllocatorArenas.h"

#include <QTest>

#include <cstdlib>
#include <cstring>

// The allocator as the process sets it up (the test main does it as the host does). A large block
// that is freed goes back to the system at once: a refresh of a large subscription frees texts and
// buffers of megabytes, and the next one must not leave them as free pages in an arena.
class AllocatorTest : public QObject {
    Q_OBJECT

private slots:
    void largeBlocksAreMappedAfterALargerOneWasFreed() {
#if !defined(__GLIBC__)
        QSKIP("the allocator set-up is the GNU C library's");
#elif defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer's allocator stands in for the C library's");
#else
        // Through a pointer the compiler cannot see through, so no pair is folded away.
        void* (*volatile allocate)(size_t) = ::malloc;
        void (*volatile release)(void*) = ::free;
        constexpr size_t kLarger = 8u << 20, kLarge = 1u << 20;
        void* larger = allocate(kLarger);
        QVERIFY(larger);
        std::memset(larger, 1, kLarger);
        release(larger);
        // By default the first free of a mapped block raises the threshold to its size, and every
        // later block below it is cut from an arena.
        const size_t mappedBefore = ::mallinfo2().hblkhd;
        void* large = allocate(kLarge);
        QVERIFY(large);
        std::memset(large, 1, kLarge);
        const size_t mappedAfter = ::mallinfo2().hblkhd;
        release(large);
        QVERIFY2(mappedAfter >= mappedBefore + kLarge,
                 qPrintable(QStringLiteral("mapped %1 -> %2").arg(mappedBefore).arg(mappedAfter)));
#endif
    }
};
TELVO_TEST(AllocatorTest)

#include "AllocatorTest.moc"
