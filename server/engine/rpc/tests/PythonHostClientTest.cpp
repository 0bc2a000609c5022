// An independent client in Python, written from the wire layouts alone, against the real session
// endpoint and the RPC plug-in with recording stand-ins behind them.

#include "server/engine/rpc/HLServerRPCPlugin.h"
#include "server/engine/rpc/tests/RpcPluginFakes.h"
#include "server/engine/session/PrismhostRPC.h"
#include "testsupport/Loopback.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <unistd.h>

using namespace RpcTesting;

TEST(PythonHostClient, SceneMalformedPayloadsAndASecondClient)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("rpc-python-textures-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "wood.png") << "png";
    const std::string texture = std::filesystem::canonical(folder / "wood.png").string();

    Log log;
    RecordingEvents events{log};
    RecordingAppUI ui{log};
    FakeServer server{log};
    server.events = &events;
    server.appUI = &ui;
    LevelConsole console;
    HLServerRPCPlugin plugin{folder.string()};
    PrismhostRPC rpc;
    rpc.SetServer(&server);
    int port = 0;
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
        const int candidate = Corvane::Testing::UnusedLoopbackPort();
        if (candidate > 0 && candidate < 65535 && rpc.Listen(candidate))
            port = candidate;
    }
    ASSERT_NE(port, 0);

    const std::string command = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                "server/engine/rpc/tools/host_client.py " + std::to_string(port) + " " + texture;
    std::future<int> client = std::async(std::launch::async, [&] { return std::system(command.c_str()); });
    // As the server starts: the hello first, then the plug-in, then the scene. The interpreter can
    // take many seconds to start on a loaded machine, so the wait for the hello ends only when it has
    // come or the client has ended; the client's own socket time-outs keep it from waiting for ever.
    while (!rpc.IsConnected() && client.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    }
    ASSERT_TRUE(rpc.IsConnected()) << command << " ended with " << client.get() << " before its hello came";
    ASSERT_TRUE(rpc.SetRPCPlugin(&plugin));
    rpc.SetDispatchMode(IPrismhostRPC::kRenderingReady);
    EXPECT_TRUE(plugin.SendMessage(41, nullptr, 0));
    EXPECT_EQ(client.get(), 0) << command;
    EXPECT_STREQ(plugin.GetClientName(), "Python Client");
    EXPECT_STREQ(plugin.GetProductName(), "Python Host");
    EXPECT_STREQ(plugin.GetClientVersion(), "1.2.24");

    ASSERT_TRUE(Corvane::Testing::WaitUntil([&] { return log.Lines().size() >= 16; }));
    const std::string g = F(std::pow(128.0f / 255.0f, 2.2f));
    const std::vector<std::string> expected = {
        "ui OnBeginRenderSession 320x240 passes 64 fractional 1 denoise 0 'Linear'",
        "server StopRenderer",
        "EventSyncBegin",
        "ui SyncBegin",
        "EventNewMaterial 4 'Wood' kind 1 (1," + g + ",0,1) '" + texture + "' (0,0,0,0) 1 1",
        "EventNewPrimitiveMesh 9 points 6 partitions 1 [4/4/3: 0 1 2 5 4 3]",
        "EventNewPrimitiveInstance 1 mesh 9 material 4 flags 13 (0,1,0) m 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1",
        "EventUpdateCameraPosAndOrientation (0,0,0) (0,0,1) (0,-10,5)",
        "EventUpdateCameraFOV 0.6 0",
        "EventUpdateCameraFormat 1 35 36 24 0",
        "EventUpdateCameraImagePlane 0 0 1",
        "EventSyncEnd",
        "EventResumeRenderer",
        "server RenderFrame held",
        "EventRemoveMaterial 4",
        "server OnClientDisconnected",
    };
    // Every dispatch after the first client left reports the closed session again (the second
    // client's arrival and departure among them).
    std::vector<std::string> lines = log.Lines();
    while (lines.size() > expected.size() && lines.back() == "server OnClientDisconnected")
        lines.pop_back();
    EXPECT_EQ(lines, expected);
    size_t refusals = 0;
    for (const std::string& line : console.Take())
        if (line.rfind("Error: ", 0) == 0 &&
            (line.find("refused") != std::string::npos || line.find("not supported") != std::string::npos))
            ++refusals;
    // Seven malformed messages and the second client's hello.
    EXPECT_EQ(refusals, 8u);
    std::filesystem::remove_all(folder);
}
