#pragma once

// Test doubles of the effects manager's services that the shading-language passes call.

#include "effects/shaders/IGraph.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IReferenceShader.h"
#include "effects/shaders/tests/StubMgrEffects.h"

#include <map>
#include <set>
#include <string>

namespace Corvane::Effects::Testing {

class FakeMgrEffects : public StubMgrEffects
{
public:
    bool HasOutput(const std::string& output) override { return outputs.count(output) != 0; }
    Key CreateKey() override { return Key(1); }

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
