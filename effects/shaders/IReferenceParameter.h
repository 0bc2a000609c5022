#pragma once

namespace Corvane::Effects {

class IParameter;

// A parameter as one graph binds it; deleted through this interface by the parameter's
// DestroyReference.
class IReferenceParameter
{
public:
    virtual ~IReferenceParameter() = default;

    virtual IParameter* GetParameter() = 0;
};

}
