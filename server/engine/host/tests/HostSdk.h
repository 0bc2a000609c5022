#pragma once

// The real SDK of the server, started once for the host tests: the effect libraries, the render
// manager with its integrators and the material library.

#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "material/MaterialLib.h"
#include "server/engine/MgrCorvane.h"
#include "server/engine/Prismhost.h"
#include "server/engine/tests/PrismhostHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace HostTesting {

struct HostSdk
{
    PrismhostTesting::Harness harness;
    std::unique_ptr<Prismhost> server;
    MgrCorvane* runtime = nullptr;

    HostSdk()
    {
        PrismhostParts parts = harness.Parts();
        parts.startRendering = nullptr;
        server = std::make_unique<Prismhost>(parts);
        if (harness.Init(*server, {"--hexloft_session", "1"}) && server->InitRendering())
            runtime = server->GetMgrCorvane();
        // The harness's console lives inside this object, which the process never deletes.
        Corvane::GetMgrConsole()->RemoveConsole(&harness.console, false);
    }
};

// Null (and the test fails) when the SDK does not start. It stays up until the process ends: torn
// down by the exit handlers it would outlive the ray-tracing runtime's own statics.
// The runtime acts on the calling thread's current context, and other tests of the process make
// contexts of their own current (a whole server's, a bare context's): each use makes this one
// current again.
inline MgrCorvane* Runtime()
{
    static HostSdk* sdk = new HostSdk();
    EXPECT_NE(sdk->runtime, nullptr) << "the SDK did not start";
    if (sdk->runtime) {
        EXPECT_TRUE(Corvane::GetMgrBeamkit()->SetCurrentBeamkitContext(sdk->runtime->GetBeamkitContext()));
    }
    return sdk->runtime;
}

// The material library of the build, loaded once for every test of the process: a second load
// would replace the descriptions that earlier tests' materials still hold.
inline bool LoadMaterialLibrary(MgrCorvane* runtime)
{
    static const bool loaded = [runtime] {
        Corvane::Result result;
        return runtime && runtime->GetMaterialLib()->LoadLibraryW(
                              std::string(CORVANE_BUILD_DIR) + "resources/HexloftMaterialLib.bin", &result);
    }();
    return loaded;
}

}
