// Frames over a subset of the pixels: a stride with offsets and a mask texture choose the pixels
// the frame program runs for. The pixels that run come out bit for bit as in a full frame; the
// others get nothing at all, not even an invocation.

#include "SceneFixture.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace beamkit::testing {
namespace {

constexpr int kW = 37; // not a multiple of the tile size: partial tiles on the right and bottom
constexpr int kH = 29;

// One perspective ray per pixel into two tilted quads whose surface sends a shadow ray and a
// bounce: several generations of rays from many pixels share packets. Attachment 1 counts the
// invocations of the frame program.
const char* const kFrame =
    "uniform primitive m_hEnvironment;\n"
    "rayattribute vec3 color;\n"
    "void setup()\n{\n\tbk_OutputRayCount = 1;\n}\n"
    "void main()\n{\n"
    "\tvec2 p = ((bk_SamplePosition-vec2(bk_Viewport.x, bk_Viewport.y))/vec2(bk_Viewport.z, bk_Viewport.w));\n"
    "\tcolor = vec3((0.5+(p.x*0.5)), 0.8, (1.0-(p.y*0.3)));\n"
    "\taccumulate(0, vec4(0.0, 0.0, 0.0, 1.0));\n"
    "\taccumulate(1, vec4(1.0, 0.0, 0.0, 0.0));\n"
    "\tbkEmitRay(vec3(0.0, 0.0, 5.0), normalize(vec3(((p.x*2.0)-1.0), (1.0-(p.y*2.0)), -3.0)), 0.0, 100.0, m_hEnvironment);\n"
    "}\n";

const char* const kSurface =
    "varying vec3 Normal;\nuniform primitive m_hLight;\n"
    "rayattribute vec3 color;\n"
    "void setup()\n{\n\tbk_OutputRayCount[0] = 2;\n}\n"
    "void main()\n{\n"
    "\tvec3 n = faceforward(Normal, bk_RayDirection, Normal);\n"
    "\tcolor = (color*0.7);\n"
    "\taccumulate(0, vec4((color*0.1), 0.0));\n"
    "\tbkEmitShadowRay(bk_HitPosition, normalize(vec3(0.3, 0.5, 1.0)), 0.001, 100.0, m_hLight);\n"
    "\tbkEmitRay(bk_HitPosition, reflect(bk_RayDirection, n), 0.001, 100.0);\n"
    "}\n";

const char* const kSky =
    "rayattribute vec3 color;\n"
    "void setup()\n{\n}\n"
    "void main()\n{\n\taccumulate(0, vec4((color*max(bk_RayDirection.z, 0.1)), 0.0));\n}\n";

const char* const kLight =
    "rayattribute vec3 color;\n"
    "void setup()\n{\n}\n"
    "void main()\n{\n\taccumulate(0, vec4((color*0.5), 0.0));\n}\n";

class BkPixelSubsetTest : public BkSceneTest
{
public:
    void BuildScene(int w = kW, int h = kH, int attachments = 2)
    {
        SetUpFrameBuffer(w, h, attachments);
        BKprogram surface = RayFrom(kSurface);
        BKprimitive light = Target(RayFrom(kLight, false));
        BKprimitive sky = Target(RayFrom(kSky, false));
        const BKprimitive quads[2] = {Quad(surface, -1.5f, -1.5f, 0.2f, 1.5f, -0.5f), Quad(surface, -0.3f, -1.0f, 1.5f, 0.8f, 0.3f)};
        const float tilt[16] = {1, 0, 0, 0, 0, 0.9f, 0.43589f, 0, 0, -0.43589f, 0.9f, 0, 0, 0, 0, 1};
        for (BKprimitive q : quads) {
            bkBindPrimitive(BK_PRIMITIVE, q);
            bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, tilt);
            bkUniformp(bkGetUniformLocation(surface, "m_hLight"), light);
        }
        UseFrame(FrameFrom(kFrame), sky);
        bkFrameParameter1i(BK_RAY_DEPTH_LIMIT, 3);
    }

    // Every attachment back to `value`.
    void Fill(float value)
    {
        for (auto& image : images)
            std::fill(image.begin(), image.end(), value);
    }

    BKint64 PrimaryRays()
    {
        BKint64 n = 0;
        bkGetLongv(BK_STAT_PRIMARY_RAYS, &n);
        return n;
    }

    // A mask of w x h texels in client storage; `runs` decides each texel's first component.
    BKtexture Mask(BKenum format, BKenum type, std::vector<unsigned char>& bytes, int w, int h, const std::function<bool(int, int)>& runs)
    {
        const int channels = format == BK_RGBA ? 4 : format == BK_RGB ? 3 : 1;
        const std::size_t texel = static_cast<std::size_t>(channels) * (type == BK_FLOAT ? 4u : 1u);
        bytes.assign(static_cast<std::size_t>(w * h) * texel, 0xFF); // every other component nonzero
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char* p = bytes.data() + static_cast<std::size_t>(y * w + x) * texel;
                if (type == BK_FLOAT) {
                    const float v = runs(x, y) ? 0.5f : 0.0f;
                    std::memcpy(p, &v, 4);
                } else {
                    p[0] = runs(x, y) ? 1 : 0;
                }
            }
        return NewClientTexture(w, h, format, type, bytes.data());
    }

    // Every subset case against a full frame of w x h pixels.
    void CheckSubsetsAgainstAFullFrame(int w, int h)
    {
        BuildScene(w, h);
        Render();
        const std::vector<std::vector<float>> full = images;
        ASSERT_EQ(PrimaryRays(), w * h);
        BKint64 shadowRays = 0;
        bkGetLongv(BK_STAT_SHADOW_RAYS, &shadowRays);
        EXPECT_GT(shadowRays, w * h / 4) << "the quads fill much of the view";

        const auto everyOther = [](int x, int y) { return ((x + y) & 1) == 0; };
        const auto leftHalf = [w](int x, int) { return x < w / 2; };
        const auto none = [](int, int) { return false; };
        // Masks that let a share of the pixels of each tile run take larger tiles than a full
        // frame (the adaptive sampler retiring scattered pixels); those whose retired pixels
        // fill whole tiles, or retire none, keep them.
        const auto all = [](int, int) { return true; };
        const auto oddRows = [](int, int y) { return (y & 1) == 1; };
        const auto halfTheTiles = [](int x, int y) { return ((x / 16 + y / 16) & 1) == 0; };
        const auto oneInSixteen = [](int x, int y) { return (x * 7 + y * 3) % 16 == 0; };
        const auto twoColumnsInThree = [](int x, int) { return x % 3 != 0; };
        struct Case
        {
            const char* name;
            int stride, offsetX, offsetY;
            std::function<bool(int, int)> mask; // empty: no mask
            BKenum format, type;
            int maskW, maskH;
        };
        const Case cases[] = {
            {"block corners of 4 x 4", 4, 0, 0, {}, 0, 0, 0, 0},
            {"stride 2, odd column and row", 2, 1, 1, {}, 0, 0, 0, 0},
            {"stride beyond a tile", 20, 3, 17, {}, 0, 0, 0, 0},
            {"checkerboard byte mask", 1, 0, 0, everyOther, BK_RGBA, BK_UNSIGNED_BYTE, w, h},
            {"float luminance mask", 1, 0, 0, leftHalf, BK_LUMINANCE, BK_FLOAT, w, h},
            {"mask and stride together", 2, 0, 0, everyOther, BK_RGBA, BK_UNSIGNED_BYTE, w, h},
            {"mask smaller than the frame: pixels beyond it run", 1, 0, 0, none, BK_RGBA, BK_UNSIGNED_BYTE, 20, 10},
            {"everything masked out", 1, 0, 0, none, BK_RGBA, BK_UNSIGNED_BYTE, w, h},
            {"mask letting every pixel run", 1, 0, 0, all, BK_RGBA, BK_UNSIGNED_BYTE, w, h},
            {"every other row retired", 1, 0, 0, oddRows, BK_RGBA, BK_UNSIGNED_BYTE, w, h},
            {"half the tiles retired whole", 1, 0, 0, halfTheTiles, BK_RGBA, BK_UNSIGNED_BYTE, w, h},
            {"one pixel in sixteen, scattered", 1, 0, 0, oneInSixteen, BK_LUMINANCE, BK_FLOAT, w, h},
            {"two columns in three with stride 2", 2, 0, 1, twoColumnsInThree, BK_RGBA, BK_UNSIGNED_BYTE, w, h},
            {"one pixel in sixteen with stride 3", 3, 1, 2, oneInSixteen, BK_RGBA, BK_UNSIGNED_BYTE, w, h},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<unsigned char> maskBytes;
            bkFrameParameter1i(BK_PIXEL_STRIDE, c.stride);
            bkFrameParameter1i(BK_PIXEL_OFFSET_X, c.offsetX);
            bkFrameParameter1i(BK_PIXEL_OFFSET_Y, c.offsetY);
            bkFrameParameterTexture(BK_PIXEL_MASK, c.mask ? Mask(c.format, c.type, maskBytes, c.maskW, c.maskH, c.mask) : nullptr);
            ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
            // A value no sample adds up to: a pixel that got anything at all shows it.
            Fill(-7.0f);
            const BKint64 before = PrimaryRays();
            Render();
            int running = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const bool inMask = !c.mask || x >= c.maskW || y >= c.maskH || c.mask(x, y);
                    const bool runs = (x - c.offsetX) % c.stride == 0 && (y - c.offsetY) % c.stride == 0 && inMask;
                    running += runs;
                    for (int a = 0; a < 2; ++a) {
                        const float* got = Pixel(x, y, a);
                        const float* want = &full[static_cast<std::size_t>(a)][static_cast<std::size_t>((y * w + x) * 4)];
                        if (runs) {
                            float shifted[4];
                            for (int k = 0; k < 4; ++k)
                                shifted[k] = -7.0f + want[k];
                            EXPECT_EQ(std::memcmp(got, shifted, sizeof shifted), 0) << "running pixel " << x << "," << y << " attachment " << a;
                        } else {
                            for (int k = 0; k < 4; ++k)
                                EXPECT_EQ(got[k], -7.0f) << "skipped pixel " << x << "," << y << " attachment " << a;
                        }
                    }
                }
            EXPECT_EQ(PrimaryRays() - before, running) << "one primary ray per running pixel, none for the others";
        }
    }
};

TEST_F(BkPixelSubsetTest, PixelsThatRunMatchAFullFrameAndTheOthersGetNothing)
{
    CheckSubsetsAgainstAFullFrame(kW, kH);
}

// A frame over a sparse subset takes larger tiles than a full one (a fractional pass's grid of
// 4 x 4 blocks runs in tiles four times as wide, every other row retired by a mask in tiles twice
// as wide): the frame above fits in one tile at most sizes, this one has several, partial ones on
// the right and bottom among them.
TEST_F(BkPixelSubsetTest, PixelsThatRunMatchAFullFrameInSeveralLargerTiles)
{
    CheckSubsetsAgainstAFullFrame(301, 157);
}

TEST_F(BkPixelSubsetTest, ParametersAreCheckedAndReadBack)
{
    BKint value = -1;
    bkGetFrameParameteriv(BK_PIXEL_STRIDE, &value);
    EXPECT_EQ(value, 1) << "every pixel by default";

    struct Case { const char* name; BKenum pname; BKint value; BKenum error; };
    const Case cases[] = {
        {"stride 0", BK_PIXEL_STRIDE, 0, BK_INVALID_VALUE},
        {"stride past the limit", BK_PIXEL_STRIDE, BK_MAX_PIXEL_STRIDE + 1, BK_INVALID_VALUE},
        {"largest stride", BK_PIXEL_STRIDE, BK_MAX_PIXEL_STRIDE, BK_NO_ERROR},
        {"stride 8", BK_PIXEL_STRIDE, 8, BK_NO_ERROR},
        {"offset within the stride", BK_PIXEL_OFFSET_X, 7, BK_NO_ERROR},
        {"offset at the stride", BK_PIXEL_OFFSET_Y, 8, BK_INVALID_VALUE},
        {"negative offset", BK_PIXEL_OFFSET_Y, -1, BK_INVALID_VALUE},
        {"the mask is no integer parameter", BK_PIXEL_MASK, 1, BK_INVALID_ENUM},
    };
    for (const Case& c : cases) {
        bkFrameParameter1i(c.pname, c.value);
        EXPECT_EQ(bkGetError(), c.error) << c.name;
    }
    bkGetFrameParameteriv(BK_PIXEL_OFFSET_X, &value);
    EXPECT_EQ(value, 7);
    bkFrameParameter1i(BK_PIXEL_STRIDE, 4);
    bkGetFrameParameteriv(BK_PIXEL_OFFSET_X, &value);
    EXPECT_EQ(value, 3) << "a smaller stride keeps the offset inside it";

    bkFrameParameterTexture(BK_PIXEL_STRIDE, NewTexture());
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_ENUM});
    int notATexture = 0;
    bkFrameParameterTexture(BK_PIXEL_MASK, reinterpret_cast<BKtexture>(&notATexture));
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_VALUE});
    BKtexture gone = NewTexture();
    bkDeleteTextures(1, &gone);
    bkFrameParameterTexture(BK_PIXEL_MASK, gone);
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_OPERATION});
}

TEST_F(BkPixelSubsetTest, DeletingTheMaskRemovesItAndChangesToItShowAtTheNextFrame)
{
    BuildScene();
    std::vector<unsigned char> bytes;
    BKtexture mask = Mask(BK_RGBA, BK_UNSIGNED_BYTE, bytes, kW, kH, [](int, int) { return false; });
    bkFrameParameterTexture(BK_PIXEL_MASK, mask);
    const BKint64 start = PrimaryRays();
    Render();
    EXPECT_EQ(PrimaryRays() - start, 0);
    bytes[0] = 1; // texel (0, 0), read in place
    Render();
    EXPECT_EQ(PrimaryRays() - start, 1);
    bkDeleteTextures(1, &mask);
    Render();
    EXPECT_EQ(PrimaryRays() - start, 1 + kW * kH) << "without its mask the frame runs every pixel";
}

}
}

namespace beamkit::testing {
namespace {

// A clear under a pixel subset clears the pixels of its stride and offsets alone, whatever the
// mask; without a subset it clears every pixel.
TEST_F(BkPixelSubsetTest, ClearsThePixelsOfTheStrideAlone)
{
    // The clear shares a strided frame's rows out among the workers in runs: a frame tall
    // enough for several runs, the last one partial, shows a run that misses or repeats a row.
    constexpr int kTallH = 301;
    SetUpFrameBuffer(kW, kTallH, 2);
    std::vector<unsigned char> bytes;
    const BKtexture none = Mask(BK_RGBA, BK_UNSIGNED_BYTE, bytes, kW, kTallH, [](int, int) { return false; });
    struct Case { const char* name; int height, stride, offsetX, offsetY; BKtexture mask; };
    const Case cases[] = {
        {"every pixel", kH, 1, 0, 0, nullptr},
        {"block corners of 4 x 4", kH, 4, 0, 0, nullptr},
        {"stride 2, odd column, even row", kH, 2, 1, 0, nullptr},
        {"stride beyond the frame's width", kH, 64, 5, 3, nullptr},
        {"a mask does not restrict it", kH, 2, 1, 1, none},
        {"tall, every pixel", kTallH, 1, 0, 0, nullptr},
        {"tall, stride 2 from row 1", kTallH, 2, 0, 1, nullptr},
        {"tall, stride 3", kTallH, 3, 2, 2, nullptr},
        {"tall, stride 4 from row 3", kTallH, 4, 1, 3, nullptr},
        {"tall, stride 8", kTallH, 8, 7, 5, nullptr},
        {"tall, stride 64", kTallH, 64, 0, 63, nullptr},
        {"tall, with a mask", kTallH, 4, 0, 0, none},
    };
    bkClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (height != c.height)
            SetUpFrameBuffer(kW, c.height, 2);
        bkFrameParameter1i(BK_PIXEL_STRIDE, c.stride);
        bkFrameParameter1i(BK_PIXEL_OFFSET_X, c.offsetX);
        bkFrameParameter1i(BK_PIXEL_OFFSET_Y, c.offsetY);
        bkFrameParameterTexture(BK_PIXEL_MASK, c.mask);
        Fill(-7.0f);
        bkClear(BK_COLOR_BUFFER_BIT);
        ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
        for (int a = 0; a < 2; ++a)
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < kW; ++x) {
                    const bool cleared = (x - c.offsetX) % c.stride == 0 && (y - c.offsetY) % c.stride == 0 &&
                                         x >= c.offsetX && y >= c.offsetY;
                    const float* got = Pixel(x, y, a);
                    const float want[4] = {cleared ? 0.25f : -7.0f, cleared ? 0.5f : -7.0f,
                                           cleared ? 0.75f : -7.0f, cleared ? 1.0f : -7.0f};
                    ASSERT_EQ(std::memcmp(got, want, sizeof want), 0) << x << "," << y << " attachment " << a;
                }
    }
}

}
}

namespace beamkit::testing {
namespace {

struct RecordedClear
{
    int stride, offsetX, offsetY;
    float value; // the clear colour's four components
};

void ClearAt(const RecordedClear& clear)
{
    bkFrameParameter1i(BK_PIXEL_STRIDE, clear.stride);
    bkFrameParameter1i(BK_PIXEL_OFFSET_X, clear.offsetX);
    bkFrameParameter1i(BK_PIXEL_OFFSET_Y, clear.offsetY);
    bkClearColor(clear.value, clear.value, clear.value, clear.value);
    bkClear(BK_COLOR_BUFFER_BIT);
}

// Clears recorded for the next frame leave, once the frame ran, the same bits as the clears done
// at once followed by the frame: the progressive passes' clears (a new frame's whole clear, the
// grids a finer pass clears) over strides 4, 2 and 1, with a viewport that leaves rows and
// columns outside the frame's staging, on two attachments the frame adds to (the second at
// times with another operator) and a third it writes nothing to.
TEST_F(BkPixelSubsetTest, ClearsWithTheFrameLeaveWhatClearsBeforeItLeave)
{
    struct Case
    {
        const char* name;
        std::vector<RecordedClear> clears;
        int frameStride;
        int viewport[4];
        BKenum secondBlend = BK_BLEND_ADD;
    };
    const Case cases[] = {
        {"a new frame's whole clear, then block corners", {{1, 0, 0, 0.5f}}, 4, {0, 0, kW, kH}},
        {"the grid of 4 x 4 corners, then its frame", {{4, 0, 0, 0.25f}}, 4, {0, 0, kW, kH}},
        {"three grids of 4 before a frame of stride 2", {{4, 2, 0, 0.0f}, {4, 0, 2, 0.0f}, {4, 2, 2, 0.0f}}, 2, {0, 0, kW, kH}},
        {"three grids of 2 before a full frame", {{2, 1, 0, 0.0f}, {2, 0, 1, 0.0f}, {2, 1, 1, 0.0f}}, 1, {0, 0, kW, kH}},
        {"a viewport inside the attachments", {{1, 0, 0, 0.5f}, {2, 1, 1, 3.0f}}, 1, {5, 3, 20, 15}},
        {"a later clear of the same pixels wins", {{2, 0, 0, 1.0f}, {2, 0, 0, 2.0f}}, 2, {4, 4, 29, 21}},
        {"a new frame's whole clear, then its full frame", {{1, 0, 0, 0.5f}}, 1, {0, 0, kW, kH}},
        {"the last of several clears is whole", {{1, 0, 0, 0.5f}, {2, 1, 1, 3.0f}, {1, 0, 0, -2.0f}}, 1, {0, 0, kW, kH}},
        {"a whole clear under the maximum", {{1, 0, 0, 0.5f}}, 1, {0, 0, kW, kH}, BK_BLEND_MAX},
        {"a whole clear under the product", {{1, 0, 0, 0.5f}}, 1, {0, 0, kW, kH}, BK_BLEND_MULTIPLY},
        {"a whole clear before a frame inside the attachments", {{1, 0, 0, 0.5f}}, 1, {5, 3, 20, 15}},
    };
    BuildScene(kW, kH, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bkViewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
        bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0 + 1, BK_ATTACHMENT_BLEND_MODE, static_cast<BKint>(c.secondBlend));
        const auto frame = [&] {
            bkFrameParameter1i(BK_PIXEL_STRIDE, c.frameStride);
            Render();
        };
        Fill(-7.0f);
        for (const RecordedClear& clear : c.clears)
            ClearAt(clear);
        frame();
        const std::vector<std::vector<float>> cleared = images;

        Fill(-7.0f);
        bkFrameParameter1i(BK_CLEAR_WITH_FRAME, 1);
        for (const RecordedClear& clear : c.clears)
            ClearAt(clear);
        for (const auto& image : images)
            ASSERT_EQ(std::count(image.begin(), image.end(), -7.0f), static_cast<long>(image.size()))
                << "the attachments keep their values until the frame";
        frame();
        bkFrameParameter1i(BK_CLEAR_WITH_FRAME, 0);
        ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
        for (size_t a = 0; a < images.size(); ++a)
            EXPECT_EQ(std::memcmp(images[a].data(), cleared[a].data(), images[a].size() * sizeof(float)), 0)
                << "attachment " << a;
    }
}

// Recorded clears are not lost: a frame that stops or fails before it writes still clears, and so
// does switching the recording off. The parameter reads back and takes 0 or 1 only.
TEST_F(BkPixelSubsetTest, RecordedClearsAreDoneWhenNoFrameWritesThem)
{
    BuildScene();
    const RecordedClear corners{4, 1, 2, 0.5f};
    const auto cornersCleared = [&] {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool corner = x % 4 == 1 && y % 4 == 2;
                if (*Pixel(x, y, 1) != (corner ? 0.5f : -7.0f))
                    return false;
            }
        return true;
    };
    struct Case
    {
        const char* name;
        std::function<void()> after; // what follows the recorded clear
    };
    const Case cases[] = {
        {"a frame stopped before it starts", [&] {
             BeamkitStopContext(context);
             bkRenderFrame();
             EXPECT_EQ(bkGetError(), BKenum{BK_FRAME_STOPPED});
         }},
        {"a frame that fails", [&] {
             bkBindFramebuffer(BK_FRAMEBUFFER, nullptr);
             bkRenderFrame();
             EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_OPERATION});
             bkBindFramebuffer(BK_FRAMEBUFFER, framebuffer);
         }},
        {"recording switched off", [] { bkFrameParameter1i(BK_CLEAR_WITH_FRAME, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(-7.0f);
        bkFrameParameter1i(BK_CLEAR_WITH_FRAME, 1);
        ClearAt(corners);
        ASSERT_FALSE(cornersCleared());
        c.after();
        EXPECT_TRUE(cornersCleared());
        bkFrameParameter1i(BK_CLEAR_WITH_FRAME, 0);
        ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    }

    BKint value = -1;
    bkGetFrameParameteriv(BK_CLEAR_WITH_FRAME, &value);
    EXPECT_EQ(value, 0) << "off by default";
    bkFrameParameter1i(BK_CLEAR_WITH_FRAME, 2);
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_VALUE});
    bkFrameParameter1i(BK_CLEAR_WITH_FRAME, 1);
    bkGetFrameParameteriv(BK_CLEAR_WITH_FRAME, &value);
    EXPECT_EQ(value, 1);
    bkFrameParameter1i(BK_CLEAR_WITH_FRAME, 0);
}

}
}
