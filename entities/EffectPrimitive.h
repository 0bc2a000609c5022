#pragma once

#include "beamkit/bk.h"

#include <string>

namespace Corvane {
class IBeamkitContext;
class IBKPrimitive;
}

namespace Corvane::Effects {
class IEffect;
class IMgrEffects;
class IReferenceEffect;
class IShader;
}

namespace Corvane::Entities {

// One runtime primitive shaded by one effect made from one root shader: what the default and the
// prefix primitives share. They differ in the kind of effect (surface or prefix), in the prefix of
// the effect's name, and in that only a surface effect is applied to the primitive right away.
//
// ApplyShader by class name makes a fresh effect each time; with a shader it keeps the effect and
// only changes its root. The primitive owns the effect, its reference, the runtime primitive and
// the root shader, also a shader a caller hands it; a root shader that another one replaces is
// destroyed once the effect no longer uses it.
class EffectPrimitive
{
public:
    ~EffectPrimitive();
    EffectPrimitive(const EffectPrimitive&) = delete;
    EffectPrimitive& operator=(const EffectPrimitive&) = delete;

    // Refused while a primitive is still held: Shutdown comes first.
    bool Init(IBeamkitContext* context, Effects::IMgrEffects* effects, const std::string& name);
    bool ApplyShader(const std::string& className);
    // Refuses a null shader and keeps what it has.
    bool ApplyShader(Effects::IShader* shader);
    bool Update();
    void Shutdown();

    IBKPrimitive* GetIBKPrimitive() const { return _pPrimitive; }
    // 0 without a primitive.
    BKprimitive GetPrimitiveHandle() const;
    Effects::IShader* GetShader() const { return _pShader; }

protected:
    enum Kind
    {
        kKind_Surface,
        kKind_Prefix,
    };

    EffectPrimitive(Kind kind, const char* effectNamePrefix);

private:
    bool _ApplyRoot(Effects::IShader* shader);
    void _ReleaseEffect();
    // Only the effects manager's shutdown ends the effect behind the primitive's back; it ends
    // the effect's references and, with its libraries, the root shader too, and it is not to be
    // called again.
    bool _OnDeleteEffect(Effects::IEffect* effect);

    const Kind _kind;
    const char* const _effectNamePrefix;
    IBeamkitContext* _pContext = nullptr;
    Effects::IMgrEffects* _pMgrEffects = nullptr;
    Effects::IEffect* _pEffect = nullptr;
    Effects::IReferenceEffect* _pReference = nullptr;
    IBKPrimitive* _pPrimitive = nullptr;
    Effects::IShader* _pShader = nullptr;
    std::string _name;
};

}
