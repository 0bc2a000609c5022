/*
 * Exercises MutexWaitable as a lock its owner may enter again, private or named, between threads
 * and between forked processes, and checks how SharedObjectName turns a wide name into a shared
 * memory name. Contention has to come from another thread or a Child, because the owner's own
 * second Acquire succeeds at once. A Child and the test take turns by sending single bytes through
 * pipes, so the order of steps across processes doesn't depend on sleeping. Abandoned holds are
 * made by letting a thread or a child end without Release, and the tests wait for that end before
 * they look at the mutex.
 */
#include "core/ManualTimer.h"
#include "core/MutexWaitable.h"
#include "core/SharedObjectName.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Corvane;

namespace {

// The same ten seconds in two forms: a duration for futures, milliseconds for poll and Acquire.
// They limit how long a broken test hangs.
constexpr auto kBound = std::chrono::seconds(10);
constexpr int kBoundMs = 10000;

// A name no other test run on this machine uses at the same time.
std::wstring UniqueName(const char* what)
{
    // With "reentry" in process 4711 this gives corvane-test-reentry-4711. Widening character by
    // character is enough because the parts are plain ASCII.
    std::string name = std::string("corvane-test-") + what + "-" + std::to_string(getpid());
    return std::wstring(name.begin(), name.end());
}

// Asks the system itself whether the named object exists, going through the same name mapping with
// the kind "mutex". A name that can't be mapped counts as absent.
bool SegmentExists(const std::wstring& name)
{
    std::string shmName;
    if (!SharedObjectName("mutex", name.c_str(), shmName))
        return false;
    // Opened without O_CREAT, so that the probe can't bring into being the segment it is looking
    // for.
    const int fd = shm_open(shmName.c_str(), O_RDONLY, 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// A forked child process talking to the test over two pipes, one byte per message. The child runs
// `body` and leaves with _exit, so that it never runs the parent's destructors or test harness.
class Child
{
public:
    template <typename Body>
    explicit Child(Body body)
    {
        // In a pipe pair, index 0 is the read end and index 1 the write end. `down` carries bytes
        // from test to child, `up` from child to test.
        int down[2];
        int up[2];
        // On failure _pid keeps its -1, so Started() is false and the test stops at its ASSERT.
        if (pipe(down) != 0 || pipe(up) != 0)
            return;
        _pid = fork();
        if (_pid == 0) {
            close(down[1]);
            close(up[0]);
            _in = down[0];
            _out = up[1];
            // The child never returns from this constructor. The body gets the child's own copy of
            // the object, whose _in and _out are already set for its side, and its return value
            // becomes the exit code.
            _exit(body(*this));
        }
        close(down[0]);
        // If the parent kept this write end open, the pipe would not reach end of file when the
        // child exits, and Join would run into its time limit.
        close(up[1]);
        _out = down[1];
        _in = up[0];
    }

    ~Child()
    {
        // The check matters after Join, which sets _pid to -1: kill with -1 would signal every
        // process this user may signal. A child that was not joined is killed and then reaped, so
        // it can't stay behind as a zombie.
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        close(_in);
        close(_out);
    }

    bool Started() const { return _pid > 0; }
    // The negation uses write's result, which keeps compilers quiet where a bare cast to void
    // would still bring an unused-result warning.
    void Send(char message) { (void)!write(_out, &message, 1); }

    // The next byte from the other side, or -1 when none arrives within the bound.
    int Receive()
    {
        pollfd ready {_in, POLLIN, 0};
        // poll also answers 1 when the other side has closed its end. The read then returns 0, and
        // the caller gets -1 at once instead of after the whole wait.
        if (poll(&ready, 1, kBoundMs) != 1)
            return -1;
        char message = 0;
        return read(_in, &message, 1) == 1 ? message : -1;
    }

    // The child's exit code, once it has ended by itself within the bound; -1 otherwise.
    int Join()
    {
        // End of file on the pipe shows that the child has gone, so waitpid cannot hang.
        pollfd ready {_in, POLLIN, 0};
        char extra = 0;
        // A byte still unread makes read return 1 and Join fail, so a test must first Receive
        // everything the child sends.
        if (poll(&ready, 1, kBoundMs) != 1 || read(_in, &extra, 1) != 0)
            return -1;
        int status = 0;
        if (waitpid(_pid, &status, 0) != _pid)
            return -1;
        // The process is reaped and its id may be given to another one, so the destructor must no
        // longer use it.
        _pid = -1;
        // A child ended by a signal has no exit code and also yields -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t _pid = -1;
    int _in = -1;
    int _out = -1;
};

// Forces a real second thread; a deferred task would run inside get() on the calling thread, which
// may be the owner and would simply enter again. When the acquire succeeds, the thread ends still
// holding the mutex, so it is left abandoned.
bool AcquireOnOtherThread(MutexWaitable& mutex, uint32_t timeoutMs)
{
    return std::async(std::launch::async, [&] { return mutex.Acquire(timeoutMs); }).get();
}

}

// Two acquires by one thread need two releases before anyone else gets in, and a private mutex
// must behave like a named one.
TEST(MutexWaitable, ImmediateAcquireAndReentry)
{
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "private");
        const std::wstring name = UniqueName("reentry");
        MutexWaitable mutex(named ? name.c_str() : nullptr);

        EXPECT_TRUE(mutex.Acquire(0)) << "free";
        EXPECT_TRUE(mutex.Acquire(0)) << "the owner may enter again";
        EXPECT_FALSE(AcquireOnOtherThread(mutex, 0)) << "held by another thread: false at once";
        mutex.Release();
        EXPECT_FALSE(AcquireOnOtherThread(mutex, 0)) << "one of two holds is left";
        mutex.Release();

        // `acquired` tells this thread that the other has made its attempt, and `done` keeps the
        // other from releasing until the failing Acquire here is over.
        std::promise<void> acquired;
        std::promise<void> done;
        auto other = std::async(std::launch::async, [&] {
            const bool ok = mutex.Acquire(0);
            acquired.set_value();
            done.get_future().wait_for(kBound);
            if (ok)
                mutex.Release();
            return ok;
        });
        acquired.get_future().wait();
        EXPECT_FALSE(mutex.Acquire(0));
        done.set_value();
        EXPECT_TRUE(other.get());
        EXPECT_TRUE(mutex.Acquire(0));
        mutex.Release();
    }
}

TEST(MutexWaitable, TimedAcquireWaitsForReleaseOrTimesOut)
{
    MutexWaitable mutex;
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> releaseNow = release.get_future().share();
    auto holder = std::async(std::launch::async, [&] {
        mutex.Acquire(0xFFFFFFFFu);
        held.set_value();
        releaseNow.wait_for(kBound);
        mutex.Release();
    });
    held.get_future().wait();

    const ManualTimer timer;
    EXPECT_FALSE(mutex.Acquire(30));
    // One below the 30 passed to Acquire, which tolerates rounding. There is no upper limit, since
    // a busy machine may wake the thread late.
    EXPECT_GE(timer.Elapsed(), 29.0);

    release.set_value();
    EXPECT_TRUE(mutex.Acquire(kBoundMs));
    mutex.Release();
    holder.get();
}

// After an abandoned hold, one Acquire answers false although no living thread has the mutex, and
// the next one succeeds. False therefore doesn't prove that somebody else is holding it.
TEST(MutexWaitable, HoldAbandonedByAThreadIsReportedOnceThenFree)
{
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "private");
        const std::wstring name = UniqueName("abandoned-thread");
        MutexWaitable mutex(named ? name.c_str() : nullptr);
        // The join guarantees that the owner has ended; before that the hold would be an ordinary
        // one.
        std::thread([&] { EXPECT_TRUE(mutex.Acquire(0)); }).join();

        EXPECT_FALSE(mutex.Acquire(0)) << "abandoned";
        EXPECT_TRUE(mutex.Acquire(0)) << "usable again";
        EXPECT_FALSE(AcquireOnOtherThread(mutex, 0));
        mutex.Release();
    }
}

TEST(MutexWaitable, SameNameIsOneLockForSeveralObjects)
{
    const std::wstring name = UniqueName("shared");
    MutexWaitable first(name.c_str());
    MutexWaitable second(name.c_str());
    MutexWaitable other(UniqueName("unrelated").c_str());

    ASSERT_TRUE(first.Acquire(0));
    EXPECT_FALSE(AcquireOnOtherThread(second, 0));
    EXPECT_TRUE(AcquireOnOtherThread(other, 0));
    first.Release();
    // This thread releases what it acquired, so it leaves no abandoned hold behind.
    std::thread([&] {
        EXPECT_TRUE(second.Acquire(0));
        second.Release();
    }).join();
}

// The exchange runs n, g, y, r, d: the child fails to acquire, is told to go on, acquires, is told
// to release, and confirms. Exit codes 2 and 3 tell which of the test's two messages didn't
// arrive.
TEST(MutexWaitable, ExcludesAcrossProcesses)
{
    const std::wstring name = UniqueName("cross-process");
    MutexWaitable mine(name.c_str());
    ASSERT_TRUE(mine.Acquire(0));

    Child child([&](Child& self) -> int {
        // Opened by name after the fork, so the child uses an object of its own and not the
        // inherited copy of `mine`.
        MutexWaitable theirs(name.c_str());
        self.Send(theirs.Acquire(0) ? 'y' : 'n');
        if (self.Receive() != 'g')
            return 2;
        const bool got = theirs.Acquire(kBoundMs);
        self.Send(got ? 'y' : 'n');
        if (got) {
            if (self.Receive() != 'r')
                return 3;
            theirs.Release();
            self.Send('d');
        }
        return 0;
    });
    ASSERT_TRUE(child.Started());

    EXPECT_EQ(child.Receive(), 'n') << "held here: the child must not get it";
    mine.Release();
    child.Send('g');
    EXPECT_EQ(child.Receive(), 'y') << "released here: the child's timed acquire succeeds";
    EXPECT_FALSE(mine.Acquire(0)) << "now the child holds it";
    child.Send('r');
    EXPECT_EQ(child.Receive(), 'd');
    EXPECT_EQ(child.Join(), 0);
    EXPECT_TRUE(mine.Acquire(0));
    mine.Release();
}

TEST(MutexWaitable, HoldAbandonedByACrashedProcess)
{
    const std::wstring name = UniqueName("abandoned-process");
    MutexWaitable mine(name.c_str());

    Child child([&](Child& self) -> int {
        MutexWaitable theirs(name.c_str());
        self.Send(theirs.Acquire(0) ? 'y' : 'n');
        // Returning from the body instead would run the destructor of `theirs` first.
        _exit(0); // leaves holding it, without any clean-up
    });
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.Receive(), 'y');
    // The child must be gone before the Acquire below, or its hold would not be abandoned yet.
    ASSERT_EQ(child.Join(), 0);

    EXPECT_FALSE(mine.Acquire(kBoundMs)) << "abandoned";
    EXPECT_TRUE(mine.Acquire(0)) << "usable again";
    mine.Release();
}

TEST(MutexWaitable, NameVanishesWithItsLastUserEvenAfterACrash)
{
    const std::wstring name = UniqueName("lifetime");
    {
        MutexWaitable first(name.c_str());
        EXPECT_TRUE(SegmentExists(name));
        {
            // Created and destroyed at once: closing one user must not remove the name while
            // `first` still has it.
            MutexWaitable second(name.c_str());
        }
        EXPECT_TRUE(SegmentExists(name)) << "another user is left";

        Child child([&](Child& self) -> int {
            MutexWaitable theirs(name.c_str());
            self.Send('o');
            _exit(0); // ends without closing
        });
        ASSERT_TRUE(child.Started());
        ASSERT_EQ(child.Receive(), 'o');
        ASSERT_EQ(child.Join(), 0);
    }
    // The child never closed its object, yet the name must go with `first`, so a dead process
    // can't count as a user.
    EXPECT_FALSE(SegmentExists(name));

    // And a new user starts afresh.
    MutexWaitable again(name.c_str());
    EXPECT_TRUE(again.Acquire(0));
    again.Release();
}

// Construction with a name that can't be mapped doesn't throw; the object stays usable but every
// Acquire tried on it fails. 300 characters are more than a file name can hold, and 0xD800 is half
// of a surrogate pair.
TEST(MutexWaitable, UnusableNameLeavesNoHandle)
{
    const std::wstring tooLong(300, L'x');
    const wchar_t badUnicode[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    for (const wchar_t* name : {tooLong.c_str(), badUnicode}) {
        MutexWaitable mutex(name);
        EXPECT_FALSE(mutex.Acquire(0));
        mutex.Release(); // does nothing
    }
}

// ASCII letters, digits, '_' and '-' stay, and other characters become %XX for each byte of their
// UTF-8 form. U+00E9 is C3 A9 in UTF-8 and gives %C3%A9. Dots and slashes are escaped, so a name
// can't lead into another directory, and '%' itself becomes %25, so an escaped name can't be
// confused with a literal one.
TEST(SharedObjectName, MapsEveryNameIntoOneSafeFileName)
{
    struct Case
    {
        const wchar_t* name;
        const char* expected;
    };
    const Case cases[] = {
        {L"Plain_name-1", "/corvane.mutex.Plain_name-1"},
        {L"../../etc/passwd", "/corvane.mutex.%2E%2E%2F%2E%2E%2Fetc%2Fpasswd"},
        {L"Global\\Prismhost", "/corvane.mutex.Global%5CPrismhost"},
        {L"a b%", "/corvane.mutex.a%20b%25"},
        {L"\u00e9\u4e2d", "/corvane.mutex.%C3%A9%E4%B8%AD"},
        {L"\U0001F600", "/corvane.mutex.%F0%9F%98%80"},
    };
    for (const Case& c : cases) {
        std::string mapped;
        EXPECT_TRUE(SharedObjectName("mutex", c.name, mapped));
        EXPECT_EQ(mapped, c.expected);
    }
}

TEST(SharedObjectName, RefusesNamesItCannotMapFaithfully)
{
    // "corvane.mutex." has 14 characters, so 241 are left for the name within 255, and 242 are
    // refused. The leading slash isn't counted.
    const std::wstring longest(255 - std::string("corvane.mutex.").size(), L'x');
    const std::wstring tooLong = longest + L"x";
    const wchar_t surrogate[] = {static_cast<wchar_t>(0xDC00), 0};
    // The highest Unicode code point is 0x10FFFF; this is the next number.
    const wchar_t beyondUnicode[] = {static_cast<wchar_t>(0x110000), 0};

    std::string mapped;
    EXPECT_TRUE(SharedObjectName("mutex", longest.c_str(), mapped));
    // `mapped` still holds the long result from above when the loop starts, so the empty check
    // shows that a refusal clears the output. The cast gives the null entry the same type as the
    // others, which the braced list needs.
    for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L"", tooLong.c_str(), surrogate, beyondUnicode}) {
        EXPECT_FALSE(SharedObjectName("mutex", name, mapped));
        EXPECT_TRUE(mapped.empty());
    }
}
