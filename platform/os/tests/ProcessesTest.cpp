/*
 * Checks the process probe against the test's own process, process 1, an ended child and numbers
 * no process has.
 */
#include "platform/os/Processes.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using Corvane::Os::IsProcessRunning;

TEST(Processes, RunningIsTrueForLiveProcessesOfAnyUserAndFalseOnceTheyEnd)
{
    EXPECT_TRUE(IsProcessRunning(::getpid()));
    EXPECT_TRUE(IsProcessRunning(1)) << "the first process, whoever it belongs to";
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    // An ended child keeps its id as a zombie until it is waited for.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(IsProcessRunning(child));
    for (long none : {0L, -1L, -4242L, 1L << 40})
        EXPECT_FALSE(IsProcessRunning(none)) << none;
}
