/*
 * Keeps one graph attribute acquired for as long as a coordinate's text names it. Init listens for
 * structure changes and reads the text at once; a change gives the old attribute back and acquires
 * the new one, and Shutdown, also run by the destructor, releases the last. Neither pointer is
 * owned, so both must stay valid until Shutdown.
 */
#include "effects/parameters/ReferenceParameterCoord.h"

#include "effects/parameters/ParameterCoord.h"

#include "core/Result.h"
#include "effects/shaders/IGraph.h"

namespace Corvane::Effects {

ReferenceParameterCoord::~ReferenceParameterCoord()
{
    Shutdown();
}

bool ReferenceParameterCoord::Init(ParameterCoord* parameter, IGraph* graph)
{
    if (!parameter)
        return false;
    _parameter = parameter;
    _graph = graph;
    IParameter::Listener listener(this, &ReferenceParameterCoord::_OnChangeStructure);
    if (!parameter->AddListenerChangeStructure(listener))
        return false;
    return _OnChangeStructure(parameter);
}

void ReferenceParameterCoord::Shutdown()
{
    if (_parameter)
    {
        IParameter::Listener listener(this, &ReferenceParameterCoord::_OnChangeStructure);
        _parameter->RemoveListenerChangeStructure(listener);
    }
    // Must come before _graph is cleared, since the release goes through it.
    _TakeName(std::string());
    _attributeName.clear();
    _parameter = nullptr;
    _graph = nullptr;
}

IParameter* ReferenceParameterCoord::GetParameter()
{
    return _parameter;
}

// If the text cannot be read, the attribute held so far is kept.
bool ReferenceParameterCoord::_OnChangeStructure(IParameter*)
{
    std::string text;
    if (!_parameter || !_parameter->Get(text))
        return false;
    return _TakeName(text);
}

// Going from uv0 to uv1 releases uv0, then acquires uv1; an empty name only releases. A refused
// acquire clears the name again, so it is not released later and IsComplete reports false.
bool ReferenceParameterCoord::_TakeName(const std::string& name)
{
    if (!_attributeName.empty())
    {
        const std::string held = _attributeName;
        _attributeName.clear();
        if (_graph && !_graph->ReleaseAttribute(held))
            return false;
    }
    if (name.empty())
        return true;
    _attributeName = name;
    if (_graph && _parameter &&
        !_graph->AcquireAttribute(_parameter->GetTypeSpecifier(), name,
                                  _parameter->IsTransformed() ? kTransformation_Normal : kTransformation_Coord))
    {
        _attributeName.clear();
        return false;
    }
    return true;
}

bool ReferenceParameterCoord::IsComplete(Result* result) const
{
    if (!_attributeName.empty())
        return true;
    if (result)
        result->Add("ReferenceParameterCoord::IsComplete() failed for Graph:%s Parameter:%s",
                    _graph ? _graph->GetName().c_str() : "", _parameter ? _parameter->GetName().c_str() : "");
    return false;
}

}
