// Frames wide enough for the renderer's sixteen-lane paths: whole packets of camera rays traced
// where they lie, rows of samples accumulated four pixels at a time, packets that mix ray kinds
// or hold rays the tracer cannot take, and varyings made from only some of the attributes. Each
// case states the picture.

#include "SceneFixture.h"
#include "SphereMesh.h"
#include "beamkit/bkTest.h"
#include "rt/TileWorker.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace beamkit::testing {
namespace {

const char* const kAccumulateColor =
    "uniform vec4 m_vColor;\n"
    "void setup()\n{\n}\n"
    "void main()\n{\n\taccumulate(0, m_vColor);\n}\n";

TEST_F(BkSceneTest, LanesOfFullPacketsTheTracerCannotTakeAreNotTracedAndTheirNeighboursAre)
{
    // Rows of 32 pixels: two whole packets per row. `bad` selects the pixels whose ray gets
    // `value` in `component`; `inf` is computed per pixel so that no constant folding stands in.
    // Lanes refused for a value beyond the tracer's range count as dropped; a lane refused for an
    // empty interval is an ordinary miss.
    struct Case { const char* name; const char* bad; const char* component; const char* value; bool dropped; };
    const Case cases[] = {
        {"no lane", "false", "d.x", "inf", true},
        {"every third lane, infinite direction", "((bk_FragCoord.x-((bk_FragCoord.x/3)*3))==1)", "d.x", "inf", true},
        {"one lane per row, NaN origin", "(bk_FragCoord.x==(bk_FragCoord.y+5))", "o.z", "(inf-inf)", true},
        {"the whole first packet of row 1, infinite origin", "((bk_FragCoord.y==1)&&(bk_FragCoord.x<16))", "o.y", "inf", true},
        {"the last lane of each packet, infinite tmin", "((bk_FragCoord.x-((bk_FragCoord.x/16)*16))==15)", "t", "-inf", true},
        {"every third lane, direction 1e18", "((bk_FragCoord.x-((bk_FragCoord.x/3)*3))==1)", "d.z", "-1e18", true},
        {"one lane per row, origin just past the bound", "(bk_FragCoord.x==(bk_FragCoord.y+5))", "o.x", "1.5e9", true},
        {"the last lane of each packet, tmin past tmax", "((bk_FragCoord.x-((bk_FragCoord.x/16)*16))==15)", "t", "200.0", false},
    };
    const auto isBad = [](int c, int x, int y) {
        switch (c) {
        case 1: case 5: return x % 3 == 1;
        case 2: case 6: return x == y + 5;
        case 3: return y == 1 && x < 16;
        case 4: case 7: return x % 16 == 15;
        default: return false;
        }
    };
    for (int c = 0; c < static_cast<int>(std::size(cases)); ++c) {
        SetUpFrameBuffer(32, 3);
        const std::string frame = std::string("uniform primitive m_hEnvironment;\n"
                                              "void setup()\n{\n}\n"
                                              "void main()\n{\n"
                                              "\tfloat inf = (1.0/(bk_SamplePosition.x-bk_SamplePosition.x));\n"
                                              "\tvec2 p = ((bk_SamplePosition-vec2(bk_Viewport.x, bk_Viewport.y))/vec2(bk_Viewport.z, bk_Viewport.w));\n"
                                              "\tvec3 o = vec3(((p.x*2.0)-1.0), (1.0-(p.y*2.0)), 5.0);\n"
                                              "\tvec3 d = vec3(0.0, 0.0, -1.0);\n"
                                              "\tfloat t = 0.0;\n"
                                              "\tif (")
                                  + cases[c].bad + ")\n\t{\n\t\t" + cases[c].component + " = " + cases[c].value + ";\n\t}\n"
                                  + "\taccumulate(0, vec4(0.0, 0.0, 0.0, 1.0));\n"
                                    "\tbkEmitRay(o, d, t, 100.0, m_hEnvironment);\n}\n";
        BKint64 before = 0, after = 0;
        bkGetLongv(BK_STAT_RAYS_DROPPED, &before);
        RenderRedQuadOverBlueSky(frame);
        bkGetLongv(BK_STAT_RAYS_DROPPED, &after);
        int bad = 0;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 32; ++x) {
                const bool refused = isBad(c, x, y);
                bad += refused;
                const float* px = Pixel(x, y);
                EXPECT_EQ(px[0], refused ? 0.0f : 1.0f) << cases[c].name << " at " << x << "," << y;
                EXPECT_EQ(px[2], refused ? 1.0f : 0.0f) << cases[c].name << " at " << x << "," << y;
                EXPECT_EQ(px[3], 1.0f) << cases[c].name << " at " << x << "," << y;
            }
        EXPECT_EQ(after - before, cases[c].dropped ? bad : 0) << cases[c].name;
    }
}

TEST_F(BkSceneTest, RowsOfSamplesLandOnTheirOwnPixels)
{
    // 37 x 3: two whole tiles and a narrow one per row. Each pixel's sample carries its own
    // coordinates, so a sample added to the wrong pixel, twice or not at all shows.
    struct Case
    {
        const char* name;
        const char* body; // runs with ivec2 c = bk_FragCoord and vec4 v = its sample
        std::function<void(int x, int y, float* a0, float* a1)> expect;
    };
    const auto own = [](int x, int y, float* a) {
        a[0] += static_cast<float>(x);
        a[1] += static_cast<float>(y);
        a[2] += 1.0f;
        a[3] += 0.25f;
    };
    const Case cases[] = {
        {"every lane, twice", "\taccumulate(0, v);\n\taccumulate(0, v);\n",
         [&](int x, int y, float* a0, float*) { own(x, y, a0); own(x, y, a0); }},
        {"a partial mask", "\tif (((c.x-((c.x/4)*4))!=2))\n\t{\n\t\taccumulate(0, v);\n\t}\n",
         [&](int x, int y, float* a0, float*) { if (x % 4 != 2) own(x, y, a0); }},
        {"one lane in four", "\tif (((c.x-((c.x/4)*4))==2))\n\t{\n\t\taccumulate(0, v);\n\t}\n",
         [&](int x, int y, float* a0, float*) { if (x % 4 == 2) own(x, y, a0); }},
        {"three components", "\taccumulate(0, vec3(v.x, v.y, v.z));\n",
         [&](int x, int y, float* a0, float*) { a0[0] = static_cast<float>(x); a0[1] = static_cast<float>(y); a0[2] = 1.0f; }},
        // Fewer components over a whole sample, under a partial mask: what lies past them stays.
        {"three components over four, a partial mask",
         "\taccumulate(0, v);\n\tif (((c.x-((c.x/4)*4))!=1))\n\t{\n\t\taccumulate(0, vec3(v.x, v.y, v.z));\n\t}\n",
         [&](int x, int y, float* a0, float*) {
             own(x, y, a0);
             if (x % 4 != 1) {
                 a0[0] += static_cast<float>(x);
                 a0[1] += static_cast<float>(y);
                 a0[2] += 1.0f;
             }
         }},
        {"one component over four", "\taccumulate(0, v);\n\taccumulate(0, v.y);\n",
         [&](int x, int y, float* a0, float*) {
             own(x, y, a0);
             a0[0] += static_cast<float>(y);
         }},
        {"one component, one lane in four", "\tif (((c.x-((c.x/4)*4))==3))\n\t{\n\t\taccumulate(0, v.x);\n\t}\n",
         [&](int x, int, float* a0, float*) { a0[0] = x % 4 == 3 ? static_cast<float>(x) : 0.0f; }},
        {"samples moved one pixel right", "\tbk_SamplePosition = (bk_SamplePosition+vec2(1.0, 0.0));\n\taccumulate(0, v);\n",
         [&](int x, int y, float* a0, float*) { if (x > 0) own(x - 1, y, a0); }},
        {"attachments alternating", "\taccumulate((c.x-((c.x/2)*2)), v);\n",
         [&](int x, int y, float* a0, float* a1) { own(x, y, x % 2 == 0 ? a0 : a1); }},
    };
    for (const Case& c : cases) {
        SetUpFrameBuffer(37, 3, 2);
        const std::string frame = std::string("void setup()\n{\n}\n"
                                              "void main()\n{\n"
                                              "\tivec2 c = bk_FragCoord;\n"
                                              "\tvec4 v = vec4(float(c.x), float(c.y), 1.0, 0.25);\n")
                                  + c.body + "}\n";
        UseFrame(FrameFrom(frame), 0);
        Render();
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 37; ++x) {
                float want[2][4] = {};
                c.expect(x, y, want[0], want[1]);
                for (int a = 0; a < 2; ++a)
                    for (int k = 0; k < 4; ++k)
                        EXPECT_EQ(Pixel(x, y, a)[k], want[a][k]) << c.name << ": attachment " << a << " at " << x << "," << y << " component " << k;
            }
    }
}

TEST_F(BkSceneTest, SamplesSharingAPixelAddUpInLaneOrder)
{
    // Secondary rays land scattered and several on one pixel. Here each pixel's sample moves to a
    // pixel of its row shared with its neighbours, and component k of the sample in place b of
    // its group is 2^24 where b == k and 1 elsewhere: 2^24 + 1 rounds back to 2^24, so any other
    // order or grouping of the additions changes the sum. Components past the accumulated ones
    // stay as they were.
    struct Case
    {
        const char* name;
        const char* moved;     // x of the pixel the sample of column c.x moves to
        int (*target)(int x);  // the same in C++
        const char* value;     // the accumulated value, from vec4 v
        int components;
    };
    const Case cases[] = {
        {"groups of four, four components", "c.x-(c.x-((c.x/4)*4))", [](int x) { return x - x % 4; }, "v", 4},
        {"groups of four, three components", "c.x-(c.x-((c.x/4)*4))", [](int x) { return x - x % 4; }, "vec3(v.x, v.y, v.z)", 3},
        {"groups of four, one component", "c.x-(c.x-((c.x/4)*4))", [](int x) { return x - x % 4; }, "v.x", 1},
        {"every sample on column 1, most from other tiles", "1", [](int) { return 1; }, "vec3(v.x, v.y, v.z)", 3},
        {"one sample each, reversed within groups of four", "c.x+3-2*(c.x-((c.x/4)*4))", [](int x) { return x + 3 - 2 * (x % 4); }, "v", 4},
    };
    constexpr int kW = 37, kH = 3;
    const auto place = [](int x) { return x % 4; };
    for (const Case& c : cases) {
        SetUpFrameBuffer(kW, kH, 1);
        const std::string frame = std::string("void setup()\n{\n}\n"
                                              "void main()\n{\n"
                                              "\tivec2 c = bk_FragCoord;\n"
                                              "\tfloat b = float(c.x-((c.x/4)*4));\n"
                                              "\tvec4 w = vec4((1.0-b)*(2.0-b)*(3.0-b)/6.0, b*(2.0-b)*(3.0-b)/2.0, b*(b-1.0)*(3.0-b)/2.0, b*(b-1.0)*(b-2.0)/6.0);\n"
                                              "\tvec4 v = (vec4(1.0, 1.0, 1.0, 1.0)+(w*16777215.0));\n"
                                              "\tbk_SamplePosition = vec2(float(")
                                  + c.moved + ")+0.5, float(c.y)+0.5);\n\taccumulate(0, " + c.value + ");\n}\n";
        UseFrame(FrameFrom(frame), 0);
        Render();
        std::vector<float> want(static_cast<std::size_t>(kW * kH * 4), 0.0f);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int to = c.target(x);
                if (to < 0 || to >= kW)
                    continue;
                for (int k = 0; k < c.components; ++k)
                    want[static_cast<std::size_t>((y * kW + to) * 4 + k)] += place(x) == k ? 16777216.0f : 1.0f;
            }
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(Pixel(x, y)[k], want[static_cast<std::size_t>((y * kW + x) * 4 + k)])
                        << c.name << ": at " << x << "," << y << " component " << k;
    }
}

TEST_F(BkSceneTest, PacketsMixingShadowAndClosestHitRaysReachEveryTarget)
{
    // Every hit sends a shadow ray to the light (green) and, on even columns only, a ray back
    // towards the camera that misses into the environment (blue): the rays of one shading batch
    // then share packets across kinds and are partly traced lane by lane.
    SetUpFrameBuffer(32, 4);
    const char* const surfaceSource =
        "uniform vec4 m_vColor;\n"
        "uniform primitive m_hLight;\n"
        "void setup()\n{\n}\n"
        "void main()\n{\n"
        "\taccumulate(0, m_vColor);\n"
        "\tbkEmitShadowRay(bk_HitPosition, vec3(0.0, 0.0, 1.0), 0.001, 10.0, m_hLight);\n"
        "\tif (((bk_FragCoord.x-((bk_FragCoord.x/2)*2))==0))\n\t{\n"
        "\t\tbkEmitRay(bk_HitPosition, vec3(0.0, 0.0, 1.0), 0.001, 10.0);\n"
        "\t}\n"
        "}\n";
    BKprogram surface = RayFrom(surfaceSource);
    BKprogram flat = RayFrom(kAccumulateColor, false);
    BKprimitive env = Target(flat);
    SetUniform4(flat, env, "m_vColor", 0, 0, 1, 0);
    BKprimitive light = Target(flat);
    SetUniform4(flat, light, "m_vColor", 0, 1, 0, 0);
    BKprimitive quad = Quad(surface, -2.0f, -2.0f, 2.0f, 2.0f, 0.0f);
    SetUniform4(surface, quad, "m_vColor", 1, 0, 0, 0);
    bkBindPrimitive(BK_PRIMITIVE, quad);
    bkUniformp(bkGetUniformLocation(surface, "m_hLight"), light);
    UseFrame(FrameFrom(kOrthoFrame), env);
    Render();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 32; ++x) {
            const float* px = Pixel(x, y);
            EXPECT_EQ(px[0], 1.0f) << x << "," << y;
            EXPECT_EQ(px[1], 1.0f) << "the light at " << x << "," << y;
            EXPECT_EQ(px[2], x % 2 == 0 ? 1.0f : 0.0f) << "the environment at " << x << "," << y;
            EXPECT_EQ(px[3], 1.0f) << x << "," << y;
        }
}

TEST_F(BkSceneTest, RaysOfAPacketJoinTheirTargetsInTheSameOrderAtOnceAsLaneByLane)
{
    // Columns of each row hit one of three strip meshes or miss into the environment, so that
    // every packet of camera rays holds four targets with their lanes interleaved, and each hit
    // sends a shadow ray to one of two lights by its column: packets of shadow rays hold two.
    // Every invocation adds a value of its own pixel into pixel (0, 0), a float sum that changes
    // with the order of its additions.
    constexpr int kW = 32, kH = 4;
    SetUpFrameBuffer(kW, kH);
    // Component 2 also counts the invocations of each kind (hit, miss, unoccluded) apart.
    const std::string add = "\tfloat c = float((bk_FragCoord.x+(bk_FragCoord.y*32)));\n"
                            "\tvec4 k = vec4(0.0, 0.0, pow(100.0, float(bk_InvocationKind)), 0.0);\n"
                            "\tbk_SamplePosition = vec2(0.5, 0.5);\n"
                            "\taccumulate(0, ((m_vColor*(1.0+(c*0.37)))+k));\n";
    const std::string surfaceSource = "uniform vec4 m_vColor;\n"
                                      "uniform primitive m_hLight;\n"
                                      "uniform primitive m_hOther;\n"
                                      "void setup()\n{\n}\n"
                                      "void main()\n{\n"
                                      "\tif (((bk_FragCoord.x-((bk_FragCoord.x/2)*2))==0))\n\t{\n"
                                      "\t\tbkEmitShadowRay(bk_HitPosition, vec3(0.0, 0.0, 1.0), 0.001, 10.0, m_hLight);\n"
                                      "\t}\n\telse\n\t{\n"
                                      "\t\tbkEmitShadowRay(bk_HitPosition, vec3(0.0, 0.0, 1.0), 0.001, 10.0, m_hOther);\n"
                                      "\t}\n"
                                      + add + "}\n";
    const std::string flatSource = "uniform vec4 m_vColor;\nvoid setup()\n{\n}\nvoid main()\n{\n" + add + "}\n";
    BKprogram surface = RayFrom(surfaceSource);
    BKprogram flat = RayFrom(flatSource, false);
    BKprimitive env = Target(flat);
    SetUniform4(flat, env, "m_vColor", 1, 1, 0, 1);
    BKprimitive light = Target(flat);
    SetUniform4(flat, light, "m_vColor", 0, 1, 1, 1);
    BKprimitive other = Target(flat);
    SetUniform4(flat, other, "m_vColor", 1, 0, 1, 1);
    // Column x hits strip mesh x % 4 (0, 2 or 3); columns x % 4 == 1 miss.
    const float colors[4][4] = {{1, 0, 0, 1}, {}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    for (int mesh : {0, 2, 3}) {
        BKprimitive strips = ColumnStrips(surface, mesh, 4);
        const float* c = colors[mesh];
        SetUniform4(surface, strips, "m_vColor", c[0], c[1], c[2], c[3]);
        bkBindPrimitive(BK_PRIMITIVE, strips);
        bkUniformp(bkGetUniformLocation(surface, "m_hLight"), light);
        bkUniformp(bkGetUniformLocation(surface, "m_hOther"), other);
    }
    UseFrame(FrameFrom(kOrthoFrame), env);
    const auto picture = [&](bool wide) {
        // The attachment is the test's own buffer: each frame starts from zeros.
        std::fill(images[0].begin(), images[0].end(), 0.0f);
        bkTestUseWideJoins(wide ? BK_TRUE : BK_FALSE);
        Render();
        bkTestUseWideJoins(BK_TRUE);
        std::vector<float> all;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                all.insert(all.end(), Pixel(x, y), Pixel(x, y) + 4);
        return all;
    };
    const std::vector<float> lanes = picture(false), wide = picture(true);
    ASSERT_EQ(lanes.size(), wide.size());
    for (std::size_t w = 0; w < lanes.size(); ++w)
        ASSERT_EQ(std::memcmp(&lanes[w], &wide[w], sizeof(float)), 0)
            << "pixel " << w / 4 << ", component " << w % 4 << ": " << lanes[w] << " lane by lane against " << wide[w];
    // Every invocation ran: a hit pixel adds its weight twice (surface and light), a miss once.
    double weight = 0.0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            weight += (x % 4 == 1 ? 1.0 : 2.0) * (1.0 + (x + y * 32) * 0.37);
    weight += 1.0; // the frame adds 1 to every pixel
    EXPECT_NEAR(wide[3], weight, weight * 1e-5);
    EXPECT_NE(wide[0], 0.0f);
    // 96 hits (kind 0), 32 misses (kind 1) and 96 unoccluded shadow rays (kind 2), each adding
    // 100^kind besides its colour's share.
    double blue = 96.0 + 32.0 * 100.0 + 96.0 * 1.0e4;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double w = 1.0 + (x + y * 32) * 0.37;
            blue += x % 4 == 3 ? w : 0.0; // the third strip mesh
            blue += x % 4 == 1 ? 0.0 : w;  // either light
        }
    EXPECT_NEAR(wide[2], blue, blue * 1e-5);
}

TEST_F(BkSceneTest, ShadowRaysLeftByOccludersInEveryThirdColumnDeliverTheirOwnAttributes)
{
    // Every pixel sends a shadow ray up through the plane of strips that occlude every third
    // column, to a target whose setup declares that an unoccluded shadow ray adds its attribute
    // `weight`: the batches of the rays left are pieces of packets, and each ray adds its own
    // pixel's value to its own pixel.
    constexpr int kW = 40, kH = 6;
    SetUpFrameBuffer(kW, kH);
    const char* const frame =
        "uniform primitive m_hTarget;\nrayattribute vec4 weight;\n"
        "void setup()\n{\n\tbk_OutputRayCount = 1;\n}\n"
        "void main()\n{\n"
        "\tvec2 p = ((bk_SamplePosition-vec2(bk_Viewport.x, bk_Viewport.y))/vec2(bk_Viewport.z, bk_Viewport.w));\n"
        "\tweight = vec4(float(bk_FragCoord.x), float(bk_FragCoord.y), 0.5, 0.25);\n"
        "\tbkEmitShadowRay(vec3(((p.x*2.0)-1.0), (1.0-(p.y*2.0)), -1.0), vec3(0.0, 0.0, 1.0), 0.0, 10.0, m_hTarget);\n}\n";
    const char* const target = "rayattribute vec4 weight;\n"
                               "void setup()\n{\n\tbkAccumulateUnoccluded(0, weight);\n}\n"
                               "void main()\n{\n\taccumulate(0, vec4(100.0, 100.0, 100.0, 100.0));\n}\n";
    BKprimitive delivering = Target(RayFrom(target, false));
    BKprogram flat = RayFrom(kAccumulateColor);
    BKprimitive strips = ColumnStrips(flat, 0, 3);
    SetUniform4(flat, strips, "m_vColor", 1000, 1000, 1000, 1000);
    BKprogram frameProgram = FrameFrom(frame);
    UseFrame(frameProgram, 0);
    bkUniformp(bkGetUniformLocation(frameProgram, "m_hTarget"), delivering);
    Render();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool open = x % 3 != 0;
            const float expected[4] = {open ? static_cast<float>(x) : 0.0f, open ? static_cast<float>(y) : 0.0f, open ? 0.5f : 0.0f,
                                       open ? 0.25f : 0.0f};
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(Pixel(x, y)[k], expected[k]) << "pixel " << x << "," << y << " channel " << k;
        }
}

TEST_F(BkSceneTest, RaysLeavingAConvexMeshSeeTheSameFacesPlanesFromItsRecordsAsFromTheMesh)
{
    // A sphere (a convex mesh: rays in front of the face they leave skip it) seen from above;
    // each hit sends a shadow ray to the light, by its column out of the face or into the
    // sphere, tilted a little. The faces' planes come from the mesh itself, or from the hit
    // tables' records, as kept at the first frame and then read back: the same pictures.
    constexpr int kW = 48, kH = 24;
    SetUpFrameBuffer(kW, kH);
    const char* const surfaceSource =
        "uniform primitive m_hLight;\n"
        "void setup()\n{\n}\n"
        "void main()\n{\n"
        "\tfloat s = float((bk_FragCoord.x-((bk_FragCoord.x/5)*5)));\n"
        "\tfloat o = (((bk_FragCoord.x-((bk_FragCoord.x/2)*2))==0) ? (1.0) : (-1.0));\n"
        "\tvec3 d = normalize(((bk_GeometricNormal*o)+vec3(((s-2.0)*0.3), 0.2, 0.0)));\n"
        "\taccumulate(0, vec4(1.0, 0.0, 0.0, 0.0));\n"
        "\tbkEmitShadowRay(bk_HitPosition, d, 0.0001, 10.0, m_hLight);\n"
        "}\n";
    BKprogram surface = RayFrom(surfaceSource);
    BKprogram flat = RayFrom(kAccumulateColor, false);
    BKprimitive env = Target(flat);
    SetUniform4(flat, env, "m_vColor", 0, 0, 1, 0);
    BKprimitive light = Target(flat);
    SetUniform4(flat, light, "m_vColor", 0, 1, 0, 0);
    const TestMesh sphere = Sphere(24, 0.0f, 0.0f, 0.0f, 0.9f);
    BKprimitive mesh = Mesh(surface, sphere.vertices, sphere.indices);
    bkBindPrimitive(BK_PRIMITIVE, mesh);
    bkUniformp(bkGetUniformLocation(surface, "m_hLight"), light);
    UseFrame(FrameFrom(kOrthoFrame), env);
    const auto picture = [&](bool records) {
        std::fill(images[0].begin(), images[0].end(), 0.0f);
        bkTestUseRecordedFaceAnswers(records ? BK_TRUE : BK_FALSE);
        Render();
        bkTestUseRecordedFaceAnswers(BK_TRUE);
        return images[0];
    };
    const std::vector<float> mesh0 = picture(false), kept = picture(true), read = picture(true), mesh1 = picture(false);
    for (const auto* other : {&kept, &read, &mesh1})
        for (std::size_t w = 0; w < mesh0.size(); ++w)
            ASSERT_EQ(std::memcmp(&mesh0[w], &(*other)[w], sizeof(float)), 0)
                << "picture " << (other == &kept ? "keeping the answers" : other == &read ? "reading them back" : "from the mesh again")
                << ": pixel " << w / 4 << ", component " << w % 4;
    // Both outward rays that reach the light and inward ones the sphere stops: what it is about.
    int lit = 0, dark = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (Pixel(x, y)[0] == 1.0f)
                (Pixel(x, y)[1] == 1.0f ? lit : dark) += 1;
    EXPECT_GT(lit, 20);
    EXPECT_GT(dark, 20);
}

TEST_F(BkSceneTest, RaysPassingByAConvexMeshsBallMeetWhatTheyMetWithIt)
{
    // A sphere off its own origin, stretched unevenly and moved (an ellipsoid that a ball about
    // its object-space vertices would not hold), seen from above: rays whose line passes outside
    // the ball about the instance leave its mask bits out, and the rays that graze its rim must
    // still meet it. The same picture with the balls as without, and both hits and misses.
    constexpr int kW = 96, kH = 64;
    SetUpFrameBuffer(kW, kH);
    BKprogram flat = RayFrom(kAccumulateColor, false);
    BKprimitive env = Target(flat);
    SetUniform4(flat, env, "m_vColor", 0, 0, 1, 0);
    BKprogram surface = RayFrom(kAccumulateColor);
    const TestMesh sphere = Sphere(24, 0.1f, 0.05f, 0.0f, 0.4f);
    BKprimitive mesh = Mesh(surface, sphere.vertices, sphere.indices);
    const float m[16] = {2.0f, 0, 0, 0, 0, 1.5f, 0, 0, 0, 0, 1, 0, -0.2f, 0.1f, 0, 1};
    bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, m);
    SetUniform4(surface, mesh, "m_vColor", 1, 0, 0, 0);
    UseFrame(FrameFrom(kOrthoFrame), env);
    const auto picture = [&](bool balls) {
        std::fill(images[0].begin(), images[0].end(), 0.0f);
        bkTestUseBoundingBalls(balls ? BK_TRUE : BK_FALSE);
        Render();
        bkTestUseBoundingBalls(BK_TRUE);
        return images[0];
    };
    const std::vector<float> without = picture(false), with = picture(true);
    for (std::size_t w = 0; w < without.size(); ++w)
        ASSERT_EQ(std::memcmp(&without[w], &with[w], sizeof(float)), 0) << "pixel " << w / 4 << ", component " << w % 4;
    int hit = 0, missed = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            (Pixel(x, y)[0] == 1.0f ? hit : missed) += 1;
    // The ellipsoid covers about 0.8 x 0.6 of the view's 2 x 2.
    EXPECT_GT(hit, kW * kH / 6);
    EXPECT_GT(missed, kW * kH / 3);
}

TEST_F(BkSceneTest, ShadowRaysAnswerTheSameInWholePacketsAsGathered)
{
    // Ground lit along (0.6, 0, 0.8): an occluding wall at x = 3 shades y in [0, 1], a wall that
    // is no occluder lies over y in [-1, -0.5], and an occluding wall at x = 30 over y in
    // [-0.5, 0] lies beyond the rays' tmax of 20 (at t of about 50). Rows of 32 pixels make whole
    // packets when every lane emits; other cases leave lanes out or spoil one lane per packet, so
    // that the same rays go through the gathered packets instead. Each pixel's answer is fixed
    // by where it lies, whichever packet carried its ray.
    struct Case { const char* name; const char* emits; const char* direction; const char* tmax; bool farShadows; };
    const Case cases[] = {
        {"every lane: whole packets", "true", "d", "20.0", false},
        {"every lane, the far wall in reach", "true", "d", "100.0", true},
        {"even columns only: gathered", "((bk_FragCoord.x-((bk_FragCoord.x/2)*2))==0)", "d", "20.0", false},
        {"every lane, one a packet with a NaN direction", "true", "(((bk_FragCoord.x-((bk_FragCoord.x/16)*16))==7) ? (d*(inf-inf)) : d)", "20.0", false},
    };
    for (const Case& c : cases) {
        SetUpFrameBuffer(32, 8);
        const std::string groundSource = std::string("uniform primitive m_hLight;\n"
                                                     "void setup()\n{\n}\n"
                                                     "void main()\n{\n"
                                                     "\tfloat inf = (1.0/(bk_SamplePosition.x-bk_SamplePosition.x));\n"
                                                     "\tvec3 d = vec3(0.6, 0.0, 0.8);\n"
                                                     "\taccumulate(0, vec4(1.0, 0.0, 0.0, 0.0));\n"
                                                     "\tif (")
                                         + c.emits + ")\n\t{\n\t\tbkEmitShadowRay(bk_HitPosition, " + c.direction + ", 0.001, " + c.tmax
                                         + ", m_hLight);\n\t}\n}\n";
        BKprogram ground = RayFrom(groundSource);
        BKprogram flat = RayFrom(kAccumulateColor, false);
        BKprimitive light = Target(flat);
        SetUniform4(flat, light, "m_vColor", 0, 1, 0, 0);
        BKprimitive plane = Quad(ground, -2.0f, -2.0f, 2.0f, 2.0f, 0.0f);
        bkUniformp(bkGetUniformLocation(ground, "m_hLight"), light);
        BKprogram wallProgram = RayFrom(kAccumulateColor);
        const auto wall = [&](float x, float y0, float y1, bool occluder) {
            Mesh(wallProgram, {x, y0, -1, x, y1, -1, x, y1, 100, x, y0, 100}, {0, 1, 2, 0, 2, 3});
            bkPrimitiveParameter1i(BK_PRIMITIVE, BK_PRIMITIVE_OCCLUDER, occluder ? 1 : 0);
        };
        wall(3.0f, 0.0f, 1.0f, true);
        wall(3.0f, -1.0f, -0.5f, false);
        wall(30.0f, -0.5f, 0.0f, true);
        bkBindPrimitive(BK_PRIMITIVE, plane);
        UseFrame(FrameFrom(kOrthoFrame), 0);
        Render();
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 32; ++x) {
                const bool emitted = std::string(c.emits) == "true" || x % 2 == 0;
                const bool dropped = std::string(c.direction) != "d" && x % 16 == 7;
                const float wy = WorldY(y);
                const bool shadowed = wy > 0.0f || (c.farShadows && wy > -0.5f);
                EXPECT_EQ(Pixel(x, y)[0], 1.0f) << c.name << " at " << x << "," << y;
                EXPECT_EQ(Pixel(x, y)[1], emitted && (dropped || !shadowed) ? 1.0f : 0.0f) << c.name << " at " << x << "," << y;
            }
    }
}

// Camera rays carrying `color` (x, y, 1) and `tag` 7x + y made from their pixel, sent to the environment.
const char* const kTaggedCameraFrame =
    "uniform primitive m_hEnvironment;\n"
    "rayattribute vec3 color;\n"
    "rayattribute float tag;\n"
    "void setup()\n{\n\tbk_OutputRayCount = 1;\n}\n"
    "void main()\n{\n"
    "\tivec2 c = bk_FragCoord;\n"
    "\tvec2 p = ((bk_SamplePosition-vec2(bk_Viewport.x, bk_Viewport.y))/vec2(bk_Viewport.z, bk_Viewport.w));\n"
    "\tcolor = vec3(float(c.x), float(c.y), 1.0);\n"
    "\ttag = float(((c.x*7)+c.y));\n"
    "\tbkEmitRay(vec3(((p.x*2.0)-1.0), (1.0-(p.y*2.0)), 5.0), vec3(0.0, 0.0, -1.0), 0.0, 100.0, m_hEnvironment);\n"
    "}\n";

// A target that, on every other pair of columns, adds `add` to the green of `color` and sends a
// ray on to the environment; `declarations` name its ray attributes.
std::string PassingTargetSource(const char* declarations, const char* add)
{
    return std::string("uniform primitive m_hEnvironment;\n") + declarations
           + "void setup()\n{\n}\n"
             "void main()\n{\n"
             "\tint h = (bk_FragCoord.x/2);\n"
             "\tif (((h-((h/2)*2))==0))\n\t{\n"
             "\t\tcolor = (color+vec3(0.0, "
           + add + ", 0.0));\n"
                   "\t\tbkEmitRay(bk_RayOrigin, bk_RayDirection, 0.001, 10.0, m_hEnvironment);\n"
                   "\t}\n"
                   "}\n";
}

// Renders the frame program's camera rays onto a quad of `surface`, which sends shadow rays to
// the targets `even` and `odd` (named by its uniforms m_hEven and m_hOdd); they and the frame
// send rays on to an environment of `environment`.
void RenderThroughTwoTargets(BkSceneTest& t, const char* frame, const char* surface, const std::string& even, const std::string& odd,
                             const char* environment)
{
    BKprogram surfaceProgram = t.RayFrom(surface);
    BKprogram evenProgram = t.RayFrom(even, false);
    BKprogram oddProgram = t.RayFrom(odd, false);
    BKprogram shown = t.RayFrom(environment, false);
    BKprimitive env = t.Target(shown);
    BKprimitive evenTarget = t.Target(evenProgram);
    bkUniformp(bkGetUniformLocation(evenProgram, "m_hEnvironment"), env);
    BKprimitive oddTarget = t.Target(oddProgram);
    bkUniformp(bkGetUniformLocation(oddProgram, "m_hEnvironment"), env);
    BKprimitive quad = t.Quad(surfaceProgram, -2.0f, -2.0f, 2.0f, 2.0f, 0.0f);
    bkBindPrimitive(BK_PRIMITIVE, quad);
    bkUniformp(bkGetUniformLocation(surfaceProgram, "m_hEven"), evenTarget);
    bkUniformp(bkGetUniformLocation(surfaceProgram, "m_hOdd"), oddTarget);
    t.UseFrame(t.FrameFrom(frame), env);
    t.Render();
}

TEST_F(BkSceneTest, RaysEmittedFromSomeLanesCarryTheirOwnAttributes)
{
    // Camera rays carry two ray attributes made from their pixel. The surface declares only
    // `color`, changes it and, on some columns, sends a shadow ray to one of two targets by
    // column parity: `tag` then rides along untouched from whole incoming packets. The targets
    // declare only `color` too and, on some of their lanes, send a ray on to the environment:
    // their batches hold every other ray of a packet, so `tag` rides from scattered incoming
    // rays. The environment shows both attributes, so a lane's attribute written to another
    // lane's ray, or lost, shows at its pixel.
    constexpr int kW = 37, kH = 3;
    SetUpFrameBuffer(kW, kH);
    const char* const surfaceSource =
        "uniform primitive m_hEven;\n"
        "uniform primitive m_hOdd;\n"
        "rayattribute vec3 color;\n"
        "void setup()\n{\n}\n"
        "void main()\n{\n"
        "\tint x = bk_FragCoord.x;\n"
        "\tif (((x-((x/3)*3))!=1))\n\t{\n"
        "\t\tcolor = (color+vec3(100.0, 0.0, 0.0));\n"
        "\t\tif (((x-((x/2)*2))==0))\n\t\t{\n"
        "\t\t\tbkEmitShadowRay(bk_HitPosition, vec3(0.0, 0.0, 1.0), 0.001, 10.0, m_hEven);\n"
        "\t\t}\n\t\telse\n\t\t{\n"
        "\t\t\tbkEmitShadowRay(bk_HitPosition, vec3(0.0, 0.0, 1.0), 0.001, 10.0, m_hOdd);\n"
        "\t\t}\n"
        "\t}\n"
        "}\n";
    const char* const environmentSource =
        "rayattribute vec3 color;\n"
        "rayattribute float tag;\n"
        "void setup()\n{\n}\n"
        "void main()\n{\n\taccumulate(0, vec4(color, tag));\n}\n";
    RenderThroughTwoTargets(*this, kTaggedCameraFrame, surfaceSource, PassingTargetSource("rayattribute vec3 color;\n", "1000.0"),
                            PassingTargetSource("rayattribute vec3 color;\n", "2000.0"), environmentSource);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool reaches = x % 3 != 1 && (x / 2) % 2 == 0;
            const float want[4] = {reaches ? static_cast<float>(x) + 100.0f : 0.0f,
                                   reaches ? static_cast<float>(y) + (x % 2 == 0 ? 1000.0f : 2000.0f) : 0.0f, reaches ? 1.0f : 0.0f,
                                   reaches ? static_cast<float>(7 * x + y) : 0.0f};
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(Pixel(x, y)[k], want[k]) << "at " << x << "," << y << " component " << k;
        }
}

TEST_F(BkSceneTest, AttributesAProgramDeclaresButNeverNamesRideOnAndThoseItOnlyWritesAreSent)
{
    // Every program declares both attributes. The surface only writes `color` (never reads it)
    // and never names `tag`; the targets add to `color` and never name `tag` either. So `tag`
    // must ride from the camera ray through whole packets (the surface) and scattered rays (the
    // targets, which see every other ray of a packet) to the environment, while the surface's
    // write of `color` must replace what came in.
    constexpr int kW = 37, kH = 3;
    SetUpFrameBuffer(kW, kH);
    const char* const surfaceSource =
        "uniform primitive m_hEven;\n"
        "uniform primitive m_hOdd;\n"
        "rayattribute vec3 color;\n"
        "rayattribute float tag;\n"
        "void setup()\n{\n}\n"
        "void main()\n{\n"
        "\tint x = bk_FragCoord.x;\n"
        "\tcolor = vec3(float(x)+500.0, float(bk_FragCoord.y), 3.0);\n"
        "\tif (((x-((x/2)*2))==0))\n\t{\n"
        "\t\tbkEmitShadowRay(bk_HitPosition, vec3(0.0, 0.0, 1.0), 0.001, 10.0, m_hEven);\n"
        "\t}\n\telse\n\t{\n"
        "\t\tbkEmitShadowRay(bk_HitPosition, vec3(0.0, 0.0, 1.0), 0.001, 10.0, m_hOdd);\n"
        "\t}\n"
        "}\n";
    const char* const environmentSource =
        "rayattribute vec3 color;\n"
        "rayattribute float tag;\n"
        "void setup()\n{\n}\n"
        "void main()\n{\n\taccumulate(0, vec4(color, tag));\n}\n";
    const char* const targetDeclarations = "rayattribute vec3 color;\nrayattribute float tag;\n";
    RenderThroughTwoTargets(*this, kTaggedCameraFrame, surfaceSource, PassingTargetSource(targetDeclarations, "1000.0"),
                            PassingTargetSource(targetDeclarations, "2000.0"), environmentSource);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool reaches = (x / 2) % 2 == 0;
            const float want[4] = {reaches ? static_cast<float>(x) + 500.0f : 0.0f,
                                   reaches ? static_cast<float>(y) + (x % 2 == 0 ? 1000.0f : 2000.0f) : 0.0f, reaches ? 3.0f : 0.0f,
                                   reaches ? static_cast<float>(7 * x + y) : 0.0f};
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(Pixel(x, y)[k], want[k]) << "at " << x << "," << y << " component " << k;
        }
}

TEST_F(BkSceneTest, AProgramPassesOnAnAttributeALaterFrameAdds)
{
    // The surface names no ray attribute and sends a ray up from every hit, into the environment,
    // passing the incoming ray's words on untouched. The first frame's rays carry `color` alone;
    // the second frame's camera adds `tag`, which takes a payload word the first frame did not
    // have. What the surface passes on is worked out once a frame for its program: in the second
    // frame it must pass on the new word too.
    constexpr int kW = 19, kH = 2;
    SetUpFrameBuffer(kW, kH);
    const std::string camera = std::string(kTaggedCameraFrame);
    // The same camera without `tag`: its declaration and its assignment taken out.
    std::string withoutTag = std::string("uniform primitive m_hEnvironment;\nrayattribute vec3 color;\n")
                             + camera.substr(camera.find("void setup()"));
    const std::size_t tag = withoutTag.find("\ttag = ");
    withoutTag.erase(tag, withoutTag.find(";\n", tag) + 2 - tag);
    BKprogram surface = RayFrom("uniform primitive m_hEnvironment;\n"
                                "void setup()\n{\n}\n"
                                "void main()\n{\n\tbkEmitRay(bk_HitPosition, vec3(0.0, 0.0, 1.0), 0.001, 10.0, m_hEnvironment);\n}\n");
    BKprogram first = RayFrom("rayattribute vec3 color;\nvoid setup()\n{\n}\n"
                              "void main()\n{\n\taccumulate(0, vec4(color, 0.0));\n}\n", false);
    BKprimitive firstEnv = Target(first);
    BKprimitive quad = Quad(surface, -2.0f, -2.0f, 2.0f, 2.0f, 0.0f);
    const auto aim = [&](BKprimitive env) {
        bkBindPrimitive(BK_PRIMITIVE, quad);
        bkUniformp(bkGetUniformLocation(surface, "m_hEnvironment"), env);
    };
    aim(firstEnv);
    UseFrame(FrameFrom(withoutTag), firstEnv);
    Render();
    for (int x = 0; x < kW; ++x)
        ASSERT_EQ(Pixel(x, 1)[0], static_cast<float>(x)) << "first frame, column " << x;

    // Made only now: any primitive of the first frame naming `tag` would have given it its word.
    BKprogram second = RayFrom("rayattribute vec3 color;\nrayattribute float tag;\nvoid setup()\n{\n}\n"
                               "void main()\n{\n\taccumulate(0, vec4(color, tag));\n}\n", false);
    BKprimitive secondEnv = Target(second);
    aim(secondEnv);
    UseFrame(FrameFrom(kTaggedCameraFrame), secondEnv);
    std::fill(images[0].begin(), images[0].end(), 0.0f);
    Render();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float want[4] = {static_cast<float>(x), static_cast<float>(y), 1.0f, static_cast<float>(7 * x + y)};
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(Pixel(x, y)[k], want[k]) << "second frame, at " << x << "," << y << " component " << k;
        }
}

TEST_F(BkSceneTest, VaryingsSeeEveryAttributeTheyAreComputedFrom)
{
    // A quad with a second attribute, a_Extra = (0.5, 0.25, 2.0) at every corner. The surface
    // shows the varying V; only attributes V depends on need fetching at a hit, so each case
    // builds V differently and the picture must show every attribute it came from.
    struct Case { const char* name; const char* body; float plusWorldX; };
    const Case cases[] = {
        {"from the second attribute alone", "\tV = a_Extra;\n", 0.0f},
        {"from both attributes", "\tV = (a_Extra+vec3(a_Position.x, 0.0, 0.0));\n", 1.0f},
        {"through a product and a sum", "\tvec3 t = (a_Extra*2.0);\n\tV = ((t*0.5)+vec3((a_Position.x*2.0), 0.0, 0.0));\n", 2.0f},
        {"through a branch", "\tif ((a_Extra.x>100.0))\n\t{\n\t\tV = vec3(0.0);\n\t}\n\telse\n\t{\n\t\tV = (a_Extra+vec3(a_Position.x, 0.0, 0.0));\n\t}\n", 1.0f},
    };
    for (const Case& c : cases) {
        SetUpFrameBuffer(20, 4);
        const std::string vertex = std::string("attribute vec3 a_Position;\nattribute vec3 a_Extra;\nvarying vec3 V;\n"
                                               "void main()\n{\n")
                                   + c.body + "\tbk_Position = vec4(a_Position,1.0);\n}\n";
        const char* const ray = "varying vec3 V;\nvoid setup()\n{\n}\nvoid main()\n{\n\taccumulate(0, vec4(V, 0.0));\n}\n";
        BKshader vs = Compile(BK_VERTEX_SHADER, vertex.c_str());
        ASSERT_EQ(CompileStatus(vs), 1) << c.name << ": " << ShaderLog(vs);
        BKprogram surface = Link({Compile(BK_RAY_SHADER, ray), vs});
        ASSERT_EQ(LinkStatus(surface), 1) << c.name;
        Quad(surface, -1.0f, -1.0f, 1.0f, 1.0f, 0.0f);
        const std::vector<float> extra = {0.5f, 0.25f, 2.0f, 0.5f, 0.25f, 2.0f, 0.5f, 0.25f, 2.0f, 0.5f, 0.25f, 2.0f};
        Upload(BK_ARRAY_BUFFER, extra.data(), extra.size() * 4);
        const BKint loc = bkGetAttribLocation(surface, "a_Extra");
        bkVertexAttribBuffer(loc, 3, BK_FLOAT, BK_FALSE, 12, 0);
        bkVertexAttribIndicesBuffer(loc, BK_UNSIGNED_INT, 4, 0);
        UseFrame(FrameFrom(kOrthoFrame), 0);
        Render();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 20; ++x) {
                const float* px = Pixel(x, y);
                EXPECT_NEAR(px[0], 0.5f + c.plusWorldX * WorldX(x), 1e-5f) << c.name << " at " << x << "," << y;
                EXPECT_NEAR(px[1], 0.25f, 1e-6f) << c.name << " at " << x << "," << y;
                EXPECT_NEAR(px[2], 2.0f, 1e-6f) << c.name << " at " << x << "," << y;
            }
    }
}

TEST(LaneRunsTest, CopiedRowsPackEachRunsLanesInLaneOrderAndWriteNoOtherLane)
{
    // Three packets of four rows, every word numbered by packet and place, so a word from the
    // wrong lane, row or packet shows; lanes of the row that no run fills keep their sentinel.
    // The build the processor picks (with 512-bit registers: a plain copy of a whole packet, a
    // permute of one or two runs' packets, a compress a run of more) must put every word where
    // the lane-by-lane copy does, one row at a time or several at once.
    constexpr int kRows = 4;
    constexpr int kLanes = vm::kLanes;
    alignas(64) std::uint32_t packets[3][kRows * kLanes];
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < kRows * kLanes; ++i)
            packets[p][i] = static_cast<std::uint32_t>(p * 1000 + i);
    struct Case
    {
        const char* name;
        std::vector<rt::LaneRun> runs;
        std::vector<int> packetOf; // per run
    };
    const Case cases[] = {
        {"one whole packet", {{0xffffu, 0}}, {1}},
        {"scattered lanes of one packet", {{(1u << 2) | (1u << 7) | (1u << 8) | (1u << 14), 0}}, {1}},
        {"scattered lanes of two packets", {{(1u << 3) | (1u << 4) | (1u << 9), 0}, {1u | (1u << 15), 3}}, {0, 2}},
        {"two runs of the same lanes of two packets", {{0x00ffu, 0}, {0x00ffu, 8}}, {2, 1}},
        {"the last lane alone, into the last lane", {{1u << 15, 15}}, {2}},
        {"three runs filling the row", {{0xf000u, 0}, {0x00ffu, 4}, {0x0f00u, 12}}, {2, 0, 1}},
        {"no run", {}, {}},
    };
    constexpr std::uint32_t kSentinel = 0xDEADBEEFu;
    constexpr std::size_t kWords[] = {0, kLanes, (kRows - 1) * kLanes};
    for (const Case& c : cases) {
        rt::BatchLanes lanes;
        rt::LaneWords from{};
        for (std::size_t r = 0; r < c.runs.size(); ++r) {
            lanes.runs[r] = c.runs[r];
            from.base[r] = packets[c.packetOf[r]];
            lanes.count += __builtin_popcount(c.runs[r].mask);
        }
        lanes.runCount = static_cast<int>(c.runs.size());
        lanes.Pick();
        std::uint32_t want[std::size(kWords)][kLanes + 1];
        for (std::size_t w = 0; w < std::size(kWords); ++w) {
            std::fill(std::begin(want[w]), std::end(want[w]), kSentinel);
            for (std::size_t r = 0; r < c.runs.size(); ++r) {
                std::uint32_t lane = c.runs[r].lane;
                for (std::uint32_t m = c.runs[r].mask; m; m &= m - 1)
                    want[w][lane++] = packets[c.packetOf[r]][kWords[w] + static_cast<std::size_t>(__builtin_ctz(m))];
            }
        }
        // A row at a time.
        for (std::size_t w = 0; w < std::size(kWords); ++w) {
            std::uint32_t row[kLanes + 1];
            std::fill(std::begin(row), std::end(row), kSentinel);
            lanes.Copy(row, from, kWords[w]);
            for (int k = 0; k <= kLanes; ++k)
                EXPECT_EQ(row[k], want[w][k]) << c.name << ", word " << kWords[w] << ", lane " << k;
        }
        // All rows at once, into rows laid out in reverse.
        std::uint32_t rows[std::size(kWords)][kLanes + 1];
        rt::RowCopy copies[std::size(kWords)];
        for (std::size_t w = 0; w < std::size(kWords); ++w) {
            std::fill(std::begin(rows[w]), std::end(rows[w]), kSentinel);
            copies[w] = {rows[std::size(kWords) - 1 - w], kWords[w]};
        }
        lanes.CopyAll(copies, static_cast<int>(std::size(copies)), from);
        for (std::size_t w = 0; w < std::size(kWords); ++w)
            for (int k = 0; k <= kLanes; ++k)
                EXPECT_EQ(rows[std::size(kWords) - 1 - w][k], want[w][k]) << c.name << ", all rows, word " << kWords[w] << ", lane " << k;
    }
}

TEST(StreamTest, EveryRayLooksUpItsPayloadInsideTheStreamEvenWithoutPayloadWords)
{
    // The batch forms each lane's payload address (payload + lane) whether or not the frame has
    // payload words; with none, an empty stream once handed out offsets from a null pointer.
    // Fresh streams and streams kept from an earlier tile.
    for (const std::size_t words : {std::size_t{0}, std::size_t{3}}) {
        rt::Stream fresh;
        rt::Stream reused;
        reused.Tail(words);
        reused.count = 5;
        reused.Clear();
        for (rt::Stream* s : {&fresh, &reused}) {
            for (int ray = 0; ray < 2 * vm::kLanes + 3; ++ray) {
                s->Tail(words);
                const std::uint32_t* at = s->Payload(s->count, words);
                ASSERT_FALSE(s->payload.empty()) << words << " words, ray " << ray;
                const std::size_t offset = static_cast<std::size_t>(at - s->payload.data());
                EXPECT_LT(offset, s->payload.size()) << words << " words, ray " << ray;
                if (words > 0) {
                    EXPECT_LT(offset + (words - 1) * vm::kLanes, s->payload.size()) << words << " words, ray " << ray;
                }
                EXPECT_EQ(offset % vm::kLanes, s->count % vm::kLanes);
                ++s->count;
            }
        }
    }
}

}
}
