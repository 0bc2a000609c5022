#pragma once

#include "effects/parameters/IParameter.h"

namespace Corvane {
class IBKPrimitive;
class IBKProgram;
}

namespace Corvane::Effects {

// A parameter whose value is uploaded as a uniform of the generated name.
class ParameterValue : public IParameter
{
public:
    virtual std::string GetNameMangled() = 0;
    virtual bool Apply(IBKPrimitive* primitive, IBKProgram* program, int location) = 0;
};

class ParameterValueSingle : public ParameterValue
{
};

}
