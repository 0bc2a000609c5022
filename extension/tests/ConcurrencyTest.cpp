// The two threads of the API object meeting: back-channel floods while the script thread polls,
// closes, reconnects and releases; the viewer end from the back channel against the module's
// disable. Meant for ThreadSanitizer and AddressSanitizer as much as for the plain build.
#include "ServerHarness.h"

#include "extension/StatManager.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace GXTesting;

namespace {

// Sends every back-channel message type, with and without payloads, until told to stop.
void Flood(RecordingServer& server, std::atomic<bool>& stop, std::atomic<int>& sent)
{
    const std::string payloads[] = {"", std::string(1, '\1'), F32(0.5f), F32(0.25f) + F32(0.75f),
                                    std::string(512, 's')};
    for (uint32_t i = 0; !stop; ++i) {
        const uint32_t type = 39 + i % 11;
        const std::string& payload = payloads[i % 5];
        if (server.SendBackOnce(type, payload))
            ++sent;
    }
}

TEST(ConcurrencyTest, FloodsWhileTheScriptPollsClosesReconnectsAndReleases)
{
    for (int round = 0; round < 3; ++round) {
        RecordingServer server;
        ASSERT_NE(server.port, 0);
        auto* api = new VelmRndAPIImp();
        PointAt(*api, server.port);
        ASSERT_TRUE(api->connect(true));
        ASSERT_TRUE(server.SendBack(41));

        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::thread flood(Flood, std::ref(server), std::ref(stop), std::ref(sent));
        ASSERT_TRUE(Corvane::Testing::WaitUntil([&] { return sent.load() > 200; }));
        for (int i = 0; i < 200; ++i) {
            api->is_sync_pending();
            api->is_save_data_pending();
            api->is_scene_locked();
            api->is_glintview_pinned();
            ISaveData* data = api->get_save_data();
            api->send_save_data(data);
            data->release();
            api->update_view_size(float(i), float(i));
        }
        if (round == 0) {
            EXPECT_TRUE(api->close()); // closing under the flood
        } else if (round == 1) {
            // Reconnecting under the flood: the held endpoint goes first, the new server takes over.
            RecordingServer next;
            ASSERT_NE(next.port, 0);
            PointAt(*api, next.port);
            EXPECT_TRUE(api->connect(true));
            EXPECT_TRUE(api->remove_material(3));
            EXPECT_TRUE(next.WaitForCount(1));
        }
        // Round 2 releases with the endpoint held and the flood running.
        api->release();
        stop = true;
        flood.join();
    }
}

TEST(ConcurrencyTest, TheBackChannelsViewerEndAndDisableNeverMeetOnADeletedManager)
{
    Corvane::Testing::TempDir home;
    ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(ExtensionModule::enable_statistics(true));
        RecordingServer server;
        ASSERT_NE(server.port, 0);
        VelmRndAPIImp api;
        PointAt(api, server.port);
        api.start_server(home.File("no-such-server").c_str(), "");
        ASSERT_TRUE(api.connect(true));
        std::thread closer([&] { server.Close(); });
        ExtensionModule::disable_statistics();
        closer.join();
        ASSERT_TRUE(Corvane::Testing::WaitUntil([&] { return !api.is_connected(); }));
        api.OnConnectionClosed(); // after the disable: nothing to end, nothing touched
    }
    ::unsetenv("XDG_CONFIG_HOME");
}

}
