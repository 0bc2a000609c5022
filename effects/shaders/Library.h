#pragma once

#include "effects/language/SourceLineMap.h"

#include <map>
#include <string>

namespace Corvane {
class Result;
}

namespace Corvane::Effects {

class ClassDefinition;
class IMgrEffects;
class IPrototypeInterface;
class IShader;
class InterfaceDefinition;
class Module;
class PrototypeShader;

// One parsed effect library: the module of its preprocessed text, and the prototypes of its shader
// classes and interfaces, each built the first time it is asked for by name and kept until the
// library shuts down. A class whose prototype fails to build is not kept, so every later request
// tries again and reports again.
class Library
{
public:
    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Parses source, numbering its lines from firstLine; false with the parser's messages (last
    // first) in the result. With a line map of the preprocessed source (taken over by the
    // library), positions name the file and line each line came from.
    bool Init(IMgrEffects* owner, const std::string& name, const std::string& source, Result* result, int firstLine,
              SourceLineMap* lines = nullptr);
    void Shutdown();

    PrototypeShader* GetPrototypeShader(const std::string& className, Result* result);
    IPrototypeInterface* GetPrototypeInterface(const std::string& interfaceName);
    IShader* CreateShader(const std::string& className, Result* result);
    // The shader's own prototype destroys it; null is ignored.
    void DestroyShader(IShader* shader);

    // Whether the class's prototype is being built now (its code may name classes that name it).
    bool IsBuilding(const std::string& className) const
    {
        auto found = _prototypeShaders.find(className);
        return found != _prototypeShaders.end() && found->second == nullptr;
    }
    IMgrEffects* GetMgrEffects() const { return _owner; }
    Module* GetModule() const { return _module; }
    const std::string& GetName() const { return _name; }

    PrototypeShader* _CreatePrototypeShader(ClassDefinition* definition, Result* result);
    IPrototypeInterface* _CreatePrototypeInterface(InterfaceDefinition* definition);

private:
    IMgrEffects* _owner = nullptr;
    Module* _module = nullptr;
    // The module's source ranges point at this name and into the line map, so both live as
    // long as the module.
    std::string _name;
    SourceLineMap _lines;
    std::map<std::string, IPrototypeInterface*> _prototypeInterfaces;
    std::map<std::string, PrototypeShader*> _prototypeShaders;
};

}
