#pragma once

// Helpers for tests that need the worker pool in a chosen mode.

#include "render/pipeline/ImgOpWorkDispatch.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace Corvane::Testing {

// Sets CORVANE_THREADED_DISPLAY for one scope. The pool reads it when it starts, so the scope
// must begin while no dispatcher exists.
class ScopedThreadedDisplay
{
public:
    explicit ScopedThreadedDisplay(const char* value)
    {
        if (const char* old = std::getenv(kName))
            _previous = old;
        if (value)
            setenv(kName, value, 1);
        else
            unsetenv(kName);
    }
    ~ScopedThreadedDisplay()
    {
        if (_previous)
            setenv(kName, _previous->c_str(), 1);
        else
            unsetenv(kName);
    }
    ScopedThreadedDisplay(const ScopedThreadedDisplay&) = delete;
    ScopedThreadedDisplay& operator=(const ScopedThreadedDisplay&) = delete;

private:
    static constexpr const char* kName = "CORVANE_THREADED_DISPLAY";
    std::optional<std::string> _previous;
};

}
