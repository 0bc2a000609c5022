#pragma once

#include "core/Vector.h"

#include <cstdint>

namespace Corvane {
class IBeamkitContext;
}

namespace Corvane::Effects {
class IMgrEffects;
}

namespace Corvane::Render {

class IIntegrator;
class IIntegratorInstance;

// Owns the 2D sample sequences every integrator draws from, the per-pixel permutation table,
// the per-pass sampling budget and the integrators themselves; clients acquire integrators by
// type and bind the instance's shader to their own inputs.
class IMgrIntegrators
{
public:
    enum IntegratorType : int32_t
    {
        Linear = 0,
        Rect = 1,
        Disc = 2,
        Sphere = 3,
        Hemisphere = 4,
        CosineLobe = 5,
        VariableAngle = 6,
        DirColor = 7,
        NewDirColor = 8,
        Importance2D = 9,
        Importance2D1D = 10,
    };

    virtual ~IMgrIntegrators() = default;
    virtual bool Init(IBeamkitContext* context, Effects::IMgrEffects* effects) = 0;
    virtual void Shutdown() = 0;
    virtual IBeamkitContext* GetBeamkitContext() const = 0;
    // Null for an unknown type or an integrator that fails to initialise.
    virtual IIntegratorInstance* AcquireIntegrator(IntegratorType type) = 0;
    virtual bool ReleaseIntegrator(IIntegratorInstance* instance) = 0;
    virtual void RequestNumSamplesPerPass(IIntegratorInstance* instance, int samples) = 0;
    virtual int GetTotalSampleBudget() = 0;
    virtual int GetNumSequences() const = 0;
    // Points per sequence the integrators' arrays hold room for.
    virtual int GetSequenceBufferLength() const = 0;
    // Points per sequence the integrators fill.
    virtual int GetSequenceFillLength() const = 0;
    // Point-major: point i of sequence s at i * GetNumSequences() + s, coordinates in [-1, 1].
    virtual const Vector2f* GetSamplingSequence2D() const = 0;
    virtual bool IntegratorInvalidated(IIntegrator* integrator) = 0;
    // Before every pass: the budget, the fill length, pending integrators and the permutations.
    virtual bool Update(int passIndex, int maxNumPasses, int samplesPerPass) = 0;
};

}
