/*
 * Supplies what array parameters have in common: registration for value, length and structure
 * changes, and fixed answers to the questions that do not depend on how elements are stored.
 * Nothing here fires the listener sets; derived classes do that when their storage changes, and
 * they also supply the generated name. Init only stores the manager, so a null one is accepted
 * here.
 */
#pragma once

#include "effects/parameters/IParameter.h"
#include "effects/parameters/ListenerSet.h"

namespace Corvane::Effects {

class IMgrEffects;

// Base of array parameters: the manager and the three listener sets.
class ParameterValueArray : public IParameter
{
public:
    ParameterValueArray() = default;
    ~ParameterValueArray() override;

    bool Init(IMgrEffects* mgr);
    void Shutdown();

    bool AddListenerChangeValue(Listener& delegate) override { return _listenersChangeValue.Add(delegate); }
    bool RemoveListenerChangeValue(Listener& delegate) override { return _listenersChangeValue.Remove(delegate); }
    bool AddListenerChangeStructure(Listener& delegate) override { return _listenersChangeStructure.Add(delegate); }
    bool RemoveListenerChangeStructure(Listener& delegate) override { return _listenersChangeStructure.Remove(delegate); }
    ParameterClass GetClass() override { return kClass_Value; }
    bool IsArray() const override { return true; }
    // Completeness and default state are answered without looking at the elements, so a caller
    // cannot learn from them whether an initializer was applied.
    bool IsComplete(Result*) const override { return true; }
    bool IsDefault(int) const override { return false; }
    bool IsDefault() const override { return false; }
    bool CollectConstructor(CompoundStatement*) override { return true; }

    virtual bool AddListenerChangeLength(Listener& delegate) { return _listenersChangeLength.Add(delegate); }
    virtual bool RemoveListenerChangeLength(Listener& delegate) { return _listenersChangeLength.Remove(delegate); }
    virtual std::string GetNameMangled() = 0;

protected:
    IMgrEffects* _mgr = nullptr;
    ListenerSet<Listener> _listenersChangeValue;
    ListenerSet<Listener> _listenersChangeLength;
    ListenerSet<Listener> _listenersChangeStructure;
};

}
