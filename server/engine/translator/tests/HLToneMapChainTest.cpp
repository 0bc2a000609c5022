#include "server/engine/translator/HLToneMapChain.h"

#include "render/pipeline/ParamBlock.h"
#include "render/sampling/IMgrToneMaps.h"
#include "render/sampling/ToneMapExposure.h"
#include "server/engine/MgrToneMapPresets.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Corvane::Render::GetMgrToneMaps;
using Corvane::Render::IToneMap;
using Corvane::Render::ToneMapExposure;

// Where each "Linear" preset's tone map ended.
std::mutex g_endsLock;
std::vector<std::thread::id> g_ends;

class NotedExposure : public ToneMapExposure
{
public:
    ~NotedExposure() override
    {
        std::lock_guard<std::mutex> hold(g_endsLock);
        g_ends.push_back(std::this_thread::get_id());
    }
};

// The registry makes noted exposure tone maps while it lives, and the library's own again after.
class NotedExposureFactory
{
public:
    NotedExposureFactory()
    {
        GetMgrToneMaps()->Register(ToneMapExposure::GetStaticName(), []() -> IToneMap* { return new NotedExposure(); });
    }
    ~NotedExposureFactory()
    {
        GetMgrToneMaps()->Register(ToneMapExposure::GetStaticName(), []() -> IToneMap* { return new ToneMapExposure(); });
    }
};

// A replaced preset is freed on a thread of its own, not on the thread that chose the next one (the
// window's), and the chain's end waits until every replaced one is gone.
TEST(HLToneMapChain, AReplacedPresetEndsOffTheChoosingThreadBeforeTheChainEnds)
{
    NotedExposureFactory factory;
    {
        std::lock_guard<std::mutex> hold(g_endsLock);
        g_ends.clear();
    }
    HLToneMapChain chain(MgrToneMapPresets::Instance(), [](const std::string& error) { ADD_FAILURE() << error; });
    ASSERT_TRUE(chain.Build(64, 32, 0.0f, nullptr, "Linear"));
    ASSERT_EQ(chain.GetPreset()->GetName(), ToneMapExposure::GetStaticName());
    ASSERT_TRUE(chain.SetPreset("Reinhard"));
    ASSERT_TRUE(chain.SetPreset("Linear"));
    ASSERT_TRUE(chain.SetPreset("Reinhard"));
    chain.Destroy();
    std::lock_guard<std::mutex> hold(g_endsLock);
    ASSERT_EQ(g_ends.size(), 2u) << "a replaced preset was still there after the chain's end";
    for (const std::thread::id& thread : g_ends)
        EXPECT_NE(thread, std::this_thread::get_id());
}

float RegionValue(IToneMap* toneMap, const char* name)
{
    EXPECT_NE(toneMap->Parameters()->GetParam<float>(name), nullptr) << name;
    return toneMap->Parameters()->GetValue<float>(name);
}

// A preset chosen after the exposure was moved meters where it was moved to, also across a preset
// that meters no region; before, each new preset metered the picture's centre while the reticle
// still showed the moved place. A new session starts from its own presets' region again.
TEST(HLToneMapChain, APresetChosenLaterKeepsTheMovedExposureRegion)
{
    HLToneMapChain chain(MgrToneMapPresets::Instance(), [](const std::string& error) { ADD_FAILURE() << error; });
    ASSERT_TRUE(chain.Build(64, 32, 0.0f, nullptr, "Reinhard"));
    ASSERT_TRUE(chain.SetExposureRegion(0.25f, 0.875f));
    for (const char* preset : {"Film_Luma", "Linear", "DSLR_RGB", "Reinhard"})
    {
        ASSERT_TRUE(chain.SetPreset(preset)) << preset;
        if (chain.GetPreset()->GetName() == ToneMapExposure::GetStaticName())
            continue;
        EXPECT_FLOAT_EQ(RegionValue(chain.GetPreset(), "AERegionCenterX"), 0.25f) << preset;
        EXPECT_FLOAT_EQ(RegionValue(chain.GetPreset(), "AERegionCenterY"), 0.125f) << preset;
    }
    chain.Destroy();
    ASSERT_TRUE(chain.Build(64, 32, 0.0f, nullptr, "Reinhard"));
    ASSERT_TRUE(chain.SetPreset("Film_Luma"));
    EXPECT_FLOAT_EQ(RegionValue(chain.GetPreset(), "AERegionCenterX"), 0.5f);
    EXPECT_FLOAT_EQ(RegionValue(chain.GetPreset(), "AERegionCenterY"), 0.5f);
    chain.Destroy();
}

}
