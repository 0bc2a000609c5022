#include "server/engine/Prismhost.h"

#include "platform/image/ImageReader.h"
#include "platform/image/ImageStatus.h"
#include "server/engine/tests/PrismhostFakes.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace PrismhostTesting;
using Corvane::Color4fSSE;
using Corvane::Testing::ReadFileText;
using Corvane::Testing::TempDir;
using Corvane::Testing::WriteFileText;
namespace Image = Corvane::Image;

namespace {

float Srgb(float x)
{
    return x < 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

// A 3 x 2 picture whose colour attachment holds each pixel's colour times its sample weight 4.
struct SaveHarness
{
    Log log;
    FakeFrameBuffer frameBuffer;
    FakeRenderManager render{log};
    TempDir folder;
    std::unique_ptr<Prismhost> server;
    bool allocationFails = false;
    int sleeps = 0;

    explicit SaveHarness(bool withBackground) : frameBuffer(3, 2, withBackground)
    {
        const Color4fSSE colours[6] = {{0.5f, 0.25f, 0.1f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}, {0.02f, 0.002f, 0.8f, 1.0f},
                                       {1.0f, 1.0f, 1.0f, 1.0f}, {0.3f, 0.3f, 0.3f, 1.0f}, {0.9f, 0.1f, 0.5f, 1.0f}};
        for (int i = 0; i < 6; ++i) {
            const Color4fSSE& c = colours[i];
            frameBuffer.colour->pixels[i] = Color4fSSE(c.r * 4, c.g * 4, c.b * 4, 4.0f);
        }
        render.frameBuffer = &frameBuffer;
        PrismhostParts parts;
        parts.renderManager = &render;
        parts.shutdownStats = [] {};
        parts.sleepMs = [this](int) { ++sleeps; };
        parts.allocate = [this](size_t bytes) -> void* {
            return allocationFails ? nullptr : ::operator new(bytes, std::align_val_t(16), std::nothrow);
        };
        server = std::make_unique<Prismhost>(parts);
    }

    Image::ImageData Read(const std::string& path)
    {
        Image::ImageData image;
        std::string error;
        EXPECT_EQ(Image::ReadImageFile(path, Image::ReadLimits(), image, error), Image::kStatus_OK) << error;
        return image;
    }
};

TEST(SaveImage, PngJpegAndOpenExrReadBackWithTheirComment)
{
    SaveHarness h(false);
    struct Format
    {
        const char* file;
        int code;
        bool alphaAsked;
        int channels;
        bool linear;
    };
    const Format formats[] = {{"a.png", Image::kFormat_PNG, false, 3, false},
                              {"a.jpg", Image::kFormat_JPEG, true, 3, false},
                              {"a.exr", Image::kFormat_OpenEXR, false, 4, true}};
    for (const Format& f : formats) {
        SCOPED_TRACE(f.file);
        const std::string path = h.folder.File(f.file);
        ASSERT_EQ(h.server->SaveImage(path, f.code, f.alphaAsked), Image::kStatus_OK);
        EXPECT_NE(ReadFileText(path).find("Unknown 1.0.0"), std::string::npos) << "the comment is in the file";
        Image::ImageData image = h.Read(path);
        ASSERT_EQ(image.width, 3);
        ASSERT_EQ(image.height, 2);
        if (f.code != Image::kFormat_OpenEXR) {
            EXPECT_EQ(image.channels, f.channels) << "JPEG keeps no alpha";
        }
        const float tolerance = f.code == Image::kFormat_JPEG ? 0.08f : f.linear ? 0.002f : 0.003f;
        // Pixel 0: (0.5, 0.25, 0.1), divided out of its sample weight.
        const float expected[3] = {0.5f, 0.25f, 0.1f};
        for (int channel = 0; channel < 3; ++channel) {
            float value = 0.0f;
            if (image.type == Image::SampleType::Float32)
                value = reinterpret_cast<const float*>(image.pixels.get())[channel];
            else
                value = image.pixels.get()[channel] / 255.0f;
            const float want = f.linear ? expected[channel] : Srgb(expected[channel]);
            EXPECT_NEAR(value, want, tolerance) << "channel " << channel;
        }
        EXPECT_EQ(h.render.locks, 0) << "the render lock is given back";
    }
    EXPECT_EQ(h.render.acquired, 3) << "a save off the render thread reads under the render lock";
}

// The render thread resizes the picture between passes, under the render lock: a save that waited
// for the lock meanwhile saves the picture at its new size, and reads no more pixels than it has
// room for.
TEST(SaveImage, APictureResizedWhileTheSaveWaitsIsSavedAtItsNewSize)
{
    SaveHarness h(false);
    const Color4fSSE grey(0.25f, 0.25f, 0.25f, 1.0f);
    h.render.whileWaitingForLock = [&] { h.frameBuffer.Reshape(7, 5, grey); };
    const std::string path = h.folder.File("resized.png");
    ASSERT_EQ(h.server->SaveImage(path, Image::kFormat_PNG, false), Image::kStatus_OK);
    Image::ImageData image = h.Read(path);
    ASSERT_EQ(image.width, 7);
    ASSERT_EQ(image.height, 5);
    const size_t channels = image.ByteSize() / (7u * 5u);
    for (size_t i = 0; i < 7u * 5u; ++i)
        EXPECT_NEAR(image.pixels.get()[i * channels], Srgb(0.25f) * 255.0f, 1.0f) << "pixel " << i;
    EXPECT_EQ(h.render.locks, 0);
}

TEST(SaveImage, TransparentPngDropsWhatIsAlmostClear)
{
    SaveHarness h(true);
    auto& c = h.frameBuffer.colour->pixels;
    auto& b = h.frameBuffer.background->pixels;
    // Pixel 0: every sample saw the background. 1: all but 0.1 %. 2: none did. 3: half did.
    // 4: nothing sampled at all. 5: a background weight above the colour's (clamped).
    b[0] = Color4fSSE(c[0].r, c[0].g, c[0].b, 4.0f);
    b[1] = Color4fSSE(0.0f, 0.0f, 0.0f, 4.0f * 0.999f);
    b[2] = Color4fSSE(0.0f, 0.0f, 0.0f, 0.0f);
    // Half the weight is a background of (0.2, 0.2, 0.2): the rest is white.
    c[3] = Color4fSSE(2.0f * 1.0f + 2.0f * 0.2f, 2.0f * 1.0f + 2.0f * 0.2f, 2.4f, 4.0f);
    b[3] = Color4fSSE(0.4f, 0.4f, 0.4f, 2.0f);
    c[4] = Color4fSSE(0.0f, 0.0f, 0.0f, 0.0f);
    b[5] = Color4fSSE(0.0f, 0.0f, 0.0f, 5.0f);

    const std::string path = h.folder.File("t.png");
    ASSERT_EQ(h.server->SaveImage(path, Image::kFormat_PNG, true), Image::kStatus_OK);
    Image::ImageData image = h.Read(path);
    ASSERT_EQ(image.channels, 4);
    const uint8_t* p = image.pixels.get();
    for (int i : {0, 1, 4, 5})
        for (int channel = 0; channel < 4; ++channel)
            EXPECT_EQ(p[i * 4 + channel], 0) << "pixel " << i << " channel " << channel;
    EXPECT_EQ(p[2 * 4 + 3], 255);
    EXPECT_NEAR(p[2 * 4 + 2], Srgb(0.8f) * 255.0f, 1.0f);
    EXPECT_NEAR(p[3 * 4 + 3], 127.5f, 1.0f);
    EXPECT_NEAR(p[3 * 4 + 0], 255.0f, 1.0f) << "the colour is taken out of the coverage";
}

// A transparent picture saved after a fractional pass (the frame restarted, every 2 x 2 block's
// corner rendered anew) gives each block its corner: the other pixels are the frame from before
// the restart, which the window no longer shows.
TEST(SaveImage, ATransparentSaveAfterAFractionalPassGivesEachBlockItsCorner)
{
    SaveHarness h(true);
    auto& c = h.frameBuffer.colour->pixels;
    // Corners 0 and 2 of the new frame, opaque; the old frame's pixels 1, 3, 4 and 5 grey.
    c[0] = Color4fSSE(0.8f, 0.0f, 0.0f, 1.0f);
    c[2] = Color4fSSE(0.0f, 0.0f, 0.8f, 1.0f);
    for (int i : {1, 3, 4, 5})
        c[i] = Color4fSSE(0.3f, 0.3f, 0.3f, 1.0f);
    h.frameBuffer.SetPassInfo(-1, 1);

    const std::string path = h.folder.File("restarted.png");
    ASSERT_EQ(h.server->SaveImage(path, Image::kFormat_PNG, true), Image::kStatus_OK);
    Image::ImageData image = h.Read(path);
    ASSERT_EQ(image.channels, 4);
    const uint8_t* p = image.pixels.get();
    for (int i : {0, 1, 3, 4}) {
        EXPECT_NEAR(p[i * 4 + 0], Srgb(0.8f) * 255.0f, 1.0f) << "pixel " << i << " is its block's corner";
        EXPECT_EQ(p[i * 4 + 2], 0) << "pixel " << i;
    }
    for (int i : {2, 5}) {
        EXPECT_EQ(p[i * 4 + 0], 0) << "pixel " << i;
        EXPECT_NEAR(p[i * 4 + 2], Srgb(0.8f) * 255.0f, 1.0f) << "pixel " << i << " is its block's corner";
    }
}

// A restart stopped the pass under way after it had cleared and rendered some pixels: the save
// waits, the render lock given back, for the next pass to finish and saves that one; with no pass
// finishing it gives up with an error and leaves the file as it was, opaque and transparent alike.
TEST(SaveImage, AfterAPassStoppedPartWayTheSaveWaitsForTheNextFinishedPass)
{
    for (const bool transparent : {false, true}) {
        SCOPED_TRACE(transparent ? "transparent" : "opaque");
        SaveHarness h(true);
        const std::vector<Color4fSSE> finished(6, Color4fSSE(0.0f, 0.0f, 1.0f, 1.0f));
        h.frameBuffer.colour->pixels.assign(6, Color4fSSE(0.0f, 0.0f, 0.0f, 0.0f));
        h.frameBuffer.colour->pixels[0] = Color4fSSE(1.0f, 0.0f, 0.0f, 1.0f);
        h.frameBuffer.MarkPassUnfinished();
        int lockTaken = 0;
        h.render.whileWaitingForLock = [&] {
            // The third time the save asks for the lock, the next pass has finished.
            if (++lockTaken == 3) {
                h.frameBuffer.colour->pixels = finished;
                h.frameBuffer.SetPassInfo(1, 1);
            }
        };
        const std::string path = h.folder.File("waited.png");
        ASSERT_EQ(h.server->SaveImage(path, Image::kFormat_PNG, transparent), Image::kStatus_OK);
        EXPECT_EQ(h.sleeps, 2);
        EXPECT_EQ(h.render.locks, 0);
        Image::ImageData image = h.Read(path);
        const int channels = image.channels;
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(image.pixels[static_cast<size_t>(i * channels)], 0) << "pixel " << i;
            EXPECT_EQ(image.pixels[static_cast<size_t>(i * channels + 2)], 255) << "pixel " << i;
        }

        SaveHarness never(true);
        never.frameBuffer.MarkPassUnfinished();
        const std::string kept = never.folder.File("kept.png");
        WriteFileText(kept, "earlier picture");
        EXPECT_EQ(never.server->SaveImage(kept, Image::kFormat_PNG, transparent), Image::kStatus_FailedRead);
        EXPECT_EQ(ReadFileText(kept), "earlier picture");
        EXPECT_EQ(never.render.locks, 0);
        EXPECT_EQ(never.sleeps, 200);
    }
}

TEST(SaveImage, WithoutABackgroundAttachmentATransparentSaveFailsAndLeavesTheFile)
{
    SaveHarness h(false);
    const std::string path = h.folder.File("keep.png");
    WriteFileText(path, "earlier picture");
    const int status = h.server->SaveImage(path, Image::kFormat_PNG, true);
    EXPECT_NE(status, Image::kStatus_OK);
    EXPECT_EQ(ReadFileText(path), "earlier picture");
    EXPECT_EQ(h.render.locks, 0);
}

TEST(SaveImage, NoMemoryForThePictureIsStatusEight)
{
    SaveHarness h(false);
    h.allocationFails = true;
    const std::string path = h.folder.File("none.png");
    EXPECT_EQ(h.server->SaveImage(path, Image::kFormat_PNG, false), Image::kStatus_OutOfMemory);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SaveImage, WithoutARenderSessionNothingIsWritten)
{
    SaveHarness h(false);
    h.render.frameBuffer = nullptr;
    EXPECT_EQ(h.server->SaveImage(h.folder.File("x.png"), Image::kFormat_PNG, false), Image::kStatus_InvalidParams);
}

}
