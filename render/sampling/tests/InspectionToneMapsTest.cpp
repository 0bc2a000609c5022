// False colour, multi, data spy and white point; every registered tone map over hostile values.

#include "ToneMapTestSupport.h"

#include "core/MgrConsole.h"
#include "render/pipeline/ParamBlock.h"
#include "render/sampling/IMgrToneMaps.h"
#include "render/sampling/ToneMapDataSpy.h"
#include "render/sampling/ToneMapExposure.h"
#include "render/sampling/ToneMapFalseColor.h"
#include "render/sampling/ToneMapMulti.h"
#include "render/sampling/ToneMapWhitePoint.h"
#include "testsupport/RecordingConsole.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace Corvane::Render {
namespace {

using namespace Corvane::Render::Testing;

// Drives single tone maps with small hand-computed pictures and compares pixels, dump file bytes
// and log lines, then creates registered tone maps by name and feeds them extreme values. A tone
// map gets its settings, then InitSession with the picture size, then a pass number, then
// MapColors; MapPass bundles the last two steps. The dump tests work in a temporary folder, while
// the failed-open test hooks a recorder into the shared console and unhooks it before checking.
// The registry tests share one ordered list of names and release what they create through
// DeleteThis.
void ExpectPixel(const Color4fSSE& p, float r, float g, float b, float a, const char* what)
{
    EXPECT_FLOAT_EQ(p.r, r) << what;
    EXPECT_FLOAT_EQ(p.g, g) << what;
    EXPECT_FLOAT_EQ(p.b, b) << what;
    EXPECT_FLOAT_EQ(p.a, a) << what;
}

TEST(ToneMapFalseColorTest, GreyRampByDefault)
{
    ToneMapFalseColor falseColor;
    ASSERT_NE(falseColor.Parameters(), nullptr);
    falseColor.InitSession(3, 1);
    const Image in = {Color4fSSE(0.3f, 0.6f, 0.9f, 0.5f), Color4fSSE(3, 3, 3, 1), Color4fSSE(-1, 0, 0, 1)};
    const Image out = MapPass(falseColor, in, 0);
    // (0.3 + 0.6 + 0.9) / 3 = 0.6 goes to all three channels. Alpha comes out as 1 although the
    // input has 0.5.
    ExpectPixel(out[0], 0.6f, 0.6f, 0.6f, 1.0f, "mean 0.6");
    ExpectPixel(out[1], 1, 1, 1, 1, "clamped at white");
    ExpectPixel(out[2], 0, 0, 0, 1, "clamped at black");

    // The same pixel of value 3 that clamped to white above must now give 0, so the zero-width
    // range has to be caught before it is divided by.
    falseColor.SetWhitePoint(0.0f); // not above black: everything maps to 0
    ExpectPixel(MapPass(falseColor, in, 1)[1], 0, 0, 0, 1, "degenerate range");
}

TEST(ToneMapFalseColorTest, ColourRampAndLogScale)
{
    ToneMapFalseColor falseColor;
    falseColor.SetColorStyle(ToneMapFalseColor::ColorRamp);
    // Blue, cyan, green, yellow and red sit a quarter apart with linear blends between them: 0.125
    // is halfway from blue to cyan, hence green 0.5. Values outside 0..1 take the end colours.
    const struct
    {
        float v;
        float r, g, b;
    } ramp[] = {{0.0f, 0, 0, 1}, {0.25f, 0, 1, 1}, {0.5f, 0, 1, 0}, {0.75f, 1, 1, 0}, {1.0f, 1, 0, 0},
                {0.125f, 0, 0.5f, 1}, {2.0f, 1, 0, 0}, {-1.0f, 0, 0, 1}};
    for (const auto& c : ramp) {
        const Color3f colour = falseColor.MapColor(c.v);
        EXPECT_FLOAT_EQ(colour.r, c.r) << c.v;
        EXPECT_FLOAT_EQ(colour.g, c.g) << c.v;
        EXPECT_FLOAT_EQ(colour.b, c.b) << c.v;
    }
    // Back to grey, so that the red channel alone shows the scaled value.
    falseColor.SetColorStyle(ToneMapFalseColor::GrayRamp);
    falseColor.SetColorScale(ToneMapFalseColor::LogScale);
    falseColor.InitSession(3, 1);
    const Image out = MapPass(falseColor, {Grey(1.0f), Grey(0.0f), Grey(0.5f)}, 0);
    EXPECT_FLOAT_EQ(out[0].r, 1.0f);
    EXPECT_FLOAT_EQ(out[1].r, 0.0f);
    // The scale is log10(1 + v) over log10(2), so 0.5 comes out near 0.585 while 0 and 1 stay
    // fixed.
    EXPECT_NEAR(out[2].r, std::log10(1.5f) / std::log10(2.0f), 1e-6f);
}

TEST(ToneMapMultiTest, ListBehaviour)
{
    ToneMapMulti multi;
    EXPECT_EQ(multi.GetName(), "ToneMapMulti");
    EXPECT_EQ(multi.Parameters(), nullptr);
    ToneMapExposure doubling;
    doubling.Parameters()->SetValue("Exposure", 2.0f);
    multi.InitSession(2, 1);
    const Image in = {Grey(0.25f), Grey(0.5f)};
    // The list is still empty here, so the 0.5 arrives unchanged.
    EXPECT_FLOAT_EQ(MapPass(multi, in, 0)[1].r, 0.5f) << "none active: a copy";

    ASSERT_TRUE(multi.AddToneMap(&doubling));
    // The same pointer is accepted twice and makes two entries, which the removal below relies on.
    ASSERT_TRUE(multi.AddToneMap(&doubling));
    multi.InitSession(2, 1);
    // The entries are chained: 0.5 doubles to 1 and then to 2. If each one read the original
    // input, the result would be 1.
    EXPECT_FLOAT_EQ(MapPass(multi, in, 1)[1].r, 2.0f) << "two active, separate buffers: the input is read";
    multi.RemoveToneMap(&doubling);
    EXPECT_EQ(multi.GetNumToneMaps(), 1) << "one entry removed";
    EXPECT_TRUE(multi.HasToneMap(&doubling));
    EXPECT_FLOAT_EQ(MapPass(multi, in, 2)[1].r, 1.0f) << "one active: that tone map";
    Image same = in;
    // Input and output are the same buffer here; 0.25 must still be doubled exactly once.
    multi.MapColors(same.data(), same.data());
    EXPECT_FLOAT_EQ(same[0].r, 0.5f);
    // The second removal empties the list, so no pointer to the local tone map is left in it when
    // that object is destroyed, which happens before multi is.
    multi.RemoveToneMap(&doubling);
    EXPECT_FALSE(multi.HasToneMap(&doubling));
    Image copy(2);
    multi.MapColors(const_cast<Color4fSSE*>(in.data()), copy.data());
    EXPECT_FLOAT_EQ(copy[1].r, 0.5f) << "the removed tone map is not called any more";
}

// A file that can't be opened gives an empty vector, so callers check the size before they index
// into it.
std::vector<unsigned char> FileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {});
}

// Reads four bytes, lowest first; the caller guarantees that at + 3 is inside the vector. The top
// byte is cast before its shift because a byte promotes to int, and 0xF0 << 24 doesn't fit a
// signed 32-bit value.
uint32_t U32(const std::vector<unsigned char>& bytes, size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

TEST(ToneMapDataSpyTest, DumpsFramesWithOneHeader)
{
    Corvane::Testing::TempDir dir;
    const std::string path = (dir.Path() / "dump.bin").string();
    ToneMapDataSpy spy;
    ASSERT_NE(spy.Parameters(), nullptr);
    spy.SetFileName(path);
    spy.InitSession(2, 1);
    const Image in = {Color4fSSE(1, 2, 3, 4), Color4fSSE(-5, 6.5f, 7, 8)};
    const Image out = MapPass(spy, in, 0);
    EXPECT_FLOAT_EQ(out[1].g, 6.5f) << "the picture passes through";
    std::vector<unsigned char> bytes = FileBytes(path);
    // A 20-byte header of five words plus two pixels of four floats: 20 + 2 * 16 = 52.
    ASSERT_EQ(bytes.size(), 52u);
    EXPECT_EQ(U32(bytes, 0), 0xF001F002u);
    EXPECT_EQ(U32(bytes, 4), 1u);
    // This word and the next match the width 2 and height 1 given to InitSession.
    EXPECT_EQ(U32(bytes, 8), 2u);
    EXPECT_EQ(U32(bytes, 12), 1u);
    EXPECT_EQ(U32(bytes, 16), 1u);
    float pixels[8];
    std::memcpy(pixels, bytes.data() + 20, 32);
    // Floats 4 to 7 are the second pixel. Exact comparison holds because the values are stored
    // raw, with the negative one unclamped.
    EXPECT_EQ(pixels[4], -5.0f);
    EXPECT_EQ(pixels[7], 8.0f);

    MapPass(spy, in, 1);
    MapPass(spy, in, 2);
    EXPECT_EQ(FileBytes(path).size(), 20u + 3 * 32) << "appended, header once";
    MapPass(spy, in, 0);
    EXPECT_EQ(FileBytes(path).size(), 52u) << "pass 0 starts anew";
}

TEST(ToneMapDataSpyTest, SingleFrameAndNoFile)
{
    Corvane::Testing::TempDir dir;
    const std::string path = (dir.Path() / "single.bin").string();
    ToneMapDataSpy spy;
    spy.SetFileName(path);
    spy.SetSingleFrameOnly(true);
    spy.SetFrameNoToSave(5);
    spy.InitSession(2, 1);
    const Image in = {Grey(1), Grey(2)};
    for (int pass = 0; pass < 5; ++pass)
        MapPass(spy, in, pass);
    EXPECT_FALSE(std::filesystem::exists(path));
    MapPass(spy, in, 5);
    // A second call without a new pass number stays in pass 5. Appending would give 84 bytes.
    spy.MapColors(const_cast<Color4fSSE*>(in.data()), Image(2).data());
    EXPECT_EQ(FileBytes(path).size(), 52u) << "each call in pass 5 recreates the file";
    MapPass(spy, in, 6);
    EXPECT_EQ(FileBytes(path).size(), 52u);

    // The folder must be empty again for the check at the end.
    std::filesystem::remove(path);
    ToneMapDataSpy unnamed;
    unnamed.InitSession(2, 1);
    MapPass(unnamed, in, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "no name: no file";
}

TEST(ToneMapDataSpyTest, AFailedOpenIsLogged)
{
    auto* recorder = new Corvane::Testing::RecordingConsole();
    GetMgrConsole()->AddConsole(recorder);
    ToneMapDataSpy spy;
    spy.SetFileName("/nonexistent-folder/for/dump.bin");
    spy.InitSession(1, 1);
    const Image out = MapPass(spy, {Grey(0.5f)}, 0);
    // The lines are taken before the recorder is removed, and the removal comes before the
    // assertions, so a failing ASSERT can't leave the recorder attached to the shared console.
    const std::vector<std::string> lines = recorder->Texts();
    GetMgrConsole()->RemoveConsole(recorder, true);
    EXPECT_FLOAT_EQ(out[0].r, 0.5f);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("/nonexistent-folder/for/dump.bin"), std::string::npos);
}

TEST(ToneMapWhitePointTest, PassesThePictureThrough)
{
    ToneMapWhitePoint white;
    ParamBlock* p = white.Parameters();
    EXPECT_EQ(p->GetValue<float>("TargetWhitePoint_x"), 1.0f);
    p->SetValue("TargetWhitePoint_x", 0.2f);
    p->SetValue("TargetWhitePoint_y", 0.7f);
    white.InitSession(8, 4);
    Image in(32);
    for (int i = 0; i < 32; ++i)
        in[i] = Color4fSSE(static_cast<float>(i), 1e30f, -3.0f, 0.5f);
    Image out = MapPass(white, in, 0);
    // Compared bit for bit: neither the changed targets nor the huge and negative values may alter
    // a pixel.
    EXPECT_TRUE(std::memcmp(out.data(), in.data(), in.size() * sizeof(Color4fSSE)) == 0);
    out = MapPass(white, in, -1);
    // Red holds the pixel index 0 to 31, so -7 can't come from the input; it is what the output
    // buffer held before the call. Pixel 2 is written in this pass, pixel 1 is not.
    EXPECT_EQ(out[1].r, -7.0f) << "off the pass stride: the output keeps its value";
    EXPECT_EQ(out[2].r, 2.0f);
}

struct NameCollector
{
    bool Visit(const std::string& name)
    {
        names.push_back(name);
        // False ends the walk. The count is at least 1 here, so the default of -1 never stops it;
        // with 3, the third name is still stored before the stop.
        return static_cast<int>(names.size()) != stopAfter;
    }
    int stopAfter = -1;
    std::vector<std::string> names;
};

// Order matters, since the whole vector is compared. The finite-value test loops over this list
// too, so a tone map missing here isn't exercised there.
const std::vector<std::string> kTwelve = {
    "ToneMapCascaded", "ToneMapDataSpy", "ToneMapDenoise", "ToneMapExposure", "ToneMapFalseColor", "ToneMapFilmic",
    "ToneMapMulti", "ToneMapNOP", "ToneMapReinhardSimple", "ToneMapSpike", "ToneMapVarianceTest", "ToneMapWhitePoint"};

TEST(ToneMapRegistryTest, TheTwelveToneMapsInOrder)
{
    NameCollector all;
    EXPECT_TRUE(GetMgrToneMaps()->VisitNames(ToneMapNameVisitor(&all, &NameCollector::Visit)));
    EXPECT_EQ(all.names, kTwelve);
    NameCollector third;
    third.stopAfter = 3;
    EXPECT_FALSE(GetMgrToneMaps()->VisitNames(ToneMapNameVisitor(&third, &NameCollector::Visit)));
    EXPECT_EQ(third.names.size(), 3u);
    for (const std::string& name : kTwelve) {
        IToneMap* toneMap = GetMgrToneMaps()->Create(name);
        ASSERT_NE(toneMap, nullptr) << name;
        EXPECT_EQ(toneMap->GetName(), name);
        toneMap->DeleteThis();
    }
}

// Zero, tiny, huge and negative finite values through every registered tone map over 33 passes
// (the spike filter runs at pass 32): nothing may come out NaN or infinite.
TEST(ToneMapRegistryTest, NoToneMapMakesNaNOrInfinityFromFiniteInput)
{
    const float values[] = {0.0f, 1e-30f, 0.5f, 1e30f, FLT_MAX, -FLT_MAX, -1.0f, 3e38f};
    const int width = 24, height = 16;
    for (const std::string& name : kTwelve) {
        IToneMap* toneMap = GetMgrToneMaps()->Create(name);
        ASSERT_NE(toneMap, nullptr);
        // Parameters() may be null, as it is for ToneMapMulti, hence the test of p.
        if (ParamBlock* p = toneMap->Parameters(); p && name == "ToneMapFilmic")
            p->SetValue("Key", 0.0f); // the automatic key too
        toneMap->InitSession(width, height);
        // One instance lives through all the passes, so anything it accumulates from earlier
        // extreme input is tested as well.
        for (int pass = 0; pass <= 32; ++pass) {
            Image in(static_cast<size_t>(width) * height);
            for (size_t i = 0; i < in.size(); ++i) {
                const size_t k = i + static_cast<size_t>(pass);
                // Steps 3 and 5 are coprime to 8, so each channel runs through all eight values
                // while the mixes differ. For k = 9 the pixel is 1e-30, 1e-30, 1e30, -FLT_MAX.
                // Adding the pass shifts the pattern, giving a pixel new values each time.
                in[i] = Color4fSSE(values[k % 8], values[(k / 8) % 8], values[(k * 3) % 8], values[(k * 5) % 8]);
            }
            if (pass % 2)
                std::fill(in.begin(), in.begin() + width * 4, Color4fSSE(0, 0, 0, 0)); // all-black rows
            // Starts at zero, so a pixel that a tone map leaves unwritten counts as finite.
            Image out(in.size(), Color4fSSE(0, 0, 0, 0));
            toneMap->InitPass(pass, 10.0, 10.0);
            toneMap->MapColors(in.data(), out.data());
            for (size_t i = 0; i < out.size(); ++i) {
                const Color4fSSE& p = out[i];
                ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b) && std::isfinite(p.a))
                    << name << " pass " << pass << " pixel " << i << ": " << p.r << " " << p.g << " " << p.b << " "
                    << p.a;
            }
        }
        // An all-black picture: luminance 0 everywhere must give black, not 0/0.
        const Image black = Uniform(width, height, Color4fSSE(0, 0, 0, 1));
        const Image out = MapPass(*toneMap, black, 33);
        for (const Color4fSSE& p : out)
            ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b)) << name << " black";
        toneMap->Shutdown();
        toneMap->DeleteThis();
    }
}

}
}
