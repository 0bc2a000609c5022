/*
 * Follows shader classes from their source to linked code, using a corpus loaded into a manager on
 * a real context. GetPrototypeShader builds a class on demand, CreateShader makes an instance of
 * it, and connecting or naming its inputs makes the instance complete and gives it a class module.
 * CollectShader gathers those modules into one, which is printed and linked, while a graph
 * compiles them itself. Failures are reported in two places, as messages in a Result and as lines
 * on the console, and the tests pin down which of them is used. Console lines pile up, so a test
 * clears them before the step it looks at.
 */
#include "effects/shaders/Shader.h"

#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/Result.h"
#include "effects/language/Declaration.h"
#include "effects/language/Module.h"
#include "effects/language/VisitorPrintBksl.h"
#include "effects/parameters/IParameter.h"
#include "effects/parameters/tests/ShaderTestSupport.h"
#include "effects/shaders/IGraph.h"
#include "effects/shaders/IPrototypeInterface.h"
#include "effects/shaders/IShaderWrapper.h"
#include "effects/shaders/PrototypeShader.h"
#include "effects/shaders/tests/ShadersTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Corvane::Effects::Testing {
namespace {

const int64_t kAttributes[] = {0};

// The visitor interface takes a non-const module, hence the cast, which lets the const static
// module of a class be printed too.
std::string Print(const Module* module)
{
    VisitorPrintBksl printer(nullptr, nullptr, false);
    EXPECT_TRUE(const_cast<Module*>(module)->AcceptVisitor(&printer));
    return printer.result();
}

// For printed code and long messages, where a test fixes only the part it is about.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A manager on a real context, with the test corpus loaded.
class ShaderClassTest : public ConsoleTest
{
public:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        CorpusFolder();
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, kAttributes);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
        ASSERT_TRUE(mgr.Init(GetMgrConsole(), context, nullptr));
        Result result;
        ASSERT_TRUE(mgr.AddLibrary("corpus_shaders.kfx", &result)) << (result.GetMessages().empty() ? "" : result.GetMessages().back());
        // Loading may write lines of its own; dropping them leaves each test with only its own
        // output.
        ClearLines();
    }
    void TearDown() override
    {
        // The manager was initialised with this context, so it shuts down before the context is
        // destroyed. TearDown also runs after a failed SetUp, which is why the context may be null
        // here.
        mgr.Shutdown();
        if (context)
            GetMgrBeamkit()->DestroyBeamkitContext(context);
        ConsoleTest::TearDown();
    }

    // Returns null when the class cannot be built, since the cast passes a null on unchanged.
    // Leaving out the result discards the messages that would say why.
    PrototypeShader* Prototype(const char* name, Result* result = nullptr)
    {
        return static_cast<PrototypeShader*>(mgr.GetPrototypeShader(name, result));
    }
    // The caller owns the instance and hands it back with DestroyShader.
    Shader* Create(const char* name, Result* result)
    {
        return static_cast<Shader*>(mgr.CreateShader(name, result));
    }

    IBeamkitContext* context = nullptr;
    MgrEffects mgr;
};

TEST_F(ShaderClassTest, AClassIsBuiltOnDemandWithItsInterface)
{
    Result result;
    PrototypeShader* plastic = Prototype("Plastic", &result);
    ASSERT_NE(plastic, nullptr) << (result.GetMessages().empty() ? "" : result.GetMessages().back());
    // A second request gives the same object: the class is built once and then shared.
    EXPECT_EQ(plastic, Prototype("Plastic"));
    ASSERT_NE(plastic->GetInterface(), nullptr);
    EXPECT_EQ(plastic->GetInterfaceName(), "ISurface");
    EXPECT_TRUE(plastic->GetInterface()->HasMethod("Shade"));
    EXPECT_EQ(plastic->GetConstructorStatic(), "__ctor_Plastic");
    EXPECT_NE(plastic->GetPrototypeParameter("m_rLight"), nullptr);
    EXPECT_NE(plastic->GetPrototypeMember("m_fCache"), nullptr);
    // Inputs and plain members are kept apart: m_fCache is found as a member, but it is no
    // parameter.
    EXPECT_EQ(plastic->GetPrototypeParameter("m_fCache"), nullptr);
    ASSERT_NE(plastic->GetTemplate(), nullptr);
    // Shade is a method of instances and not a static one. The lookup answers with this fixed
    // text, not with an empty one, so a caller cannot test for emptiness.
    EXPECT_EQ(plastic->GetStaticMethodNameMangled("Shade"), "Undefined");
}

TEST_F(ShaderClassTest, ClassWideInputsAndTheStaticModule)
{
    PrototypeShader* utility = Prototype("Utility");
    ASSERT_NE(utility, nullptr);
    EXPECT_NE(utility->GetParameter("m_iTotalBudget"), nullptr);
    EXPECT_NE(utility->GetParameter("m_afCurve"), nullptr);
    EXPECT_NE(utility->GetMember("m_fScale"), nullptr);
    EXPECT_EQ(utility->GetStaticMethodNameMangled("Twice"), "Utility_Twice");
    EXPECT_TRUE(utility->SetParameter("m_iTotalBudget", 32));
    // No conversion takes place: an int input refuses a float, even though it took the int just
    // before.
    EXPECT_FALSE(utility->SetParameter("m_iTotalBudget", 1.5f));

    ClearLines();
    EXPECT_FALSE(utility->SetParameter("m_iNothing", 1.0f));
    EXPECT_FALSE(utility->SetParameter("m_iNothing", 1.0f, 0));
    const float values[] = {1.0f};
    EXPECT_FALSE(utility->SetParameter("m_iNothing", values, 1));
    // Three calls are refused but only two lines are expected, and only the first of them names
    // the input. The number of lines therefore does not tell how many calls failed.
    EXPECT_EQ(Debugs(), (std::vector<std::string>{"PrototypeShader::_SetParameter Parameter Not Found (m_iNothing)\n",
                                                  "PrototypeShader::_SetParameter Index Parameter Not Found\n"}));

    // Holds the code that belongs to the class and not to one instance: its static constructor and
    // its static methods, named after the class.
    ASSERT_NE(utility->GetStaticModule(), nullptr);
    const std::string printed = Print(utility->GetStaticModule());
    EXPECT_TRUE(Contains(printed, "__ctor_Utility")) << printed;
    EXPECT_TRUE(Contains(printed, "float Utility_Quad(")) << printed;
    // The class's own plain static calls are rewritten.
    EXPECT_TRUE(Contains(printed, "Utility_Twice(Utility_Twice(x))")) << printed;
}

TEST_F(ShaderClassTest, CallsThroughAClassNameBecomeCallsOfItsStaticFunctions)
{
    PrototypeShader* plastic = Prototype("Plastic");
    ASSERT_NE(plastic, nullptr);
    std::vector<IPrototypeShader*> called;
    struct Collect
    {
        bool On(IPrototypeShader* p)
        {
            list->push_back(p);
            return true;
        }
        // The visitor is handed a pointer to the collector, which in turn points to the list, so
        // both must live until the visit is over.
        std::vector<IPrototypeShader*>* list;
    } collect{&called};
    PrototypeShader::VisitorPrototypeShader visitor(&collect, &Collect::On);
    EXPECT_TRUE(plastic->VisitPrototypeShadersStatic(visitor));
    // Utility is the only class that Plastic calls by name, and it is reported once. Plastic
    // itself is not in the list.
    ASSERT_EQ(called.size(), 1u);
    EXPECT_EQ(called.front(), Prototype("Utility"));
}

TEST_F(ShaderClassTest, InstancesNameTheirFunctionsAfterTheirKeys)
{
    Result result;
    Shader* plastic = Create("Plastic", &result);
    ASSERT_NE(plastic, nullptr);
    const std::string key = plastic->GetKey().ToString();
    EXPECT_EQ(plastic->GetNameMangled(), key);
    // Class, method and key together make the name, so two instances of one class can sit in the
    // same program without a clash. The second instance below proves that the keys differ.
    EXPECT_EQ(plastic->GetMethodMangled("Shade"), "Plastic_Shade" + key);
    EXPECT_EQ(plastic->GetConstructor(), "__ctor_" + key);
    // An unknown method gives this fixed text, which looks like a name; HasMethod is the way to
    // ask whether it exists.
    EXPECT_EQ(plastic->GetMethodMangled("Nothing"), "MethodNotFound");
    EXPECT_FALSE(plastic->HasMethod("Nothing"));
    EXPECT_EQ(plastic->GetShaderType(), IShader::kShaderType_Shader);
    EXPECT_EQ(plastic->GetName(), "Plastic");
    EXPECT_EQ(plastic->GetClassName(), "Plastic");
    EXPECT_EQ(plastic->GetInterfaceName(), "ISurface");
    Shader* other = Create("Plastic", &result);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->GetMethodMangled("Shade"), plastic->GetMethodMangled("Shade"));
    mgr.DestroyShader(other);

    // Run-time type tests work from outside the library.
    IShader* asInterface = plastic;
    // The cast from the interface needs the type information of the concrete class to be visible
    // here, across the library's border. The cast to a type that the object is not has to give
    // null.
    EXPECT_EQ(dynamic_cast<Shader*>(asInterface), plastic);
    EXPECT_EQ(dynamic_cast<IShaderWrapper*>(asInterface), nullptr);
    mgr.DestroyShader(plastic);
}

TEST_F(ShaderClassTest, AnInstanceBecomesCompleteWhenItsInterfaceInputIsConnected)
{
    Result result;
    Shader* plastic = Create("Plastic", &result);
    ASSERT_NE(plastic, nullptr);
    // Without its light the instance exists but has no code. Creation succeeds all the same.
    EXPECT_EQ(plastic->GetClassModule(), nullptr);
    EXPECT_FALSE(plastic->IsComplete(nullptr));
    // IsComplete was given no result, so this message stems from the creation, which checks
    // completeness and records why it fails without failing itself.
    ASSERT_FALSE(result.GetMessages().empty());
    EXPECT_EQ(result.GetMessages().back(), "Shader::IsComplete() failed for Parameter: m_rLight");

    struct Counter
    {
        bool On(IShader*)
        {
            ++count;
            return true;
        }
        int count = 0;
    } counter;
    // The listener points at a local counter. The shader is destroyed before the test ends, so it
    // cannot call a counter that is gone.
    IShader::ListenerShader listener(&counter, &Counter::On);
    plastic->AddListenerChangeStructure(listener);

    Shader* light = Create("PointLight", &result);
    ASSERT_NE(light, nullptr);
    // The light has no input that must be connected, so it is complete and has its module from the
    // start.
    EXPECT_NE(light->GetClassModule(), nullptr);
    Result connect;
    // The cast to the interface picks the overload for shader inputs; connecting the light is the
    // step that completes the instance.
    EXPECT_TRUE(plastic->SetParameter(&connect, "m_rLight", static_cast<IShader*>(light)))
        << (connect.GetMessages().empty() ? "" : connect.GetMessages().front()) << ::testing::PrintToString(log.Texts());
    EXPECT_TRUE(plastic->IsComplete(nullptr));
    EXPECT_NE(plastic->GetClassModule(), nullptr);
    // At least one: the test requires a notice of the change but does not fix how many a single
    // connection causes.
    EXPECT_GE(counter.count, 1);
    // The shader that refers to the light goes first, the light after it.
    mgr.DestroyShader(plastic);
    mgr.DestroyShader(light);
}

// A leaf with a coordinate and no interface input: it is made unnamed (a material names its
// channels after making its shaders), and only a compile refuses it while it has no name.
TEST_F(ShaderClassTest, ALeafWithACoordinateIsMadeAndCompilesOnlyOnceItIsNamed)
{
    Result added;
    // This form takes the source text itself in place of a file's name. The class has one
    // coordinate, which has no name yet.
    ASSERT_TRUE(mgr.AddLibrary("lib", "class L { coord vec3 m_vUV; void Shade() { float a = 1.0; } }\n", &added));
    Result made;
    Shader* leaf = Create("L", &made);
    ASSERT_NE(leaf, nullptr) << ::testing::PrintToString(made.GetMessages());
    EXPECT_EQ(leaf->GetClassModule(), nullptr);
    // Two messages, and yet the instance was made: the first gives the cause, the second the input
    // at which the completeness check stopped.
    EXPECT_EQ(made.GetMessages(), (std::vector<std::string>{"Coordinate \"m_vUV\" has no name set.\n",
                                                            "Shader::IsComplete() failed for Coord: m_vUV"}));

    // A graph can be acquired while the shader is still incomplete; nothing is refused before it
    // is compiled.
    IGraph* graph = leaf->AcquireGraphRay();
    ASSERT_NE(graph, nullptr);
    Result early;
    EXPECT_FALSE(graph->Compile(&early));
    const std::vector<std::string>& why = early.GetMessages();
    // Searched for anywhere in the list, as the compile may add messages of its own around this
    // one.
    EXPECT_NE(std::find(why.begin(), why.end(), "Coordinate \"m_vUV\" has no name set.\n"), why.end())
        << ::testing::PrintToString(why);

    Result named;
    // Naming the coordinate is enough: the shader is complete and has its class module at once,
    // without being made anew.
    ASSERT_TRUE(leaf->SetCoord(&named, "m_vUV", "FrontUVQ")) << ::testing::PrintToString(named.GetMessages());
    EXPECT_TRUE(leaf->IsComplete(nullptr));
    EXPECT_NE(leaf->GetClassModule(), nullptr);
    Result compiled;
    // The graph acquired before the naming now compiles, so it looks at the shader's present state
    // and keeps nothing of its earlier refusal.
    EXPECT_TRUE(graph->Compile(&compiled)) << ::testing::PrintToString(compiled.GetMessages());
    // The acquired graph is given back before its shader is destroyed.
    EXPECT_TRUE(leaf->ReleaseGraphRay());
    mgr.DestroyShader(leaf);
}

// Each form of SetParameter against the corpus class's inputs.
struct SetCase
{
    // One call of SetParameter on an instance of Plastic, with what it must return and what it
    // must write. The function gets the shader through its interface, so overloads are chosen as
    // an outside caller would choose them.
    const char* name;
    std::function<bool(IShader*, Result*)> set;
    bool accepted;
    std::string consoleLine; // expected error line on the context console, empty for none
};

// Builds the whole console line, with its line break. For the message "Can't set parameter" and
// m_iSamples it reads: Parameter error "Can't set parameter" parameter:"m_iSamples"
// class:"Plastic". The class is fixed because all cases use that one.
std::string ParameterError(const char* message, const char* parameter)
{
    return std::string("Parameter error \"") + message + "\" parameter:\"" + parameter + "\" class:\"Plastic\"\n";
}

const Matrix44f kIdentity;
// Exactly as many values as m_afWeights has entries: index 2 is accepted and index 3 is refused.
const float kWeights[] = {0.25f, 0.5f, 0.75f};
// Five values for an array of three. The whole call must be refused, not cut down to the part that
// fits.
const float kTooMany[] = {1, 2, 3, 4, 5};
const Vector3f kPoints[] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0)};
const int kCounts[] = {1, 2};

// The cases run in this order on one shared instance. Accepted ones cover the plain, indexed and
// array forms. Refused ones show that types are not converted (an int array does not go into a
// float array), that the index has to lie inside the array, and that unknown names are told apart
// from unsuitable values by "find" against "set". An unknown shader input is the exception: it is
// refused without a console line, and its message goes to the Result instead.
const std::vector<SetCase> kSetCases = {
    {"float", [](IShader* s, Result* r) { return s->SetParameter(r, "m_fRoughness", 0.25f); }, true, ""},
    {"vec3", [](IShader* s, Result* r) { return s->SetParameter(r, "m_vColor", Vector3f(1, 2, 3)); }, true, ""},
    {"int", [](IShader* s, Result* r) { return s->SetParameter(r, "m_iSamples", 8); }, true, ""},
    {"bool", [](IShader* s, Result* r) { return s->SetParameter(r, "m_bTwoSided", true); }, true, ""},
    {"vec2", [](IShader* s, Result* r) { return s->SetParameter(r, "m_vScale", Vector2f(2, 3)); }, true, ""},
    {"vec4", [](IShader* s, Result* r) { return s->SetParameter(r, "m_vTint", Vector4f(1, 0, 0, 1)); }, true, ""},
    {"ivec2", [](IShader* s, Result* r) { return s->SetParameter(r, "m_iRange", Vector2i(1, 2)); }, true, ""},
    {"indexed float", [](IShader* s, Result* r) { return s->SetParameter(r, "m_afWeights", 0.5f, 2); }, true, ""},
    {"float array", [](IShader* s, Result* r) { return s->SetParameter(r, "m_afWeights", kWeights, 3); }, true, ""},
    {"mat4", [](IShader* s, Result* r) { return s->SetParameter(r, "m_mTransform", kIdentity); }, true, ""},
    {"mat3", [](IShader* s, Result* r) { return s->SetParameter(r, "m_mBasis", Matrix33f()); }, true, ""},
    {"ivec3", [](IShader* s, Result* r) { return s->SetParameter(r, "m_iCell", Vector3i(1, 2, 3)); }, true, ""},
    {"ivec4", [](IShader* s, Result* r) { return s->SetParameter(r, "m_iMask", Vector4i(1, 0, 1, 0)); }, true, ""},
    {"sampler2D", [](IShader* s, Result* r) { return s->SetParameter(r, "m_tTexture", BKtexture(nullptr)); }, true, ""},
    {"indexed vec3", [](IShader* s, Result* r) { return s->SetParameter(r, "m_avPoints", Vector3f(1, 1, 1), 1); }, true, ""},
    {"vec3 array", [](IShader* s, Result* r) { return s->SetParameter(r, "m_avPoints", kPoints, 2); }, true, ""},
    {"indexed int", [](IShader* s, Result* r) { return s->SetParameter(r, "m_aiCounts", 7, 0); }, true, ""},
    {"int array", [](IShader* s, Result* r) { return s->SetParameter(r, "m_aiCounts", kCounts, 2); }, true, ""},
    {"int array into a float array", [](IShader* s, Result* r) { return s->SetParameter(r, "m_afWeights", kCounts, 2); },
     false, ParameterError("Can't set indexed parameter", "m_afWeights")},
    {"wrong type", [](IShader* s, Result* r) { return s->SetParameter(r, "m_iSamples", 1.5f); }, false,
     ParameterError("Can't set parameter", "m_iSamples")},
    {"wrong type matrix", [](IShader* s, Result* r) { return s->SetParameter(r, "m_fRoughness", kIdentity); }, false,
     ParameterError("Can't set parameter", "m_fRoughness")},
    {"index out of range", [](IShader* s, Result* r) { return s->SetParameter(r, "m_afWeights", 0.5f, 3); }, false,
     ParameterError("Can't set indexed parameter", "m_afWeights")},
    {"array too long", [](IShader* s, Result* r) { return s->SetParameter(r, "m_afWeights", kTooMany, 5); }, false,
     ParameterError("Can't set indexed parameter", "m_afWeights")},
    {"unknown name", [](IShader* s, Result* r) { return s->SetParameter(r, "m_fNothing", 1.0f); }, false,
     ParameterError("Can't find parameter", "m_fNothing")},
    {"unknown indexed name", [](IShader* s, Result* r) { return s->SetParameter(r, "m_fNothing", 1.0f, 0); }, false,
     ParameterError("Can't find indexed parameter", "m_fNothing")},
    {"unknown array name", [](IShader* s, Result* r) { return s->SetParameter(r, "m_fNothing", kWeights, 3); }, false,
     ParameterError("Can't find indexed parameter", "m_fNothing")},
    {"unknown shader input", [](IShader* s, Result* r) { return s->SetParameter(r, "m_rNothing", static_cast<IShader*>(nullptr)); },
     false, ""},
};

TEST_F(ShaderClassTest, SetParameterForms)
{
    Result made;
    Shader* plastic = Create("Plastic", &made);
    ASSERT_NE(plastic, nullptr);
    for (const SetCase& c : kSetCases)
    {
        // Adds the case's name to any failure below, since all cases share the same lines of code.
        SCOPED_TRACE(c.name);
        // Errors of the previous case would otherwise be counted against this one.
        ClearLines();
        Result result;
        EXPECT_EQ(c.set(plastic, &result), c.accepted);
        // A refused call must write exactly the one expected line, as the whole list is compared.
        // In the other branch the first line is read only if the check fails, and then there is
        // one.
        if (c.consoleLine.empty())
            EXPECT_TRUE(Errors().empty()) << Errors().front();
        else
            EXPECT_EQ(Errors(), std::vector<std::string>{c.consoleLine});
    }
    Result result;
    // Looks at the Result, which the table does not cover: this form reports there, and in other
    // words than the value forms.
    EXPECT_FALSE(plastic->SetParameter(&result, "m_rNothing", static_cast<IShader*>(nullptr)));
    EXPECT_EQ(result.GetMessages(), (std::vector<std::string>{"Can't get parameter m_rNothing of the shader Plastic\n"}));
    mgr.DestroyShader(plastic);
}

TEST_F(ShaderClassTest, FailingClassesReportWhy)
{
    Result load;
    // Loading succeeds although the file holds classes that cannot be built. Classes are built on
    // demand, so each failure appears only when its class is asked for.
    ASSERT_TRUE(mgr.AddLibrary("corpus_broken.kfx", &load)) << ::testing::PrintToString(load.GetMessages());

    Result result;
    EXPECT_EQ(mgr.GetPrototypeShader("Incomplete", &result), nullptr);
    EXPECT_EQ(result.GetMessages(),
              (std::vector<std::string>{"Class \"Incomplete\" is missing implementation of method \"Shade\" from interface "
                                        "\"ISurface\"\n"}));

    Result unknown;
    ClearLines();
    EXPECT_EQ(mgr.GetPrototypeShader("UnknownInterface", &unknown), nullptr);
    // A missing interface is reported on the console alone; the Result stays empty, so a caller
    // that reads only its messages learns nothing but the null.
    EXPECT_TRUE(unknown.GetMessages().empty());
    EXPECT_EQ(Debugs(), (std::vector<std::string>{"Failed to find interface INowhere while initializing PrototypeShader "
                                                  "UnknownInterface.\n"}));

    Result missing;
    EXPECT_EQ(mgr.GetPrototypeShader("NoSuchStatic", &missing), nullptr);
    ASSERT_FALSE(missing.GetMessages().empty());
    // Only the first message is checked and only in part, which leaves room for text around it.
    EXPECT_TRUE(Contains(missing.GetMessages().front(), "Class \"Utility\" has no static method named \"Missing\"."))
        << missing.GetMessages().front();

    // A class calling its own static methods through its name builds.
    Result self;
    PrototypeShader* selfStatic = Prototype("SelfStatic", &self);
    ASSERT_NE(selfStatic, nullptr) << (self.GetMessages().empty() ? "" : self.GetMessages().front());
    // Calls such as SelfStatic.Half(SelfStatic.Half(x)) have to be rewritten at both levels, the
    // inner one as well as the outer.
    EXPECT_TRUE(Contains(Print(selfStatic->GetStaticModule()), "SelfStatic_Half(SelfStatic_Half(x))"));

    // Two classes calling each other's static methods are refused instead of building forever.
    Result cycle;
    // Building either class would need the other one finished first. The cycle is detected and
    // ends in a null and a message.
    EXPECT_EQ(mgr.GetPrototypeShader("CycleA", &cycle), nullptr);
    ASSERT_FALSE(cycle.GetMessages().empty());
    EXPECT_TRUE(Contains(cycle.GetMessages().front(), "call each other's static methods")) << cycle.GetMessages().front();

    Result classArray;
    EXPECT_EQ(mgr.GetPrototypeShader("ClassWideClassArray", &classArray), nullptr);
    // PrintToString puts a backslash before each quote inside a message, so the expected text has
    // to contain the backslashes too.
    EXPECT_TRUE(Contains(::testing::PrintToString(classArray.GetMessages()),
                         "Class \\\"ClassWideClassArray\\\": the class-wide input array \\\"m_arOthers\\\" must name an interface"))
        << ::testing::PrintToString(classArray.GetMessages());
}

TEST_F(ShaderClassTest, ThePrintedClassCodeCompilesAndLinks)
{
    Result result;
    Shader* plastic = Create("Plastic", &result);
    Shader* light = Create("PointLight", &result);
    ASSERT_NE(plastic, nullptr);
    ASSERT_NE(light, nullptr);
    // Without the light, Plastic would be incomplete and have no class module to collect.
    ASSERT_TRUE(plastic->SetParameter(&result, "m_rLight", static_cast<IShader*>(light)));

    // Made without a parent and deleted by this test once it has been printed.
    Module* module = Module::Create(nullptr);
    // The class-wide code of all three classes goes in first, then the code of the two instances.
    // Utility is needed because Plastic calls its static methods.
    ASSERT_TRUE(Prototype("Utility")->CollectShader(module));
    ASSERT_TRUE(Prototype("PointLight")->CollectShader(module));
    ASSERT_TRUE(Prototype("Plastic")->CollectShader(module));
    ASSERT_TRUE(light->CollectShader(module));
    ASSERT_TRUE(plastic->CollectShader(module));
    // As a graph does: every function is declared before the definitions, so their order is free.
    const std::vector<FunctionDefinition*> definitions = module->GetFunctionDefinitions();
    // Runs over a copy of the list taken beforehand, so adding to the module cannot disturb the
    // loop. Each prototype is cloned into the module, so the declaration and the definition do not
    // share one node.
    for (FunctionDefinition* definition : definitions)
        module->AddFunctionDeclaration(static_cast<FunctionPrototype*>(definition->GetFunctionPrototype()->Clone(module)));
    const std::string printed = Print(module);
    // The printed text is a string of its own, so nothing below needs the module any longer.
    delete module;
    // Adds the two entry points that the collected classes lack. In main both constructors run
    // before Shade is called, the light's first, because Plastic refers to the light.
    const std::string source = printed + "void setup()\n{\n\tbk_OutputRayCount = 1;\n}\nvoid main()\n{\n\t" +
                               light->GetConstructor() + "();\n\t" + plastic->GetConstructor() + "();\n\tvec3 c = " +
                               plastic->GetMethodMangled("Shade") + "(vec3(0.0, 0.0, 1.0));\n}\n";
    // Hides the fixture's console log of the same name for the rest of this test.
    std::string log;
    BKprogram program = ParameterTests::LinkFrameProgram(source, log);
    // A failure shows the linker's log together with the full source, since that source exists
    // nowhere else. The check does not stop the test, so the shaders are still destroyed and the
    // program is deleted only if there is one.
    EXPECT_NE(program, nullptr) << log << "\n" << source;
    if (program)
        bkDeleteProgram(program);
    mgr.DestroyShader(plastic);
    mgr.DestroyShader(light);
}

}
}
