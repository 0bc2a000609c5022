/*
 * Checks how a render size is held within 1 to 16384 on each axis, what memory a session of that
 * size needs, and how byte counts read as text.
 */
#include "server/engine/RenderSize.h"

#include "core/IMgrConsole.h"
#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RenderSize, ASizePastTheLimitsIsClampedWithOneWarning)
{
    struct Case
    {
        int width, height;
        int clampedWidth, clampedHeight;
        const char* warning; // null: none
    };
    // The limits themselves pass untouched; one past them is changed. Both axes out of range still
    // give one warning.
    const Case cases[] = {
        {640, 480, 640, 480, nullptr},
        {16384, 1, 16384, 1, nullptr},
        {16385, 2, 16384, 2, "Render size 16385x2 is out of range; 16384x2 is used\n"},
        {0, -5, 1, 1, "Render size 0x-5 is out of range; 1x1 is used\n"},
        {2147483647, 16384, 16384, 16384, "Render size 2147483647x16384 is out of range; 16384x16384 is used\n"},
    };
    Corvane::Testing::RecordingConsole log;
    Corvane::GetMgrConsole()->AddConsole(&log);
    for (const Case& c : cases) {
        log.entries.clear();
        // Clamp changes its arguments in place, so it works on copies.
        int width = c.width, height = c.height;
        EXPECT_EQ(RenderSize::Clamp(width, height, "Render size", Corvane::GetMgrConsole()), c.warning == nullptr);
        EXPECT_EQ(width, c.clampedWidth);
        EXPECT_EQ(height, c.clampedHeight);
        ASSERT_EQ(log.entries.size(), c.warning ? 1u : 0u);
        if (c.warning) {
            EXPECT_EQ(log.entries[0].level, Corvane::IConsole::Warning);
            EXPECT_EQ(log.entries[0].text, c.warning);
        }
    }
    // The console lives on this function's stack and must be unregistered before it goes.
    Corvane::GetMgrConsole()->RemoveConsole(&log, false);
}

TEST(RenderSize, WhatASessionNeeds)
{
    // The product needs 64-bit arithmetic: 16384 x 16384 is already 268435456 pixels.
    EXPECT_EQ(RenderSize::SessionBytes(16384, 16384), 16384ull * 16384ull * RenderSize::kSessionBytesPerPixel);
    EXPECT_EQ(RenderSize::SessionBytes(-1, 5), 0u);
    EXPECT_EQ(RenderSize::Readable(100ull << 20), "100 MB");
    // 3 x 2^29 bytes is 1.5 x 2^30.
    EXPECT_EQ(RenderSize::Readable(3ull << 29), "1.5 GB");
}

}
