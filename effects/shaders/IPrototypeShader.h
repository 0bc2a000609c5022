#pragma once

namespace Corvane::Effects {

class IPrototypeInterface;

// A shader class of an effect library, from which shader instances are made.
class IPrototypeShader
{
public:
    virtual ~IPrototypeShader() = default;

    // Null when the class implements no interface.
    virtual const IPrototypeInterface* GetInterface() const = 0;
};

}
