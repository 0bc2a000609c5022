/*
 * Wraps a pointer to an integrator together with a name and a samples-per-pass count of its own,
 * and passes shader lookup and invalidation through to it.
 */
#pragma once

#include "render/sampling/IIntegratorInstance.h"

namespace Corvane::Render {

class IntegratorInstance : public IIntegratorInstance
{
public:
    explicit IntegratorInstance(IIntegrator* integrator) : _integrator(integrator) {}

    void DeleteThis() override { delete this; }
    IIntegrator* GetIntegrator() override { return _integrator; }
    int GetNumSamplesPerPass() override { return _samplesPerPass; }
    void SetNumSamplesPerPass(int samples) override { _samplesPerPass = samples; }
    void SetName(const std::string& name) override { _name = name; }
    std::string GetName() override { return _name; }
    Effects::IShader* GetIntegratorShader() override;
    bool Invalidate() override;

private:
    /* Not deleted with the instance, so it must stay alive for as long as the instance is used. */
    IIntegrator* _integrator;
    int _samplesPerPass = 1;
    std::string _name;
};

}
