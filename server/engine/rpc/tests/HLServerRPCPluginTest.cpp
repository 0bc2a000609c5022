/*
 * Drives the RPC plug-in through its public calls, with recording fakes in place of the server,
 * the window and the sending API. Incoming messages go in through OnMessage, and whatever they
 * cause is read back as text lines from one shared log, so a test compares both the calls and
 * their order. Outgoing messages are read from the list the fake API keeps, and refusals from a
 * captured console. Sending 39 or 40 changes the plug-in's lock state, which later messages in the
 * same test then meet. The last tests work without the common rig, to cover a missing API, Init
 * itself and the default texture folder.
 */
#include "server/engine/rpc/HLServerRPCPlugin.h"
#include "server/engine/rpc/tests/RpcPluginFakes.h"
#include "server/shared/RemoteMessages.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

using namespace RpcTesting;
namespace RA = Corvane::RemoteAPI;

namespace {

// One initialised plug-in with its fakes. The tests that use it build their own, so a lock or a
// sent message does not carry over from one test to another.
struct Rig
{
    Rig()
    {
        server.events = &events;
        server.appUI = &ui;
        hello.versionMajor = 1;
        hello.versionMinor = 2;
        hello.versionBuild = 24;
        hello.SetClientName("Hexloft 2026");
        hello.SetProductName("Glintview for Hexloft");
        EXPECT_TRUE(plugin.Init(&api, &hello));
        // Drops whatever Init recorded, so that the first Dispatch returns only the lines of its
        // own message.
        log.Take();
    }
    // Hands an empty payload over as a null pointer with length 0, then drains the log. The
    // returned lines therefore belong to this message alone, and `result` receives OnMessage's
    // answer.
    std::vector<std::string> Dispatch(uint32_t type, const RA::Payload& payload, bool& result)
    {
        result = plugin.OnMessage(type, payload.empty() ? nullptr : payload.data(), uint32_t(payload.size()));
        return log.Take();
    }

    // The order of these members matters. The log comes first because the recorders below hold on
    // to it, and the plug-in comes last because it is built from `folder` and must be destroyed
    // before the API and server it was initialised with.
    Log log;
    RecordingEvents events{log};
    RecordingAppUI ui{log};
    FakeServer server{log};
    RecordingAPI api{&server};
    RA::ClientHello hello;
    std::string folder = (std::filesystem::temp_directory_path() / "rpc-plugin-textures").string();
    HLServerRPCPlugin plugin{folder};
};

// Text payloads carry a terminating zero byte, which counts towards their length: "plain" becomes
// 6 bytes.
RA::Payload Text(const std::string& text)
{
    RA::Payload bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

}

TEST(HLServerRPCPlugin, DispatchOverEveryType)
{
    RA::MaterialPayload material;
    material.id = 3;
    material.name = "Glass";
    // Red sits in the lowest byte, so this word is expected back as (1,0,0,1).
    material.color = 0x000000FF;
    RA::InstancePayload instance;
    instance.id = 1;
    instance.meshId = 2;
    RA::InitSessionPayload session;
    session.width = 320;
    session.height = 200;
    session.maxPasses = 50;
    session.toneOperator = "Linear";
    // Sixteen zeros, which is how the matrix of an instance that never set one is recorded.
    // Despite the name this is not a unit matrix.
    const std::string identity = " m 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0";

    struct Case
    {
        uint32_t type;
        RA::Payload payload;
        bool result;
        std::vector<std::string> calls;
    };
    // Types 0 to 38, each once and in order, all sent to the same plug-in. Some expectations show
    // a conversion: the section plane "1 0 0 1 5" has normal (0,0,1) and distance 5, recorded as
    // (0,0,1,-5); the rendering options word 4 sets only the last of three flags; fog's 128
    // becomes 128/255 = 0.501961, without the 2.2 power. The camera text gives position, direction
    // and up, but the event is recorded as direction, up, position. An empty list means accepted
    // with no recorded effect.
    const std::vector<Case> cases = {
        {0, {}, true, {}},
        {1, session.Write(), true, {"ui OnBeginRenderSession 320x200 passes 50 fractional 0 denoise 0 'Linear'"}},
        {2, {}, true, {"server StopRenderer", "EventSyncBegin", "ui SyncBegin"}},
        {3, {}, true, {"EventSyncEnd", "EventResumeRenderer", "server RenderFrame held"}},
        {4, material.Write(), true, {"EventNewMaterial 3 'Glass' kind 0 (1,0,0,1) '' (0,0,0,0) 1 1"}},
        {5, RA::WriteMesh(8, {}), true, {"EventNewPrimitiveMesh 8 points 0 partitions 0"}},
        {6, instance.Write(), true, {"EventNewPrimitiveInstance 1 mesh 2 material 0 flags 0 (0,0,0)" + identity}},
        {7, Text("no tags"), true, {}},
        {8, material.Write(), true, {"EventUpdateMaterial 3 'Glass' kind 0 (1,0,0,1) '' (0,0,0,0) 1 1"}},
        {9, RA::WriteMesh(8, {}), true, {"EventUpdatePrimitiveMesh 8 points 0 partitions 0"}},
        {10, instance.Write(), true, {"EventUpdatePrimitiveInstance 1 mesh 2 material 0 flags 0 (0,0,0)" + identity}},
        {11, Text("0 0 0 0 0 -1 0 1 0 1 0 5"), true,
         {"EventUpdateCameraPosAndOrientation (0,0,-1) (0,1,0) (0,0,0)", "EventUpdateCameraFOV 0 0",
          "EventUpdateCameraFormat 0 0 0 0 5", "EventUpdateCameraImagePlane 0 0 1"}},
        {12, RA::WriteWords({4}), true, {"EventUpdateRenderingOptions 0 0 1"}},
        {13, Text("2451545 12 0 10 20"), true, {"EventPhysicalSkySetDate", "EventPhysicalSkySetLocation 10 20"}},
        {14, Text("anything"), true, {}},
        {15, RA::WriteSunDirection(0, 0, 1), true, {"EventPhysicalSkySetSunDirection (0,0,1)"}},
        {16, RA::WriteFog(true, 10, 100, 255, 128, 0), true, {"EventFog 1 10 100 (1,0.501961,0)"}},
        {17, RA::WriteWords({0xFF, 0xFF00}), true, {"EventUpdateDefaultMaterial (1,0,0) (0,1,0)"}},
        {18, RA::SaveDataPayload{}.Write(), true, {"ui SetCameraState 24"}},
        {19, RA::WriteWords({5}), true, {"EventRemovePrimitive 5"}},
        {20, RA::WriteWords({6}), true, {"EventRemovePrimitiveInstance 6"}},
        {21, RA::WriteWords({7}), true, {"EventRemoveMaterial 7"}},
        {22, {}, true, {"ui SyncEnd"}},
        {23, {}, true, {"ui SyncEnd"}},
        {24, {}, true, {"ui ShowSyncLost"}},
        {25, {}, true, {"ui TakePicture"}},
        {26, Text("1 0 0 1 5"), true, {"EventUpdateSectionPlane 1 (0,0,1,-5)"}},
        {27, {}, true, {"ui ShowNotificationsDialog"}},
        {28, {}, true, {}},
        {29, {}, true, {"ui TogglePin"}},
        {30, {}, true, {"ui ToggleSceneLock"}},
        {31, {}, true, {"ui ApertureStepUp"}},
        {32, {}, true, {"ui ApertureStepDown"}},
        {33, {}, true, {"ui ShowWindow"}},
        {34, {}, true, {"ui ShowAboutDialog"}},
        {35, {}, true, {"ui StartTutorial"}},
        {36, {}, true, {"ui ResetSettings"}},
        {37, RA::WriteWords({1024, uint32_t(-1)}), true, {"ui SetHostViewSize 1024 -1"}},
        {38, RA::WriteWords({133}), true, {"ui SetProgressValue 133"}},
    };
    Rig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        // Starts as the opposite of what the cases expect, so a true can only have come from the
        // plug-in.
        bool result = false;
        EXPECT_EQ(rig.Dispatch(c.type, c.payload, result), c.calls);
        EXPECT_EQ(result, c.result);
    }
    // These types travel from the server to the client. Arriving here they are still answered with
    // true, but they reach neither the server nor the window.
    for (uint32_t type = 39; type <= 50; ++type) {
        SCOPED_TRACE("back-channel type " + std::to_string(type));
        bool result = false;
        EXPECT_TRUE(rig.Dispatch(type, RA::Payload(8, 1), result).empty());
        EXPECT_TRUE(result);
    }
    // Covers both loops: handling an incoming message, a back-channel type included, sends nothing
    // back.
    EXPECT_TRUE(rig.api.sent.empty());
}

TEST(HLServerRPCPlugin, RefusedMessagesPostNothingAndLogAnError)
{
    struct Case
    {
        uint32_t type;
        RA::Payload payload;
        std::string error;
    };
    // Fixed-size messages must match their length exactly, so both shorter and longer payloads
    // appear, such as 23 and 25 bytes around the 24 of message 18. The empty 37 also covers a null
    // payload pointer. The camera text is well formed up to its tenth number, the projection,
    // where 2 is refused.
    const Case cases[] = {
        {37, RA::WriteWords({1, 2, 3}), "Error: Message 37 refused: 12 bytes, 8 expected\n"},
        {37, {}, "Error: Message 37 refused: 0 bytes, 8 expected\n"},
        {37, RA::Payload(6, 0), "Error: Message 37 refused: 6 bytes, 8 expected\n"},
        {38, RA::Payload(5, 0), "Error: Message 38 refused: 5 bytes, 4 expected\n"},
        {38, RA::Payload(2, 0), "Error: Message 38 refused: 2 bytes, 4 expected\n"},
        {18, RA::Payload(23, 0), "Error: Message 18 refused: 23 bytes, 24 expected\n"},
        {18, RA::Payload(25, 0), "Error: Message 18 refused: 25 bytes, 24 expected\n"},
        {12, RA::Payload(3, 0), "Error: Message 12 refused: 3 bytes, 4 expected\n"},
        {5, RA::Payload(17, 0), "Error: Message 5 refused: 17 bytes do not hold the mesh its counts describe\n"},
        {11, Text("0 0 0 0 0 0 0 0 0 2"), "Error: Camera projection 2 is not supported\n"},
    };
    Rig rig;
    LevelConsole console;
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " with " + std::to_string(c.payload.size()) + " bytes");
        // Starts true, so that the false expected below must have been written by the plug-in.
        bool result = true;
        EXPECT_TRUE(rig.Dispatch(c.type, c.payload, result).empty());
        EXPECT_FALSE(result);
        // Comparing the whole list also requires that a refusal logs exactly one line.
        EXPECT_EQ(console.Take(), std::vector<std::string>{c.error});
    }
    // The plug-in goes on after refusals.
    bool result = false;
    EXPECT_EQ(rig.Dispatch(19, RA::WriteWords({1}), result), std::vector<std::string>{"EventRemovePrimitive 1"});
}

TEST(HLServerRPCPlugin, ParserLinesReachTheConsoleAtTheirLevels)
{
    Rig rig;
    LevelConsole console;
    bool result = false;
    // The recorded calls are ignored here, since only the console lines and their order across the
    // two messages matter.
    rig.Dispatch(5, RA::WriteMesh(8, {}), result);
    rig.Dispatch(7, Text("plain"), result);
    EXPECT_EQ(console.Take(), (std::vector<std::string>{"Debug: New primitive id: 8 (0 faces)\n",
                                                        "Debug: New scene (6 bytes long).\n",
                                                        "Debug: Scene parsing complete\n"}));
}

TEST(HLServerRPCPlugin, LockedSceneLetsOnlyTheWindowCommandsThrough)
{
    Rig rig;
    const RA::Payload mesh = RA::WriteMesh(8, {});
    // Sending 39 is what locks the scene: the plug-in notes the lock as the message goes out.
    // Sending 40 further down releases it.
    ASSERT_TRUE(rig.plugin.SendMessage(39, nullptr, 0));
    EXPECT_TRUE(rig.plugin.IsDetached());
    // Only the mesh gets a valid payload. A dropped message is answered with true without its
    // length being checked: 37 with no bytes is refused when unlocked, yet must give true here.
    for (uint32_t type = 0; type <= 49; ++type) {
        SCOPED_TRACE(type);
        bool result = false;
        const std::vector<std::string> calls = rig.Dispatch(type, type == 5 ? mesh : RA::Payload{}, result);
        EXPECT_TRUE(result);
        // Ties OnMessage to PassesWhileDetached in both directions. A type that passes must leave
        // a recorded call, so 0 and 28, which record nothing even when unlocked, have to count as
        // not passing.
        EXPECT_EQ(calls.empty(), !HLServerRPCPlugin::PassesWhileDetached(type));
    }
    bool result = false;
    // Names one passing command outright, because the loop takes its expectation from the
    // plug-in's own list.
    EXPECT_EQ(rig.Dispatch(25, {}, result), std::vector<std::string>{"ui TakePicture"});

    ASSERT_TRUE(rig.plugin.SendMessage(40, nullptr, 0));
    EXPECT_FALSE(rig.plugin.IsDetached());
    EXPECT_EQ(rig.Dispatch(5, mesh, result), std::vector<std::string>{"EventNewPrimitiveMesh 8 points 0 partitions 0"});
    // Just the two lock messages were sent; the fifty dispatched ones added nothing.
    ASSERT_EQ(rig.api.sent.size(), 2u);
    EXPECT_EQ(rig.api.sent[0].type, 39u);
    EXPECT_EQ(rig.api.sent[1].type, 40u);

    // A failed send still records the lock the window shows.
    rig.api.answer = false;
    EXPECT_FALSE(rig.plugin.SendMessage(39, nullptr, 0));
    EXPECT_TRUE(rig.plugin.IsDetached());
}

// The server owns a texture file once a message names it, also one the locked scene drops (the
// resync after the unlock reads it): each is reported as owned, so that an unread one goes at the
// server's end. Paths the parser does not resolve in the folder are nobody's.
TEST(HLServerRPCPlugin, EveryTextureFileAMaterialNamesIsOwnedLockedOrNot)
{
    Rig rig;
    // The folder has to exist before realpath can resolve it.
    std::filesystem::create_directories(rig.folder);
    char resolvedFolder[PATH_MAX];
    ASSERT_NE(::realpath(rig.folder.c_str(), resolvedFolder), nullptr);
    // Built from the resolved folder, because the server is told the resolved path and a temporary
    // folder reached through a symbolic link would otherwise not compare equal. The process id
    // keeps runs at the same time from sharing files.
    const std::string inside = std::string(resolvedFolder) + "/owned-" + std::to_string(::getpid()) + ".png";
    const std::string dropped = std::string(resolvedFolder) + "/dropped-" + std::to_string(::getpid()) + ".png";
    // Empty files are enough: the path has to name an existing file, and its content plays no part
    // here.
    for (const std::string& path : {inside, dropped})
        std::fclose(std::fopen(path.c_str(), "w"));
    const auto material = [](uint32_t id, const std::string& path) {
        RA::MaterialPayload m;
        m.id = id;
        m.name = "Brick";
        m.materialType = RA::MaterialType::Texture;
        m.textureSource = RA::TextureSource::File;
        m.texturePath = path;
        return m.Write();
    };
    bool result = false;
    rig.Dispatch(4, material(1, inside), result);
    rig.Dispatch(4, material(2, "/etc/hostname"), result);
    // Inside the folder, but no such file exists, so nothing is reported as owned.
    rig.Dispatch(4, material(3, std::string(resolvedFolder) + "/spent.png"), result);
    ASSERT_TRUE(rig.plugin.SendMessage(39, nullptr, 0));
    EXPECT_TRUE(rig.Dispatch(8, material(4, dropped), result).empty()) << "dropped while locked";
    EXPECT_TRUE(rig.Dispatch(4, RA::Payload(10, 0), result).empty()) << "a short one is dropped unread";
    // Two of the five materials count: the first, and the one dropped while locked. The path
    // outside the folder, the missing file and the 10-byte payload add nothing. Each entry holds
    // the folder as given to the plug-in, then the resolved file.
    EXPECT_EQ(rig.server.owned, (std::vector<std::string>{rig.folder + " " + inside, rig.folder + " " + dropped}));
    EXPECT_TRUE(std::filesystem::exists(dropped)) << "the resync reads it";
    for (const std::string& path : {inside, dropped})
        std::filesystem::remove(path);
}

TEST(HLServerRPCPlugin, BackChannelSenders)
{
    Rig rig;
    auto floats = [](std::initializer_list<float> values) { return RA::WriteFloats(values); };
    EXPECT_TRUE(rig.plugin.SendFStop(2.8f));
    EXPECT_TRUE(rig.plugin.SendFocusPoint(0.25f, 0.75f));
    EXPECT_TRUE(rig.plugin.SendExposureRegion(0.5f, 0.125f));
    EXPECT_TRUE(rig.plugin.SendFocusSplit(true));
    EXPECT_TRUE(rig.plugin.SendFocusSplit(false));
    const uint8_t pinned = 1;
    EXPECT_TRUE(rig.plugin.SendMessage(43, &pinned, 1));
    // Scene names travel in a field of exactly 512 bytes. A 600-character name is cut to its first
    // 512 with no terminating zero, while shorter ones are filled up with zeros: "0123456789" is
    // followed by 502 of them.
    const std::string long600(600, 'x');
    std::string long600Expected(512, 'x');
    EXPECT_TRUE(rig.plugin.SendSaveScene(long600.c_str()));
    EXPECT_TRUE(rig.plugin.SendSaveScene("0123456789"));
    EXPECT_TRUE(rig.plugin.SendLoadScene("load me"));
    std::vector<uint8_t> ten(512, 0);
    std::memcpy(ten.data(), "0123456789", 10);
    std::vector<uint8_t> load(512, 0);
    std::memcpy(load.data(), "load me", 7);

    const std::vector<RecordingAPI::Sent> expected = {
        {44, floats({2.8f})},
        {45, floats({0.25f, 0.75f})},
        {46, floats({0.5f, 0.125f})},
        {47, {1}},
        {47, {0}},
        {43, {1}},
        {48, std::vector<uint8_t>(long600Expected.begin(), long600Expected.end())},
        {48, ten},
        {49, load},
    };
    ASSERT_EQ(rig.api.sent.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.api.sent[i].type, expected[i].type);
        EXPECT_EQ(rig.api.sent[i].payload, expected[i].payload);
    }
    // Of the messages sent in these tests only 39 and 40 touch the lock; the ones above leave it
    // as it was.
    EXPECT_FALSE(rig.plugin.IsDetached());
}

TEST(HLServerRPCPlugin, WithoutAnApiEverySendFails)
{
    HLServerRPCPlugin plugin("/nonexistent");
    EXPECT_FALSE(plugin.SendMessage(39, nullptr, 0));
    // Without an API the lock is not recorded either, unlike a send that an existing API reports
    // as failed.
    EXPECT_FALSE(plugin.IsDetached());
    EXPECT_FALSE(plugin.SendFStop(1));
    EXPECT_FALSE(plugin.SendFocusPoint(1, 1));
    EXPECT_FALSE(plugin.SendExposureRegion(1, 1));
    EXPECT_FALSE(plugin.SendFocusSplit(true));
    EXPECT_FALSE(plugin.SendSaveScene("a"));
    EXPECT_FALSE(plugin.SendLoadScene("a"));
}

TEST(HLServerRPCPlugin, InitAndTheHelloCopy)
{
    Log log;
    FakeServer server{log};
    RecordingAPI api{&server};
    RecordingAPI noServer{nullptr};
    RA::ClientHello hello;
    hello.versionMajor = 1;
    hello.versionMinor = 2;
    hello.versionBuild = 24;
    hello.SetClientName("Hexloft");
    hello.SetProductName("Glintview");
    {
        // Init needs an API, a hello and a server behind the API, and each call below lacks one of
        // them. The getters after them answer without a successful Init.
        HLServerRPCPlugin plugin("/nonexistent");
        EXPECT_FALSE(plugin.Init(nullptr, &hello));
        EXPECT_FALSE(plugin.Init(&api, nullptr));
        EXPECT_FALSE(plugin.Init(&noServer, &hello));
        EXPECT_TRUE(plugin.IsServerPlugin());
        EXPECT_FALSE(plugin.GetHostGeneration(&hello));
        EXPECT_STREQ(plugin.GetStartPath(), "/hexloft/glintview/start");
    }
    HLServerRPCPlugin plugin("/nonexistent");
    ASSERT_TRUE(plugin.Init(&api, &hello));
    // Altering the caller's hello after Init shows that the plug-in keeps its own copy of the
    // names.
    hello.SetClientName("changed");
    EXPECT_STREQ(plugin.GetClientName(), "Hexloft");
    EXPECT_STREQ(plugin.GetProductName(), "Glintview");
    EXPECT_STREQ(plugin.GetClientVersion(), "1.2.24");
    // Built once: a later hello does not change it.
    hello.versionBuild = 99;
    ASSERT_TRUE(plugin.Init(&api, &hello));
    EXPECT_STREQ(plugin.GetClientVersion(), "1.2.24");
    // Without an app-UI plug-in the window commands are dropped quietly.
    EXPECT_TRUE(plugin.OnMessage(25, nullptr, 0));
}

TEST(HLServerRPCPlugin, InitMakesThePrivateTextureFolder)
{
    const std::filesystem::path runtime =
        std::filesystem::temp_directory_path() / ("rpc-runtime-" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime);
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    // Copied before the variable is changed, since setenv may invalidate the text getenv returned.
    // Afterwards `previous` serves only to tell a variable that was set, even to nothing, from one
    // that was not.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    {
        Log log;
        FakeServer server{log};
        RecordingAPI api{&server};
        RA::ClientHello hello;
        // Built without a folder, so the plug-in takes its place from XDG_RUNTIME_DIR, which must
        // already point to the test's own directory.
        HLServerRPCPlugin plugin;
        ASSERT_TRUE(plugin.Init(&api, &hello));
        EXPECT_EQ(plugin.GetTextureFolder(), (runtime / "prismhost-textures").string());
        // An exact comparison: the owner has read, write and search rights, and group and others
        // have none.
        EXPECT_EQ(std::filesystem::status(runtime / "prismhost-textures").permissions(),
                  std::filesystem::perms::owner_all);
    }
    if (previous)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime);
}
