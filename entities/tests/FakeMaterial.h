#pragma once

// A material that records what instances ask of it, with an effect whose compiled state the test
// sets. Its delete listeners fire on Shutdown and on destruction, as a material's do.

#include "effects/shaders/IEffect.h"
#include "entities/IMaterial.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace Corvane::Entities::Testing {

// Without an expectation or default set by a test, gmock answers false or null here, and GetRoot
// leaves its argument untouched.
class MockEffect : public Effects::IEffect
{
public:
    MOCK_METHOD(bool, SetName, (const std::string&), (override));
    MOCK_METHOD(bool, AddListenerDelete, (ListenerEffect&), (override));
    MOCK_METHOD(bool, RemoveListenerDelete, (ListenerEffect&), (override));
    MOCK_METHOD(bool, AddListenerChangeValue, (ListenerChangeValue&), (override));
    MOCK_METHOD(bool, RemoveListenerChangeValue, (ListenerChangeValue&), (override));
    MOCK_METHOD(bool, AddListenerChangeStructure, (ListenerEffect&), (override));
    MOCK_METHOD(bool, RemoveListenerChangeStructure, (ListenerEffect&), (override));
    MOCK_METHOD(bool, AddListenerCompile, (ListenerEffect&), (override));
    MOCK_METHOD(bool, RemoveListenerCompile, (ListenerEffect&), (override));
    MOCK_METHOD(bool, IsCompiled, (), (override));
    MOCK_METHOD(bool, VisitAttributes, (VisitorAttribute&), (override));
    MOCK_METHOD(bool, AddListenerChangeAttribute, (ListenerEffect&), (override));
    MOCK_METHOD(bool, RemoveListenerChangeAttribute, (ListenerEffect&), (override));
    MOCK_METHOD(bool, SetRoot, (Effects::IShader*), (override));
    MOCK_METHOD(bool, GetRoot, (Effects::IShader*&), (const, override));
    MOCK_METHOD(Effects::IReferenceEffect*, CreateReference, (IBKPrimitive*), (override));
    MOCK_METHOD(void, DestroyReference, (Effects::IReferenceEffect*), (override));
    MOCK_METHOD(bool, AddListenerApply, (ListenerEffect&), (override));
    MOCK_METHOD(bool, RemoveListenerApply, (ListenerEffect&), (override));
    MOCK_METHOD(bool, Apply, (IBKPrimitive*, Result*), (override));
    MOCK_METHOD(bool, Apply, (Result*), (override));
    MOCK_METHOD(bool, AddListenerUpdate, (ListenerEffect&), (override));
    MOCK_METHOD(bool, RemoveListenerUpdate, (ListenerEffect&), (override));
    MOCK_METHOD(bool, Update, (Result*), (override));
    MOCK_METHOD(IBKProgram*, GetBKProgram, (), (override));
    MOCK_METHOD(Effects::IMgrEffects*, GetMgrEffects, (), (const, override));
};

class FakeMaterial : public IMaterial
{
public:
    using Pair = std::pair<IPrimitiveInstance*, int>;

    // gmock's own default for a bool is false, so the effect would otherwise look uncompiled. A
    // test can override this with a later ON_CALL or EXPECT_CALL.
    FakeMaterial() { ON_CALL(effect, IsCompiled()).WillByDefault(::testing::Return(true)); }
    // The members are still alive while this body runs, so a listener may call
    // RemoveListenerDelete from inside its callback.
    ~FakeMaterial() override { FireDelete(); }

    // The listener list is not cleared, so a listener that stays registered is called again by the
    // destructor.
    void Shutdown() override { FireDelete(); }
    bool AddListenerDelete(ListenerDelete& listener) override
    {
        // Adding an equal listener twice keeps one entry and still returns true, so it is called
        // once per firing.
        if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
            listeners.push_back(listener);
        return true;
    }
    bool RemoveListenerDelete(ListenerDelete& listener) override
    {
        listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
        return true;
    }
    void SetStopUpdate(bool) override {}
    bool Update(IPrimitiveInstance* instance, int partition) override
    {
        // Logged before the answer, so refused updates are recorded too. Entry i of updated
        // belongs with entry i of updatedBound.
        updated.emplace_back(instance, partition);
        updatedBound.push_back(bkGetPrimitive(BK_PRIMITIVE_BINDING));
        return updateResult;
    }
    // Leaves no log entry; only the overload with an instance records.
    bool Update() override { return updateResult; }
    // Like an effect, puts its program on the primitive the instance has bound.
    bool Apply(IPrimitiveInstance* instance, int partition) override
    {
        applied.emplace_back(instance, partition);
        appliedBound.push_back(bkGetPrimitive(BK_PRIMITIVE_BINDING));
        // With no program set, the bound primitive is left as it is. A false applyResult does not
        // prevent the program from being used.
        if (program)
            bkUseProgram(program);
        return applyResult;
    }
    bool Apply() override { return applyResult; }
    void SetIsOccluder(bool occluder) override { isOccluder = occluder; }
    bool GetIsOccluder() override { return isOccluder; }
    bool AddPrimitiveInstanceReference(IPrimitiveInstance* instance, int partition) override
    {
        // A refusal changes neither references nor referencesAdded.
        if (!addReferenceResult)
            return false;
        if (std::find(references.begin(), references.end(), Pair(instance, partition)) == references.end())
            references.emplace_back(instance, partition);
        // Counts repeats as well: adding the same pair twice gives referencesAdded 2 but
        // GetReferenceCount 1. Removing a pair does not lower it.
        ++referencesAdded;
        return true;
    }
    void RemovePrimitiveInstanceReference(IPrimitiveInstance* instance, int partition) override
    {
        references.erase(std::remove(references.begin(), references.end(), Pair(instance, partition)), references.end());
    }
    void ClearPrimitiveInstanceReferences() override { references.clear(); }
    bool HasReferences() override { return !references.empty(); }
    int GetReferenceCount() override { return static_cast<int>(references.size()); }
    bool VisitPrimInstanceReferences(VisitorReference& visitor) override
    {
        bool all = true;
        // The visitor is called before the && looks at all, so a false answer does not end the
        // walk: if the first of three pairs fails, the other two are still visited and the result
        // is false. With no references the result is true. The visitor must not add or remove
        // references, as that would invalidate the loop.
        for (const Pair& pair : references)
            all = visitor(pair.first, pair.second) && all;
        return all;
    }
    Effects::IEffect* GetEffect() override { return &effect; }
    // The partition is ignored; each one gets the same program.
    BKprogram GetBKprogram(int) override { return program; }

    void FireDelete()
    {
        // Iterates over a copy because listeners may remove themselves while being called. One
        // removed by an earlier listener in the same firing is still called.
        const std::vector<ListenerDelete> copy = listeners;
        for (const ListenerDelete& listener : copy)
            listener(this);
    }

    ::testing::NiceMock<MockEffect> effect;
    // Set by the test and not deleted here, so whoever made it has to destroy it.
    BKprogram program = nullptr;
    bool isOccluder = true;
    bool applyResult = true;
    bool updateResult = true;
    bool addReferenceResult = true;
    int referencesAdded = 0;
    std::vector<ListenerDelete> listeners;
    std::vector<Pair> references;
    std::vector<Pair> applied;
    std::vector<Pair> updated;
    std::vector<BKprimitive> appliedBound; // the primitive bound during each Apply
    std::vector<BKprimitive> updatedBound;
};

}
