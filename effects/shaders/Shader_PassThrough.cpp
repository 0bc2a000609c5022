/*
 * Forwards the shader interface to a wrapped shader and tracks whether that shader still exists.
 * Init stores the pointer and registers a delete listener; from then on each forwarder tests the
 * pointer before using it. The link ends in one of two ways: Shutdown unregisters and, when the
 * wrapper owns the shader, has the manager destroy it, or the shader dies first and the listener
 * leads to OnDeleteShader. Setting inputs takes another path, through _Set and the virtual
 * GetParameter, so derived wrappers can redirect it.
 */
#include "effects/shaders/Shader_PassThrough.h"

#include "beamkit_wrapper/IBKPrimitive.h"
#include "core/Assert.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IMgrEffects.h"

namespace Corvane::Effects {

// Out of line, so the vtables and type information live in the library.
IShaderWrapper::~IShaderWrapper() = default;

namespace {
// GetName answers by reference, so the fallback must be an object that outlives the call.
const std::string kNoName;
}

Shader_PassThrough::~Shader_PassThrough()
{
    // Inside a destructor the call resolves to this class's Shutdown, not an override, so a
    // derived wrapper has to drop its own inputs in its own destructor.
    Shutdown();
}

bool Shader_PassThrough::Init(IMgrEffects* manager, IShader* wrapped, bool destroyWrapped)
{
    if (!manager || !wrapped)
        return false;
    // A second Init first releases the earlier shader. The call is virtual here, so a derived
    // wrapper also clears the inputs it built over that shader.
    if (_pShader)
        Shutdown();
    _pShader = wrapped;
    _pMgrEffects = manager;
    _bDestroyWrapped = destroyWrapped;
    // The delegate is a local, identified by object and method; Shutdown builds an equal one to
    // take the registration off again.
    ListenerShader listener(this, &Shader_PassThrough::_OnDeleteWrapped);
    return _pShader->AddListenerDelete(listener);
}

bool Shader_PassThrough::Shutdown()
{
    bool removed = true;
    if (_pShader)
    {
        // The listener comes off before the shader is destroyed. In the other order, a wrapper
        // destroying its own shader would be called back through _OnDeleteWrapped and report a
        // leak.
        ListenerShader listener(this, &Shader_PassThrough::_OnDeleteWrapped);
        removed = _pShader->RemoveListenerDelete(listener);
        if (_bDestroyWrapped && _pMgrEffects)
            _pMgrEffects->DestroyShader(_pShader);
    }
    // With the pointer cleared, a repeated Shutdown does nothing and answers true, which the
    // destructor relies on after an explicit Shutdown.
    _pShader = nullptr;
    _pMgrEffects = nullptr;
    return removed;
}

bool Shader_PassThrough::_OnDeleteWrapped(IShader*)
{
    // Goes through the virtual, so a derived wrapper clears its inputs before the pointer is
    // forgotten.
    return OnDeleteShader();
}

bool Shader_PassThrough::OnDeleteShader()
{
    // A null pointer also keeps a later Shutdown from removing the listener from, or destroying, a
    // shader that is already gone.
    _pShader = nullptr;
    CORVANE_ASSERT_FAIL("possible object leak");
    return true;
}

bool Shader_PassThrough::AddListenerDelete(ListenerShader& listener)
{
    // The listener is registered with the wrapped shader, so it reports that shader's end, not the
    // wrapper's; deleting the wrapper does not take it off.
    return _pShader && _pShader->AddListenerDelete(listener);
}

bool Shader_PassThrough::RemoveListenerDelete(ListenerShader& listener)
{
    return _pShader && _pShader->RemoveListenerDelete(listener);
}

bool Shader_PassThrough::CollectShader(Module* target)
{
    return _pShader && _pShader->CollectShader(target);
}

bool Shader_PassThrough::CollectDeclarationMethod(Module* target, const std::string& method)
{
    return _pShader && _pShader->CollectDeclarationMethod(target, method);
}

std::string Shader_PassThrough::GetInterfaceName()
{
    return _pShader ? _pShader->GetInterfaceName() : std::string();
}

std::string Shader_PassThrough::GetClassName()
{
    return _pShader ? _pShader->GetClassName() : std::string();
}

std::string Shader_PassThrough::GetNameMangled()
{
    return _pShader ? _pShader->GetNameMangled() : std::string();
}

bool Shader_PassThrough::HasMethod(const std::string& method) const
{
    return _pShader && _pShader->HasMethod(method);
}

std::string Shader_PassThrough::GetMethodMangled(const std::string& method)
{
    // Unlike the other string getters, this one answers a non-empty text when no shader is held,
    // so testing for an empty string does not detect that case.
    return _pShader ? _pShader->GetMethodMangled(method) : std::string("MethodNotFound");
}

bool Shader_PassThrough::HasConstructor() const
{
    return _pShader && _pShader->HasConstructor();
}

std::string Shader_PassThrough::GetConstructor()
{
    return _pShader ? _pShader->GetConstructor() : std::string();
}

bool Shader_PassThrough::AddListenerChangeStructure(ListenerShader& listener)
{
    return _pShader && _pShader->AddListenerChangeStructure(listener);
}

bool Shader_PassThrough::RemoveListenerChangeStructure(ListenerShader& listener)
{
    return _pShader && _pShader->RemoveListenerChangeStructure(listener);
}

IPrototypeShader* Shader_PassThrough::GetPrototype()
{
    return _pShader ? _pShader->GetPrototype() : nullptr;
}

IMgrEffects* Shader_PassThrough::GetMgrEffects()
{
    // Answers the wrapped shader's manager, not _pMgrEffects, which is kept for destroying an
    // owned shader.
    return _pShader ? _pShader->GetMgrEffects() : nullptr;
}

bool Shader_PassThrough::AddListenerAcquireGraphRay(ListenerAcquireGraph& listener)
{
    return _pShader && _pShader->AddListenerAcquireGraphRay(listener);
}

bool Shader_PassThrough::RemoveListenerAcquireGraphRay(ListenerAcquireGraph& listener)
{
    return _pShader && _pShader->RemoveListenerAcquireGraphRay(listener);
}

IGraph* Shader_PassThrough::AcquireGraphRay()
{
    // Acquire, get and release all reach the wrapped shader, so several wrappers over it, such as
    // the lights of one class, work on the same ray graph.
    return _pShader ? _pShader->AcquireGraphRay() : nullptr;
}

IGraph* Shader_PassThrough::GetGraphRay()
{
    return _pShader ? _pShader->GetGraphRay() : nullptr;
}

bool Shader_PassThrough::ReleaseGraphRay()
{
    return _pShader && _pShader->ReleaseGraphRay();
}

bool Shader_PassThrough::AddListenerAcquireGraphFrame(ListenerAcquireGraph& listener)
{
    return _pShader && _pShader->AddListenerAcquireGraphFrame(listener);
}

bool Shader_PassThrough::RemoveListenerAcquireGraphFrame(ListenerAcquireGraph& listener)
{
    return _pShader && _pShader->RemoveListenerAcquireGraphFrame(listener);
}

IGraph* Shader_PassThrough::AcquireGraphFrame()
{
    return _pShader ? _pShader->AcquireGraphFrame() : nullptr;
}

IGraph* Shader_PassThrough::GetGraphFrame()
{
    return _pShader ? _pShader->GetGraphFrame() : nullptr;
}

bool Shader_PassThrough::ReleaseGraphFrame()
{
    return _pShader && _pShader->ReleaseGraphFrame();
}

bool Shader_PassThrough::AddListenerAcquireGraphPrefixRay(ListenerAcquireGraph& listener)
{
    return _pShader && _pShader->AddListenerAcquireGraphPrefixRay(listener);
}

bool Shader_PassThrough::RemoveListenerAcquireGraphPrefixRay(ListenerAcquireGraph& listener)
{
    return _pShader && _pShader->RemoveListenerAcquireGraphPrefixRay(listener);
}

IGraph* Shader_PassThrough::AcquireGraphPrefixRay()
{
    return _pShader ? _pShader->AcquireGraphPrefixRay() : nullptr;
}

IGraph* Shader_PassThrough::GetGraphPrefixRay()
{
    return _pShader ? _pShader->GetGraphPrefixRay() : nullptr;
}

bool Shader_PassThrough::ReleaseGraphPrefixRay()
{
    return _pShader && _pShader->ReleaseGraphPrefixRay();
}

IReferenceShader* Shader_PassThrough::AcquireReference(IGraph* graph)
{
    return _pShader ? _pShader->AcquireReference(graph) : nullptr;
}

IReferenceShader* Shader_PassThrough::GetReference(IGraph* graph)
{
    return _pShader ? _pShader->GetReference(graph) : nullptr;
}

bool Shader_PassThrough::ReleaseReference(IReferenceShader* reference)
{
    // After the wrapped shader is gone this answers false and leaves the reference untouched.
    return _pShader && _pShader->ReleaseReference(reference);
}

IParameter* Shader_PassThrough::GetParameter(const std::string& name)
{
    return _pShader ? _pShader->GetParameter(name) : nullptr;
}

bool Shader_PassThrough::VisitParameters(VisitorParameter& visitor)
{
    // A false can mean that the visitor stopped the walk or that no shader is held.
    return _pShader && _pShader->VisitParameters(visitor);
}

IMember* Shader_PassThrough::GetMember(const std::string& name)
{
    return _pShader ? _pShader->GetMember(name) : nullptr;
}

bool Shader_PassThrough::VisitMembers(VisitorMember& visitor)
{
    return _pShader && _pShader->VisitMembers(visitor);
}

IParameter* Shader_PassThrough::GetCoord(const std::string& name)
{
    return _pShader ? _pShader->GetCoord(name) : nullptr;
}

bool Shader_PassThrough::VisitCoords(VisitorParameter& visitor)
{
    return _pShader && _pShader->VisitCoords(visitor);
}

bool Shader_PassThrough::SetCoord(Result* result, const std::string& name, const std::string& value)
{
    // Coordinates bypass GetParameter, so a derived wrapper's replaced inputs play no part here;
    // the result object is handed on, whereas the SetParameter forms ignore theirs.
    return _pShader && _pShader->SetCoord(result, name, value);
}

bool Shader_PassThrough::VisitDeclarationMethods(VisitorMethod& visitor)
{
    return _pShader && _pShader->VisitDeclarationMethods(visitor);
}

bool Shader_PassThrough::IsComplete(Result* result) const
{
    return _pShader && _pShader->IsComplete(result);
}

bool Shader_PassThrough::SetName(const std::string& name)
{
    // Renames the wrapped shader itself, so every other wrapper over it answers the new name too.
    return _pShader && _pShader->SetName(name);
}

const std::string& Shader_PassThrough::GetName()
{
    return _pShader ? _pShader->GetName() : kNoName;
}

template <typename Setter>
bool Shader_PassThrough::_Set(const std::string& name, Setter set)
{
    // The lookup is virtual: setting "color" on a light whose real shader has a "color" value
    // array finds the wrapper for that light's element, not the whole array. An unknown name gives
    // null and the answer is false.
    IParameter* parameter = GetParameter(name);
    return parameter && set(parameter);
}

bool Shader_PassThrough::SetParameter(Result*, const std::string& name, IShader** values, int count)
{
    return _Set(name, [&](IParameter* p) { return p->Set(values, count); });
}

bool Shader_PassThrough::SetParameter(Result*, const std::string& name, IShader* value, int index)
{
    return _Set(name, [&](IParameter* p) { return p->Set(value, index); });
}

bool Shader_PassThrough::SetParameter(Result*, const std::string& name, IShader* value)
{
    return _Set(name, [&](IParameter* p) { return p->Set(value); });
}

bool Shader_PassThrough::SetParameter(Result*, const std::string& name, const IBKPrimitive* value, int index)
{
    return _Set(name, [&](IParameter* p) {
        // A null primitive is passed on as handle 0 instead of being refused. The const_cast is
        // there to call GetHandle on a const pointer.
        const BKprimitive handle = value ? const_cast<IBKPrimitive*>(value)->GetHandle() : 0;
        return p->Set(handle, index);
    });
}

bool Shader_PassThrough::SetParameter(Result*, const std::string& name, const IBKPrimitive* value)
{
    return _Set(name, [&](IParameter* p) {
        const BKprimitive handle = value ? const_cast<IBKPrimitive*>(value)->GetHandle() : 0;
        return p->Set(handle);
    });
}

// Defines the array, indexed and single form for one value type. T is the element type behind the
// array pointer, Arg the way a single value is passed. Counts and indices go to the parameter
// unchecked.
#define CORVANE_PASS_THROUGH_SET_FORMS(T, Arg)                                                     \
    bool Shader_PassThrough::SetParameter(Result*, const std::string& name, const T* values, int count) \
    {                                                                                              \
        return _Set(name, [&](IParameter* p) { return p->Set(values, count); });                  \
    }                                                                                              \
    bool Shader_PassThrough::SetParameter(Result*, const std::string& name, Arg value, int index)  \
    {                                                                                              \
        return _Set(name, [&](IParameter* p) { return p->Set(value, index); });                   \
    }                                                                                              \
    bool Shader_PassThrough::SetParameter(Result*, const std::string& name, Arg value)             \
    {                                                                                              \
        return _Set(name, [&](IParameter* p) { return p->Set(value); });                          \
    }
// The header expands the same type list for the declarations, so a type added to the list gains
// its declarations and definitions together.
CORVANE_SHADER_VALUE_TYPES(CORVANE_PASS_THROUGH_SET_FORMS)
#undef CORVANE_PASS_THROUGH_SET_FORMS

}
