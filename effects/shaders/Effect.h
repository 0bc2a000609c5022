#pragma once

#include "effects/parameters/ListenerSet.h"
#include "effects/shaders/IEffect.h"
#include "effects/shaders/IGraph.h"
#include "effects/shaders/IReferenceGraph.h"
#include "effects/shaders/PolicyCompiler.h"
#include "effects/shaders/PolicyVertex.h"

#include <string>
#include <vector>

namespace Corvane {
class IBKShader;
}

namespace Corvane::Effects {

class Graph;
class IReferenceShader;

// One root shader compiled into one linked API program: the graph's program with the network's
// code, the kind's root program (and, for surfaces, the vertex program), applied with the
// network's values to primitives directly or through one reference effect per primitive.
//
// The effect never compiles on its own: Update compiles its graph when the effect is not compiled,
// and every successful graph compile (by whoever asked for it) reaches the effect, which then
// builds its root program and links. Value changes of a compiled network never recompile: they
// travel as ActionUpdates to the reference effects, which replay them per primitive.
//
// PolicyVertex decides the vertex stage (PolicyVertexSurface or PolicyVertexNull),
// PolicyCompiler the API shader type and the root compiler.
template <typename PolicyVertex, typename PolicyCompiler>
class Effect : public IEffect
{
public:
    Effect() = default;
    ~Effect() override;
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    bool Init(IMgrEffects* manager);
    // Safe to run again: a second run finds nothing left and only resets the name.
    void Shutdown();

    bool SetName(const std::string& name) override;
    bool AddListenerDelete(ListenerEffect& listener) override { return _listenersDelete.Add(listener); }
    bool RemoveListenerDelete(ListenerEffect& listener) override { return _listenersDelete.Remove(listener); }
    bool AddListenerChangeValue(ListenerChangeValue& listener) override { return _listenersChangeValue.Add(listener); }
    bool RemoveListenerChangeValue(ListenerChangeValue& listener) override { return _listenersChangeValue.Remove(listener); }
    bool AddListenerChangeStructure(ListenerEffect& listener) override { return _listenersChangeStructure.Add(listener); }
    bool RemoveListenerChangeStructure(ListenerEffect& listener) override
    {
        return _listenersChangeStructure.Remove(listener);
    }
    bool AddListenerCompile(ListenerEffect& listener) override { return _listenersCompile.Add(listener); }
    bool RemoveListenerCompile(ListenerEffect& listener) override { return _listenersCompile.Remove(listener); }
    bool IsCompiled() override { return _compiled; }
    bool VisitAttributes(VisitorAttribute& visitor) override { return _vertex.VisitAttributes(visitor); }
    bool AddListenerChangeAttribute(ListenerEffect& listener) override { return _vertex.AddListenerChangeAttribute(listener); }
    bool RemoveListenerChangeAttribute(ListenerEffect& listener) override
    {
        return _vertex.RemoveListenerChangeAttribute(listener);
    }
    bool SetRoot(IShader* root) override;
    bool GetRoot(IShader*& root) const override;
    IReferenceEffect* CreateReference(IBKPrimitive* primitive) override;
    void DestroyReference(IReferenceEffect* reference) override;
    bool AddListenerApply(ListenerEffect& listener) override { return _listenersApply.Add(listener); }
    bool RemoveListenerApply(ListenerEffect& listener) override { return _listenersApply.Remove(listener); }
    bool Apply(IBKPrimitive* primitive, Result* result) override;
    bool Apply(Result* result) override;
    bool AddListenerUpdate(ListenerEffect& listener) override { return _listenersUpdate.Add(listener); }
    bool RemoveListenerUpdate(ListenerEffect& listener) override { return _listenersUpdate.Remove(listener); }
    bool Update(Result* result) override;
    IBKProgram* GetBKProgram() override { return _program; }
    IMgrEffects* GetMgrEffects() const override { return _manager; }

    const std::string& GetName() const { return _name; }
    // The effect's graph and root API shader; null before the first root and compile.
    IGraph* GetGraph() const;
    IBKShader* GetBKShaderRoot() const { return _rootShader; }
    ShaderVertex* GetShaderVertex() const { return _vertex.GetShaderVertex(); }

protected:
    bool _InitGraph(IShader* root);
    bool _ShutdownGraph();
    void _ShutdownReferenceEffects();
    bool _Compile(Result* result);
    bool _CheckCompileProblems(Result* result);
    IReferenceShader* _GetReferenceShader(IShader* shader);
    bool _OnChangeValueGraph(IReferenceGraph* reference, IGraph::DelegateApply& update);
    bool _OnChangeStructureGraph(IReferenceGraph* reference);
    bool _OnCompileGraph(IReferenceGraph* reference);
    bool _OnChangeOutputIndices();
    bool _UpdateOutputAttachmentIndexForOutput(const std::string& output);

    IMgrEffects* _manager = nullptr;
    std::string _name = "Constructor";
    std::vector<IReferenceEffect*> _references;
    PolicyVertex _vertex;
    bool _compiled = false;
    Graph* _pGraph = nullptr;
    IReferenceGraph* _referenceGraph = nullptr;
    IBKShader* _rootShader = nullptr;
    IBKProgram* _program = nullptr;
    ListenerSet<ListenerEffect> _listenersDelete;
    ListenerSet<ListenerChangeValue> _listenersChangeValue;
    ListenerSet<ListenerEffect> _listenersChangeStructure;
    ListenerSet<ListenerEffect> _listenersCompile;
    ListenerSet<ListenerEffect> _listenersApply;
    ListenerSet<ListenerEffect> _listenersUpdate;
    IBKPrimitive* _currentPrimitive = nullptr;
};

using EffectSurface = Effect<PolicyVertexSurface, PolicyCompilerRay>;
using EffectRenderer = Effect<PolicyVertexNull, PolicyCompilerFrame>;
using EffectPrefix = Effect<PolicyVertexNull, PolicyCompilerPrefixRay>;

extern template class Effect<PolicyVertexSurface, PolicyCompilerRay>;
extern template class Effect<PolicyVertexNull, PolicyCompilerFrame>;
extern template class Effect<PolicyVertexNull, PolicyCompilerPrefixRay>;

}
