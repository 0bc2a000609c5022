#pragma once

#include "core/FastDelegate.h"

namespace Corvane {
class IBKPrimitive;
class IBKProgram;
class Result;
}

namespace Corvane::Effects {

class IGraph;
class ILocalParameter;
class IParameter;

// A parameter as one graph binds it: finds its uniforms in the graph's program on every apply,
// turns value changes into pending updates of the graph, and follows what the parameter needs
// from the graph (an attribute, the connected shaders). Deleted through this interface by the
// parameter's DestroyReference. Events a kind does not have accept listeners and keep none.
class IReferenceParameter
{
public:
    using Listener = fastdelegate::FastDelegate1<IReferenceParameter*, bool>;

    virtual ~IReferenceParameter() = default;

    virtual bool AddListenerChangeValue(Listener&) { return true; }
    virtual bool RemoveListenerChangeValue(Listener&) { return true; }
    virtual bool AddListenerChangeStructure(Listener&) { return true; }
    virtual bool RemoveListenerChangeStructure(Listener&) { return true; }
    virtual bool IsComplete(Result*) const { return true; }
    // Sets the parameter's value on the primitive; true when there is nothing to set.
    virtual bool Apply(IBKPrimitive*, IBKProgram*) { return true; }
    // A per-primitive value that replaces the shared one; null for kinds without one.
    virtual ILocalParameter* AcquireLocal(IBKPrimitive*) { return nullptr; }
    virtual void ReleaseLocal(ILocalParameter*) {}
    virtual IParameter* GetParameter() = 0;
    virtual IGraph* GetGraph() const = 0;
};

}
