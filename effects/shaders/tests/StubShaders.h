#pragma once

// Inert implementations of the shader interfaces: test doubles derive from them (or use the
// macro) and override only what the code under test calls.

#include "effects/shaders/IPrototypeShader.h"
#include "effects/shaders/IShader.h"

namespace Corvane::Effects::Testing {

class StubPrototypeShader : public IPrototypeShader
{
public:
    bool AddListenerDelete(ListenerPrototype&) override { return true; }
    bool RemoveListenerDelete(ListenerPrototype&) override { return true; }
    std::string GetClassName() override { return std::string(); }
    IMgrEffects* GetMgrEffects() const override { return nullptr; }
    ClassDefinition* GetDefinition() const override { return nullptr; }
    bool VisitParameters(VisitorParameter&) override { return true; }
    IParameter* GetParameter(const std::string&) override { return nullptr; }
    bool VisitMembers(VisitorMember&) override { return true; }
    IMember* GetMember(const std::string&) override { return nullptr; }
    bool VisitCoords(VisitorCoord&) override { return true; }
    bool VisitOutputs(VisitorOutput&) override { return true; }
    bool HasConstructorStatic() const override { return true; }
    std::string GetConstructorStatic() override { return std::string(); }
    bool ReplaceStatic(FunctionSelection*, TIParentSyntax<Expression>*, Result*) override { return false; }
    bool IsComplete(Result*) override { return true; }
    bool SetParameter(const std::string&, IShader**, int) override { return false; }
    bool SetParameter(const std::string&, IShader*, int) override { return false; }
    bool SetParameter(const std::string&, IShader*) override { return false; }
#define CORVANE_STUB_SET_FORMS(T, Arg)                                                             \
    bool SetParameter(const std::string&, const T*, int) override { return false; }               \
    bool SetParameter(const std::string&, Arg, int) override { return false; }                    \
    bool SetParameter(const std::string&, Arg) override { return false; }
    CORVANE_SHADER_VALUE_TYPES(CORVANE_STUB_SET_FORMS)
#undef CORVANE_STUB_SET_FORMS
    const IPrototypeInterface* GetInterface() const override { return nullptr; }
    std::string GetInterfaceName() override { return std::string(); }
};

}

// The shader operations a test double of IShader seldom needs, answered inertly.
#define CORVANE_STUB_SHADER_OPERATIONS                                                             \
    bool CollectShader(Corvane::Effects::Module*) override { return false; }                       \
    bool CollectDeclarationMethod(Corvane::Effects::Module*, const std::string&) override { return false; } \
    std::string GetNameMangled() override { return "_k0"; }                                        \
    Corvane::Effects::IMgrEffects* GetMgrEffects() override { return nullptr; }                    \
    Corvane::Effects::IParameter* GetParameter(const std::string&) override { return nullptr; }    \
    bool VisitParameters(VisitorParameter&) override { return true; }                              \
    Corvane::Effects::IMember* GetMember(const std::string&) override { return nullptr; }          \
    bool VisitMembers(VisitorMember&) override { return true; }                                    \
    Corvane::Effects::IParameter* GetCoord(const std::string&) override { return nullptr; }        \
    bool VisitCoords(VisitorParameter&) override { return true; }                                  \
    bool SetCoord(Corvane::Result*, const std::string&, const std::string&) override { return false; } \
    bool VisitDeclarationMethods(VisitorMethod&) override { return true; }                         \
    bool SetName(const std::string&) override { return true; }
