/*
 * Forwards shader lookup and invalidation to the wrapped integrator, answering nullptr or false
 * when there is none.
 */
#include "render/sampling/IntegratorInstance.h"

#include "render/sampling/IIntegrator.h"

namespace Corvane::Render {

Effects::IShader* IntegratorInstance::GetIntegratorShader()
{
    return _integrator != nullptr ? _integrator->GetIntegratorShader() : nullptr;
}

bool IntegratorInstance::Invalidate()
{
    return _integrator != nullptr && _integrator->Invalidate();
}

}
