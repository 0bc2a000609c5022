/*
 * Drives the host camera against a real runtime while its lens is replaced by a recorder, then
 * checks the calls that reached the lens, the auto-focus marks, the view matrix and the ray
 * modifier. TestCamera overrides two hooks of HLCamera, so Init builds a RecordingCamera that
 * writes into the test camera's Calls. A typical test gets the runtime, runs Init, acts through
 * the setters and compares the whole list, so a missing, extra or reordered call fails. The table
 * of setters clears the record after Init, so its rows name just what the action caused.
 */
#include "server/engine/host/HLCamera.h"

#include "core/Matrix.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IShader.h"
#include "entities/Camera.h"
#include "entities/CameraInstance.h"
#include "server/engine/host/tests/HostSdk.h"
#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Corvane::Entities::Camera;
using Corvane::Vector2f;
using Corvane::Vector3f;
using Corvane::Vector4f;

// The lens calls the host camera makes, as text, and the auto-focus sub-render's dirty marks.
struct Calls
{
    std::vector<std::string> lens;
    int dirty = 0;
};

// Only SetStandardLens also runs the base version. The other overrides end at the record, so the
// entity keeps its old focus, plane, field of view, scale and aspect; read those from the list,
// not from the entity.
class RecordingCamera : public Camera
{
public:
    explicit RecordingCamera(Calls* calls) : _calls(calls) {}
    void SetStandardLens(LensType type) override
    {
        // The lens type is written as its enum number: 1 appears for the perspective lens and 2
        // for the orthographic one.
        Add("lens " + std::to_string(type));
        Camera::SetStandardLens(type);
    }
    void SetDoDepthOfField(bool on) override { Add(std::string("dof ") + (on ? "on" : "off")); }
    void SetFocusDistance(float d) override { Add("distance " + Num(d)); }
    void SetFocusRadius(float r) override { Add("radius " + Num(r)); }
    void SetImagePlane(const Vector2f& o, float s) override { Add("plane " + Num(o.x) + " " + Num(o.y) + " " + Num(s)); }
    void SetFieldOfView(float f) override { Add("fov " + Num(f)); }
    void SetOrthoScale(float s, OrthoScaleType t) override { Add("ortho " + Num(s) + " " + std::to_string(t)); }
    void SetAspect(float a) override { Add("aspect " + Num(a)); }

private:
    // %g keeps six significant digits and drops trailing zeros, so the expected texts stay short:
    // a quarter of pi reads 0.785398 and 20.0f reads 20. A float's text in this form fits well
    // within 32 characters.
    static std::string Num(float v)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return text;
    }
    void Add(const std::string& call) { _calls->lens.push_back(call); }
    Calls* _calls;
};

class TestCamera : public HLCamera
{
public:
    // The recorder holds a pointer to this member, so a test clears it in place and must not
    // expect a new object to be picked up.
    Calls calls;

protected:
    Camera* CreateCameraEntity() override { return new RecordingCamera(&calls); }
    // The base version does not run, so marks can be counted without an auto-focus sub-render.
    void MarkAutoFocusDirty() override { ++calls.dirty; }
};

// Reads the plane back from the shader's parameter, the place SetSectionPlane has to reach. The
// null test comes before Get, so a missing parameter fails the expectation instead of crashing.
Vector4f PlaneOf(Corvane::Effects::IShader* clip)
{
    Vector4f value;
    Corvane::Effects::IParameter* p = clip->GetParameter("m_vPlane");
    EXPECT_TRUE(p && p->Get(value));
    return value;
}

TEST(HLCamera, AFreshCameraLooksFromFiveFiveFiveAtTheOriginWithAPerspectiveLens)
{
    MgrCorvane* runtime = HostTesting::Runtime();
    ASSERT_TRUE(runtime);
    TestCamera camera;
    ASSERT_TRUE(camera.Init(runtime));
    // The whole start sequence is pinned, order included. The field of view is 45 degrees in
    // radians, and with depth of field off the lens radius is 0.
    EXPECT_EQ(camera.calls.lens, (std::vector<std::string>{"aspect 1", "lens 1", "fov 0.785398", "dof off", "radius 0",
                                                           "distance 10", "plane 0 0 1"}));
    EXPECT_EQ(camera.calls.dirty, 0);
    Corvane::Matrix34f expected;
    // The same look-at routine gives the expected matrix, with +Z as up. The separate check of row
    // 3 below does not depend on that routine.
    expected.CreateLookAt(Vector3f(5, 5, 5), Vector3f(0, 0, 0), Vector3f(0, 0, 1), true);
    const Corvane::Matrix34f& frame = camera.GetCameraInstance()->GetCameraToWorldMatrix();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(frame.m[r][c], expected.m[r][c]) << r << "," << c;
    EXPECT_FLOAT_EQ(frame.m[3][0], 5.0f) << "the eye is the frame's translation";
    EXPECT_EQ(camera.GetCamera()->GetCameraRayModifierShader(), camera.GetNullModifierShader())
        << "no section plane yet, but a ray modifier: the renderer needs one";
    camera.Release();
    EXPECT_EQ(camera.GetCamera(), nullptr);
}

// Views a host may send that a plain look-at cannot frame: straight down with +Z up (a plan) gets
// a frame that looks down, rolled as the last frame was; an eye on its target, or one that is no
// number, keeps the last frame. Either way no row of the frame is zero or no number.
TEST(HLCamera, ViewsWithoutAnUpOrADirectionKeepASoundFrame)
{
    MgrCorvane* runtime = HostTesting::Runtime();
    ASSERT_TRUE(runtime);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        Vector3f eye, target, up;
        // Whether the view should move the camera. SetPosAndOrientation returns true in both
        // cases, so its result cannot tell an ignored view from a taken one.
        bool taken;
        Vector3f back; // the frame's third row: from the target back to the eye
    };
    // The direction back to the eye of the view set first in every case, about (0, -0.98, 0.20).
    // An ignored view must leave this as the third row.
    const Vector3f first = Vector3f(0, -5, 1).Normalized();
    // An empty `back` means the direction is worked out from the points below. In the far-out case
    // floats near 100000 are 1/128 apart, so 100000.05f is stored as 100000.046875 and the eye is
    // still about 0.056 from its target: small, but a real direction.
    const Case cases[] = {
        {"a plan seen from above with +Z up", {2, 3, 600}, {2, 3, 0}, {0, 0, 1}, true, {0, 0, 1}},
        {"seen from below with -Z up", {0, 0, -7}, {0, 0, 0}, {0, 0, -1}, true, {0, 0, -1}},
        {"a zero up", {0, 4, 0}, {0, 0, 0}, {0, 0, 0}, true, {0, 1, 0}},
        {"an up that is no number", {0, 4, 0}, {0, 0, 0}, {nan, 0, 1}, true, {0, 1, 0}},
        {"a small model far out", {100000.05f, 100000, 0.04f}, {100000, 100000, 0.01f}, {0, 0, 1}, true, {}},
        {"the eye on the target", {100000, 100000, 0}, {100000, 100000, 0}, {0, 0, 1}, false, first},
        {"an eye that is no number", {nan, 0, 0}, {0, 0, 0}, {0, 0, 1}, false, first},
        {"a target at infinity", {0, 0, 0}, {inf, 0, 0}, {0, 0, 1}, false, first},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TestCamera camera;
        ASSERT_TRUE(camera.Init(runtime));
        // Gives the camera a known last frame, different from the one Init leaves, so that keeping
        // it can be told from falling back to the start view.
        ASSERT_TRUE(camera.SetPosAndOrientation({0, -5, 1}, {0, 0, 0}, {0, 0, 1}, {}));
        EXPECT_TRUE(camera.SetPosAndOrientation(k.eye, k.target, k.up, {}));
        const Corvane::Matrix34f& frame = camera.GetCameraInstance()->GetCameraToWorldMatrix();
        const Vector3f rows[3] = {{frame.m[0][0], frame.m[0][1], frame.m[0][2]},
                                  {frame.m[1][0], frame.m[1][1], frame.m[1][2]},
                                  {frame.m[2][0], frame.m[2][1], frame.m[2][2]}};
        // Unit length and right angles between the rows make the frame a sound rotation. A NaN
        // fails here too, since EXPECT_NEAR does not accept one.
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(rows[r].Length(), 1.0f, 1e-5f) << "row " << r;
            for (int q = r + 1; q < 3; ++q)
                EXPECT_NEAR(rows[r].DotProd(rows[q]), 0.0f, 1e-5f) << "rows " << r << " and " << q;
        }
        // Indexing from &back.x below relies on x, y and z lying next to each other in Vector3f.
        const Vector3f back = k.back.LengthSquared() > 0.0f ? k.back : (k.eye - k.target).Normalized();
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(frame.m[2][c], (&back.x)[c], 1e-5f) << c;
        if (!k.taken) {
            EXPECT_FLOAT_EQ(frame.m[3][1], -5.0f) << "the last eye stays";
        }
        camera.Release();
    }
}

// The world hands the camera points relative to the render's origin, which follows the eye far
// out; the line about a view it ignores names the points the host sent.
TEST(HLCamera, AViewIgnoredIsReportedInTheHostsPoints)
{
    MgrCorvane* runtime = HostTesting::Runtime();
    ASSERT_TRUE(runtime);
    Corvane::Testing::RecordingConsole log;
    ASSERT_TRUE(runtime->GetMgrConsole()->AddConsole(&log));
    TestCamera camera;
    ASSERT_TRUE(camera.Init(runtime));
    // Eye and target are both the render's origin, so the view has no direction. The last argument
    // is that origin in the host's points, and the warning must add it back.
    EXPECT_TRUE(camera.SetPosAndOrientation({0, 0, 0}, {0, 0, 0}, {0, 0, 1}, {100000.5, -2e6, 3}));
    camera.Release();
    // The log is a local of this test, so the console manager has to let go of it before the
    // function ends.
    runtime->GetMgrConsole()->RemoveConsole(&log, false);
    std::vector<std::string> warnings;
    for (const auto& entry : log.entries)
        if (entry.text.find("Camera view ignored") != std::string::npos)
            warnings.push_back(entry.text);
    ASSERT_EQ(warnings.size(), 1u);
    // Six significant digits print 100000.5 as 100000 and -2e6 as -2e+06, so the half is not
    // visible in the line.
    EXPECT_NE(warnings[0].find("the eye (100000, -2e+06, 3) does not look at a distinct target (100000, -2e+06, 3)"),
              std::string::npos)
        << warnings[0];
}

TEST(HLCamera, WithoutARuntimeInitFails)
{
    TestCamera camera;
    EXPECT_FALSE(camera.Init(nullptr));
    // Init has to give up before it touches the lens, so not even the first aspect call is
    // recorded.
    EXPECT_TRUE(camera.calls.lens.empty());
}

// Each row acts on a camera fresh from Init, then the lens calls and dirty marks since Init.
struct Row
{
    const char* name;
    // Takes the HLCamera base, so a row can act only through the camera's own interface and not
    // through the recorder.
    std::function<void(HLCamera&)> act;
    std::vector<std::string> lens;
    int dirty;
};

TEST(HLCamera, SettersReachTheLensAndMarkTheAutoFocusOnlyWithDepthOfField)
{
    MgrCorvane* runtime = HostTesting::Runtime();
    ASSERT_TRUE(runtime);
    const std::vector<Row> rows = {
        {"perspective to orthographic", [](HLCamera& c) { c.SetFormat(false, 20.0f); },
         {"lens 2", "ortho 20 0", "dof off", "radius 0"}, 1},
        {"orthographic again: only the scale",
         [](HLCamera& c) {
             // The first call switches the lens and leaves the one dirty mark. The second finds
             // the format unchanged, so it sends the new scale and re-applies depth of field
             // without another lens call or mark.
             c.SetFormat(false, 20.0f);
             c.SetFormat(false, 30.0f);
         },
         {"lens 2", "ortho 20 0", "dof off", "radius 0", "ortho 30 0", "dof off", "radius 0"}, 1},
        {"perspective when perspective changes nothing but re-applies", [](HLCamera& c) { c.SetFormat(true, 20.0f); },
         {"dof off", "radius 0"}, 0},
        {"the array form reads the flag and the last value",
         [](HLCamera& c) { c.SetFormat(std::array<float, 5>{0, 1, 2, 3, 7}); }, {"lens 2", "ortho 7 0", "dof off", "radius 0"}, 1},
        {"image plane halves the offset", [](HLCamera& c) { c.SetImagePlane(Vector2f(0.4f, -1.0f), 2.0f); },
         {"plane 0.2 -0.5 2"}, 0},
        {"image plane ignored when orthographic",
         [](HLCamera& c) {
             // The mark expected here comes from the lens switch, which marks even with depth of
             // field off; the image plane adds neither a call nor a mark.
             c.SetFormat(false, 20.0f);
             c.SetImagePlane(Vector2f(0.4f, -1.0f), 2.0f);
         },
         {"lens 2", "ortho 20 0", "dof off", "radius 0"}, 1},
        {"no dirty mark with depth of field off",
         [](HLCamera& c) {
             c.SetPosAndOrientation(Vector3f(1, 2, 3), Vector3f(0, 0, 0), Vector3f(0, 0, 1), {});
             c.SetFieldOfView(1.0f);
         },
         {"fov 1"}, 0},
        {"with depth of field each focus change marks it",
         [](HLCamera& c) {
             // Five marks: one for switching depth of field on, then one each for the view, the
             // field of view, the f-stop and the image plane. The view makes no lens call, so the
             // list has only four entries.
             c.SetDOFEnabled(true);
             c.SetPosAndOrientation(Vector3f(1, 2, 3), Vector3f(0, 0, 0), Vector3f(0, 0, 1), {});
             c.SetFieldOfView(1.0f);
             c.SetFStop(3.0f);
             c.SetImagePlane(Vector2f(0, 0), 1.0f);
         },
         {"dof on", "fov 1", "radius 3", "plane 0 0 1"}, 5},
        {"the focus distance never marks it",
         [](HLCamera& c) {
             // The single mark belongs to switching depth of field on; the distance reaches the
             // lens without adding one.
             c.SetDOFEnabled(true);
             c.SetFocusDistance(4.0f);
         },
         {"dof on", "distance 4"}, 1},
        {"a lens switch keeps radius 0 from Init",
         [](HLCamera& c) {
             // Each switch marks once, hence 2. The way back to perspective sends no scale, as
             // that belongs to the orthographic lens.
             c.SetFormat(false, 5.0f);
             c.SetFormat(true, 5.0f);
         },
         {"lens 2", "ortho 5 0", "dof off", "radius 0", "lens 1", "dof off", "radius 0"}, 2},
        {"the f-stop is the lens radius; negative or non-finite is 0",
         [](HLCamera& c) {
             // The last value shows that there is no upper limit at 40, and with depth of field
             // off none of the five calls marks the auto-focus.
             c.SetFStop(5.6f);
             c.SetFStop(-1.0f);
             c.SetFStop(std::numeric_limits<float>::quiet_NaN());
             c.SetFStop(std::numeric_limits<float>::infinity());
             c.SetFStop(40.0f);
         },
         {"radius 5.6", "radius 0", "radius 0", "radius 0", "radius 40"}, 0},
    };
    for (const Row& row : rows) {
        TestCamera camera;
        ASSERT_TRUE(camera.Init(runtime));
        // Drops the seven calls made by Init. Assigning in place keeps the recorder's pointer
        // valid.
        camera.calls = {};
        row.act(camera);
        EXPECT_EQ(camera.calls.lens, row.lens) << row.name;
        EXPECT_EQ(camera.calls.dirty, row.dirty) << row.name;
    }
}

TEST(HLCamera, TheSectionPlaneSwitchesTheRayModifierOnlyWhenItsStateChanges)
{
    MgrCorvane* runtime = HostTesting::Runtime();
    ASSERT_TRUE(runtime);
    TestCamera camera;
    ASSERT_TRUE(camera.Init(runtime));
    Camera* entity = camera.GetCamera();
    // Null serves as a marker: if the modifier is no longer null after a call, that call set it.
    entity->SetCameraRayModifierShader(nullptr);

    camera.SetSectionPlane(true, Vector4f(0, 0, 1, -2));
    EXPECT_EQ(entity->GetCameraRayModifierShader(), camera.GetClipPlaneShader());
    EXPECT_EQ(PlaneOf(camera.GetClipPlaneShader()).w, -2.0f);
    // A second plane while on only moves the plane: the modifier is not set again.
    entity->SetCameraRayModifierShader(nullptr);
    camera.SetSectionPlane(true, Vector4f(0, 1, 0, 3));
    EXPECT_EQ(entity->GetCameraRayModifierShader(), nullptr);
    EXPECT_EQ(PlaneOf(camera.GetClipPlaneShader()).y, 1.0f);
    EXPECT_EQ(PlaneOf(camera.GetClipPlaneShader()).w, 3.0f);

    camera.SetSectionPlane(false, Vector4f(1, 0, 0, 0));
    EXPECT_EQ(entity->GetCameraRayModifierShader(), camera.GetNullModifierShader());
    EXPECT_FALSE(camera.GetSectionPlaneOn());

    // A sync start clears it; the next plane switches it on again.
    camera.SetSectionPlane(true, Vector4f(0, 0, 1, 0));
    // Reset must clear the remembered on state as well as the modifier. If the state stayed on,
    // the next plane would count as a mere move and the clip shader would not come back.
    camera.Reset();
    EXPECT_EQ(entity->GetCameraRayModifierShader(), camera.GetNullModifierShader());
    camera.SetSectionPlane(true, Vector4f(0, 0, 1, 0));
    EXPECT_EQ(entity->GetCameraRayModifierShader(), camera.GetClipPlaneShader());
}

}
