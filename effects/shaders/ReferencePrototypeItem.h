#pragma once

#include "core/FastDelegate.h"
#include "effects/parameters/ListenerSet.h"

namespace Corvane::Effects {

class IGraph;
class IPrototypeMember;
class IPrototypeParameter;
class ReferencePrototypeShader;

// An instance input's declaration as one graph sees it, made by its prototype item for the
// class's reference in that graph. None of them announces a structure change of its own.
class IReferencePrototypeParameter
{
public:
    using Listener = fastdelegate::FastDelegate1<IReferencePrototypeParameter*, bool>;

    virtual ~IReferencePrototypeParameter() = default;
    virtual bool AddListenerChangeStructure(Listener& listener) = 0;
    virtual bool RemoveListenerChangeStructure(Listener& listener) = 0;
    virtual IGraph* GetGraph() = 0;
};

// An instance member's declaration as one graph sees it.
class IReferencePrototypeMember
{
public:
    using Listener = fastdelegate::FastDelegate1<IReferencePrototypeMember*, bool>;

    virtual ~IReferencePrototypeMember() = default;
    virtual bool AddListenerChangeStructure(Listener& listener) = 0;
    virtual bool RemoveListenerChangeStructure(Listener& listener) = 0;
    virtual IGraph* GetGraph() = 0;
};

// Both kinds, over the item and the owning class reference. Single values check that the value
// type can be bound per graph.
template <typename Interface, typename Item>
class ReferencePrototypeItem : public Interface
{
public:
    using Listener = typename Interface::Listener;

    bool Init(Item* item, ReferencePrototypeShader* owner);

    bool AddListenerChangeStructure(Listener& listener) override { return _listeners.Add(listener); }
    bool RemoveListenerChangeStructure(Listener& listener) override { return _listeners.Remove(listener); }
    IGraph* GetGraph() override;
    Item* GetItem() const { return _item; }

private:
    Item* _item = nullptr;
    ReferencePrototypeShader* _owner = nullptr;
    ListenerSet<Listener> _listeners;
};

using ReferencePrototypeParameter = ReferencePrototypeItem<IReferencePrototypeParameter, IPrototypeParameter>;
using ReferencePrototypeMember = ReferencePrototypeItem<IReferencePrototypeMember, IPrototypeMember>;

}
