#pragma once

#include <chrono>
#include <thread>

namespace Corvane::Testing {

// Polls a condition that another thread will make true, giving up after the bound so that a
// broken primitive fails the test instead of hanging it. Answers the condition's last value.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::yield();
    }
    return true;
}

}
