// The shared SDK of the host tests stays usable whatever other tests of the same process did with
// render managers of their own.

#include "server/engine/host/tests/HostSdk.h"

#include "beamkit_wrapper/IBKPrimitive.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "render/pipeline/MgrRender.h"

#include <gtest/gtest.h>

namespace {

// A second render manager makes its own context current on this thread, and ending it leaves no
// context current here: the shared runtime, taken afterwards, must be the one calls act on.
TEST(HostSdk, TheSharedRuntimeIsCurrentAfterAnotherRenderManagerEnded)
{
    MgrCorvane* runtime = HostTesting::Runtime();
    ASSERT_NE(runtime, nullptr);
    {
        Corvane::Render::MgrRender other;
        // Whether or not the rest of its start succeeds, its context was made and made current.
        other.Init(Corvane::GetMgrConsole(), true, false, nullptr);
        ASSERT_NE(other.GetBeamkitContext(), nullptr);
        other.Shutdown();
    }
    runtime = HostTesting::Runtime();
    ASSERT_NE(runtime, nullptr);
    Corvane::IBeamkitContext* context = runtime->GetMgrRender()->GetBeamkitContext();
    EXPECT_EQ(Corvane::GetMgrBeamkit()->GetCurrentBeamkitContext(), context);
    Corvane::IBKPrimitive* primitive = context->CreateIBKPrimitive();
    EXPECT_NE(primitive, nullptr) << "the shared runtime's context is not current";
    if (primitive)
        context->DestroyIBKPrimitive(primitive);
}

}
