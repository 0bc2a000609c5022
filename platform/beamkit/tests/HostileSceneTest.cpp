// Scenes a modelling host may send that the tracer cannot take as they are: rays with huge
// values, singular and huge transforms, inconsistent geometry. Each ends in a defined picture and
// status instead of bringing the process down.

#include "SceneFixture.h"

#include <limits>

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

}
}
