/*
 * Gives tests a camera without camera logic: gmock generates the overrides, and a test scripts
 * calls and results with EXPECT_CALL or ON_CALL.
 */
#pragma once

#include "entities/ICamera.h"

#include <gmock/gmock.h>

namespace Corvane::Entities::Testing {

class MockCamera : public ICamera
{
public:
    MOCK_METHOD(void, SetRenderDimensions, (unsigned, unsigned), (override));
    MOCK_METHOD(void, Shutdown, (), (override));
    MOCK_METHOD(bool, Update, (), (override));
    MOCK_METHOD(Effects::IShader*, GetLensShader, (), (const, override));
    /* An unscripted call leaves these non-const reference arguments as they were, so a test that
       reads them afterwards needs an action such as SetArgReferee. */
    MOCK_METHOD(void, GetClipping, (ClipMode&, float&, float&), (const, override));
    MOCK_METHOD(void, SetCameraRayModifierShader, (Effects::IShader*), (override));
    MOCK_METHOD(Effects::IShader*, GetCameraRayModifierShader, (), (const, override));
    MOCK_METHOD(void, AddCameraInstanceReference, (ICameraInstance*), (override));
    MOCK_METHOD(void, RemoveCameraInstanceReference, (ICameraInstance*), (override));
    MOCK_METHOD(void, ClearCameraInstanceReferences, (), (override));
    /* Not linked to the add, remove and clear mocks: without an action it returns 0 however many
       references were added. */
    MOCK_METHOD(int, GetReferenceCount, (), (override));
    MOCK_METHOD(bool, HasReferences, (), (override));
    MOCK_METHOD(ICameraInstance*, GetHeadCameraInstanceReference, (), (const, override));
    MOCK_METHOD(bool, AddListenerDelete, (Listener&), (override));
    MOCK_METHOD(bool, RemoveListenerDelete, (Listener&), (override));
    MOCK_METHOD(bool, AddListenerLensChanged, (Listener&), (override));
    MOCK_METHOD(bool, RemoveListenerLensChanged, (Listener&), (override));
    MOCK_METHOD(bool, Init, (Effects::IMgrEffects*), (override));
};

}
