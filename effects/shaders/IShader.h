#pragma once

#include "core/FastDelegate.h"

#include <string>

namespace Corvane {
class Result;
}

namespace Corvane::Effects {

class IPrototypeShader;

// One shader instance: a shader class with its own key, parameters and members.
class IShader
{
public:
    using ListenerShader = fastdelegate::FastDelegate1<IShader*, bool>;

    virtual ~IShader() = default;

    // Told with the shader when it is torn down.
    virtual bool AddListenerDelete(ListenerShader& listener) = 0;
    virtual bool RemoveListenerDelete(ListenerShader& listener) = 0;
    virtual std::string GetInterfaceName() = 0;
    virtual std::string GetClassName() = 0;
    virtual bool HasMethod(const std::string& method) const = 0;
    // "MethodNotFound" for a method the class does not have.
    virtual std::string GetMethodMangled(const std::string& method) = 0;
    virtual bool HasConstructor() const = 0;
    virtual std::string GetConstructor() = 0;
    // Told after the shader's class code was rebuilt.
    virtual bool AddListenerChangeStructure(ListenerShader& listener) = 0;
    virtual bool RemoveListenerChangeStructure(ListenerShader& listener) = 0;
    virtual IPrototypeShader* GetPrototype() = 0;
    // Adds "Shader::IsComplete() failed for Parameter: %s" for each incomplete parameter.
    virtual bool IsComplete(Result* result) const = 0;
};

}
