/*
 * Supplies do-nothing bodies for graphs, shader references and shader prototypes, and a macro that
 * does the same for much of IShader. The graph and reference stubs answer true to every yes-or-no
 * call, while the prototype stub and the macro refuse some. Pointers come back null and counts
 * zero, so a true answer doesn't mean that an object stands behind it. Nothing passed in is
 * stored, so listeners and delegates are accepted but not called. A class that expands the macro
 * can't define one of its methods again; that takes a further derived class.
 */
#pragma once

// Inert implementations of the shader interfaces: test doubles derive from them (or use the
// macro) and override only what the code under test calls.

#include "effects/shaders/IGraph.h"
#include "effects/shaders/IPrototypeShader.h"
#include "effects/shaders/IReferenceShader.h"
#include "effects/shaders/IShader.h"

namespace Corvane::Effects::Testing {

// Plays a graph that is complete and compiled as far as its flags tell, yet has an empty name and
// no shader or manager. Code that tests only the flags runs through; code that goes on to follow a
// pointer needs an override in the double.
class StubGraph : public IGraph
{
public:
    bool SetName(const std::string&) override { return true; }
    std::string GetName() override { return std::string(); }
    std::string GetNameMangled() override { return std::string(); }
    IShader* GetShader() const override { return nullptr; }
    IReferenceShader* GetReferenceShader() const override { return nullptr; }
    // No reference is made, so DestroyReference has nothing to free. A double that returns a real
    // one here must also override DestroyReference, which ignores its argument.
    IReferenceGraph* CreateReference(IEffect*) override { return nullptr; }
    void DestroyReference(IReferenceGraph*) override {}
    // True says the listener was taken, but no list holds it. A test that expects a notification
    // has to keep the listener in its double and fire it there.
    bool AddListenerDelete(ListenerGraph&) override { return true; }
    bool RemoveListenerDelete(ListenerGraph&) override { return true; }
    bool AddReferencePrototypeShader(IPrototypeShader*, ReferencePrototypeShader*) override { return true; }
    bool RemoveReferencePrototypeShader(IPrototypeShader*) override { return true; }
    bool AddReferencePrototypeInterface(IPrototypeInterface*, ReferencePrototypeInterface*) override { return true; }
    bool RemoveReferencePrototypeInterface(IPrototypeInterface*) override { return true; }
    bool AddDelegateCollectShader(DelegateModule&) override { return true; }
    bool RemoveDelegateCollectShader(DelegateModule&) override { return true; }
    // Acquire and release aren't counted: after AcquireAttribute answers true, GetCountAttributes
    // still gives 0 and VisitAttributes makes no call. The output methods below act the same way,
    // so a test that checks usage needs its double to keep the counts.
    bool AcquireAttribute(TypeSpecifier, const std::string&, TransformationCoord) override { return true; }
    bool ReleaseAttribute(const std::string&) override { return true; }
    int GetCountAttributes() override { return 0; }
    bool AddListenerAddAttribute(ListenerAttribute&) override { return true; }
    bool RemoveListenerAddAttribute(ListenerAttribute&) override { return true; }
    bool AddListenerRemoveAttribute(ListenerAttribute&) override { return true; }
    bool RemoveListenerRemoveAttribute(ListenerAttribute&) override { return true; }
    bool VisitAttributes(ListenerAttribute&) override { return true; }
    bool AcquireOutput(TypeSpecifier, const std::string&) override { return true; }
    bool ReleaseOutput(const std::string&) override { return true; }
    int GetCountOutputs() override { return 0; }
    // The interface returns a reference, so the set must outlive the call. One constant static set
    // serves every StubGraph; it is made on first use and stays empty, so no test can pass entries
    // to the next through it.
    const std::set<std::string>& GetOutputsUsed() const override { static const std::set<std::string> none; return none; }
    bool AddListenerAddOutput(ListenerOutput&) override { return true; }
    bool RemoveListenerAddOutput(ListenerOutput&) override { return true; }
    bool AddListenerRemoveOutput(ListenerName&) override { return true; }
    bool RemoveListenerRemoveOutput(ListenerName&) override { return true; }
    // Success comes without a compile: the Result gets no message, compile listeners aren't told,
    // and IsCompiled is true even before the first call.
    bool Compile(Result*) override { return true; }
    bool AddListenerCompile(ListenerGraph&) override { return true; }
    bool RemoveListenerCompile(ListenerGraph&) override { return true; }
    bool IsComplete(Result*) override { return true; }
    bool IsCompiled() override { return true; }
    // Code that asks this first is told yes and then receives an empty string from
    // GetConstructorStatic. HasConstructor and GetConstructor pair up likewise, so a caller walks
    // its constructor branch but gains no text.
    bool HasConstructorStatic() const override { return true; }
    std::string GetConstructorStatic() override { return std::string(); }
    bool CollectDeclarationConstructorStatic(Module*) const override { return true; }
    bool HasConstructor() const override { return true; }
    std::string GetConstructor() override { return std::string(); }
    bool CollectDeclarationConstructor(Module*) const override { return true; }
    bool AddDelegateApply(DelegateApply&) override { return true; }
    bool RemoveDelegateApply(DelegateApply&) override { return true; }
    bool Apply(IBKPrimitive*, IBKProgram*, Result*) override { return true; }
    bool AddDelegateUpdate(DelegateApply&) override { return true; }
    bool AddListenerChangeValue(ListenerChangeValue&) override { return true; }
    bool RemoveListenerChangeValue(ListenerChangeValue&) override { return true; }
    bool AddListenerChangeStructure(ListenerGraph&) override { return true; }
    bool RemoveListenerChangeStructure(ListenerGraph&) override { return true; }
    IMgrEffects* GetMgrEffects() override { return nullptr; }
    IBKShader* GetBKShader() override { return nullptr; }
    // An enum has no neutral value like null, so the stub reports kType_Ray throughout. A double
    // that stands for another type overrides this.
    IBKShader::Type GetType() override { return IBKShader::kType_Ray; }
};

class StubReferenceShader : public IReferenceShader
{
public:
    // The stub doesn't delete itself or tell its Delete listeners, so the test still owns the
    // object after Release and may call it repeatedly.
    bool Release() override { return true; }
    bool AddListenerDelete(ListenerReference&) override { return true; }
    bool RemoveListenerDelete(ListenerReference&) override { return true; }
    bool CollectShader(Module*) override { return true; }
    bool CollectDeclarationMethod(Module*, const std::string&) override { return true; }
    // Any name is said to exist, even an empty one, while GetMethodMangled gives an empty string
    // for it. A test that looks for a mangled name overrides both.
    bool HasMethod(const std::string&) const override { return true; }
    std::string GetMethodMangled(const std::string&) override { return std::string(); }
    bool IsComplete(Result*) const override { return true; }
    bool HasConstructor() const override { return true; }
    std::string GetConstructor() override { return std::string(); }
    bool Apply(IBKPrimitive*, IBKProgram*) override { return true; }
    bool AddListenerChangeValue(ListenerReference&) override { return true; }
    bool RemoveListenerChangeValue(ListenerReference&) override { return true; }
    bool AddListenerChangeStructure(ListenerReference&) override { return true; }
    bool RemoveListenerChangeStructure(ListenerReference&) override { return true; }
    IReferenceParameter* GetParameter(const std::string&) override { return nullptr; }
    // True with no call to the visitor matches a walk over zero entries, in line with
    // GetCountParameters. A visitor that collects into a list leaves it unchanged.
    bool VisitParameters(VisitorParameter&, Result*) const override { return true; }
    int GetCountParameters() override { return 0; }
    IReferenceMember* GetMember(const std::string&) override { return nullptr; }
    bool VisitMembers(VisitorMember&) const override { return true; }
    int GetCountMembers() override { return 0; }
    IReferenceParameter* GetCoord(const std::string&) override { return nullptr; }
    bool VisitCoords(VisitorParameter&, Result*) const override { return true; }
    int GetCountCoords() override { return 0; }
    IShader* GetShader() override { return nullptr; }
    ReferencePrototypeShader* GetReferencePrototype() override { return nullptr; }
    IGraph* GetGraph() override { return nullptr; }
};

// Mixes its answers: listener, visit and completeness calls give true, but releasing a reference,
// replacing static code and setting a parameter give false.
class StubPrototypeShader : public IPrototypeShader
{
public:
    bool AddListenerDelete(ListenerPrototype&) override { return true; }
    bool RemoveListenerDelete(ListenerPrototype&) override { return true; }
    std::string GetClassName() override { return std::string(); }
    IMgrEffects* GetMgrEffects() const override { return nullptr; }
    ClassDefinition* GetDefinition() const override { return nullptr; }
    // Null here and the false from ReleaseReference belong together: no reference was handed out,
    // so none can be given back. A double that hands one out overrides both to keep the pair
    // balanced.
    ReferencePrototypeShader* AcquireReference(IGraph*) override { return nullptr; }
    bool ReleaseReference(ReferencePrototypeShader*) override { return false; }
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
    // The shader forms are written by hand, the value forms come from the macro below. Overriding
    // one SetParameter in a double hides the rest for calls through the double's type, unless it
    // adds a using declaration.
    bool SetParameter(const std::string&, IShader**, int) override { return false; }
    bool SetParameter(const std::string&, IShader*, int) override { return false; }
    bool SetParameter(const std::string&, IShader*) override { return false; }
// Makes the three overloads for one value type: a pointer to constant T with an int, an Arg with
// an int, and an Arg alone. T and Arg can differ, as they would with T = Matrix44f and Arg = const
// Matrix44f&.
#define CORVANE_STUB_SET_FORMS(T, Arg)                                                             \
    bool SetParameter(const std::string&, const T*, int) override { return false; }               \
    bool SetParameter(const std::string&, Arg, int) override { return false; }                    \
    bool SetParameter(const std::string&, Arg) override { return false; }
    // The list macro applies the helper to its value types, so a type added there gains its stubs
    // here without an edit. The helper's name ends right after.
    CORVANE_SHADER_VALUE_TYPES(CORVANE_STUB_SET_FORMS)
#undef CORVANE_STUB_SET_FORMS
    const IPrototypeInterface* GetInterface() const override { return nullptr; }
    std::string GetInterfaceName() override { return std::string(); }
};

}

// The shader operations a test double of IShader seldom needs, answered inertly (all but
// AcquireReference, which a double states itself).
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
    bool SetName(const std::string&) override { return true; }                                     \
    bool AddListenerAcquireGraphRay(ListenerAcquireGraph&) override { return true; }               \
    bool RemoveListenerAcquireGraphRay(ListenerAcquireGraph&) override { return true; }            \
    Corvane::Effects::IGraph* AcquireGraphRay() override { return nullptr; }                       \
    Corvane::Effects::IGraph* GetGraphRay() override { return nullptr; }                           \
    bool ReleaseGraphRay() override { return true; }                                               \
    bool AddListenerAcquireGraphFrame(ListenerAcquireGraph&) override { return true; }             \
    bool RemoveListenerAcquireGraphFrame(ListenerAcquireGraph&) override { return true; }          \
    Corvane::Effects::IGraph* AcquireGraphFrame() override { return nullptr; }                     \
    Corvane::Effects::IGraph* GetGraphFrame() override { return nullptr; }                         \
    bool ReleaseGraphFrame() override { return true; }                                             \
    bool AddListenerAcquireGraphPrefixRay(ListenerAcquireGraph&) override { return true; }         \
    bool RemoveListenerAcquireGraphPrefixRay(ListenerAcquireGraph&) override { return true; }      \
    Corvane::Effects::IGraph* AcquireGraphPrefixRay() override { return nullptr; }                 \
    Corvane::Effects::IGraph* GetGraphPrefixRay() override { return nullptr; }                     \
    bool ReleaseGraphPrefixRay() override { return true; }                                         \
    Corvane::Effects::IReferenceShader* GetReference(Corvane::Effects::IGraph*) override { return nullptr; } \
    bool ReleaseReference(Corvane::Effects::IReferenceShader*) override { return false; }
