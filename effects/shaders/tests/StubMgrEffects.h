/*
 * Gives test doubles a complete effects manager whose calls have no effect and keep no state, so a
 * double need not write out the whole interface. Flags come back false, pointers null, counts zero
 * and keys default-made. Code under test therefore sees a manager that refuses or lacks whatever
 * it asks for, and follows its failure path unless the double overrides the call.
 */
#pragma once

// An effects manager that does nothing: test doubles derive from it and override only what the
// code under test calls.

#include "effects/shaders/IMgrEffects.h"

namespace Corvane::Effects::Testing {

class StubMgrEffects : public IMgrEffects
{
public:
    void Shutdown() override {}
    MgrEffectsImpl* GetImplementation() override { return nullptr; }
    // Neither form writes to the Result, so a caller sees a failure without a message. A double
    // that overrides one form hides the other for calls made through the double's own type; calls
    // through IMgrEffects still reach both.
    bool AddLibrary(const std::string&, const std::string&, Result*) override { return false; }
    bool AddLibrary(const std::string&, Result*) override { return false; }
    bool AddRayAttribute(TypeSpecifier, const std::string&) override { return false; }
    bool AddVariableGlobal(TypeSpecifier, const std::string&) override { return false; }
    IPrototypeShader* GetPrototypeShader(const std::string&, Result*) override { return nullptr; }
    IPrototypeInterface* GetPrototypeInterface(const std::string&) override { return nullptr; }
    bool VisitRayAttributes(VisitorVariable&) override { return false; }
    bool VisitVariablesGlobal(VisitorVariable&) override { return false; }
    bool VisitEffectsSurface(VisitorEffect&) override { return false; }
    bool VisitEffectsRenderer(VisitorEffect&) override { return false; }
    bool VisitEffectsPrefix(VisitorEffect&) override { return false; }
    IShader* CreateShader(const std::string&, Result*) override { return nullptr; }
    // Null counts as a failure to callers such as Camera::Update, which then logs an error and
    // returns false. A double for such a test has to return a shader from this form.
    IShader* CreateShader(const std::string&) override { return nullptr; }
    void DestroyShader(IShader*) override {}
    IEffect* CreateEffectSurface() override { return nullptr; }
    void DestroyEffectSurface(IEffect*) override {}
    IEffect* CreateEffectRenderer() override { return nullptr; }
    void DestroyEffectRenderer(IEffect*) override {}
    IEffect* CreateEffectPrefix() override { return nullptr; }
    void DestroyEffectPrefix(IEffect*) override {}
    bool AddListenerAddOutput(ListenerAddOutput&) override { return false; }
    bool RemoveListenerAddOutput(ListenerAddOutput&) override { return false; }
    bool AddListenerRemoveOutput(ListenerRemoveOutput&) override { return false; }
    bool RemoveListenerRemoveOutput(ListenerRemoveOutput&) override { return false; }
    bool AcquireOutput(TypeSpecifier, const std::string&) override { return false; }
    bool ReleaseOutput(const std::string&) override { return false; }
    int GetCountOutputs() override { return 0; }
    bool HasOutput(const std::string&) override { return false; }
    bool VisitOutputs(VisitorVariable&) override { return false; }
    bool SetOutputAttachmentIndex(const std::string&, int) override { return false; }
    // The index argument is left as the caller set it, so its value means something only after a
    // true answer.
    bool GetOutputAttachmentIndex(int&, const std::string&) override { return false; }
    bool ClearOutputAttachmentIndex(const std::string&) override { return false; }
    bool AddListenerChangeOutputIndices(ListenerChangeOutputIndices&) override { return false; }
    bool RemoveListenerChangeOutputIndices(ListenerChangeOutputIndices&) override { return false; }
    bool Update() override { return false; }
    bool Update(Result*) override { return false; }
    Key CreateKey() override { return Key(); }
    void DestroyKey(Key&) override {}
    IMgrConsole* GetConsole() const override { return nullptr; }
    IBeamkitContext* GetBeamkitContext() const override { return nullptr; }
    Profiler* GetProfiler() const override { return nullptr; }
};

}
