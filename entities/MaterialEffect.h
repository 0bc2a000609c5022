#pragma once

#include "entities/IMaterial.h"

#include <map>
#include <set>
#include <string>
#include <utility>

namespace Corvane {
class Result;
}

namespace Corvane::Effects {
class IEffect;
class IMgrEffects;
class IReferenceEffect;
class IShader;
}

namespace Corvane::Entities {

// A material as one surface effect of the effects manager, built from a root shader, and one
// reference effect for every (instance, partition) that uses it. Each time the effect applies a
// reference, the instance binds that partition's mesh attributes for the effect's program.
//
// Deletion is announced once: the delete listeners hear the material's Shutdown (or its
// destruction, without a Shutdown before) and are forgotten, so no listener that was told is
// called again after its owner went away.
class MaterialEffect : public IMaterial
{
public:
    MaterialEffect();
    MaterialEffect(const MaterialEffect&) = delete;
    MaterialEffect& operator=(const MaterialEffect&) = delete;
    ~MaterialEffect() override;

    // Creates the surface effect with the name and root. A failed Init keeps the effect it
    // created (Shutdown gives it back).
    bool Init(Effects::IMgrEffects* mgr, Effects::IShader* root, const std::string& name);
    Effects::IShader* GetRootShader() const { return _root; }

    void Shutdown() override;
    bool AddListenerDelete(ListenerDelete& listener) override;
    bool RemoveListenerDelete(ListenerDelete& listener) override;
    void SetStopUpdate(bool stop) override;
    bool Update(IPrimitiveInstance* instance, int partition) override;
    bool Update() override;
    bool Apply(IPrimitiveInstance* instance, int partition) override;
    bool Apply() override;
    void SetIsOccluder(bool occluder) override { _isOccluder = occluder; }
    bool GetIsOccluder() override { return _isOccluder; }
    bool AddPrimitiveInstanceReference(IPrimitiveInstance* instance, int partition) override;
    void RemovePrimitiveInstanceReference(IPrimitiveInstance* instance, int partition) override;
    void ClearPrimitiveInstanceReferences() override;
    bool HasReferences() override { return !_references.empty(); }
    int GetReferenceCount() override { return static_cast<int>(_references.size()); }
    bool VisitPrimInstanceReferences(VisitorReference& visitor) override;
    Effects::IEffect* GetEffect() override { return _effect; }
    BKprogram GetBKprogram(int partition) override;

    // The reference effect of one (instance, partition), or null.
    Effects::IReferenceEffect* GetReference(IPrimitiveInstance* instance, int partition) const;

protected:
    bool _OnApply(Effects::IReferenceEffect* reference);
    bool _OnDelete(Effects::IEffect* effect);

private:
    using Pair = std::pair<IPrimitiveInstance*, int>;

    void _Teardown();
    // The failure's text to the console at level Error; after an apply also any pending
    // runtime error of the effect's context.
    void _Report(const Result& result, bool apply);

    Effects::IMgrEffects* _mgr = nullptr;
    Effects::IEffect* _effect = nullptr;
    Effects::IShader* _root = nullptr;
    std::set<ListenerDelete> _listenersDelete;
    bool _isOccluder = true;
    std::map<Pair, Effects::IReferenceEffect*> _references;
    std::map<Effects::IReferenceEffect*, Pair> _referencesReverse;
};

}
