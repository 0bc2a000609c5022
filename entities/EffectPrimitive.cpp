/*
 * Builds and tears down the chain that shades one runtime primitive: root shader, effect,
 * reference to the primitive. Init must succeed first, since it supplies the context, the effects
 * manager and the primitive that the later steps use. Both ApplyShader overloads end in
 * _ApplyRoot, which creates what is still missing and sets the root. _ReleaseEffect undoes this in
 * reverse, for a fresh effect as well as for Shutdown.
 */
#include "entities/EffectPrimitive.h"

#include "beamkit_wrapper/AutoBindBKPrimitive.h"
#include "beamkit_wrapper/IBKPrimitive.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/shaders/IEffect.h"
#include "effects/shaders/IMgrEffects.h"

namespace Corvane::Entities {

EffectPrimitive::EffectPrimitive(Kind kind, const char* effectNamePrefix)
    : _kind(kind), _effectNamePrefix(effectNamePrefix)
{
}

EffectPrimitive::~EffectPrimitive()
{
    Shutdown();
    _name.clear();
}

bool EffectPrimitive::Init(IBeamkitContext* context, Effects::IMgrEffects* effects, const std::string& name)
{
    if (_pPrimitive)
        return false;
    // Stored before the primitive exists, so a failed creation leaves them set; with _pPrimitive
    // still null, Init can be called again.
    _pContext = context;
    _pMgrEffects = effects;
    _name = name;
    _pPrimitive = context ? context->CreateIBKPrimitive() : nullptr;
    if (!_pPrimitive)
        return false;
    _pPrimitive->SetName(name);
    return true;
}

bool EffectPrimitive::ApplyShader(const std::string& className)
{
    if (!_pMgrEffects || !_pContext)
        return false;
    // The old effect and root go before the new shader is created, so an unknown class name leaves
    // the primitive without an effect.
    _ReleaseEffect();
    Result result;
    Effects::IShader* shader = _pMgrEffects->CreateShader(className, &result);
    if (!shader)
    {
        result.Print(GetMgrConsole());
        return false;
    }
    return ApplyShader(shader);
}

bool EffectPrimitive::ApplyShader(Effects::IShader* shader)
{
    // A null root would shut the effect down for good, and lose the root it has.
    if (!_pMgrEffects || !_pContext || !shader)
        return false;
    Effects::IShader* previous = _pShader;
    // Recorded before the root is tried: a shader that fails to apply is still owned and is
    // destroyed by the next replacement or release.
    _pShader = shader;
    const bool applied = _ApplyRoot(shader);
    // Whether or not the new root took, the effect no longer uses the old one.
    if (previous && previous != shader)
        _pMgrEffects->DestroyShader(previous);
    return applied;
}

bool EffectPrimitive::_ApplyRoot(Effects::IShader* shader)
{
    if (!_pEffect)
    {
        _pEffect = _kind == kKind_Surface ? _pMgrEffects->CreateEffectSurface() : _pMgrEffects->CreateEffectPrefix();
        if (!_pEffect)
            return false;
        Effects::IEffect::ListenerEffect onDelete(this, &EffectPrimitive::_OnDeleteEffect);
        _pEffect->AddListenerDelete(onDelete);
        // With the prefix "DefaultPrimitive::" and the name "sky", the effect is called
        // "DefaultPrimitive::sky".
        _pEffect->SetName(_effectNamePrefix + _name);
    }
    if (!_pReference)
    {
        _pReference = _pEffect->CreateReference(_pPrimitive);
        if (!_pReference)
            return false;
    }
    if (!_pEffect->SetRoot(shader))
        return false;
    // True here means only that the root was set; nothing has been applied to the primitive.
    if (_kind == kKind_Prefix || !_pEffect->IsCompiled())
        return true;
    AutoBindBKPrimitive bound(_pPrimitive);
    Result result;
    if (!_pEffect->Apply(_pPrimitive, &result))
    {
        result.Print(_pContext->GetConsole());
        return false;
    }
    return true;
}

bool EffectPrimitive::Update()
{
    if (!_pEffect)
        return false;
    Result result;
    if (!_pEffect->Update(&result))
    {
        result.Print(GetMgrConsole());
        return false;
    }
    return true;
}

void EffectPrimitive::Shutdown()
{
    // The effect's reference was created on the primitive, so it goes before the primitive does.
    _ReleaseEffect();
    _pMgrEffects = nullptr;
    if (_pPrimitive && _pContext)
        _pContext->DestroyIBKPrimitive(_pPrimitive);
    _pPrimitive = nullptr;
}

BKprimitive EffectPrimitive::GetPrimitiveHandle() const
{
    return _pPrimitive ? _pPrimitive->GetHandle() : 0;
}

bool EffectPrimitive::_OnDeleteEffect(Effects::IEffect* effect)
{
    if (effect != _pEffect)
        return true;
    _pEffect = nullptr;
    _pReference = nullptr;
    _pShader = nullptr;
    // Makes later ApplyShader calls fail and _ReleaseEffect destroy nothing. The primitive itself
    // stays until Shutdown.
    _pMgrEffects = nullptr;
    return true;
}

void EffectPrimitive::_ReleaseEffect()
{
    if (_pEffect)
    {
        // An equal delegate is enough to unregister. Left registered, _OnDeleteEffect could clear
        // _pMgrEffects during the destruction below, while DestroyShader still needs it.
        Effects::IEffect::ListenerEffect onDelete(this, &EffectPrimitive::_OnDeleteEffect);
        _pEffect->RemoveListenerDelete(onDelete);
    }
    if (_pReference && _pEffect)
        _pEffect->DestroyReference(_pReference);
    _pReference = nullptr;
    if (_pMgrEffects)
    {
        if (_pEffect)
        {
            if (_kind == kKind_Surface)
                _pMgrEffects->DestroyEffectSurface(_pEffect);
            else
                _pMgrEffects->DestroyEffectPrefix(_pEffect);
        }
        // Comes after the effect, which uses this shader as its root.
        _pMgrEffects->DestroyShader(_pShader);
    }
    _pEffect = nullptr;
    _pShader = nullptr;
}

}
