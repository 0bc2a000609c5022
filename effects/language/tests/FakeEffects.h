#pragma once

// Test doubles of the effects manager's services that the shading-language passes call.

#include "effects/shaders/IGraph.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IReferenceShader.h"

#include <map>
#include <set>
#include <string>

namespace Corvane::Effects::Testing {

class FakeMgrEffects : public IMgrEffects
{
public:
    MgrEffectsImpl* GetImplementation() override { return nullptr; }
    IShader* CreateShader(const std::string&, Result*) override { return nullptr; }
    void DestroyShader(IShader*) override {}
    bool HasOutput(const std::string& output) override { return outputs.count(output) != 0; }
    Key CreateKey() override { return Key(1); }
    void DestroyKey(Key&) override {}
    IMgrConsole* GetConsole() const override { return nullptr; }
    IBeamkitContext* GetBeamkitContext() const override { return nullptr; }

    std::set<std::string> outputs;
};

// The methods a root shader has, by name as written, with the names they stand under.
class FakeReferenceShader : public IReferenceShader
{
public:
    bool HasMethod(const std::string& method) const override { return methods.count(method) != 0; }
    std::string GetMethodMangled(const std::string& method) override
    {
        auto found = methods.find(method);
        return found != methods.end() ? found->second : "MethodNotFound";
    }

    std::map<std::string, std::string> methods;
};

class FakeGraph : public IGraph
{
public:
    IReferenceShader* GetReferenceShader() const override { return const_cast<FakeReferenceShader*>(&root); }
    bool HasConstructorStatic() const override { return true; }
    std::string GetConstructorStatic() override { return "_ctor_static_k1"; }
    bool HasConstructor() const override { return true; }
    std::string GetConstructor() override { return "_ctor_instance_k1"; }

    FakeReferenceShader root;
};

}
