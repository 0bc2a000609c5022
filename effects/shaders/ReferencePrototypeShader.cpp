/*
 * Builds and takes down what one shader class needs in one graph, and applies its values to a
 * primitive. Init visits the class's declarations to acquire outputs and make references, and only
 * when all of that succeeded does it register with the graph and the class. From then on the graph
 * calls back for code and for values, while structure changes of the class are passed to this
 * object's listeners. Lifetime runs on counts kept by the class, which instances and statically
 * calling classes take and give back. The smaller interface type at the end only lists class
 * references and takes no counts.
 */
#include "effects/shaders/ReferencePrototypeShader.h"

#include "core/IMgrConsole.h"
#include "effects/parameters/IMember.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IGraph.h"
#include "effects/shaders/IReferenceMember.h"
#include "effects/shaders/IReferenceParameter.h"
#include "effects/shaders/IReferenceShader.h"
#include "effects/shaders/IPrototypeInterface.h"
#include "effects/shaders/PrototypeShader.h"
#include "effects/shaders/ReferencePrototypeItem.h"
#include "effects/shaders/ShadersInternal.h"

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
    IPrototypeShader::VisitorOutput acquireOutput(this, &ReferencePrototypeShader::_AcquireOutput);
    IPrototypeShader::VisitorParameter makeParameter(this, &ReferencePrototypeShader::_MakeParameterReference);
    IPrototypeShader::VisitorMember makeMember(this, &ReferencePrototypeShader::_MakeMemberReference);
    PrototypeShader::VisitorPrototypeShader acquireStatic(this, &ReferencePrototypeShader::_AcquireStatic);
    // Every visit runs to its end; any failure undoes everything.
    PrototypeShader::VisitorPrototypeParameter makePrototypeParameter(
        this, &ReferencePrototypeShader::_MakePrototypeParameterReference);
    PrototypeShader::VisitorPrototypeMember makePrototypeMember(this,
                                                                &ReferencePrototypeShader::_MakePrototypeMemberReference);
    bool made = prototype->VisitOutputs(acquireOutput);
    // The visit stands left of && on purpose: with `made` first, one failure would skip the
    // remaining visits. If the parameters fail and the members succeed, `made` stays false.
    made = prototype->VisitParameters(makeParameter) && made;
    made = prototype->VisitMembers(makeMember) && made;
    made = prototype->VisitPrototypeParameters(makePrototypeParameter) && made;
    made = prototype->VisitPrototypeMembers(makePrototypeMember) && made;
    made = prototype->VisitPrototypeShadersStatic(acquireStatic) && made;
    if (!made)
    {
        Shutdown();
        return false;
    }
    // Registered only once everything is built, so the graph is never given a reference that
    // failed halfway.
    graph->AddReferencePrototypeShader(prototype, this);
    _registered = true;
    IGraph::DelegateModule collect(this, &ReferencePrototypeShader::_CollectShader);
    graph->AddDelegateCollectShader(collect);
    IGraph::DelegateApply apply(this, &ReferencePrototypeShader::Apply);
    graph->AddDelegateApply(apply);
    PrototypeShader::ListenerChangeStructure onChange(this, &ReferencePrototypeShader::_OnChangeStructurePrototype);
    prototype->AddListenerChangeStructure(onChange);
    return true;
}

bool ReferencePrototypeShader::_AcquireOutput(TypeSpecifier type, const std::string& name)
{
    if (!_graph->AcquireOutput(type, name))
        return false;
    // Noted only after the graph accepted it, so the list matches what Shutdown has to release.
    _outputsAcquired.push_back(name);
    return true;
}

bool ReferencePrototypeShader::_MakeParameterReference(const std::string& name, IParameter* parameter)
{
    IReferenceParameter* reference = parameter->CreateReference(_graph);
    if (!reference)
        return false;
    // Kept under the parameter's name, because Shutdown looks the parameter up by that name to
    // have it destroy the reference.
    _parameters[name] = reference;
    return true;
}

bool ReferencePrototypeShader::_MakeMemberReference(const std::string& name, IMember* member)
{
    IReferenceMember* reference = member->CreateReference(_graph);
    if (!reference)
        return false;
    _members[name] = reference;
    return true;
}

bool ReferencePrototypeShader::_MakePrototypeParameterReference(const std::string& name, IPrototypeParameter* parameter)
{
    auto* reference = ShadersInternal::MakeInitialised<ReferencePrototypeParameter>(parameter, this);
    if (!reference)
        return false;
    _prototypeParameters[name] = reference;
    return true;
}

bool ReferencePrototypeShader::_MakePrototypeMemberReference(const std::string& name, IPrototypeMember* member)
{
    auto* reference = ShadersInternal::MakeInitialised<ReferencePrototypeMember>(member, this);
    if (!reference)
        return false;
    // Only members are listened to; the references of instance inputs made above get no listener.
    IReferencePrototypeMember::Listener onChange(this, &ReferencePrototypeShader::_OnChangeStructureMember);
    reference->AddListenerChangeStructure(onChange);
    _prototypeMembers[name] = reference;
    return true;
}

bool ReferencePrototypeShader::_OnChangeStructureMember(IReferencePrototypeMember*)
{
    return _listenersChangeStructure.Fire();
}

bool ReferencePrototypeShader::_AcquireStatic(IPrototypeShader* prototype)
{
    // Asks for the called class's reference in this same graph. The count taken here is given back
    // through Release in Shutdown.
    ReferencePrototypeShader* reference = prototype->AcquireReference(_graph);
    if (!reference)
        return false;
    _referencesStatic.insert(reference);
    return true;
}

bool ReferencePrototypeShader::_CollectShader(Module* module)
{
    return _prototype && _prototype->CollectShader(module);
}

// Also cleans up after a failed Init, so each step must cope with parts that were never made.
// _prototype and _graph are cleared last because the steps before need them; once they are null
// and the containers empty, another run finds nothing to do.
void ReferencePrototypeShader::Shutdown()
{
    if (_prototype)
    {
        PrototypeShader::ListenerChangeStructure onChange(this, &ReferencePrototypeShader::_OnChangeStructurePrototype);
        _prototype->RemoveListenerChangeStructure(onChange);
    }
    if (_prototype && _graph)
    {
        std::vector<std::string> outputs;
        // Swapped out before the calls, so no name can be released a second time.
        outputs.swap(_outputsAcquired);
        for (const std::string& name : outputs)
            _graph->ReleaseOutput(name);
        IGraph::DelegateModule collect(this, &ReferencePrototypeShader::_CollectShader);
        _graph->RemoveDelegateCollectShader(collect);
        IGraph::DelegateApply apply(this, &ReferencePrototypeShader::Apply);
        _graph->RemoveDelegateApply(apply);
        // The removal names only the class, not this object. After an Init that never registered,
        // it could hit an entry that is not this one's, hence the flag.
        if (_registered)
            _graph->RemoveReferencePrototypeShader(_prototype);
        _registered = false;
    }
    // The counts the entries hold are given back by the entries themselves.
    _referenceShaders.clear();
    // These references were created by the parameters and go back to them for destruction, unlike
    // the prototype references further down, which were made here and are deleted here.
    for (auto& [name, reference] : _parameters)
    {
        if (IParameter* parameter = _prototype ? _prototype->GetParameter(name) : nullptr)
            parameter->DestroyReference(reference);
    }
    _parameters.clear();
    for (auto& [name, reference] : _members)
    {
        if (IMember* member = _prototype ? _prototype->GetMember(name) : nullptr)
            member->DestroyReference(reference);
    }
    _members.clear();
    for (auto& [name, reference] : _prototypeParameters)
        delete reference;
    _prototypeParameters.clear();
    IReferencePrototypeMember::Listener onChange(this, &ReferencePrototypeShader::_OnChangeStructureMember);
    for (auto& [name, reference] : _prototypeMembers)
    {
        reference->RemoveListenerChangeStructure(onChange);
        delete reference;
    }
    _prototypeMembers.clear();
    // A copy is walked because the loop erases from the set itself.
    const std::set<ReferencePrototypeShader*> statics = _referencesStatic;
    for (ReferencePrototypeShader* reference : statics)
    {
        if (!reference->Release())
            break;
        _referencesStatic.erase(reference);
    }
    _prototype = nullptr;
    _graph = nullptr;
}

bool ReferencePrototypeShader::Apply(IBKPrimitive* primitive, IBKProgram* program)
{
    // Stops at the first failure without undoing what is already set: if the second of three
    // instances fails, the third is not applied and the result is false.
    if (!ShadersInternal::ApplyEach(_parameters, primitive, program) ||
        !ShadersInternal::ApplyEach(_members, primitive, program))
        return false;
    // Copied so that an instance added or removed during these calls does not invalidate the loop.
    const std::vector<IReferenceShader*> shaders = _referenceShaders;
    for (IReferenceShader* reference : shaders)
    {
        if (!reference->Apply(primitive, program))
            return false;
    }
    return true;
}

bool ReferencePrototypeShader::AddReferenceShader(IReferenceShader* reference)
{
    // Duplicates are not filtered: adding one instance twice makes two entries and asks for two
    // counts, and takes two removals to undo. Needs a completed Init, as _prototype is used
    // unchecked.
    _referenceShaders.push_back(reference);
    _prototype->AcquireReference(_graph);
    return true;
}

bool ReferencePrototypeShader::RemoveReferenceShader(IReferenceShader* reference)
{
    auto found = std::find(_referenceShaders.begin(), _referenceShaders.end(), reference);
    if (found == _referenceShaders.end())
    {
        GetMgrConsole()->Debug("ReferencePrototypeShader::RemoveReferenceShader Reference Not Found\n");
        return false;
    }
    // Erased before Release, since the count given back may be the last one; no member may be
    // touched after that call.
    _referenceShaders.erase(found);
    return Release();
}

bool ReferencePrototypeShader::Release()
{
    // Returns false after Shutdown, when there is no class left to hold the count.
    return _prototype && _prototype->ReleaseReference(this);
}

bool ReferencePrototypeShader::IsComplete(Result* result)
{
    return _prototype && _prototype->IsComplete(result);
}

IReferenceParameter* ReferencePrototypeShader::GetParameter(const std::string& name)
{
    // An unknown name gives null, and so does every name after Shutdown.
    return ShadersInternal::FindOrNull(_parameters, name);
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
    // The listeners take no argument, so they cannot tell a change of the class from one of its
    // members.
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
    // The list of references is left as it is; they are not owned here.
    _prototype = nullptr;
    _graph = nullptr;
}

bool ReferencePrototypeInterface::AddReferencePrototypeShader(ReferencePrototypeShader* reference)
{
    // Takes no count, so whoever adds a reference must remove it before it is destroyed, or
    // GetReferences would hand out a dangling pointer.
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
    // Removes the first match only, so a reference added twice stays listed once.
    _references.erase(found);
    return true;
}

std::string ReferencePrototypeInterface::GetMethodNameMangled(const std::string& name)
{
    // Gives an empty string once the interface is gone.
    return _prototype ? _prototype->GetMethodNameMangled(name) : std::string();
}

}
