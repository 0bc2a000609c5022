#pragma once

#include "core/FastDelegate.h"

namespace Corvane {
class IBKPrimitive;
class IBKProgram;
}

namespace Corvane::Effects {

class IGraph;
class IMember;

// A member as one graph binds it; deleted through this interface by the member's DestroyReference.
class IReferenceMember
{
public:
    using Listener = fastdelegate::FastDelegate1<IReferenceMember*, bool>;

    virtual ~IReferenceMember() = default;

    virtual bool AddListenerChangeLength(Listener&) { return true; }
    virtual bool RemoveListenerChangeLength(Listener&) { return true; }
    virtual bool IsComplete() const { return true; }
    virtual bool Apply(IBKPrimitive*, IBKProgram*) { return true; }
    virtual IMember* GetMember() = 0;
    virtual IGraph* GetGraph() const = 0;
};

}
