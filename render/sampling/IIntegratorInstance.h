#pragma once

#include <string>

namespace Corvane::Effects {
class IShader;
}

namespace Corvane::Render {

class IIntegrator;

// A client's handle on a shared or private integrator, with the client's own name and the number
// of samples per pass it asked for.
class IIntegratorInstance
{
public:
    virtual ~IIntegratorInstance() = default;
    virtual void DeleteThis() = 0;
    virtual IIntegrator* GetIntegrator() = 0;
    virtual int GetNumSamplesPerPass() = 0;
    // Stores the value only: the manager's RequestNumSamplesPerPass also adjusts the budget.
    virtual void SetNumSamplesPerPass(int samples) = 0;
    virtual void SetName(const std::string& name) = 0;
    virtual std::string GetName() = 0;
    // Null when there is no integrator.
    virtual Effects::IShader* GetIntegratorShader() = 0;
    // Has the integrator regenerated at the manager's next update; false without an integrator.
    virtual bool Invalidate() = 0;
};

}
