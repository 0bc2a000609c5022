#pragma once

#include "effects/parameters/ListenerSet.h"
#include "effects/shaders/IEffect.h"
#include "effects/shaders/IGraph.h"

#include <string>

namespace Corvane {
class IBKProgram;
}

namespace Corvane::Effects {

class ShaderVertex;

// The vertex policy of the renderer and prefix effects: no vertex stage. Every operation
// answers true and does nothing.
class PolicyVertexNull
{
public:
    bool Init(IEffect*, IBKProgram*) { return true; }
    bool InitGraph(IGraph*) { return true; }
    bool CompileShaderVertex() { return true; }
    bool SetName(const std::string&) { return true; }
    bool AddListenerChangeAttribute(IEffect::ListenerEffect&) { return true; }
    bool RemoveListenerChangeAttribute(IEffect::ListenerEffect&) { return true; }
    bool VisitAttributes(IEffect::VisitorAttribute&) { return true; }
    bool Shutdown() { return true; }
    ShaderVertex* GetShaderVertex() const { return nullptr; }
};

// The vertex policy of the surface effect: owns its vertex stage, attaches the stage's shader to
// the effect's program once, re-reads the attribute locations after every link, and follows the
// attributes of the effect's graph, telling the effect's ChangeAttribute listeners of each change.
//
// The graph it follows is the effect's, which deletes it on SetRoot and Shutdown: the policy
// forgets it on the graph's delete event, whatever releasing its attributes answered, so it never
// touches a graph that is gone.
class PolicyVertexSurface
{
public:
    PolicyVertexSurface() = default;
    ~PolicyVertexSurface();
    PolicyVertexSurface(const PolicyVertexSurface&) = delete;
    PolicyVertexSurface& operator=(const PolicyVertexSurface&) = delete;

    bool Init(IEffect* effect, IBKProgram* program);
    bool InitGraph(IGraph* graph);
    bool CompileShaderVertex();
    bool SetName(const std::string& name);
    bool AddListenerChangeAttribute(IEffect::ListenerEffect& listener) { return _listenersChangeAttribute.Add(listener); }
    bool RemoveListenerChangeAttribute(IEffect::ListenerEffect& listener)
    {
        return _listenersChangeAttribute.Remove(listener);
    }
    bool VisitAttributes(IEffect::VisitorAttribute& visitor);
    bool Shutdown();
    ShaderVertex* GetShaderVertex() const { return _pVertex; }

private:
    bool _StartListeningGraph(IGraph* graph);
    bool _StopListeningGraph();
    bool _OnAddAttribute(IGraph::Attribute attribute);
    bool _OnRemoveAttribute(IGraph::Attribute attribute);
    bool _OnDeleteGraph(IGraph* graph);
    bool _OnProgramChange(IBKProgram* program);

    IEffect* _pEffect = nullptr;
    IGraph* _pGraph = nullptr;
    ShaderVertex* _pVertex = nullptr;
    ListenerSet<IEffect::ListenerEffect> _listenersChangeAttribute;
    // The program the link listener is registered with.
    IBKProgram* _program = nullptr;
};

}
