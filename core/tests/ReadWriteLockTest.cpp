/*
 * Checks that ReadWriteLock lets readers in together, keeps a writer alone, and isn't tied to the
 * thread that acquired it. Each scenario puts the competing side on a thread of its own and shows
 * that it is blocked by its future not becoming ready within a short probe. Gates then decide the
 * order in which readers leave. The last test drops this choreography and counts violations while
 * six threads compete.
 */
#include "core/ReadWriteLock.h"

#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace Corvane;

namespace {

constexpr auto kBound = std::chrono::seconds(10);
// A blocked thread can only be shown by waiting in vain, so every probe costs this time in a
// passing run. It is kept far shorter than kBound.
constexpr auto kProbe = std::chrono::milliseconds(50); // a blocked thread must still be blocked

// A gate another thread waits at, released by the test.
class Gate
{
public:
    void Open() { _promise.set_value(); }
    // The limit matters when a test stops early at an ASSERT: a future from std::async waits for
    // its thread when destroyed, and this wait lets the thread end.
    bool Pass() { return _future.wait_for(kBound) == std::future_status::ready; }

private:
    std::promise<void> _promise;
    // Must be declared after _promise, from which it is initialised.
    std::shared_future<void> _future {_promise.get_future().share()};
};

// Only waits and doesn't take the result, so the future can be asked again.
bool Finished(std::future<void>& task)
{
    return task.wait_for(kBound) == std::future_status::ready;
}

}

TEST(ReadWriteLock, ReadersShareAndWriterWaitsForTheLastOneEvenIfAnotherThreadLeavesLast)
{
    ReadWriteLock lock;
    std::atomic<int> readersInside {0};
    // The -1 can't be mistaken for a count, so the final comparison with 0 also proves that the
    // writer got in.
    std::atomic<int> readersInsideWhenWriterEntered {-1};
    Gate firstIn, secondIn, firstOut, secondOut;

    auto reader = [&](Gate& in, Gate& out) {
        lock.AcquireRead();
        ++readersInside;
        in.Open();
        EXPECT_TRUE(out.Pass());
        // Lowered before ReleaseRead; the other way round, the writer could enter and still see
        // this reader counted.
        --readersInside;
        lock.ReleaseRead();
    };

    auto first = std::async(std::launch::async, reader, std::ref(firstIn), std::ref(firstOut));
    ASSERT_TRUE(firstIn.Pass());
    auto second = std::async(std::launch::async, reader, std::ref(secondIn), std::ref(secondOut));
    ASSERT_TRUE(secondIn.Pass()) << "a second reader enters while the first is inside";
    EXPECT_EQ(readersInside, 2);

    auto writer = std::async(std::launch::async, [&] {
        lock.AcquireWrite();
        readersInsideWhenWriterEntered = readersInside.load();
        lock.ReleaseWrite();
    });
    EXPECT_EQ(writer.wait_for(kProbe), std::future_status::timeout);

    // The first reader in leaves first; the writer exclusion it took is given back by the second.
    firstOut.Open();
    ASSERT_TRUE(Finished(first));
    // One reader is still inside, so the writer must stay blocked although the reader that came
    // first has gone.
    EXPECT_EQ(writer.wait_for(kProbe), std::future_status::timeout);
    secondOut.Open();
    ASSERT_TRUE(Finished(second));
    ASSERT_TRUE(Finished(writer));
    EXPECT_EQ(readersInsideWhenWriterEntered, 0);

    // And the lock works normally afterwards.
    lock.AcquireRead();
    // With no writer about, one thread may hold two read locks, and each needs its own release.
    lock.AcquireRead();
    lock.ReleaseRead();
    lock.ReleaseRead();
    lock.AcquireWrite();
    lock.ReleaseWrite();
}

TEST(ReadWriteLock, WriterExcludesReadersAndMayBeReleasedByAnotherThread)
{
    ReadWriteLock lock;
    // Cleared before ReleaseWrite, so a reader that gets in correctly sees false, and one that
    // gets in too early sees true.
    std::atomic<bool> writing {true};
    lock.AcquireWrite();

    auto reader = std::async(std::launch::async, [&] {
        lock.AcquireRead();
        EXPECT_FALSE(writing);
        lock.ReleaseRead();
    });
    EXPECT_EQ(reader.wait_for(kProbe), std::future_status::timeout);

    auto releaser = std::async(std::launch::async, [&] {
        writing = false;
        lock.ReleaseWrite();
    });
    ASSERT_TRUE(Finished(releaser));
    ASSERT_TRUE(Finished(reader));

    // A later writer must still get in, which shows that the release from another thread and the
    // reader left nothing locked.
    auto writer = std::async(std::launch::async, [&] {
        lock.AcquireWrite();
        lock.ReleaseWrite();
    });
    ASSERT_TRUE(Finished(writer));
}

TEST(ReadWriteLock, UnmatchedReleasesLeaveTheLockFree)
{
    ReadWriteLock lock;
    // None of these has a matching acquire, and the lock has to ignore them.
    lock.ReleaseRead();
    lock.ReleaseRead();
    lock.ReleaseWrite();

    // If the count had gone negative, this reader would not take the writer exclusion and the
    // writer below would get in beside it.
    lock.AcquireRead();
    auto writer = std::async(std::launch::async, [&] {
        lock.AcquireWrite();
        lock.ReleaseWrite();
    });
    EXPECT_EQ(writer.wait_for(kProbe), std::future_status::timeout);
    lock.ReleaseRead();
    ASSERT_TRUE(Finished(writer));
}

TEST(ReadWriteLock, WritersAreAloneUnderContention)
{
    ReadWriteLock lock;
    std::atomic<int> readers {0};
    std::atomic<int> writers {0};
    std::atomic<int> violations {0};
    // Deliberately not atomic: the write lock is its only protection, so overlapping writers could
    // lose increments and miss the total below.
    long long shared = 0;

    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // True for t = 0 and t = 3, which makes two writers and four readers, and a final count of
        // 2 * 2000 = 4000.
        const bool isWriter = t % 3 == 0;
        threads.emplace_back([&, isWriter] {
            for (int i = 0; i < 2000; ++i) {
                if (isWriter) {
                    lock.AcquireWrite();
                    // The counter is raised once inside, so any value but 1 means that a second
                    // writer is there too.
                    if (++writers != 1 || readers != 0)
                        ++violations;
                    ++shared;
                    // The counters go down while the lock is still held; afterwards another thread
                    // could enter and count a violation that never happened.
                    --writers;
                    lock.ReleaseWrite();
                } else {
                    lock.AcquireRead();
                    ++readers;
                    if (writers != 0)
                        ++violations;
                    --readers;
                    lock.ReleaseRead();
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(violations, 0);
    EXPECT_EQ(shared, 2 * 2000);
}
