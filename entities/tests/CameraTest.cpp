/*
 * Exercises Camera and CameraInstance without drawing a frame. Camera setters store values, and
 * Update() turns the stored lens type into a lens shader and pushes the values into its
 * parameters, which the tests read back through Value(). Events go to small recorder structs, so
 * the tests can check how often a listener was told, in what order and what state the sender was
 * in. Failures are checked through the return value of Update() together with the logged errors.
 */
#include "entities/Camera.h"
#include "entities/CameraInstance.h"

#include "effects/parameters/IParameter.h"
#include "effects/shaders/IShader.h"
#include "entities/tests/LensCorpusFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Corvane::Entities::Testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// Counts the events of one camera and notes which lens it had when told.
struct CameraEvents
{
    // Asks the camera for its lens during the event, which shows whether the new lens is already
    // in place when listeners are told.
    bool OnLensChanged(ICamera* camera)
    {
        lensesAtChange.push_back(camera->GetLensShader());
        order.push_back("LensChanged");
        return true;
    }
    bool OnDelete(ICamera*)
    {
        ++deletes;
        return true;
    }
    // Writes to the same list as OnLensChanged(), so the order of the two kinds of event can be
    // compared.
    bool OnShaderDelete(Effects::IShader*)
    {
        order.push_back("ShaderDeleted");
        return true;
    }

    // Kept for comparing addresses only: an entry may point to a lens that has since been
    // destroyed, so don't dereference it.
    std::vector<Effects::IShader*> lensesAtChange;
    std::vector<std::string> order;
    int deletes = 0;
    // Members rather than temporaries, so that adding a listener twice and removing it later refer
    // to the same object.
    ICamera::Listener lensChanged{this, &CameraEvents::OnLensChanged};
    ICamera::Listener deleted{this, &CameraEvents::OnDelete};
    Effects::IShader::ListenerShader shaderDeleted{this, &CameraEvents::OnShaderDelete};
};

// A camera initialised with the corpus manager and a 640 x 480 render size.
class CameraTest : public LensCorpusTest
{
public:
    void SetUp() override
    {
        LensCorpusTest::SetUp();
        // On the heap, so a test can delete the camera early and watch the events of its
        // destruction. Such a test must set the pointer to null, which makes the delete in
        // TearDown() do nothing.
        camera = new Camera();
        ASSERT_TRUE(camera->Init(&mgr));
        camera->SetRenderDimensions(640, 480);
    }
    void TearDown() override
    {
        // The camera goes before the base fixture is torn down, because its lens came from that
        // fixture's effects manager.
        delete camera;
        LensCorpusTest::TearDown();
    }

    // Reads a parameter back from the current lens by name. A missing lens or parameter fails the
    // test but still returns a value-initialised T, so the remaining checks run. It sees what the
    // last Update() pushed, not what the setters stored since.
    template <typename T>
    T Value(const char* name)
    {
        T value{};
        Effects::IParameter* parameter = camera->GetLensShader() ? camera->GetLensShader()->GetParameter(name) : nullptr;
        EXPECT_NE(parameter, nullptr) << name;
        if (parameter)
        {
            EXPECT_TRUE(parameter->Get(value)) << name;
        }
        return value;
    }

    // Outlives the camera and its lens, which may tell it of their end in TearDown.
    CameraEvents events;
    Camera* camera = nullptr;
};

TEST_F(CameraTest, UpdateNeedsDimensionsAManagerAndAKnownLensType)
{
    Camera fresh;
    fresh.SetStandardLens(Camera::kLensType_Perspective);
    fresh.SetRenderDimensions(640, 480);
    // Takes away one precondition at a time: the manager, then the width, then the height. These
    // refusals log nothing and make no lens, unlike the unknown lens type further down.
    EXPECT_FALSE(fresh.Init(nullptr));
    EXPECT_FALSE(fresh.Update()) << "no effects manager";
    ASSERT_TRUE(fresh.Init(&mgr));
    fresh.SetRenderDimensions(0, 480);
    EXPECT_FALSE(fresh.Update());
    fresh.SetRenderDimensions(640, 0);
    EXPECT_FALSE(fresh.Update());
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(fresh.GetLensShader(), nullptr);

    // No lens type yet, then one past the table.
    EXPECT_FALSE(camera->Update());
    // The fixture's camera already has a manager and dimensions, so the lens type is the one thing
    // left to refuse. Both refused updates log the same line, hence the two equal entries.
    camera->SetStandardLens(static_cast<Camera::LensType>(7));
    EXPECT_FALSE(camera->Update());
    EXPECT_THAT(Errors(), ElementsAre("Corvane::Entities::Camera::Update() unknown lens shader type\n",
                                      "Corvane::Entities::Camera::Update() unknown lens shader type\n"));
    EXPECT_EQ(camera->GetLensShader(), nullptr);
}

TEST_F(CameraTest, EachLensTypeMakesItsClass)
{
    const struct
    {
        Camera::LensType type;
        const char* className;
    } cases[] = {{Camera::kLensType_Perspective, "LensPerspective"},
                 {Camera::kLensType_Orthographic, "LensOrthographic"},
                 {Camera::kLensType_Spherical, "LensSpherical"},
                 {Camera::kLensType_PanoProjection, "LensPanoProjection"},
                 {Camera::kLensType_EnvMapper, "LensEnvMapper"},
                 {Camera::kLensType_OpenGL, "LensOpenGL"}};
    for (const auto& c : cases)
        EXPECT_STREQ(Camera::GetLensClassName(c.type), c.className);
    // No lens type means a null name, not an empty one, so a caller has to check before using it
    // as a string.
    EXPECT_EQ(Camera::GetLensClassName(Camera::kLensType_None), nullptr);

    camera->SetStandardLens(Camera::kLensType_Spherical);
    // A camera value for which the lens has no parameter is passed over and does not fail the
    // update. A parameter that exists but refuses its value does, as the panorama test below
    // shows.
    ASSERT_TRUE(camera->Update()) << "a lens with only some of the inputs";
    ASSERT_NE(camera->GetLensShader(), nullptr);
    EXPECT_EQ(camera->GetLensShader()->GetClassName(), "LensSpherical");
}

TEST_F(CameraTest, EveryStoredValueReachesTheLensAtTheNextUpdate)
{
    camera->SetStandardLens(Camera::kLensType_Perspective);
    // Creates the lens before the setters run, so the check after them can tell a stored value
    // from a pushed one.
    ASSERT_TRUE(camera->Update());
    Matrix44f inverse;
    // One changed element marks the matrix. Finding the 5 at the same row and column later shows
    // that it arrived without being transposed.
    inverse.m[0][3] = 5.0f;
    camera->SetPixelAspect(1.25f);
    camera->SetDoDepthOfField(true);
    camera->SetFocusDistance(3.5f);
    camera->SetFocusRadius(0.25f);
    camera->SetImagePlane(Vector2f(0.5f, -0.5f), 2.0f);
    camera->SetFieldOfView(0.75f);
    camera->SetOrthoCamZ(7.0f);
    camera->SetLockAspect(false);
    camera->SetCropCircle(true);
    camera->SetAspect(1.5f);
    camera->SetVerticalCrop(false);
    camera->SetImageAspect(1.75f);
    camera->SetEnvMapperType(static_cast<Camera::EnvMapperType>(3));
    camera->SetInverseProjection(inverse);
    // The camera already stores 0.75 here, but the lens keeps its earlier value until the next
    // Update().
    EXPECT_EQ(Value<float>("m_fFieldOfView"), 1.5707964f) << "setters alone push nothing";

    ASSERT_TRUE(camera->Update());
    EXPECT_EQ(Value<float>("m_fPixelAspect"), 1.25f);
    EXPECT_TRUE(Value<bool>("m_bDoDepthOfField"));
    EXPECT_EQ(Value<float>("m_fFocusDistance"), 3.5f);
    EXPECT_EQ(Value<float>("m_fFocusRadius"), 0.25f);
    EXPECT_EQ(Value<Vector2f>("m_vImagePlaneOffset"), Vector2f(0.5f, -0.5f));
    EXPECT_EQ(Value<float>("m_fImagePlaneScale"), 2.0f);
    EXPECT_EQ(Value<float>("m_fFieldOfView"), 0.75f);
    // The projection size is the render size from SetUp(); no setter in this test touches it.
    EXPECT_EQ(Value<float>("m_fProjWidth"), 640.0f);
    EXPECT_EQ(Value<float>("m_fProjHeight"), 480.0f);
    EXPECT_EQ(Value<float>("m_fOrthoCamZ"), 7.0f);
    EXPECT_FALSE(Value<bool>("m_bLockAspect"));
    EXPECT_TRUE(Value<bool>("m_bCropCircle"));
    EXPECT_EQ(Value<float>("m_fAspect"), 1.5f);
    EXPECT_FALSE(Value<bool>("m_bVerticalCrop"));
    EXPECT_EQ(Value<float>("m_fImageAspect"), 1.75f);
    // The enum value reaches the lens as a plain int.
    EXPECT_EQ(Value<int>("m_eEnvMapperType"), 3);
    EXPECT_EQ(Value<Matrix44f>("m_mInverseProjection").m[0][3], 5.0f);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(CameraTest, OrthographicScalesFollowTheScaleTypeAndRenderSize)
{
    // The scale type names the axis that gets the scale of 2, and the other follows the render
    // size. Horizontal at 640 x 480 gives y = 2 * 480 / 640 = 1.5; vertical gives x = 2 * 640 /
    // 480, about 2.667. A type of 0 behaves like vertical. At 100 x 400 the horizontal case gives
    // y = 2 * 400 / 100 = 8.
    const struct
    {
        Camera::OrthoScaleType type;
        unsigned width, height;
        float x, y;
    } cases[] = {
        {Camera::kOrthoScaleType_Horizontal, 640, 480, 2.0f, 1.5f},
        {Camera::kOrthoScaleType_Vertical, 640, 480, 2.6666667f, 2.0f},
        {static_cast<Camera::OrthoScaleType>(0), 640, 480, 2.6666667f, 2.0f},
        {Camera::kOrthoScaleType_Horizontal, 100, 400, 2.0f, 8.0f},
    };
    camera->SetStandardLens(Camera::kLensType_Orthographic);
    for (const auto& c : cases)
    {
        // Type and size change while the same lens stays in place, so both scales have to be
        // worked out again on each update.
        camera->SetOrthoScale(2.0f, c.type);
        camera->SetRenderDimensions(c.width, c.height);
        ASSERT_TRUE(camera->Update());
        EXPECT_FLOAT_EQ(Value<float>("m_fOrthoScaleX"), c.x) << c.type << " " << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ(Value<float>("m_fOrthoScaleY"), c.y) << c.type << " " << c.width << "x" << c.height;
    }
}

TEST_F(CameraTest, ALensTypeChangeReplacesTheLensOnceAndTellsItsListenersFirst)
{
    camera->AddListenerLensChanged(events.lensChanged);
    // The second registration of the same listener must not count: one lens change still gives one
    // event.
    camera->AddListenerLensChanged(events.lensChanged);
    camera->SetStandardLens(Camera::kLensType_Perspective);
    ASSERT_TRUE(camera->Update());
    Effects::IShader* perspective = camera->GetLensShader();
    ASSERT_NE(perspective, nullptr);
    EXPECT_THAT(events.lensesAtChange, ElementsAre(perspective));
    ASSERT_TRUE(camera->Update());
    EXPECT_EQ(events.lensesAtChange.size(), 1u) << "same type, no event";

    // Listens on the old lens itself, so the moment of its destruction lands in the same list as
    // the camera's event.
    perspective->AddListenerDelete(events.shaderDeleted);
    camera->SetStandardLens(Camera::kLensType_Orthographic);
    ASSERT_TRUE(camera->Update());
    Effects::IShader* orthographic = camera->GetLensShader();
    ASSERT_NE(orthographic, nullptr);
    EXPECT_EQ(orthographic->GetClassName(), "LensOrthographic");
    EXPECT_THAT(events.lensesAtChange, ElementsAre(perspective, orthographic));
    // Listeners move to the new lens while the old one still exists.
    EXPECT_THAT(events.order, ElementsAre("LensChanged", "LensChanged", "ShaderDeleted"));
    ASSERT_TRUE(camera->Update());
    EXPECT_EQ(events.lensesAtChange.size(), 2u);

    // One removal is enough although the listener was added twice. The lens is replaced once more
    // below, and the count stays at 2.
    camera->RemoveListenerLensChanged(events.lensChanged);
    camera->SetStandardLens(Camera::kLensType_Perspective);
    ASSERT_TRUE(camera->Update());
    EXPECT_EQ(events.lensesAtChange.size(), 2u);
}

TEST_F(CameraTest, ALensThatCannotBeMadeKeepsTheOldOne)
{
    camera->AddListenerLensChanged(events.lensChanged);
    camera->SetStandardLens(Camera::kLensType_Perspective);
    ASSERT_TRUE(camera->Update());
    Effects::IShader* perspective = camera->GetLensShader();
    perspective->AddListenerDelete(events.shaderDeleted);
    // Drops what was logged so far, so the errors checked below come from the failing updates.
    processLog->entries.clear();

    camera->SetStandardLens(Camera::kLensType_EnvMapper);
    EXPECT_FALSE(camera->Update());
    EXPECT_THAT(Errors(), Contains("Corvane::Entities::Camera::Update() failed to create Lens Shader 'LensEnvMapper'\n"));
    // The second kind of failure: the type before had a class name but no shader could be made
    // from it, while this one lies below the table and has no name at all.
    camera->SetStandardLens(static_cast<Camera::LensType>(-1));
    EXPECT_FALSE(camera->Update());
    EXPECT_THAT(Errors(), Contains("Corvane::Entities::Camera::Update() unknown lens shader type\n"));
    // The old lens is given up only once a new one exists, so after both failures the camera still
    // has the lens it started with.
    EXPECT_EQ(camera->GetLensShader(), perspective);
    EXPECT_EQ(perspective->GetClassName(), "LensPerspective") << "still alive";
    EXPECT_EQ(events.lensesAtChange.size(), 1u);
    EXPECT_THAT(events.order, ElementsAre("LensChanged"));

    // Back to the type of the lens in place: nothing is made again, and values flow once more.
    camera->SetStandardLens(Camera::kLensType_Perspective);
    camera->SetFieldOfView(1.0f);
    // The wanted type is compared with that of the lens in place, not with the last type asked
    // for. Otherwise the two failed requests would cause a needless new lens and another event
    // here.
    EXPECT_TRUE(camera->Update());
    EXPECT_EQ(camera->GetLensShader(), perspective);
    EXPECT_EQ(Value<float>("m_fFieldOfView"), 1.0f);
    EXPECT_EQ(events.lensesAtChange.size(), 1u);
}

TEST_F(CameraTest, ALensInputThatRefusesItsValueFailsTheUpdateAndTheOthersAreStillSet)
{
    camera->SetStandardLens(Camera::kLensType_PanoProjection);
    camera->SetPixelAspect(2.0f);
    EXPECT_FALSE(camera->Update());
    // Update() goes on past the refused field of view, so the other values are in the lens
    // although the call returned false. Refusals are logged together at the end: a heading, then
    // the reason.
    EXPECT_EQ(Value<float>("m_fPixelAspect"), 2.0f);
    EXPECT_EQ(Value<float>("m_fProjWidth"), 640.0f);
    EXPECT_THAT(Errors(), ElementsAre("Corvane::Entities::Camera::Update() failed to set Lens Shader parameter(s):\n",
                                      "Can't set parameter m_fFieldOfView\n"));
}

TEST_F(CameraTest, ShutdownTellsDeleteAndNeedsAFreshStart)
{
    camera->AddListenerDelete(events.deleted);
    camera->SetStandardLens(Camera::kLensType_Perspective);
    camera->SetFieldOfView(0.5f);
    ASSERT_TRUE(camera->Update());
    camera->GetLensShader()->AddListenerDelete(events.shaderDeleted);

    camera->Shutdown();
    EXPECT_EQ(events.deletes, 1);
    EXPECT_THAT(events.order, ElementsAre("ShaderDeleted"));
    EXPECT_EQ(camera->GetLensShader(), nullptr);
    // Shutdown() dropped the manager, the render size and the lens type. The steps below bring
    // them back one by one, and Update() keeps failing until all three are there.
    EXPECT_FALSE(camera->Update());
    ASSERT_TRUE(camera->Init(&mgr));
    EXPECT_FALSE(camera->Update()) << "dimensions were reset";
    camera->SetRenderDimensions(64, 48);
    EXPECT_FALSE(camera->Update()) << "the lens type was reset";
    camera->SetStandardLens(Camera::kLensType_Perspective);
    ASSERT_TRUE(camera->Update());
    EXPECT_EQ(Value<float>("m_fFieldOfView"), 0.5f) << "other values are kept";

    delete camera;
    camera = nullptr;
    // Shutdown() does not forget its listeners, and the destructor tells them again. A delete
    // listener therefore has to cope with a second call for the same camera.
    EXPECT_EQ(events.deletes, 2);
}

TEST_F(CameraTest, ClippingAndRayModifierAreStoredOnly)
{
    ICamera::ClipMode mode;
    float nearDistance = 0.0f, farDistance = 0.0f;
    // These are the values a camera has before SetClipping() is called. No Update() is needed in
    // this test, since the getters return the stored values directly.
    camera->GetClipping(mode, nearDistance, farDistance);
    EXPECT_EQ(static_cast<int>(mode), 0);
    EXPECT_EQ(nearDistance, 0.1f);
    EXPECT_EQ(farDistance, 100000.0f);
    camera->SetClipping(static_cast<ICamera::ClipMode>(2), 1.0f, 50.0f);
    camera->GetClipping(mode, nearDistance, farDistance);
    EXPECT_EQ(static_cast<int>(mode), 2);
    EXPECT_EQ(nearDistance, 1.0f);
    EXPECT_EQ(farDistance, 50.0f);

    EXPECT_EQ(camera->GetCameraRayModifierShader(), nullptr);
    Effects::IShader* modifier = mgr.CreateShader("LensSpherical");
    camera->SetCameraRayModifierShader(modifier);
    EXPECT_EQ(camera->GetCameraRayModifierShader(), modifier);
    // The test made the modifier, so it destroys it, and then clears the camera's pointer so that
    // none is left to a destroyed shader.
    mgr.DestroyShader(modifier);
    camera->SetCameraRayModifierShader(nullptr);
}

TEST(CameraReferences, InstancesAreListedInOrderAndRemovedByValue)
{
    Camera camera;
    CameraInstance a, b;
    EXPECT_FALSE(camera.HasReferences());
    EXPECT_EQ(camera.GetHeadCameraInstanceReference(), nullptr);
    camera.AddCameraInstanceReference(&a);
    camera.AddCameraInstanceReference(&b);
    // The list keeps duplicates: it is now a, b, a and counts three.
    camera.AddCameraInstanceReference(&a);
    EXPECT_EQ(camera.GetReferenceCount(), 3);
    EXPECT_EQ(camera.GetHeadCameraInstanceReference(), &a);
    // Removes both entries for a, not just the first, so b becomes the head.
    camera.RemoveCameraInstanceReference(&a);
    EXPECT_EQ(camera.GetReferenceCount(), 1);
    EXPECT_EQ(camera.GetHeadCameraInstanceReference(), &b);
    camera.ClearCameraInstanceReferences();
    EXPECT_FALSE(camera.HasReferences());
}

struct InstanceEvents
{
    bool OnCameraSet(ICameraInstance* instance)
    {
        // Notes the camera the instance has during the event, so a null entry means the camera was
        // taken away.
        cameras.push_back(instance->GetCamera());
        return true;
    }
    bool OnDelete(ICameraInstance*)
    {
        ++deletes;
        return true;
    }
    std::vector<ICamera*> cameras;
    int deletes = 0;
    ICameraInstance::Listener cameraSet{this, &InstanceEvents::OnCameraSet};
    ICameraInstance::Listener deleted{this, &InstanceEvents::OnDelete};
};

TEST(CameraInstanceTest, SetCameraTellsEveryTimeAndDeleteIsToldOnShutdownAndDestruction)
{
    InstanceEvents events;
    Camera camera;
    {
        // The inner scope ends the instance's life while the events and the camera still exist, so
        // the call from its destructor can be counted afterwards.
        CameraInstance instance;
        EXPECT_TRUE(instance.Init());
        EXPECT_TRUE(instance.Update());
        EXPECT_EQ(instance.GetCamera(), nullptr);
        EXPECT_EQ(instance.GetCameraToWorldMatrix().m[3][0], 0.0f);
        EXPECT_EQ(instance.GetCameraToWorldMatrix().m[0][0], 1.0f);
        instance.AddListenerCameraSet(events.cameraSet);
        instance.AddListenerDelete(events.deleted);
        instance.SetCamera(&camera);
        // Setting the same camera again is still reported, and so is setting null: three calls
        // give three events.
        instance.SetCamera(&camera);
        instance.SetCamera(nullptr);
        EXPECT_THAT(events.cameras, ElementsAre(&camera, &camera, nullptr));
        EXPECT_EQ(camera.GetReferenceCount(), 0) << "the owner adds references";

        // The twelve values fill four rows of three. The last row is the translation, so 4, 5, 6
        // land in m[3] and m[3][2] is 6.
        Matrix34f placed(1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 5, 6);
        instance.SetCameraToWorldMatrix(placed);
        EXPECT_EQ(instance.GetCameraToWorldMatrix().m[3][2], 6.0f);
        instance.Shutdown();
        EXPECT_EQ(events.deletes, 1);
    }
    EXPECT_EQ(events.deletes, 2);
}

}
}
