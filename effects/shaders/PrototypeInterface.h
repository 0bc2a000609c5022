/*
 * Keeps borrowed pointers to a library and an interface definition, and owns the references made
 * for the graphs that asked. Init has to come first, since the lookups read both pointers;
 * Shutdown, which the destructor also runs, frees the references.
 */
#pragma once

#include "effects/shaders/IPrototypeInterface.h"

#include <map>

namespace Corvane::Effects {

class Library;

// The prototype of one interface of a library; the definition belongs to the library's module.
class PrototypeInterface : public IPrototypeInterface
{
public:
    PrototypeInterface() = default;
    ~PrototypeInterface() override;
    // Copying is off because two copies would delete the same references.
    PrototypeInterface(const PrototypeInterface&) = delete;
    PrototypeInterface& operator=(const PrototypeInterface&) = delete;

    bool Init(Library* library, InterfaceDefinition* definition);
    void Shutdown();

    ReferencePrototypeInterface* GetReference(IGraph* graph) override;
    const InterfaceDefinition* GetDefinition() const override { return _definition; }
    std::string GetMethodNameMangled(const std::string& method) override;
    bool HasMethod(const std::string& method) const override;
    IMgrEffects* GetMgrEffects() const override;

private:
    Library* _library = nullptr;
    InterfaceDefinition* _definition = nullptr;
    std::map<IGraph*, ReferencePrototypeInterface*> _references;
};

}
