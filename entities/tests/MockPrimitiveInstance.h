/*
 * Gives tests a primitive instance that holds no partitions, materials or runtime primitives;
 * gmock generates the overrides. Setters and getters share no state, so a test scripts each result
 * it depends on.
 */
#pragma once

#include "entities/IMaterial.h"
#include "entities/IPrimitiveInstance.h"

#include <gmock/gmock.h>

namespace Corvane::Entities::Testing {

class MockPrimitiveInstance : public IPrimitiveInstance
{
public:
    MOCK_METHOD(bool, Init, (IBeamkitContext*, IPrimitiveInstanceServer*, bool, int), (override));
    /* Unscripted bool methods return false, which code that checks the result takes for a failure;
       success needs an action such as Return(true). */
    MOCK_METHOD(bool, ApplyPrimitives, (), (override));
    MOCK_METHOD(void, Shutdown, (), (override));
    MOCK_METHOD(IPrimitiveInstanceServer*, GetPrimitiveInstanceServer, (), (const, override));
    MOCK_METHOD(void, SetIMeshPrimitive, (IMeshPrimitive*), (override));
    MOCK_METHOD(IMeshPrimitive*, GetIMeshPrimitive, (), (const, override));
    MOCK_METHOD(void, SetSourceName, (const std::string&, int), (override));
    MOCK_METHOD(std::string, GetSourceName, (int), (override));
    MOCK_METHOD(bool, AssignMaterial, (IMaterial*, int), (override));
    MOCK_METHOD(bool, AssignDisplayMaterial, (IMaterial*, int), (override));
    MOCK_METHOD(bool, ApplyMaterials, (), (override));
    MOCK_METHOD(bool, ApplyProgramAttribute, (IMeshPrimitive::AttributeSemantic, int, int), (override));
    MOCK_METHOD(bool, ApplyProgramAttributes, (int), (override));
    MOCK_METHOD(bool, Update, (), (override));
    MOCK_METHOD(bool, UpdateMaterials, (), (override));
    MOCK_METHOD(bool, UpdateTransform, (), (override));
    MOCK_METHOD(void, SetIsVisible, (bool), (override));
    MOCK_METHOD(void, SetIsOccluder, (bool, int), (override));
    MOCK_METHOD(void, SetAnimationHint, (AnimationHint), (override));
    /* Stays false after SetIsVisible(true) unless scripted, because the setter mock stores
       nothing. */
    MOCK_METHOD(bool, GetIsVisible, (), (const, override));
    MOCK_METHOD(bool, GetIsOccluder, (int), (const, override));
    MOCK_METHOD(AnimationHint, GetAnimationHint, (), (override));
    MOCK_METHOD(IBKPrimitive*, GetIBKPrimitive, (int), (const, override));
    MOCK_METHOD(BKprimitive, GetPrimitiveHandle, (int), (override));
    /* Null by default, as with the other pointer getters here, so an unscripted mock looks like a
       partition without a material. */
    MOCK_METHOD(IMaterial*, GetMaterial, (int), (const, override));
    MOCK_METHOD(int, GetPartitionCount, (), (const, override));
};

}
