// Scenes a modelling host may send that the tracer cannot take as they are: rays with huge
// values, singular and huge transforms, inconsistent geometry. Each ends in a defined picture and
// status instead of bringing the process down.

#include "SceneFixture.h"

#include <functional>
#include <limits>
#include <string>

namespace beamkit::testing {
namespace {

const char* const kAccumulateColor =
    "uniform vec4 m_vColor;\n"
    "void setup()\n{\n\tbk_OutputRayCount[0] = 1;\n}\n"
    "void main()\n{\n\taccumulate(0, m_vColor);\n}\n";

BKint64 Dropped()
{
    BKint64 n = -1;
    bkGetLongv(BK_STAT_RAYS_DROPPED, &n);
    return n;
}

TEST_F(BkSceneTest, RaysTheTracerCannotTakeAreDroppedAndCountedForEveryKind)
{
    // The quad fills the view at z = 0; the camera origin `o` is at z = 5. Surfaces add red, the
    // sky (miss target) blue, the shadow/prefix target green.
    // Without an emission of its own the case is the surface's bounce to z = 4e18.
    struct Case { const char* name; const char* emit; float rgb[3]; bool dropped; };
    const Case cases[] = {
        {"closest hit, finite", "bkEmitRay(o, vec3(0.0, 0.0, -1.0), 0.0, 100.0, m_hEnvironment)", {1, 0, 0}, false},
        {"closest hit, origin 2e18", "bkEmitRay(vec3(2e18, o.y, o.z), vec3(0.0, 0.0, -1.0), 0.0, 100.0, m_hEnvironment)", {0, 0, 1}, true},
        {"closest hit, origin -1e30", "bkEmitRay(vec3(o.x, -1e30, o.z), vec3(0.0, 0.0, -1.0), 0.0, 100.0, m_hEnvironment)", {0, 0, 1}, true},
        {"closest hit, direction 1e19", "bkEmitRay(o, vec3(0.0, 0.0, -1e19), 0.0, 100.0, m_hEnvironment)", {0, 0, 1}, true},
        {"closest hit, direction of the largest float", "bkEmitRay(o, vec3(3.4e38, 0.0, -1.0), 0.0, 100.0, m_hEnvironment)", {0, 0, 1}, true},
        {"closest hit, origin at the bound", "bkEmitRay(vec3(o.x, o.y, 1e9), vec3(0.0, 0.0, -1.0), 0.0, 2e9, m_hEnvironment)", {1, 0, 0}, false},
        {"closest hit, origin past the bound", "bkEmitRay(vec3(o.x, o.y, 1.5e9), vec3(0.0, 0.0, -1.0), 0.0, 2e9, m_hEnvironment)", {0, 0, 1}, true},
        {"closest hit, tmin 1e30: traced, nothing in range", "bkEmitRay(o, vec3(0.0, 0.0, -1.0), 1e30, 3e38, m_hEnvironment)", {0, 0, 1}, false},
        {"closest hit, tmax not a number", "bkEmitRay(o, vec3(0.0, 0.0, -1.0), 0.0, (inf-inf), m_hEnvironment)", {0, 0, 1}, true},
        {"prefix, finite", "bkEmitPrefixRay(o, vec3(0.0, 0.0, -1.0), 0.0, 100.0, m_hTarget, m_hEnvironment)", {0, 1, 0}, false},
        {"prefix, origin 1e20", "bkEmitPrefixRay(vec3(o.xy, 1e20), vec3(0.0, 0.0, -1.0), 0.0, 100.0, m_hTarget, m_hEnvironment)", {0, 0, 1}, true},
        {"shadow, finite and occluded", "bkEmitShadowRay(o, vec3(0.0, 0.0, -1.0), 0.0, 100.0, m_hTarget)", {0, 0, 0}, false},
        {"shadow, direction 1e18: not traced, so unoccluded", "bkEmitShadowRay(o, vec3(0.0, 1e18, -1.0), 0.0, 100.0, m_hTarget)", {0, 1, 0}, true},
        {"secondary, from a hit: its miss target runs", nullptr, {1, 0, 1}, true},
    };
    for (const Case& c : cases) {
        SetUpFrameBuffer(4, 4);
        const std::string frame = std::string(
            "uniform primitive m_hEnvironment;\nuniform primitive m_hTarget;\n"
            "void setup()\n{\n\tbk_OutputRayCount = 1;\n}\n"
            "void main()\n{\n"
            "\tfloat inf = (1.0/(bk_SamplePosition.x-bk_SamplePosition.x));\n"
            "\tvec2 p = ((bk_SamplePosition-vec2(bk_Viewport.x, bk_Viewport.y))/vec2(bk_Viewport.z, bk_Viewport.w));\n"
            "\tvec3 o = vec3(((p.x*2.0)-1.0), (1.0-(p.y*2.0)), 5.0);\n")
            + "\t" + (c.emit ? c.emit : "bkEmitRay(o, vec3(0.0, 0.0, -1.0), 0.0, 100.0, m_hEnvironment)") + ";\n"
            + "}\n";
        const char* const surface =
            "uniform int m_iBounce;\n"
            "void setup()\n{\n\tbk_OutputRayCount[0] = 1;\n}\n"
            "void main()\n{\n\taccumulate(0, vec4(1.0, 0.0, 0.0, 0.0));\n"
            "\tif (((m_iBounce!=0)&&(bk_RayDepth==1)))\n"
            "\t\tbkEmitRay(vec3(bk_HitPosition.xy, 4e18), vec3(0.0, 0.0, 1.0), 0.0, 100.0);\n}\n";
        BKprogram surfaceProgram = RayFrom(surface);
        Quad(surfaceProgram, -2, -2, 2, 2, 0);
        bkUniform1i(bkGetUniformLocation(surfaceProgram, "m_iBounce"), c.emit ? 0 : 1);
        BKprogram sky = RayFrom(kAccumulateColor, false);
        BKprimitive env = Target(sky);
        SetUniform4(sky, env, "m_vColor", 0, 0, 1, 0);
        BKprogram light = RayFrom(kAccumulateColor, false);
        BKprimitive target = Target(light);
        SetUniform4(light, target, "m_vColor", 0, 1, 0, 0);
        BKprogram frameProgram = FrameFrom(frame);
        UseFrame(frameProgram, env);
        bkUniformp(bkGetUniformLocation(frameProgram, "m_hTarget"), target);
        const BKint64 before = Dropped();
        Render();
        EXPECT_EQ(Dropped() - before, c.dropped ? 16 : 0) << c.name;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(Pixel(1, 2)[k], c.rgb[k]) << c.name << " channel " << k;
    }
}

TEST_F(BkSceneTest, SingularTransformsAreNotHitAndOutOfReachOnesAreLeftOutWithANotice)
{
    // Rays start at z = 9e8, close to the bound on ray values, so that every instance that is
    // traced sees them through its inverse. The quad spans x, y in [-q, q] at z = 0. An instance
    // out of reach is no error: it is left out, the notification callback hears of it once, and
    // the rest renders.
    struct Case { const char* name; float q; float m[16]; bool hit; bool leftOut; };
    const Case cases[] = {
        {"identity", 1, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, true, false},
        {"zero scale on x", 1, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false, false},
        {"zero scale on z, across the quad", 1, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false, false},
        {"all-zero 3x3, translated", 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.1f, 0.2f, 0, 1}, false, false},
        {"scale 1e-30", 1, {1e-30f, 0, 0, 0, 0, 1e-30f, 0, 0, 0, 0, 1e-30f, 0, 0, 0, 0, 1}, false, false},
        {"scale 1e-30 on y", 1, {1, 0, 0, 0, 0, 1e-30f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false, false},
        {"nearly parallel axes", 1, {1, 0, 0, 0, 1, 1e-9f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false, false},
        {"scale 1e-6 of a quad a million wide", 1e6f, {1e-6f, 0, 0, 0, 0, 1e-6f, 0, 0, 0, 0, 1e-6f, 0, 0, 0, 0, 1}, true, false},
        {"scale 1e10 of a tiny quad", 1e-10f, {1e10f, 0, 0, 0, 0, 1e10f, 0, 0, 0, 0, 1e10f, 0, 0, 0, 0, 1}, true, false},
        {"rotated and mirrored", 1, {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}, true, false},
        {"scale 1e20", 1, {1e20f, 0, 0, 0, 0, 1e20f, 0, 0, 0, 0, 1e20f, 0, 0, 0, 0, 1}, false, true},
        {"scale 1e13 of a tiny quad", 1e-13f, {1e13f, 0, 0, 0, 0, 1e13f, 0, 0, 0, 0, 1e13f, 0, 0, 0, 0, 1}, false, true},
        {"translated to 1e18", 1, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1e18f, 0, 0, 1}, false, true},
    };
    const char* const frame =
        "uniform primitive m_hEnvironment;\n"
        "void setup()\n{\n\tbk_OutputRayCount = 1;\n}\n"
        "void main()\n{\n"
        "\tvec2 p = ((bk_SamplePosition-vec2(bk_Viewport.x, bk_Viewport.y))/vec2(bk_Viewport.z, bk_Viewport.w));\n"
        "\tbkEmitRay(vec3(((p.x*2.0)-1.0), (1.0-(p.y*2.0)), 9e8), vec3(0.0, 0.0, -1.0), 0.0, 2e9, m_hEnvironment);\n}\n";
    for (const Case& c : cases) {
        notes.clear();
        SetUpFrameBuffer(4, 4);
        BKprogram surface = RayFrom(kAccumulateColor);
        BKprimitive quad = Quad(surface, -c.q, -c.q, c.q, c.q, 0.0f);
        SetUniform4(surface, quad, "m_vColor", 1, 0, 0, 0);
        bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, c.m);
        ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << c.name << ": the transform is accepted";
        BKprogram sky = RayFrom(kAccumulateColor, false);
        BKprimitive env = Target(sky);
        SetUniform4(sky, env, "m_vColor", 0, 0, 1, 0);
        UseFrame(FrameFrom(frame), env);
        bkRenderFrame();
        EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << c.name;
        if (c.leftOut) {
            ASSERT_EQ(notes.size(), 1u) << c.name;
            EXPECT_EQ(notes[0].code, BKenum{BK_GEOMETRY_LEFT_OUT}) << c.name;
            EXPECT_EQ(notes[0].text, "bkRenderFrame: primitive " + std::to_string(quad)
                                         + ": its transform carries its geometry beyond +-1e17, out of the tracer's reach; it is left out")
                << c.name;
        } else {
            EXPECT_TRUE(notes.empty()) << c.name << ": " << notes.front().text;
        }
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(Pixel(x, y)[0], c.hit ? 1.0f : 0.0f) << c.name << " at " << x << "," << y;
                EXPECT_EQ(Pixel(x, y)[2], c.hit ? 0.0f : 1.0f) << c.name << " at " << x << "," << y;
            }
        bkRenderFrame();
        EXPECT_EQ(notes.size(), c.leftOut ? 1u : 0u) << c.name << ": told once";
    }
}

TEST_F(BkSceneTest, TheRaysReachFollowsTheScenesExtent)
{
    // A quad of half-width q at z = 0 under rays along -z from height z0 (their x and y spread over
    // [-1, 1]). A scene within 1e5 of the origin takes rays out to 1e9; a larger one out to 1e4
    // times its extent, so that a model of a hundred metres in tenths of a micrometre is hit from a
    // camera placed alike.
    struct Case { const char* name; float q; float z0; bool hit; };
    const Case cases[] = {
        {"small scene, rays from 5e8", 1.0f, 5e8f, true},
        {"small scene, rays from 2e9", 1.0f, 2e9f, false},
        {"scene of 1e10, rays from 3e10", 1e10f, 3e10f, true},
        {"scene of 1e10, rays from 9e13", 1e10f, 9e13f, true},
        {"scene of 1e10, rays from 2e14", 1e10f, 2e14f, false},
        {"scene of 1e16, rays from 1e16: the reach stops at 1e15", 1e16f, 1e16f, false},
    };
    for (const Case& c : cases) {
        SetUpFrameBuffer(4, 4);
        BKprogram surface = RayFrom(kAccumulateColor);
        BKprimitive quad = Quad(surface, -c.q, -c.q, c.q, c.q, 0.0f);
        SetUniform4(surface, quad, "m_vColor", 1, 0, 0, 0);
        BKprogram sky = RayFrom(kAccumulateColor, false);
        BKprimitive env = Target(sky);
        SetUniform4(sky, env, "m_vColor", 0, 0, 1, 0);
        const std::string frame = std::string(
            "uniform primitive m_hEnvironment;\n"
            "void setup()\n{\n\tbk_OutputRayCount = 1;\n}\n"
            "void main()\n{\n"
            "\tvec2 p = ((bk_SamplePosition-vec2(bk_Viewport.x, bk_Viewport.y))/vec2(bk_Viewport.z, bk_Viewport.w));\n"
            "\tbkEmitRay(vec3(((p.x*2.0)-1.0), (1.0-(p.y*2.0)), ") + std::to_string(c.z0) + "), vec3(0.0, 0.0, -1.0), 0.0, 3e38, m_hEnvironment);\n}\n";
        UseFrame(FrameFrom(frame), env);
        const BKint64 before = Dropped();
        Render();
        EXPECT_EQ(Dropped() - before, c.hit ? 0 : 16) << c.name;
        EXPECT_EQ(Pixel(1, 2)[0], c.hit ? 1.0f : 0.0f) << c.name;
        EXPECT_EQ(Pixel(1, 2)[2], c.hit ? 0.0f : 1.0f) << c.name;
    }
}

TEST_F(BkSceneTest, InconsistentGeometryIsReportedAndTheRestIsRendered)
{
    // Calls that contradict each other are the frame's error; values the tracer cannot take (a
    // vertex far out) are none: the callback hears of the triangles left out once (code
    // BK_GEOMETRY_LEFT_OUT), naming the primitive, and frames go on without another word.
    // The primitive under test covers the left half (x in [-1, 0]) in red, an intact one the
    // right half in green. Its triangle (0 1 2) holds the lower left pixel (1, 3), triangle
    // (0 2 3) the upper left one (0, 0).
    struct Case
    {
        const char* name;
        std::function<void(BkSceneTest&, BKprogram, BKprimitive)> breakIt;
        BKenum error;
        const char* text; // of the first notification
        bool upper, lower; // whether the two triangles show
        std::size_t reports = 1;
        const char* primitiveName = nullptr; // as the notification gives it
    };
    const auto nrmOf = [](BKprogram program) { return bkGetAttribLocation(program, "a_Normal"); };
    const auto posOf = [](BKprogram program) { return bkGetAttribLocation(program, "a_Position"); };
    const Case cases[] = {
        {"consistent", [](BkSceneTest&, BKprogram, BKprimitive) {}, BK_NO_ERROR, "", true, true, 0},
        {"draw count beyond the index buffer", [](BkSceneTest&, BKprogram, BKprimitive) { bkDrawVertexAttribIndices(BK_TRIANGLES, 9); },
         BK_INVALID_OPERATION, "the draw's 9 indices reach past the end of the 24-byte index buffer of attribute 'a_Position'", false, false,
         2}, // a_Normal shares the index buffer
        {"position offset past its buffer", [&](BkSceneTest&, BKprogram program, BKprimitive) {
             bkVertexAttribBuffer(posOf(program), 3, BK_FLOAT, BK_FALSE, 12, 48);
         }, BK_INVALID_OPERATION, "attribute 'a_Position' starts at byte 48, past the end of its 48-byte vertex buffer", false, false},
        {"normal offset past its buffer: drawn all the same", [&](BkSceneTest&, BKprogram program, BKprimitive) {
             bkVertexAttribBuffer(nrmOf(program), 3, BK_FLOAT, BK_FALSE, 12, 1000);
         }, BK_INVALID_OPERATION, "attribute 'a_Normal' starts at byte 1000, past the end of its 48-byte vertex buffer", true, true},
        {"normal indices fewer than the draw: drawn all the same", [&](BkSceneTest& t, BKprogram program, BKprimitive) {
             const std::uint32_t three[3] = {0, 1, 2};
             t.Upload(BK_ELEMENT_ARRAY_BUFFER, three, sizeof three);
             bkVertexAttribIndicesBuffer(nrmOf(program), BK_UNSIGNED_INT, 4, 0);
         }, BK_INVALID_OPERATION, "the draw's 6 indices reach past the end of the 12-byte index buffer of attribute 'a_Normal'", true, true},
        {"an index past the vertices", [&](BkSceneTest& t, BKprogram program, BKprimitive) {
             const std::uint32_t indices[6] = {0, 1, 2, 0, 2, 7};
             t.Upload(BK_ELEMENT_ARRAY_BUFFER, indices, sizeof indices);
             bkVertexAttribIndicesBuffer(posOf(program), BK_UNSIGNED_INT, 4, 0);
         }, BK_INVALID_OPERATION, "1 of its triangles name vertices past the 4 of attribute 'a_Position' and are left out", false, true},
        {"a vertex far out", [&](BkSceneTest& t, BKprogram program, BKprimitive) {
             const float positions[15] = {-1, -1, 0, 0, -1, 0, 0, 1, 0, -1, 1, 0, -1, 1, 1e30f};
             const std::uint32_t indices[6] = {0, 1, 2, 0, 2, 4};
             t.Upload(BK_ELEMENT_ARRAY_BUFFER, indices, sizeof indices);
             t.Upload(BK_ARRAY_BUFFER, positions, sizeof positions);
             bkVertexAttribBuffer(posOf(program), 3, BK_FLOAT, BK_FALSE, 12, 0);
             bkVertexAttribIndicesBuffer(posOf(program), BK_UNSIGNED_INT, 4, 0);
         }, BK_NO_ERROR, "1 of its 2 triangles have a vertex that is not a number or lies beyond +-1e17 and are left out", false, true},
        {"a vertex not a number, the primitive named", [&](BkSceneTest& t, BKprogram program, BKprimitive) {
             const float positions[15] = {-1, -1, 0, 0, -1, 0, 0, 1, 0, -1, 1, 0, std::numeric_limits<float>::quiet_NaN(), 1, 0};
             const std::uint32_t indices[6] = {0, 1, 2, 0, 2, 4};
             t.Upload(BK_ELEMENT_ARRAY_BUFFER, indices, sizeof indices);
             t.Upload(BK_ARRAY_BUFFER, positions, sizeof positions);
             bkVertexAttribBuffer(posOf(program), 3, BK_FLOAT, BK_FALSE, 12, 0);
             bkVertexAttribIndicesBuffer(posOf(program), BK_UNSIGNED_INT, 4, 0);
             bkPrimitiveParameterString(BK_PRIMITIVE, BK_PRIMITIVE_NAME, "Wall");
         }, BK_NO_ERROR, "1 of its 2 triangles have a vertex that is not a number or lies beyond +-1e17 and are left out", false, true, 1,
         "Wall"},
    };
    for (const Case& c : cases) {
        notes.clear();
        SetUpFrameBuffer(4, 4);
        BKprogram surface = RayFrom(kAccumulateColor);
        BKprimitive broken = Quad(surface, -1, -1, 0, 1, 0);
        SetUniform4(surface, broken, "m_vColor", 1, 0, 0, 0);
        bkBindPrimitive(BK_PRIMITIVE, broken);
        c.breakIt(*this, surface, broken);
        BKprimitive intact = Quad(surface, 0, -1, 1, 1, 0);
        SetUniform4(surface, intact, "m_vColor", 0, 1, 0, 0);
        UseFrame(FrameFrom(kOrthoFrame), 0);
        ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << c.name << ": the calls themselves are accepted";
        bkRenderFrame();
        EXPECT_EQ(bkGetError(), c.error) << c.name;
        ASSERT_EQ(notes.size(), c.reports) << c.name;
        if (c.reports) {
            EXPECT_EQ(notes[0].code, c.error != BK_NO_ERROR ? c.error : BKenum{BK_GEOMETRY_LEFT_OUT}) << c.name;
            const std::string named = c.primitiveName ? std::string(" (\"") + c.primitiveName + "\")" : std::string();
            EXPECT_EQ(notes[0].text, "bkRenderFrame: primitive " + std::to_string(broken) + named + ": " + c.text) << c.name;
        }
        EXPECT_EQ(Pixel(0, 0)[0], c.upper ? 1.0f : 0.0f) << c.name;
        EXPECT_EQ(Pixel(1, 3)[0], c.lower ? 1.0f : 0.0f) << c.name;
        for (int y = 0; y < 4; ++y)
            EXPECT_EQ(Pixel(3, y)[1], 1.0f) << c.name << ": the rest is rendered";
        // An unread problem is not handed to the callback a second time by the next frame; geometry
        // left out is told once.
        bkRenderFrame();
        EXPECT_EQ(notes.size(), c.error != BK_NO_ERROR ? 2 * c.reports : c.reports) << c.name;
        EXPECT_EQ(bkGetError(), c.error) << c.name << ": the next frame reports it again";
    }
}

}
}
