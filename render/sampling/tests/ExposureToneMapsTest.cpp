// Exposure, filmic and Reinhard tone maps and the exposure-region analysis.

#include "ToneMapTestSupport.h"

#include "render/pipeline/ParamBlock.h"
#include "render/sampling/ToneMapAnalyze.h"
#include "render/sampling/ToneMapCascaded.h"
#include "render/sampling/ToneMapExposure.h"
#include "render/sampling/ToneMapFilmic.h"
#include "render/sampling/ToneMapReinhardSimple.h"
#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace Corvane::Render {
namespace {

using Corvane::Testing::RecordingAssertHandler;
using Corvane::Testing::ScopedAssertHandler;
using namespace Corvane::Render::Testing;

TEST(ToneMapExposureTest, DefaultsKeepThePictureAndPointsScaleIt)
{
    ToneMapExposure exposure;
    EXPECT_EQ(exposure.GetName(), "ToneMapExposure");
    exposure.InitSession(2, 1);
    Image in = {Color4fSSE(0.6f, 0.1f, 1.1f, 1.0f), Color4fSSE(-1.0f, 5.0f, 0.0f, 0.5f)};
    Image out = MapPass(exposure, in, 0);
    EXPECT_EQ(out[1].r, -1.0f) << "nothing is clamped";
    EXPECT_EQ(out[1].g, 5.0f);

    ParamBlock* p = exposure.Parameters();
    ASSERT_TRUE(p->SetValue("Exposure", 2.0f));
    ASSERT_TRUE(p->SetValue("BlackPoint", 0.1f));
    ASSERT_TRUE(p->SetValue("WhitePoint", 1.1f));
    out = MapPass(exposure, in, 1);
    EXPECT_FLOAT_EQ(out[0].r, 1.0f);
    EXPECT_NEAR(out[0].g, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(out[0].b, 2.0f);
    EXPECT_FLOAT_EQ(out[0].a, 2.0f) << "alpha is only scaled";

    ASSERT_TRUE(p->SetValue("WhitePoint", 0.05f));
    out = MapPass(exposure, in, 2);
    for (const Color4fSSE& c : out)
        EXPECT_TRUE(c.r == 0 && c.g == 0 && c.b == 0 && c.a == 0) << "white below black: scale 0";

    // Ranges: negative values end at 0.
    ASSERT_TRUE(p->SetValue("Exposure", -3.0f));
    EXPECT_EQ(p->GetValue<float>("Exposure"), 0.0f);
}

TEST(ToneMapExposureTest, FractionalPassWritesTheRenderedPixelsOnly)
{
    ToneMapExposure exposure;
    exposure.InitSession(8, 8);
    const Image in = Uniform(8, 8, Grey(0.5f));
    const Image out = MapPass(exposure, in, -2);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(out[y * 8 + x].r, x % 4 == 0 && y % 4 == 0 ? 0.5f : -7.0f) << x << "," << y;
}

// The expected output of the default filmic curve (colour space 3) for a grey value v.
float FilmicDefault(float v, float scale)
{
    const FilmicCurve curve{0.15f, 0.5f, 0.1f, 0.1f, 0.3f, 2.9f};
    return curve(scale * v) / curve(scale * 10000.0f);
}

TEST(ToneMapFilmicTest, FirstFrameExposesTheRegionsGeometricMean)
{
    ToneMapFilmic filmic;
    EXPECT_EQ(filmic.GetName(), "ToneMapFilmic");
    ParamBlock* p = filmic.Parameters();
    EXPECT_FLOAT_EQ(p->GetValue<float>("Key"), 0.18f);
    EXPECT_FLOAT_EQ(p->GetValue<float>("ColorSpace"), 3.0f);
    EXPECT_FLOAT_EQ(p->GetValue<float>("WhitePoint"), 10000.0f);
    filmic.InitSession(64, 48);
    const Image in = Uniform(64, 48, Grey(0.5f));
    const Image out = MapPass(filmic, in, 0);
    // Every smoothed sample is 0.5: the log-average is exp(ln(0.501)).
    const float mean = 0.501f;
    EXPECT_NEAR(filmic.GetAdaptedLuminance(), mean, 1e-5f);
    EXPECT_NEAR(filmic.GetExposureScale(), 0.18f / mean * 8.0f, 1e-4f);
    EXPECT_NEAR(out[100].r, FilmicDefault(0.5f, filmic.GetExposureScale()), 1e-5f);
    EXPECT_EQ(out[100].a, 1.0f) << "alpha passes through";
}

TEST(ToneMapFilmicTest, AdaptationFollowsThePassTime)
{
    const struct
    {
        float speed;
        double passMs;
        bool moves;
    } cases[] = {{4.0f, 100.0, true}, {0.0f, 100.0, false}, {4.0f, 0.0, false}};
    for (const auto& c : cases) {
        ToneMapFilmic filmic;
        filmic.Parameters()->SetValue("AdaptSpeed", c.speed);
        filmic.InitSession(96, 96); // a region wide enough for the 16-pixel smoothing window
        MapPass(filmic, Uniform(96, 96, Grey(1.0f)), 0, c.passMs);
        const float first = filmic.GetAdaptedLuminance();
        MapPass(filmic, Uniform(96, 96, Grey(4.0f)), 1, c.passMs);
        const float second = filmic.GetAdaptedLuminance();
        if (c.moves) {
            const float target = 4.001f;
            const float expected = first + (target - first) * static_cast<float>(1.0 - std::exp(-0.4));
            EXPECT_NEAR(second, expected, 1e-3f);
        } else {
            EXPECT_EQ(second, first) << c.speed << " " << c.passMs;
        }
    }
}

// A window maps every pass; a server without one maps only the pictures it saves, each asked to
// adapt over the passes since the last. Ten passes of 100 ms after the light changed (the picture
// from grey 1 to grey 4, with the automatic key that follows it too) give the same exposure whether
// every pass is mapped or pictures are mapped now and then; only the pass times count, not how
// often a picture was mapped.
TEST(ToneMapFilmicTest, AdaptedOverThePassesAPictureNowAndThenIsTheOneMappedEveryPass)
{
    constexpr int kSize = 96; // a region wide enough for the 16-pixel smoothing window
    const Image before = Uniform(kSize, kSize, Grey(1.0f));
    const Image after = Uniform(kSize, kSize, Grey(4.0f));
    struct Schedule
    {
        const char* name;
        bool everyPass; // a window: every pass mapped, nothing asked
        std::vector<int> mappedAfter; // else: the passes after which a picture is mapped
        bool readBacks = false; // the frame buffer read back after every pass (a pass without time)
    };
    const Schedule schedules[] = {{"every pass", true, {}},
                                  {"once, at the end", false, {10}},
                                  {"after passes 1, 4 and 10", false, {1, 4, 10}},
                                  {"after every pass", false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                                  {"read back after every pass, mapped at the end", false, {10}, true}};
    float luminance[std::size(schedules)] = {};
    float key[std::size(schedules)] = {};
    float scale[std::size(schedules)] = {};
    Image out[std::size(schedules)];
    for (size_t i = 0; i < std::size(schedules); ++i) {
        const Schedule& s = schedules[i];
        SCOPED_TRACE(s.name);
        ToneMapFilmic filmic;
        filmic.Parameters()->SetValue("Key", 0.0f);
        filmic.InitSession(kSize, kSize);
        MapPass(filmic, before, 0);
        for (int pass = 1; pass <= 10; ++pass) {
            if (s.everyPass) {
                out[i] = MapPass(filmic, after, pass);
                continue;
            }
            filmic.InitPass(pass, 100.0, 100.0);
            if (s.readBacks)
                filmic.InitPass(pass, 0.0, 0.0);
            if (std::find(s.mappedAfter.begin(), s.mappedAfter.end(), pass) == s.mappedAfter.end())
                continue;
            out[i] = Uniform(kSize, kSize, Grey(-7.0f));
            filmic.AdaptOverPassesAtNextMap();
            filmic.MapColors(const_cast<Color4fSSE*>(after.data()), out[i].data());
        }
        luminance[i] = filmic.GetAdaptedLuminance();
        key[i] = filmic.GetKey();
        scale[i] = filmic.GetExposureScale();
    }
    // A second to adapt at 4 per second: e^-4 of the way is left.
    EXPECT_NEAR(luminance[0], 4.001f + (1.001f - 4.001f) * std::exp(-4.0f), 1e-3f);
    for (size_t i = 1; i < std::size(schedules); ++i) {
        SCOPED_TRACE(schedules[i].name);
        EXPECT_NEAR(luminance[i], luminance[0], 1e-4f * luminance[0]);
        EXPECT_NEAR(key[i], key[0], 1e-4f * key[0]);
        EXPECT_NEAR(scale[i], scale[0], 1e-4f * scale[0]);
        EXPECT_NEAR(out[i][100].r, out[0][100].r, 1e-4f);
    }
}

// The request is for the next mapping only, and a mapping without it moves as the window's do: one
// step by the last pass's time, however many passes came before (a save in the window).
TEST(ToneMapFilmicTest, WithoutTheRequestAMappingMovesByTheLastPassAlone)
{
    constexpr int kSize = 96;
    const Image after = Uniform(kSize, kSize, Grey(4.0f));
    ToneMapFilmic filmic;
    filmic.InitSession(kSize, kSize);
    MapPass(filmic, Uniform(kSize, kSize, Grey(1.0f)), 0);
    const float first = filmic.GetAdaptedLuminance();
    for (int pass = 1; pass < 10; ++pass)
        filmic.InitPass(pass, 100.0, 100.0);
    MapPass(filmic, after, 10);
    const float oneStep = first + (4.001f - first) * static_cast<float>(1.0 - std::exp(-0.4));
    EXPECT_NEAR(filmic.GetAdaptedLuminance(), oneStep, 1e-3f);

    // Asked, with no pass since the last mapping: nothing to adapt over.
    filmic.AdaptOverPassesAtNextMap();
    Image out = after;
    filmic.MapColors(out.data(), out.data());
    EXPECT_NEAR(filmic.GetAdaptedLuminance(), oneStep, 1e-6f);
    // And that mapping used the request up: the next moves by the last pass again.
    for (int pass = 11; pass < 14; ++pass)
        filmic.InitPass(pass, 100.0, 100.0);
    const float before = filmic.GetAdaptedLuminance();
    MapPass(filmic, after, 14);
    EXPECT_NEAR(filmic.GetAdaptedLuminance(), before + (4.001f - before) * static_cast<float>(1.0 - std::exp(-0.4)),
                1e-3f);
}

// The session's chain passes the request on to its members that adapt: the next picture mapped
// through it, in one sweep of rows or member after member, adapts over every pass the chain was given.
TEST(ToneMapFilmicTest, AChainPassesTheRequestToItsAdaptingMembers)
{
    constexpr int kSize = 96;
    for (const bool oneSweep : {true, false}) {
        SCOPED_TRACE(oneSweep ? "one sweep" : "member after member");
        ToneMapCascaded chain;
        ToneMapFilmic filmic;
        ToneMapExposure linear; // maps no rows: the chain maps member after member
        ASSERT_TRUE(chain.AddToneMap(&filmic));
        if (!oneSweep) {
            ASSERT_TRUE(chain.AddToneMap(&linear));
        }
        chain.InitSession(kSize, kSize);
        MapPass(chain, Uniform(kSize, kSize, Grey(1.0f)), 0);
        const float first = filmic.GetAdaptedLuminance();
        for (int pass = 1; pass <= 10; ++pass)
            chain.InitPass(pass, 100.0, 100.0);
        chain.AdaptOverPassesAtNextMap();
        Image out(static_cast<size_t>(kSize) * kSize);
        const Image after = Uniform(kSize, kSize, Grey(4.0f));
        chain.MapColors(const_cast<Color4fSSE*>(after.data()), out.data());
        EXPECT_EQ(chain.LastMapWasOneSweep(), oneSweep);
        EXPECT_NEAR(filmic.GetAdaptedLuminance(), 4.001f + (first - 4.001f) * std::exp(-4.0f), 1e-3f);
        chain.ClearToneMapList();
    }
}

TEST(ToneMapFilmicTest, AutomaticKeyAndFixedExposure)
{
    ToneMapFilmic filmic;
    ParamBlock* p = filmic.Parameters();
    p->SetValue("Key", 0.0f);
    p->SetValue("AutoKeyMult", 2.0f);
    filmic.InitSession(96, 96);
    MapPass(filmic, Uniform(96, 96, Grey(8.999f)), 0); // log-average 9
    EXPECT_NEAR(filmic.GetKey(), (1.03f - 2.0f / 3.0f) * 2.0f, 1e-4f);

    ToneMapFilmic fixed;
    fixed.Parameters()->SetValue("AutoExposure", 0.0f);
    fixed.Parameters()->SetValue("ExposureCompensation", 2.0f);
    fixed.InitSession(8, 8);
    MapPass(fixed, Uniform(8, 8, Grey(123.0f)), 0);
    EXPECT_FLOAT_EQ(fixed.GetExposureScale(), 4.0f * 8.0f);
}

TEST(ToneMapFilmicTest, RegionFollowsItsClampedParameters)
{
    // A bright right half: a region at the right edge exposes for it, one in the middle for both.
    Image in = Uniform(256, 32, Grey(0.1f));
    for (int y = 0; y < 32; ++y)
        for (int x = 128; x < 256; ++x)
            in[y * 256 + x] = Grey(10.0f);
    ToneMapFilmic right;
    right.Parameters()->SetValue("AERegionCenterX", 5.0f);
    EXPECT_EQ(right.Parameters()->GetValue<float>("AERegionCenterX"), 1.0f);
    right.InitSession(256, 32);
    MapPass(right, in, 0);
    EXPECT_GT(right.GetAdaptedLuminance(), 9.0f);

    ToneMapFilmic tiny, zero;
    tiny.Parameters()->SetValue("AERegionSize", 0.01f);
    zero.Parameters()->SetValue("AERegionSize", 0.0f);
    for (ToneMapFilmic* f : {&tiny, &zero}) {
        f->InitSession(256, 32);
        MapPass(*f, in, 0);
    }
    EXPECT_EQ(tiny.GetAdaptedLuminance(), zero.GetAdaptedLuminance()) << "size 0 behaves as 0.01";
}

TEST(ToneMapFilmicTest, ColourSpacesAndTheirUnits)
{
    const Color4fSSE pixel(0.5f, 0.25f, -1.0f, 0.5f);
    ToneMapFilmic filmic;
    ParamBlock* p = filmic.Parameters();
    p->SetValue("AutoExposure", 0.0f);
    p->SetValue("CurvePreScale", 1.0f);
    filmic.InitSession(4, 4);
    const Image in = Uniform(4, 4, pixel);
    const FilmicCurve curve{0.15f, 0.5f, 0.1f, 0.1f, 0.3f, 2.9f};

    Image out = MapPass(filmic, in, 0); // colour space 3: per channel
    EXPECT_NEAR(out[0].r, curve(0.5f) / curve(10000.0f), 1e-6f);
    EXPECT_NEAR(out[0].b, std::max(0.0f, curve(0.0f) / curve(10000.0f)), 1e-6f) << "negatives count as 0";
    EXPECT_EQ(out[0].a, 0.5f);

    p->SetValue("ColorSpace", 0.0f); // remade on the next call
    out = MapPass(filmic, in, 1);
    const float y = 0.212671f * 0.5f + 0.71516f * 0.25f;
    const float m = std::pow(ToneMapFilmic::FixedCurve(y - 0.004f), 2.2f) / y;
    EXPECT_NEAR(out[0].r, m * 0.5f, 1e-6f);
    EXPECT_NEAR(out[0].g, m * 0.25f, 1e-6f);
    EXPECT_EQ(out[0].b, 0.0f);

    p->SetValue("ColorSpace", 2.0f);
    out = MapPass(filmic, in, 2);
    EXPECT_NEAR(out[0].r, std::pow(ToneMapFilmic::FixedCurve(0.496f), 2.2f), 1e-6f);
    EXPECT_EQ(out[0].a, 1.0f);

    p->SetValue("ColorSpace", 1.0f);
    out = MapPass(filmic, in, 3);
    EXPECT_NEAR(out[0].g, curve(y) / curve(10000.0f) / y * 0.25f, 1e-6f);

    p->SetValue("ColorSpace", 3.4f);
    out = MapPass(filmic, in, 4);
    EXPECT_NEAR(out[0].r, curve(0.5f) / curve(10000.0f), 1e-6f) << "3.4 is colour space 3";
}

TEST(ToneMapFilmicTest, WholePassesMapEveryChannelLikeFractionalOnes)
{
    // Whole passes map the picture four channels at a time, fractional passes pixel by pixel: the
    // rendered pixels of a fractional pass must come out exactly alike, edge values included.
    const float values[] = {0.0f, -0.0f, -3.0f, 1e-30f, 0.004f, 0.18f, 0.5f, 1.0f, 7.5f, 123.0f, 3e14f, 2e15f,
                            1e30f, 3e38f, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    constexpr int kSize = 16;
    Image in(kSize * kSize);
    // Every value in every channel among the pixels a pass of stride 2 renders.
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const int k = y / 2 * (kSize / 2) + x / 2;
            in[static_cast<size_t>(y) * kSize + x] =
                Color4fSSE(values[k % 16], values[(k * 5 + 3) % 16], values[(k * 7 + 11) % 16], values[(k * 3 + 1) % 16]);
        }
    for (float whitePoint : {10000.0f, 1.0f, 0.0f}) {
        ToneMapFilmic filmic;
        filmic.Parameters()->SetValue("AutoExposure", 0.0f);
        filmic.Parameters()->SetValue("WhitePoint", whitePoint);
        filmic.InitSession(kSize, kSize);
        const Image whole = MapPass(filmic, in, 0);
        const Image fractional = MapPass(filmic, in, -1);
        for (int y = 0; y < kSize; y += 2)
            for (int x = 0; x < kSize; x += 2) {
                const size_t i = static_cast<size_t>(y) * kSize + x;
                EXPECT_EQ(std::memcmp(&whole[i], &fractional[i], sizeof(Color4fSSE)), 0)
                    << whitePoint << " at " << x << "," << y << ": " << whole[i].r << " " << fractional[i].r;
            }
    }
}

TEST(ToneMapFilmicTest, WithoutUnitsTheOutputStays)
{
    RecordingAssertHandler handler;
    ScopedAssertHandler scope(&handler);
    ToneMapFilmic filmic;
    const Image in = Uniform(4, 4, Grey(1.0f));
    Image out = MapPass(filmic, in, 0);
    EXPECT_EQ(out[0].r, -7.0f) << "no session";
    EXPECT_TRUE(handler.reports.empty());
}

TEST(ToneMapReinhardTest, AutomaticExposureAndAdaptation)
{
    ToneMapReinhardSimple reinhard;
    EXPECT_EQ(reinhard.GetName(), "ToneMapReinhardSimple");
    reinhard.InitSession(48, 32);
    const float v = 0.3f;
    Image out = MapPass(reinhard, Uniform(48, 32, Grey(v, 0.5f)), 0);
    const float scale = 0.18f / (v + 0.001f);
    EXPECT_NEAR(reinhard.GetAdaptedScale(), scale, 1e-4f);
    EXPECT_EQ(reinhard.GetAdaptedWhite(), 10.0f);
    const float ls = v * scale;
    EXPECT_NEAR(out[5].g, 2.0f * ls * (1.0f + ls / 100.0f) / (1.0f + ls), 1e-5f);
    EXPECT_EQ(out[5].a, 1.0f) << "alpha doubled too";

    // Later frames move by AdaptSpeed (0.1) towards the new measure.
    MapPass(reinhard, Uniform(48, 32, Grey(3.0f)), 1);
    const float target = 0.18f / 3.001f;
    EXPECT_NEAR(reinhard.GetAdaptedScale(), 0.9f * scale + 0.1f * target, 1e-4f);

    // A pixel whose scaled luminance equals the white value comes out at 2.
    ToneMapReinhardSimple fixed;
    fixed.Parameters()->SetValue("AutoExposure", 0.0f);
    fixed.Parameters()->SetValue("WhitePoint", 4.0f);
    fixed.InitSession(4, 4);
    out = MapPass(fixed, Uniform(4, 4, Grey(4.0f)), 0);
    EXPECT_NEAR(out[0].r, 2.0f, 1e-5f);
}

// As the filmic map: a picture mapped now and then, asked to adapt over the passes since the last,
// is the one mapped after every pass. Ten passes after the light changed, one step of AdaptSpeed
// each; a read-back in between (no pass time) is no pass, and without the request a mapping steps
// once, however many passes came before it.
TEST(ToneMapReinhardTest, AdaptedOverThePassesAPictureNowAndThenIsTheOneMappedEveryPass)
{
    const Image before = Uniform(48, 32, Grey(0.3f));
    const Image after = Uniform(48, 32, Grey(3.0f));
    struct Schedule
    {
        const char* name;
        bool everyPass;
        std::vector<int> mappedAfter;
        bool asked = true;
        bool readBacks = false;
    };
    const Schedule schedules[] = {{"every pass", true, {}},
                                  {"once, at the end", false, {10}},
                                  {"after passes 1, 4 and 10", false, {1, 4, 10}},
                                  {"read back after every pass, mapped at the end", false, {10}, true, true},
                                  {"once, at the end, not asked", false, {10}, false}};
    float scale[std::size(schedules)] = {};
    float white[std::size(schedules)] = {};
    for (size_t i = 0; i < std::size(schedules); ++i) {
        const Schedule& s = schedules[i];
        SCOPED_TRACE(s.name);
        ToneMapReinhardSimple reinhard;
        reinhard.InitSession(48, 32);
        MapPass(reinhard, before, 0);
        for (int pass = 1; pass <= 10; ++pass) {
            if (s.everyPass) {
                MapPass(reinhard, after, pass);
                continue;
            }
            reinhard.InitPass(pass, 100.0, 100.0);
            if (s.readBacks)
                reinhard.InitPass(pass, 0.0, 0.0);
            if (std::find(s.mappedAfter.begin(), s.mappedAfter.end(), pass) == s.mappedAfter.end())
                continue;
            if (s.asked)
                reinhard.AdaptOverPassesAtNextMap();
            Image out(after.size());
            reinhard.MapColors(const_cast<Color4fSSE*>(after.data()), out.data());
        }
        scale[i] = reinhard.GetAdaptedScale();
        white[i] = reinhard.GetAdaptedWhite();
    }
    const float first = 0.18f / 0.301f;
    const float target = 0.18f / 3.001f;
    EXPECT_NEAR(scale[0], target + (first - target) * std::pow(0.9f, 10.0f), 1e-4f);
    for (size_t i = 1; i + 1 < std::size(schedules); ++i) {
        SCOPED_TRACE(schedules[i].name);
        EXPECT_NEAR(scale[i], scale[0], 1e-4f * scale[0]);
        EXPECT_NEAR(white[i], white[0], 1e-4f * white[0]);
    }
    EXPECT_NEAR(scale[std::size(schedules) - 1], 0.9f * first + 0.1f * target, 1e-4f) << "one step when not asked";
}

TEST(ToneMapReinhardTest, DegenerateRegions)
{
    // Key 0 with one luminance everywhere: min = max, the automatic key falls back to 0.18.
    ToneMapReinhardSimple flat;
    flat.Parameters()->SetValue("Key", 0.0f);
    flat.InitSession(40, 20);
    MapPass(flat, Uniform(40, 20, Grey(2.0f)), 0);
    EXPECT_NEAR(flat.GetAdaptedScale(), 0.18f / 2.001f, 1e-4f);

    // Fewer than 17 in-ellipse pixels per row: no statistics, geometric mean exp(0) = 1.
    ToneMapReinhardSimple narrow;
    narrow.InitSession(16, 16);
    MapPass(narrow, Uniform(16, 16, Grey(5.0f)), 0);
    EXPECT_NEAR(narrow.GetAdaptedScale(), 0.18f, 1e-6f);
}

TEST(ToneMapAnalyzeTest, RegionFromCentreAndSize)
{
    const ExposureRegion region(101, 51, 0.5f, 0.5f, 0.5f);
    EXPECT_EQ(region.rect.min.x, 25);
    EXPECT_EQ(region.rect.max.x, 75);
    EXPECT_EQ(region.rect.min.y, 12);
    EXPECT_EQ(region.rect.max.y, 37);
    EXPECT_EQ(region.centre[0], 50);
    EXPECT_EQ(region.radius[1], 12);
    const ExposureRegion edge(101, 51, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(edge.rect.max.x, 100);
    EXPECT_EQ(edge.rect.min.y, 0);
    EXPECT_EQ(edge.radius[0], 0) << "size 0.01 of 100 pixels";
}

// The region's rows handed out across the workers give each band's sums bit for bit as its own
// unit adding its rows alone would: several regions (inside, at the edges, thin, one row), on the
// pool, over a picture with black, dark and huge pixels.
TEST(ToneMapAnalyzeTest, RowsSharedByTheWorkersSumLikeEachBandAlone)
{
    struct RegionCase
    {
        int width, height;
        float centreX, centreY, size;
        bool samples; // whether the region holds any sample
    };
    const RegionCase cases[] = {
        {97, 61, 0.5f, 0.5f, 0.5f, true},   {97, 61, 0.3f, 0.8f, 0.7f, true},   {97, 61, 1.0f, 0.0f, 1.0f, true},
        {97, 61, 0.5f, 0.5f, 0.01f, false}, {200, 150, 0.6f, 0.4f, 0.9f, true}, {40, 7, 0.5f, 0.5f, 1.0f, true},
    };
    for (const RegionCase& c : cases) {
        std::mt19937 random(c.width * 7 + c.height);
        std::uniform_real_distribution<float> value(0.0f, 3.0f);
        Image in(static_cast<size_t>(c.width) * c.height);
        for (size_t i = 0; i < in.size(); ++i) {
            const float v = i % 53 == 0 ? 0.0f : (i % 97 == 0 ? 1e30f : value(random));
            in[i] = Color4fSSE(v, value(random) * (i % 5 == 0 ? 1e-4f : 1.0f), v * 0.5f, 1.0f);
        }
        ParamBlock params;
        params.AddParam<float>("AERegionCenterX", 0.0f, 1.0f, c.centreX);
        params.AddParam<float>("AERegionCenterY", 0.0f, 1.0f, c.centreY);
        params.AddParam<float>("AERegionSize", 0.0f, 1.0f, c.size);
        ToneMapWorkers<ToneMap_AnalyzeWorkUnit> analysis;
        ASSERT_TRUE(analysis.Start(c.width, c.height));
        analysis.SetPass(3);
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " size " +
                                 std::to_string(c.size) + " centre " + std::to_string(c.centreX);
        // Twice: the second run reuses what the first made.
        for (int run = 0; run < 2; ++run) {
            const RegionStatistics shared = AnalyzeExposureRegion(analysis, params, in.data(), nullptr);
            ASSERT_TRUE(analysis.Unit(0).rows) << what << ": a full pass shares its rows";

            const ExposureRegion region(c.width, c.height, c.centreX, c.centreY, c.size);
            IImgOpWorkDispatch* dispatch = analysis.Dispatch();
            dispatch->SetWorkRect(region.rect);
            for (auto& unit : analysis.Units()) {
                unit->Set(in.data(), nullptr, region.centre[0], region.centre[1], region.radius[0], region.radius[1]);
                unit->rows.reset();
            }
            ASSERT_TRUE(analysis.Run());
            dispatch->ResetWorkRect();
            const RegionStatistics alone = CombineRegionStatistics(analysis.Units());
            EXPECT_EQ(alone.weightSum > 0.0f, c.samples) << what;
            const float pairs[][2] = {{shared.weightedSum, alone.weightedSum},   {shared.weightSum, alone.weightSum},
                                      {shared.logSum, alone.logSum},             {shared.logWeightSum, alone.logWeightSum},
                                      {shared.minimum, alone.minimum},           {shared.maximum, alone.maximum},
                                      {shared.geometricMean, alone.geometricMean}, {shared.arithmeticMean, alone.arithmeticMean}};
            for (const auto& pair : pairs)
                EXPECT_EQ(std::memcmp(&pair[0], &pair[1], sizeof(float)), 0) << what << ": " << pair[0] << " " << pair[1];
        }
        // A fractional pass skips rows and columns: each band alone.
        analysis.SetPass(-1);
        AnalyzeExposureRegion(analysis, params, in.data(), nullptr);
        EXPECT_FALSE(analysis.Unit(0).rows) << what;
    }
}

}
}
