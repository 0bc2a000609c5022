#pragma once

#include "entities/IMaterial.h"
#include "entities/IPrimitiveInstance.h"

#include <vector>

namespace Corvane::Entities {

// Places a mesh in the scene with one runtime primitive per partition of the mesh. Applying binds
// each partition's primitive, lets its material apply its effect and has the mesh bind its
// attributes for the material's program, then draws the partition.
//
// A partition's display material, when set, is used in place of its material for applying and
// updating; GetMaterial still answers the material. The instance owns its primitives, not its
// materials or its mesh; it listens for the deletion of every material it holds and forgets it
// then. Runs on the thread that has the context current; takes no lock.
class PrimitiveInstance : public IPrimitiveInstance
{
public:
    PrimitiveInstance();
    ~PrimitiveInstance() override;
    PrimitiveInstance(const PrimitiveInstance&) = delete;
    PrimitiveInstance& operator=(const PrimitiveInstance&) = delete;

    void SetSceneID(int sceneID) override;

    // Refused while the instance still has primitives: Shutdown comes first.
    bool Init(IBeamkitContext* context, IPrimitiveInstanceServer* server, bool ownsServer,
              int partitionCount) override;
    bool ApplyPrimitives() override;
    void Shutdown() override;
    IPrimitiveInstanceServer* GetPrimitiveInstanceServer() const override { return _pServer; }
    void SetIMeshPrimitive(IMeshPrimitive* mesh) override { _pMesh = mesh; }
    IMeshPrimitive* GetIMeshPrimitive() const override { return _pMesh; }
    void SetSourceName(const std::string& name, int partition) override;
    std::string GetSourceName(int partition) override;
    bool AssignMaterial(IMaterial* material, int partition) override;
    bool AssignDisplayMaterial(IMaterial* material, int partition) override;
    bool ApplyMaterials() override;
    bool ApplyProgramAttribute(IMeshPrimitive::AttributeSemantic semantic, int channel, int partition) override;
    bool ApplyProgramAttributes(int partition) override;
    bool Update() override;
    bool UpdateMaterials() override;
    bool UpdateTransform() override;
    void SetIsVisible(bool visible) override;
    void SetIsOccluder(bool occluder, int partition) override;
    void SetAnimationHint(AnimationHint hint) override;
    bool GetIsVisible() const override { return _visible; }
    bool GetIsOccluder(int partition) const override;
    AnimationHint GetAnimationHint() override { return _animationHint; }
    IBKPrimitive* GetIBKPrimitive(int partition) const override;
    BKprimitive GetPrimitiveHandle(int partition) override;
    IMaterial* GetMaterial(int partition) const override;
    int GetPartitionCount() const override { return _partitionCount; }

private:
    bool _InRange(int partition) const { return partition >= 0 && partition < _partitionCount; }
    IMaterial* _EffectiveMaterial(int partition) const;
    bool _Assign(std::vector<IMaterial*>& slots, IMaterial* material, int partition);
    void _Detach(IMaterial* material, int partition);
    bool _Holds(IMaterial* material) const;
    bool _OnMaterialDelete(IMaterial* material);
    template <class Operation>
    bool _ApplyProgram(int partition, Operation operation);
    // Sets one primitive parameter on the given partitions' primitives and leaves none bound.
    void _SetParameter(int first, int end, BKenum parameter, BKint value);

    IBeamkitContext* _pContext = nullptr;
    IPrimitiveInstanceServer* _pServer = nullptr;
    bool _ownsServer = false;
    std::vector<IBKPrimitive*> _primitives;
    std::vector<IMaterial*> _materials;
    std::vector<IMaterial*> _displayMaterials;
    IMeshPrimitive* _pMesh = nullptr;
    int _partitionCount = 0;
    bool _visible = true;
    std::vector<bool> _occluders;
    AnimationHint _animationHint = kAnimationHint_Default;
    IMaterial::ListenerDelete _materialDeleted;
};

}
