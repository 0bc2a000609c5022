#pragma once

#include "core/FastDelegate.h"

#include <string>

namespace Corvane {
class IBKPrimitive;
class IBKProgram;
class Result;
}

namespace Corvane::Effects {

class IAttributeVertex;
class IMgrEffects;
class IReferenceEffect;
class IShader;
struct ActionUpdate;

// One root shader compiled into one linked program of the runtime, applied with the values of its
// shader network to the primitives that use it (directly, or through one reference effect per
// primitive). Made and destroyed by the effects manager's factories.
class IEffect
{
public:
    using ListenerEffect = fastdelegate::FastDelegate1<IEffect*, bool>;
    using ListenerChangeValue = fastdelegate::FastDelegate2<IEffect*, ActionUpdate&, bool>;
    using VisitorAttribute = fastdelegate::FastDelegate2<const std::string&, IAttributeVertex*, bool>;

    virtual ~IEffect() = default;

    virtual bool SetName(const std::string& name) = 0;
    virtual bool AddListenerDelete(ListenerEffect& listener) = 0;
    virtual bool RemoveListenerDelete(ListenerEffect& listener) = 0;
    virtual bool AddListenerChangeValue(ListenerChangeValue& listener) = 0;
    virtual bool RemoveListenerChangeValue(ListenerChangeValue& listener) = 0;
    virtual bool AddListenerChangeStructure(ListenerEffect& listener) = 0;
    virtual bool RemoveListenerChangeStructure(ListenerEffect& listener) = 0;
    virtual bool AddListenerCompile(ListenerEffect& listener) = 0;
    virtual bool RemoveListenerCompile(ListenerEffect& listener) = 0;
    virtual bool IsCompiled() = 0;
    // Effects without a vertex stage answer true and do nothing.
    virtual bool VisitAttributes(VisitorAttribute& visitor) = 0;
    virtual bool AddListenerChangeAttribute(ListenerEffect& listener) = 0;
    virtual bool RemoveListenerChangeAttribute(ListenerEffect& listener) = 0;
    virtual bool SetRoot(IShader* root) = 0;
    virtual bool GetRoot(IShader*& root) const = 0;
    virtual IReferenceEffect* CreateReference(IBKPrimitive* primitive) = 0;
    virtual void DestroyReference(IReferenceEffect* reference) = 0;
    virtual bool AddListenerApply(ListenerEffect& listener) = 0;
    virtual bool RemoveListenerApply(ListenerEffect& listener) = 0;
    virtual bool Apply(IBKPrimitive* primitive, Result* result) = 0;
    virtual bool Apply(Result* result) = 0;
    virtual bool AddListenerUpdate(ListenerEffect& listener) = 0;
    virtual bool RemoveListenerUpdate(ListenerEffect& listener) = 0;
    virtual bool Update(Result* result) = 0;
    virtual IBKProgram* GetBKProgram() = 0;
    virtual IMgrEffects* GetMgrEffects() const = 0;
};

}
