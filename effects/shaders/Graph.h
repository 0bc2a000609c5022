#pragma once

#include "effects/parameters/ListenerSet.h"
#include "effects/shaders/IGraph.h"
#include "effects/shaders/Key.h"
#include "effects/shaders/MgrOutputs.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Corvane::Effects {

class VisitorPrintBksl;

// The shader network that hangs from one root shader, compiled into one runtime shader.
//
// Compile assembles a module (ray attributes, globals, vertex attributes of ray graphs, the two
// generated constructors, the code every reference of the network collects, forward declarations
// of every function), drops empty and never-called functions unless KSX_DISABLE_EFFECTS_OPTIMIZATIONS
// says otherwise, prints it and hands it to the runtime as "<name>_k<key>_<n>". Compiler positions
// ("String 0 Line n") come back as the effect-library file and line the printed line came from.
//
// Outputs are counted twice: in the graph's own registry and in the manager's. Any change of
// what the program needs (attributes, outputs, structure of the network) invalidates the compile
// and tells the change-structure listeners when the graph had been compiled.
class Graph : public IGraph
{
public:
    Graph() = default;
    ~Graph() override;
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    bool Init(IMgrEffects* manager, IBKShader::Type type, IShader* root, const std::string& name);
    void Shutdown();

    bool SetName(const std::string& name) override;
    std::string GetName() override { return _name; }
    std::string GetNameMangled() override { return _name + _key.ToString(); }
    IShader* GetShader() const override { return _shader; }
    IReferenceShader* GetReferenceShader() const override { return _referenceShader; }
    IReferenceGraph* CreateReference(IEffect* effect) override;
    void DestroyReference(IReferenceGraph* reference) override;
    bool AddListenerDelete(ListenerGraph& listener) override { return _listenersDelete.Add(listener); }
    bool RemoveListenerDelete(ListenerGraph& listener) override { return _listenersDelete.Remove(listener); }
    bool AddReferencePrototypeShader(IPrototypeShader* prototype, ReferencePrototypeShader* reference) override;
    bool RemoveReferencePrototypeShader(IPrototypeShader* prototype) override;
    bool AddReferencePrototypeInterface(IPrototypeInterface* prototype, ReferencePrototypeInterface* reference) override;
    bool RemoveReferencePrototypeInterface(IPrototypeInterface* prototype) override;
    bool AddDelegateCollectShader(DelegateModule& collect) override { return _delegatesCollect.Add(collect); }
    bool RemoveDelegateCollectShader(DelegateModule& collect) override { return _delegatesCollect.Remove(collect); }
    bool AcquireAttribute(TypeSpecifier type, const std::string& name, TransformationCoord transformation) override;
    bool ReleaseAttribute(const std::string& name) override;
    int GetCountAttributes() override { return static_cast<int>(_attributes.size()); }
    bool AddListenerAddAttribute(ListenerAttribute& listener) override { return _listenersAddAttribute.Add(listener); }
    bool RemoveListenerAddAttribute(ListenerAttribute& listener) override { return _listenersAddAttribute.Remove(listener); }
    bool AddListenerRemoveAttribute(ListenerAttribute& listener) override { return _listenersRemoveAttribute.Add(listener); }
    bool RemoveListenerRemoveAttribute(ListenerAttribute& listener) override
    {
        return _listenersRemoveAttribute.Remove(listener);
    }
    bool VisitAttributes(ListenerAttribute& visitor) override;
    bool AcquireOutput(TypeSpecifier type, const std::string& name) override;
    bool ReleaseOutput(const std::string& name) override;
    int GetCountOutputs() override { return _outputs.GetCountOutputs(); }
    const std::set<std::string>& GetOutputsUsed() const override { return _outputsUsed; }
    bool AddListenerAddOutput(ListenerOutput& listener) override { return _outputs.AddListenerAddOutput(listener); }
    bool RemoveListenerAddOutput(ListenerOutput& listener) override { return _outputs.RemoveListenerAddOutput(listener); }
    bool AddListenerRemoveOutput(ListenerName& listener) override { return _outputs.AddListenerRemoveOutput(listener); }
    bool RemoveListenerRemoveOutput(ListenerName& listener) override { return _outputs.RemoveListenerRemoveOutput(listener); }
    bool Compile(Result* result) override;
    bool AddListenerCompile(ListenerGraph& listener) override { return _listenersCompile.Add(listener); }
    bool RemoveListenerCompile(ListenerGraph& listener) override { return _listenersCompile.Remove(listener); }
    bool IsComplete(Result* result) override;
    bool IsCompiled() override { return _compiled; }
    bool HasConstructorStatic() const override { return true; }
    std::string GetConstructorStatic() override { return "_ctor_static" + _key.ToString(); }
    bool CollectDeclarationConstructorStatic(Module* module) const override;
    bool HasConstructor() const override { return true; }
    std::string GetConstructor() override { return "_ctor_instance" + _key.ToString(); }
    bool CollectDeclarationConstructor(Module* module) const override;
    bool AddDelegateApply(DelegateApply& apply) override { return _delegatesApply.Add(apply); }
    bool RemoveDelegateApply(DelegateApply& apply) override { return _delegatesApply.Remove(apply); }
    bool Apply(IBKPrimitive* primitive, IBKProgram* program, Result* result) override;
    bool AddDelegateUpdate(DelegateApply& update) override;
    bool AddListenerChangeValue(ListenerChangeValue& listener) override { return _listenersChangeValue.Add(listener); }
    bool RemoveListenerChangeValue(ListenerChangeValue& listener) override { return _listenersChangeValue.Remove(listener); }
    bool AddListenerChangeStructure(ListenerGraph& listener) override { return _listenersChangeStructure.Add(listener); }
    bool RemoveListenerChangeStructure(ListenerGraph& listener) override
    {
        return _listenersChangeStructure.Remove(listener);
    }
    IMgrEffects* GetMgrEffects() override { return _manager; }
    IBKShader* GetBKShader() override { return _bkShader; }
    IBKShader::Type GetType() override { return _type; }

    // Whether KSX_DISABLE_EFFECTS_OPTIMIZATIONS, as read now, switches the dead-function pass off.
    static bool OptimizationsDisabled();
    // Rewrites the compiler's "String 0 Line n" positions into the library file and line of the
    // node printed on line n.
    static std::string TranslateErrorMessage(const std::string& message, VisitorPrintBksl& printer);

protected:
    bool _InitShader(IShader* root);
    bool _ShutdownShader();
    bool _OnChangeStructure();
    bool _OnChangeStructureReferenceShader(IReferenceShader* reference);
    bool _OnDeleteReferenceShader(IReferenceShader* reference);
    bool _CollectConstructor(Module* module);
    bool _CollectConstructorStatic(Module* module);
    bool _CollectVertexAttributeDeclarations(Module* module);
    bool _CollectAttributeDeclaration(Attribute attribute);
    void _Invalidate();
    // Marks the graph not compiled; tells the structure listeners when it had been.
    void _ChangedStructure();

    IMgrEffects* _manager = nullptr;
    Key _key;
    IBKShader::Type _type = IBKShader::kType_Ray;
    std::string _name;
    IBKShader* _bkShader = nullptr;
    bool _initialised = false;
    bool _compiled = false;
    int32_t _compileCount = 0;
    ListenerSet<ListenerGraph> _listenersDelete;
    IShader* _shader = nullptr;
    IReferenceShader* _referenceShader = nullptr;
    std::vector<IReferenceGraph*> _references;
    MgrOutputs _outputs;
    std::set<std::string> _outputsUsed;
    ListenerSet<DelegateModule> _delegatesCollect;
    ListenerSet<ListenerGraph> _listenersCompile;
    struct AttributeEntry
    {
        Attribute attribute;
        int32_t count;
    };
    std::map<std::string, AttributeEntry> _attributes;
    ListenerSet<ListenerAttribute> _listenersAddAttribute;
    ListenerSet<ListenerAttribute> _listenersRemoveAttribute;
    std::map<IPrototypeShader*, ReferencePrototypeShader*> _referencesPrototype;
    std::map<IPrototypeInterface*, ReferencePrototypeInterface*> _referencesInterface;
    ListenerSet<ListenerChangeValue> _listenersChangeValue;
    ListenerSet<ListenerGraph> _listenersChangeStructure;
    ListenerSet<DelegateApply> _delegatesApply;

    // The module being assembled, for the collector callbacks.
    Module* _assembling = nullptr;
};

}
