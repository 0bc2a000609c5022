#pragma once

#include "entities/EntityTable.h"
#include "entities/ICamera.h"
#include "entities/ICameraInstance.h"
#include "entities/ILight.h"
#include "entities/ILightInstance.h"
#include "entities/IMaterial.h"
#include "entities/IMeshPrimitive.h"
#include "entities/IPrimitiveInstance.h"
#include "entities/IWorldStorage.h"

namespace Corvane::Entities {

// The complete world storage; a host world derives from it and needs to add nothing.
//
// It holds entities without owning them: they are deleted only by Destroy<K>s, ShutdownScene and
// the destructor. Refusals beyond a null entity: adding an entity that is already stored answers
// false and changes nothing, and removing an entity that is not stored changes nothing.
// No lock is taken: one thread at a time, listeners run on the caller's thread.
class WorldStorageBase : public IWorldStorage
{
public:
    WorldStorageBase();
    // Drops the iterators first (a listener called meanwhile gets null from GetIterator<K>), then
    // destroys every kind in ShutdownScene's order.
    ~WorldStorageBase() override;

    WorldStorageBase(const WorldStorageBase&) = delete;
    WorldStorageBase& operator=(const WorldStorageBase&) = delete;

    void ShutdownScene() override;

#define CORVANE_WORLD_STORAGE_KIND(K, T, IteratorName, table)                                       \
    bool Add##K(T* entity) override;                                                                \
    void Remove##K(T* entity) override;                                                             \
    void Destroy##K##s() override;                                                                  \
    int Get##K##Count() const override;                                                             \
    T* Get##K##ByIndex(int sceneID) const override;                                                 \
    bool Visit##K##s(fastdelegate::FastDelegate1<T*, bool>& visitor) override;                      \
    IEntityIterator<T>* GetIterator##IteratorName() const override;                                 \
    bool AddListener##K##Added(fastdelegate::FastDelegate1<T*, bool>& listener) override;           \
    bool RemoveListener##K##Added(fastdelegate::FastDelegate1<T*, bool>& listener) override;        \
    bool AddListener##K##Removed(fastdelegate::FastDelegate1<T*, bool>& listener) override;         \
    bool RemoveListener##K##Removed(fastdelegate::FastDelegate1<T*, bool>& listener) override;
#include "entities/WorldStorageKinds.inc"
#undef CORVANE_WORLD_STORAGE_KIND

private:
    EntityTable<IMeshPrimitive> _meshPrimitives;
    EntityTable<IPrimitiveInstance> _primitiveInstances;
    EntityTable<ILight> _lights;
    EntityTable<ILightInstance> _lightInstances;
    EntityTable<ICamera> _cameras;
    EntityTable<ICameraInstance> _cameraInstances;
    EntityTable<IMaterial> _materials;
};

// The storage's iterator of one kind: it visits through the storage's virtual Visit<K>s, so a
// derived storage's override is the one used.
template <class T>
class BaseEntityIterator : public IEntityIterator<T>
{
public:
    using VisitFunction = bool (IWorldStorage::*)(fastdelegate::FastDelegate1<T*, bool>&);

    BaseEntityIterator(IWorldStorage* storage, VisitFunction visit) : _storage(storage), _visit(visit) {}

    bool Visit(fastdelegate::FastDelegate1<T*, bool>& visitor) override
    {
        return (_storage->*_visit)(visitor);
    }

private:
    IWorldStorage* _storage;
    VisitFunction _visit;
};

using BaseMeshPrimitiveIterator = BaseEntityIterator<IMeshPrimitive>;
using BasePrimInstanceIterator = BaseEntityIterator<IPrimitiveInstance>;
using BaseLightIterator = BaseEntityIterator<ILight>;
using BaseLightInstanceIterator = BaseEntityIterator<ILightInstance>;
using BaseCameraIterator = BaseEntityIterator<ICamera>;
using BaseCameraInstanceIterator = BaseEntityIterator<ICameraInstance>;
using BaseMaterialIterator = BaseEntityIterator<IMaterial>;

}
