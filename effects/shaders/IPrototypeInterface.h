#pragma once

#include <string>

namespace Corvane::Effects {

// A shader interface of an effect library: a named set of method prototypes.
class IPrototypeInterface
{
public:
    virtual ~IPrototypeInterface() = default;

    // Names compare byte for byte.
    virtual bool HasMethod(const std::string& method) const = 0;
};

}
