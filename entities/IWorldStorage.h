#pragma once

#include "core/FastDelegate.h"
#include "entities/IEntityIterator.h"

namespace Corvane::Entities {

class IMeshPrimitive;
class IPrimitiveInstance;
class ILight;
class ILightInstance;
class ICamera;
class ICameraInstance;
class IMaterial;

// The scene database: entities of seven kinds, each kind numbered by its own scene identifiers.
// Every kind offers the same operations (see WorldStorageBase for what they keep):
//   Add<K>            stores the entity under a free identifier and fires the Added listeners;
//   Remove<K>         fires the Removed listeners and frees the identifier (the entity is not deleted);
//   Destroy<K>s       fires Removed for and deletes every stored entity, identifiers restart at 0;
//   Get<K>Count       one more than the highest identifier handed out, free ones included;
//   Get<K>ByIndex     the entity under an identifier, null when out of range or free;
//   Visit<K>s         calls the visitor in identifier order until it answers false;
//   GetIterator<K>    an iterator owned by the storage that visits through Visit<K>s.
// Listener operations always answer true; an equal delegate is held once.
class IWorldStorage
{
public:
    virtual ~IWorldStorage() = default;

    // Destroys every kind, instances before the meshes and materials they refer to.
    virtual void ShutdownScene() = 0;

    virtual bool AddMeshPrimitive(IMeshPrimitive* entity) = 0;
    virtual void RemoveMeshPrimitive(IMeshPrimitive* entity) = 0;
    virtual void DestroyMeshPrimitives() = 0;
    virtual int GetMeshPrimitiveCount() const = 0;
    virtual IMeshPrimitive* GetMeshPrimitiveByIndex(int sceneID) const = 0;
    virtual bool VisitMeshPrimitives(fastdelegate::FastDelegate1<IMeshPrimitive*, bool>& visitor) = 0;
    virtual IEntityIterator<IMeshPrimitive>* GetIteratorMeshPrimitive() const = 0;

    virtual bool AddPrimitiveInstance(IPrimitiveInstance* entity) = 0;
    virtual void RemovePrimitiveInstance(IPrimitiveInstance* entity) = 0;
    virtual void DestroyPrimitiveInstances() = 0;
    virtual int GetPrimitiveInstanceCount() const = 0;
    virtual IPrimitiveInstance* GetPrimitiveInstanceByIndex(int sceneID) const = 0;
    virtual bool VisitPrimitiveInstances(fastdelegate::FastDelegate1<IPrimitiveInstance*, bool>& visitor) = 0;
    virtual IEntityIterator<IPrimitiveInstance>* GetIteratorPrimInstance() const = 0;

    virtual bool AddLight(ILight* entity) = 0;
    virtual void RemoveLight(ILight* entity) = 0;
    virtual void DestroyLights() = 0;
    virtual int GetLightCount() const = 0;
    virtual ILight* GetLightByIndex(int sceneID) const = 0;
    virtual bool VisitLights(fastdelegate::FastDelegate1<ILight*, bool>& visitor) = 0;
    virtual IEntityIterator<ILight>* GetIteratorLight() const = 0;

    virtual bool AddLightInstance(ILightInstance* entity) = 0;
    virtual void RemoveLightInstance(ILightInstance* entity) = 0;
    virtual void DestroyLightInstances() = 0;
    virtual int GetLightInstanceCount() const = 0;
    virtual ILightInstance* GetLightInstanceByIndex(int sceneID) const = 0;
    virtual bool VisitLightInstances(fastdelegate::FastDelegate1<ILightInstance*, bool>& visitor) = 0;
    virtual IEntityIterator<ILightInstance>* GetIteratorLightInstance() const = 0;

    virtual bool AddCamera(ICamera* entity) = 0;
    virtual void RemoveCamera(ICamera* entity) = 0;
    virtual void DestroyCameras() = 0;
    virtual int GetCameraCount() const = 0;
    virtual ICamera* GetCameraByIndex(int sceneID) const = 0;
    virtual bool VisitCameras(fastdelegate::FastDelegate1<ICamera*, bool>& visitor) = 0;
    virtual IEntityIterator<ICamera>* GetIteratorCamera() const = 0;

    virtual bool AddCameraInstance(ICameraInstance* entity) = 0;
    virtual void RemoveCameraInstance(ICameraInstance* entity) = 0;
    virtual void DestroyCameraInstances() = 0;
    virtual int GetCameraInstanceCount() const = 0;
    virtual ICameraInstance* GetCameraInstanceByIndex(int sceneID) const = 0;
    virtual bool VisitCameraInstances(fastdelegate::FastDelegate1<ICameraInstance*, bool>& visitor) = 0;
    virtual IEntityIterator<ICameraInstance>* GetIteratorCameraInstance() const = 0;

    virtual bool AddMaterial(IMaterial* entity) = 0;
    virtual void RemoveMaterial(IMaterial* entity) = 0;
    virtual void DestroyMaterials() = 0;
    virtual int GetMaterialCount() const = 0;
    virtual IMaterial* GetMaterialByIndex(int sceneID) const = 0;
    virtual bool VisitMaterials(fastdelegate::FastDelegate1<IMaterial*, bool>& visitor) = 0;
    virtual IEntityIterator<IMaterial>* GetIteratorMaterial() const = 0;

    virtual bool AddListenerMeshPrimitiveAdded(fastdelegate::FastDelegate1<IMeshPrimitive*, bool>& listener) = 0;
    virtual bool RemoveListenerMeshPrimitiveAdded(fastdelegate::FastDelegate1<IMeshPrimitive*, bool>& listener) = 0;
    virtual bool AddListenerPrimitiveInstanceAdded(fastdelegate::FastDelegate1<IPrimitiveInstance*, bool>& listener) = 0;
    virtual bool RemoveListenerPrimitiveInstanceAdded(fastdelegate::FastDelegate1<IPrimitiveInstance*, bool>& listener) = 0;
    virtual bool AddListenerLightAdded(fastdelegate::FastDelegate1<ILight*, bool>& listener) = 0;
    virtual bool RemoveListenerLightAdded(fastdelegate::FastDelegate1<ILight*, bool>& listener) = 0;
    virtual bool AddListenerLightInstanceAdded(fastdelegate::FastDelegate1<ILightInstance*, bool>& listener) = 0;
    virtual bool RemoveListenerLightInstanceAdded(fastdelegate::FastDelegate1<ILightInstance*, bool>& listener) = 0;
    virtual bool AddListenerCameraAdded(fastdelegate::FastDelegate1<ICamera*, bool>& listener) = 0;
    virtual bool RemoveListenerCameraAdded(fastdelegate::FastDelegate1<ICamera*, bool>& listener) = 0;
    virtual bool AddListenerCameraInstanceAdded(fastdelegate::FastDelegate1<ICameraInstance*, bool>& listener) = 0;
    virtual bool RemoveListenerCameraInstanceAdded(fastdelegate::FastDelegate1<ICameraInstance*, bool>& listener) = 0;
    virtual bool AddListenerMaterialAdded(fastdelegate::FastDelegate1<IMaterial*, bool>& listener) = 0;
    virtual bool RemoveListenerMaterialAdded(fastdelegate::FastDelegate1<IMaterial*, bool>& listener) = 0;

    virtual bool AddListenerMeshPrimitiveRemoved(fastdelegate::FastDelegate1<IMeshPrimitive*, bool>& listener) = 0;
    virtual bool RemoveListenerMeshPrimitiveRemoved(fastdelegate::FastDelegate1<IMeshPrimitive*, bool>& listener) = 0;
    virtual bool AddListenerPrimitiveInstanceRemoved(fastdelegate::FastDelegate1<IPrimitiveInstance*, bool>& listener) = 0;
    virtual bool RemoveListenerPrimitiveInstanceRemoved(fastdelegate::FastDelegate1<IPrimitiveInstance*, bool>& listener) = 0;
    virtual bool AddListenerLightRemoved(fastdelegate::FastDelegate1<ILight*, bool>& listener) = 0;
    virtual bool RemoveListenerLightRemoved(fastdelegate::FastDelegate1<ILight*, bool>& listener) = 0;
    virtual bool AddListenerLightInstanceRemoved(fastdelegate::FastDelegate1<ILightInstance*, bool>& listener) = 0;
    virtual bool RemoveListenerLightInstanceRemoved(fastdelegate::FastDelegate1<ILightInstance*, bool>& listener) = 0;
    virtual bool AddListenerCameraRemoved(fastdelegate::FastDelegate1<ICamera*, bool>& listener) = 0;
    virtual bool RemoveListenerCameraRemoved(fastdelegate::FastDelegate1<ICamera*, bool>& listener) = 0;
    virtual bool AddListenerCameraInstanceRemoved(fastdelegate::FastDelegate1<ICameraInstance*, bool>& listener) = 0;
    virtual bool RemoveListenerCameraInstanceRemoved(fastdelegate::FastDelegate1<ICameraInstance*, bool>& listener) = 0;
    virtual bool AddListenerMaterialRemoved(fastdelegate::FastDelegate1<IMaterial*, bool>& listener) = 0;
    virtual bool RemoveListenerMaterialRemoved(fastdelegate::FastDelegate1<IMaterial*, bool>& listener) = 0;
};

}
