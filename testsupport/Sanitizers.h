#pragma once

// Which sanitizer a test is built under, by GCC's macros or Clang's __has_feature:
// CORVANE_TEST_ASAN for AddressSanitizer, CORVANE_TEST_TSAN for ThreadSanitizer.

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define CORVANE_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_TEST_TSAN 1
#endif
#endif
