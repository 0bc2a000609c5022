#pragma once
// Temporary stand-in until the assertion check lands from the console work; removed at merge.
#include <cstdio>
#define CORVANE_ASSERT(cond, msg) do { if (!(cond)) std::fprintf(stderr, "assert: %s\n", msg); } while (0)
#define CORVANE_ASSERT_FAIL(msg) CORVANE_ASSERT(false, msg)
