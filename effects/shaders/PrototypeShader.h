#pragma once

#include "effects/shaders/IPrototypeShader.h"

#include <vector>

namespace Corvane {
class Result;
}

namespace Corvane::Effects {

class ClassDefinition;
class IShader;
class Library;

// The compiled description of one shader class of a loaded library, from which its shader
// instances are made; the class definition belongs to the library's module.
class PrototypeShader : public IPrototypeShader
{
public:
    PrototypeShader() = default;
    ~PrototypeShader() override;
    PrototypeShader(const PrototypeShader&) = delete;
    PrototypeShader& operator=(const PrototypeShader&) = delete;

    bool Init(Library* library, ClassDefinition* definition, Result* result);
    void Shutdown();

    const IPrototypeInterface* GetInterface() const override { return _interface; }

    // A new instance of the class, owned by this prototype; null with the reasons in result.
    IShader* CreateShader(Result* result);
    // Removes and deletes an instance this prototype made; false for any other shader.
    bool DestroyShader(IShader* shader);

    Library* GetLibrary() const { return _library; }
    ClassDefinition* GetDefinition() const { return _definition; }

private:
    Library* _library = nullptr;
    const IPrototypeInterface* _interface = nullptr;
    ClassDefinition* _definition = nullptr;
    std::vector<IShader*> _instances;
};

}
