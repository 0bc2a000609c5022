/*
 * Lets tests of effect inputs run against shaders that hold only strings, sets and listeners. A
 * test fills the manager's class table, and CreateShader copies an entry into a new numbered
 * shader, which the manager keeps while the caller gets a raw pointer. Shaders tell their
 * registered listeners about a structure change or their own deletion, so destroying one through
 * the manager reaches the inputs that listen to it. The light wrapper forwards name and method
 * queries to a shader it does not own, so that shader must outlive it.
 */
#pragma once

// Doubles of the shader layer that inputs talk to: shader instances with a class, an interface
// and methods; a light-shader wrapper; an effects manager that makes shaders by class name, keeps
// a current Result and counts what it destroyed.

#include "core/Result.h"
#include "effects/parameters/tests/EffectsTestSupport.h"
#include "effects/shaders/IPrototypeInterface.h"
#include "effects/shaders/IPrototypeShader.h"
#include "effects/shaders/MgrEffectsImpl.h"
#include "effects/shaders/Shader_LightShader.h"
#include "effects/shaders/tests/StubShaders.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Corvane::Effects::ParameterTests {

// Answers only from the methods set, which a test fills directly. The mangled name is built
// without looking at that set: "Eval" becomes "__I_Eval" whether or not HasMethod would accept it.
class FakeInterface : public IPrototypeInterface
{
public:
    ReferencePrototypeInterface* GetReference(IGraph*) override { return nullptr; }
    const InterfaceDefinition* GetDefinition() const override { return nullptr; }
    std::string GetMethodNameMangled(const std::string& method) override { return "__I_" + method; }
    bool HasMethod(const std::string& method) const override { return methods.count(method) != 0; }
    IMgrEffects* GetMgrEffects() const override { return nullptr; }
    std::set<std::string> methods;
};

// The interface pointer is null until a test sets it, and it is not owned, so the interface object
// must live as long as anything asks for it.
class FakePrototype : public Testing::StubPrototypeShader
{
public:
    const IPrototypeInterface* GetInterface() const override { return interface; }
    const IPrototypeInterface* interface = nullptr;
};

// A shader of one class; its mangled method names are the method name after the class name and
// the shader's own number, so two instances of one class never share a function.
class FakeShader : public IShader
{
public:
    FakeShader(std::string className, std::string interfaceName, std::set<std::string> methods, int number = 0)
        : className(std::move(className)), interfaceName(std::move(interfaceName)), methods(std::move(methods)),
          number(number)
    {
    }
    ~FakeShader() override
    {
        // Iterates over a copy, because a listener may remove itself while it is being called,
        // which would invalidate an iterator into the member set. The members are still alive
        // here, so a listener can still ask the shader for its names.
        const auto listeners = listenersDelete;
        for (auto listener : listeners)
            listener(this);
    }

    bool AddListenerDelete(ListenerShader& listener) override
    {
        // The set keeps one entry for equal listeners, so adding the same one twice gives one call
        // and a single removal is enough.
        listenersDelete.insert(listener);
        return true;
    }
    bool RemoveListenerDelete(ListenerShader& listener) override
    {
        listenersDelete.erase(listener);
        return true;
    }
    std::string GetInterfaceName() override { return interfaceName; }
    std::string GetClassName() override { return className; }
    bool HasMethod(const std::string& method) const override { return methods.count(method) != 0; }
    std::string GetMethodMangled(const std::string& method) override
    {
        // Class "Glow" with number 2 turns "Eval" into "Glow2_Eval". An unknown method gives the
        // plain text "MethodNotFound" rather than an empty string, so callers must ask HasMethod
        // to tell the two apart.
        return HasMethod(method) ? className + std::to_string(number) + "_" + method : "MethodNotFound";
    }
    bool HasConstructor() const override { return hasConstructor; }
    std::string GetConstructor() override { return "__ctor_" + className + std::to_string(number); }
    bool AddListenerChangeStructure(ListenerShader& listener) override
    {
        listenersStructure.insert(listener);
        return true;
    }
    bool RemoveListenerChangeStructure(ListenerShader& listener) override
    {
        listenersStructure.erase(listener);
        return true;
    }
    IPrototypeShader* GetPrototype() override { return &prototype; }
    const std::string& GetName() override { return className; }
    IReferenceShader* AcquireReference(IGraph*) override { return nullptr; }
    CORVANE_STUB_SHADER_OPERATIONS
    bool IsComplete(Result*) const override { return complete; }

    // The class code was rebuilt.
    bool ChangeStructure()
    {
        // Copied for the same reason as in the destructor: a listener may add or remove listeners
        // while it reacts.
        const auto listeners = listenersStructure;
        for (auto listener : listeners)
        {
            // The first refusal ends the round, so listeners later in set order are not told about
            // the change.
            if (!listener(this))
                return false;
        }
        return true;
    }

    std::string className;
    std::string interfaceName;
    std::set<std::string> methods;
    int number;
    bool hasConstructor = false;
    bool complete = true;
    FakePrototype prototype;
    std::set<ListenerShader> listenersDelete;
    std::set<ListenerShader> listenersStructure;
};

// One light of a vectorised light class: presents the shared real shader at its own index.
class FakeLightShader : public Shader_LightShader
{
public:
    FakeLightShader(IShader* shader, int index) : shader(shader), index(index) {}

    IShader* GetShader() override { return shader; }
    int GetIndex() const override { return index; }
    // Listener calls answer true but store nothing. To be told of a deletion or a structure
    // change, a listener has to be registered on the real shader.
    bool AddListenerDelete(ListenerShader&) override { return true; }
    bool RemoveListenerDelete(ListenerShader&) override { return true; }
    std::string GetInterfaceName() override { return shader->GetInterfaceName(); }
    std::string GetClassName() override { return shader->GetClassName(); }
    bool HasMethod(const std::string& method) const override { return shader->HasMethod(method); }
    std::string GetMethodMangled(const std::string& method) override { return shader->GetMethodMangled(method); }
    // Stays false even when the shared shader has a constructor, so the constructor is reported by
    // the real shader alone and not once more for each light.
    bool HasConstructor() const override { return false; }
    std::string GetConstructor() override { return std::string(); }
    bool AddListenerChangeStructure(ListenerShader&) override { return true; }
    bool RemoveListenerChangeStructure(ListenerShader&) override { return true; }
    IPrototypeShader* GetPrototype() override { return shader->GetPrototype(); }
    const std::string& GetName() override { return shader->GetName(); }
    IReferenceShader* AcquireReference(IGraph*) override { return nullptr; }
    CORVANE_STUB_SHADER_OPERATIONS
    bool IsComplete(Result* result) const override { return shader->IsComplete(result); }

    IShader* shader;
    int index;
};

// Makes shaders of the registered classes, numbered in order of creation; owns what it made
// until DestroyShader, and records every destroyed shader by its number.
class FakeShaderMgr : public MgrEffectsImpl
{
public:
    struct ClassInfo
    {
        std::string interfaceName;
        std::set<std::string> methods;
    };

    // Members go in reverse order, so shaders still alive are deleted before the keys and the
    // destroyed list. Their delete listeners run then, but their numbers are not added to
    // destroyed.
    ~FakeShaderMgr() override = default;

    IShader* CreateShader(const std::string& className, Result* result) override
    {
        auto found = classes.find(className);
        if (found == classes.end())
        {
            // The result is optional; without one the failure shows only as the null return. No
            // number is used up, so the next successful creation follows on without a gap.
            if (result)
                result->Add("no class " + className);
            return nullptr;
        }
        // The counter is raised before use, so the first shader is number 1, and numbers are not
        // reused after a destruction.
        auto shader = std::make_unique<FakeShader>(className, found->second.interfaceName, found->second.methods, ++_made);
        IShader* made = shader.get();
        _shaders[made] = std::move(shader);
        created.push_back(className);
        return made;
    }
    void DestroyShader(IShader* shader) override
    {
        auto found = _shaders.find(shader);
        // In a void function a failed ASSERT returns at once, so a null, foreign or already
        // destroyed pointer does not reach the dereference below.
        ASSERT_NE(found, _shaders.end()) << "destroyed a shader the manager does not own";
        // The number must be read before the erase, which deletes the shader and runs its delete
        // listeners.
        destroyed.push_back(found->second->number);
        _shaders.erase(found);
    }
    bool HasOutput(const std::string&) override { return false; }
    Key CreateKey() override { return keys.CreateKey(); }
    void DestroyKey(Key& key) override { keys.DestroyKey(key); }
    IMgrConsole* GetConsole() const override { return GetMgrConsole(); }
    IBeamkitContext* GetBeamkitContext() const override { return nullptr; }

    size_t Live() const { return _shaders.size(); }
    // Searches the live shaders only, so a number gives null once its shader is destroyed.
    FakeShader* Made(int number)
    {
        for (auto& [pointer, shader] : _shaders)
        {
            if (shader->number == number)
                return shader.get();
        }
        return nullptr;
    }

    std::map<std::string, ClassInfo> classes;
    std::vector<std::string> created;
    std::vector<int> destroyed;
    FakeMgrEffects keys;

private:
    // Keyed by the raw pointer handed out, so DestroyShader can find the owner from what the
    // caller holds.
    std::map<IShader*, std::unique_ptr<FakeShader>> _shaders;
    int _made = 0;
};

}
