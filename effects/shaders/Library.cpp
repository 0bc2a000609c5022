/*
 * Turns one effect-library source text into a module and builds shader and interface prototypes
 * from it on demand. Init parses the text; lookups then search the prototype maps first and the
 * module's definitions second, so a finished prototype is reused. A shader request goes from class
 * name to prototype to shader. After a failed Init or a Shutdown the module is null and lookups
 * give null.
 */
#include "effects/shaders/Library.h"

#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/language/BkslParser.h"
#include "effects/language/Module.h"
#include "effects/language/Declaration.h"
#include "effects/language/String.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/PrototypeInterface.h"
#include "effects/shaders/PrototypeShader.h"
#include "effects/shaders/ShadersInternal.h"

#include <vector>

namespace Corvane::Effects {

Library::~Library()
{
    Shutdown();
}

bool Library::Init(IMgrEffects* owner, const std::string& name, const std::string& source, Result* result,
                   int firstLine, SourceLineMap* lines)
{
    _owner = owner;
    _module = Module::Create(nullptr);
    _name = name;
    _lines = lines ? std::move(*lines) : SourceLineMap();
    std::vector<std::string> messages;
    if (!BkslParser::Parse(_module, messages, _name, source, firstLine, &_lines))
    {
        if (result)
        {
            for (auto message = messages.rbegin(); message != messages.rend(); ++message)
                result->Add(*message);
        }
        // Drops whatever the parser put into the module before it failed, so no later lookup can
        // find a class from half-read text.
        Shutdown();
        GetMgrConsole()->Debug("Library::Init Parse\n");
        return false;
    }
    return true;
}

void Library::Shutdown()
{
    // Shaders first: their classes may use the interfaces.
    for (auto& [name, prototype] : _prototypeShaders)
        delete prototype;
    _prototypeShaders.clear();
    for (auto& [name, prototype] : _prototypeInterfaces)
        delete prototype;
    _prototypeInterfaces.clear();
    // Deleted after the prototypes, because each was initialised with a definition that came from
    // this module.
    delete _module;
    _module = nullptr;
    _owner = nullptr;
}

PrototypeShader* Library::GetPrototypeShader(const std::string& className, Result* result)
{
    auto found = _prototypeShaders.find(className);
    if (found != _prototypeShaders.end())
    {
        // Null while the class is being built: a class whose inputs name the class itself gets no
        // prototype of itself instead of building one without end.
        return found->second;
    }
    ClassDefinition* definition = _module ? _module->GetClassDefinition(className) : nullptr;
    if (!definition)
        return nullptr;
    return _CreatePrototypeShader(definition, result);
}

IPrototypeInterface* Library::GetPrototypeInterface(const std::string& interfaceName)
{
    auto found = _prototypeInterfaces.find(interfaceName);
    if (found != _prototypeInterfaces.end() && found->second)
        return found->second;
    InterfaceDefinition* definition = _module ? _module->GetInterfaceDefinition(interfaceName) : nullptr;
    if (!definition)
        return nullptr;
    return _CreatePrototypeInterface(definition);
}

IShader* Library::CreateShader(const std::string& className, Result* result)
{
    PrototypeShader* prototype = GetPrototypeShader(className, result);
    return prototype ? prototype->CreateShader(result) : nullptr;
}

void Library::DestroyShader(IShader* shader)
{
    if (!shader)
        return;
    // The prototype is found through the shader, not through this library's maps, so a shader made
    // by another library is handled as well.
    if (auto* prototype = dynamic_cast<PrototypeShader*>(shader->GetPrototype()))
        prototype->DestroyShader(shader);
}

PrototypeShader* Library::_CreatePrototypeShader(ClassDefinition* definition, Result* result)
{
    auto* prototype = new PrototypeShader();
    // Registered before Init, so that a class whose code names itself finds its own prototype
    // instead of building a second one.
    const std::string name = definition->GetName()->GetString();
    // The null entry marks the class as being built, which is what IsBuilding tests. If building A
    // asks for A, the lookup finds this entry and returns null.
    _prototypeShaders[name] = nullptr;
    if (!prototype->Init(this, definition, result))
    {
        delete prototype;
        // A null left behind would make every later request return null without a message, and
        // IsBuilding would stay true.
        _prototypeShaders.erase(name);
        return nullptr;
    }
    _prototypeShaders[name] = prototype;
    return prototype;
}

IPrototypeInterface* Library::_CreatePrototypeInterface(InterfaceDefinition* definition)
{
    auto* prototype = ShadersInternal::MakeInitialised<PrototypeInterface>(this, definition);
    if (!prototype)
        return nullptr;
    // Entered only after initialisation has succeeded: there is no null placeholder as for shader
    // classes, and a failed interface is tried again at the next request.
    _prototypeInterfaces[definition->GetName()->GetString()] = prototype;
    return prototype;
}

}
