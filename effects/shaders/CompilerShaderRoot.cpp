/*
 * Assembles the source text of an effect's root program and gives it to the API shader. The
 * compiler classes supply only a RootKind and their pointers; CompileRoot does the work for all of
 * them. It fills a temporary module in steps, prints it to text and deletes it before the shader
 * receives that text. A failing step skips the later ones and leaves the shader untouched. The
 * underscore methods run single steps on a module that the caller provides, and Compile does not
 * go through them.
 */
#include "effects/shaders/CompilerShaderRoot.h"

#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/language/Expression.h"
#include "effects/language/Module.h"
#include "effects/language/Statement.h"
#include "effects/language/VisitorPrintBksl.h"
#include "effects/shaders/CollectorDeclaration.h"
#include "effects/shaders/IGraph.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IReferenceGraph.h"
#include "effects/shaders/IReferenceShader.h"
#include "effects/shaders/ShaderVertex.h"
#include "effects/shaders/ShadersInternal.h"

#include <string>

namespace Corvane::Effects {

namespace {

using ShadersInternal::CallStatement;
using ShadersInternal::DefineFunction;

// Ray programs report one ray count per element of bk_OutputRayCount.
constexpr int kRayCountElements = 8;

// What sets the three root programs apart.
struct RootKind
{
    // Looked up by this name on the root shader; a root without such a method makes the compile
    // fail.
    const char* entry;
    // Ray kinds declare the manager's globals and the graph's constructors and call them.
    bool rayKind;
    // Null for the frame kind, whose compile failure writes nothing.
    const char* setStringFailure;
};

// The two ray kinds differ only in their failure message. Whether varyings are declared depends on
// the vertex pointer given to CompileRoot, not on the kind.
constexpr RootKind kFrame{"Render", false, nullptr};
constexpr RootKind kPrefixRay{"Shade", true, "CompilerShaderRootPrefixRay::Compile SetString\n"};
constexpr RootKind kRay{"Shade", true, "CompilerShaderRootRay::Compile SetString\n"};

IGraph* GraphOf(IReferenceGraph* referenceGraph)
{
    return referenceGraph ? referenceGraph->GetGraph() : nullptr;
}

// Null when any link of the chain is missing. A non-null root therefore also proves that the graph
// exists, which CollectMain relies on when it uses the graph unchecked.
IReferenceShader* RootOf(IReferenceGraph* referenceGraph)
{
    IGraph* graph = GraphOf(referenceGraph);
    return graph ? graph->GetReferenceShader() : nullptr;
}

// Makes a new node on each call, so that no two assignments share one.
Expression* RayCount(Module* module)
{
    return module->CreateVariable(module->CreateString("bk_OutputRayCount"));
}

// bk_OutputRayCount = method();
bool AppendRayCount(Module* module, CompoundStatement* body, const char* method)
{
    Expression* call = module->CreateFunctionCall(module->CreateString(method));
    body->AddStatement(module->CreateExpressionStatement(module->CreateAssignment(kOperator_Equal, RayCount(module), call)));
    return true;
}

// bk_OutputRayCount[index] = method(index);
bool AppendRayCountElement(Module* module, CompoundStatement* body, const char* method, int index)
{
    FunctionCall* call = module->CreateFunctionCall(module->CreateString(method));
    // The index constant is created twice, once as the argument and once as the subscript, so each
    // place has its own node. Index 3 gives bk_OutputRayCount[3] = method(3).
    call->AddParameter(module->CreateIntConstant(index));
    Expression* element = module->CreateSubscript(RayCount(module), module->CreateIntConstant(index));
    body->AddStatement(module->CreateExpressionStatement(module->CreateAssignment(kOperator_Equal, element, call)));
    return true;
}

// Both methods are optional: a root with neither still gets an empty "setup", and only a missing
// root fails. Init is called ahead of the ray count so that the count can depend on what Init has
// set.
bool CollectSetup(const RootKind& kind, Module* module, IReferenceGraph* referenceGraph)
{
    IReferenceShader* root = RootOf(referenceGraph);
    if (!root)
        return false;
    CompoundStatement* body = module->CreateCompoundStatement();
    if (root->HasMethod("Init"))
        body->AddStatement(CallStatement(module, root->GetMethodMangled("Init")));
    if (root->HasMethod("GetRayCount"))
    {
        const std::string method = root->GetMethodMangled("GetRayCount");
        if (kind.rayKind)
        {
            // Indices 0 to 7 each get a call of their own, so the root can report a different
            // count per element.
            for (int index = 0; index < kRayCountElements; ++index)
                AppendRayCountElement(module, body, method.c_str(), index);
        }
        else
        {
            AppendRayCount(module, body, method.c_str());
        }
    }
    DefineFunction(module, "setup", body);
    return true;
}

bool CollectMain(const RootKind& kind, Module* module, IReferenceGraph* referenceGraph)
{
    IGraph* graph = GraphOf(referenceGraph);
    IReferenceShader* root = RootOf(referenceGraph);
    if (!root)
        return false;
    CompoundStatement* body = module->CreateCompoundStatement();
    if (kind.rayKind)
    {
        // The constructor calls precede the entry call, so the entry method starts with the values
        // they set.
        if (graph->HasConstructorStatic())
            body->AddStatement(CallStatement(module, graph->GetConstructorStatic()));
        if (graph->HasConstructor())
            body->AddStatement(CallStatement(module, graph->GetConstructor()));
    }
    if (!root->HasMethod(kind.entry))
    {
        // The body has not been handed over through DefineFunction yet, so deleting the module
        // would not free it; this exit has to.
        delete body;
        return false;
    }
    body->AddStatement(CallStatement(module, root->GetMethodMangled(kind.entry)));
    DefineFunction(module, "main", body);
    return true;
}

// The declarations of what the two entries call, whose definitions are in the graph's program.
bool CollectCalledDeclarations(const RootKind& kind, Module* module, IReferenceGraph* referenceGraph)
{
    // Graph and root are used without a check because CompileRoot calls this only after
    // CollectMain has succeeded.
    IGraph* graph = GraphOf(referenceGraph);
    IReferenceShader* root = RootOf(referenceGraph);
    if (kind.rayKind)
    {
        // The conditions mirror those under which CollectSetup and CollectMain emit their calls. A
        // new call in either body needs its declaration here as well.
        if (graph->HasConstructorStatic() && !graph->CollectDeclarationConstructorStatic(module))
            return false;
        if (graph->HasConstructor() && !graph->CollectDeclarationConstructor(module))
            return false;
    }
    for (const char* method : {"Init", "GetRayCount"})
    {
        if (root->HasMethod(method) && !root->CollectDeclarationMethod(module, method))
            return false;
    }
    // Needs no HasMethod test, since CollectMain has already failed for a root without the entry.
    return root->CollectDeclarationMethod(module, kind.entry);
}

// A null vertex stage is allowed here and means that no varyings are declared. True is returned
// only once the shader has accepted the text.
bool CompileRoot(const RootKind& kind, IMgrEffects* manager, ShaderVertex* vertex, IReferenceGraph* referenceGraph,
                 IBKShader* shader, Result* result)
{
    IGraph* graph = GraphOf(referenceGraph);
    // Tested before the module exists, so this exit has nothing to free.
    if (!manager || !shader || !graph || !RootOf(referenceGraph))
        return false;
    // Owned by this function: any return from here on must come after one of the deletes below.
    Module* module = Module::Create(nullptr);

    // The delegate only points to the collector, so the collector has to stay alive until the
    // visit returns.
    CollectorDeclarationRayAttribute collectRayAttributes(module);
    IMgrEffects::VisitorVariable rayAttributes(&collectRayAttributes, &CollectorDeclarationRayAttribute::Collect);
    bool assembled = manager->VisitRayAttributes(rayAttributes);
    if (assembled && vertex)
    {
        CollectorDeclarationAttributeRay collectAttributes(module);
        ShaderVertex::VisitorAttribute attributes(&collectAttributes, &CollectorDeclarationAttributeRay::Collect);
        assembled = vertex->VisitAttributes(attributes);
    }
    if (assembled && kind.rayKind)
    {
        CollectorDeclarationVariableGlobal collectGlobals(module);
        IMgrEffects::VisitorVariable globals(&collectGlobals, &CollectorDeclarationVariableGlobal::Collect);
        assembled = manager->VisitVariablesGlobal(globals);
    }
    // Evaluation stops at the first failure. CollectMain has to stay ahead of
    // CollectCalledDeclarations, which depends on its checks.
    assembled = assembled && CollectSetup(kind, module, referenceGraph) && CollectMain(kind, module, referenceGraph);
    assembled = assembled && CollectCalledDeclarations(kind, module, referenceGraph);
    if (!assembled)
    {
        delete module;
        return false;
    }

    VisitorPrintBksl printer(result, manager, false);
    const bool printed = module->AcceptVisitor(&printer);
    // The printer keeps the text itself, so the module can go before the text is used, and both
    // outcomes of the printing share this delete.
    delete module;
    if (!printed)
        return false;
    // A graph with the mangled name "net" gives the shader name "net_root".
    shader->SetName(graph->GetNameMangled() + "_root");
    if (!shader->SetString(printer.result(), result))
    {
        // Only this console line depends on the kind; the failure is returned for each of them.
        if (kind.setStringFailure)
            GetMgrConsole()->Debug("%s", kind.setStringFailure);
        return false;
    }
    return true;
}

}

CompilerShaderRootFrame::CompilerShaderRootFrame(IMgrEffects* manager, IReferenceGraph* referenceGraph, IBKShader* shader)
    : _manager(manager), _referenceGraph(referenceGraph), _shader(shader)
{
}

bool CompilerShaderRootFrame::Compile(Result* result)
{
    // With no vertex stage and a kind that is not a ray kind, the manager's ray attributes are the
    // only shared declarations.
    return CompileRoot(kFrame, _manager, nullptr, _referenceGraph, _shader, result);
}

// Adds just the "setup" entry to the caller's module, which stays the caller's to delete even on
// failure.
bool CompilerShaderRootFrame::_CollectSetup(Module* module, IReferenceGraph* referenceGraph)
{
    return CollectSetup(kFrame, module, referenceGraph);
}

bool CompilerShaderRootFrame::_CollectMain(Module* module, IReferenceGraph* referenceGraph)
{
    return CollectMain(kFrame, module, referenceGraph);
}

bool CompilerShaderRootFrame::_CollectGetRayCount(Module* module, CompoundStatement* body, const char* method)
{
    return AppendRayCount(module, body, method);
}

bool CompilerShaderRootFrame::_CollectVariableGlobal(Module* module, TypeSpecifier type, const char* name)
{
    // A temporary collector is enough, because Collect finishes within this statement and no
    // delegate to it is kept.
    return CollectorDeclarationVariableGlobal(module).Collect(type, name);
}

CompilerShaderRootPrefixRay::CompilerShaderRootPrefixRay(IMgrEffects* manager, IReferenceGraph* referenceGraph,
                                                         IBKShader* shader)
    : _manager(manager), _referenceGraph(referenceGraph), _shader(shader)
{
}

bool CompilerShaderRootPrefixRay::Compile(Result* result)
{
    // Globals and constructors are included through the kind, but no varyings, as no vertex stage
    // is passed.
    return CompileRoot(kPrefixRay, _manager, nullptr, _referenceGraph, _shader, result);
}

bool CompilerShaderRootPrefixRay::_CollectSetup(Module* module, IReferenceGraph* referenceGraph)
{
    return CollectSetup(kPrefixRay, module, referenceGraph);
}

bool CompilerShaderRootPrefixRay::_CollectMain(Module* module, IReferenceGraph* referenceGraph)
{
    return CollectMain(kPrefixRay, module, referenceGraph);
}

// Writes one element per call; covering all of them is up to the caller, as the loop in
// CollectSetup does with 0 to 7.
bool CompilerShaderRootPrefixRay::_CollectGetRayCount(Module* module, CompoundStatement* body, const char* method, int index)
{
    return AppendRayCountElement(module, body, method, index);
}

bool CompilerShaderRootPrefixRay::_CollectVariableGlobal(Module*, TypeSpecifier, const char*)
{
    return true;
}

CompilerShaderRootRay::CompilerShaderRootRay(IMgrEffects* manager, ShaderVertex* vertex, IReferenceGraph* referenceGraph,
                                             IBKShader* shader)
    : _manager(manager), _vertex(vertex), _referenceGraph(referenceGraph), _shader(shader)
{
}

bool CompilerShaderRootRay::Compile(Result* result)
{
    // A surface always has its vertex stage; without one the varyings could not be declared.
    if (!_vertex)
        return false;
    return CompileRoot(kRay, _manager, _vertex, _referenceGraph, _shader, result);
}

bool CompilerShaderRootRay::_CollectSetup(Module* module, IReferenceGraph* referenceGraph)
{
    return CollectSetup(kRay, module, referenceGraph);
}

bool CompilerShaderRootRay::_CollectMain(Module* module, IReferenceGraph* referenceGraph)
{
    return CollectMain(kRay, module, referenceGraph);
}

bool CompilerShaderRootRay::_CollectGetRayCount(Module* module, CompoundStatement* body, const char* method, int index)
{
    return AppendRayCountElement(module, body, method, index);
}

// Succeeds without touching the module, because CompileRoot declares the globals by visiting the
// manager.
bool CompilerShaderRootRay::_CollectVariableGlobal(Module*, TypeSpecifier, const char*)
{
    return true;
}

// Makes the same visit as CompileRoot, but on a module the caller supplies, and so repeats the
// check for a vertex stage that Compile makes.
bool CompilerShaderRootRay::_CollectVertexAttributeDeclarations(Module* module)
{
    if (!_vertex)
        return false;
    CollectorDeclarationAttributeRay collect(module);
    ShaderVertex::VisitorAttribute attributes(&collect, &CollectorDeclarationAttributeRay::Collect);
    return _vertex->VisitAttributes(attributes);
}

}
