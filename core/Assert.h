#pragma once

#include "core/AssertHandlers.h"

// Checks that stay in release builds. A failed check goes to the active assertion handler and
// execution always continues afterwards. Each expansion owns its own `ignoreAlways`, so answering
// "ignore always" silences exactly that site for the rest of the process.
#define CORVANE_ASSERT(condition, message)                                                         \
    do {                                                                                           \
        static bool ignoreAlways = false;                                                          \
        if (!(condition) && !ignoreAlways) {                                                       \
            ::Corvane::HandleAssertAnswer(                                                         \
                ::Corvane::GetActiveAssertHandler()->Report(#condition, __LINE__, __FILE__,        \
                                                            (message)),                            \
                ignoreAlways);                                                                     \
        }                                                                                          \
    } while (0)

// The check that always fails, for places that must never be reached.
#define CORVANE_ASSERT_FAIL(message)                                                               \
    do {                                                                                           \
        static bool ignoreAlways = false;                                                          \
        if (!ignoreAlways) {                                                                       \
            ::Corvane::HandleAssertAnswer(                                                         \
                ::Corvane::GetActiveAssertHandler()->Report("false", __LINE__, __FILE__,           \
                                                            (message)),                            \
                ignoreAlways);                                                                     \
        }                                                                                          \
    } while (0)
