#pragma once

#include <string>

namespace Corvane::Effects {

class IReferenceShader;

// A network of shaders compiled into one program. The graph's generated constructor functions
// are named after its key: "_ctor_static" and "_ctor_instance" followed by the key's text.
class IGraph
{
public:
    virtual ~IGraph() = default;

    // The reference of the shader at the root of the graph; not owned by the caller.
    virtual IReferenceShader* GetReferenceShader() const = 0;
    virtual bool HasConstructorStatic() const = 0;
    virtual std::string GetConstructorStatic() = 0;
    virtual bool HasConstructor() const = 0;
    virtual std::string GetConstructor() = 0;
};

}
