#pragma once

// An effects manager on the fixture's context with the effects corpus loaded, the ray attribute
// "color" and "o_color" on attachment 0, and the corpus's orthographic camera as a renderer effect
// on the null primitive: it looks down -z over x, y in [-1, 1], one ray per pixel centre.

#include "core/IMgrAssets.h"
#include "core/Result.h"
#include "effects/shaders/IEffect.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"
#include "entities/tests/EntitiesFixture.h"
#include "testsupport/TempDir.h"

#include <string>

namespace Corvane::Entities::Testing {

// Puts the effects corpus folder on the asset manager's search path, once per test program.
inline void AddEffectsCorpusSearchPath()
{
    static const bool registered = [] {
        const std::string folder = (Corvane::Testing::SourceDir() / "effects/shaders/tests/corpus").string();
        GetMgrAssets()->AddSearchPath(Path(folder + "/"), 1);
        return true;
    }();
    (void)registered;
}

// With the corpus library loaded: the ray attribute "color", "o_color" on attachment 0 and the
// corpus's orthographic camera as a renderer effect on the null primitive.
inline void AddCorpusCamera(Effects::MgrEffects& mgr, IBeamkitContext* context, Effects::IShader*& cameraRoot,
                            Effects::IEffect*& camera)
{
    ASSERT_TRUE(mgr.AddRayAttribute(Effects::kType_Vec3, "color"));
    ASSERT_TRUE(mgr.SetOutputAttachmentIndex("o_color", 0));
    Result result;
    cameraRoot = mgr.CreateShader("CameraOrtho", &result);
    ASSERT_NE(cameraRoot, nullptr);
    camera = mgr.CreateEffectRenderer();
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(camera->SetRoot(cameraRoot));
    ASSERT_NE(camera->CreateReference(context->TheNullPrimitive()), nullptr);
}

class EffectsCorpusTest : public EntitiesTest
{
public:
    void SetUp() override
    {
        EntitiesTest::SetUp();
        AddEffectsCorpusSearchPath();
        ASSERT_TRUE(mgr.Init(GetMgrConsole(), context, nullptr));
        Result result;
        ASSERT_TRUE(mgr.AddLibrary("corpus_effects.kfx", &result));
        ASSERT_NO_FATAL_FAILURE(AddCorpusCamera(mgr, context, cameraRoot, camera));
    }
    void TearDown() override
    {
        if (camera)
            mgr.DestroyEffectRenderer(camera);
        mgr.DestroyShader(cameraRoot);
        mgr.Shutdown();
        EntitiesTest::TearDown();
    }

    Effects::MgrEffects mgr;
    Effects::IShader* cameraRoot = nullptr;
    Effects::IEffect* camera = nullptr;
};

}
