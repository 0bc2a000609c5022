// Known-answer scenes rendered end to end: coverage, interpolated and transformed normals, miss and
// shadow programs, ray attributes, the filter table, blend modes, the depth limit, prefix rays,
// textures, a stop from another thread and identical pictures whatever the number of workers.

#include "SceneFixture.h"
#include "api/Buffer.h"
#include "rt/Renderer.h"
#include "rt/Scene.h"
#include "vm/Jit.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace beamkit::testing {
namespace {

constexpr float kPi = 3.14159265358979f;

const char* const kAccumulateColor =
    "uniform vec4 m_vColor;\n"
    "void setup()\n{\n\tbk_OutputRayCount[0] = 1;\n}\n"
    "void main()\n{\n\taccumulate(0, m_vColor);\n}\n";

// A quad over the whole view of the orthographic frame (x, y in [-1, 1] at z = 0), two triangles.
const std::vector<float> kViewQuadPositions = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
const std::vector<std::uint32_t> kViewQuadIndices = {0, 1, 2, 0, 2, 3};

TEST_F(BkSceneTest, PartsOfOneMaterialShareOneSetupImage)
{
    // A model of many parts in a few materials: a column per part, six red and two green, whose
    // colour is scaled by uniform-only work (done once, in the setup image). The parts with the
    // same values hold one image between them, and a part given another part's values takes that
    // part's image without running setup again.
    SetUpFrameBuffer(8, 2);
    const char* const scaledColor = "uniform vec4 m_vColor;\n"
                                    "uniform float m_fScale;\n"
                                    "void setup()\n{\n}\n"
                                    "void main()\n{\n\taccumulate(0, (m_vColor*sqrt(m_fScale)));\n}\n";
    BKprogram surface = RayFrom(scaledColor);
    BKprogram flat = RayFrom(kAccumulateColor, false);
    BKprimitive env = Target(flat);
    SetUniform4(flat, env, "m_vColor", 0, 0, 1, 0);
    UseFrame(FrameFrom(kOrthoFrame), env);
    std::vector<BKprimitive> parts;
    for (int x = 0; x < 8; ++x) {
        parts.push_back(Quad(surface, WorldX(x) - 0.2f, -2.0f, WorldX(x) + 0.2f, 2.0f, 0.0f));
        SetUniform4(surface, parts.back(), "m_vColor", x < 6 ? 1.0f : 0.0f, x < 6 ? 0.0f : 1.0f, 0, 0);
        bkUniform1f(bkGetUniformLocation(surface, "m_fScale"), 4.0f);
    }
    const auto expectColumns = [&](const std::array<std::array<float, 3>, 8>& colors, const char* when) {
        for (int x = 0; x < 8; ++x) {
            const float* px = Pixel(x, 1);
            EXPECT_TRUE(px[0] == 2.0f * colors[x][0] && px[1] == 2.0f * colors[x][1] && px[2] == 2.0f * colors[x][2])
                << when << ", column " << x << ": " << px[0] << " " << px[1] << " " << px[2];
        }
    };
    const std::array<float, 3> red{1, 0, 0}, green{0, 1, 0}, white{1, 1, 1};
    const std::uint64_t runsBefore = State().renderer ? State().renderer->SetupRuns() : 0;
    std::fill(images[0].begin(), images[0].end(), 0.0f);
    Render();
    const rt::Renderer& renderer = *State().renderer;
    // The frame program, the environment, the red parts and the green parts.
    EXPECT_EQ(renderer.FramePrimitives(), 10u);
    EXPECT_EQ(renderer.SetupImagesHeld(), 4u);
    EXPECT_EQ(renderer.SetupRuns() - runsBefore, 4u);
    expectColumns({red, red, red, red, red, red, green, green}, "first frame");

    SetUniform4(surface, parts[3], "m_vColor", 0, 1, 0, 0);
    std::fill(images[0].begin(), images[0].end(), 0.0f);
    Render();
    EXPECT_EQ(renderer.SetupImagesHeld(), 4u);
    EXPECT_EQ(renderer.SetupRuns() - runsBefore, 4u) << "a part given the green values takes their image";
    expectColumns({red, red, red, green, red, red, green, green}, "a part made green");

    SetUniform4(surface, parts[3], "m_vColor", 1, 1, 1, 0);
    std::fill(images[0].begin(), images[0].end(), 0.0f);
    Render();
    EXPECT_EQ(renderer.SetupImagesHeld(), 5u);
    EXPECT_EQ(renderer.SetupRuns() - runsBefore, 5u);
    expectColumns({red, red, red, white, red, red, green, green}, "a part made white");

    std::fill(images[0].begin(), images[0].end(), 0.0f);
    Render();
    EXPECT_EQ(renderer.SetupRuns() - runsBefore, 5u) << "nothing changed";
}

TEST_F(BkSceneTest, PartsWhoseValuesAreDefaultsRenderLikeThoseNeverSet)
{
    // Parts hold no values until one is not a default: a column never given a colour, one given
    // black, one given red and one given red and then black again; the last shows as the first.
    SetUpFrameBuffer(4, 2);
    BKprogram surface = RayFrom(kAccumulateColor);
    BKprogram flat = RayFrom(kAccumulateColor, false);
    BKprimitive env = Target(flat);
    SetUniform4(flat, env, "m_vColor", 0, 0, 1, 0);
    UseFrame(FrameFrom(kOrthoFrame), env);
    std::vector<BKprimitive> parts;
    for (int x = 0; x < 4; ++x)
        parts.push_back(Quad(surface, WorldX(x) - 0.2f, -2.0f, WorldX(x) + 0.2f, 2.0f, 0.0f));
    SetUniform4(surface, parts[1], "m_vColor", 0, 0, 0, 0);
    SetUniform4(surface, parts[2], "m_vColor", 1, 0, 0, 0);
    SetUniform4(surface, parts[3], "m_vColor", 1, 0, 0, 0);
    SetUniform4(surface, parts[3], "m_vColor", 0, 0, 0, 0);
    std::fill(images[0].begin(), images[0].end(), 0.0f);
    Render();
    const std::array<std::array<float, 3>, 4> expected{{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}}};
    for (int x = 0; x < 4; ++x) {
        const float* px = Pixel(x, 1);
        EXPECT_TRUE(px[0] == expected[x][0] && px[1] == expected[x][1] && px[2] == expected[x][2])
            << "column " << x << ": " << px[0] << " " << px[1] << " " << px[2];
    }
}

TEST_F(BkSceneTest, PrimitivesMadeAgainRoundAfterRoundLeaveTheFrameToTheLiveOnes)
{
    // As a mesh sent again over a long session of edits: every round deletes the quad and the
    // light its surface names, and makes both anew. The frame walks the live primitives alone,
    // the surface still finds its light by the light's ever higher id, and the picture stays the
    // same round after round.
    SetUpFrameBuffer(8, 4);
    const char* const surfaceSource = "uniform vec4 m_vColor;\n"
                                      "uniform primitive m_hLight;\n"
                                      "void setup()\n{\n}\n"
                                      "void main()\n{\n"
                                      "\taccumulate(0, m_vColor);\n"
                                      "\tbkEmitShadowRay(bk_HitPosition, vec3(0.0, 0.0, 1.0), 0.001, 10.0, m_hLight);\n"
                                      "}\n";
    BKprogram surface = RayFrom(surfaceSource);
    BKprogram flat = RayFrom(kAccumulateColor, false);
    BKprimitive env = Target(flat);
    SetUniform4(flat, env, "m_vColor", 0, 0, 1, 0);
    UseFrame(FrameFrom(kOrthoFrame), env);
    BKprimitive firstQuad = 0, quad = 0, light = 0;
    for (int round = 0; round < 40; ++round) {
        if (round > 0) {
            const BKprimitive gone[2] = {quad, light};
            bkDeletePrimitives(2, gone);
        }
        light = Target(flat);
        SetUniform4(flat, light, "m_vColor", 0, 1, 0, 0);
        quad = Quad(surface, -2.0f, -2.0f, 2.0f, 2.0f, 0.0f);
        SetUniform4(surface, quad, "m_vColor", 1, 0, 0, 0);
        bkUniformp(bkGetUniformLocation(surface, "m_hLight"), light);
        firstQuad = firstQuad ? firstQuad : quad;
        std::fill(images[0].begin(), images[0].end(), 0.0f);
        Render();
        EXPECT_EQ(State().LivePrimitives().size(), 4u) << "round " << round;
        EXPECT_EQ(State().renderer->FramePrimitives(), 4u) << "round " << round;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                const float* px = Pixel(x, y);
                ASSERT_TRUE(px[0] == 1.0f && px[1] == 1.0f && px[2] == 0.0f && px[3] == 1.0f)
                    << "round " << round << " at " << x << "," << y << ": " << px[0] << " " << px[1] << " " << px[2] << " " << px[3];
            }
    }
    EXPECT_GT(quad, 70u);
    // The first quad's id stays known as deleted.
    bkBindPrimitive(BK_PRIMITIVE, firstQuad);
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_OPERATION});
}

TEST_F(BkSceneTest, ProgramsReplacedRoundAfterRoundLeaveTheRendererTheLiveOnes)
{
    // As materials recompiled over a long session: every round links a new surface program, draws
    // the quad with it and deletes the one before. The renderer keeps the lowered code of the live
    // programs alone, and the picture is the new program's.
    SetUpFrameBuffer(4, 4);
    BKprogram sky = RayFrom(kAccumulateColor, false);
    BKprimitive env = Target(sky);
    SetUniform4(sky, env, "m_vColor", 0, 0, 1, 0);
    UseFrame(FrameFrom(kOrthoFrame), env);
    BKprogram surface = 0;
    BKprimitive quad = 0;
    for (int round = 0; round < 20; ++round) {
        BKprogram next = RayFrom(kAccumulateColor);
        if (round > 0) {
            bkDeletePrimitives(1, &quad);
            bkDeleteProgram(surface);
        }
        surface = next;
        quad = Quad(surface, -2.0f, -2.0f, 2.0f, 2.0f, 0.0f);
        const float red = static_cast<float>(round % 2);
        SetUniform4(surface, quad, "m_vColor", red, 1, 0, 0);
        std::fill(images[0].begin(), images[0].end(), 0.0f);
        Render();
        ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "round " << round;
        EXPECT_LE(State().renderer->CompiledPrograms(), 3u) << "round " << round << ": frame, sky and surface";
        const float* px = Pixel(1, 1);
        EXPECT_TRUE(px[0] == red && px[1] == 1.0f && px[2] == 0.0f) << "round " << round << ": " << px[0] << " " << px[1] << " " << px[2];
    }
}

TEST_F(BkSceneTest, CameraSeesTheExactCoverageOfAUnitQuad)
{
    SetUpFrameBuffer(8, 8);
    BKprogram surface = RayFrom(kAccumulateColor);
    BKprogram sky = RayFrom(kAccumulateColor, false);
    BKprimitive env = Target(sky);
    SetUniform4(sky, env, "m_vColor", 0, 0, 1, 0);
    BKprimitive quad = Quad(surface, -0.5f, -0.5f, 0.5f, 0.5f, 0.0f);
    SetUniform4(surface, quad, "m_vColor", 1, 0, 0, 0);
    UseFrame(FrameFrom(kOrthoFrame), env);
    Render();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = std::fabs(WorldX(x)) < 0.5f && std::fabs(WorldY(y)) < 0.5f;
            const float* p = Pixel(x, y);
            EXPECT_EQ(p[0], inside ? 1.0f : 0.0f) << x << "," << y;
            EXPECT_EQ(p[1], 0.0f);
            EXPECT_EQ(p[2], inside ? 0.0f : 1.0f) << x << "," << y;
            EXPECT_EQ(p[3], 1.0f) << "the frame program's sample weight";
        }
    BKint64 primary = 0;
    bkGetLongv(BK_STAT_PRIMARY_RAYS, &primary);
    EXPECT_EQ(primary, 64);
}

TEST_F(BkSceneTest, MissProgramOrNothingWhereNoGeometryIs)
{
    struct Case { const char* name; bool withEnvironment; float expected[4]; };
    const Case cases[] = {
        {"constant sky", true, {0.25f, 0.5f, 0.75f, 1.0f}},
        {"no miss target: the ray is dropped", false, {0.0f, 0.0f, 0.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        SetUpFrameBuffer(4, 4);
        BKprogram sky = RayFrom(kAccumulateColor, false);
        BKprimitive env = Target(sky);
        SetUniform4(sky, env, "m_vColor", 0.25f, 0.5f, 0.75f, 0.0f);
        UseFrame(FrameFrom(kOrthoFrame), c.withEnvironment ? env : 0);
        Render();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(Pixel(x, y)[k], c.expected[k]) << c.name;
    }
}

TEST_F(BkSceneTest, RaysWithNonFiniteDataAreNotTracedAndGoToTheirMissTarget)
{
    // `inf` is computed per pixel so that no constant folding can stand in for the renderer.
    struct Case { const char* name; const char* origin; const char* direction; const char* tmin; bool hits; };
    const Case cases[] = {
        {"finite", "o", "vec3(0.0, 0.0, -1.0)", "0.0", true},
        {"infinite origin", "vec3(inf, o.y, o.z)", "vec3(0.0, 0.0, -1.0)", "0.0", false},
        {"NaN origin", "vec3(o.x, o.y, inf - inf)", "vec3(0.0, 0.0, -1.0)", "0.0", false},
        {"infinite direction", "o", "vec3(0.0, -inf, -1.0)", "0.0", false},
        {"NaN direction", "o", "vec3(0.0, 0.0, (inf - inf))", "0.0", false},
        {"infinite tmin", "o", "vec3(0.0, 0.0, -1.0)", "-inf", false},
    };
    for (const Case& c : cases) {
        SetUpFrameBuffer(4, 4);
        const std::string frame = std::string("uniform primitive m_hEnvironment;\n"
                                              "void setup()\n{\n\tbk_OutputRayCount = 1;\n}\n"
                                              "void main()\n{\n"
                                              "\tfloat inf = (1.0/(bk_SamplePosition.x-bk_SamplePosition.x));\n"
                                              "\tvec2 p = ((bk_SamplePosition-vec2(bk_Viewport.x, bk_Viewport.y))/vec2(bk_Viewport.z, bk_Viewport.w));\n"
                                              "\tvec3 o = vec3(((p.x*2.0)-1.0), (1.0-(p.y*2.0)), 5.0);\n"
                                              "\tbkEmitRay(")
                                  + c.origin + ", " + c.direction + ", " + c.tmin + ", 100.0, m_hEnvironment);\n}\n";
        RenderRedQuadOverBlueSky(frame);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(Pixel(x, y)[0], c.hits ? 1.0f : 0.0f) << c.name << " at " << x << "," << y;
                EXPECT_EQ(Pixel(x, y)[2], c.hits ? 0.0f : 1.0f) << c.name << " at " << x << "," << y;
            }
    }
}

TEST_F(BkSceneTest, MissesSeeNoHitDataOfEarlierRays)
{
    // One worker renders the left tile (all hits) and then the right one (all misses).
    BKcontext single = BeginSingleWorker();
    SetUpFrameBuffer(32, 16);
    const char* const hitData =
        "void setup()\n{\n}\n"
        "void main()\n{\n\taccumulate(0, vec4(bk_Barycentrics, bk_HitDistance, 0.0));\n}\n";
    BKprogram program = RayFrom(hitData, false);
    BKprimitive env = Target(program);
    Quad(RayFrom(hitData), -1.0f, -1.0f, 0.0f, 1.0f, 0.0f);
    UseFrame(FrameFrom(kOrthoFrame), env);
    Render();
    EXPECT_GT(Pixel(3, 3)[2], 0.0f) << "the left half hits";
    for (int y = 0; y < 16; ++y)
        for (int x = 16; x < 32; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(Pixel(x, y)[k], 0.0f) << "miss at " << x << "," << y << " channel " << k;
    EndSingleWorker(single);
}

// Runs in a tile between its frame program and its rays: another thread stops the frame.
void StopFromTile(void* user)
{
    std::thread([ctx = *static_cast<BKcontext*>(user)] { BeamkitStopContext(ctx); }).join();
}

// A tile stopped before its rays keeps the frame program's samples in its worker's tile buffers,
// where no flush took them: the worker's next tile, in the next frame, starts from cleared
// buffers, not from those samples. One worker, so that the next frame's tile is its; a filter's
// apron, so that tiles add up in buffers of their own rather than in the frame's staging.
TEST_F(BkSceneTest, StoppedTileLeavesNoSamplesToTheNextFrame)
{
    BKcontext single = BeginSingleWorker();
    SetUpFrameBuffer(8, 8);
    const float table[4] = {1.0f, 0.5f, 0.5f, 0.25f};
    bkFrameParameter1f(BK_FILTER_RADIUS, 2.0f);
    bkFrameParameter1i(BK_FILTER_TABLE_SIZE, 2);
    bkFrameParameterfv(BK_FILTER_TABLE, table);
    bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0, BK_ATTACHMENT_FILTER, 1);
    const auto clear = [] {
        bkClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        bkClear(BK_COLOR_BUFFER_BIT);
    };
    RenderRedQuadOverBlueSky(kOrthoFrame);
    const std::vector<float> alone = images[0];
    ASSERT_GT(alone[3], 0.0f);

    clear();
    bkTestSetTileHook(&StopFromTile, &single);
    bkRenderFrame();
    bkTestSetTileHook(nullptr, nullptr);
    EXPECT_EQ(bkGetError(), BKenum{BK_FRAME_STOPPED});
    EXPECT_TRUE(std::all_of(images[0].begin(), images[0].end(), [](float v) { return v == 0.0f; }))
        << "the stopped frame left the picture alone";

    clear();
    Render();
    EXPECT_EQ(images[0], alone) << "the frame after the stopped one holds its own samples only";
    EndSingleWorker(single);
}

// A sphere of radius 0.8 as a latitude-longitude mesh with exact vertex normals.
void SphereMesh(std::vector<float>& pos, std::vector<float>& nrm, std::vector<std::uint32_t>& idx)
{
    const int rings = 48, segments = 96;
    for (int r = 0; r <= rings; ++r) {
        const float theta = kPi * static_cast<float>(r) / rings;
        for (int s = 0; s <= segments; ++s) {
            const float phi = 2.0f * kPi * static_cast<float>(s) / segments;
            const float n[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
            for (int k = 0; k < 3; ++k) {
                pos.push_back(0.8f * n[k]);
                nrm.push_back(n[k]);
            }
        }
    }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const std::uint32_t a = static_cast<std::uint32_t>(r * (segments + 1) + s), b = a + segments + 1;
            // Counter-clockwise seen from outside.
            idx.insert(idx.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
}

TEST_F(BkSceneTest, NormalColouredSphereMatchesTheAnalyticNormals)
{
    struct Case { const char* name; float scale[3]; float offset[3]; };
    const Case cases[] = {
        {"sphere at the origin", {1, 1, 1}, {0, 0, 0}},
        {"squashed and moved: normals through the inverse transpose", {1.0f, 0.5f, 1.0f}, {0.1f, 0.0f, 0.0f}},
    };
    const char* const normalColour =
        "varying vec3 Normal;\n"
        "void setup()\n{\n\tbk_OutputRayCount[0] = 1;\n}\n"
        "void main()\n{\n\taccumulate(0, vec4(((Normal*0.5)+vec3(0.5)), 0.0));\n}\n";
    for (const Case& c : cases) {
        SetUpFrameBuffer(32, 32);
        std::vector<float> pos, nrm;
        std::vector<std::uint32_t> idx;
        SphereMesh(pos, nrm, idx);
        BKprimitive sphere = Mesh(RayFrom(normalColour), pos, idx, nrm);
        const float m[16] = {c.scale[0], 0, 0, 0, 0, c.scale[1], 0, 0, 0, 0, c.scale[2], 0, c.offset[0], c.offset[1], c.offset[2], 1};
        bkBindPrimitive(BK_PRIMITIVE, sphere);
        bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, m);
        UseFrame(FrameFrom(kOrthoFrame), 0);
        Render();
        int checked = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                // Object-space position of the pixel centre on the ellipsoid.
                const float ox = (WorldX(x) - c.offset[0]) / c.scale[0], oy = (WorldY(y) - c.offset[1]) / c.scale[1];
                const float rr = ox * ox + oy * oy;
                const float* p = Pixel(x, y);
                if (rr > 0.82f * 0.82f) {
                    EXPECT_EQ(p[0], 0.0f) << c.name << " outside at " << x << "," << y;
                    continue;
                }
                if (rr > 0.75f * 0.75f)
                    continue; // the silhouette follows the tessellation
                const float oz = std::sqrt(0.64f - rr);
                // World normal = inverse transpose of the scale times the object normal.
                float n[3] = {ox / c.scale[0], oy / c.scale[1], oz / c.scale[2]};
                const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(p[k], n[k] / len * 0.5f + 0.5f, 0.02f) << c.name << " channel " << k << " at " << x << "," << y;
                ++checked;
            }
        EXPECT_GT(checked, 100) << c.name;
    }
}

TEST_F(BkSceneTest, GeometricNormalAndFrontFaceFollowWindingAndMirroring)
{
    struct Case { const char* name; BKenum frontFace; float xScale; float normalZ; float front; };
    const Case cases[] = {
        {"counter-clockwise toward the camera", BK_CCW, 1.0f, 1.0f, 1.0f},
        {"clockwise front face", BK_CW, 1.0f, -1.0f, 0.0f},
        {"mirrored and declared clockwise", BK_CW, -1.0f, 1.0f, 1.0f},
        {"mirrored, counter-clockwise", BK_CCW, -1.0f, -1.0f, 0.0f},
    };
    const char* const geometric =
        "void setup()\n{\n\tbk_OutputRayCount[0] = 1;\n}\n"
        "void main()\n{\n\taccumulate(0, vec4(bk_GeometricNormal, ((bk_FrontFacing) ? (1.0) : (0.0))));\n}\n";
    for (const Case& c : cases) {
        SetUpFrameBuffer(4, 4);
        BKprimitive quad = Quad(RayFrom(geometric), -1.0f, -1.0f, 1.0f, 1.0f, 0.0f);
        bkBindPrimitive(BK_PRIMITIVE, quad);
        bkFrontFace(c.frontFace);
        const float m[16] = {c.xScale, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, m);
        UseFrame(FrameFrom(kOrthoFrame), 0);
        Render();
        const float* p = Pixel(1, 2);
        EXPECT_NEAR(p[0], 0.0f, 1e-6f) << c.name;
        EXPECT_NEAR(p[1], 0.0f, 1e-6f) << c.name;
        EXPECT_NEAR(p[2], c.normalZ, 1e-6f) << c.name;
        EXPECT_EQ(p[3], 1.0f + c.front) << c.name << " (weight 1 plus the front-facing flag)";
    }
}

TEST_F(BkSceneTest, ShadowRaysReachTheirTargetOnlyWhenUnoccluded)
{
    // Ground in view, lit along +x; a blocker outside the view at x = 3 covers y in [0, 2].
    const char* const ground =
        "uniform primitive m_hAccumulator;\n"
        "rayattribute vec3 color;\n"
        "void setup()\n{\n\tbk_OutputRayCount[0] = 1;\n}\n"
        "void main()\n{\n\tcolor = vec3(0.0, 1.0, 0.0);\n"
        "\tbkEmitShadowRay(bk_HitPosition, vec3(1.0, 0.0, 0.0), 0.001, 100.0, m_hAccumulator);\n}\n";
    const char* const accumulator =
        "rayattribute vec3 color;\n"
        "void setup()\n{\n\tbk_OutputRayCount[0] = 1;\n}\n"
        "void main()\n{\n\taccumulate(0, color);\n}\n";
    struct Case { const char* name; bool occluder; bool visible; bool upperShadowed; };
    const Case cases[] = {
        {"blocker casts its shadow", true, true, true},
        {"blocker that is no occluder", false, true, false},
        {"invisible blocker", true, false, false},
    };
    for (const Case& c : cases) {
        SetUpFrameBuffer(8, 8);
        BKprogram groundProgram = RayFrom(ground);
        BKprimitive target = Target(RayFrom(accumulator, false));
        BKprimitive plane = Quad(groundProgram, -1, -1, 1, 1, 0);
        bkBindPrimitive(BK_PRIMITIVE, plane);
        bkUniformp(bkGetUniformLocation(groundProgram, "m_hAccumulator"), target);
        BKprimitive blocker = Mesh(RayFrom(kAccumulateColor), {3, 0, -1, 3, 2, -1, 3, 2, 1, 3, 0, 1}, {0, 1, 2, 0, 2, 3});
        bkBindPrimitive(BK_PRIMITIVE, blocker);
        bkPrimitiveParameter1i(BK_PRIMITIVE, BK_PRIMITIVE_OCCLUDER, c.occluder ? 1 : 0);
        bkPrimitiveParameter1i(BK_PRIMITIVE, BK_PRIMITIVE_VISIBLE, c.visible ? 1 : 0);
        UseFrame(FrameFrom(kOrthoFrame), 0);
        Render();
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool shadowed = c.upperShadowed && WorldY(y) > 0.0f;
                EXPECT_EQ(Pixel(x, y)[1], shadowed ? 0.0f : 1.0f) << c.name << " at " << x << "," << y;
                EXPECT_EQ(Pixel(x, y)[3], 1.0f) << "a vec3 accumulate leaves the weight alone";
            }
        BKint64 shadowRays = 0;
        bkGetLongv(BK_STAT_SHADOW_RAYS, &shadowRays);
        EXPECT_GE(shadowRays, 64) << c.name;
    }
}

TEST_F(BkSceneTest, FilterTableSpreadsOneSampleOverItsFootprint)
{
    const char* const single =
        "uniform int m_iX;\nuniform int m_iY;\n"
        "void setup()\n{\n\tbk_OutputRayCount = 0;\n}\n"
        "void main()\n{\n\tif (((bk_FragCoord.x==m_iX)&&(bk_FragCoord.y==m_iY)))\n\t\taccumulate(0, vec4(1.0, 2.0, 3.0, 1.0));\n}\n";
    struct Case { const char* name; int x, y; bool filter; };
    const Case cases[] = {
        {"inside a tile", 3, 5, true},
        {"on a tile corner: the footprint crosses four tiles", 15, 16, true},
        {"at the image corner: the footprint is clipped", 0, 0, true},
        {"filtering off for the attachment", 20, 7, false},
    };
    const float table[4] = {1.0f, 0.5f, 0.5f, 0.25f}; // n = 2, radius 2: step 1 pixel
    for (const Case& c : cases) {
        SetUpFrameBuffer(32, 24);
        bkFrameParameter1f(BK_FILTER_RADIUS, 2.0f);
        bkFrameParameter1i(BK_FILTER_TABLE_SIZE, 2);
        bkFrameParameterfv(BK_FILTER_TABLE, table);
        bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0, BK_ATTACHMENT_FILTER, c.filter ? 1 : 0);
        BKprogram frame = FrameFrom(single);
        UseFrame(frame, 0);
        bkUniform1i(bkGetUniformLocation(frame, "m_iX"), c.x);
        bkUniform1i(bkGetUniformLocation(frame, "m_iY"), c.y);
        Render();
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x) {
                const int dx = std::abs(x - c.x), dy = std::abs(y - c.y);
                float w = 0.0f;
                if (!c.filter)
                    w = dx == 0 && dy == 0 ? 1.0f : 0.0f;
                else if (dx < 2 && dy < 2)
                    w = table[dy * 2 + dx];
                const float* p = Pixel(x, y);
                EXPECT_EQ(p[0], w) << c.name << " at " << x << "," << y;
                EXPECT_EQ(p[2], 3.0f * w) << c.name << " at " << x << "," << y;
                EXPECT_EQ(p[3], w) << c.name << ": alpha carries the weight";
            }
    }
}

// Samples off their pixels' centres, two a pixel (one moved across tile edges), spread by a
// filter table with negative lobes and zero entries: the footprints added row by row within a
// tile's buffer give the very bits the general per-pixel loop gives, and a sample of infinite
// value leaves the pixels its zero weights fall on as they were (no infinity times zero).
TEST_F(BkSceneTest, FilteredSamplesAddTheSameBitsRowByRowAsPixelByPixel)
{
    const char* const frame =
        "void setup()\n{\n\tbk_OutputRayCount = 0;\n}\n"
        "void main()\n{\n"
        "\tivec2 c = bk_FragCoord;\n"
        "\tfloat a = (float(c.x-((c.x/7)*7))/7.0);\n"
        "\tfloat b = (float(c.y-((c.y/5)*5))/5.0);\n"
        "\tvec2 p = vec2(((float(c.x)+0.13)+(a*0.71)), ((float(c.y)+0.29)+(b*0.67)));\n"
        "\tbool odd = ((c.x==9)&&(c.y==9));\n"
        "\tbk_SamplePosition = (odd ? vec2(10.5, 9.5) : p);\n"
        "\tfloat big = (odd ? (1.0/(a-a)) : 1.0);\n"
        "\taccumulate(0, vec4((1.0+(a*3.1))*big, (0.1+(b*7.3)), (((a*b)*1000.0)+0.3), 1.0));\n"
        "\tbk_SamplePosition = (p+vec2(1.7, -2.3));\n"
        "\taccumulate(0, vec4(0.3, (123.456+a), (0.001*b), 0.5));\n"
        "}\n";
    // Radius 1.9 in 15 steps (a step with no exact reciprocal): a Mitchell-Netravali kernel
    // (B = C = 1/3), the column of distances about 1 and the last row zero. The infinite sample
    // sits on pixel (10, 9)'s centre: columns 9 and 11 lie at distance 1, in the zero column.
    constexpr int kN = 15;
    constexpr float kRadius = 1.9f;
    const float step = kRadius / static_cast<float>(kN);
    const auto mitchell = [](float x) {
        x = std::fabs(x);
        const float b = 1.0f / 3.0f, c = 1.0f / 3.0f;
        if (x < 1.0f)
            return ((12.0f - 9.0f * b - 6.0f * c) * x * x * x + (-18.0f + 12.0f * b + 6.0f * c) * x * x + (6.0f - 2.0f * b)) / 6.0f;
        if (x < 2.0f)
            return ((-b - 6.0f * c) * x * x * x + (6.0f * b + 30.0f * c) * x * x + (-12.0f * b - 48.0f * c) * x + (8.0f * b + 24.0f * c)) / 6.0f;
        return 0.0f;
    };
    std::vector<float> table(kN * kN);
    int negative = 0;
    for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kN; ++j) {
            const float w = j == 8 || i == kN - 1 ? 0.0f : mitchell(step * static_cast<float>(i)) * mitchell(step * static_cast<float>(j));
            table[static_cast<std::size_t>(i * kN + j)] = w;
            negative += w < 0.0f;
        }
    ASSERT_GT(negative, 0);
    constexpr int kW = 50, kH = 37;
    const auto picture = [&](bool footprints) {
        SetUpFrameBuffer(kW, kH);
        bkFrameParameter1f(BK_FILTER_RADIUS, kRadius);
        bkFrameParameter1i(BK_FILTER_TABLE_SIZE, kN);
        bkFrameParameterfv(BK_FILTER_TABLE, table.data());
        bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0, BK_ATTACHMENT_FILTER, 1);
        UseFrame(FrameFrom(frame), 0);
        bkTestUseFootprintSplats(footprints ? BK_TRUE : BK_FALSE);
        Render();
        Render();
        bkTestUseFootprintSplats(BK_TRUE);
        return images[0];
    };
    const std::vector<float> general = picture(false), rows = picture(true);
    ASSERT_EQ(general.size(), rows.size());
    int infinite = 0, finite = 0;
    for (std::size_t w = 0; w < general.size(); ++w) {
        ASSERT_EQ(std::memcmp(&general[w], &rows[w], sizeof(float)), 0) << "pixel " << w / 4 % kW << "," << w / 4 / kW << ", component " << w % 4;
        (std::isfinite(rows[w]) ? finite : infinite) += 1;
    }
    // The infinite sample reaches its own column's three pixels within the radius, and no others.
    EXPECT_EQ(infinite, 3);
    EXPECT_GT(finite, kW * kH * 3);
}

// An attachment that no tile adds to (an output the frame's programs do not write) is not staged
// and goes in untouched, and one that some tiles add to goes in where they did: the pixels of tiles
// that add nothing keep their bits, a cleared -0 too (adding the staging's +0 would have made it
// +0). With a filter's apron on the first attachment and without, and the same bits on one worker
// (adding up in staging) and on several.
TEST_F(BkSceneTest, AttachmentsOrTilesNothingAddsToKeepTheirBits)
{
    // The second attachment gets samples left of x = 21 only: the first two 16-pixel tiles of a
    // row add to it, the third not.
    const char* const frame =
        "void setup()\n{\n\tbk_OutputRayCount = 0;\n}\n"
        "void main()\n{\n\taccumulate(0, vec4(1.0, 2.0, 3.0, 1.0));\n"
        "\tif ((bk_FragCoord.x<21))\n\t\taccumulate(1, vec4(0.5));\n}\n";
    const float table[4] = {1.0f, 0.5f, 0.5f, 0.25f};
    constexpr int kW = 40, kH = 24;
    const float negativeZero = -0.0f;
    for (const bool filtered : {false, true}) {
        std::vector<std::vector<std::vector<float>>> pictures;
        for (const BKint64 threads : {1, 8}) {
            SCOPED_TRACE(::testing::Message() << (filtered ? "filtered" : "unfiltered") << ", " << threads << " threads");
            const BKint64 attributes[] = {BK_CONTEXT_THREADS, threads, 0};
            BKcontext c = BeamkitCreateContext(attributes, nullptr, nullptr);
            ASSERT_NE(BeamkitSetCurrentContext(c), 0);
            made.clear(); // they belong to the previous context
            SetUpFrameBuffer(kW, kH, 3);
            if (filtered) {
                bkFrameParameter1f(BK_FILTER_RADIUS, 2.0f);
                bkFrameParameter1i(BK_FILTER_TABLE_SIZE, 2);
                bkFrameParameterfv(BK_FILTER_TABLE, table);
            }
            for (int i = 0; i < 3; ++i)
                bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0 + static_cast<BKenum>(i), BK_ATTACHMENT_FILTER,
                                                   filtered && i == 0 ? 1 : 0);
            bkClearColor(-0.0f, -0.0f, -0.0f, -0.0f);
            bkClear(BK_COLOR_BUFFER_BIT);
            UseFrame(FrameFrom(frame), 0);
            Render();
            Render();
            int wrong = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    for (int k = 0; k < 4; ++k) {
                        if (!filtered)
                            wrong += Pixel(x, y, 0)[k] != 2.0f * (k < 3 ? static_cast<float>(k + 1) : 1.0f);
                        const float second = Pixel(x, y, 1)[k];
                        if (x < 21)
                            wrong += second != 1.0f;
                        else if (x >= 32)
                            wrong += std::memcmp(&second, &negativeZero, 4) != 0;
                        else
                            wrong += second != 0.0f; // a tile that added to it: +0 or -0
                        wrong += std::memcmp(&Pixel(x, y, 2)[k], &negativeZero, 4) != 0;
                    }
            EXPECT_EQ(wrong, 0);
            if (filtered) {
                EXPECT_GT(Pixel(20, 12, 0)[3], 2.0f) << "the filter spreads samples";
            }
            pictures.push_back(images);
            BeamkitDestroyContext(c);
        }
        for (std::size_t a = 0; a < 3; ++a)
            EXPECT_EQ(std::memcmp(pictures[0][a].data(), pictures[1][a].data(), pictures[0][a].size() * 4), 0)
                << (filtered ? "filtered" : "unfiltered") << ": attachment " << a << " differs between 1 and 8 threads";
    }
    ASSERT_NE(BeamkitSetCurrentContext(context), 0);
}

TEST_F(BkSceneTest, BlendModesCombineEveryAccumulateWithWhatIsThere)
{
    SetUpFrameBuffer(4, 4, 4);
    const BKenum modes[4] = {BK_BLEND_ADD, BK_BLEND_MULTIPLY, BK_BLEND_MIN, BK_BLEND_MAX};
    for (int i = 0; i < 4; ++i)
        bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0 + static_cast<BKenum>(i), BK_ATTACHMENT_BLEND_MODE, static_cast<BKint>(modes[i]));
    bkClearColor(2.0f, 2.0f, 2.0f, 2.0f);
    bkClear(BK_COLOR_BUFFER_BIT);
    const char* const frame =
        "void setup()\n{\n\tbk_OutputRayCount = 0;\n}\n"
        "void main()\n{\n"
        "\tfor (int i = 0; (i<4); i++)\n\t{\n\t\taccumulate(i, vec4(0.5));\n\t\taccumulate(i, vec4(0.25));\n\t}\n"
        "\taccumulate(7, vec4(9.0));\n\taccumulate(-1, vec4(9.0));\n\taccumulate(99, vec4(9.0));\n"
        "}\n";
    UseFrame(FrameFrom(frame), 0);
    Render();
    const float expected[4] = {2.75f, 0.25f, 0.25f, 2.0f};
    for (int i = 0; i < 4; ++i)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(Pixel(x, y, i)[k], expected[i]) << "attachment " << i;
    Render();
    EXPECT_EQ(Pixel(0, 0, 0)[0], 3.5f) << "the next frame adds on top";
    EXPECT_EQ(Pixel(0, 0, 1)[0], 0.03125f) << "and multiplies on top";
}

TEST_F(BkSceneTest, RaysBeyondTheDepthLimitAreDropped)
{
    // The miss program emits again without a miss target: the new ray inherits this one's.
    const char* const again =
        "void setup()\n{\n\tbk_OutputRayCount[0] = 1;\n}\n"
        "void main()\n{\n\taccumulate(0, vec4(1.0, float(bk_RayDepth), 0.0, 0.0));\n"
        "\tbkEmitRay(bk_RayOrigin, bk_RayDirection, 0.0, 1.0);\n}\n";
    for (int limit : {0, 1, 3, 8}) {
        SetUpFrameBuffer(2, 2);
        BKprimitive env = Target(RayFrom(again, false));
        UseFrame(FrameFrom(kOrthoFrame), env);
        bkFrameParameter1i(BK_RAY_DEPTH_LIMIT, limit);
        Render();
        EXPECT_EQ(Pixel(1, 1)[0], static_cast<float>(limit)) << "invocations at limit " << limit;
        EXPECT_EQ(Pixel(1, 1)[1], static_cast<float>(limit * (limit + 1) / 2)) << "depths 1.." << limit;
    }
}

TEST_F(BkSceneTest, RunawayEmissionsAreCutAtTheStreamBudget)
{
    // One pixel emits a million unoccluded shadow rays: far more than a worker's 32 MB of streams.
    SetUpFrameBuffer(1, 1);
    const char* const frame =
        "uniform primitive m_hTarget;\n"
        "void setup()\n{\n}\n"
        "void main()\n{\n\tfor (int i = 0; (i<1000000); i++)\n"
        "\t\tbkEmitShadowRay(vec3(0.0), vec3(0.0, 0.0, 1.0), 0.0, 1.0, m_hTarget);\n}\n";
    BKprimitive target = Target(RayFrom("void setup()\n{\n}\nvoid main()\n{\n\taccumulate(0, vec4(1.0));\n}\n", false));
    BKprogram program = FrameFrom(frame);
    UseFrame(program, 0);
    bkUniformp(bkGetUniformLocation(program, "m_hTarget"), target);
    Render();
    EXPECT_GT(Pixel(0, 0)[0], 100000.0f) << "rays within the budget are traced and shaded";
    EXPECT_LT(Pixel(0, 0)[0], 1000000.0f) << "the rest are dropped";
}

TEST_F(BkSceneTest, PrefixRayShadesItsFirstHitWithTheOverrideProgram)
{
    SetUpFrameBuffer(8, 8);
    const char* const frame =
        "uniform primitive m_hPrefix;\nuniform primitive m_hEnvironment;\n"
        "void setup()\n{\n\tbk_OutputRayCount = 1;\n}\n"
        "void main()\n{\n"
        "\tvec2 p = ((bk_SamplePosition-vec2(bk_Viewport.x, bk_Viewport.y))/vec2(bk_Viewport.z, bk_Viewport.w));\n"
        "\tbkEmitPrefixRay(vec3(((p.x*2.0)-1.0), (1.0-(p.y*2.0)), 5.0), vec3(0.0, 0.0, -1.0), 0.0, 100.0, m_hPrefix, m_hEnvironment);\n"
        "}\n";
    const char* const depth =
        "uniform primitive m_hQuad;\nuniform primitive m_hSelf;\n"
        "void setup()\n{\n\tbk_OutputRayCount[0] = 1;\n}\n"
        "void main()\n{\n\taccumulate(0, vec4(bk_HitDistance, (((bk_HitPrimitive==m_hQuad)) ? (1.0) : (0.0)), "
        "(((bk_ThisPrimitive==m_hSelf)) ? (1.0) : (0.0)), 1.0));\n}\n";
    BKprogram surface = RayFrom(kAccumulateColor);
    BKprimitive quad = Quad(surface, -0.5f, -1.0f, 1.0f, 1.0f, 0.0f);
    SetUniform4(surface, quad, "m_vColor", 0, 0, 100, 0);
    BKprogram prefixProgram = RayFrom(depth, false);
    BKprimitive prefix = Target(prefixProgram);
    bkUniformp(bkGetUniformLocation(prefixProgram, "m_hQuad"), quad);
    bkUniformp(bkGetUniformLocation(prefixProgram, "m_hSelf"), prefix);
    BKprogram sky = RayFrom(kAccumulateColor, false);
    BKprimitive env = Target(sky);
    SetUniform4(sky, env, "m_vColor", -1, 0, 0, 1);
    BKprogram frameProgram = FrameFrom(frame);
    UseFrame(frameProgram, env);
    bkUniformp(bkGetUniformLocation(frameProgram, "m_hPrefix"), prefix);
    Render();
    for (int x = 0; x < 8; ++x) {
        const float* p = Pixel(x, 3);
        if (WorldX(x) > -0.5f) {
            EXPECT_FLOAT_EQ(p[0], 5.0f) << x;
            EXPECT_EQ(p[1], 1.0f) << "bk_HitPrimitive is the quad";
            EXPECT_EQ(p[2], 1.0f) << "bk_ThisPrimitive is the override";
        } else {
            EXPECT_EQ(p[0], -1.0f) << "missed: the miss target ran";
        }
        EXPECT_EQ(p[3], 1.0f);
    }
}

TEST_F(BkSceneTest, TexturesSampleAsTheirParametersSay)
{
    const char* const frame =
        "uniform sampler2D m_sTex;\nuniform vec2 m_vUV;\nuniform float m_fLod;\n"
        "void setup()\n{\n\tbk_OutputRayCount = 0;\n}\n"
        "void main()\n{\n\tif ((m_fLod<0.0))\n\t\taccumulate(0, texture2D(m_sTex, m_vUV));\n"
        "\telse\n\t\taccumulate(0, texture2DLod(m_sTex, m_vUV, m_fLod));\n}\n";
    // Red, green / blue, white.
    const unsigned char texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    struct Case { const char* name; BKint filter; BKint wrap; float u, v, lod; float rgb[3]; };
    const Case cases[] = {
        {"nearest, first texel", BK_NEAREST, BK_REPEAT, 0.25f, 0.25f, -1, {1, 0, 0}},
        {"nearest, second row", BK_NEAREST, BK_REPEAT, 0.75f, 0.75f, -1, {1, 1, 1}},
        {"nearest, repeat", BK_NEAREST, BK_REPEAT, 1.25f, 0.25f, -1, {1, 0, 0}},
        {"nearest, clamp to edge", BK_NEAREST, BK_CLAMP_TO_EDGE, 1.25f, 0.25f, -1, {0, 1, 0}},
        {"nearest, mirrored", BK_NEAREST, BK_MIRRORED_REPEAT, 1.25f, 0.25f, -1, {0, 1, 0}},
        {"bilinear between two texels", BK_LINEAR, BK_REPEAT, 0.5f, 0.25f, -1, {0.5f, 0.5f, 0}},
        {"bilinear wrapping round", BK_LINEAR, BK_REPEAT, 0.0f, 0.25f, -1, {0.5f, 0.5f, 0}},
        {"bilinear clamped", BK_LINEAR, BK_CLAMP_TO_EDGE, 0.0f, 0.25f, -1, {1, 0, 0}},
        // 8-bit colours are averaged in linear light: half of each channel's light, sRGB 0.7354.
        {"generated mip level 1", BK_NEAREST, BK_REPEAT, 0.25f, 0.25f, 1.0f, {0.735356927f, 0.735356927f, 0.735356927f}},
    };
    for (const Case& c : cases) {
        SetUpFrameBuffer(1, 1);
        BKtexture tex = NewTexture();
        bkBindTexture(BK_TEXTURE_2D, tex);
        bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, 2, 2, 0, BK_RGBA, BK_UNSIGNED_BYTE, texels);
        bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_MAG_FILTER, c.filter);
        bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_MIN_FILTER, c.lod >= 0 ? BK_NEAREST_MIPMAP_NEAREST : c.filter);
        bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_WRAP_S, c.wrap);
        bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_WRAP_T, c.wrap);
        if (c.lod >= 0)
            bkGenerateMipmap(BK_TEXTURE_2D);
        BKprogram program = FrameFrom(frame);
        UseFrame(program, 0);
        bkUniformt(bkGetUniformLocation(program, "m_sTex"), tex);
        const float uv[2] = {c.u, c.v};
        bkUniform2fv(bkGetUniformLocation(program, "m_vUV"), 1, uv);
        bkUniform1f(bkGetUniformLocation(program, "m_fLod"), c.lod);
        Render();
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(Pixel(0, 0)[k], c.rgb[k], 1e-6f) << c.name << " channel " << k;
        EXPECT_EQ(Pixel(0, 0)[3], 1.0f) << c.name;
    }
}

TEST_F(BkSceneTest, ClientStorageTexturesAreReadLive)
{
    SetUpFrameBuffer(1, 1);
    std::vector<float> memory = {0.1f, 0.2f, 0.3f, 1.0f};
    BKtexture tex = NewTexture();
    bkBindTexture(BK_TEXTURE_2D, tex);
    bkPixelStorei(BK_CLIENT_STORAGE, 1);
    bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, 1, 1, 0, BK_RGBA, BK_FLOAT, memory.data());
    bkPixelStorei(BK_CLIENT_STORAGE, 0);
    bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_MAG_FILTER, BK_NEAREST);
    BKprogram program = FrameFrom("uniform sampler2D m_sTex;\nvoid setup()\n{\n}\nvoid main()\n{\n\taccumulate(0, texture2D(m_sTex, vec2(0.5)));\n}\n");
    UseFrame(program, 0);
    bkUniformt(bkGetUniformLocation(program, "m_sTex"), tex);
    Render();
    EXPECT_FLOAT_EQ(Pixel(0, 0)[0], 0.1f);
    memory[0] = 0.5f; // the caller changes its memory; no upload follows
    bkClear(BK_COLOR_BUFFER_BIT);
    Render();
    EXPECT_FLOAT_EQ(Pixel(0, 0)[0], 0.5f);
}

TEST_F(BkSceneTest, ViewportBeyondTheAttachmentsRendersOnlyTheirPixels)
{
    // Each pixel records its own coordinates; the viewport reaches far past the 6 x 5 image.
    const char* const frame =
        "void setup()\n{\n}\n"
        "void main()\n{\n\taccumulate(0, vec4(float(bk_FragCoord.x), float(bk_FragCoord.y), float(bk_Viewport.z), 1.0));\n}\n";
    struct Case { const char* name; BKint x, y; BKsizei w, h; };
    const Case cases[] = {
        {"huge viewport", 0, 0, 2000000000, 2000000000},
        {"offset to the left and above", -3, -2, 6, 5},
        {"entirely outside", 10, 10, 4, 4},
    };
    for (const Case& c : cases) {
        SetUpFrameBuffer(6, 5);
        UseFrame(FrameFrom(frame), 0);
        bkViewport(c.x, c.y, c.w, c.h);
        Render();
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                const bool inside = x >= c.x && y >= c.y && x < c.x + static_cast<long long>(c.w) && y < c.y + static_cast<long long>(c.h);
                const float* p = Pixel(x, y);
                EXPECT_EQ(p[3], inside ? 1.0f : 0.0f) << c.name << " at " << x << "," << y;
                if (inside) {
                    EXPECT_EQ(p[0], static_cast<float>(x)) << c.name;
                    EXPECT_EQ(p[1], static_cast<float>(y)) << c.name;
                    EXPECT_EQ(p[2], static_cast<float>(c.w)) << c.name << ": bk_Viewport is the caller's";
                }
            }
    }
}

TEST_F(BkSceneTest, OneStructurePerMeshRebuiltOnlyWhenItsDataChanges)
{
    SetUpFrameBuffer(4, 4);
    BKprogram surface = RayFrom(kAccumulateColor);
    const std::vector<float>& pos = kViewQuadPositions;
    const std::vector<std::uint32_t>& idx = kViewQuadIndices;
    BKprimitive a = Mesh(surface, pos, idx);
    // A second primitive drawing the same buffers, as instances and partitions do.
    BKprimitive b = NewPrimitive();
    made.push_back(b);
    bkBindPrimitive(BK_PRIMITIVE, b);
    bkUseProgram(surface);
    bkDrawVertexAttribIndices(BK_TRIANGLES, 6);
    const BKint loc = bkGetAttribLocation(surface, "a_Position");
    bkVertexAttribBuffer(loc, 3, BK_FLOAT, BK_FALSE, 12, 0);         // the buffers still bound
    bkVertexAttribIndicesBuffer(loc, BK_UNSIGNED_INT, 4, 0);
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -2, 1};
    bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, moved);
    UseFrame(FrameFrom(kOrthoFrame), 0);
    Render();
    const rt::Scene& scene = State().renderer->SceneState();
    EXPECT_EQ(scene.MeshCount(), 1u);
    EXPECT_EQ(scene.InstanceCount(), 2u);
    const std::uint64_t builds = scene.Builds();

    Render();
    EXPECT_EQ(scene.Builds(), builds) << "nothing changed, nothing is built";

    const float further[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -3, 1};
    bkBindPrimitive(BK_PRIMITIVE, b);
    bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, further);
    Render();
    EXPECT_EQ(scene.Builds(), builds + 1) << "a transform rebuilds the top level only";
    EXPECT_EQ(scene.MeshCount(), 1u);

    const float lifted[12] = {-1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1};
    bkBufferSubData(BK_ARRAY_BUFFER, 0, sizeof lifted, lifted);
    Render();
    EXPECT_EQ(scene.Builds(), builds + 3) << "new vertex data: the mesh and the top level";
    EXPECT_EQ(scene.MeshCount(), 1u) << "the old structure is let go";

    bkBindPrimitive(BK_PRIMITIVE, a);
    bkPrimitiveParameter1i(BK_PRIMITIVE, BK_PRIMITIVE_VISIBLE, 0);
    Render();
    EXPECT_EQ(scene.InstanceCount(), 1u);
}

// Embree builds from the runtime buffers themselves where it can take them as they are: a mesh's
// positions and triangles live once, in its buffers. The structure holds the buffers' blocks, so a
// buffer given new data or deleted never leaves it pointing at freed memory; the next frame
// builds from what the buffers hold then.
TEST_F(BkSceneTest, AMeshSharesItsBuffersWithTheStructureAndOutlivesNoneOfThem)
{
    SetUpFrameBuffer(4, 4);
    BKprogram surface = RayFrom(kAccumulateColor);
    const std::vector<float>& pos = kViewQuadPositions;
    const std::vector<std::uint32_t>& idx = kViewQuadIndices;
    Mesh(surface, pos, idx);
    BKbuffer vertexHandle = bkGetBuffer(BK_ARRAY_BUFFER_BINDING);
    BKbuffer indexHandle = bkGetBuffer(BK_ELEMENT_ARRAY_BUFFER_BINDING);
    const auto* vertexBuffer = reinterpret_cast<const api::Buffer*>(vertexHandle);
    const auto* indexBuffer = reinterpret_cast<const api::Buffer*>(indexHandle);
    UseFrame(FrameFrom(kOrthoFrame), 0);
    Render();
    const rt::Scene& scene = State().renderer->SceneState();
    ASSERT_EQ(scene.InstanceCount(), 1u);
    std::shared_ptr<rt::Mesh> first = scene.InstanceOf(0)->mesh;
    EXPECT_TRUE(first->vertices.Shared());
    EXPECT_TRUE(first->indices.Shared());
    EXPECT_EQ(static_cast<const void*>(first->vertices.data()), static_cast<const void*>(vertexBuffer->storage.Data()))
        << "the positions are copied for Embree";
    EXPECT_EQ(static_cast<const void*>(first->indices.data()), static_cast<const void*>(indexBuffer->storage.Data()))
        << "the triangles are copied for Embree";
    EXPECT_EQ(first->vertices.size(), pos.size() + 1) << "with the padding float of a wide load";
    EXPECT_EQ(first->indices.size(), idx.size());
    EXPECT_EQ(first->vertices[pos.size()], 0.0f);

    // New data of the same size, as a mesh sent again brings: the old structure still reads the
    // old block, the next frame's structure the new one.
    const std::vector<float> lifted = {-1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1};
    bkBindBuffer(BK_ARRAY_BUFFER, vertexHandle);
    bkBufferData(BK_ARRAY_BUFFER, static_cast<BKsizeiptr>(lifted.size() * 4), lifted.data(), BK_STATIC_DRAW);
    for (std::size_t i = 0; i < pos.size(); ++i)
        ASSERT_EQ(first->vertices[i], pos[i]) << i;
    Render();
    std::shared_ptr<rt::Mesh> second = scene.InstanceOf(0)->mesh;
    ASSERT_NE(second, first);
    EXPECT_EQ(static_cast<const void*>(second->vertices.data()), static_cast<const void*>(vertexBuffer->storage.Data()));
    for (std::size_t i = 0; i < lifted.size(); ++i)
        EXPECT_EQ(second->vertices[i], lifted[i]) << i;

    // Deleted buffers: the structure built from them keeps their blocks until it goes, and the
    // next frame leaves the primitive out.
    bkDeleteBuffers(1, &vertexHandle);
    bkDeleteBuffers(1, &indexHandle);
    EXPECT_TRUE(vertexBuffer->storage.Empty());
    for (std::size_t i = 0; i < lifted.size(); ++i)
        ASSERT_EQ(second->vertices[i], lifted[i]) << i;
    for (std::size_t i = 0; i < idx.size(); ++i)
        ASSERT_EQ(second->indices[i], idx[i]) << i;
    Render();
    EXPECT_EQ(scene.InstanceCount(), 0u);
    EXPECT_EQ(scene.MeshCount(), 0u);
}

// A buffer mapped for writing may be written before its unmap tells the runtime: a frame rendered
// meanwhile must not trace from it in place, or a hit would follow whatever index the caller has
// written so far. The structure is built again from a checked copy, and shared once more after
// the unmap.
TEST_F(BkSceneTest, AMeshStopsSharingABufferMappedForWriting)
{
    SetUpFrameBuffer(4, 4);
    BKprogram surface = RayFrom(kAccumulateColor);
    const std::vector<float>& pos = kViewQuadPositions;
    const std::vector<std::uint32_t>& idx = kViewQuadIndices;
    SetUniform4(surface, Mesh(surface, pos, idx), "m_vColor", 1, 0, 0, 1);
    UseFrame(FrameFrom(kOrthoFrame), 0);
    Render();
    const rt::Scene& scene = State().renderer->SceneState();
    ASSERT_EQ(scene.InstanceCount(), 1u);
    ASSERT_TRUE(scene.InstanceOf(0)->mesh->indices.Shared());

    auto* mapped = static_cast<std::uint32_t*>(bkMapBuffer(BK_ELEMENT_ARRAY_BUFFER, BK_WRITE_ONLY));
    ASSERT_NE(mapped, nullptr);
    Render();
    ASSERT_EQ(scene.InstanceCount(), 1u);
    std::shared_ptr<rt::Mesh> copied = scene.InstanceOf(0)->mesh;
    EXPECT_FALSE(copied->indices.Shared()) << "a frame traces from a buffer mapped for writing";
    // Written halfway, as a caller filling the buffer would leave it: the copy keeps what was
    // checked, so every pixel is still the quad's.
    for (std::size_t i = 0; i < idx.size(); ++i)
        mapped[i] = 0x7FFFFFF0u + static_cast<std::uint32_t>(i);
    Render();
    EXPECT_EQ(scene.InstanceOf(0)->mesh, copied);
    for (std::size_t i = 0; i < idx.size(); ++i)
        EXPECT_EQ(copied->indices[i], idx[i]) << i;
    EXPECT_GT(Pixel(0, 0)[0], 0.0f);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(Pixel(x, y)[0], Pixel(0, 0)[0]) << x << "," << y;

    std::memcpy(mapped, idx.data(), idx.size() * 4);
    ASSERT_EQ(bkUnmapBuffer(BK_ELEMENT_ARRAY_BUFFER), BK_TRUE);
    Render();
    EXPECT_TRUE(scene.InstanceOf(0)->mesh->indices.Shared()) << "shared again once unmapped";
}

// Where Embree cannot take the buffers as they are, the structure has a copy of its own: triangles
// the tracer must leave out become degenerate in it, the buffer keeps what the caller wrote.
TEST_F(BkSceneTest, AMeshWithTrianglesLeftOutCopiesItsTrianglesOnly)
{
    SetUpFrameBuffer(4, 4);
    BKprogram surface = RayFrom(kAccumulateColor);
    const float far = 1.0e30f;
    const std::vector<float> pos = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0, far, 0, 0};
    const std::vector<std::uint32_t> idx = {0, 1, 2, 0, 2, 3, 0, 1, 4};
    Mesh(surface, pos, idx);
    const auto* vertexBuffer = reinterpret_cast<const api::Buffer*>(bkGetBuffer(BK_ARRAY_BUFFER_BINDING));
    const auto* indexBuffer = reinterpret_cast<const api::Buffer*>(bkGetBuffer(BK_ELEMENT_ARRAY_BUFFER_BINDING));
    UseFrame(FrameFrom(kOrthoFrame), 0);
    Render();
    const rt::Scene& scene = State().renderer->SceneState();
    ASSERT_EQ(scene.InstanceCount(), 1u);
    const rt::Mesh& mesh = *scene.InstanceOf(0)->mesh;
    EXPECT_EQ(mesh.unusableVertices, 1u);
    EXPECT_TRUE(mesh.vertices.Shared());
    EXPECT_EQ(static_cast<const void*>(mesh.vertices.data()), static_cast<const void*>(vertexBuffer->storage.Data()));
    ASSERT_FALSE(mesh.indices.Shared());
    const std::vector<std::uint32_t> kept = {0, 1, 2, 0, 2, 3, 0, 0, 0};
    ASSERT_EQ(mesh.indices.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(mesh.indices[i], kept[i]) << i;
    std::uint32_t written[9];
    std::memcpy(written, indexBuffer->storage.Data(), sizeof written);
    EXPECT_EQ(written[8], 4u) << "the caller's buffer is not touched";
}

TEST_F(BkSceneTest, UniformArraysIndexedAtRunTimeStayInsideTheArray)
{
    // Longer than a 16-bit count: the index clamp must use the whole length.
    constexpr int kCount = 70000;
    std::vector<float> values(kCount);
    for (int i = 0; i < kCount; ++i)
        values[static_cast<std::size_t>(i)] = static_cast<float>(i);
    const char* const frame =
        "uniform float m_aValues[70000];\nuniform int m_iIndex;\n"
        "void setup()\n{\n}\n"
        "void main()\n{\n\taccumulate(0, vec4(m_aValues[(m_iIndex+bk_FragCoord.x)], 0.0, 0.0, 1.0));\n}\n";
    struct Case { int index; float expected[2]; };
    const Case cases[] = {{0, {0, 1}}, {69998, {69998, 69999}}, {69999, {69999, 69999}}, {-1, {0, 0}}, {1 << 30, {69999, 69999}}};
    for (const Case& c : cases) {
        SetUpFrameBuffer(2, 1);
        BKprogram program = FrameFrom(frame);
        UseFrame(program, 0);
        bkUniform1fv(bkGetUniformLocation(program, "m_aValues"), kCount, values.data());
        bkUniform1i(bkGetUniformLocation(program, "m_iIndex"), c.index);
        Render();
        EXPECT_EQ(Pixel(0, 0)[0], c.expected[0]) << "index " << c.index;
        EXPECT_EQ(Pixel(1, 0)[0], c.expected[1]) << "index " << c.index << " + 1";
    }
}

TEST_F(BkSceneTest, SetupRunsAgainWhenItsUniformsOrBlocksChange)
{
    SetUpFrameBuffer(1, 1);
    const char* const frame =
        "uniformblock Extra_k1\n{\n\tfloat a[1];\n};\n"
        "uniform float m_fScale;\nfloat g;\n"
        "void setup()\n{\n\tg = ((m_fScale*2.0)+Extra_k1.a[0]);\n}\n"
        "void main()\n{\n\taccumulate(0, vec4(g));\n}\n";
    BKprogram program = FrameFrom(frame);
    UseFrame(program, 0);
    const float extra = 100.0f;
    BKbuffer block = Upload(BK_UNIFORM_BLOCK_BUFFER, &extra, sizeof extra);
    bkUniformBlockBuffer(bkGetUniformBlockIndex(program, "Extra_k1"), block);
    struct Step { const char* name; float scale; float extra; float expected; };
    const Step steps[] = {
        {"first frame", 1.0f, 100.0f, 102.0f},
        {"unchanged", 1.0f, 100.0f, 102.0f},
        {"new uniform value", 5.0f, 100.0f, 110.0f},
        {"new block contents", 5.0f, 300.0f, 310.0f},
    };
    for (const Step& st : steps) {
        bkUniform1f(bkGetUniformLocation(program, "m_fScale"), st.scale);
        bkBindBuffer(BK_UNIFORM_BLOCK_BUFFER, block);
        if (st.extra != 100.0f)
            bkBufferSubData(BK_UNIFORM_BLOCK_BUFFER, 0, sizeof st.extra, &st.extra);
        bkClear(BK_COLOR_BUFFER_BIT);
        Render();
        EXPECT_EQ(Pixel(0, 0)[0], st.expected) << st.name;
    }
}

TEST_F(BkSceneTest, EveryBatchStartsFromItsOwnPrimitivesSetupValues)
{
    // Main changes globals that setup leaves per primitive (one in a loop, one on some lanes
    // only, one plainly) and reads one it never changes; two quads share the program with
    // different values and their pixels come in many batches of both. Each pixel must see its
    // own primitive's setup values, whatever the batches before it changed.
    SetUpFrameBuffer(16, 16);
    const char* const surface =
        "uniform vec4 m_vColor;\nfloat g;\nfloat h;\nfloat k;\nfloat r;\n"
        "void setup()\n{\n\tg = m_vColor.x;\n\th = m_vColor.y;\n\tk = m_vColor.z;\n\tr = m_vColor.w;\n}\n"
        "void main()\n{\n"
        "\tfor (int i = 0; (i<2); i++)\n\t{\n\t\tg = (g+1.0);\n\t}\n"
        "\tif ((bk_FragCoord.y>7))\n\t\th = (h*3.0);\n"
        "\tk = (k-1.0);\n"
        "\taccumulate(0, vec4(g, h, k, r));\n}\n";
    BKprogram program = RayFrom(surface);
    BKprimitive left = Quad(program, -1.0f, -1.0f, 0.0f, 1.0f, 0.0f);
    BKprimitive right = Quad(program, 0.0f, -1.0f, 1.0f, 1.0f, 0.0f);
    SetUniform4(program, left, "m_vColor", 10.0f, 20.0f, 30.0f, 1.0f);
    SetUniform4(program, right, "m_vColor", 100.0f, 200.0f, 300.0f, 10.0f);
    UseFrame(FrameFrom(kOrthoFrame), 0);
    for (int frame = 0; frame < 2; ++frame) {
        bkClear(BK_COLOR_BUFFER_BIT);
        Render();
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const float base = WorldX(x) < 0.0f ? 10.0f : 100.0f;
                const float* p = Pixel(x, y);
                EXPECT_EQ(p[0], base + 2.0f) << "frame " << frame << " at " << x << "," << y;
                EXPECT_EQ(p[1], 2.0f * base * (y > 7 ? 3.0f : 1.0f)) << "frame " << frame << " at " << x << "," << y;
                EXPECT_EQ(p[2], 3.0f * base - 1.0f) << "frame " << frame << " at " << x << "," << y;
                EXPECT_EQ(p[3], base / 10.0f + 1.0f) << "frame " << frame << " at " << x << "," << y << " (and the frame's weight)";
            }
    }
}

TEST_F(BkSceneTest, ManyPrimitivesSomeSharingAProgramEachShadeWithTheirOwnProgramAndValues)
{
    // Sixteen strips two pixels wide under six programs (a program serves two or three strips,
    // each with its own value): every tile switches primitive and program batch after batch.
    // Each pixel must come from its strip's program with its strip's value, in the first frame
    // and after the values change in the second.
    SetUpFrameBuffer(32, 16);
    constexpr int kPrograms = 6, kStrips = 16;
    std::vector<BKprogram> programs;
    for (int i = 0; i < kPrograms; ++i)
        programs.push_back(RayFrom("uniform vec4 m_vColor;\nvoid setup()\n{\n}\n"
                                   "void main()\n{\n\taccumulate(0, vec4((m_vColor.x+" + std::to_string(1000 * (i + 1)) + ".0), 0.0, 0.0, 1.0));\n}\n"));
    std::vector<BKprimitive> strips;
    for (int s = 0; s < kStrips; ++s)
        strips.push_back(Quad(programs[s % kPrograms], -1.0f + 0.125f * s, -1.0f, -1.0f + 0.125f * (s + 1), 1.0f, 0.0f));
    UseFrame(FrameFrom(kOrthoFrame), 0);
    for (int frame = 0; frame < 2; ++frame) {
        for (int s = 0; s < kStrips; ++s)
            SetUniform4(programs[s % kPrograms], strips[s], "m_vColor", static_cast<float>(s + 100 * frame), 0, 0, 0);
        bkClear(BK_COLOR_BUFFER_BIT);
        Render();
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) {
                const int s = x / 2;
                EXPECT_EQ(Pixel(x, y)[0], static_cast<float>(s + 100 * frame + 1000 * (s % kPrograms + 1)))
                    << "frame " << frame << " at " << x << "," << y;
            }
    }
}

TEST_F(BkSceneTest, UniformBlocksReadPackedElementsAndNothingPastTheirBuffer)
{
    const char* const frame =
        "uniformblock Colours_k1\n{\n\tvec3 a[1];\n};\n"
        "uniform int m_iFirst;\n"
        "void setup()\n{\n}\n"
        "void main()\n{\n\taccumulate(0, vec4(Colours_k1.a[(m_iFirst+bk_FragCoord.x)], 1.0));\n}\n";
    struct Case { const char* name; int first; float expected[4][3]; };
    // Three packed vec3 elements (36 bytes, no padding).
    const float data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Case cases[] = {
        {"elements in order", 0, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0, 0, 0}}},
        {"past the end reads zero", 2, {{7, 8, 9}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"negative indices read zero", -2, {{0, 0, 0}, {0, 0, 0}, {1, 2, 3}, {4, 5, 6}}},
    };
    for (const Case& c : cases) {
        SetUpFrameBuffer(4, 1);
        BKprogram program = FrameFrom(frame);
        UseFrame(program, 0);
        bkUniform1i(bkGetUniformLocation(program, "m_iFirst"), c.first);
        BKbuffer block = Upload(BK_UNIFORM_BLOCK_BUFFER, data, sizeof data);
        bkUniformBlockBuffer(bkGetUniformBlockIndex(program, "Colours_k1"), block);
        Render();
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(Pixel(x, 0)[k], c.expected[x][k]) << c.name << " pixel " << x;
    }
}

TEST_F(BkSceneTest, UnoccludedShadowRaysAddWhatTheirTargetDeclaresWithoutRunningIt)
{
    // Each pixel sends its own value to one target, along an unblocked shadow ray or by invoking
    // it. Main adds ten times the value with weight 1; where setup declares
    // bkAccumulateUnoccluded, a shadow ray adds the named attribute itself, and nothing else.
    const char* const frame =
        "uniform primitive m_hTarget;\nuniform int m_iInvoke;\nrayattribute vec3 color;\nrayattribute vec4 weight;\n"
        "void setup()\n{\n\tbk_OutputRayCount = 1;\n}\n"
        "void main()\n{\n"
        "\tcolor = vec3(float(bk_FragCoord.x), float(bk_FragCoord.y), 0.5);\n"
        "\tweight = vec4(color, 0.25);\n"
        "\tif ((m_iInvoke!=0))\n\t\tbkInvoke(m_hTarget);\n"
        "\telse\n\t\tbkEmitShadowRay(vec3(0.0, 0.0, 5.0), vec3(0.0, 0.0, 1.0), 0.0, 10.0, m_hTarget);\n}\n";
    const char* const target =
        "rayattribute vec3 color;\nrayattribute vec4 weight;\nuniform int m_iDeclare;\n"
        "void setup()\n{\n\tif ((m_iDeclare==3))\n\t\tbkAccumulateUnoccluded(0, color);\n"
        "\tif ((m_iDeclare==4))\n\t\tbkAccumulateUnoccluded(0, weight);\n}\n"
        "void main()\n{\n\taccumulate(0, vec4((color*10.0), 1.0));\n}\n";
    struct Case
    {
        const char* name;
        int declare;
        int invoke;
        float times; // of the pixel's value
        float alpha;
    } const cases[] = {
        {"nothing declared: main runs", 0, 0, 10.0f, 1.0f},
        {"a vec3 declared: the shadow ray adds it alone", 3, 0, 1.0f, 0.0f},
        {"a vec4 declared: the shadow ray adds all four", 4, 0, 1.0f, 0.25f},
        {"a direct invocation still runs main", 3, 1, 10.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SetUpFrameBuffer(20, 3);
        BKprogram targetProgram = RayFrom(target, false);
        BKprimitive invoked = Target(targetProgram);
        bkUniform1i(bkGetUniformLocation(targetProgram, "m_iDeclare"), c.declare);
        BKprogram frameProgram = FrameFrom(frame);
        UseFrame(frameProgram, 0);
        bkUniformp(bkGetUniformLocation(frameProgram, "m_hTarget"), invoked);
        bkUniform1i(bkGetUniformLocation(frameProgram, "m_iInvoke"), c.invoke);
        Render();
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 20; ++x) {
                const float* p = Pixel(x, y);
                const float expected[4] = {c.times * static_cast<float>(x), c.times * static_cast<float>(y), c.times * 0.5f, c.alpha};
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(p[k], expected[k]) << c.name << ": pixel " << x << "," << y << " channel " << k;
            }
    }
    // The declaration follows the primitive's uniforms from frame to frame: each frame adds to the
    // last: with it, without it, with it again, and once more with the set-up kept from the frame before.
    SetUpFrameBuffer(20, 3);
    BKprogram targetProgram = RayFrom(target, false);
    BKprimitive invoked = Target(targetProgram);
    BKprogram frameProgram = FrameFrom(frame);
    UseFrame(frameProgram, 0);
    bkUniformp(bkGetUniformLocation(frameProgram, "m_hTarget"), invoked);
    bkUniform1i(bkGetUniformLocation(frameProgram, "m_iInvoke"), 0);
    float total = 0.0f;
    for (const int declare : {3, 0, 3, 3}) {
        bkBindPrimitive(BK_PRIMITIVE, invoked);
        bkUseProgram(targetProgram);
        bkUniform1i(bkGetUniformLocation(targetProgram, "m_iDeclare"), declare);
        Render();
        total += declare != 0 ? 1.0f : 10.0f;
        EXPECT_EQ(Pixel(7, 2)[0], 7.0f * total) << "after a frame with m_iDeclare " << declare;
        EXPECT_EQ(Pixel(7, 2)[1], 2.0f * total) << "after a frame with m_iDeclare " << declare;
    }
}

TEST_F(BkSceneTest, InvokeRunsItsTargetWithTheCurrentRayAndAttributes)
{
    const char* const caller =
        "uniform primitive m_hTarget;\nrayattribute vec3 color;\n"
        "void setup()\n{\n}\n"
        "void main()\n{\n\tcolor = vec3(0.25, 0.5, 0.75);\n\tbkInvoke(m_hTarget);\n}\n";
    const char* const target =
        "rayattribute vec3 color;\n"
        "void setup()\n{\n}\n"
        "void main()\n{\n\taccumulate(0, vec4(color, (((bk_InvocationKind==4)) ? (1.0) : (0.0))));\n"
        "\taccumulate(1, vec4(bk_RayDirection, 0.0));\n}\n";
    SetUpFrameBuffer(2, 2, 2);
    BKprogram callerProgram = RayFrom(caller, false);
    BKprimitive env = Target(callerProgram);
    BKprimitive invoked = Target(RayFrom(target, false));
    bkBindPrimitive(BK_PRIMITIVE, env);
    bkUniformp(bkGetUniformLocation(callerProgram, "m_hTarget"), invoked);
    UseFrame(FrameFrom(kOrthoFrame), env);
    Render();
    const float expected[4] = {0.25f, 0.5f, 0.75f, 2.0f};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(Pixel(1, 1)[k], expected[k]) << "channel " << k << " (alpha: the frame's weight plus the direct kind)";
    EXPECT_EQ(Pixel(1, 1, 1)[2], -1.0f) << "the invoked program sees the ray that reached the caller";
}

// ------------------------------------------------------------------------------------------------
// One frame of `ctx` rendered on another thread, asked to stop after `head` and then again until
// it has ended (bounded): the frame's error, or nothing if it never ended.
std::optional<BKenum> RenderOnAnotherThreadUntilStopped(BKcontext ctx, std::chrono::milliseconds head)
{
    auto frame = std::async(std::launch::async, [ctx] {
        BeamkitSetCurrentContext(ctx);
        bkRenderFrame();
        const BKenum e = bkGetError();
        BeamkitSetCurrentContext(nullptr);
        return e;
    });
    std::this_thread::sleep_for(head);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (frame.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
        BeamkitStopContext(ctx);
    if (frame.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return std::nullopt;
    return frame.get();
}

struct StopState
{
    BKcontext context;
};

TEST_F(BkSceneTest, StopFromAnotherThreadEndsARunawayFrameAndLeavesThePictureAlone)
{
    SetUpFrameBuffer(8, 8);
    const char* const runaway =
        "uniform int m_iForever;\n"
        "void setup()\n{\n}\n"
        "void main()\n{\n\taccumulate(0, vec4(1.0));\n\tint i = 0;\n\twhile ((m_iForever!=0))\n\t{\n\t\ti++;\n\t}\n}\n";
    BKprogram program = FrameFrom(runaway);
    UseFrame(program, 0);
    bkUniform1i(bkGetUniformLocation(program, "m_iForever"), 1);
    ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR});

    BKcontext ctx = context;
    // The frame cannot end by itself.
    EXPECT_EQ(RenderOnAnotherThreadUntilStopped(ctx, std::chrono::milliseconds(0)), std::optional<BKenum>{BK_FRAME_STOPPED});
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(Pixel(x, y)[0], 0.0f) << "a stopped frame leaves the attachments as they were";

    bkUniform1i(bkGetUniformLocation(program, "m_iForever"), 0);
    // A stop sent after the frame had heeded one waits for the next frame, which it ends at once.
    bkRenderFrame();
    const BKenum next = bkGetError();
    EXPECT_TRUE(next == BK_NO_ERROR || next == BK_FRAME_STOPPED) << next;
    if (next == BK_FRAME_STOPPED)
        Render();
    EXPECT_EQ(Pixel(7, 7)[0], 1.0f);
}

TEST_F(BkSceneTest, StoppedFrameLeavesThePictureAloneThoughSomeTilesFinished)
{
    // The left tile finishes at once, the right one runs until stopped: whether the left tile's
    // samples added up in tile buffers or in place in the staging, none may reach the picture.
    // A whole clear recorded for the frame is done all the same.
    const char* const rightRunsAway =
        "uniform int m_iForever;\n"
        "void setup()\n{\n}\n"
        "void main()\n{\n\taccumulate(0, vec4(1.0));\n\tint i = 0;\n"
        "\twhile (((m_iForever!=0)&&(bk_FragCoord.x>=16)))\n\t{\n\t\ti++;\n\t}\n}\n";
    for (const bool cleared : {false, true})
        for (const bool filtered : {false, true})
            for (const BKint64 threads : {1, 2}) {
                SCOPED_TRACE(std::string(cleared ? "cleared with the frame, " : "") + (filtered ? "filtered, " : "unfiltered, ") +
                             std::to_string(threads) + " workers");
                const BKint64 attributes[] = {BK_CONTEXT_THREADS, threads, 0};
                BKcontext ctx = BeamkitCreateContext(attributes, nullptr, nullptr);
                ASSERT_NE(BeamkitSetCurrentContext(ctx), 0);
                made.clear(); // they belong to the previous context
                SetUpFrameBuffer(32, 8);
                bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0, BK_ATTACHMENT_FILTER, filtered ? 1 : 0);
                BKprogram program = FrameFrom(rightRunsAway);
                UseFrame(program, 0);
                Render(); // m_iForever is 0: every pixel holds 1
                ASSERT_EQ(Pixel(3, 3)[0], 1.0f);
                bkUniform1i(bkGetUniformLocation(program, "m_iForever"), 1);
                if (cleared) {
                    bkFrameParameter1i(BK_CLEAR_WITH_FRAME, 1);
                    bkClearColor(0.25f, 0.25f, 0.25f, 0.25f);
                    bkClear(BK_COLOR_BUFFER_BIT);
                }
                ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
                // The left tile has time to finish before the right one is stopped.
                EXPECT_EQ(RenderOnAnotherThreadUntilStopped(ctx, std::chrono::milliseconds(50)), std::optional<BKenum>{BK_FRAME_STOPPED});
                ASSERT_NE(BeamkitSetCurrentContext(ctx), 0);
                const float before = cleared ? 0.25f : 1.0f;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 32; ++x)
                        EXPECT_EQ(Pixel(x, y)[0], before) << "pixel " << x << "," << y << " of a stopped frame";
                BeamkitDestroyContext(ctx);
                made.clear();
            }
    ASSERT_NE(BeamkitSetCurrentContext(context), 0);
}

// ------------------------------------------------------------------------------------------------
// A scene with everything that could make the order of work show: filtered, jittered samples that
// cross tile borders, bounces, shadow rays and several primitives.
void BuildBusyScene(BkSceneTest& t)
{
    t.SetUpFrameBuffer(40, 36, 2);
    std::vector<float> table(12 * 12);
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) {
            const float x = static_cast<float>(j) * 0.125f, y = static_cast<float>(i) * 0.125f;
            table[static_cast<std::size_t>(i * 12 + j)] = std::exp(-2.0f * (x * x + y * y));
        }
    bkFrameParameter1f(BK_FILTER_RADIUS, 1.5f);
    bkFrameParameter1i(BK_FILTER_TABLE_SIZE, 12);
    bkFrameParameterfv(BK_FILTER_TABLE, table.data());
    bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0, BK_ATTACHMENT_FILTER, 1);
    bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0 + 1, BK_ATTACHMENT_BLEND_MODE, BK_BLEND_MAX);
    const char* const frame =
        "uniform primitive m_hEnvironment;\n"
        "rayattribute vec3 color;\nrayattribute int seed;\n"
        "void setup()\n{\n\tbk_OutputRayCount = 1;\n}\n"
        "void main()\n{\n"
        "\tint h = (((bk_FragCoord.x*73856093)^(bk_FragCoord.y*19349663))&65535);\n"
        "\tbk_SamplePosition = (bk_SamplePosition+vec2(((float((h&255))/255.0)-0.5), ((float((h>>8))/255.0)-0.5)));\n"
        "\tvec2 p = ((bk_SamplePosition-vec2(bk_Viewport.x, bk_Viewport.y))/vec2(bk_Viewport.z, bk_Viewport.w));\n"
        "\tcolor = vec3(1.0, 0.8, 0.6);\n\tseed = h;\n"
        "\taccumulate(0, vec4(0.0, 0.0, 0.0, 1.0));\n"
        "\tbkEmitRay(vec3(((p.x*2.0)-1.0), (1.0-(p.y*2.0)), 5.0), normalize(vec3((p.x-0.5), (0.5-p.y), -3.0)), 0.0, 100.0, m_hEnvironment);\n"
        "}\n";
    const char* const surface =
        "varying vec3 Normal;\nuniform primitive m_hAccumulator;\nuniform vec3 m_vTint;\n"
        "rayattribute vec3 color;\nrayattribute int seed;\n"
        "void setup()\n{\n\tbk_OutputRayCount[0] = 2;\n}\n"
        "void main()\n{\n"
        "\tvec3 n = faceforward(Normal, bk_RayDirection, Normal);\n"
        "\tcolor = ((color*m_vTint)*0.7);\n"
        "\taccumulate(1, vec4(float(bk_RayDepth), bk_HitDistance, 0.0, 0.0));\n"
        "\tbkEmitShadowRay(bk_HitPosition, normalize(vec3(0.3, 0.5, 1.0)), 0.001, 100.0, m_hAccumulator);\n"
        "\tbkEmitRay(bk_HitPosition, reflect(bk_RayDirection, n), 0.001, 100.0);\n"
        "}\n";
    // The sky also records the hit data a miss sees: none of it may come from an earlier ray.
    const char* const sky =
        "rayattribute vec3 color;\n"
        "void setup()\n{\n}\n"
        "void main()\n{\n\taccumulate(0, (color*max(bk_RayDirection.z, 0.1)));\n"
        "\taccumulate(1, vec4(bk_Barycentrics, bk_HitDistance, float(bk_RayDepth)));\n}\n";
    const char* const light =
        "rayattribute vec3 color;\n"
        "void setup()\n{\n}\n"
        "void main()\n{\n\taccumulate(0, vec4((color*0.5), 0.0));\n}\n";
    BKprogram surfaceProgram = t.RayFrom(surface);
    BKprimitive accumulator = t.Target(t.RayFrom(light, false));
    BKprimitive environment = t.Target(t.RayFrom(sky, false));
    std::vector<float> pos, nrm;
    std::vector<std::uint32_t> idx;
    SphereMesh(pos, nrm, idx);
    const float tints[3][3] = {{1, 0.5f, 0.5f}, {0.5f, 1, 0.5f}, {0.6f, 0.6f, 1}};
    const float offsets[3][3] = {{-0.5f, 0.2f, 0.3f}, {0.45f, -0.3f, 0.0f}, {0.2f, 0.5f, -0.4f}};
    for (int i = 0; i < 3; ++i) {
        t.Mesh(surfaceProgram, pos, idx, nrm);
        const float m[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, offsets[i][0], offsets[i][1], offsets[i][2], 1};
        bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, m);
        bkUniformp(bkGetUniformLocation(surfaceProgram, "m_hAccumulator"), accumulator);
        bkUniform3fv(bkGetUniformLocation(surfaceProgram, "m_vTint"), 1, tints[i]);
    }
    BKprimitive ground = t.Quad(surfaceProgram, -3, -3, 3, 3, -0.6f);
    bkBindPrimitive(BK_PRIMITIVE, ground);
    bkUniformp(bkGetUniformLocation(surfaceProgram, "m_hAccumulator"), accumulator);
    const float white[3] = {1, 1, 1};
    bkUniform3fv(bkGetUniformLocation(surfaceProgram, "m_vTint"), 1, white);
    t.UseFrame(t.FrameFrom(frame), environment);
    bkFrameParameter1i(BK_RAY_DEPTH_LIMIT, 4);
}

TEST_F(BkSceneTest, PictureIsBitIdenticalWhateverTheNumberOfWorkers)
{
    // Filtered, the tiles keep an apron; unfiltered, they stage exactly their own pixels (added
    // up in place by a lone worker, streamed by several) and jittered samples still cross their
    // borders.
    for (const bool filtered : {true, false}) {
        SCOPED_TRACE(filtered ? "filtered" : "unfiltered");
        std::vector<std::vector<std::vector<float>>> pictures;
        for (BKint64 threads : {1, 2, 8}) {
            const BKint64 attributes[] = {BK_CONTEXT_THREADS, threads, 0};
            BKcontext c = BeamkitCreateContext(attributes, nullptr, nullptr);
            ASSERT_NE(BeamkitSetCurrentContext(c), 0);
            made.clear(); // they belong to the previous context
            BuildBusyScene(*this);
            if (!filtered)
                bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0, BK_ATTACHMENT_FILTER, 0);
            Render();
            Render();
            pictures.push_back(images);
            BeamkitDestroyContext(c);
        }
        ASSERT_NE(BeamkitSetCurrentContext(context), 0);
        float sum = 0.0f;
        for (float v : pictures[0][0])
            sum += v;
        EXPECT_GT(sum, 100.0f) << "the scene shows something";
        for (std::size_t i = 1; i < pictures.size(); ++i)
            for (std::size_t a = 0; a < pictures[0].size(); ++a)
                EXPECT_EQ(std::memcmp(pictures[0][a].data(), pictures[i][a].data(), pictures[0][a].size() * 4), 0)
                    << "attachment " << a << " differs at thread count index " << i;
    }
}
TEST_F(BkSceneTest, PictureIsBitIdenticalInTheInterpreterAndAsNativeCode)
{
    if (!vm::NativeCodeEnabled())
        GTEST_SKIP() << "programs are interpreted on this machine";
    std::vector<std::vector<std::vector<float>>> pictures;
    for (const bool native : {false, true}) {
        vm::UseNativeCode(native);
        const BKint64 attributes[] = {BK_CONTEXT_THREADS, 2, 0};
        BKcontext c = BeamkitCreateContext(attributes, nullptr, nullptr);
        ASSERT_NE(BeamkitSetCurrentContext(c), 0);
        made.clear(); // they belong to the previous context
        BuildBusyScene(*this);
        Render();
        Render();
        pictures.push_back(images);
        BeamkitDestroyContext(c);
    }
    vm::UseNativeCode(true);
    ASSERT_NE(BeamkitSetCurrentContext(context), 0);
    for (std::size_t a = 0; a < pictures[0].size(); ++a)
        EXPECT_EQ(std::memcmp(pictures[0][a].data(), pictures[1][a].data(), pictures[0][a].size() * 4), 0) << "attachment " << a;
}

}
}
