#include "effects/shaders/PrototypeShader.h"

#include "core/IMgrConsole.h"
#include "effects/shaders/IShader.h"

#include <algorithm>

namespace Corvane::Effects {

PrototypeShader::~PrototypeShader()
{
    Shutdown();
}

bool PrototypeShader::Init(Library* library, ClassDefinition* definition, Result*)
{
    _library = library;
    _definition = definition;
    return definition != nullptr;
}

void PrototypeShader::Shutdown()
{
    std::vector<IShader*> instances;
    instances.swap(_instances);
    for (IShader* shader : instances)
        delete shader;
    _interface = nullptr;
    _definition = nullptr;
    _library = nullptr;
}

IShader* PrototypeShader::CreateShader(Result*)
{
    return nullptr;
}

bool PrototypeShader::DestroyShader(IShader* shader)
{
    auto found = std::find(_instances.begin(), _instances.end(), shader);
    if (found == _instances.end())
    {
        GetMgrConsole()->Debug("PrototypeShader::DestroyShader Shader Not Found\n");
        return false;
    }
    _instances.erase(found);
    delete shader;
    return true;
}

}
