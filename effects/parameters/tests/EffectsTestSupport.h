#pragma once

// Doubles of the effects-manager services the parameters call, and a ray-tracing context made
// current on the test's thread against the real runtime.

#include "beamkit/bkTest.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrConsole.h"
#include "effects/parameters/tests/ParameterTestSupport.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/tests/StubMgrEffects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace Corvane::Effects::ParameterTests {

// Keys as the manager hands them out: numbers given back first, otherwise the next new one.
class FakeMgrEffects : public Testing::StubMgrEffects
{
public:
    Key CreateKey() override
    {
        uint32_t id;
        if (!_free.empty())
        {
            id = *_free.begin();
            _free.erase(_free.begin());
        }
        else
            id = _next++;
        live.insert(id);
        return Key(id);
    }
    void DestroyKey(Key& key) override
    {
        if (live.erase(key.GetId()) == 0)
        {
            GetMgrConsole()->Debug("MgrKeys::Destroy Key Not Found\n");
            return;
        }
        _free.insert(key.GetId());
    }
    IMgrConsole* GetConsole() const override { return GetMgrConsole(); }
    IBeamkitContext* GetBeamkitContext() const override { return context; }

    // Starts the numbering at first, so tests can see hexadecimal key texts.
    void StartKeysAt(uint32_t first) { _next = first; }

    IBeamkitContext* context = nullptr;
    std::set<uint32_t> live;

private:
    std::set<uint32_t> _free;
    uint32_t _next = 1;
};

inline const int64_t kContextAttributes[] = {9, 1, 6, 1, 10, 1, 12, 1, 0};

// Console lines, assertion reports, a current context and a manager double that hands it out.
class ContextTest : public LoggedTest
{
public:
    void SetUp() override
    {
        LoggedTest::SetUp();
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, kContextAttributes);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
        effects.context = context;
        ClearLines();
    }
    void TearDown() override
    {
        bkTestFailAllocations(0);
        if (context)
            GetMgrBeamkit()->DestroyBeamkitContext(context);
        context = nullptr;
        LoggedTest::TearDown();
    }

    IBeamkitContext* context = nullptr;
    FakeMgrEffects effects;
};

}
