/*
 * Checks the named tone map presets: which names exist, which tone map each checked preset builds
 * and with what parameter values, and how the names are visited. Create asks the shared preset
 * manager for a tone map by name and wraps the result in an owning pointer, which is empty for an
 * unknown name. The tests then read the parameter block or, for the linear preset, run pixels
 * through the tone map.
 */
#include "server/engine/MgrToneMapPresets.h"

#include "render/pipeline/ParamBlock.h"
#include "render/sampling/IMgrToneMaps.h"
#include "render/sampling/IToneMap.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using Corvane::Render::IToneMap;

namespace {

// Tone maps are released through their own DeleteThis, so the default deleter of unique_ptr must
// not be used; unique_ptr does not call this for a null pointer.
struct Release
{
    void operator()(IToneMap* t) const { t->DeleteThis(); }
};
using ToneMapPtr = std::unique_ptr<IToneMap, Release>;

ToneMapPtr Create(const std::string& name)
{
    return ToneMapPtr(MgrToneMapPresets::Instance()->CreateToneMap(name));
}

// Visits the names, answering false at `stopAt`.
struct Visitor
{
    std::vector<std::string> seen;
    std::string stopAt;
    bool Visit(const std::string& name)
    {
        // The name is recorded before it is compared, so the name that stops the visit is also in
        // `seen`.
        seen.push_back(name);
        return name != stopAt;
    }
};

TEST(ToneMapPresets, DslrRgbIsTheFilmicCurveOnEachChannel)
{
    ToneMapPtr toneMap = Create("DSLR_RGB");
    ASSERT_TRUE(toneMap);
    // The tone map reports the name of its own type, not the preset it was made from.
    EXPECT_EQ(toneMap->GetName(), "ToneMapFilmic");
    Corvane::Render::ParamBlock* block = toneMap->Parameters();
    ASSERT_NE(block, nullptr);
    EXPECT_FLOAT_EQ(block->GetValue<float>("ColorSpace"), 3.0f);
    EXPECT_FLOAT_EQ(block->GetValue<float>("WhitePoint"), 50.0f);
    EXPECT_FLOAT_EQ(block->GetValue<float>("AutoKeyMult"), 2.0f);
    EXPECT_FLOAT_EQ(block->GetValue<float>("Key"), 0.0f);
    EXPECT_FLOAT_EQ(block->GetValue<float>("CurvePreScale"), 8.0f);
    // What the preset leaves alone keeps the tone map's own default.
    ToneMapPtr plain(Corvane::Render::GetMgrToneMaps()->Create("ToneMapFilmic"));
    ASSERT_TRUE(plain);
    for (const char* untouched : {"AutoExposure", "ExposureCompensation", "AdaptSpeed"})
        EXPECT_FLOAT_EQ(block->GetValue<float>(untouched), plain->Parameters()->GetValue<float>(untouched))
            << untouched;
}

TEST(ToneMapPresets, LinearMapsEveryPixelToItself)
{
    ToneMapPtr toneMap = Create("Linear");
    ASSERT_TRUE(toneMap);
    EXPECT_EQ(toneMap->GetName(), "ToneMapExposure");
    Corvane::Render::ParamBlock* block = toneMap->Parameters();
    EXPECT_FLOAT_EQ(block->GetValue<float>("Exposure"), 1.0f);
    EXPECT_FLOAT_EQ(block->GetValue<float>("BlackPoint"), 0.0f);
    EXPECT_FLOAT_EQ(block->GetValue<float>("WhitePoint"), 1.0f);
    // The session is set up for the two pixels in one row, then the pass, and only then are
    // colours mapped.
    toneMap->InitSession(2, 1);
    toneMap->InitPass(1, 0.0, 0.0);
    // SSE values need 16-byte alignment; an aligned load or store at another address would fault.
    alignas(16) Corvane::Color4fSSE pixels[2] = {{0.25f, 0.5f, 0.75f, 1.0f}, {0.1f, 0.0f, 0.9f, 1.0f}};
    alignas(16) Corvane::Color4fSSE out[2];
    toneMap->MapColors(pixels, out);
    // With an exposure of 1 and a range from 0 to 1, a red of 0.25 must come out as 0.25. Alpha is
    // not compared.
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(out[i].r, pixels[i].r, 1e-5f);
        EXPECT_NEAR(out[i].g, pixels[i].g, 1e-5f);
        EXPECT_NEAR(out[i].b, pixels[i].b, 1e-5f);
    }
}

TEST(ToneMapPresets, OnlyExactNamesMakeToneMaps)
{
    // Wrong case, a bare prefix and an extra character must each fail, so neither case folding nor
    // prefix matching is allowed.
    for (const char* name : {"dslr_rgb", "DSLR_rgb", "Film", "FilmRGB1", ""})
        EXPECT_FALSE(Create(name)) << name;
    for (const char* name : {"DSLR_Luma", "DSLR_RGB", "Film_Luma", "Film_RGB", "Linear", "Reinhard", "SoftFilm_Luma",
                             "SoftFilm_RGB"})
        EXPECT_TRUE(Create(name)) << name;
}

TEST(ToneMapPresets, NamesInByteOrderUntilTheFirstNo)
{
    Visitor all;
    EXPECT_TRUE(MgrToneMapPresets::Instance()->VisitNames(
        MgrToneMapPresets::NameVisitor(&all, &Visitor::Visit)));
    EXPECT_EQ(all.seen, (std::vector<std::string>{"DSLR_Luma", "DSLR_RGB", "Film_Luma", "Film_RGB", "Linear",
                                                   "Reinhard", "SoftFilm_Luma", "SoftFilm_RGB"}));
    Visitor stopping;
    stopping.stopAt = "Film_Luma";
    EXPECT_FALSE(MgrToneMapPresets::Instance()->VisitNames(
        MgrToneMapPresets::NameVisitor(&stopping, &Visitor::Visit)));
    // DSLR_Luma, DSLR_RGB and Film_Luma were visited; the last answered false, which also became
    // the result of VisitNames.
    EXPECT_EQ(stopping.seen.size(), 3u);
}

TEST(ToneMapPresets, EachCallMakesANewToneMapWithTheSameValues)
{
    ToneMapPtr a = Create("SoftFilm_Luma");
    ToneMapPtr b = Create("SoftFilm_Luma");
    ASSERT_TRUE(a && b);
    // Two live objects are needed, since each pointer releases its own.
    EXPECT_NE(a.get(), b.get());
    for (const char* name : {"A", "B", "C", "D", "E", "F", "ColorSpace", "WhitePoint", "CurvePreScale"})
        EXPECT_FLOAT_EQ(a->Parameters()->GetValue<float>(name), b->Parameters()->GetValue<float>(name)) << name;
    EXPECT_FLOAT_EQ(a->Parameters()->GetValue<float>("ColorSpace"), 1.0f);
    // The two presets of a family differ only in the colour space.
    ToneMapPtr rgb = Create("SoftFilm_RGB");
    // ColorSpace is left out of this list because it is the value that sets the two apart.
    for (const char* name : {"A", "B", "C", "D", "E", "F", "WhitePoint", "CurvePreScale", "AutoKeyMult"})
        EXPECT_FLOAT_EQ(a->Parameters()->GetValue<float>(name), rgb->Parameters()->GetValue<float>(name)) << name;
}

}
