/*
 * Declares how a graph sees a shader: ReferenceShader is the object users hold, and it forwards
 * its work to one owned form behind IImplReferenceShader. The node form keeps maps of per-graph
 * input references, while the graph form answers as if it had no inputs. Users add listeners to
 * the outer reference, whose listener sets are separate from those of the form. Init has to
 * succeed before a reference is useful, and Shutdown returns it to its empty state.
 */
#pragma once

#include "effects/parameters/ListenerSet.h"
#include "effects/shaders/IReferenceShader.h"

#include <map>
#include <string>

namespace Corvane::Effects {

// Pointers to these types are all this header needs, so their full definitions are left to the
// source file.
class FunctionPrototype;
class IMember;
class IParameter;

// One form of a shader's reference in a graph; also tells when it no longer fits the shader.
class IImplReferenceShader : public IReferenceShader
{
public:
    using ListenerChangeImpl = fastdelegate::FastDelegate0<bool>;

    // Fired by the node form when the shader acquires an own graph of the matching kind, and by
    // the graph form when its own graph is deleted. The delegate carries no arguments, so a
    // listener has to know which form it subscribed to.
    virtual bool AddListenerChangeImpl(ListenerChangeImpl& listener) = 0;
    virtual bool RemoveListenerChangeImpl(ListenerChangeImpl& listener) = 0;
};

// The shader compiled into the graph as a node (always for the graph's root): the per-graph
// references of its inputs, members and coordinates, its class module in the graph's module,
// and its apply step. Holds two counts on its class's reference in the graph.
class ReferenceShaderNode : public IImplReferenceShader
{
public:
    ReferenceShaderNode() = default;
    ~ReferenceShaderNode() override;
    // Copying is barred because delegates registered with the graph and the shader hold this
    // object's address, and a copy would give back the same references a second time.
    ReferenceShaderNode(const ReferenceShaderNode&) = delete;
    ReferenceShaderNode& operator=(const ReferenceShaderNode&) = delete;

    // The shader and graph are borrowed and must outlive the node, or at least its Shutdown, which
    // calls into both.
    bool Init(IShader* shader, IGraph* graph);
    void Shutdown();

    // A form carries no count of its own. Counting is done by the shader for the outer
    // ReferenceShader, which deletes its form directly.
    bool Release() override { return false; }
    bool AddListenerDelete(ListenerReference& listener) override { return _listenersDelete.Add(listener); }
    bool RemoveListenerDelete(ListenerReference& listener) override { return _listenersDelete.Remove(listener); }
    bool CollectShader(Module* module) override;
    bool CollectDeclarationMethod(Module* module, const std::string& method) override;
    bool HasMethod(const std::string& method) const override;
    std::string GetMethodMangled(const std::string& method) override;
    bool IsComplete(Result* result) const override;
    bool HasConstructor() const override;
    std::string GetConstructor() override;
    bool Apply(IBKPrimitive* primitive, IBKProgram* program) override;
    // The node has no value event, so a listener is accepted without being stored. Removal answers
    // true as well, which keeps paired calls consistent.
    bool AddListenerChangeValue(ListenerReference&) override { return true; }
    bool RemoveListenerChangeValue(ListenerReference&) override { return true; }
    bool AddListenerChangeStructure(ListenerReference& listener) override { return _listenersChangeStructure.Add(listener); }
    bool RemoveListenerChangeStructure(ListenerReference& listener) override
    {
        return _listenersChangeStructure.Remove(listener);
    }
    IReferenceParameter* GetParameter(const std::string& name) override;
    bool VisitParameters(VisitorParameter& visitor, Result* result) const override;
    int GetCountParameters() override { return static_cast<int>(_parameters.size()); }
    IReferenceMember* GetMember(const std::string& name) override;
    bool VisitMembers(VisitorMember& visitor) const override;
    int GetCountMembers() override { return static_cast<int>(_members.size()); }
    IReferenceParameter* GetCoord(const std::string& name) override;
    bool VisitCoords(VisitorParameter& visitor, Result* result) const override;
    int GetCountCoords() override { return static_cast<int>(_coords.size()); }
    IShader* GetShader() override { return _shader; }
    ReferencePrototypeShader* GetReferencePrototype() override { return _referencePrototype; }
    IGraph* GetGraph() override { return _graph; }
    bool AddListenerChangeImpl(ListenerChangeImpl& listener) override { return _listenersChangeImpl.Add(listener); }
    bool RemoveListenerChangeImpl(ListenerChangeImpl& listener) override { return _listenersChangeImpl.Remove(listener); }

private:
    // Visitors run by Init. Returning false and clearing _made go together, because Init tests
    // both.
    bool _MakeParameter(const std::string& name, IParameter* parameter);
    bool _MakeMember(const std::string& name, IMember* member);
    bool _MakeCoord(const std::string& name, IParameter* coord);
    bool _OnChangeStructureShader(IShader* shader);
    bool _OnChangeStructureInput(IReferenceParameter* reference);
    bool _OnAcquireGraph(IShader* shader, IGraph* graph);
    // Adds the acquire listener for true and removes it for false, choosing the listener set by
    // the type of _graph.
    bool _SubscribeAcquireGraph(bool subscribe);

    // Set from the acquisition in Init until Shutdown gives it back; null at other times.
    ReferencePrototypeShader* _referencePrototype = nullptr;
    // Neither the shader nor the graph is owned. Shutdown sets both to null, and several queries
    // use a null shader as the sign that there is nothing to ask.
    IShader* _shader = nullptr;
    IGraph* _graph = nullptr;
    // Keyed by input name. The references in these three maps are created by the input they refer
    // to and must go back through its DestroyReference, never through delete.
    std::map<std::string, IReferenceParameter*> _parameters;
    std::map<std::string, IReferenceMember*> _members;
    // Kept apart from the parameters because coordinates listen for value changes, are returned
    // through the shader by name and are not applied.
    std::map<std::string, IReferenceParameter*> _coords;
    ListenerSet<ListenerReference> _listenersDelete;
    ListenerSet<ListenerReference> _listenersChangeStructure;
    ListenerSet<ListenerChangeImpl> _listenersChangeImpl;
    // Cleared by the _Make methods when a reference cannot be created or listened to, and set
    // again at the start of the creation steps in Init.
    bool _made = true;
};

// The shader referenced through the graph it owns of the same kind: the referencing graph only
// declares the own graph's methods, and the own graph's value changes become pending updates of
// the referencing graph.
class ReferenceShaderGraph : public IImplReferenceShader
{
public:
    ReferenceShaderGraph() = default;
    ~ReferenceShaderGraph() override;
    ReferenceShaderGraph(const ReferenceShaderGraph&) = delete;
    ReferenceShaderGraph& operator=(const ReferenceShaderGraph&) = delete;

    // The first graph is the one the shader owns, the second the one that refers to it. Both are
    // borrowed.
    bool Init(IGraph* ownGraph, IGraph* graph);
    void Shutdown();

    bool Release() override { return false; }
    bool AddListenerDelete(ListenerReference& listener) override { return _listenersDelete.Add(listener); }
    bool RemoveListenerDelete(ListenerReference& listener) override { return _listenersDelete.Remove(listener); }
    bool CollectShader(Module* module) override;
    bool CollectDeclarationMethod(Module* module, const std::string& method) override;
    bool HasMethod(const std::string& method) const override;
    std::string GetMethodMangled(const std::string& method) override;
    // This form adds no condition of its own, since it holds no input references that could be
    // incomplete.
    bool IsComplete(Result*) const override { return true; }
    // Callers should ask HasConstructor before using GetConstructor, which returns a fixed text
    // here even though there is no constructor to call.
    bool HasConstructor() const override { return false; }
    std::string GetConstructor() override { return "ReferenceShaderGraph"; }
    bool Apply(IBKPrimitive* primitive, IBKProgram* program) override;
    bool AddListenerChangeValue(ListenerReference& listener) override { return _listenersChangeValue.Add(listener); }
    bool RemoveListenerChangeValue(ListenerReference& listener) override { return _listenersChangeValue.Remove(listener); }
    bool AddListenerChangeStructure(ListenerReference& listener) override { return _listenersChangeStructure.Add(listener); }
    bool RemoveListenerChangeStructure(ListenerReference& listener) override
    {
        return _listenersChangeStructure.Remove(listener);
    }
    // Inputs are not exposed through this form. Lookups give null, visits succeed without calling
    // the visitor, and counts are 0, which together describe an empty set.
    IReferenceParameter* GetParameter(const std::string&) override { return nullptr; }
    bool VisitParameters(VisitorParameter&, Result*) const override { return true; }
    int GetCountParameters() override { return 0; }
    IReferenceMember* GetMember(const std::string&) override { return nullptr; }
    bool VisitMembers(VisitorMember&) const override { return true; }
    int GetCountMembers() override { return 0; }
    IReferenceParameter* GetCoord(const std::string&) override { return nullptr; }
    bool VisitCoords(VisitorParameter&, Result*) const override { return true; }
    int GetCountCoords() override { return 0; }
    IShader* GetShader() override;
    // Callers have to expect null here, as this form acquires no class reference in the
    // referencing graph.
    ReferencePrototypeShader* GetReferencePrototype() override { return nullptr; }
    IGraph* GetGraph() override { return _graph; }
    bool AddListenerChangeImpl(ListenerChangeImpl& listener) override { return _listenersChangeImpl.Add(listener); }
    bool RemoveListenerChangeImpl(ListenerChangeImpl& listener) override { return _listenersChangeImpl.Remove(listener); }

private:
    bool _OnDeleteOwnGraph(IGraph* graph);
    // The delegate type is written out so that this header does not have to include the graph
    // interface. It must remain the same type as IGraph::DelegateApply, which the definition uses.
    bool _OnChangeValueOwnGraph(IGraph* graph, fastdelegate::FastDelegate2<IBKPrimitive*, IBKProgram*, bool>& update);
    bool _OnChangeStructureOwnGraph(IGraph* graph);
    bool _DeclareMethod(FunctionPrototype* method);
    void _Unsubscribe();

    // The graph listened to and applied. It turns null when that graph is deleted, which can
    // happen before Shutdown.
    IGraph* _ownGraph = nullptr;
    // The graph that receives the declarations and the pending updates.
    IGraph* _graph = nullptr;
    ListenerSet<ListenerReference> _listenersDelete;
    ListenerSet<ListenerReference> _listenersChangeValue;
    ListenerSet<ListenerReference> _listenersChangeStructure;
    ListenerSet<ListenerChangeImpl> _listenersChangeImpl;
    // The target module of a running CollectShader, read by _DeclareMethod. It is null outside
    // such a call.
    Module* _collecting = nullptr;
};

// A shader as one graph binds it, shared by every user of the (shader, graph) pair through the
// shader's count. It picks its form once, at Init: a node, or the shader's own graph of the
// graph's kind when it has one (and is not the graph's root).
class ReferenceShader : public IReferenceShader
{
public:
    ReferenceShader() = default;
    ~ReferenceShader() override;
    ReferenceShader(const ReferenceShader&) = delete;
    ReferenceShader& operator=(const ReferenceShader&) = delete;

    bool Init(IShader* shader, IGraph* graph);
    void Shutdown();

    // May delete this object, when the count given back is the last one.
    bool Release() override;
    bool AddListenerDelete(ListenerReference& listener) override { return _listenersDelete.Add(listener); }
    bool RemoveListenerDelete(ListenerReference& listener) override { return _listenersDelete.Remove(listener); }
    // Without a form, before Init or after Shutdown, the forwarding methods answer on their own:
    // actions and tests give false, lookups null, counts 0 and visits true.
    bool CollectShader(Module* module) override { return _form && _form->CollectShader(module); }
    bool CollectDeclarationMethod(Module* module, const std::string& method) override
    {
        return _form && _form->CollectDeclarationMethod(module, method);
    }
    bool HasMethod(const std::string& method) const override { return _form && _form->HasMethod(method); }
    std::string GetMethodMangled(const std::string& method) override
    {
        return _form ? _form->GetMethodMangled(method) : "MethodNotFound";
    }
    bool IsComplete(Result* result) const override { return _form && _form->IsComplete(result); }
    bool HasConstructor() const override { return _form && _form->HasConstructor(); }
    std::string GetConstructor() override { return _form ? _form->GetConstructor() : std::string(); }
    bool Apply(IBKPrimitive* primitive, IBKProgram* program) override { return _form && _form->Apply(primitive, program); }
    bool AddListenerChangeValue(ListenerReference& listener) override { return _listenersChangeValue.Add(listener); }
    bool RemoveListenerChangeValue(ListenerReference& listener) override { return _listenersChangeValue.Remove(listener); }
    bool AddListenerChangeStructure(ListenerReference& listener) override { return _listenersChangeStructure.Add(listener); }
    bool RemoveListenerChangeStructure(ListenerReference& listener) override
    {
        return _listenersChangeStructure.Remove(listener);
    }
    IReferenceParameter* GetParameter(const std::string& name) override { return _form ? _form->GetParameter(name) : nullptr; }
    // With no form there is nothing to visit, and an empty visit counts as success. The same holds
    // for members and coordinates.
    bool VisitParameters(VisitorParameter& visitor, Result* result) const override
    {
        return !_form || _form->VisitParameters(visitor, result);
    }
    int GetCountParameters() override { return _form ? _form->GetCountParameters() : 0; }
    IReferenceMember* GetMember(const std::string& name) override { return _form ? _form->GetMember(name) : nullptr; }
    bool VisitMembers(VisitorMember& visitor) const override { return !_form || _form->VisitMembers(visitor); }
    int GetCountMembers() override { return _form ? _form->GetCountMembers() : 0; }
    IReferenceParameter* GetCoord(const std::string& name) override { return _form ? _form->GetCoord(name) : nullptr; }
    bool VisitCoords(VisitorParameter& visitor, Result* result) const override
    {
        return !_form || _form->VisitCoords(visitor, result);
    }
    int GetCountCoords() override { return _form ? _form->GetCountCoords() : 0; }
    IShader* GetShader() override { return _shader; }
    ReferencePrototypeShader* GetReferencePrototype() override { return _form ? _form->GetReferencePrototype() : nullptr; }
    // Init passes the same graph to the form, so both branches give the same graph once a form
    // exists.
    IGraph* GetGraph() override { return _form ? _form->GetGraph() : _graph; }

    // Whether the form is the node form.
    bool IsNode() const { return _node; }

private:
    bool _OnChangeValueForm(IReferenceShader* form);
    bool _OnChangeStructureForm(IReferenceShader* form);

    IShader* _shader = nullptr;
    IGraph* _graph = nullptr;
    // Owned, and deleted by Shutdown. Init asserts that it is null, so a second Init needs a
    // Shutdown in between.
    IImplReferenceShader* _form = nullptr;
    // Also false when there is no form, so false by itself does not prove that the graph form is
    // in use.
    bool _node = false;
    // These sets belong to the outer reference. The form has its own, to which Init adds the
    // forwarding handlers of the node form.
    ListenerSet<ListenerReference> _listenersDelete;
    ListenerSet<ListenerReference> _listenersChangeValue;
    ListenerSet<ListenerReference> _listenersChangeStructure;
};

}
