/*
 * Gives each test a freshly initialised effects manager that has already loaded camera_lenses.kfx,
 * found through an asset search path added once for the whole process.
 */
#pragma once

// An effects manager on the fixture's context with the lens classes of the entity tests' corpus
// loaded.

#include "core/IMgrAssets.h"
#include "core/Result.h"
#include "effects/shaders/MgrEffects.h"
#include "entities/tests/EntitiesFixture.h"
#include "testsupport/TempDir.h"

#include <string>

namespace Corvane::Entities::Testing {

class LensCorpusTest : public EntitiesTest
{
public:
    void SetUp() override
    {
        EntitiesTest::SetUp();
        // A static initialiser runs a single time, so later SetUp calls do not add the same search
        // path again.
        static const bool registered = [] {
            const std::string folder = (Corvane::Testing::SourceDir() / "entities/tests/corpus").string();
            GetMgrAssets()->AddSearchPath(Path(folder + "/"), 1);
            return true;
        }();
        (void)registered;
        ASSERT_TRUE(mgr.Init(GetMgrConsole(), context, nullptr));
        Result result;
        ASSERT_TRUE(mgr.AddLibrary("camera_lenses.kfx", &result))
            << (result.GetMessages().empty() ? "" : result.GetMessages().back());
    }
    void TearDown() override
    {
        // The manager was initialised with the base fixture's context, so it goes before the base
        // tears down.
        mgr.Shutdown();
        EntitiesTest::TearDown();
    }

    Effects::MgrEffects mgr;
};

}
