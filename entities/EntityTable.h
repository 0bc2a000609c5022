#pragma once

#include <memory>
#include <vector>

#include "core/FastDelegate.h"
#include "effects/parameters/ListenerSet.h"
#include "entities/IEntityIterator.h"

namespace Corvane::Entities {

// The storage of one entity kind: a slot per scene identifier ever handed out (null when free),
// the free identifiers as a stack so the one freed last is reused first, the kind's iterator and
// its Added and Removed listeners.
//
// Invariants: slot[e->GetSceneID()] == e for every stored entity e; every free identifier is below
// the count and its slot is null; an entity is stored under at most one identifier.
template <class T>
class EntityTable
{
public:
    using Delegate = fastdelegate::FastDelegate1<T*, bool>;

    // Refuses null and an entity this table already stores (a second identifier would make
    // Destroy delete it twice).
    bool Add(T* entity)
    {
        if (!entity || Holds(entity))
            return false;
        if (!_free.empty())
        {
            const int sceneID = _free.back();
            _free.pop_back();
            entity->SetSceneID(sceneID);
            _slots[static_cast<size_t>(sceneID)] = entity;
        }
        else
        {
            entity->SetSceneID(static_cast<int>(_slots.size()));
            _slots.push_back(entity);
        }
        _added.Fire(entity);
        return true;
    }

    // An entity that is not stored here changes nothing: its identifier may belong to another
    // entity, or already be on the free list.
    void Remove(T* entity)
    {
        if (!entity || !Holds(entity))
            return;
        const int sceneID = entity->GetSceneID();
        _removed.Fire(entity);
        // A listener may have taken it out (or destroyed the kind) meanwhile.
        if (Get(sceneID) != entity)
            return;
        _slots[static_cast<size_t>(sceneID)] = nullptr;
        _free.push_back(sceneID);
    }

    // Deletes in identifier order. Each slot is cleared before its entity is deleted, so a
    // listener of a later entity never finds a deleted one; the end is read again after every
    // entity, so what a listener adds meanwhile is destroyed too.
    void Destroy()
    {
        for (size_t i = 0; i < _slots.size(); ++i)
        {
            T* entity = _slots[i];
            if (!entity)
                continue;
            _removed.Fire(entity);
            if (_slots[i] == entity)
                _slots[i] = nullptr;
            delete entity;
        }
        std::vector<T*>().swap(_slots);
        std::vector<int>().swap(_free);
    }

    int Count() const { return static_cast<int>(_slots.size()); }

    T* Get(int sceneID) const
    {
        if (sceneID < 0 || sceneID >= Count())
            return nullptr;
        return _slots[static_cast<size_t>(sceneID)];
    }

    // Stops at the first false. The end is read again after every call, so an entity a visitor
    // adds at the end is visited in the same walk.
    bool Visit(Delegate& visitor) const
    {
        for (size_t i = 0; i < _slots.size(); ++i)
        {
            T* entity = _slots[i];
            if (entity && !visitor(entity))
                return false;
        }
        return true;
    }

    Effects::ListenerSet<Delegate>& Added() { return _added; }
    Effects::ListenerSet<Delegate>& Removed() { return _removed; }

    IEntityIterator<T>* Iterator() const { return _iterator.get(); }
    void SetIterator(std::unique_ptr<IEntityIterator<T>> iterator) { _iterator = std::move(iterator); }

private:
    bool Holds(T* entity) const { return Get(entity->GetSceneID()) == entity; }

    std::vector<T*> _slots;
    std::vector<int> _free;
    std::unique_ptr<IEntityIterator<T>> _iterator;
    Effects::ListenerSet<Delegate> _added;
    Effects::ListenerSet<Delegate> _removed;
};

}
