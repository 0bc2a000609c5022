// The server program driven as a host drives it: render sessions one after another in one process
// (the host's next scene after `document_closed`), each with its picture asked for straight after
// the scene, against the pictures of a fresh process per session.

#include "platform/image/ImageReader.h"
#include "platform/image/ImageStatus.h"
#include "server/engine/testing/ServerProcess.h"
#include "testsupport/Loopback.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace ServerProcessTesting;
using Corvane::Testing::TempDir;

namespace {

constexpr auto kSessionBound = std::chrono::seconds(120);

HostServer StartServer(const TempDir& folder, const std::string& picture)
{
    return HostServer(CORVANE_PRISMHOST_EXE, folder.File("settings"), picture);
}

// The picture's pixels, or empty when it cannot be read.
std::vector<uint8_t> Pixels(const std::string& path, int& width, int& height)
{
    Corvane::Image::ImageData image;
    std::string error;
    if (Corvane::Image::ReadImageFile(path, Corvane::Image::ReadLimits(), image, error) != Corvane::Image::kStatus_OK)
        return {};
    width = image.width;
    height = image.height;
    return std::vector<uint8_t>(image.pixels.get(), image.pixels.get() + image.ByteSize());
}

constexpr int kPasses = 48;

// One render session on a connected server, as a host runs it: the scene, its passes, the picture
// (kept under `keep`), the host's document closed. `saved` counts the server's pictures.
void RenderSession(WireClient& client, ServerProcess& server, const Look& look, size_t& saved,
                   const std::string& picture, const std::string& keep)
{
    const std::string lastPass = "Pass " + std::to_string(kPasses) + ":";
    const size_t framesBefore = server.Count(lastPass);
    for (const Message& message : SceneSession(look, kPasses))
        ASSERT_TRUE(client.Send(message)) << message.first;
    ASSERT_TRUE(server.WaitForLines(lastPass, framesBefore + 1, kSessionBound)) << server.Output();
    ASSERT_TRUE(client.Send({25, {}})) << "TakePicture";
    ASSERT_TRUE(server.WaitForLines("Picture saved to " + picture, ++saved, kSessionBound)) << server.Output();
    std::filesystem::rename(picture, keep);
    ASSERT_TRUE(client.Send({24, {}})) << "DocumentClosed";
}

// The largest difference of the two pictures' 8 x 8 block means, in 8-bit steps; -1 when they
// cannot be compared. Each session draws its own samples (the sample permutations are the
// process's), so only what the samples converge to is compared.
double BlockDifference(const std::string& a, const std::string& b)
{
    int wa = 0, ha = 0, wb = 0, hb = 0;
    const std::vector<uint8_t> pa = Pixels(a, wa, ha);
    const std::vector<uint8_t> pb = Pixels(b, wb, hb);
    if (pa.empty() || wa != wb || ha != hb || pa.size() != pb.size())
        return -1.0;
    const size_t channels = pa.size() / (size_t(wa) * size_t(ha));
    double largest = 0.0;
    for (int by = 0; by + 8 <= ha; by += 8)
        for (int bx = 0; bx + 8 <= wa; bx += 8)
            for (size_t c = 0; c < 3; ++c) {
                double sum = 0.0;
                for (int y = by; y < by + 8; ++y)
                    for (int x = bx; x < bx + 8; ++x) {
                        const size_t at = (size_t(y) * size_t(wa) + size_t(x)) * channels + c;
                        sum += double(pa[at]) - double(pb[at]);
                    }
                largest = std::max(largest, std::abs(sum / 64.0));
            }
    return largest;
}

// Ten sessions in one process, each as the host runs it, give the pictures a fresh process gives
// each; a session with an empty and one with an unknown tone operator render with the default
// preset and say so once. Under the sanitizer build the server runs sanitized: any fault or leak
// ends it with a code of its own.
TEST(PrismhostSessions, TenSessionsInOneProcessPictureAsFreshProcessesDo)
{
    TempDir folder;
    const std::string picture = folder.File("picture.png");
    // The last two fall back to the default preset: they must picture as the first does.
    const std::map<std::string, Look> looks = {
        {"dslr", Look{64, 48, "DSLR_RGB", 0x3C5AC8}},
        {"linear", Look{80, 60, "Linear", 0xC85A3C}},
        {"unnamed", Look{64, 48, "", 0x3C5AC8}},
        {"unknown", Look{64, 48, "NoSuchLook", 0x3C5AC8}},
    };
    const std::map<std::string, std::string> reference = {
        {"dslr", "dslr"}, {"linear", "linear"}, {"unnamed", "dslr"}, {"unknown", "dslr"}};
    Look dslrAsLinear = looks.at("dslr");
    dslrAsLinear.toneOperator = "Linear";

    std::map<std::string, std::string> fresh;
    for (const auto& [name, look] : std::map<std::string, Look>{
             {"dslr", looks.at("dslr")}, {"linear", looks.at("linear")}, {"dslr as linear", dslrAsLinear}}) {
        SCOPED_TRACE("fresh " + name);
        HostServer server = StartServer(folder, picture);
        ASSERT_TRUE(server.process) << "no server";
        WireClient client;
        ASSERT_TRUE(client.Connect(server.port));
        fresh[name] = folder.File("fresh-" + std::to_string(fresh.size()) + ".png");
        size_t saved = 0;
        RenderSession(client, *server.process, look, saved, picture, fresh[name]);
        client.Close();
        EXPECT_EQ(server.process->Wait(kSessionBound), 0) << server.process->Output();
    }

    // What the comparison tells apart: the same scene under another tone map.
    EXPECT_GT(BlockDifference(fresh.at("dslr"), fresh.at("dslr as linear")), 16.0);
    const std::vector<std::string> order = {"dslr",   "linear", "unnamed", "dslr",   "unknown",
                                            "linear", "unnamed", "unknown", "dslr", "linear"};
    HostServer server = StartServer(folder, picture);
    ASSERT_TRUE(server.process) << "no server";
    WireClient client;
    ASSERT_TRUE(client.Connect(server.port));
    std::vector<std::string> kept;
    size_t saved = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE("session " + std::to_string(i) + " " + order[i]);
        kept.push_back(folder.File("session-" + std::to_string(i) + ".png"));
        RenderSession(client, *server.process, looks.at(order[i]), saved, picture, kept.back());
        if (HasFatalFailure())
            break;
    }
    client.Close();
    const int code = server.process->Wait(kSessionBound);
    ASSERT_EQ(code, 0) << server.process->Output();

    for (size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE("session " + std::to_string(i) + " " + order[i]);
        const double difference = BlockDifference(kept[i], fresh.at(reference.at(order[i])));
        EXPECT_GE(difference, 0.0) << "no picture, or one of another size";
        EXPECT_LT(difference, 4.0) << "unlike the fresh process's picture";
    }
    EXPECT_EQ(server.process->Count("No tone operator was given; \"DSLR_RGB\" is used"), 2u);
    EXPECT_EQ(server.process->Count("Tone operator \"NoSuchLook\" is none of the presets; \"DSLR_RGB\" is used"),
              2u);
    EXPECT_EQ(server.process->Count("[E]"), 0u) << server.process->Output();
}

// A picture asked for straight after the scene, before any pass has finished, waits for the first
// pass and is taken then.
TEST(PrismhostSessions, APictureAskedForStraightAfterTheSceneIsTaken)
{
    TempDir folder;
    const std::string picture = folder.File("picture.png");
    HostServer server = StartServer(folder, picture);
    ASSERT_TRUE(server.process) << "no server";
    WireClient client;
    ASSERT_TRUE(client.Connect(server.port));
    const Look look{64, 48, "Linear", 0x3C5AC8};
    std::vector<Message> messages = SceneSession(look, 4);
    messages.push_back({25, {}});
    for (const Message& message : messages)
        ASSERT_TRUE(client.Send(message)) << message.first;
    ASSERT_TRUE(server.process->WaitForLines("Picture saved to " + picture, 1, kSessionBound))
        << server.process->Output();
    int width = 0, height = 0;
    const std::vector<uint8_t> pixels = Pixels(picture, width, height);
    EXPECT_EQ(width, look.width);
    EXPECT_EQ(height, look.height);
    ASSERT_FALSE(pixels.empty());
    size_t lit = 0;
    for (uint8_t value : pixels)
        lit += value > 16;
    EXPECT_GT(lit, pixels.size() / 2) << "the scene, not an empty picture";
    client.Close();
    EXPECT_EQ(server.process->Wait(kSessionBound), 0) << server.process->Output();
    EXPECT_EQ(server.process->Count("[E]"), 0u) << server.process->Output();
}

// A picture asked for straight after a change of the finished scene shows the change: the ground
// turned from green to red. Until the render thread has applied the change and finished a full pass
// with it, the frame buffer holds the passes from before (or the first fractional passes after).
TEST(PrismhostSessions, APictureAskedForStraightAfterAChangeShowsIt)
{
    TempDir folder;
    const std::string picture = folder.File("picture.png");
    HostServer server = StartServer(folder, picture);
    ASSERT_TRUE(server.process) << "no server";
    WireClient client;
    ASSERT_TRUE(client.Connect(server.port));
    const Look look{64, 48, "Linear", 0x3C5AC8};
    for (const Message& message : SceneSession(look, 4))
        ASSERT_TRUE(client.Send(message)) << message.first;
    ASSERT_TRUE(server.process->WaitForLines("Pass 4:", 1, kSessionBound)) << server.process->Output();
    Corvane::RemoteAPI::MaterialPayload ground;
    ground.id = 2;
    ground.color = 0x2020E6;
    ground.name = "Grass";
    ASSERT_TRUE(client.Send({8, ground.Write()})) << "UpdateMaterial";
    ASSERT_TRUE(client.Send({25, {}})) << "TakePicture";
    ASSERT_TRUE(server.process->WaitForLines("Picture saved to " + picture, 1, kSessionBound))
        << server.process->Output();
    int width = 0, height = 0;
    const std::vector<uint8_t> pixels = Pixels(picture, width, height);
    ASSERT_FALSE(pixels.empty());
    // The bottom rows see the ground only.
    const size_t channels = pixels.size() / (size_t(width) * size_t(height));
    double red = 0.0, green = 0.0;
    for (int y = height - 6; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t at = (size_t(y) * size_t(width) + size_t(x)) * channels;
            red += pixels[at];
            green += pixels[at + 1];
        }
    EXPECT_GT(red, 2.0 * green) << "the ground is red now (red " << red << ", green " << green << ")";
    client.Close();
    EXPECT_EQ(server.process->Wait(kSessionBound), 0) << server.process->Output();
    EXPECT_EQ(server.process->Count("[E]"), 0u) << server.process->Output();
}

}
