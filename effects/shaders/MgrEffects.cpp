/*
 * Passes each call on to the implementation object and returns its results, nulls and failures
 * unchanged. Its own part is to control that object's lifetime and to hand itself over in Init as
 * the owner. No call checks the implementation pointer, so it must be valid from construction to
 * destruction. A client constructs the manager, calls Init, uses it, and may call Shutdown and
 * then Init again.
 */
#include "effects/shaders/MgrEffects.h"

#include "effects/shaders/MgrEffectsImpl.h"

namespace Corvane::Effects {

MgrEffects::MgrEffects() : _impl(new MgrEffectsImpl())
{
}

// The pointer must come from new and not be null, since the destructor calls through it and then
// deletes it.
MgrEffects::MgrEffects(MgrEffectsImpl* implementation) : _impl(implementation)
{
}

MgrEffects::~MgrEffects()
{
    // Called while the object is still whole, so an override of Shutdown in a derived
    // implementation runs; from the base destructor only the base version would. The
    // implementation's destructor calls Shutdown once more, so it has to bear being repeated.
    _impl->Shutdown();
    delete _impl;
}

bool MgrEffects::Init(IMgrConsole* console, IBeamkitContext* context, Result* result)
{
    // The console and context are kept as plain pointers and not deleted, so they must stay alive
    // until Shutdown. After false the implementation has already shut itself down.
    return _impl->Init(this, console, context, result);
}

void MgrEffects::Shutdown()
{
    _impl->Shutdown();
}

bool MgrEffects::AddLibrary(const std::string& name, const std::string& source, Result* result)
{
    return _impl->AddLibrary(name, source, result);
}

bool MgrEffects::AddLibrary(const std::string& path, Result* result)
{
    return _impl->AddLibrary(path, result);
}

bool MgrEffects::AddRayAttribute(TypeSpecifier type, const std::string& name)
{
    return _impl->AddRayAttribute(type, name);
}

bool MgrEffects::AddVariableGlobal(TypeSpecifier type, const std::string& name)
{
    return _impl->AddVariableGlobal(type, name);
}

IPrototypeShader* MgrEffects::GetPrototypeShader(const std::string& className, Result* result)
{
    return _impl->GetPrototypeShader(className, result);
}

IPrototypeInterface* MgrEffects::GetPrototypeInterface(const std::string& interfaceName)
{
    return _impl->GetPrototypeInterface(interfaceName);
}

bool MgrEffects::VisitRayAttributes(VisitorVariable& visitor)
{
    return _impl->VisitRayAttributes(visitor);
}

bool MgrEffects::VisitVariablesGlobal(VisitorVariable& visitor)
{
    return _impl->VisitVariablesGlobal(visitor);
}

bool MgrEffects::VisitEffectsSurface(VisitorEffect& visitor)
{
    return _impl->VisitEffectsSurface(visitor);
}

bool MgrEffects::VisitEffectsRenderer(VisitorEffect& visitor)
{
    return _impl->VisitEffectsRenderer(visitor);
}

bool MgrEffects::VisitEffectsPrefix(VisitorEffect& visitor)
{
    return _impl->VisitEffectsPrefix(visitor);
}

IShader* MgrEffects::CreateShader(const std::string& className, Result* result)
{
    return _impl->CreateShader(className, result);
}

IShader* MgrEffects::CreateShader(const std::string& className)
{
    // With no Result to fill, a failure's messages go to the console given to Init.
    return _impl->CreateShader(className);
}

void MgrEffects::DestroyShader(IShader* shader)
{
    // Null is ignored, and so is any shader once no library is loaded.
    _impl->DestroyShader(shader);
}

IEffect* MgrEffects::CreateEffectSurface()
{
    return _impl->CreateEffectSurface();
}

void MgrEffects::DestroyEffectSurface(IEffect* effect)
{
    _impl->DestroyEffectSurface(effect);
}

IEffect* MgrEffects::CreateEffectRenderer()
{
    return _impl->CreateEffectRenderer();
}

void MgrEffects::DestroyEffectRenderer(IEffect* effect)
{
    _impl->DestroyEffectRenderer(effect);
}

IEffect* MgrEffects::CreateEffectPrefix()
{
    return _impl->CreateEffectPrefix();
}

void MgrEffects::DestroyEffectPrefix(IEffect* effect)
{
    _impl->DestroyEffectPrefix(effect);
}

bool MgrEffects::AddListenerAddOutput(ListenerAddOutput& listener)
{
    return _impl->AddListenerAddOutput(listener);
}

bool MgrEffects::RemoveListenerAddOutput(ListenerAddOutput& listener)
{
    return _impl->RemoveListenerAddOutput(listener);
}

bool MgrEffects::AddListenerRemoveOutput(ListenerRemoveOutput& listener)
{
    return _impl->AddListenerRemoveOutput(listener);
}

bool MgrEffects::RemoveListenerRemoveOutput(ListenerRemoveOutput& listener)
{
    return _impl->RemoveListenerRemoveOutput(listener);
}

bool MgrEffects::AcquireOutput(TypeSpecifier type, const std::string& output)
{
    return _impl->AcquireOutput(type, output);
}

bool MgrEffects::ReleaseOutput(const std::string& output)
{
    return _impl->ReleaseOutput(output);
}

int MgrEffects::GetCountOutputs()
{
    // The manager acquires o_color itself in Init, so the count is not only of outputs that
    // clients acquired.
    return _impl->GetCountOutputs();
}

bool MgrEffects::HasOutput(const std::string& output)
{
    return _impl->HasOutput(output);
}

bool MgrEffects::VisitOutputs(VisitorVariable& visitor)
{
    return _impl->VisitOutputs(visitor);
}

bool MgrEffects::SetOutputAttachmentIndex(const std::string& output, int index)
{
    // A successful change fires the index listeners before this returns.
    return _impl->SetOutputAttachmentIndex(output, index);
}

bool MgrEffects::GetOutputAttachmentIndex(int& index, const std::string& output)
{
    return _impl->GetOutputAttachmentIndex(index, output);
}

bool MgrEffects::ClearOutputAttachmentIndex(const std::string& output)
{
    return _impl->ClearOutputAttachmentIndex(output);
}

bool MgrEffects::AddListenerChangeOutputIndices(ListenerChangeOutputIndices& listener)
{
    return _impl->AddListenerChangeOutputIndices(listener);
}

bool MgrEffects::RemoveListenerChangeOutputIndices(ListenerChangeOutputIndices& listener)
{
    return _impl->RemoveListenerChangeOutputIndices(listener);
}

bool MgrEffects::Update()
{
    // Uses a Result of its own for the run and prints it to the console if the update fails.
    return _impl->Update();
}

bool MgrEffects::Update(Result* result)
{
    return _impl->Update(result);
}

Key MgrEffects::CreateKey()
{
    return _impl->CreateKey();
}

void MgrEffects::DestroyKey(Key& key)
{
    _impl->DestroyKey(key);
}

IMgrConsole* MgrEffects::GetConsole() const
{
    // This and the two getters below return null before Init and after Shutdown.
    return _impl->GetConsole();
}

IBeamkitContext* MgrEffects::GetBeamkitContext() const
{
    return _impl->GetBeamkitContext();
}

Profiler* MgrEffects::GetProfiler() const
{
    return _impl->GetProfiler();
}

}
