/*
 * Gives each light-shader test a current Beamkit context and an effects manager initialised on it,
 * then offers small readers for what a shader's inputs hold. SetUp has a fixed order, context
 * before manager before library, and TearDown undoes it starting with the manager. Shaders pass
 * through the manager's two overrides, which maintain the live set that tests compare before and
 * after a step.
 */
#pragma once

// What the light-shader tests share: an effects manager on a real context with the light corpus
// loaded, which keeps count of the shaders it has handed out and not yet been given back.

#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/Result.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/tests/ShadersTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace Corvane::Effects::Testing {

class CountingMgrEffects : public MgrEffects
{
public:
    using MgrEffects::CreateShader;
    // The using-declaration above keeps the base overloads callable, which this override would
    // otherwise hide.
    IShader* CreateShader(const std::string& className, Result* result) override
    {
        // A failed creation returns null and is not recorded, so live never holds a null entry.
        IShader* shader = MgrEffects::CreateShader(className, result);
        if (shader)
            live.insert(shader);
        return shader;
    }
    void DestroyShader(IShader* shader) override
    {
        // A null or unknown pointer erases nothing here and still goes on to the base.
        live.erase(shader);
        MgrEffects::DestroyShader(shader);
    }

    std::set<IShader*> live;
};

class LightsTest : public ConsoleTest
{
public:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        CorpusFolder();
        static const int64_t kAttributes[] = {0};
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, kAttributes);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
        ASSERT_TRUE(mgr.Init(GetMgrConsole(), context, nullptr));
        Result result;
        ASSERT_TRUE(mgr.AddLibrary("corpus_lights_cases.kfx", &result)) << ::testing::PrintToString(result.GetMessages());
        // Drops what setting up logged, so a test that compares lines sees only its own.
        ClearLines();
    }
    void TearDown() override
    {
        // The manager goes before the context it was initialised on. An ASSERT that ends SetUp
        // early still leads here, hence the check for a null context.
        mgr.Shutdown();
        if (context)
            GetMgrBeamkit()->DestroyBeamkitContext(context);
        ConsoleTest::TearDown();
    }

    // A plain instance made by the effects manager.
    IShader* Plain(const char* className)
    {
        Result result;
        IShader* shader = mgr.CreateShader(className, &result);
        EXPECT_NE(shader, nullptr) << className << ::testing::PrintToString(result.GetMessages());
        return shader;
    }
    static std::vector<std::string> InputNames(IShader* shader)
    {
        struct Names
        {
            bool Add(const std::string& name, IParameter*)
            {
                list.push_back(name);
                return true;
            }
            std::vector<std::string> list;
        } names;
        IShader::VisitorParameter visitor(&names, &Names::Add);
        shader->VisitParameters(visitor);
        return names.list;
    }
    static IShader* Connected(IParameter* input)
    {
        IShader* shader = nullptr;
        // A null input fails the expectation instead of crashing, and the caller then gets null.
        EXPECT_TRUE(input && input->Get(shader));
        return shader;
    }
    static IShader* Connected(IParameter* input, int index)
    {
        IShader* shader = nullptr;
        EXPECT_TRUE(input && input->Get(shader, index));
        return shader;
    }
    template <typename T>
    static T Element(IParameter* input, int index)
    {
        T value{};
        EXPECT_TRUE(input && input->Get(value, index)) << index;
        return value;
    }
    std::vector<std::string> AssertMessages() const
    {
        std::vector<std::string> messages;
        for (const auto& report : asserts.reports)
            messages.push_back(report.message);
        return messages;
    }

    IBeamkitContext* context = nullptr;
    CountingMgrEffects mgr;
};

}
