// The adaptive frame sampler: its pass timeline, retirement, neighbour wake and display channels,
// against a real frame buffer whose display image the tests write directly.

#include "beamkit_wrapper/IBKTexImage2D.h"
#include "beamkit_wrapper/tests/WrapperFixture.h"
#include "render/pipeline/AdaptiveFrameSamplerNSucceed.h"
#include "render/pipeline/FrameBuffer.h"
#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace Corvane::Render {
namespace {

using Corvane::Testing::RecordingAssertHandler;
using Corvane::Testing::ScopedAssertHandler;

// Drives the sampler the way a frame would, but without a renderer. A test writes colours straight
// into the frame buffer's display image, calls Pass to hand that image to the sampler, then reads
// back the per-pixel words (samples per pass in the low byte, sample count above it) and the
// countdowns. InitPassSequence must come before the first Pass, since the words are zero after
// Init and a pixel with no samples per pass is retired.
class AdaptiveFrameSamplerTest : public Corvane::Testing::WrapperTest
{
public:
    void TearDown() override
    {
        // The sampler is a member, so its destructor would run only after this method. Shutting it
        // down here releases what it made from the context before the base class tears down.
        sampler.Shutdown();
        if (frameBuffer)
            frameBuffer->DeleteThis();
        frameBuffer = nullptr;
        WrapperTest::TearDown();
    }

    // Overwrites the frame buffer pointer without deleting the old one, so a test that calls it
    // again must delete the previous buffer first. The assertions end only this helper, not the
    // calling test.
    void Make(int w, int h)
    {
        width = w;
        height = h;
        frameBuffer = CreateFrameBuffer();
        ASSERT_TRUE(frameBuffer->Init(&console, context, w, h, "o_color"));
        ASSERT_TRUE(sampler.Init(context, w, h));
        ASSERT_NE(Display(), nullptr);
        Fill(Color4fSSE(0.25f, 0.5f, 0.75f, 1.0f));
    }

    Color4fSSE* Display() { return frameBuffer->GetDisplayDataServer()->GetDisplayBuffer(); }
    void Fill(const Color4fSSE& c)
    {
        for (int i = 0; i < width * height; ++i)
            Display()[i] = c;
    }
    // Row-major with no bounds check: in a 3x3 image, (1, 1) is index 4.
    Color4fSSE& At(int x, int y) { return Display()[y * width + x]; }
    // Goes through GetAFSampleData, which hands out writable words. Calling it in the middle of a
    // sequence can therefore change what PrepareControls answers afterwards.
    uint32_t Control(int x, int y) { return sampler.GetAFSampleData()[y * width + x].GetSamplesPerPass(); }
    unsigned Countdown(int x, int y) { return sampler.GetNumPassesToTestData()[y * width + x]; }
    // Expects 1 back because SetPassResult returns the samples per pass, so it suits only
    // sequences started with InitPassSequence(1).
    void Pass(int pass) { EXPECT_EQ(sampler.SetPassResult(pass, frameBuffer), 1) << "pass " << pass; }

    // Captures at pass 7, then leaves only `active` pixels active (as after a retirement).
    void CaptureAndRetireAllBut(const std::vector<std::pair<int, int>>& active)
    {
        sampler.InitPassSequence(1);
        // Relies on the default minimum of 8 passes, which puts the capture at pass 7. The
        // caller's next Pass(8) is then the first test against that capture.
        for (int pass = 1; pass <= 7; ++pass)
            Pass(pass);
        for (int i = 0; i < width * height; ++i)
            sampler.GetAFSampleData()[i].SetSamplesPerPass(0);
        for (auto [x, y] : active)
            sampler.GetAFSampleData()[y * width + x].SetSamplesPerPass(1);
    }

    // Not initialized until Make or the test itself calls Init, which lets the argument checks
    // start from an empty sampler.
    AdaptiveFrameSamplerNSucceed sampler;
    IFrameBuffer* frameBuffer = nullptr;
    int width = 0, height = 0;
};

// A refused Init must leave no texture and a width of 0. A successful one leaves the words at 0,
// which reads as retired until a sequence starts.
TEST_F(AdaptiveFrameSamplerTest, InitRefusesBadArgumentsAndLeavesEveryPixelRetired)
{
    EXPECT_FALSE(sampler.Init(nullptr, 4, 4));
    EXPECT_FALSE(sampler.Init(context, 0, 4));
    EXPECT_FALSE(sampler.Init(context, 4, -1));
    EXPECT_EQ(sampler.GetControlTexture(), nullptr);
    EXPECT_EQ(sampler.GetWidth(), 0);

    ASSERT_TRUE(sampler.Init(context, 3, 2));
    ASSERT_NE(sampler.GetControlTexture(), nullptr);
    EXPECT_EQ(sampler.GetControlTexture()->GetWidth(), 3);
    EXPECT_EQ(sampler.GetControlTexture()->GetHeight(), 2);
    EXPECT_EQ(sampler.GetControlTexture()->GetTextureFormat(), IBKTexImage::kTF_RGBA8);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(sampler.GetAFSampleData()[i].bits, 0u);
    // Other tests build on these defaults: capture at pass 7, first test at pass 8, and pass 16 as
    // the earliest retirement of a pixel that stays stable.
    EXPECT_EQ(sampler.GetMinPasses(), 8);
    EXPECT_EQ(sampler.GetTestInterval(), 8);
    EXPECT_FLOAT_EQ(sampler.GetTestThreshold(), 0.001f);
    EXPECT_FALSE(sampler.GetTagSpreadON());
}

TEST_F(AdaptiveFrameSamplerTest, ResizeKeepsTheDisplayDataServerValid)
{
    ASSERT_TRUE(sampler.Init(context, 4, 4));
    IDisplayDataServer* server = sampler.GetDisplayDataServer();
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(sampler.Init(context, 6, 3));
    EXPECT_EQ(sampler.GetDisplayDataServer(), server) << "a display holding the server keeps a live one";
    EXPECT_EQ(server->GetWidth(), 6);
    EXPECT_EQ(server->GetHeight(), 3);
    sampler.Shutdown();
    EXPECT_EQ(server->GetWidth(), 0);
    // Large enough for the last size, 6 * 3 * 3 = 54 bytes, so the refusal below comes from the
    // shut-down sampler and not from a short buffer.
    std::vector<uint8_t> out(64);
    EXPECT_FALSE(server->GetBytes(nullptr, 1.0f, out.data(), IDisplayDataServer::kByteFormat_RGB, 1));
}

TEST_F(AdaptiveFrameSamplerTest, StablePixelIsCapturedTestedAndRetiredOnTime)
{
    Make(3, 3);
    sampler.InitPassSequence(1);
    // The countdown starts at the test interval, 8, and only tests lower it, so it has to stand
    // still up to the capture.
    for (int pass = 1; pass <= 6; ++pass) {
        Pass(pass);
        EXPECT_EQ(Countdown(1, 1), 8u) << "no test before the capture, pass " << pass;
    }
    Pass(7);
    EXPECT_EQ(Countdown(1, 1), 8u);
    // Three bytes a pixel without row padding, so the centre pixel, index 4, starts at byte 12.
    // Its red is 0.25 * 255 = 63.75, cut to 63, and its green 127.5, cut to 127.
    std::vector<uint8_t> compare(3 * 3 * 3);
    ASSERT_TRUE(sampler.GetDisplayDataServer()->GetBytes(nullptr, 0, compare.data(), 0, 1));
    EXPECT_EQ(compare[12], 63) << "the compare image holds the capture of pass 7";
    EXPECT_EQ(compare[13], 127);

    // Each stable test takes one off: pass 8 leaves 7 and pass 15 leaves 0. A countdown of 0 still
    // means active; the pixel retires at the next stable test, which finds it already at 0.
    for (int pass = 8; pass <= 15; ++pass) {
        Pass(pass);
        EXPECT_EQ(Countdown(1, 1), static_cast<unsigned>(15 - pass)) << "pass " << pass;
        EXPECT_EQ(Control(1, 1), 1u) << "still active after pass " << pass;
    }
    Pass(16);
    EXPECT_EQ(Control(1, 1), 0u) << "retired at pass 16";
    // Border pixels are tested and retired like the others; it is only the waking of neighbours
    // that leaves the border out.
    EXPECT_EQ(Control(0, 0), 0u);
    // Counting comes before the test within a pass, so pass 16 still adds its sample to the pixel
    // it retires.
    EXPECT_EQ(sampler.GetAFSampleData()[4].GetSampleCount(), 16u) << "one sample per counted pass";
    Pass(17);
    EXPECT_EQ(sampler.GetAFSampleData()[4].GetSampleCount(), 16u) << "a retired pixel takes no samples";
}

TEST_F(AdaptiveFrameSamplerTest, ChangeBeyondThresholdKeepsAPixelActive)
{
    Make(4, 1);
    // Starting from zero makes each difference exactly the value written below. From another base
    // colour, rounding could push the threshold case to either side.
    Fill(Color4fSSE(0, 0, 0, 0));
    sampler.InitPassSequence(1);
    for (int pass = 1; pass <= 7; ++pass)
        Pass(pass);
    At(0, 0) = Color4fSSE(0.001f, 0, 0, 0);              // exactly the threshold: stable
    At(1, 0) = Color4fSSE(0, 0, 0.001f + 1e-6f, 0);       // just over it: a change
    At(2, 0) = Color4fSSE(0, 0, 0, 5.0f);                 // alpha only: stable
    At(3, 0) = Color4fSSE(0, -0.002f, 0, 0);              // a fall counts as well
    // The first test after the capture: a stable pixel drops from 8 to 7, while a changed one is
    // set back to the full interval of 8.
    Pass(8);
    EXPECT_EQ(Countdown(0, 0), 7u);
    EXPECT_EQ(Countdown(1, 0), 8u);
    EXPECT_EQ(Countdown(2, 0), 7u);
    EXPECT_EQ(Countdown(3, 0), 8u);
}

// A changed pixel adds 4 to each edge neighbour and 2 to each diagonal one, and half the sum
// becomes the countdown of a retired neighbour, capped by the test interval. One edge neighbour
// gives 2 and one diagonal gives 1; a surrounded pixel gets (4 * 4 + 4 * 2) / 2 = 12, or 8 when
// the interval is 8.
TEST_F(AdaptiveFrameSamplerTest, RetiredNeighboursOfAChangeWakeWithTheirCountdowns)
{
    const struct
    {
        const char* name;
        std::vector<std::pair<int, int>> changed;
        int testInterval;
        int x, y;
        unsigned countdown; // 0: stays retired
    } cases[] = {
        {"edge neighbour", {{3, 3}}, 8, 3, 2, 2},
        {"diagonal neighbour", {{3, 3}}, 8, 2, 2, 1},
        {"two steps away", {{3, 3}}, 8, 3, 1, 0},
        {"surrounded, capped by the interval", {{2, 2}, {3, 2}, {4, 2}, {2, 3}, {4, 3}, {2, 4}, {3, 4}, {4, 4}}, 8, 3, 3, 8},
        {"surrounded", {{2, 2}, {3, 2}, {4, 2}, {2, 3}, {4, 3}, {2, 4}, {3, 4}, {4, 4}}, 16, 3, 3, 12},
        {"a change on the border wakes nobody", {{0, 3}}, 8, 1, 3, 0},
        {"nor does one in a corner", {{6, 6}}, 8, 5, 5, 0},
    };
    Make(7, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the sequence starts, because the start of a sequence fills the countdowns
        // with the interval.
        sampler.SetTestInterval(c.testInterval);
        // The previous case left its changed colours in the display image. They must be gone
        // before the capture, or writing them again would be no change.
        Fill(Color4fSSE(0.25f, 0.5f, 0.75f, 1.0f));
        CaptureAndRetireAllBut(c.changed);
        // Written after the capture, so that pass 8 sees red move from 0.25 to 0.9 in these pixels
        // alone.
        for (auto [x, y] : c.changed)
            At(x, y) = Color4fSSE(0.9f, 0.5f, 0.75f, 1.0f);
        Pass(8);
        for (auto [x, y] : c.changed) {
            EXPECT_EQ(Control(x, y), 1u);
            EXPECT_EQ(Countdown(x, y), static_cast<unsigned>(c.testInterval));
        }
        // A pixel that stays retired keeps the countdown it had from the start of the sequence, so
        // the value is compared only for pixels that woke.
        EXPECT_EQ(Control(c.x, c.y), c.countdown ? 1u : 0u);
        if (c.countdown) {
            EXPECT_EQ(Countdown(c.x, c.y), c.countdown);
        }
    }
}

TEST_F(AdaptiveFrameSamplerTest, PassesUpToZeroCountOnceAndNeverTest)
{
    Make(2, 2);
    std::vector<uint8_t> out(2 * 2 * 4);
    // Density divides the sample count by the last pass number plus one, so it has no value until
    // a pass has been reported.
    sampler.SetDisplayChan(1);
    EXPECT_FALSE(sampler.GetDisplayDataServer()->GetBytes(nullptr, 0, out.data(), 2, 1))
        << "no density before a pass";
    sampler.SetMinPasses(1); // a test would otherwise follow at every positive pass
    sampler.InitPassSequence(1);
    // These three passes together count as one: the first adds a sample and the other two add
    // nothing.
    for (int pass : {-2, -1, 0}) {
        Pass(pass);
        EXPECT_EQ(Countdown(0, 0), 8u) << "pass " << pass << " tests nothing";
    }
    EXPECT_EQ(sampler.GetAFSampleData()[0].GetSampleCount(), 1u);
    // Back to 8 so that passes 1 and 2 only count. The total is then one sample for the passes up
    // to 0 plus two, which is 3.
    sampler.SetMinPasses(8);
    Pass(1);
    Pass(2);
    EXPECT_EQ(sampler.GetAFSampleData()[0].GetSampleCount(), 3u);
    // Three samples over passes 0 to 2 give a density of 3 / 3, hence full white.
    ASSERT_TRUE(sampler.GetDisplayDataServer()->GetBytes(nullptr, 0, out.data(), IDisplayDataServer::kByteFormat_RGBA, 1));
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[3], 255);

    sampler.InitPassSequence(3);
    EXPECT_EQ(sampler.GetAFSampleData()[0].bits, 3u) << "a new sequence resets the counts";
    // The return value is the samples per pass of the sequence, and the count grows by that
    // number, from 0 to 3, rather than by one.
    EXPECT_EQ(sampler.SetPassResult(0, frameBuffer), 3);
    EXPECT_EQ(sampler.GetAFSampleData()[0].GetSampleCount(), 3u);
}

// The first count of a frame writes the counted start word without reading the words back;
// words changed through GetAFSampleData since the start must still be counted as they stand.
TEST_F(AdaptiveFrameSamplerTest, FirstCountOfAFrameCountsEveryWordAsItStands)
{
    Make(3, 2);
    CaptureAndRetireAllBut({{1, 1}}); // a previous frame that left pixels retired and counted
    struct Case
    {
        const char* name;
        bool touch; // retire pixel 1 and give pixel 2 a count of 5 after the frame's start
    };
    for (const Case& c : {Case{"untouched", false}, Case{"changed after the start", true}}) {
        SCOPED_TRACE(c.name);
        sampler.InitPassSequence(1);
        if (c.touch) {
            sampler.GetAFSampleData()[1].SetSamplesPerPass(0);
            // One sample per pass with a count of 5 already in the upper bits; the first count
            // must make it 6 and not overwrite it with 1.
            sampler.GetAFSampleData()[2].bits = 1u + (5u << 8);
        }
        // Only the first of these two passes counts, so an untouched pixel shows 1 after both.
        Pass(-2);
        Pass(-1);
        for (int i = 0; i < width * height; ++i) {
            const AFSampleData word = sampler.GetAFSampleData()[i];
            const bool retired = c.touch && i == 1;
            EXPECT_EQ(word.GetSamplesPerPass(), retired ? 0u : 1u) << "pixel " << i;
            EXPECT_EQ(word.GetSampleCount(), retired ? 0u : c.touch && i == 2 ? 6u : 1u) << "pixel " << i;
        }
        Pass(1);
        EXPECT_EQ(sampler.GetAFSampleData()[0].GetSampleCount(), 2u) << "the next pass counts again";
        EXPECT_EQ(sampler.GetAFSampleData()[1].GetSampleCount(), c.touch ? 0u : 2u);
    }
}

TEST_F(AdaptiveFrameSamplerTest, SkipsFrameBuffersItCannotRead)
{
    Make(2, 2);
    sampler.InitPassSequence(1);
    // Pass 7 would be the capture and pass 8 the first test, so a countdown still at 8 shows that
    // neither buffer was tested. The samples per pass are returned all the same.
    EXPECT_EQ(sampler.SetPassResult(7, nullptr), 1);
    IFrameBuffer* other = CreateFrameBuffer();
    ASSERT_TRUE(other->Init(&console, context, 3, 3, "o_color"));
    EXPECT_EQ(sampler.SetPassResult(8, other), 1) << "a frame buffer of another size is not read";
    EXPECT_EQ(Countdown(0, 0), 8u);
    other->DeleteThis();
}

TEST_F(AdaptiveFrameSamplerTest, DisplayChannels)
{
    Make(5, 2);
    std::vector<std::string> names = {"old"};
    // The list is replaced, not appended to, and a name's place in it is the number that
    // SetDisplayChan takes.
    sampler.GetDisplayChanList(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Compare Image", "Sample Density", "Tagged Pixels"}));

    // Capture at pass 7 and stable tests at passes 8 and 9 leave each countdown at 6 of 8, the
    // value that the tagged-pixels channel shows below.
    sampler.InitPassSequence(1);
    for (int pass = 1; pass <= 9; ++pass)
        Pass(pass);
    IDisplayDataServer* server = sampler.GetDisplayDataServer();
    EXPECT_EQ(server->GetDisplayBuffer(), nullptr);
    EXPECT_TRUE(server->UpdateScaled(2.0f));
    EXPECT_TRUE(server->UpdateNormalizeByAlpha());

    // Rows of 20 bytes padded to 24; the padding is not written.
    std::vector<uint8_t> out(2 * 24, 0xEE);
    sampler.SetDisplayChan(2);
    ASSERT_TRUE(server->GetBytes(nullptr, 0, out.data(), IDisplayDataServer::kByteFormat_ARGB, 8));
    EXPECT_EQ(out[0], 255) << "alpha first in ARGB";
    // The countdown is scaled so that the full interval is 255: 6 * 31.875 = 191.25, cut to 191.
    EXPECT_EQ(out[1], static_cast<uint8_t>(6 * (255.0f / 8)));
    EXPECT_EQ(out[20], 0xEE);
    EXPECT_EQ(out[25], out[1]) << "second row starts at 24";

    std::vector<float> floats(5 * 2 * 4);
    sampler.SetDisplayChan(1);
    ASSERT_TRUE(server->GetFloats(nullptr, floats.data(), IDisplayDataServer::kFloatFormat_RGBA));
    EXPECT_FLOAT_EQ(floats[0], 0.9f) << "nine samples over passes 0 to 9";
    EXPECT_FLOAT_EQ(floats[3], 1.0f);
    // As floats, the compare image comes out on a 0 to 255 scale, so 0.25 reads 63.75 and alpha
    // 255, while density above stays on a 0 to 1 scale.
    sampler.SetDisplayChan(0);
    ASSERT_TRUE(server->GetFloats(nullptr, floats.data(), IDisplayDataServer::kFloatFormat_RGBA));
    EXPECT_FLOAT_EQ(floats[0], 63.75f);
    EXPECT_FLOAT_EQ(floats[3], 255.0f);

    // In place before the two unsupported formats are asked for, so that both assertions are
    // recorded in call order and can be compared.
    RecordingAssertHandler handler;
    ScopedAssertHandler scope(&handler);
    EXPECT_TRUE(server->GetFloats(nullptr, floats.data(), IDisplayDataServer::kFloatFormat_R))
        << "RGBA is written all the same";
    EXPECT_FALSE(server->GetBytes(nullptr, 0, out.data(), 6, 1));
    ASSERT_EQ(handler.reports.size(), 2u);
    EXPECT_EQ(handler.reports[0].expression, "eFormat == kFloatFormat_RGBA");
    EXPECT_EQ(handler.reports[0].message, "Unsupported pixel format in GetFloats()");
    EXPECT_EQ(handler.reports[1].message, "Unimplemented kByteFormat");
}

// The window's thread picks another channel while the render thread converts one for its display
// refresh: the conversion reads the channel under the sampler lock, and so must the change, or the
// thread sanitizer reports them.
TEST_F(AdaptiveFrameSamplerTest, ChannelChangesWaitForTheConversion)
{
    Make(5, 2);
    sampler.InitPassSequence(1);
    for (int pass = 1; pass <= 9; ++pass)
        Pass(pass);
    IDisplayDataServer* server = sampler.GetDisplayDataServer();
    std::vector<uint8_t> before(5 * 2 * 3), after(5 * 2 * 3);
    // Relaxed, so that waiting for the conversion does not order it before the change.
    std::atomic<bool> converted{false};
    std::thread refresh([&] {
        EXPECT_TRUE(server->GetBytes(nullptr, 0, before.data(), IDisplayDataServer::kByteFormat_RGB, 1));
        converted.store(true, std::memory_order_relaxed);
    });
    // Changing the channel any earlier could let the first conversion pick up channel 2, and the
    // check for the compare image would depend on timing.
    while (!converted.load(std::memory_order_relaxed))
        std::this_thread::yield();
    sampler.SetDisplayChan(2);
    // The join is what orders the refresh thread's writes to its output before the checks below.
    refresh.join();
    ASSERT_TRUE(server->GetBytes(nullptr, 0, after.data(), IDisplayDataServer::kByteFormat_RGB, 1));
    EXPECT_EQ(before[0], static_cast<uint8_t>(255.0f * 0.25f)) << "the compare image";
    EXPECT_EQ(after[0], static_cast<uint8_t>(6 * (255.0f / 8))) << "the tagged pixels";
}

// The sampler as the data model describes it, one pixel after another, every array written at
// every step: what the real one must show whenever it is looked at, however it keeps its words.
struct ReferenceSampler
{
    // The last pass is -1 until one is reported; density is defined only once it reaches 0,
    // because its divisor is the last pass plus one.
    int width = 0, height = 0, samples = 1, minPasses = 8, interval = 8, lastPass = -1;
    float threshold = 0.001f;
    // Set once a pass numbered 0 or less has been counted; later passes up to 0 then add nothing
    // until the next sequence.
    bool firstCounted = false;
    // The low byte holds the samples per pass, 0 for a retired pixel, and the upper 24 bits the
    // sample count.
    std::vector<uint32_t> words;
    std::vector<unsigned> countdowns;
    // The image of the last test for active pixels. A retired pixel keeps the colour from when it
    // was last tested.
    std::vector<Color4fSSE> compare;

    ReferenceSampler(int w, int h) : width(w), height(h), words(w * h, 0u), countdowns(w * h, 0u), compare(w * h) {}

    void InitPassSequence(int n)
    {
        samples = n;
        // Only the low byte is kept, so 256 samples become 0 and every pixel starts retired.
        std::fill(words.begin(), words.end(), static_cast<uint32_t>(n) & 0xffu);
        std::fill(countdowns.begin(), countdowns.end(), static_cast<unsigned>(interval));
        firstCounted = false;
        lastPass = -1;
    }

    // Works in a fixed order: count, then capture or test, then spread the changes, then wake.
    // Waking comes last, so a pixel retired by this very pass can be woken again in it by a
    // changed neighbour.
    void SetPassResult(int pass, const Color4fSSE* display)
    {
        if (pass > 0 || !firstCounted) {
            firstCounted = firstCounted || pass <= 0;
            // Adds the samples per pass to the count in one step, so a word of 3 becomes 3 + (3 <<
            // 8). A retired word adds 0 and needs no branch.
            for (uint32_t& word : words)
                word += (word & 0xffu) << 8;
        }
        lastPass = pass;
        // With a minimum of 8, passes 1 to 6 stop here, pass 7 captures below, and tests run from
        // pass 8 on.
        if (pass <= 0 || pass < minPasses - 1)
            return;
        if (pass == minPasses - 1) {
            std::copy(display, display + width * height, compare.begin());
            return;
        }
        std::vector<uint8_t> tags(words.size(), 0);
        for (size_t i = 0; i < words.size(); ++i) {
            if ((words[i] & 0xffu) == 0)
                continue;
            // The alpha difference is fixed at 0, so a change in alpha alone leaves the pixel
            // stable.
            const Color4fSSE d(display[i].r - compare[i].r, display[i].g - compare[i].g, display[i].b - compare[i].b, 0);
            // Renewed at every test, so differences are measured from one pass to the next. A
            // drift of 0.0005 a pass under a threshold of 0.001 counts as stable however far it
            // goes.
            compare[i] = display[i];
            if (std::fabs(d.r) > threshold || std::fabs(d.g) > threshold || std::fabs(d.b) > threshold) {
                tags[i] = 1;
                countdowns[i] = static_cast<unsigned>(interval);
            } else if (countdowns[i] != 0) {
                --countdowns[i];
                words[i] = (words[i] & ~0xffu) | (static_cast<uint32_t>(samples) & 0xffu);
            } else {
                // Clears only the samples per pass; the sample count stays for the density
                // channel.
                words[i] &= ~0xffu;
            }
        }
        // The amounts added are even, so bit 0 still marks the pixel's own change, and the shift
        // below drops it. The largest sum, 1 + 16 + 8 = 25, fits a byte.
        std::vector<uint8_t> spread = tags;
        // Only interior pixels spread, which keeps the 3x3 block inside the image. An image less
        // than 3 pixels wide or high wakes nobody.
        for (int y = 1; y <= height - 2; ++y)
            for (int x = 1; x <= width - 2; ++x) {
                if (!(tags[y * width + x] & 1))
                    continue;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (dx != 0 || dy != 0)
                            spread[(y + dy) * width + x + dx] += (dx == 0 || dy == 0) ? 4 : 2;
            }
        for (size_t i = 0; i < words.size(); ++i) {
            const unsigned t = spread[i] >> 1;
            // An active neighbour keeps its own countdown; the spread matters only to retired
            // pixels.
            if (t != 0 && (words[i] & 0xffu) == 0) {
                words[i] |= static_cast<uint32_t>(samples) & 0xffu;
                countdowns[i] = std::min(t, static_cast<unsigned>(interval));
            }
        }
    }
};

// A display image that settles: most pixels stop changing after a few passes, some keep
// changing, so that pixels retire and their neighbours wake.
Color4fSSE Settling(int x, int y, int pass)
{
    const unsigned hash = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u;
    // When the hash is divisible by 3, the limit runs ahead at twice the pass number and the pixel
    // keeps moving; otherwise it stops at a pass between 0 and 6.
    const int settlesAt = static_cast<int>(hash % 7u) + 2 * static_cast<int>(hash % 3u == 0) * pass;
    const float step = static_cast<float>(std::min(pass, settlesAt));
    // Red moves by 0.02 a pass until the pixel settles, twice the threshold of 0.01 used below, so
    // each step counts as a change.
    return Color4fSSE(0.1f + 0.02f * step, 0.5f, 0.3f + 0.001f * static_cast<float>(hash % 5u), 1.0f);
}

// Words, countdowns and the display channels agree with the reference at every point where
// someone looks, whether the words were looked at (and so written out) early or late in the
// sequence, over two sequences (the second starting from a frame with retired pixels), on odd
// sizes that leave the pool's bands uneven.
TEST_F(AdaptiveFrameSamplerTest, WordsAndCountdownsMatchTheReferenceWhereverTheyAreRead)
{
    struct Case
    {
        int width, height, samples;
        int readAfter; // the pass after which words and countdowns are read; beyond 12: never
    };
    // Besides uneven sizes, the list holds an image without interior pixels, 1x1, and one with 256
    // samples, whose low byte of 0 leaves every pixel retired from the start.
    const Case cases[] = {{7, 5, 1, -2}, {7, 5, 1, 0}, {13, 9, 1, 1}, {13, 9, 2, 2}, {7, 5, 1, 3},
                          {13, 9, 1, 4}, {37, 23, 1, 9}, {37, 23, 3, 99}, {1, 1, 1, 99}, {3, 11, 256, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " samples " << c.samples << " read after "
                                        << c.readAfter);
        if (frameBuffer)
            frameBuffer->DeleteThis();
        frameBuffer = nullptr;
        // Set before Make, so these values must survive the sampler's Init. They give a capture at
        // pass 3, and a pixel stable from then on retires at pass 6, well inside the 12 passes.
        sampler.SetMinPasses(4);
        sampler.SetTestInterval(2);
        sampler.SetTestThreshold(0.01f);
        Make(c.width, c.height);
        ReferenceSampler reference(c.width, c.height);
        reference.minPasses = 4;
        reference.interval = 2;
        reference.threshold = 0.01f;
        const size_t count = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
        std::vector<float> floats(count * 4);
        // Returns the red values, or an empty list when the sampler has nothing to show, which
        // matches the empty density list built for passes below 0.
        auto channel = [&](int which) {
            sampler.SetDisplayChan(which);
            const bool shown = sampler.GetDisplayDataServer()->GetFloats(nullptr, floats.data(),
                                                                         IDisplayDataServer::kFloatFormat_RGBA);
            std::vector<float> red;
            for (size_t i = 0; shown && i < count; ++i)
                red.push_back(floats[i * 4]);
            return red;
        };
        for (int sequence = 0; sequence < 2; ++sequence) {
            sampler.InitPassSequence(c.samples);
            reference.InitPassSequence(c.samples);
            for (int pass = -2; pass <= 12; ++pass) {
                // The offset of 16 lets the second sequence carry on from the first: settled
                // pixels stand still while the others keep moving.
                for (int y = 0; y < c.height; ++y)
                    for (int x = 0; x < c.width; ++x)
                        At(x, y) = Settling(x, y, pass + 16 * sequence);
                EXPECT_EQ(sampler.SetPassResult(pass, frameBuffer), c.samples);
                reference.SetPassResult(pass, Display());
                // The channels are read at every pass; they must not disturb the words.
                std::vector<float> density, countdown;
                // Multiplies by the reciprocal instead of dividing, because the lists are compared
                // for exact equality and the two ways can round differently.
                for (size_t i = 0; i < count; ++i) {
                    if (reference.lastPass >= 0) // no density before a pass
                        density.push_back(static_cast<float>(reference.words[i] >> 8) *
                                          (1.0f / static_cast<float>(reference.lastPass + 1)));
                    countdown.push_back(static_cast<float>(reference.countdowns[i]) * (1.0f / 2.0f));
                }
                ASSERT_EQ(channel(1), density) << "sequence " << sequence << " pass " << pass;
                ASSERT_EQ(channel(2), countdown) << "sequence " << sequence << " pass " << pass;
                if (pass == c.readAfter || pass == 12) {
                    // Reads the sampler's array as one run of 32-bit values, which holds only
                    // while AFSampleData contains nothing but its word.
                    ASSERT_EQ(std::vector<uint32_t>(&sampler.GetAFSampleData()[0].bits,
                                                    &sampler.GetAFSampleData()[0].bits + count),
                              reference.words)
                        << "sequence " << sequence << " pass " << pass;
                    ASSERT_EQ(std::vector<unsigned>(sampler.GetNumPassesToTestData(),
                                                    sampler.GetNumPassesToTestData() + count),
                              reference.countdowns)
                        << "sequence " << sequence << " pass " << pass;
                }
            }
        }
        sampler.SetDisplayChan(0);
    }
}

// What the renderer is handed before each pass: no mask while every pixel is active (so the pass
// looks at none), the words in memory before a pass whose program reads them, and the mask again
// once a pixel can be retired.
TEST_F(AdaptiveFrameSamplerTest, PrepareControlsHandsAMaskOnlyWhenAPixelCanBeRetired)
{
    Make(5, 3);
    CaptureAndRetireAllBut({{2, 1}}); // a previous sequence left every pixel but one retired
    // The texture uses the words in place: the renderer's program reads these, the array itself.
    const AFSampleData* words = sampler.GetAFSampleData();
    sampler.InitPassSequence(1);
    EXPECT_EQ(sampler.PrepareControls(false), nullptr) << "every pixel is active";
    Pass(-2);
    EXPECT_EQ(sampler.PrepareControls(true), nullptr);
    // Looks through the pointer taken earlier. Calling Control here would go through
    // GetAFSampleData and hide whether PrepareControls itself had put the words in memory.
    for (int i = 0; i < width * height; ++i)
        EXPECT_EQ(words[i].GetSamplesPerPass(), 1u) << "pixel " << i << " is active for the program";
    Pass(1);
    EXPECT_EQ(sampler.PrepareControls(true), nullptr) << "counting retires nothing";

    // 256 does not fit the low byte and leaves 0, so the mask is needed although all the words are
    // equal.
    sampler.InitPassSequence(256);
    EXPECT_EQ(sampler.PrepareControls(false), sampler.GetControlTexture()) << "a shared word of 0 retires all";
    for (int i = 0; i < width * height; ++i)
        EXPECT_EQ(words[i].GetSamplesPerPass(), 0u) << "pixel " << i;

    sampler.InitPassSequence(1);
    (void)sampler.GetAFSampleData(); // a caller may change any word now
    // Nothing was changed, but once the words have been handed out the sampler can no longer count
    // on every pixel being active, so it gives the mask.
    EXPECT_EQ(sampler.PrepareControls(false), sampler.GetControlTexture());
}

}
}
