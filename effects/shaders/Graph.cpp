/*
 * Turns one root shader's network into the source text of a single API shader, compiles it, and
 * tells its listeners when that result appears or goes stale. Compile fills a module through the
 * collect delegates, prints it and hands the text to the API shader, while Apply only runs the
 * apply delegates on a bound primitive. Changes to structure, attributes and outputs meet in one
 * compiled flag, which they clear and a successful Compile sets. Init must succeed before Compile
 * can, and Shutdown undoes Init in an order that keeps the manager until last.
 */
#include "effects/shaders/Graph.h"

#include "beamkit_wrapper/AutoBindBKPrimitive.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/Assert.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/language/Declaration.h"
#include "effects/language/Module.h"
#include "effects/language/Statement.h"
#include "effects/language/String.h"
#include "effects/language/Syntax.h"
#include "effects/language/VisitorFindEmptyAndNeverCalledFunctions.h"
#include "effects/language/VisitorPrintBksl.h"
#include "effects/shaders/CollectorDeclaration.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IReferenceShader.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/Profiler.h"
#include "effects/shaders/ReferenceGraph.h"
#include "effects/shaders/ReferencePrototypeShader.h"
#include "effects/shaders/ShadersInternal.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace Corvane::Effects {

namespace {

using ShadersInternal::DeclareVariable;
using ShadersInternal::DefineFunction;

// Adds a void, parameterless prototype for the name. The constant true lets the callers chain it
// behind their own "has a constructor" test.
bool DeclareFunction(Module* module, const std::string& name)
{
    module->AddFunctionDeclaration(
        module->CreateFunctionPrototype(kFunction_None, module->CreateType(kType_Void), module->CreateString(name.c_str())));
    return true;
}

}

Graph::~Graph()
{
    // Harmless after an explicit Shutdown: the listener and reference lists are empty by then and
    // the null manager skips the key and the API shader.
    Shutdown();
}

bool Graph::Init(IMgrEffects* manager, IBKShader::Type type, IShader* root, const std::string& name)
{
    CORVANE_ASSERT(root != nullptr, "Graph");
    CORVANE_ASSERT(_key == Key::Null(), "Graph");
    if (!root || !manager)
        return false;
    _manager = manager;
    // Taken before the shader is acquired, so the Shutdown on the failure path has a manager and a
    // key to give back.
    _key = manager->CreateKey();
    _type = type;
    _name = name;
    if (!_InitShader(root))
    {
        Shutdown();
        return false;
    }
    // Set last because IsComplete tests it; a graph whose Init failed can therefore never compile.
    _initialised = true;
    _compiled = false;
    return true;
}

bool Graph::_InitShader(IShader* root)
{
    CORVANE_ASSERT(_shader == nullptr, "Graph");
    _shader = root;
    // On a null reference _shader stays set for the moment; Init's Shutdown clears it through
    // _ShutdownShader's early exit.
    _referenceShader = root->AcquireReference(this);
    if (!_referenceShader)
        return false;
    IReferenceShader::ListenerReference onDelete(this, &Graph::_OnDeleteReferenceShader);
    IReferenceShader::ListenerReference onStructure(this, &Graph::_OnChangeStructureReferenceShader);
    _referenceShader->AddListenerDelete(onDelete);
    _referenceShader->AddListenerChangeStructure(onStructure);
    return true;
}

bool Graph::_ShutdownShader()
{
    // Reached when the acquire failed or when the reference was deleted first and
    // _OnDeleteReferenceShader dropped it; there is nothing to unhook or release.
    if (!_referenceShader)
    {
        _shader = nullptr;
        return true;
    }
    CORVANE_ASSERT(_shader != nullptr, "Graph");
    // Listeners are values made of object and method, so an equal pair built here finds the ones
    // _InitShader registered. Both must name the same methods.
    IReferenceShader::ListenerReference onDelete(this, &Graph::_OnDeleteReferenceShader);
    IReferenceShader::ListenerReference onStructure(this, &Graph::_OnChangeStructureReferenceShader);
    _referenceShader->RemoveListenerDelete(onDelete);
    _referenceShader->RemoveListenerChangeStructure(onStructure);
    IReferenceShader* reference = _referenceShader;
    // The members are emptied before Release, so a call back into the graph during the release
    // sees no shader rather than one on its way out.
    _referenceShader = nullptr;
    _shader = nullptr;
    reference->Release();
    return true;
}

void Graph::Shutdown()
{
    // Fired before anything is torn down, so delete listeners still find the shader, the
    // references and the manager in place.
    _listenersDelete.Fire(static_cast<IGraph*>(this));
    _listenersDelete.Clear();
    _initialised = false;
    _listenersChangeValue.Clear();
    _listenersChangeStructure.Clear();
    _delegatesCollect.Clear();
    _delegatesApply.Clear();
    std::vector<IReferenceGraph*> references;
    // Emptied before the deletes: a DestroyReference call arriving meanwhile finds no entry and
    // returns instead of deleting twice.
    references.swap(_references);
    for (IReferenceGraph* reference : references)
        delete reference;
    // Released while the prototype maps are still filled, so a RemoveReferencePrototype call made
    // on the way finds its entry. The maps do not own what they point to and are merely cleared.
    _ShutdownShader();
    _referencesPrototype.clear();
    _referencesInterface.clear();
    _Invalidate();
    if (_bkShader && _manager && _manager->GetBeamkitContext())
        _manager->GetBeamkitContext()->DestroyIBKShader(_bkShader);
    _bkShader = nullptr;
    _outputs.Shutdown();
    if (_manager)
    {
        // Last, since destroying the API shader above still needs the manager's context.
        _manager->DestroyKey(_key);
        _key = Key::Null();
        _manager = nullptr;
    }
}

bool Graph::SetName(const std::string& name)
{
    _name = name;
    // The API shader carries this name only until the next Compile, which names its new shader
    // from the mangled name and the compile count.
    return _bkShader ? _bkShader->SetName(name) : true;
}

IReferenceGraph* Graph::CreateReference(IEffect*)
{
    auto* reference = ShadersInternal::MakeInitialised<ReferenceGraph>(this);
    if (!reference)
        return nullptr;
    // The graph owns the reference from here on; DestroyReference or Shutdown deletes it.
    _references.push_back(reference);
    return reference;
}

void Graph::DestroyReference(IReferenceGraph* reference)
{
    auto found = std::find(_references.begin(), _references.end(), reference);
    // A pointer the graph did not hand out, null included, is ignored and not deleted.
    if (found == _references.end())
        return;
    _references.erase(found);
    delete reference;
}

bool Graph::AddReferencePrototypeShader(IPrototypeShader* prototype, ReferencePrototypeShader* reference)
{
    ReferencePrototypeShader::ListenerChangeStructure listener(this, &Graph::_OnChangeStructure);
    reference->AddListenerChangeStructure(listener);
    // One entry per prototype: a second add for the same prototype replaces the first.
    // _CollectConstructorStatic later walks this map to call the static constructors.
    _referencesPrototype[prototype] = reference;
    return true;
}

bool Graph::RemoveReferencePrototypeShader(IPrototypeShader* prototype)
{
    auto found = _referencesPrototype.find(prototype);
    if (found == _referencesPrototype.end())
    {
        GetMgrConsole()->Debug("Graph::RemoveReferencePrototypeShader PrototypeShader Not Found\n");
        return false;
    }
    ReferencePrototypeShader::ListenerChangeStructure listener(this, &Graph::_OnChangeStructure);
    // Unhooked before the entry goes, because the map is the only way here from the prototype to
    // its reference.
    found->second->RemoveListenerChangeStructure(listener);
    _referencesPrototype.erase(found);
    return true;
}

bool Graph::AddReferencePrototypeInterface(IPrototypeInterface* prototype, ReferencePrototypeInterface* reference)
{
    _referencesInterface[prototype] = reference;
    return true;
}

bool Graph::RemoveReferencePrototypeInterface(IPrototypeInterface* prototype)
{
    if (_referencesInterface.erase(prototype) == 0)
    {
        GetMgrConsole()->Debug("Graph::RemoveReferencePrototypeInterface IPrototypeInterface Not Found\n");
        return false;
    }
    return true;
}

// Marks the compiled result stale without telling anyone. The used outputs belong to the last
// compile and go with it, but the API shader stays until the next Compile replaces it or Shutdown
// destroys it.
void Graph::_Invalidate()
{
    _compiled = false;
    _outputsUsed.clear();
}

void Graph::_ChangedStructure()
{
    // Read before _Invalidate clears it. Only the step from compiled to stale is announced, so
    // five changes in a row after one compile fire the listeners once.
    const bool wasCompiled = _compiled;
    _Invalidate();
    if (wasCompiled)
        _listenersChangeStructure.Fire(static_cast<IGraph*>(this));
}

// Attributes are counted by name. Two acquires of the same name and type leave a count of 2, and
// only the first invalidates the graph and fires the add listeners. A different type under a held
// name is refused and leaves the count as it was.
bool Graph::AcquireAttribute(TypeSpecifier type, const std::string& name, TransformationCoord transformation)
{
    auto found = _attributes.find(name);
    if (found != _attributes.end())
    {
        if (found->second.attribute.type != type)
        {
            GetMgrConsole()->Debug("Graph::AcquireAttribute Type Collision\n");
            return false;
        }
        ++found->second.count;
        return true;
    }
    _Invalidate();
    const Attribute attribute{type, name, transformation};
    _attributes.emplace(name, AttributeEntry{attribute, 1});
    _listenersAddAttribute.Fire(attribute);
    return true;
}

bool Graph::ReleaseAttribute(const std::string& name)
{
    auto found = _attributes.find(name);
    // Releasing a name that is not held counts as success and leaves the compiled state alone.
    if (found == _attributes.end())
        return true;
    const bool wasCompiled = _compiled;
    _Invalidate();
    // From a count of 2 the entry stays with 1, from 1 it is removed and the remove listeners are
    // told. The graph is invalidated in both cases.
    if (--found->second.count < 1)
    {
        // Copied because the erase ends the life of the entry the listeners are about to be told
        // of.
        const Attribute attribute = found->second.attribute;
        _attributes.erase(found);
        if (!_listenersRemoveAttribute.Fire(attribute))
            return false;
    }
    if (wasCompiled)
        _listenersChangeStructure.Fire(static_cast<IGraph*>(this));
    return true;
}

bool Graph::VisitAttributes(ListenerAttribute& visitor)
{
    // Visited from a copy, so a visitor may acquire or release attributes without upsetting the
    // loop.
    std::vector<Attribute> attributes;
    for (const auto& [name, entry] : _attributes)
        attributes.push_back(entry.attribute);
    bool all = true;
    for (const Attribute& attribute : attributes)
        all = visitor(attribute) && all;
    return all;
}

// An output is counted twice, by the manager across graphs and by this graph's own registry, and
// both must accept it. The structure listeners fire here even if the graph was not compiled,
// unlike in _ChangedStructure.
bool Graph::AcquireOutput(TypeSpecifier type, const std::string& name)
{
    _Invalidate();
    if (!_manager || !_manager->AcquireOutput(type, name))
        return false;
    if (!_outputs.AcquireOutput(type, name))
    {
        // Gives back the manager's count just taken, so a refusal by the graph's registry leaves
        // the two in step.
        _manager->ReleaseOutput(name);
        return false;
    }
    _listenersChangeStructure.Fire(static_cast<IGraph*>(this));
    return true;
}

bool Graph::ReleaseOutput(const std::string& name)
{
    _Invalidate();
    // The registry answers true for a name it does not hold; passing that on would give back a
    // count of the manager's that some other holder owns.
    if (!_outputs.HasOutput(name))
    {
        GetMgrConsole()->Debug("Graph::ReleaseOutput Output Not Held\n");
        return false;
    }
    if (!_outputs.ReleaseOutput(name))
        return false;
    if (_manager && !_manager->ReleaseOutput(name))
        return false;
    _listenersChangeStructure.Fire(static_cast<IGraph*>(this));
    return true;
}

bool Graph::IsComplete(Result* result)
{
    return _initialised && _referenceShader && _referenceShader->IsComplete(result);
}

bool Graph::CollectDeclarationConstructorStatic(Module* module) const
{
    return HasConstructorStatic() && DeclareFunction(module, const_cast<Graph*>(this)->GetConstructorStatic());
}

bool Graph::CollectDeclarationConstructor(Module* module) const
{
    return HasConstructor() && DeclareFunction(module, const_cast<Graph*>(this)->GetConstructor());
}

bool Graph::_CollectConstructorStatic(Module* module)
{
    // One call per prototype that has a static constructor. Without such a prototype the function
    // is still defined, with an empty body.
    CompoundStatement* body = module->CreateCompoundStatement();
    for (auto& [prototype, reference] : _referencesPrototype)
    {
        if (reference && reference->HasConstructorStatic())
            body->AddStatement(ShadersInternal::CallStatement(module, reference->GetConstructorStatic()));
    }
    DefineFunction(module, GetConstructorStatic(), body);
    return true;
}

bool Graph::_CollectConstructor(Module* module)
{
    CompoundStatement* body = module->CreateCompoundStatement();
    if (_referenceShader && _referenceShader->HasConstructor())
        body->AddStatement(ShadersInternal::CallStatement(module, _referenceShader->GetConstructor()));
    DefineFunction(module, GetConstructor(), body);
    return true;
}

bool Graph::_CollectAttributeDeclaration(Attribute attribute)
{
    return DeclareVariable(_assembling, attribute.type, attribute.name, kStorage_Varying);
}

bool Graph::_CollectVertexAttributeDeclarations(Module* module)
{
    DeclareVariable(module, kType_Vec3, "Normal", kStorage_Varying);
    // The attribute visitor receives only the attribute, so the target module travels through
    // _assembling. The former value is put back afterwards.
    Module* outer = _assembling;
    _assembling = module;
    ListenerAttribute visitor(this, &Graph::_CollectAttributeDeclaration);
    const bool collected = VisitAttributes(visitor);
    _assembling = outer;
    return collected;
}

bool Graph::OptimizationsDisabled()
{
    const char* value = std::getenv("KSX_DISABLE_EFFECTS_OPTIMIZATIONS");
    // Read as a decimal integer: leading blanks, a sign, digits; anything else reads as 0.
    return value && std::strtol(value, nullptr, 10) != 0;
}

// Collects, declares, prunes, prints and then compiles. A failure up to and including the printing
// returns before the previous API shader is touched; from there on the old shader is already gone.
bool Graph::Compile(Result* result)
{
    if (!IsComplete(result))
    {
        if (result)
            result->Add("Graph::Compile failed, graph %s is incomplete", _name.c_str());
        return false;
    }
    ProfilerScope timer(_manager->GetProfiler(), "Graph::_Compile");
    Module* module = Module::Create(nullptr);
    if (!module)
    {
        GetMgrConsole()->Debug("Graph::_Compile Module Creation\n");
        return false;
    }
    CollectorDeclarationRayAttribute collectRayAttributes(module);
    CollectorDeclarationVariableGlobal collectGlobals(module);
    IMgrEffects::VisitorVariable rayAttributes(&collectRayAttributes, &CollectorDeclarationRayAttribute::Collect);
    IMgrEffects::VisitorVariable globals(&collectGlobals, &CollectorDeclarationVariableGlobal::Collect);
    bool assembled = _manager->VisitRayAttributes(rayAttributes) && _manager->VisitVariablesGlobal(globals);
    if (assembled && _type == IBKShader::kType_Ray)
        assembled = _CollectVertexAttributeDeclarations(module);
    assembled = assembled && _CollectConstructorStatic(module) && _CollectConstructor(module);
    // The delegates add their functions here, which has to precede the declaration pass below or
    // those functions would get no prototype.
    assembled = assembled && _delegatesCollect.Fire(module);
    if (assembled)
    {
        // Every function gets a prototype, so bodies may call each other in whatever order they
        // were collected. The clone leaves the definition its own prototype node, and main is
        // skipped.
        const std::vector<FunctionDefinition*> definitions = module->GetFunctionDefinitions();
        for (FunctionDefinition* definition : definitions)
        {
            FunctionPrototype* prototype = definition->GetFunctionPrototype();
            if (prototype->GetName() && prototype->GetName()->GetString() == "main")
                continue;
            module->AddFunctionDeclaration(static_cast<FunctionPrototype*>(prototype->Clone(module)));
        }
        const std::vector<ClassDefinition*> classes = module->GetClassDefinitions();
        for (ClassDefinition* definition : classes)
        {
            for (FunctionDefinition* function : definition->GetMemberFunctions())
                module->AddFunctionDeclaration(static_cast<FunctionPrototype*>(function->GetFunctionPrototype()->Clone(module)));
        }
    }
    if (!assembled)
    {
        delete module;
        return false;
    }
    if (!OptimizationsDisabled())
    {
        // Runs on the finished module only, since a function may be called from code that any of
        // the collectors added.
        VisitorFindEmptyAndNeverCalledFunctions pruner(this);
        pruner.Visit(module);
    }
    VisitorPrintBksl printer(result, _manager, true);
    if (!module->AcceptVisitor(&printer))
    {
        delete module;
        return false;
    }
    IBeamkitContext* context = _manager->GetBeamkitContext();
    if (_bkShader && context)
        context->DestroyIBKShader(_bkShader);
    // Cleared at once, so that a missing context or a failed creation cannot leave a pointer to
    // the destroyed shader.
    _bkShader = nullptr;
    _bkShader = context ? context->CreateIBKShader(_type) : nullptr;
    if (!_bkShader)
    {
        delete module;
        return false;
    }
    // Goes up for each API shader created, even if its source is then refused, so successive
    // shaders of a graph differ in name: after a count of 4 the next one ends in "_5".
    ++_compileCount;
    _bkShader->SetName(GetNameMangled() + "_" + std::to_string(_compileCount));
    Result local;
    std::string source = printer.result();
    const bool compiled = _bkShader->SetString(source, &local);
    if (!compiled)
    {
        // Translated while the module lives: the printer's line map points into it.
        if (result && !local.GetMessages().empty())
            result->Add(TranslateErrorMessage(local.GetMessages().back(), printer));
        GetMgrConsole()->Debug("Graph::_Compile SetString\n");
        delete module;
        return false;
    }
    delete module;
    // Flag and used outputs are set before the listeners run, as they may ask the graph for both.
    _compiled = true;
    _outputsUsed = printer.GetOutputsUsed();
    _listenersCompile.Fire(static_cast<IGraph*>(this));
    return true;
}

std::string Graph::TranslateErrorMessage(const std::string& message, VisitorPrintBksl& printer)
{
    static const std::string kMarker = "String 0 Line ";
    std::string text = message;
    if (!text.empty() && text.front() == '\n')
        text.erase(0, 1);
    std::string answer;
    size_t start = 0;
    // The <= gives an empty message, or the rest after a final newline, one last empty pass, which
    // ends at the break.
    while (start <= text.size())
    {
        const size_t newline = text.find('\n', start);
        const size_t end = newline == std::string::npos ? text.size() : newline + 1;
        const std::string line = text.substr(start, end - start);
        start = end;
        const size_t marker = line.find(kMarker);
        size_t digits = marker == std::string::npos ? 0 : marker + kMarker.size();
        size_t past = digits;
        while (past < line.size() && std::isdigit(static_cast<unsigned char>(line[past])))
            ++past;
        // Unchanged: no marker, no digits, nothing after them, or no node printed on that line.
        Syntax* node = nullptr;
        // At most nine digits, so the largest number, 999999999, still fits a 32-bit int in atoi.
        if (marker != std::string::npos && past > digits && past < line.size() && past - digits < 10)
        {
            const int number = std::atoi(line.substr(digits, past - digits).c_str());
            if (number > 0)
                node = printer.GetSyntaxForLine(number);
        }
        answer += node ? node->GetRange().ToString() + line.substr(past) : line;
        if (newline == std::string::npos)
            break;
    }
    return answer;
}

bool Graph::Apply(IBKPrimitive* primitive, IBKProgram* program, Result*)
{
    ProfilerScope timer(_manager ? _manager->GetProfiler() : nullptr, "Graph::Apply");
    // A named local, so it lives until the delegates below have returned.
    AutoBindBKPrimitive bind(primitive);
    return _delegatesApply.Fire(primitive, program);
}

bool Graph::AddDelegateUpdate(DelegateApply& update)
{
    // Without a compiled result there is nothing to update, which counts as success and not as an
    // error.
    if (!_compiled)
        return true;
    // The template arguments are spelled out so that the listeners receive the caller's update by
    // reference, not a copy of it.
    return _listenersChangeValue.Fire<IGraph*, DelegateApply&>(this, update);
}

bool Graph::_OnChangeStructure()
{
    _ChangedStructure();
    return true;
}

bool Graph::_OnChangeStructureReferenceShader(IReferenceShader*)
{
    _ChangedStructure();
    return true;
}

bool Graph::_OnDeleteReferenceShader(IReferenceShader*)
{
    // The reference is going away by itself, so it is neither released nor unhooked. With the
    // pointer null, IsComplete answers false and Compile refuses; both are cleared before the
    // listeners fire, so they already see that state.
    const bool wasCompiled = _compiled;
    _referenceShader = nullptr;
    _shader = nullptr;
    _Invalidate();
    if (wasCompiled)
        _listenersChangeStructure.Fire(static_cast<IGraph*>(this));
    return true;
}

}
