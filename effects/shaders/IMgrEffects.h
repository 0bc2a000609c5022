#pragma once

#include "core/FastDelegate.h"
#include "effects/language/SyntaxEnumerations.h"
#include "effects/shaders/Key.h"

#include <string>

namespace Corvane {
class IMgrConsole;
class IBeamkitContext;
class Profiler;
class Result;
}

namespace Corvane::Effects {

class IEffect;
class IPrototypeInterface;
class IPrototypeShader;
class IShader;
class MgrEffectsImpl;

// The one service object of the effects library: loaded effect libraries and their shader
// classes, shader instances, the three kinds of effect, the ray attributes and global variables
// every compiled program declares, the named outputs with their attachment indices, and keys.
// Clients hold the facade (MgrEffects); every object the manager makes is handed the facade.
// Used from one thread at a time (only keys may be made from several).
class IMgrEffects
{
public:
    using VisitorVariable = fastdelegate::FastDelegate2<TypeSpecifier, const std::string&, bool>;
    using VisitorEffect = fastdelegate::FastDelegate1<IEffect*, bool>;
    using ListenerAddOutput = fastdelegate::FastDelegate2<TypeSpecifier, const std::string&, bool>;
    using ListenerRemoveOutput = fastdelegate::FastDelegate1<const std::string&, bool>;
    using ListenerChangeOutputIndices = fastdelegate::FastDelegate0<bool>;

    virtual ~IMgrEffects() = default;

    // Harmless on a manager that was never initialised.
    virtual void Shutdown() = 0;
    virtual MgrEffectsImpl* GetImplementation() = 0;
    // Parses already preprocessed text into a library of that name; true, changing nothing, when
    // the name is registered already.
    virtual bool AddLibrary(const std::string& name, const std::string& source, Result* result) = 0;
    // Reads, preprocesses and adds an effect-library file, registered by its resolved path.
    virtual bool AddLibrary(const std::string& path, Result* result) = 0;
    virtual bool AddRayAttribute(TypeSpecifier type, const std::string& name) = 0;
    virtual bool AddVariableGlobal(TypeSpecifier type, const std::string& name) = 0;
    // The first library in name order that has the class wins; null when none has it.
    virtual IPrototypeShader* GetPrototypeShader(const std::string& className, Result* result) = 0;
    virtual IPrototypeInterface* GetPrototypeInterface(const std::string& interfaceName) = 0;
    // Every entry in order of addition, whatever the visitor answers; the AND of its answers.
    virtual bool VisitRayAttributes(VisitorVariable& visitor) = 0;
    virtual bool VisitVariablesGlobal(VisitorVariable& visitor) = 0;
    // False without a factory (before Init).
    virtual bool VisitEffectsSurface(VisitorEffect& visitor) = 0;
    virtual bool VisitEffectsRenderer(VisitorEffect& visitor) = 0;
    virtual bool VisitEffectsPrefix(VisitorEffect& visitor) = 0;
    // Null, with the reasons in the result, when no library makes the class.
    virtual IShader* CreateShader(const std::string& className, Result* result) = 0;
    // The same, with the reasons printed to the console on failure.
    virtual IShader* CreateShader(const std::string& className) = 0;
    // Null is ignored.
    virtual void DestroyShader(IShader* shader) = 0;
    virtual IEffect* CreateEffectSurface() = 0;
    virtual void DestroyEffectSurface(IEffect* effect) = 0;
    virtual IEffect* CreateEffectRenderer() = 0;
    virtual void DestroyEffectRenderer(IEffect* effect) = 0;
    virtual IEffect* CreateEffectPrefix() = 0;
    virtual void DestroyEffectPrefix(IEffect* effect) = 0;
    // Told of every output that enters or leaves the registry after Init.
    virtual bool AddListenerAddOutput(ListenerAddOutput& listener) = 0;
    virtual bool RemoveListenerAddOutput(ListenerAddOutput& listener) = 0;
    virtual bool AddListenerRemoveOutput(ListenerRemoveOutput& listener) = 0;
    virtual bool RemoveListenerRemoveOutput(ListenerRemoveOutput& listener) = 0;
    virtual bool AcquireOutput(TypeSpecifier type, const std::string& output) = 0;
    virtual bool ReleaseOutput(const std::string& output) = 0;
    virtual int GetCountOutputs() = 0;
    virtual bool HasOutput(const std::string& output) = 0;
    virtual bool VisitOutputs(VisitorVariable& visitor) = 0;
    virtual bool SetOutputAttachmentIndex(const std::string& output, int index) = 0;
    // Always true; 15 (no attachment) for an output without an index.
    virtual bool GetOutputAttachmentIndex(int& index, const std::string& output) = 0;
    // False when the output had no index.
    virtual bool ClearOutputAttachmentIndex(const std::string& output) = 0;
    virtual bool AddListenerChangeOutputIndices(ListenerChangeOutputIndices& listener) = 0;
    virtual bool RemoveListenerChangeOutputIndices(ListenerChangeOutputIndices& listener) = 0;
    // The reasons of a failure are printed to the console.
    virtual bool Update() = 0;
    // Updates every effect, also after a failure; false when one failed.
    virtual bool Update(Result* result) = 0;
    // Given-back numbers are handed out again before new ones; the first new number is 1.
    virtual Key CreateKey() = 0;
    virtual void DestroyKey(Key& key) = 0;
    virtual IMgrConsole* GetConsole() const = 0;
    // Null before the manager was initialised.
    virtual IBeamkitContext* GetBeamkitContext() const = 0;
    // Null before Init and after Shutdown.
    virtual Profiler* GetProfiler() const = 0;
};

}
