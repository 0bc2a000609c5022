/*
 * Implements the storage interface by stamping out the same set of methods for each entity kind
 * listed in WorldStorageKinds.inc. Each method forwards to that kind's EntityTable, which holds
 * the entities, the listeners and the iterator. The constructor gives every table an iterator that
 * calls back into this storage, and the destructor takes the iterators away before it destroys any
 * entity. ShutdownScene destroys the entities too but leaves the iterators in place.
 */
#include "entities/WorldStorageBase.h"

namespace Corvane::Entities {

WorldStorageBase::WorldStorageBase()
{
// The list is included once for each definition of this macro, which is undefined again straight
// after. The member pointer names the interface's virtual method, so a call through it reaches an
// override in a derived storage.
#define CORVANE_WORLD_STORAGE_KIND(K, T, IteratorName, table)                                       \
    table.SetIterator(std::make_unique<BaseEntityIterator<T>>(this, &IWorldStorage::Visit##K##s));
#include "entities/WorldStorageKinds.inc"
#undef CORVANE_WORLD_STORAGE_KIND
}

WorldStorageBase::~WorldStorageBase()
{
#define CORVANE_WORLD_STORAGE_KIND(K, T, IteratorName, table) table.SetIterator(nullptr);
#include "entities/WorldStorageKinds.inc"
#undef CORVANE_WORLD_STORAGE_KIND

    // Our own destroy operations: a derived storage is already gone.
    WorldStorageBase::DestroyPrimitiveInstances();
    // The order matches ShutdownScene and has to be kept in step with it by hand.
    WorldStorageBase::DestroyLightInstances();
    WorldStorageBase::DestroyCameraInstances();
    WorldStorageBase::DestroyMeshPrimitives();
    WorldStorageBase::DestroyMaterials();
    WorldStorageBase::DestroyLights();
    WorldStorageBase::DestroyCameras();
}

// These calls are virtual, unlike the qualified ones in the destructor, so a derived storage's
// Destroy overrides take part.
void WorldStorageBase::ShutdownScene()
{
    // Instances first: they refer to the meshes and materials destroyed after them.
    DestroyPrimitiveInstances();
    DestroyLightInstances();
    DestroyCameraInstances();
    // A PrimitiveInstance listens for the deletion of its materials but not of its mesh, so its
    // mesh pointer would be left dangling if meshes went first.
    DestroyMeshPrimitives();
    DestroyMaterials();
    DestroyLights();
    DestroyCameras();
}

// K forms the method names, T is the entity interface and table the member: for K = Light this
// makes AddLight, DestroyLights and GetLightByIndex on ILight. A kind added to the list also needs
// its table member in the header and its own line in both destroy sequences above.
#define CORVANE_WORLD_STORAGE_KIND(K, T, IteratorName, table)                                       \
    bool WorldStorageBase::Add##K(T* entity) { return table.Add(entity); }                          \
    void WorldStorageBase::Remove##K(T* entity) { table.Remove(entity); }                           \
    void WorldStorageBase::Destroy##K##s() { table.Destroy(); }                                     \
    int WorldStorageBase::Get##K##Count() const { return table.Count(); }                           \
    T* WorldStorageBase::Get##K##ByIndex(int sceneID) const { return table.Get(sceneID); }          \
    bool WorldStorageBase::Visit##K##s(fastdelegate::FastDelegate1<T*, bool>& visitor)              \
    {                                                                                               \
        return table.Visit(visitor);                                                                \
    }                                                                                               \
    IEntityIterator<T>* WorldStorageBase::GetIterator##IteratorName() const { return table.Iterator(); } \
    bool WorldStorageBase::AddListener##K##Added(fastdelegate::FastDelegate1<T*, bool>& listener)   \
    {                                                                                               \
        return table.Added().Add(listener);                                                         \
    }                                                                                               \
    bool WorldStorageBase::RemoveListener##K##Added(fastdelegate::FastDelegate1<T*, bool>& listener) \
    {                                                                                               \
        return table.Added().Remove(listener);                                                      \
    }                                                                                               \
    bool WorldStorageBase::AddListener##K##Removed(fastdelegate::FastDelegate1<T*, bool>& listener) \
    {                                                                                               \
        return table.Removed().Add(listener);                                                       \
    }                                                                                               \
    bool WorldStorageBase::RemoveListener##K##Removed(fastdelegate::FastDelegate1<T*, bool>& listener) \
    {                                                                                               \
        return table.Removed().Remove(listener);                                                    \
    }
#include "entities/WorldStorageKinds.inc"
#undef CORVANE_WORLD_STORAGE_KIND

}
