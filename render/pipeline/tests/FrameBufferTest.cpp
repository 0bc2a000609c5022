// Frame buffers over the runtime's frame buffer: attachments, read-back and display data.

#include "PoolTestSupport.h"

#include "beamkit_wrapper/tests/WrapperFixture.h"
#include "render/pipeline/FrameBuffer.h"
#include "render/pipeline/FrameBufferDisplayDataServer.h"
#include "render/pipeline/ImageWorkUnits.h"
#include "render/sampling/IToneMap.h"
#include "render/sampling/ToneMapNOP.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace Corvane::Render {
namespace {

using Corvane::Testing::RecordingAssertHandler;
using Corvane::Testing::ScopedAssertHandler;
using Format = IDisplayDataServer::eByteFormat;
using BKAttachment = IBKFrameBufferAttachment;

// Doubles red and remembers the last pass it was told.
class DoublingToneMap : public ToneMapNOP
{
public:
    void InitSession(int w, int h) override
    {
        width = w;
        height = h;
    }
    void InitPass(int pass, double render, double whole) override
    {
        lastPass = pass;
        times = render + whole;
        ++passes;
    }
    void MapColors(Color4fSSE* in, Color4fSSE* out) override
    {
        for (int i = 0; i < width * height; ++i) {
            out[i] = in[i];
            out[i].r *= 2.0f;
        }
    }
    int width = 0, height = 0;
    int lastPass = 1000;
    double times = -1;
    int passes = 0;
};

// As the session's tone maps: after a fractional pass only the pixels on the pass's grid (the
// blocks' corners) are mapped, here their red doubled; the others are left as they are.
class GridToneMap : public DoublingToneMap
{
public:
    void InitPass(int pass, double render, double whole) override
    {
        DoublingToneMap::InitPass(pass, render, whole);
        stride = GetPassStride(pass);
    }
    void MapColors(Color4fSSE* in, Color4fSSE* out) override
    {
        for (int y = 0; y < height; y += stride)
            for (int x = 0; x < width; x += stride) {
                out[y * width + x] = in[y * width + x];
                out[y * width + x].r *= 2.0f;
            }
    }
    int stride = 1;
};

class RenderFrameBufferTest : public Corvane::Testing::WrapperTest
{
public:
    void TearDown() override
    {
        if (frameBuffer)
            frameBuffer->DeleteThis();
        frameBuffer = nullptr;
        WrapperTest::TearDown();
    }

    void Make(int width, int height)
    {
        frameBuffer = CreateFrameBuffer();
        ASSERT_NE(frameBuffer, nullptr);
        ASSERT_TRUE(frameBuffer->Init(&console, context, width, height, "o_color"));
        server = frameBuffer->GetDisplayDataServer();
        ASSERT_NE(server, nullptr);
    }

    Color4fSSE* Client(int index = 0)
    {
        return reinterpret_cast<Color4fSSE*>(frameBuffer->GetAttachment(index)->GetClientBuffer());
    }

    void SetDisplay(int x, int y, const Color4fSSE& c)
    {
        server->GetDisplayBuffer()[y * server->GetWidth() + x] = c;
    }

    // A 10 x 6 frame whose every pixel still holds the frame from before a restart (9, 9, 9, 1),
    // but for the corner of each 4 x 4 block, which the new frame's first (coarse) pass rendered
    // as `corner` gives it.
    template <class Corner>
    void AfterTheFirstCoarsePass(Corner corner)
    {
        Make(10, 6);
        for (int i = 0; i < 60; ++i)
            Client()[i] = Color4fSSE(9, 9, 9, 1);
        for (int y = 0; y < 6; y += 4)
            for (int x = 0; x < 10; x += 4)
                Client()[y * 10 + x] = corner(x, y);
        frameBuffer->SetPassInfo(-2, 1);
    }

    std::vector<uint8_t> Bytes(float gamma, int format, size_t alignment = 1, IToneMap* toneMap = nullptr)
    {
        const int bpp = format < 2 ? 3 : 4;
        const size_t pitch = (server->GetWidth() * bpp + alignment - 1) / alignment * alignment;
        std::vector<uint8_t> out(pitch * server->GetHeight(), 0xEE);
        EXPECT_TRUE(server->GetBytes(toneMap, gamma, out.data(), format, alignment));
        return out;
    }

    IFrameBuffer* frameBuffer = nullptr;
    IDisplayDataServer* server = nullptr;
};

TEST_F(RenderFrameBufferTest, FreshAndInitialisedState)
{
    frameBuffer = CreateFrameBuffer();
    EXPECT_EQ(frameBuffer->GetNumAttachments(), 0);
    EXPECT_EQ(frameBuffer->GetDisplayDataServer(), nullptr);
    EXPECT_FALSE(frameBuffer->Bind());
    EXPECT_FALSE(frameBuffer->Resize(4, 4));
    EXPECT_FALSE(frameBuffer->Init(nullptr, context, 4, 4, "o_color"));
    EXPECT_FALSE(frameBuffer->Init(&console, nullptr, 4, 4, "o_color"));

    ASSERT_TRUE(frameBuffer->Init(&console, context, 640, 480, "o_color"));
    EXPECT_EQ(frameBuffer->GetNumAttachments(), 1);
    EXPECT_EQ(frameBuffer->GetAttachmentName(0), "o_color");
    EXPECT_EQ(frameBuffer->GetAttachmentIndex("o_color"), 0);
    EXPECT_EQ(frameBuffer->GetAttachmentIndex("missing"), -1);
    EXPECT_EQ(frameBuffer->GetAttachmentFormat(0), 3);
    EXPECT_EQ(frameBuffer->GetAttachmentDataType(0), 6);
    EXPECT_TRUE(frameBuffer->GetAttachment(0)->FilterEnabled());
    EXPECT_EQ(frameBuffer->GetAttachment(0)->BlendMode(), BKAttachment::kBlendMode_0);
    for (int bad : {-1, 1}) {
        EXPECT_EQ(frameBuffer->GetAttachment(bad), nullptr);
        EXPECT_EQ(frameBuffer->GetAttachmentName(bad), "");
        EXPECT_EQ(frameBuffer->GetAttachmentFormat(bad), -1);
        EXPECT_EQ(frameBuffer->GetAttachmentDataType(bad), -1);
    }
    ASSERT_NE(frameBuffer->GetDisplayDataServer(), nullptr);
    EXPECT_EQ(frameBuffer->GetDisplayDataServer()->GetWidth(), 640);
    EXPECT_EQ(frameBuffer->GetDisplayDataServer()->GetHeight(), 480);
    EXPECT_TRUE(frameBuffer->Bind());
    int pass = -5, value = -5;
    frameBuffer->GetPassInfo(pass, value);
    EXPECT_EQ(pass, 0);
    EXPECT_EQ(value, 0);

    frameBuffer->Shutdown();
    EXPECT_EQ(frameBuffer->GetNumAttachments(), 0);
    EXPECT_EQ(frameBuffer->GetDisplayDataServer(), nullptr);
    EXPECT_FALSE(frameBuffer->Bind());
    ASSERT_TRUE(frameBuffer->Init(&console, context, 8, 8, "o_color")) << "initialised again";
    ASSERT_TRUE(frameBuffer->Init(&console, context, 4, 2, "main")) << "and again without shutdown";
    EXPECT_EQ(frameBuffer->GetNumAttachments(), 1);
    EXPECT_EQ(frameBuffer->GetAttachmentIndex("o_color"), -1);
    EXPECT_EQ(frameBuffer->GetDisplayDataServer()->GetWidth(), 4) << "the server follows the size";
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(RenderFrameBufferTest, FailedInitIsLoggedAndCanBeRetried)
{
    frameBuffer = CreateFrameBuffer();
    bkTestFailAllocations(1);
    EXPECT_FALSE(frameBuffer->Init(&console, context, 4, 2, "o_color"));
    bkTestFailAllocations(0);
    bkGetError();
    EXPECT_EQ(LinesAt(IConsole::Error), std::vector<std::string>{"Failed to init framebuffer (size 4x2)\n"});
    EXPECT_EQ(frameBuffer->GetDisplayDataServer(), nullptr);
    ASSERT_TRUE(frameBuffer->Init(&console, context, 4, 2, "o_color"));
    EXPECT_EQ(frameBuffer->GetNumAttachments(), 1);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(RenderFrameBufferTest, AttachmentsByNameKeepTheirIndexConsistent)
{
    Make(2, 1);
    const Color4f clear(0, 0, 0, 0);
    auto add = [&](const std::string& name) {
        return frameBuffer->AddAttachment(name, BKAttachment::kFormat_RGBA, BKAttachment::kDataType_Float, false,
                                          BKAttachment::kBlendMode_0, clear);
    };
    EXPECT_FALSE(add(""));
    EXPECT_FALSE(add("o_color"));
    EXPECT_FALSE(frameBuffer->AddAttachment("rgb", BKAttachment::kFormat_RGB, BKAttachment::kDataType_Float, false,
                                            BKAttachment::kBlendMode_0, clear))
        << "the runtime takes RGBA floats only";
    ASSERT_TRUE(add("a"));
    ASSERT_TRUE(add("b"));
    ASSERT_TRUE(add("c"));
    EXPECT_EQ(frameBuffer->GetNumAttachments(), 4);
    EXPECT_EQ(frameBuffer->GetAttachmentIndex("c"), 3);

    EXPECT_FALSE(frameBuffer->RemoveAttachment(0)) << "the main attachment stays";
    EXPECT_FALSE(frameBuffer->RemoveAttachment(4));
    EXPECT_FALSE(frameBuffer->RemoveAttachment(-1));
    ASSERT_TRUE(frameBuffer->RemoveAttachment(1));
    EXPECT_EQ(frameBuffer->GetAttachmentIndex("a"), -1);
    EXPECT_EQ(frameBuffer->GetAttachmentIndex("b"), 1);
    EXPECT_EQ(frameBuffer->GetAttachmentIndex("c"), 2);
    EXPECT_EQ(frameBuffer->GetAttachmentName(1), "b");
    EXPECT_EQ(frameBuffer->GetAttachment(2)->GetIndex(), 3) << "the runtime slot is kept";

    // A new attachment gets the freed runtime slot, not one still in use.
    ASSERT_TRUE(add("d"));
    EXPECT_EQ(frameBuffer->GetAttachmentIndex("d"), 3);
    EXPECT_EQ(frameBuffer->GetAttachment(3)->GetIndex(), 1);
    for (int i = 0; i < 4; ++i)
        Client(i)[0] = Color4fSSE(static_cast<float>(i + 1), 0, 0, 1);
    frameBuffer->ClearAttachment(2);
    EXPECT_EQ(Client(2)[0].r, 0.0f);
    EXPECT_EQ(Client(3)[0].r, 4.0f) << "cleared by position, not by runtime slot";
    ASSERT_TRUE(frameBuffer->RemoveAttachment(3));
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(RenderFrameBufferTest, ReadPixelsNormalisesByAlphaThenToneMaps)
{
    Make(2, 1);
    Client()[0] = Color4fSSE(1, 2, 3, 2);
    Client()[1] = Color4fSSE(0.2f, 0.4f, 0.6f, 0);
    std::vector<Color4fSSE> out(2);
    ASSERT_TRUE(frameBuffer->ReadPixels("o_color", out.data(), nullptr));
    EXPECT_EQ(out[0].r, 0.5f);
    EXPECT_EQ(out[0].g, 1.0f);
    EXPECT_EQ(out[0].b, 1.5f);
    EXPECT_EQ(out[0].a, 1.0f);
    EXPECT_EQ(out[1].r, 0.2f);
    EXPECT_EQ(out[1].b, 0.6f);
    EXPECT_EQ(out[1].a, 0.0f);

    DoublingToneMap toneMap;
    toneMap.InitSession(2, 1);
    frameBuffer->SetPassInfo(-3, 1);
    ASSERT_TRUE(frameBuffer->ReadPixels(0, out.data(), &toneMap));
    EXPECT_EQ(out[0].r, 1.0f);
    EXPECT_EQ(toneMap.lastPass, -3);
    EXPECT_EQ(toneMap.times, 0.0);

    EXPECT_FALSE(frameBuffer->ReadPixels("missing", out.data(), nullptr));
    EXPECT_FALSE(frameBuffer->ReadPixels(1, out.data(), nullptr));
    EXPECT_FALSE(frameBuffer->ReadPixels(-1, out.data(), nullptr));
}

// A picture read after the restarted frame's first (coarse) pass: each 4 x 4 block, the cut ones
// at the right and bottom edges too, takes its corner, the only pixel of it the new frame
// rendered; the rest still held the frame from before the restart. After a full pass every pixel
// is read as it is.
TEST_F(RenderFrameBufferTest, ReadPixelsAfterAFractionalPassGivesEachBlockItsCorner)
{
    AfterTheFirstCoarsePass([](int x, int y) { return Color4fSSE(x / 8.0f, y / 8.0f, 1.0f, 2.0f); });
    std::vector<Color4fSSE> out(60);
    ASSERT_TRUE(frameBuffer->ReadPixels(0, out.data(), nullptr));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) {
            const Color4fSSE& p = out[y * 10 + x];
            EXPECT_EQ(p.r, (x / 4 * 4) / 16.0f) << x << "," << y;
            EXPECT_EQ(p.g, (y / 4 * 4) / 16.0f) << x << "," << y;
            EXPECT_EQ(p.b, 0.5f) << x << "," << y;
            EXPECT_EQ(p.a, 1.0f) << x << "," << y;
        }

    frameBuffer->SetPassInfo(0, 1);
    ASSERT_TRUE(frameBuffer->ReadPixels(0, out.data(), nullptr));
    EXPECT_EQ(out[1].r, 9.0f);
    EXPECT_EQ(out[59].b, 9.0f);
    EXPECT_EQ(out[4].r, 0.25f);
}

// A read through the tone map after a fractional pass: the tone map maps the blocks' corners only,
// and every pixel of a block is its corner as mapped, none left unmapped.
TEST_F(RenderFrameBufferTest, AToneMappedReadAfterAFractionalPassGivesEachBlockItsMappedCorner)
{
    AfterTheFirstCoarsePass([](int x, int y) { return Color4fSSE(x / 8.0f, y / 8.0f, 1.0f, 2.0f); });
    GridToneMap toneMap;
    toneMap.InitSession(10, 6);
    std::vector<Color4fSSE> out(60);
    ASSERT_TRUE(frameBuffer->ReadPixels(0, out.data(), &toneMap));
    EXPECT_EQ(toneMap.stride, 4);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) {
            const Color4fSSE& p = out[y * 10 + x];
            EXPECT_EQ(p.r, 2.0f * (x / 4 * 4) / 16.0f) << x << "," << y;
            EXPECT_EQ(p.g, (y / 4 * 4) / 16.0f) << x << "," << y;
            EXPECT_EQ(p.b, 0.5f) << x << "," << y;
        }

    frameBuffer->SetPassInfo(0, 1);
    ASSERT_TRUE(frameBuffer->ReadPixels(0, out.data(), &toneMap));
    EXPECT_EQ(out[1].r, 18.0f) << "after a full pass every pixel is mapped as it is";
}

// The render loop records a pass in the frame buffer, then refreshes the display buffer and tells
// the tone map. A conversion in between draws the grid the display buffer and the tone map still
// hold, the last refreshed pass's: drawn at the recorded full pass's, the pixels off the coarse grid
// would come out unmapped, as the tone map left them from the frame before the restart. So would
// an attachment shown in between, were it refreshed at the recorded pass's finer grid.
TEST_F(RenderFrameBufferTest, AConversionBeforeARecordedPassIsRefreshedDrawsTheGridTheToneMapMaps)
{
    const auto value = [](int i) { return 0.25f + 0.01f * static_cast<float>(i); };
    // Pixel i of the 4 x 2 picture after the fractional pass: its 2 x 2 block's corner.
    const auto corner = [](int i) { return i % 4 / 2 * 2; };
    for (const bool showAnother : {false, true}) {
        SCOPED_TRACE(showAnother ? "another attachment shown in between" : "the same attachment");
        Make(4, 2);
        ASSERT_TRUE(frameBuffer->AddAttachment("extra", BKAttachment::kFormat_RGBA, BKAttachment::kDataType_Float,
                                               false, BKAttachment::kBlendMode_0, Color4f()));
        GridToneMap toneMap;
        toneMap.InitSession(4, 2);
        const auto refresh = [&](int pass) {
            ASSERT_TRUE(server->UpdateNormalizeByAlpha());
            toneMap.InitPass(pass, 1.0, 1.0);
        };
        std::vector<Color4fSSE> out(8);
        const auto read = [&] {
            ASSERT_TRUE(server->GetFloats(&toneMap, reinterpret_cast<float*>(out.data()),
                                          IDisplayDataServer::kFloatFormat_RGBA));
        };
        // The frame before the restart, every pixel mapped.
        for (int i = 0; i < 8; ++i)
            Client(0)[i] = Client(1)[i] = Color4fSSE(0.1f, 0.5f, 0.5f, 1.0f);
        frameBuffer->SetPassInfo(3, 1);
        refresh(3);
        read();
        // The restarted frame's fractional pass renders the corners, then its first full pass
        // every pixel, which is recorded.
        for (int i = 0; i < 8; ++i)
            if (i % 2 == 0 && i < 4)
                Client(0)[i] = Client(1)[i] = Color4fSSE(value(i), 0.5f, 0.5f, 1.0f);
        frameBuffer->SetPassInfo(-1, 1);
        refresh(-1);
        for (int i = 0; i < 8; ++i)
            Client(0)[i] = Client(1)[i] = Color4fSSE(value(i), 0.5f, 0.5f, 1.0f);
        frameBuffer->SetPassInfo(0, 1);
        if (showAnother)
            frameBuffer->SetDisplayAttachment(1);

        read();
        for (int i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ(out[static_cast<size_t>(i)].r, 2.0f * value(corner(i))) << i;
        std::vector<uint8_t> bytes = Bytes(0.0f, IDisplayDataServer::kByteFormat_RGB, 1, &toneMap);
        // Bytes give each pixel its nearest corner, the later one at a tie.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(bytes[static_cast<size_t>(3 * i)], bytes[i % 4 == 0 ? 0 : 6]) << i;
        EXPECT_NE(bytes[0], bytes[6]);

        refresh(0);
        read();
        for (int i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ(out[static_cast<size_t>(i)].r, 2.0f * value(i)) << i << ": every pixel, once told";
        frameBuffer->DeleteThis();
        frameBuffer = nullptr;
    }
}

TEST_F(RenderFrameBufferTest, RenderedPixelsReadBackAndDisplay)
{
    Make(4, 3);
    UseFrameProgram("void setup()\n{\n\tbk_OutputRayCount = 1;\n}\n"
                    "void main()\n{\n\taccumulate(0, vec4(0.18, 0.5, 2.0, 1.0));\n}\n");
    ASSERT_TRUE(frameBuffer->Bind());
    ASSERT_TRUE(context->SetViewport(0, 0, 4, 3));
    frameBuffer->Clear();
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(context->RenderFrame(), IBeamkitContext::kRenderFrame_Rendered);
        frameBuffer->SetPassInfo(pass, 1);
        frameBuffer->NotifyPassCompleted();
    }
    // Two passes of weight 1 each: every pixel holds twice the colour with alpha 2.
    EXPECT_FLOAT_EQ(Client()[5].b, 4.0f);
    EXPECT_FLOAT_EQ(Client()[5].a, 2.0f);
    std::vector<Color4fSSE> out(12);
    ASSERT_TRUE(frameBuffer->ReadPixels(0, out.data(), nullptr));
    for (const Color4fSSE& p : out) {
        EXPECT_FLOAT_EQ(p.r, 0.18f);
        EXPECT_FLOAT_EQ(p.g, 0.5f);
        EXPECT_FLOAT_EQ(p.b, 2.0f);
        EXPECT_FLOAT_EQ(p.a, 1.0f);
    }

    ASSERT_TRUE(server->UpdateNormalizeByAlpha());
    EXPECT_FLOAT_EQ(server->GetDisplayBuffer()[11].g, 0.5f);
    ToneMapNOP nop;
    nop.InitSession(4, 3);
    const std::vector<uint8_t> bytes = Bytes(0.0f, IDisplayDataServer::kByteFormat_RGBA, 1, &nop);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4 * i, bytes.begin() + 4 * i + 4),
                  (std::vector<uint8_t>{118, 188, 255, 255}))
            << i;
    // The identity may be skipped, but not a tone map derived from it.
    DoublingToneMap doubling;
    doubling.InitSession(4, 3);
    const std::vector<uint8_t> doubled = Bytes(0.0f, IDisplayDataServer::kByteFormat_RGBA, 1, &doubling);
    EXPECT_EQ(doubled[0], 162) << "sRGB of 0.36";
    EXPECT_EQ(doubled[1], 188);
}

TEST_F(RenderFrameBufferTest, ByteValuesThroughTheGammaCurves)
{
    Make(1, 1);
    const struct
    {
        float gamma;
        float linear;
        int byte;
    } cases[] = {
        {0.0f, 0.18f, 118}, {0.0f, 0.5f, 188}, {0.0f, 1.0f, 255}, {0.0f, 2.0f, 255}, {0.0f, -0.5f, 0},
        {0.0f, 0.0f, 0},    {0.0f, 0.002f, 7}, {2.2f, 0.5f, 186}, {-1.0f, 0.5f, 188}, {1.0f, 0.5f, 127},
        {0.0f, std::numeric_limits<float>::quiet_NaN(), 0}, {0.0f, std::numeric_limits<float>::infinity(), 255},
    };
    for (const auto& c : cases) {
        SetDisplay(0, 0, Color4fSSE(c.linear, c.linear, c.linear, c.linear));
        const std::vector<uint8_t> bytes = Bytes(c.gamma, IDisplayDataServer::kByteFormat_RGBA);
        EXPECT_EQ(bytes[0], c.byte) << "gamma " << c.gamma << " value " << c.linear;
        EXPECT_EQ(bytes[3], c.byte) << "alpha goes through the same table";
    }
}

TEST_F(RenderFrameBufferTest, SixByteOrders)
{
    Make(1, 1);
    SetDisplay(0, 0, Color4fSSE(1.0f, 0.5f, 0.0f, 0.18f)); // bytes 255, 188, 0, 118
    const struct
    {
        Format format;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {IDisplayDataServer::kByteFormat_RGB, {255, 188, 0}},       {IDisplayDataServer::kByteFormat_BGR, {0, 188, 255}},
        {IDisplayDataServer::kByteFormat_RGBA, {255, 188, 0, 118}}, {IDisplayDataServer::kByteFormat_BGRA, {0, 188, 255, 118}},
        {IDisplayDataServer::kByteFormat_ABGR, {118, 0, 188, 255}}, {IDisplayDataServer::kByteFormat_ARGB, {118, 255, 188, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bytes(0.0f, c.format), c.bytes) << c.format;

    SetDisplay(0, 0, Color4fSSE(1, 0, 0, 1));
    EXPECT_EQ(Bytes(0.0f, IDisplayDataServer::kByteFormat_BGRA), (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST_F(RenderFrameBufferTest, RowsStartOnTheAlignment)
{
    Make(3, 2);
    for (int x = 0; x < 3; ++x) {
        SetDisplay(x, 0, Color4fSSE(1, 1, 1, 1));
        SetDisplay(x, 1, Color4fSSE(0, 0, 0, 1));
    }
    const std::vector<uint8_t> bytes = Bytes(0.0f, IDisplayDataServer::kByteFormat_RGB, 4);
    ASSERT_EQ(bytes.size(), 24u) << "pitch 12, 9 bytes used";
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(bytes[i], 255);
        EXPECT_EQ(bytes[12 + i], 0);
    }
    for (int pad : {9, 10, 11, 21, 22, 23})
        EXPECT_EQ(bytes[pad], 0xEE) << "padding is not written";
}

TEST_F(RenderFrameBufferTest, BadRequestsWriteNothing)
{
    Make(2, 2);
    RecordingAssertHandler handler;
    ScopedAssertHandler scope(&handler);
    std::vector<uint8_t> out(64, 0xEE);
    EXPECT_FALSE(server->GetBytes(nullptr, 0.0f, out.data(), IDisplayDataServer::kByteFormat_RGB, 0))
        << "row alignment 0";
    EXPECT_FALSE(server->GetBytes(nullptr, 0.0f, out.data(), 6, 1));
    EXPECT_FALSE(server->GetBytes(nullptr, 0.0f, out.data(), -1, 1));
    EXPECT_FALSE(server->GetBytes(nullptr, 0.0f, nullptr, 0, 1));
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE));
    ASSERT_EQ(handler.reports.size(), 2u);
    EXPECT_EQ(handler.reports[0].expression, "false");
    EXPECT_EQ(handler.reports[0].message, "Unimplemented kByteFormat");
}

// Every pixel of a 10 x 6 image is told apart by its red and green.
// A pass of `pass` that rendered a distinct colour at every pixel, recorded and refreshed.
void RefreshDistinct(IFrameBuffer* frameBuffer, int pass)
{
    auto* client = reinterpret_cast<Color4fSSE*>(frameBuffer->GetAttachment(0)->GetClientBuffer());
    for (int y = 0; y < frameBuffer->GetHeight(); ++y)
        for (int x = 0; x < frameBuffer->GetWidth(); ++x)
            client[y * frameBuffer->GetWidth() + x] = Color4fSSE(x / 16.0f, y / 16.0f, 0.5f, 1.0f);
    frameBuffer->SetPassInfo(pass, 1);
    ASSERT_TRUE(frameBuffer->GetDisplayDataServer()->UpdateScaled(1.0f));
}

TEST_F(RenderFrameBufferTest, FractionalPassFillsBytesFromTheNearestRenderedPixel)
{
    Make(10, 6);
    RefreshDistinct(frameBuffer, -2); // every 4th row and column rendered
    const std::vector<uint8_t> bytes = Bytes(0.0f, IDisplayDataServer::kByteFormat_RGB);
    uint8_t table[65536];
    FrameBufferDisplayDataServer::BuildConversionTable(0.0f, table);
    const int columnSource[10] = {0, 0, 4, 4, 4, 4, 8, 8, 8, 8};
    const int rowSource[6] = {0, 0, 4, 4, 4, 4};
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) {
            const uint8_t* p = &bytes[(y * 10 + x) * 3];
            EXPECT_EQ(p[0], table[static_cast<int>(columnSource[x] / 16.0f * 65535.0f)]) << x << "," << y;
            EXPECT_EQ(p[1], table[static_cast<int>(rowSource[y] / 16.0f * 65535.0f)]) << x << "," << y;
        }

    // Halfway between two rendered pixels the later one wins: with stride 2 column 1 is column 2's.
    RefreshDistinct(frameBuffer, -1);
    const std::vector<uint8_t> half = Bytes(0.0f, IDisplayDataServer::kByteFormat_RGB);
    EXPECT_EQ(half[1 * 3], table[static_cast<int>(2 / 16.0f * 65535.0f)]);
    EXPECT_EQ(half[9 * 3], table[static_cast<int>(8 / 16.0f * 65535.0f)]) << "the last rendered column to the edge";
    EXPECT_EQ(half[(5 * 10) * 3 + 1], table[static_cast<int>(4 / 16.0f * 65535.0f)]) << "the last row to the edge";
}

TEST_F(RenderFrameBufferTest, FractionalPassFillsFloatBlocksFromTheirCorner)
{
    Make(10, 6);
    RefreshDistinct(frameBuffer, -2);
    std::vector<float> rgba(10 * 6 * 4, -1.0f);
    ASSERT_TRUE(server->GetFloats(nullptr, rgba.data(), IDisplayDataServer::kFloatFormat_RGBA));
    std::vector<float> green(10 * 6, -1.0f);
    ASSERT_TRUE(server->GetFloats(nullptr, green.data(), IDisplayDataServer::kFloatFormat_G));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) {
            const int i = y * 10 + x;
            EXPECT_EQ(rgba[4 * i], (x / 4 * 4) / 16.0f) << x << "," << y;
            EXPECT_EQ(rgba[4 * i + 1], (y / 4 * 4) / 16.0f) << x << "," << y;
            EXPECT_EQ(green[i], (y / 4 * 4) / 16.0f) << x << "," << y;
        }

    RefreshDistinct(frameBuffer, 0);
    SetDisplay(0, 0, Color4fSSE(0.1f, 0.2f, 0.3f, 1));
    float red[60];
    ASSERT_TRUE(server->GetFloats(nullptr, red, IDisplayDataServer::kFloatFormat_R));
    EXPECT_EQ(red[0], 0.1f);
    EXPECT_EQ(red[59], 9 / 16.0f);
    float blue[60];
    DoublingToneMap doubling;
    doubling.InitSession(10, 6);
    ASSERT_TRUE(server->GetFloats(&doubling, blue, IDisplayDataServer::kFloatFormat_B));
    EXPECT_EQ(blue[0], 0.3f);
    ASSERT_TRUE(server->GetFloats(&doubling, rgba.data(), 1)) << "any other format is RGBA";
    EXPECT_EQ(rgba[0], 0.2f) << "tone-mapped";
    EXPECT_EQ(server->GetDisplayBuffer()[0].r, 0.1f) << "the display buffer itself stays";
}

TEST_F(RenderFrameBufferTest, AFractionalRefreshShowsNoPixelOfThePictureBeforeTheRestart)
{
    // The old frame left its picture in every pixel; the new frame's first (coarse) pass renders
    // the corner of each 4 x 4 block only.
    AfterTheFirstCoarsePass([](int x, int y) { return Color4fSSE(x / 16.0f, y / 16.0f, 0.5f, 1.0f); });
    ASSERT_TRUE(server->UpdateNormalizeByAlpha());

    // Read right after the refresh, and after the next pass recorded its information but before
    // its refresh.
    for (int next : {-2, 0}) {
        SCOPED_TRACE(next);
        frameBuffer->SetPassInfo(next, 1);
        std::vector<float> rgba(60 * 4, -1.0f);
        ASSERT_TRUE(server->GetFloats(nullptr, rgba.data(), IDisplayDataServer::kFloatFormat_RGBA));
        const std::vector<uint8_t> bytes = Bytes(1.0f, IDisplayDataServer::kByteFormat_RGBA);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 10; ++x) {
                const int i = y * 10 + x;
                const Color4fSSE shown = server->GetDisplayBuffer()[i];
                EXPECT_EQ(shown.r, (x / 4 * 4) / 16.0f) << x << "," << y;
                EXPECT_EQ(shown.g, (y / 4 * 4) / 16.0f) << x << "," << y;
                EXPECT_EQ(rgba[4 * i + 2], 0.5f) << x << "," << y;
                EXPECT_LT(bytes[4 * i + 2], 255) << x << "," << y;
            }
    }
}

// The refresh after a coarse pass reads each block's corner and gives the whole block its
// refreshed value, bit for bit as refreshing every pixel and then copying the corners; on odd
// sizes, blocks wider than the picture and the 2^30 block of a very coarse pass. Pictures up to
// kRefreshOnCallerPixels are refreshed on the calling thread, larger ones on the worker pool.
TEST_F(RenderFrameBufferTest, ACoarseRefreshGivesEachBlockItsRefreshedCorner)
{
    struct Case
    {
        int width, height, pass;
    };
    static_assert(521 * 257 > FrameBufferDisplayDataServer::kRefreshOnCallerPixels, "one case on the pool");
    const Case cases[] = {{10, 6, -2}, {37, 23, -1}, {37, 23, -2}, {37, 23, -3}, {37, 23, -6}, {37, 23, 0},
                          {1, 1, -2}, {5, 41, -31}, {521, 257, 0}, {521, 257, -2}};
    enum Mode { kCopy, kScale, kNormalize };
    for (const Case& c : cases)
        for (Mode mode : {kCopy, kScale, kNormalize}) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " pass " << c.pass << " mode " << mode);
            if (frameBuffer)
                frameBuffer->DeleteThis();
            Make(c.width, c.height);
            const int count = c.width * c.height;
            for (int i = 0; i < count; ++i) // alpha 0 at every fifth pixel: normalised by 1
                Client()[i] = Color4fSSE(0.1f * static_cast<float>(i), 1.0f / static_cast<float>(i + 3),
                                         -0.5f * static_cast<float>(i % 7), static_cast<float>(i % 5) * 0.7f);
            frameBuffer->SetPassInfo(c.pass, 1);
            ASSERT_TRUE(mode == kNormalize ? server->UpdateNormalizeByAlpha()
                                           : server->UpdateScaled(mode == kScale ? 0.25f : 1.0f));
            const long long d = GetPassStride(c.pass);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    const Color4fSSE corner = Client()[(y / d * d) * c.width + (x / d * d)];
                    Color4fSSE want = corner;
                    if (mode == kNormalize)
                        NormalizeByAlpha(&corner, &want, 1);
                    else if (mode == kScale)
                        want = Color4fSSE(corner.r * 0.25f, corner.g * 0.25f, corner.b * 0.25f, corner.a * 0.25f);
                    ASSERT_EQ(std::memcmp(&server->GetDisplayBuffer()[y * c.width + x], &want, sizeof want), 0)
                        << x << "," << y;
                }
        }
}

// Each pixel divided by its alpha, or by 1 where alpha is zero of either sign, the same IEEE
// division whichever width of registers the run takes (four pixels at a time on the widest, the
// rest after them): special alphas and a run that does not end on four pixels.
TEST(NormalizeByAlphaTest, DividesEachPixelByItsAlphaOrKeepsItWhereAlphaIsZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float alphas[] = {0.0f, -0.0f, nan, inf, 2.0f, -3.0f, 1e-30f, 1e30f, 0.7f, 5.0f, -0.0f};
    std::vector<Color4fSSE> source, out(std::size(alphas));
    for (size_t i = 0; i < std::size(alphas); ++i)
        source.emplace_back(1.5f + static_cast<float>(i), -0.25f, 1e-38f, alphas[i]);
    NormalizeByAlpha(source.data(), out.data(), source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        const Color4fSSE& p = source[i];
        const float d = p.a == 0.0f ? 1.0f : p.a;
        const Color4fSSE want(p.r / d, p.g / d, p.b / d, p.a / d);
        EXPECT_EQ(std::memcmp(&out[i], &want, sizeof want), 0) << "pixel " << i << ", alpha " << p.a;
    }
}

TEST_F(RenderFrameBufferTest, RefreshScalesOrNormalisesTheDisplayAttachment)
{
    Make(3, 5);
    for (int i = 0; i < 15; ++i)
        Client()[i] = Color4fSSE(1, 2, 3, 4);
    ASSERT_TRUE(server->UpdateScaled(1.0f));
    EXPECT_EQ(server->GetDisplayBuffer()[14].a, 4.0f);
    ASSERT_TRUE(server->UpdateScaled(0.25f));
    EXPECT_EQ(server->GetDisplayBuffer()[14].r, 0.25f);
    EXPECT_EQ(server->GetDisplayBuffer()[14].a, 1.0f) << "alpha is scaled too";
    ASSERT_TRUE(server->UpdateNormalizeByAlpha());
    EXPECT_EQ(server->GetDisplayBuffer()[7].g, 0.5f);

    ASSERT_TRUE(frameBuffer->AddAttachment("extra", BKAttachment::kFormat_RGBA, BKAttachment::kDataType_Float, false,
                                           BKAttachment::kBlendMode_0, Color4f()));
    for (int i = 0; i < 15; ++i)
        Client(1)[i] = Color4fSSE(8, 8, 8, 8);
    frameBuffer->SetDisplayAttachment("extra");
    ASSERT_TRUE(server->UpdateScaled(0.5f));
    EXPECT_EQ(server->GetDisplayBuffer()[3].g, 4.0f);
    frameBuffer->SetDisplayAttachment("missing");
    frameBuffer->SetDisplayAttachment(7);
    ASSERT_TRUE(server->UpdateScaled(1.0f));
    EXPECT_EQ(server->GetDisplayBuffer()[3].g, 8.0f) << "unknown names and indices change nothing";
    ASSERT_TRUE(frameBuffer->RemoveAttachment(1));
    ASSERT_TRUE(server->UpdateScaled(1.0f)) << "the display went back to the main attachment";
    EXPECT_EQ(server->GetDisplayBuffer()[3].g, 2.0f);
}

// Another display attachment is shown at once, refreshed as the last pass refreshed the display;
// before a pass, and after a resize, there is nothing refreshed to follow.
TEST_F(RenderFrameBufferTest, AnotherDisplayAttachmentIsRefreshedAsTheLastPassWas)
{
    Make(3, 2);
    ASSERT_TRUE(frameBuffer->AddAttachment("extra", BKAttachment::kFormat_RGBA, BKAttachment::kDataType_Float, false,
                                           BKAttachment::kBlendMode_0, Color4f()));
    for (int i = 0; i < 6; ++i) {
        Client(0)[i] = Color4fSSE(1, 2, 3, 4);
        Client(1)[i] = Color4fSSE(8, 8, 8, 2);
    }
    frameBuffer->SetDisplayAttachment(1);
    EXPECT_EQ(server->GetDisplayBuffer()[5].g, 0.0f) << "no pass yet";
    frameBuffer->SetDisplayAttachment(0);

    ASSERT_TRUE(server->UpdateScaled(0.25f));
    frameBuffer->SetDisplayAttachment("extra");
    EXPECT_EQ(server->GetDisplayBuffer()[5].g, 2.0f);
    EXPECT_EQ(server->GetDisplayBuffer()[5].a, 0.5f);
    ASSERT_TRUE(server->UpdateNormalizeByAlpha());
    frameBuffer->SetDisplayAttachment(0);
    EXPECT_EQ(server->GetDisplayBuffer()[5].g, 0.5f);
    frameBuffer->SetDisplayAttachment(7);
    EXPECT_EQ(server->GetDisplayBuffer()[5].g, 0.5f) << "an unknown index changes nothing";

    ASSERT_TRUE(frameBuffer->Resize(4, 2));
    for (int i = 0; i < 8; ++i)
        Client(1)[i] = Color4fSSE(8, 8, 8, 2);
    frameBuffer->SetDisplayAttachment(1);
    EXPECT_EQ(server->GetDisplayBuffer()[7].g, 0.0f) << "no pass since the resize";
}

TEST_F(RenderFrameBufferTest, ResizeFollowsOnTheServer)
{
    Make(4, 4);
    ASSERT_TRUE(frameBuffer->Resize(6, 3));
    EXPECT_EQ(frameBuffer->GetWidth(), 6);
    EXPECT_EQ(server->GetWidth(), 6);
    EXPECT_EQ(server->GetHeight(), 3);
    for (int i = 0; i < 18; ++i)
        Client()[i] = Color4fSSE(0.5f, 0.5f, 0.5f, 1);
    ASSERT_TRUE(server->UpdateNormalizeByAlpha());
    const std::vector<uint8_t> bytes = Bytes(0.0f, IDisplayDataServer::kByteFormat_RGB);
    EXPECT_EQ(bytes[17 * 3], 188);
    ASSERT_TRUE(frameBuffer->Resize(6, 3)) << "the same size";
    EXPECT_FALSE(frameBuffer->Resize(1 << 30, 1 << 30));
    std::vector<uint8_t> out(6 * 3 * 3);
    EXPECT_FALSE(server->GetBytes(nullptr, 0.0f, out.data(), 0, 1)) << "no pixels to convert";
    ASSERT_TRUE(frameBuffer->Resize(2, 2));
    EXPECT_EQ(server->GetWidth(), 2);
}

// A frame buffer whose size the test chooses, to reach the server's own allocation failure.
class SizedFrameBuffer : public FrameBuffer
{
public:
    int GetWidth() override { return width; }
    int GetHeight() override { return height; }
    int width = 4;
    int height = 2;
};

TEST(DisplayDataServerTest, FailedResizeKeepsTheOldDisplayBuffer)
{
    SizedFrameBuffer frameBuffer;
    FrameBufferDisplayDataServer server(&frameBuffer);
    ASSERT_TRUE(server.Init());
    Color4fSSE* before = server.GetDisplayBuffer();
    before[7] = Color4fSSE(0.5f, 0.5f, 0.5f, 1);
    frameBuffer.width = INT_MAX;
    frameBuffer.height = INT_MAX;
    EXPECT_FALSE(server.Resize());
    EXPECT_EQ(server.GetDisplayBuffer(), before);
    EXPECT_EQ(server.GetWidth(), 4);
    EXPECT_EQ(before[7].r, 0.5f);
    std::vector<float> out(4 * 2 * 4);
    EXPECT_FALSE(server.GetFloats(nullptr, out.data(), 0)) << "the frame buffer's size is not the server's";
    frameBuffer.width = 4;
    frameBuffer.height = 2;
    EXPECT_TRUE(server.Resize());
    ASSERT_TRUE(server.GetFloats(nullptr, out.data(), 0));
    EXPECT_EQ(out[7 * 4], 0.5f) << "the same size keeps the buffer";
}

// A resize gives black pictures of the new size, whatever the old ones held: small ones, and ones
// large enough for huge pages (which the kernel hands out zeroed).
TEST(DisplayDataServerTest, ResizedPicturesStartBlack)
{
    SizedFrameBuffer frameBuffer;
    FrameBufferDisplayDataServer server(&frameBuffer);
    ASSERT_TRUE(server.Init());
    for (const auto& [width, height] : {std::pair{1024, 768}, std::pair{4, 2}, std::pair{5, 3}, std::pair{1000, 700}}) {
        SCOPED_TRACE(width);
        frameBuffer.width = width;
        frameBuffer.height = height;
        ASSERT_TRUE(server.Resize());
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        Color4fSSE* pixels = server.GetDisplayBuffer();
        size_t black = 0;
        for (size_t i = 0; i < count; ++i)
            black += pixels[i].r == 0.0f && pixels[i].g == 0.0f && pixels[i].b == 0.0f && pixels[i].a == 0.0f;
        EXPECT_EQ(black, count);
        std::vector<float> out(count * 4, 1.0f);
        ASSERT_TRUE(server.GetFloats(nullptr, out.data(), 0));
        EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), static_cast<std::ptrdiff_t>(out.size()));
        // What the next size must not show.
        std::fill(pixels, pixels + count, Color4fSSE(0.25f, 0.5f, 0.75f, 1.0f));
    }
}

TEST(DisplayDataServerTest, ConversionRunsInlineWhenThePoolIsSwitchedOff)
{
    Corvane::Testing::ScopedThreadedDisplay env("0");
    SizedFrameBuffer frameBuffer;
    frameBuffer.width = 5;
    frameBuffer.height = 3;
    FrameBufferDisplayDataServer server(&frameBuffer);
    ASSERT_TRUE(server.Init());
    for (int i = 0; i < 15; ++i)
        server.GetDisplayBuffer()[i] = Color4fSSE(0.5f, 0.18f, 1.0f, 1.0f);
    std::vector<uint8_t> out(15 * 4);
    ASSERT_TRUE(server.GetBytes(nullptr, 0.0f, out.data(), IDisplayDataServer::kByteFormat_RGBA, 1));
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(out[4 * i], 188);
        EXPECT_EQ(out[4 * i + 1], 118);
        EXPECT_EQ(out[4 * i + 2], 255);
    }
}

}
}
