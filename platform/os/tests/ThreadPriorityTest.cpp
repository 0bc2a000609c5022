// A background worker runs nicer than the process's first thread, once, whoever started it.

#include "platform/os/ThreadPriority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <unistd.h>

namespace Corvane::Os {
namespace {

int ExpectedWorkerNiceness()
{
    return std::min(ThreadNiceness(::getpid()) + kBackgroundWorkerNiceness, 19);
}

TEST(ThreadPriority, AWorkerRunsNicerThanTheProcessAndStaysSoWhenAskedAgain)
{
    const int process = ThreadNiceness(::getpid());
    int first = -100, second = -100, started = -100, startedAfter = -100;
    bool ok = false;
    std::thread worker([&] {
        ok = RunAsBackgroundWorker();
        first = ThreadNiceness();
        ok = RunAsBackgroundWorker() && ok;
        second = ThreadNiceness();
        // A thread the worker starts inherits its niceness and is not lowered further.
        std::thread([&] {
            started = ThreadNiceness();
            RunAsBackgroundWorker();
            startedAfter = ThreadNiceness();
        }).join();
    });
    worker.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(first, ExpectedWorkerNiceness());
    EXPECT_EQ(second, first);
    EXPECT_EQ(started, first);
    EXPECT_EQ(startedAfter, first);
    // The thread that started the worker keeps its own.
    EXPECT_EQ(ThreadNiceness(), process);
    EXPECT_EQ(ThreadNiceness(::getpid()), process);
}

}
}
