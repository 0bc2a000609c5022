#pragma once

#include "effects/parameters/IParameter.h"
#include "effects/parameters/ListenerSet.h"
#include "effects/shaders/IReferenceParameter.h"

#include <string>

namespace Corvane::Effects {

class IGraph;
class ParameterCoord;

// A coordinate as one graph binds it: follows the coordinate's text, the name of the graph
// attribute that carries the coordinate.
class ReferenceParameterCoord : public IReferenceParameter
{
public:
    ReferenceParameterCoord() = default;
    ~ReferenceParameterCoord() override;
    ReferenceParameterCoord(const ReferenceParameterCoord&) = delete;
    ReferenceParameterCoord& operator=(const ReferenceParameterCoord&) = delete;

    bool Init(ParameterCoord* parameter, IGraph* graph);
    void Shutdown();

    IParameter* GetParameter() override;
    IGraph* GetGraph() const override { return _graph; }
    // Empty while the coordinate has no text.
    const std::string& GetAttributeName() const { return _attributeName; }
    bool IsComplete(Result* result) const override;
    // Kept, never told: a coordinate's change is a change of structure.
    bool AddListenerChangeValue(Listener& listener) override { return _listenersChangeValue.Add(listener); }
    bool RemoveListenerChangeValue(Listener& listener) override { return _listenersChangeValue.Remove(listener); }

protected:
    bool _OnChangeStructure(IParameter* parameter);
    // Gives the held graph attribute back and takes the one of that name.
    bool _TakeName(const std::string& name);

    ParameterCoord* _parameter = nullptr;
    IGraph* _graph = nullptr;
    std::string _attributeName;
    ListenerSet<Listener> _listenersChangeValue;
};

}
