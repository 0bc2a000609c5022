/*
 * Gives clients a handle on the effects manager that holds one pointer and no other state. Init
 * lies outside the IMgrEffects overrides, so the code that holds the concrete type starts the
 * manager, while code given the interface can use it and shut it down. Effects go back through the
 * destroy call of the kind that created them.
 */
#pragma once

#include "effects/shaders/IMgrEffects.h"

namespace Corvane::Effects {

// The effects manager as its clients hold it: every operation goes to the implementation, and the
// implementation hands this facade, never itself, to everything it makes.
class MgrEffects : public IMgrEffects
{
public:
    // Ready for Init only; until then the effect creators return null and Update returns false.
    MgrEffects();
    // Takes ownership of an implementation made by the caller (a test's, with other seams).
    explicit MgrEffects(MgrEffectsImpl* implementation);
    // Shuts the manager down.
    ~MgrEffects() override;
    // A copy would share the implementation, and both destructors would then delete it.
    MgrEffects(const MgrEffects&) = delete;
    MgrEffects& operator=(const MgrEffects&) = delete;

    // Expects a manager that is new or shut down: a second Init in a row would overwrite the
    // profiler and factory pointers and lose the objects behind them.
    bool Init(IMgrConsole* console, IBeamkitContext* context, Result* result);

    void Shutdown() override;
    // The implementation stays owned by this object, so the pointer is valid only as long as the
    // facade lives.
    MgrEffectsImpl* GetImplementation() override { return _impl; }
    bool AddLibrary(const std::string& name, const std::string& source, Result* result) override;
    bool AddLibrary(const std::string& path, Result* result) override;
    bool AddRayAttribute(TypeSpecifier type, const std::string& name) override;
    bool AddVariableGlobal(TypeSpecifier type, const std::string& name) override;
    IPrototypeShader* GetPrototypeShader(const std::string& className, Result* result) override;
    IPrototypeInterface* GetPrototypeInterface(const std::string& interfaceName) override;
    bool VisitRayAttributes(VisitorVariable& visitor) override;
    bool VisitVariablesGlobal(VisitorVariable& visitor) override;
    bool VisitEffectsSurface(VisitorEffect& visitor) override;
    bool VisitEffectsRenderer(VisitorEffect& visitor) override;
    bool VisitEffectsPrefix(VisitorEffect& visitor) override;
    IShader* CreateShader(const std::string& className, Result* result) override;
    IShader* CreateShader(const std::string& className) override;
    void DestroyShader(IShader* shader) override;
    IEffect* CreateEffectSurface() override;
    // Expects an effect made by CreateEffectSurface, because it is handed to the surface factory;
    // null is ignored.
    void DestroyEffectSurface(IEffect* effect) override;
    IEffect* CreateEffectRenderer() override;
    void DestroyEffectRenderer(IEffect* effect) override;
    IEffect* CreateEffectPrefix() override;
    void DestroyEffectPrefix(IEffect* effect) override;
    bool AddListenerAddOutput(ListenerAddOutput& listener) override;
    bool RemoveListenerAddOutput(ListenerAddOutput& listener) override;
    bool AddListenerRemoveOutput(ListenerRemoveOutput& listener) override;
    bool RemoveListenerRemoveOutput(ListenerRemoveOutput& listener) override;
    bool AcquireOutput(TypeSpecifier type, const std::string& output) override;
    bool ReleaseOutput(const std::string& output) override;
    int GetCountOutputs() override;
    bool HasOutput(const std::string& output) override;
    bool VisitOutputs(VisitorVariable& visitor) override;
    bool SetOutputAttachmentIndex(const std::string& output, int index) override;
    bool GetOutputAttachmentIndex(int& index, const std::string& output) override;
    bool ClearOutputAttachmentIndex(const std::string& output) override;
    bool AddListenerChangeOutputIndices(ListenerChangeOutputIndices& listener) override;
    bool RemoveListenerChangeOutputIndices(ListenerChangeOutputIndices& listener) override;
    bool Update() override;
    // The Result may be null; failures then show only in the return value.
    bool Update(Result* result) override;
    Key CreateKey() override;
    void DestroyKey(Key& key) override;
    IMgrConsole* GetConsole() const override;
    IBeamkitContext* GetBeamkitContext() const override;
    Profiler* GetProfiler() const override;

private:
    // Set by the constructors and not replaced afterwards, so Shutdown leaves it in place for a
    // later Init.
    MgrEffectsImpl* _impl;
};

}
