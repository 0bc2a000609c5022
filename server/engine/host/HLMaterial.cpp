/*
 * Ties a material description to the renderer's integrators, light manager and fog, and pushes the
 * values of material instances into the partitions that use it. Init wires the shared inputs into
 * the front and back shaders and must succeed before fog or instance values can be applied.
 * BindPartition then hands over to ApplyInstanceValues, which finds the effect's reference for
 * that partition and updates its parameters through a temporary binding. When the effect is
 * deleted, its notice is passed on to the listeners registered here.
 */
#include "server/engine/host/HLMaterial.h"

#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/shaders/IShader.h"
#include "entities/IPrimitiveInstance.h"
#include "material/MaterialDesc.h"
#include "render/pipeline/MgrRender.h"
#include "render/sampling/IIntegratorInstance.h"
#include "render/sampling/MgrIntegrators.h"
#include "server/engine/MgrCorvane.h"
#include "server/engine/host/HLHostReport.h"
#include "server/engine/host/HLMaterialInstance.h"

#include <cstdio>

using Corvane::Result;

namespace {
constexpr const char* kModule = "HLMaterial";
}

// Registered at construction, so the effect's deletion reaches the listeners even if Init never
// ran or failed.
HLMaterial::HLMaterial()
{
    ListenerDelete notice(this, &HLMaterial::OnEffectDeleted);
    _effect.AddListenerDelete(notice);
}

HLMaterial::~HLMaterial()
{
    Corvane::Render::MgrRender* render = _runtime ? _runtime->GetMgrRender() : nullptr;
    if (render && render->GetMgrIntegrators()) {
        // Each integrator is checked by itself because Init may have stopped with only one
        // acquired, or none.
        if (_integratorRect)
            render->GetMgrIntegrators()->ReleaseIntegrator(_integratorRect);
        if (_integratorLinear)
            render->GetMgrIntegrators()->ReleaseIntegrator(_integratorLinear);
    }
    // Told while this object is still whole.
    _effect.Shutdown();
}

// Passes the effect's deletion on to this material's own listeners, each told once.
bool HLMaterial::OnEffectDeleted(Corvane::Entities::IMaterial*)
{
    std::set<ListenerDelete> listeners;
    // The set is emptied before the calls, so a listener that adds or removes a registration
    // meanwhile does not disturb the loop. A removal made from inside such a call finds nothing
    // and answers false.
    listeners.swap(_listeners);
    for (const ListenerDelete& listener : listeners)
        listener(this);
    return true;
}

bool HLMaterial::AddListenerDelete(ListenerDelete& listener)
{
    // One instance registers once for all the partitions it binds to this material; a second
    // registration is no failure (the instance then binds the partition only when this answers true).
    _listeners.insert(listener);
    return true;
}

// Answers false when the listener was not registered, or was already dropped by the deletion
// notice.
bool HLMaterial::RemoveListenerDelete(ListenerDelete& listener)
{
    return _listeners.erase(listener) > 0;
}

bool HLMaterial::Fail(int line, const Result* result) const
{
    HLHostError(_runtime, kModule, line, result);
    return false;
}

// Sets one shader reference on the front and back shaders, skipping a side that has none. It stops
// at the first refusal, so the front may already hold the new value when the back fails. The
// description must be set beforehand.
bool HLMaterial::SetOnBothSides(const char* name, Corvane::Effects::IShader* value)
{
    for (Corvane::Effects::IShader* side : {_desc->GetFrontShader(), _desc->GetBackShader()}) {
        if (!side)
            continue;
        Result result;
        if (!side->SetParameter(&result, name, value))
            return Fail(__LINE__, &result);
    }
    return true;
}

// On failure the integrators already acquired stay in their members for the destructor to release.
bool HLMaterial::Init(MgrCorvane* runtime, Corvane::Effects::IShader* lightManager,
                      Corvane::Material::MaterialDesc* desc, Corvane::Effects::IShader* fogMedium)
{
    if (!runtime || !lightManager)
        return Fail(__LINE__);
    _runtime = runtime;
    if (!desc)
        return Fail(__LINE__);
    _desc = desc;
    Corvane::Render::MgrRender* render = runtime->GetMgrRender();
    if (!render || !render->GetMgrIntegrators())
        return Fail(__LINE__);
    _integratorRect = render->GetMgrIntegrators()->AcquireIntegrator(Corvane::Render::IMgrIntegrators::Rect);
    _integratorLinear = render->GetMgrIntegrators()->AcquireIntegrator(Corvane::Render::IMgrIntegrators::Linear);
    if (!_integratorRect || !_integratorLinear)
        return Fail(__LINE__);
    // The front shader is required, whereas a missing back shader is simply skipped by the
    // setters.
    _frontShader = desc->GetFrontShader();
    if (!_frontShader)
        return Fail(__LINE__);
    if (!desc->ApplyLightManager(lightManager))
        return Fail(__LINE__);
    // Evaluated left to right, and the first refusal keeps the remaining parameters from being
    // set.
    return SetOnBothSides("m_rIntegrator2D", _integratorRect->GetIntegratorShader()) &&
           SetOnBothSides("m_rIntegratorLinear", _integratorLinear->GetIntegratorShader()) &&
           SetOnBothSides("m_rFog", fogMedium);
}

// The switch is separate from the fog medium, which Init has already connected as m_rFog.
bool HLMaterial::SetFogEnabled(bool on)
{
    if (!_desc)
        return Fail(__LINE__);
    for (Corvane::Effects::IShader* side : {_desc->GetFrontShader(), _desc->GetBackShader()}) {
        if (!side)
            continue;
        Result result;
        if (!side->SetParameter(&result, "m_bFogOn", on))
            return Fail(__LINE__, &result);
    }
    return true;
}

bool HLMaterial::ApplyInstanceValues(Corvane::Entities::IPrimitiveInstance* instance, int partition,
                                     HLMaterialInstance* front, HLMaterialInstance* back, bool castShadows,
                                     bool receiveShadows, bool layerColourOn, const Corvane::Vector3f& layerColour)
{
    // Without both sides there is nothing to apply, and this counts as success.
    if (!front || !back)
        return true;
    const HLColor4 layer{layerColour.x, layerColour.y, layerColour.z, 1.0f};
    // The layer colour is stored in both instances before the lookup below, so it stays with them
    // even when the partition turns out to have no reference.
    front->SetLayerColour(layer, layerColourOn ? 1 : 0);
    back->SetLayerColour(layer, layerColourOn ? 1 : 0);
    Corvane::Effects::IReferenceEffect* reference = _effect.GetReference(instance, partition);
    if (!reference) {
        Corvane::IMgrConsole* console = _runtime ? _runtime->GetMgrConsole() : nullptr;
        if (console)
            console->Error("Attempting to set color on material not assigned to primitive\n");
        else
            std::printf("Attempting to set color on material not assigned to primitive\n");
        return false;
    }
    if (!_desc)
        return Fail(__LINE__);
    // Lives on the stack and lasts only for the update call.
    HLDoubleSidedMaterialBinding binding(front, back, castShadows, receiveShadows);
    if (!_desc->UpdateParameters(reference, &binding))
        return Fail(__LINE__);
    // A partition occludes only if it casts shadows and both sides are opaque: castShadows true
    // with a transparent back gives false.
    instance->SetIsOccluder(castShadows && !front->HasTransparency() && !back->HasTransparency(), partition);
    return true;
}

// An instance that is null or of another implementation becomes null in the cast, and the call
// then returns true without changing anything.
bool HLMaterial::BindPartition(Corvane::Entities::IPrimitiveInstance* instance, int partition,
                               IHLMaterialInstance* front, IHLMaterialInstance* back, bool castsShadows,
                               bool receivesShadows, bool showLayerColours, const HLColor3& layerColour)
{
    return ApplyInstanceValues(instance, partition, dynamic_cast<HLMaterialInstance*>(front),
                               dynamic_cast<HLMaterialInstance*>(back), castsShadows, receivesShadows,
                               showLayerColours, Corvane::Vector3f(layerColour[0], layerColour[1], layerColour[2]));
}
