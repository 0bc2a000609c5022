#pragma once

#include <string>

namespace Corvane::Effects {

class IGraph;
class IMgrEffects;
class ReferencePrototypeInterface;
class InterfaceDefinition;

// A shader interface of an effect library: a named set of method prototypes.
class IPrototypeInterface
{
public:
    virtual ~IPrototypeInterface() = default;

    // The interface as one graph sees it, made on first request; lives until the interface goes.
    virtual ReferencePrototypeInterface* GetReference(IGraph* graph) = 0;
    virtual const InterfaceDefinition* GetDefinition() const = 0;
    // "__", the interface name, "_" and the method: the name a call through the interface
    // stands under in generated code.
    virtual std::string GetMethodNameMangled(const std::string& method) = 0;
    // Names compare byte for byte.
    virtual bool HasMethod(const std::string& method) const = 0;
    virtual IMgrEffects* GetMgrEffects() const = 0;
};

}
