#pragma once

#include "entities/MaterialEffect.h"
#include "server/engine/world/IHLWorldParts.h"

#include <set>
#include <string>

class HLMaterialInstance;
class MgrCorvane;

namespace Corvane::Material {
class MaterialDesc;
}
namespace Corvane::Render {
class IIntegratorInstance;
}

// The material effect of one library description, wired to the scene's integrators, light manager
// and fog, shared by every partition whose front and back templates lead to it. The material
// effect itself is held inside: the world sees this object as the material (also in the delete
// notices), the description sets up the inner effect (GetMaterialEffect).
class HLMaterial : public IHLMaterial
{
public:
    HLMaterial();
    ~HLMaterial() override;
    HLMaterial(const HLMaterial&) = delete;
    HLMaterial& operator=(const HLMaterial&) = delete;

    Corvane::Entities::MaterialEffect* GetMaterialEffect() { return &_effect; }
    Corvane::Material::MaterialDesc* GetDesc() const { return _desc; }

    bool Init(MgrCorvane* runtime, Corvane::Effects::IShader* lightManager, Corvane::Material::MaterialDesc* desc,
              Corvane::Effects::IShader* fogMedium);
    // The partition occludes only when it casts shadows and neither side lets light through.
    bool ApplyInstanceValues(Corvane::Entities::IPrimitiveInstance* instance, int partition, HLMaterialInstance* front,
                             HLMaterialInstance* back, bool castShadows, bool receiveShadows, bool layerColourOn,
                             const Corvane::Vector3f& layerColour);
    bool SetFogEnabled(bool on);

    bool BindPartition(Corvane::Entities::IPrimitiveInstance* instance, int partition, IHLMaterialInstance* front,
                       IHLMaterialInstance* back, bool castsShadows, bool receivesShadows, bool showLayerColours,
                       const HLColor3& layerColour) override;

    void Shutdown() override { _effect.Shutdown(); }
    bool AddListenerDelete(ListenerDelete& listener) override;
    bool RemoveListenerDelete(ListenerDelete& listener) override;
    void SetStopUpdate(bool stop) override { _effect.SetStopUpdate(stop); }
    bool Update(Corvane::Entities::IPrimitiveInstance* instance, int partition) override
    {
        return _effect.Update(instance, partition);
    }
    bool Update() override { return _effect.Update(); }
    bool Apply(Corvane::Entities::IPrimitiveInstance* instance, int partition) override
    {
        return _effect.Apply(instance, partition);
    }
    bool Apply() override { return _effect.Apply(); }
    void SetIsOccluder(bool occluder) override { _effect.SetIsOccluder(occluder); }
    bool GetIsOccluder() override { return _effect.GetIsOccluder(); }
    bool AddPrimitiveInstanceReference(Corvane::Entities::IPrimitiveInstance* instance, int partition) override
    {
        return _effect.AddPrimitiveInstanceReference(instance, partition);
    }
    void RemovePrimitiveInstanceReference(Corvane::Entities::IPrimitiveInstance* instance, int partition) override
    {
        _effect.RemovePrimitiveInstanceReference(instance, partition);
    }
    void ClearPrimitiveInstanceReferences() override { _effect.ClearPrimitiveInstanceReferences(); }
    bool HasReferences() override { return _effect.HasReferences(); }
    int GetReferenceCount() override { return _effect.GetReferenceCount(); }
    bool VisitPrimInstanceReferences(VisitorReference& visitor) override
    {
        return _effect.VisitPrimInstanceReferences(visitor);
    }
    Corvane::Effects::IEffect* GetEffect() override { return _effect.GetEffect(); }
    BKprogram GetBKprogram(int partition) override { return _effect.GetBKprogram(partition); }

private:
    bool Fail(int line, const Corvane::Result* result = nullptr) const;
    bool OnEffectDeleted(Corvane::Entities::IMaterial*);
    bool SetOnBothSides(const char* name, Corvane::Effects::IShader* value);

    MgrCorvane* _runtime = nullptr;
    Corvane::Material::MaterialDesc* _desc = nullptr;
    Corvane::Effects::IShader* _frontShader = nullptr;
    Corvane::Render::IIntegratorInstance* _integratorRect = nullptr;
    Corvane::Render::IIntegratorInstance* _integratorLinear = nullptr;
    // Before the effect: its delete notice, during its destruction, still finds the set.
    std::set<ListenerDelete> _listeners;
    Corvane::Entities::MaterialEffect _effect;
};
