#include "effects/shaders/ReferencePrototypeShader.h"

#include "core/IMgrConsole.h"
#include "effects/shaders/IGraph.h"
#include "effects/shaders/IPrototypeInterface.h"
#include "effects/shaders/PrototypeShader.h"

#include <algorithm>

namespace Corvane::Effects {

ReferencePrototypeShader::~ReferencePrototypeShader()
{
    Shutdown();
}

bool ReferencePrototypeShader::Init(PrototypeShader* prototype, IGraph* graph)
{
    _prototype = prototype;
    _graph = graph;
    graph->AddReferencePrototypeShader(prototype, this);
    PrototypeShader::ListenerChangeStructure onChange(this, &ReferencePrototypeShader::_OnChangeStructurePrototype);
    prototype->AddListenerChangeStructure(onChange);
    return true;
}

void ReferencePrototypeShader::Shutdown()
{
    if (_prototype)
    {
        PrototypeShader::ListenerChangeStructure onChange(this, &ReferencePrototypeShader::_OnChangeStructurePrototype);
        _prototype->RemoveListenerChangeStructure(onChange);
        if (_graph)
            _graph->RemoveReferencePrototypeShader(_prototype);
    }
    _prototype = nullptr;
    _graph = nullptr;
}

bool ReferencePrototypeShader::HasConstructorStatic() const
{
    return _prototype && _prototype->HasConstructorStatic();
}

std::string ReferencePrototypeShader::GetConstructorStatic()
{
    return _prototype ? _prototype->GetConstructorStatic() : std::string();
}

bool ReferencePrototypeShader::_OnChangeStructurePrototype(PrototypeShader*)
{
    return _listenersChangeStructure.Fire();
}

bool ReferencePrototypeInterface::Init(IPrototypeInterface* prototype, IGraph* graph)
{
    _prototype = prototype;
    _graph = graph;
    return true;
}

void ReferencePrototypeInterface::Shutdown()
{
    _prototype = nullptr;
    _graph = nullptr;
}

bool ReferencePrototypeInterface::AddReferencePrototypeShader(ReferencePrototypeShader* reference)
{
    _references.push_back(reference);
    return true;
}

bool ReferencePrototypeInterface::RemoveReferencePrototypeShader(ReferencePrototypeShader* reference)
{
    auto found = std::find(_references.begin(), _references.end(), reference);
    if (found == _references.end())
    {
        GetMgrConsole()->Debug("ReferencePrototypeInterface::RemoveReferencePrototypeShader Reference Not Found\n");
        return false;
    }
    _references.erase(found);
    return true;
}

std::string ReferencePrototypeInterface::GetMethodNameMangled(const std::string& name)
{
    return _prototype ? _prototype->GetMethodNameMangled(name) : std::string();
}

}
