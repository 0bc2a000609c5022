#pragma once

#include <string>

namespace Corvane::Effects {

// A shader as one graph binds it: the names under which its methods stand in that graph's module.
class IReferenceShader
{
public:
    virtual ~IReferenceShader() = default;

    // The name as the effect class writes it.
    virtual bool HasMethod(const std::string& method) const = 0;
    virtual std::string GetMethodMangled(const std::string& method) = 0;
};

}
