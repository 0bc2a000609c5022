/*
 * Declares a configured instance of a shader class as the effects code sees it through IShader.
 * Values enter through the SetParameter overloads and coordinates through SetCoord; the mangled
 * name and the constructor name come from the key. Ray, frame and prefix-ray graphs sit in one
 * slot per kind, acquired and released through two common helpers. A default-constructed object
 * holds only null pointers and empty tables, and Init ties it to a prototype.
 */
#pragma once

#include "beamkit_wrapper/IBKShader.h"
#include "effects/language/SyntaxEnumerations.h"
#include "effects/parameters/ListenerSet.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/Key.h"

#include <map>
#include <string>

namespace Corvane::Effects {

class ClassDefinition;
class FunctionCall;
class Graph;
class IPrototypeMember;
class IPrototypeParameter;
class Expression;
class ParameterCoord;
class PrototypeShader;
class Visitor;
template <typename T>
class TIParentSyntax;

// Names an instance's methods: the prefix, the method's name and the instance's key text.
class IMangleMethod
{
public:
    virtual ~IMangleMethod() = default;
    virtual std::string Mangle(const std::string& prefix, const FunctionPrototype* method) = 0;
};

class MangleMethodPrefixKey : public IMangleMethod
{
public:
    // Keeps the pointer and copies nothing, so the key must outlive this object; a later change to
    // the key is seen through the same pointer.
    explicit MangleMethodPrefixKey(const Key* key) : _key(key) {}
    std::string Mangle(const std::string& prefix, const FunctionPrototype* method) override;

private:
    const Key* _key;
};

// One instance of a shader class. It owns its inputs, members and coordinate inputs (made from
// the class's prototypes), its key, and its class module: the class's methods named class + "_" +
// method + key text, the constructor "__ctor_" + key text, and the declarations of its inputs.
// The class module exists only while the instance is complete (every interface input connected);
// any structure change of an input, or of the class, drops it and builds it again when it can,
// then tells the change-structure listeners.
class Shader : public IShader
{
public:
    Shader() = default;
    ~Shader() override;
    // Copying is off because the object holds raw pointers to what it owns, and a memberwise copy
    // would leave two instances claiming the same objects.
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    bool Init(PrototypeShader* prototype, const ClassDefinition* classTemplate, Result* result);
    void Shutdown();

    bool AddListenerDelete(ListenerShader& listener) override { return _listenersDelete.Add(listener); }
    bool RemoveListenerDelete(ListenerShader& listener) override { return _listenersDelete.Remove(listener); }
    bool CollectShader(Module* target) override;
    bool CollectDeclarationMethod(Module* target, const std::string& method) override;
    std::string GetInterfaceName() override;
    std::string GetClassName() override;
    std::string GetNameMangled() override { return _key.ToString(); }
    bool HasMethod(const std::string& method) const override { return _methods.count(method) != 0; }
    std::string GetMethodMangled(const std::string& method) override;
    bool HasConstructor() const override { return true; }
    // With the key text K this gives __ctor_K, so two instances whose keys have the same text get
    // the same constructor name.
    std::string GetConstructor() override { return "__ctor_" + GetNameMangled(); }
    bool AddListenerChangeStructure(ListenerShader& listener) override { return _listenersChangeStructure.Add(listener); }
    bool RemoveListenerChangeStructure(ListenerShader& listener) override
    {
        return _listenersChangeStructure.Remove(listener);
    }
    IPrototypeShader* GetPrototype() override;
    IMgrEffects* GetMgrEffects() override;
// Generates the five graph operations of a kind by pasting its name into identifiers: Ray gives
// AcquireGraphRay, which hands _graphRay, IBKShader::kType_Ray and _listenersGraphRay to
// _AcquireGraph. The GetGraph form is only declared because Graph is an incomplete type here, so a
// Graph* cannot yet be converted to the IGraph* it returns.
#define CORVANE_SHADER_GRAPH_OPERATIONS(Kind)                                                      \
    bool AddListenerAcquireGraph##Kind(ListenerAcquireGraph& listener) override                    \
    {                                                                                              \
        return _listenersGraph##Kind.Add(listener);                                                \
    }                                                                                              \
    bool RemoveListenerAcquireGraph##Kind(ListenerAcquireGraph& listener) override                 \
    {                                                                                              \
        return _listenersGraph##Kind.Remove(listener);                                             \
    }                                                                                              \
    IGraph* AcquireGraph##Kind() override { return _AcquireGraph(_graph##Kind, IBKShader::kType_##Kind, _listenersGraph##Kind); } \
    IGraph* GetGraph##Kind() override;                                                             \
    bool ReleaseGraph##Kind() override { return _ReleaseGraph(_graph##Kind); }
    // A further kind needs its own _graph and _listenersGraph fields, an IBKShader::kType_ value
    // and matching virtuals in IShader, since the generated methods are marked override.
    CORVANE_SHADER_GRAPH_OPERATIONS(Ray)
    CORVANE_SHADER_GRAPH_OPERATIONS(Frame)
    CORVANE_SHADER_GRAPH_OPERATIONS(PrefixRay)
#undef CORVANE_SHADER_GRAPH_OPERATIONS
    // A reference that fails to build is not remembered: the next acquisition tries again.
    IReferenceShader* AcquireReference(IGraph* graph) override;
    IReferenceShader* GetReference(IGraph* graph) override;
    bool ReleaseReference(IReferenceShader* reference) override;
    IParameter* GetParameter(const std::string& name) override;
    bool VisitParameters(VisitorParameter& visitor) override;
    IMember* GetMember(const std::string& name) override;
    bool VisitMembers(VisitorMember& visitor) override;
    IParameter* GetCoord(const std::string& name) override;
    bool VisitCoords(VisitorParameter& visitor) override;
    bool SetCoord(Result* result, const std::string& name, const std::string& value) override;
    bool VisitDeclarationMethods(VisitorMethod& visitor) override;
    bool IsComplete(Result* result) const override;
    // The name is a label apart from the key: setting it leaves GetNameMangled and GetConstructor
    // unchanged and tells no listener.
    bool SetName(const std::string& name) override
    {
        _name = name;
        return true;
    }
    const std::string& GetName() override { return _name; }

    bool SetParameter(Result* result, const std::string& name, IShader** values, int count) override;
    bool SetParameter(Result* result, const std::string& name, IShader* value, int index) override;
    bool SetParameter(Result* result, const std::string& name, IShader* value) override;
    bool SetParameter(Result* result, const std::string& name, const IBKPrimitive* value, int index) override;
    bool SetParameter(Result* result, const std::string& name, const IBKPrimitive* value) override;
// For X(Matrix44f, const Matrix44f&) the array form takes a const Matrix44f* and a count, while
// the indexed and single forms take a const Matrix44f&; a float is passed by value in those two.
#define CORVANE_SHADER_SET_FORMS(T, Arg)                                                           \
    bool SetParameter(Result* result, const std::string& name, const T* values, int count) override; \
    bool SetParameter(Result* result, const std::string& name, Arg value, int index) override;     \
    bool SetParameter(Result* result, const std::string& name, Arg value) override;
    // Thirteen types times three forms give 39 overloads. Pass arguments of the exact type: a
    // double such as 1.0 converts equally well to float, int and bool, so the call does not
    // compile.
    CORVANE_SHADER_VALUE_TYPES(CORVANE_SHADER_SET_FORMS)
#undef CORVANE_SHADER_SET_FORMS

    shaderType GetShaderType() const override { return kShaderType_Shader; }

    // The class module; null while the instance is incomplete.
    Module* GetClassModule() const { return _classModule; }
    const Key& GetKey() const { return _key; }

private:
    template <typename Setter>
    bool _SetValue(Result* result, const std::string& name, bool indexed, Setter set);
    bool _SetShader(Result* result, const std::string& name, IShader*& value, bool allowWrapper);
    void _ParameterError(const char* message, const std::string& name);
    // Refuses, with the message, a shader that is not a real instance.
    bool _IsConnectable(IShader* value, Result* result);

    // The slot comes in by reference so that one body can fill whichever of the three graph
    // pointers it is given; the type and the listener set must belong to the same kind as the
    // slot.
    IGraph* _AcquireGraph(Graph*& graph, IBKShader::Type type, ListenerSet<ListenerAcquireGraph>& listeners);
    bool _ReleaseGraph(Graph*& graph);
    bool _MakeParameter(const std::string& name, IPrototypeParameter* prototypeParameter);
    bool _MakeMember(const std::string& name, IPrototypeMember* prototypeMember);
    bool _MakeCoord(TypeSpecifier type, const std::string& name, TransformationCoord transformation);
    bool _BuildClassModule(const ClassDefinition* classTemplate);
    bool _ReplaceMethodCall(FunctionCall* call, TIParentSyntax<Expression>* parent);
    bool _ApplyTransformation(Class nodeClass, Visitor* visitor);
    bool _OnChangeStructure();
    bool _OnChangeStructureParameter(IParameter* parameter);
    bool _OnChangeLengthMember(IMember* member);
    bool _OnChangeStructurePrototype(PrototypeShader* prototype);

    PrototypeShader* _prototype = nullptr;
    Module* _classModule = nullptr;
    Key _key;
    std::string _name;
    std::map<std::string, std::string> _methods;
    // Inputs, members and coordinates sit in separate tables, so a name is unique only within its
    // own table. Each table is sorted by name, so walking it does not depend on the order of
    // creation.
    std::map<std::string, IParameter*> _parameters;
    std::map<std::string, IMember*> _members;
    std::map<std::string, ParameterCoord*> _coords;
    ListenerSet<ListenerShader> _listenersDelete;
    ListenerSet<ListenerShader> _listenersChangeStructure;
    IMangleMethod* _mangler = nullptr;
    // The graph pointer is the key, so a graph has at most one entry, whichever caller asks for
    // the reference.
    std::map<IGraph*, std::pair<IReferenceShader*, int32_t>> _references;
    // The graph operations macro builds these names by token pasting, so renaming one of these
    // fields or the listener sets below means changing the macro as well.
    Graph* _graphRay = nullptr;
    Graph* _graphFrame = nullptr;
    Graph* _graphPrefixRay = nullptr;
    ListenerSet<ListenerAcquireGraph> _listenersGraphRay;
    ListenerSet<ListenerAcquireGraph> _listenersGraphFrame;
    ListenerSet<ListenerAcquireGraph> _listenersGraphPrefixRay;

    // The state of Init, for its per-input callbacks.
    Result* _initResult = nullptr;
    bool _initMade = true;
    // The module being built, for the rewrite callbacks.
    Module* _building = nullptr;
};

}
