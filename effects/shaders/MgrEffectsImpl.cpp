/*
 * Holds the effect system's shared state and routes requests to the part that can answer them.
 * Init creates the factories, the profiler and the default output, and Shutdown takes them down
 * along with the libraries. Lookups walk the libraries in name order and stop at the first hit.
 * Output changes travel from the output registry through two relay methods to the manager's own
 * listeners. Update visits the effects of each factory and collects their messages in one Result.
 */
#include "effects/shaders/MgrEffectsImpl.h"

#include "core/IMgrAssets.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/shaders/Effect.h"
#include "effects/shaders/FactoryTEffect.h"
#include "effects/shaders/IEffect.h"
#include "effects/shaders/IFactoryEffect.h"
#include "effects/shaders/Library.h"
#include "effects/shaders/PrototypeShader.h"
#include "effects/shaders/Profiler.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace Corvane::Effects {

namespace {

// Walks a copy, so a visitor may add or clear entries meanwhile. The visitor stands left of the
// &&, so it is called for every entry even after one returned false: answers true, false, true
// visit all three and give false. An empty list gives true.
template <typename List>
bool VisitAll(const List& entries, IMgrEffects::VisitorVariable& visitor)
{
    const List copy = entries;
    bool all = true;
    for (const auto& [type, name] : copy)
        all = visitor(type, name) && all;
    return all;
}

}

MgrEffectsImpl::MgrEffectsImpl() = default;

MgrEffectsImpl::~MgrEffectsImpl()
{
    Shutdown();
}

bool MgrEffectsImpl::Init(IMgrEffects* owner, IMgrConsole* console, IBeamkitContext* context, Result*)
{
    // Set before the factories, which are initialised with it. Shutdown also takes a non-null
    // owner as the sign that o_color was acquired.
    _owner = owner;
    _profiler = new Profiler();
    _console = console;
    _context = context;
    _outputs.Init();
    // Before the relays are attached: no listener hears of the default output.
    AcquireOutput(kType_Vec3, "o_color");
    MgrOutputs::ListenerAddOutput onAdd(this, &MgrEffectsImpl::_OnAddOutput);
    _outputs.AddListenerAddOutput(onAdd);
    MgrOutputs::ListenerRemoveOutput onRemove(this, &MgrEffectsImpl::_OnRemoveOutput);
    _outputs.AddListenerRemoveOutput(onRemove);
    _keys.Reset();
    if (!_InitFactories())
    {
        Shutdown();
        return false;
    }
    return true;
}

// Stores all three factories before initialising any, so that Shutdown can delete them whichever
// one fails. The && chain stops at the first failure and leaves the rest uninitialised.
bool MgrEffectsImpl::_InitFactories()
{
    auto* surface = new FactoryTEffect<EffectSurface>();
    _factorySurface = surface;
    auto* renderer = new FactoryTEffect<EffectRenderer>();
    _factoryRenderer = renderer;
    auto* prefix = new FactoryTEffect<EffectPrefix>();
    _factoryPrefix = prefix;
    return surface->Init(_owner) && renderer->Init(_owner) && prefix->Init(_owner);
}

IMgrAssets* MgrEffectsImpl::_GetMgrAssets()
{
    return GetMgrAssets();
}

void MgrEffectsImpl::Shutdown()
{
    // The factories go while _libraries is still filled: a DestroyShader that arrives during their
    // teardown needs a library to pass through.
    delete _factorySurface;
    _factorySurface = nullptr;
    delete _factoryRenderer;
    _factoryRenderer = nullptr;
    delete _factoryPrefix;
    _factoryPrefix = nullptr;

    // Emptied by swap before the deletes, so a call that comes back into the manager meanwhile
    // finds no library instead of a deleted one.
    std::map<std::string, Library*> libraries;
    libraries.swap(_libraries);
    for (auto& [name, library] : libraries)
        delete library;

    delete _profiler;
    _profiler = nullptr;
    _keys.Reset();

    const bool initialised = _owner != nullptr;
    // Rebuilt from the same object and method as in Init, since no copy was kept. The relays come
    // off before o_color is released, so its removal reaches no listener, just as its arrival did
    // not.
    MgrOutputs::ListenerAddOutput onAdd(this, &MgrEffectsImpl::_OnAddOutput);
    _outputs.RemoveListenerAddOutput(onAdd);
    MgrOutputs::ListenerRemoveOutput onRemove(this, &MgrEffectsImpl::_OnRemoveOutput);
    _outputs.RemoveListenerRemoveOutput(onRemove);
    // Only a manager that holds it gives the default output back: a second Shutdown must not
    // take away a count some graph still holds.
    if (initialised)
        ReleaseOutput("o_color");
    _outputs.Shutdown();

    // A manager initialised again registers its attributes and globals again; keeping the old
    // entries would declare every one of them twice in each program.
    _rayAttributes.clear();
    _variablesGlobal.clear();

    _context = nullptr;
    _console = nullptr;
    _owner = nullptr;
    _currentResult = nullptr;
}

bool MgrEffectsImpl::AddRayAttribute(TypeSpecifier type, const std::string& name)
{
    // Nothing checks for duplicates: adding the same name twice stores two entries, and both are
    // visited, in order of registration.
    _rayAttributes.emplace_back(type, name);
    return true;
}

bool MgrEffectsImpl::AddVariableGlobal(TypeSpecifier type, const std::string& name)
{
    _variablesGlobal.emplace_back(type, name);
    return true;
}

// A null from one library only moves the search on, whether the class is unknown there, failed to
// build or is still being built. Messages of a failed build stay in the Result even if a later
// library delivers the prototype.
IPrototypeShader* MgrEffectsImpl::GetPrototypeShader(const std::string& className, Result* result)
{
    ProfilerScope timer(_profiler, "GetPrototypeShader");
    for (auto& [name, library] : _libraries)
    {
        if (IPrototypeShader* prototype = library->GetPrototypeShader(className, result))
            return prototype;
    }
    return nullptr;
}

IPrototypeInterface* MgrEffectsImpl::GetPrototypeInterface(const std::string& interfaceName)
{
    ProfilerScope timer(_profiler, "GetPrototypeInterface");
    for (auto& [name, library] : _libraries)
    {
        if (IPrototypeInterface* prototype = library->GetPrototypeInterface(interfaceName))
            return prototype;
    }
    return nullptr;
}

bool MgrEffectsImpl::VisitRayAttributes(VisitorVariable& visitor)
{
    return VisitAll(_rayAttributes, visitor);
}

bool MgrEffectsImpl::VisitVariablesGlobal(VisitorVariable& visitor)
{
    return VisitAll(_variablesGlobal, visitor);
}

bool MgrEffectsImpl::VisitEffectsSurface(VisitorEffect& visitor)
{
    // Without a factory, before Init or after Shutdown, the visit counts as failed, and Update
    // with it.
    return _factorySurface && _factorySurface->VisitEffects(visitor);
}

bool MgrEffectsImpl::VisitEffectsRenderer(VisitorEffect& visitor)
{
    return _factoryRenderer && _factoryRenderer->VisitEffects(visitor);
}

bool MgrEffectsImpl::VisitEffectsPrefix(VisitorEffect& visitor)
{
    return _factoryPrefix && _factoryPrefix->VisitEffects(visitor);
}

IShader* MgrEffectsImpl::CreateShader(const std::string& className, Result* result)
{
    ProfilerScope timer(_profiler, "CreateShader");
    for (auto& [name, library] : _libraries)
    {
        if (IShader* shader = library->CreateShader(className, result))
            return shader;
    }
    if (result)
        result->Add("Could not create shader named \"%s\"", className.c_str());
    return nullptr;
}

IShader* MgrEffectsImpl::CreateShader(const std::string& className)
{
    ProfilerScope timer(_profiler, "CreateShader");
    Result result;
    IShader* shader = CreateShader(className, &result);
    // On success the local Result is dropped unread, including messages from a library that failed
    // before another one succeeded.
    if (!shader)
        result.Print(_console);
    return shader;
}

void MgrEffectsImpl::DestroyShader(IShader* shader)
{
    // The library only hands the shader to the prototype that made it; with no library loaded no
    // prototype can have made it.
    if (!shader || _libraries.empty())
        return;
    _libraries.begin()->second->DestroyShader(shader);
}

IEffect* MgrEffectsImpl::CreateEffectSurface()
{
    return _factorySurface ? _factorySurface->CreateEffect() : nullptr;
}

void MgrEffectsImpl::DestroyEffectSurface(IEffect* effect)
{
    if (effect && _factorySurface)
        _factorySurface->DestroyEffect(effect);
}

IEffect* MgrEffectsImpl::CreateEffectRenderer()
{
    return _factoryRenderer ? _factoryRenderer->CreateEffect() : nullptr;
}

void MgrEffectsImpl::DestroyEffectRenderer(IEffect* effect)
{
    if (effect && _factoryRenderer)
        _factoryRenderer->DestroyEffect(effect);
}

IEffect* MgrEffectsImpl::CreateEffectPrefix()
{
    return _factoryPrefix ? _factoryPrefix->CreateEffect() : nullptr;
}

void MgrEffectsImpl::DestroyEffectPrefix(IEffect* effect)
{
    if (effect && _factoryPrefix)
        _factoryPrefix->DestroyEffect(effect);
}

// Listeners are kept here and not in _outputs, where only the relay is attached. Shutdown removes
// the relay but not these listeners, so the relay reaches them again after the next Init.
bool MgrEffectsImpl::AddListenerAddOutput(ListenerAddOutput& listener)
{
    return _listenersAddOutput.Add(listener);
}

bool MgrEffectsImpl::RemoveListenerAddOutput(ListenerAddOutput& listener)
{
    return _listenersAddOutput.Remove(listener);
}

bool MgrEffectsImpl::AddListenerRemoveOutput(ListenerRemoveOutput& listener)
{
    return _listenersRemoveOutput.Add(listener);
}

bool MgrEffectsImpl::RemoveListenerRemoveOutput(ListenerRemoveOutput& listener)
{
    return _listenersRemoveOutput.Remove(listener);
}

bool MgrEffectsImpl::AcquireOutput(TypeSpecifier type, const std::string& output)
{
    return _outputs.AcquireOutput(type, output);
}

bool MgrEffectsImpl::ReleaseOutput(const std::string& output)
{
    return _outputs.ReleaseOutput(output);
}

int MgrEffectsImpl::GetCountOutputs()
{
    return _outputs.GetCountOutputs();
}

bool MgrEffectsImpl::HasOutput(const std::string& output)
{
    return _outputs.HasOutput(output);
}

bool MgrEffectsImpl::VisitOutputs(VisitorVariable& visitor)
{
    return _outputs.VisitOutputs(visitor);
}

bool MgrEffectsImpl::SetOutputAttachmentIndex(const std::string& output, int index)
{
    if (!_outputs.SetOutputAttachmentIndex(output, index))
        return false;
    // Fired after the change, so a listener that asks for the index sees the new state; a refused
    // change fires nothing.
    _listenersChangeOutputIndices.Fire();
    return true;
}

bool MgrEffectsImpl::GetOutputAttachmentIndex(int& index, const std::string& output)
{
    return _outputs.GetOutputAttachmentIndex(index, output);
}

bool MgrEffectsImpl::ClearOutputAttachmentIndex(const std::string& output)
{
    if (!_outputs.ClearOutputAttachmentIndex(output))
        return false;
    _listenersChangeOutputIndices.Fire();
    return true;
}

bool MgrEffectsImpl::AddListenerChangeOutputIndices(ListenerChangeOutputIndices& listener)
{
    return _listenersChangeOutputIndices.Add(listener);
}

bool MgrEffectsImpl::RemoveListenerChangeOutputIndices(ListenerChangeOutputIndices& listener)
{
    return _listenersChangeOutputIndices.Remove(listener);
}

bool MgrEffectsImpl::_OnAddOutput(TypeSpecifier type, const std::string& name)
{
    return _listenersAddOutput.Fire(type, name);
}

bool MgrEffectsImpl::_OnRemoveOutput(const std::string& name)
{
    return _listenersRemoveOutput.Fire(name);
}

bool MgrEffectsImpl::Update()
{
    Result result;
    if (!Update(&result))
    {
        result.Print(_console);
        return false;
    }
    return true;
}

bool MgrEffectsImpl::Update(Result* result)
{
    // Saved so that an Update started from within an effect's update puts the outer Result back
    // when it ends.
    Result* outer = _updateResult;
    _updateResult = result;
    VisitorEffect visitor(this, &MgrEffectsImpl::_OnUpdateEffect);
    // Each visit has its own variable, so a failure among the surface effects does not keep the
    // prefix and renderer effects from being visited; chaining the calls with && would.
    const bool surface = VisitEffectsSurface(visitor);
    const bool prefix = VisitEffectsPrefix(visitor);
    const bool renderer = VisitEffectsRenderer(visitor);
    _updateResult = outer;
    return surface && prefix && renderer;
}

// The visitor callback takes only the effect, which is why the Result reaches it through
// _updateResult. That pointer may be null.
bool MgrEffectsImpl::_OnUpdateEffect(IEffect* effect)
{
    const bool updated = effect->Update(_updateResult);
    if (!updated && _updateResult)
        _updateResult->Print(_console);
    return updated;
}

Key MgrEffectsImpl::CreateKey()
{
    return _keys.Create(0);
}

void MgrEffectsImpl::DestroyKey(Key& key)
{
    _keys.Destroy(key);
}

void MgrEffectsImpl::AddResult(Result& messages)
{
    if (_currentResult)
        _currentResult->Add(messages);
}

// Formats in two passes: the first only measures, the second writes. For "%d%%" with 50 the size
// is 3, the buffer gets 4 bytes to hold the ending zero, and the text is "50%".
void MgrEffectsImpl::AddResultMessage(const char* format, ...)
{
    if (!_currentResult || !format)
        return;
    va_list arguments;
    va_start(arguments, format);
    va_list measure;
    // The measuring pass uses up its argument list, so it works on a copy and the original is left
    // for the second pass.
    va_copy(measure, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text;
    // A size of zero, or a negative one that reports a formatting error, leaves the text empty;
    // the empty message is still added.
    if (size > 0)
    {
        std::vector<char> buffer(static_cast<size_t>(size) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
        text.assign(buffer.data(), static_cast<size_t>(size));
    }
    va_end(arguments);
    _currentResult->Add(text);
    // The text goes through "%s", because a percent sign in it would otherwise be read as a
    // format.
    if (IMgrConsole* console = GetConsole())
        console->Debug("%s", text.c_str());
}

}
