/*
 * Tests inputs that hold shaders, single and in arrays, and the reference one graph keeps to such
 * an array. Inputs are built from declarations parsed out of kLibrary, connected to shader
 * doubles, and asked to rewrite small shader texts so that calls on the input become calls on the
 * connected shader's functions. The manager double records which shaders it makes and destroys,
 * and a counting listener records structure changes; together they show who owns a shader and when
 * a change is announced. Refusals are compared word for word, in the shared result or among the
 * console lines.
 */
#include "core/Result.h"
#include "effects/language/BkslParser.h"
#include "effects/language/Declaration.h"
#include "effects/language/Module.h"
#include "effects/language/Statement.h"
#include "effects/language/String.h"
#include "effects/parameters/ParameterInterfaceArray.h"
#include "effects/parameters/ParameterInterfaceSingle.h"
#include "effects/parameters/ReferenceParameterInterfaceArray.h"
#include "effects/parameters/tests/RecordingPrimitive.h"
#include "effects/parameters/tests/ShaderDoubles.h"
#include "effects/parameters/tests/ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Corvane::Effects {
namespace {

using ParameterTests::FakeShader;
using ParameterTests::FakeShaderMgr;
using ParameterTests::ShaderModule;

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The effect library whose declarations the inputs are made from.
const char* const kLibrary = R"(interface Light { vec3 Shade(vec3 P); void Touch(); }
class Scene {
  input Light sun;
  input Light lamp = PointLight();
  input PointLight point;
  input Light lights[];
  input Light fixed[2];
  input Light many[] = PointLight();
  input Light listed[] = PointLight[](PointLight(), SpotLight());
  input Light pair[3] = PointLight[](PointLight(), SpotLight());
  input Light odd = 3;
  input Light broken[] = PointLight[](PointLight(), 2);
}
)";

// Each test gets its own manager, library and result, so key numbers start again: the first input
// a test makes has names ending in k1, and the first shader the manager makes is number 1.
class InterfaceInputTest : public ParameterTests::ContextTest
{
public:
    // A fatal assertion cannot be used in a constructor, so the outcome of parsing is only stored
    // here and checked in SetUp.
    InterfaceInputTest() : library(Module::Create(nullptr))
    {
        std::vector<std::string> errors;
        parsed = BkslParser::Parse(library, errors, _source, kLibrary, 1);
        mgr.classes["PointLight"] = {"Light", {"Shade", "Touch"}};
        mgr.classes["SpotLight"] = {"Light", {"Shade", "Touch"}};
        mgr.classes["Lamp"] = {"Lamp", {"Shade"}};
        // A method beyond those the interface Light declares.
        mgr.classes["PointLight"].methods.insert("Extra");
        // Set takes no result of its own; its refusals go to the one the manager holds.
        mgr.SetResult(&result);
    }
    // The inputs are locals of the test bodies, so they are gone before the library whose
    // declarations they were made from.
    ~InterfaceInputTest() override { delete library; }

    void SetUp() override
    {
        ContextTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no test works with a
        // library that was only partly parsed.
        ASSERT_TRUE(parsed);
    }

    // Finds a member of class Scene by name. A wrong name marks the test as failed but does not
    // stop it, and the caller then goes on with null.
    const VariableDeclaration* Decl(const std::string& name)
    {
        for (const VariableDeclaration* member : library->GetClassDefinition("Scene")->GetMemberVariables())
        {
            if (member->GetIdentifier()->GetString() == name)
                return member;
        }
        ADD_FAILURE() << "no input " << name;
        return nullptr;
    }
    const InterfaceDefinition* LightInterface() { return library->GetInterfaceDefinition("Light"); }

    // The input is returned even when Init was expected to fail, so its destruction after a failed
    // Init is exercised as well.
    std::unique_ptr<ParameterInterfaceSingle> Single(const std::string& name, bool expectInit = true)
    {
        auto parameter = std::make_unique<ParameterInterfaceSingle>();
        EXPECT_EQ(parameter->Init(&mgr, Decl(name), "prefix", &result), expectInit);
        return parameter;
    }
    // length: the declared length the prototype passes, 0 for none.
    std::unique_ptr<ParameterInterfaceArray> Array(const std::string& name, int length, bool expectInit = true)
    {
        // All array declarations in kLibrary use the interface Light, so it can be passed for each
        // of them.
        auto parameter = std::make_unique<ParameterInterfaceArray>();
        EXPECT_EQ(parameter->Init(&mgr, Decl(name), LightInterface(), name, "prefix", length, &result), expectInit);
        return parameter;
    }

    // Counts calls and accepts them all; which input fired is not recorded.
    bool Fired(IParameter*)
    {
        ++fired;
        return true;
    }
    IParameter::Listener Counter() { return IParameter::Listener(this, &InterfaceInputTest::Fired); }

    // Declared first: the shaders it still owns go after the inputs that listen to them.
    FakeShaderMgr mgr;
    // Tests empty it by assignment, which keeps the address the manager was given.
    Result result;
    // Owned, and deleted in the destructor.
    Module* library;
    bool parsed = false;
    int fired = 0;

private:
    // Declared last but still initialised before the constructor's body, where Parse reads it.
    const std::string _source = "Scene.kfx";
};

// ---- single inputs -------------------------------------------------------------------------------

TEST_F(InterfaceInputTest, SingleInputConnectsShadersByClassOrInterfaceName)
{
    auto sun = Single("sun");
    EXPECT_EQ(sun->GetClass(), IParameter::kClass_Interface);
    EXPECT_EQ(sun->GetType(), "Light");
    EXPECT_EQ(sun->GetTypeSpecifier(), kType_UserDefined);
    EXPECT_EQ(sun->GetInterfaceNameMangled(), "ParameterInterfaceSingle_k1");
    EXPECT_EQ(sun->GetIndexName(), "ParameterInterfaceSingle_k1_Index");
    // Starts as a non-null pointer that is never followed, so the null seen afterwards must have
    // been written by Get.
    IShader* out = reinterpret_cast<IShader*>(1);
    EXPECT_TRUE(sun->Get(out));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(sun->IsComplete(nullptr));

    auto counter = Counter();
    sun->AddListenerChangeStructure(counter);
    // The class name Other fits nothing; the shader is accepted for its interface Light.
    FakeShader byInterface("Other", "Light", {"Shade"});
    EXPECT_TRUE(sun->Set(&byInterface));
    EXPECT_TRUE(sun->Set(&byInterface));
    // Two calls, one change: setting the shader already connected succeeds without announcing
    // anything.
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(sun->IsComplete(nullptr));
    // The input listens for deletion and for structure changes, and setting the shader twice has
    // not registered it twice.
    EXPECT_EQ(byInterface.listenersDelete.size(), 1u);
    EXPECT_EQ(byInterface.listenersStructure.size(), 1u);

    // Index 0 is the only element.
    EXPECT_FALSE(sun->Set(&byInterface, 1));
    EXPECT_FALSE(sun->Get(out, 1));
    EXPECT_TRUE(sun->Get(out, 0));
    EXPECT_EQ(out, &byInterface);

    // The point input is declared with a class: a shader of that class fits whatever its interface.
    auto point = Single("point");
    FakeShader byClass("PointLight", "Emitter", {"Shade"});
    EXPECT_TRUE(point->Set(&byClass));

    // A structure change of the connected shader is the input's too.
    EXPECT_TRUE(byInterface.ChangeStructure());
    // The count goes from 1 to 2 through the shader's own change; disconnecting below makes it 3
    // and takes both listeners off the shader.
    EXPECT_EQ(fired, 2);
    EXPECT_TRUE(sun->Set(static_cast<IShader*>(nullptr)));
    EXPECT_TRUE(byInterface.listenersDelete.empty());
    EXPECT_TRUE(byInterface.listenersStructure.empty());
    EXPECT_EQ(fired, 3);
}

TEST_F(InterfaceInputTest, SingleInputRefusesAMismatchedShaderWithTheMessage)
{
    auto sun = Single("sun");
    FakeShader first("PointLight", "Light", {"Shade"});
    ASSERT_TRUE(sun->Set(&first));
    // Neither its class Lamp nor its interface Emitter is the Light the input was declared with.
    FakeShader lamp("Lamp", "Emitter", {"Shade"});
    EXPECT_FALSE(sun->Set(&lamp));
    ASSERT_EQ(result.GetMessages().size(), 1u);
    EXPECT_EQ(result.GetMessages()[0], "Input type mismatch. Expected \"Light\" but got \"Emitter::Lamp\"\n");
    IShader* out = nullptr;
    sun->Get(out);
    // The refusal came before the old connection was touched.
    EXPECT_EQ(out, &first);

    // Without a current result the refusal stays silent.
    mgr.SetResult(nullptr);
    EXPECT_FALSE(sun->Set(&lamp));
    // Still the one message from the first refusal.
    EXPECT_EQ(result.GetMessages().size(), 1u);
}

TEST_F(InterfaceInputTest, SingleInputOwnsOnlyTheShaderItsInitializerMade)
{
    auto lamp = Single("lamp");
    // Init itself made the shader from the initializer PointLight().
    ASSERT_EQ(mgr.created, std::vector<std::string>{"PointLight"});
    EXPECT_TRUE(lamp->IsDefault());
    EXPECT_TRUE(lamp->IsDefault(0));
    // Index 0 is the only element, so any other answers false.
    EXPECT_FALSE(lamp->IsDefault(1));

    // Replacing the default destroys it; replacing a host shader does not.
    FakeShader host("SpotLight", "Light", {"Shade"});
    ASSERT_TRUE(lamp->Set(&host));
    // The manager numbers its shaders from 1, and destroyed lists those numbers: the default went
    // as soon as the host shader took its place.
    EXPECT_EQ(mgr.destroyed, std::vector<int>{1});
    EXPECT_FALSE(lamp->IsDefault());
    ASSERT_TRUE(lamp->Set(static_cast<IShader*>(nullptr)));
    // Still only number 1: disconnecting neither destroyed the host shader nor destroyed the
    // default a second time.
    EXPECT_EQ(mgr.destroyed, std::vector<int>{1});

    // Shutting down destroys a default still connected, and gives the key back.
    auto other = Single("lamp");
    // The first default is gone and the second input has just made its own, which leaves one
    // alive.
    EXPECT_EQ(mgr.Live(), 1u);
    other.reset();
    EXPECT_EQ(mgr.Live(), 0u);
    lamp.reset();
    // Both inputs have returned their keys, including the one that had lost its default long
    // before.
    EXPECT_TRUE(mgr.keys.live.empty());
}

TEST_F(InterfaceInputTest, SingleInputInitFailsOnAnInitializerThatMakesNoShader)
{
    // With the class unknown to the manager, the initializer has nothing to create.
    mgr.classes.erase("PointLight");
    auto lamp = Single("lamp", false);
    EXPECT_EQ(Lines(), std::vector<std::string>{"ParameterInterfaceSingle::_InitInitializer Create Shader\n"});
    // The input still exists here, so the failed Init itself has given the key back, not the
    // destructor.
    EXPECT_TRUE(mgr.keys.live.empty());

    // An initializer that is no constructor call is reported and never used as one.
    ClearLines();
    // Its initializer is the number 3. Init reports this through an assertion and fails instead of
    // treating the constant as a call.
    auto odd = Single("odd", false);
    ASSERT_FALSE(asserts.reports.empty());
    EXPECT_EQ(asserts.reports[0].expression, "_pDecl->GetInitializer()->GetClass() == kClass_FunctionCall");
    EXPECT_TRUE(mgr.created.empty());
}

TEST_F(InterfaceInputTest, DeletingTheConnectedShaderEmptiesTheInput)
{
    auto sun = Single("sun");
    auto counter = Counter();
    sun->AddListenerChangeStructure(counter);
    {
        // The shader dies at the end of this block while the input lives on, so the input must
        // drop its pointer when told of the deletion.
        FakeShader shader("PointLight", "Light", {"Shade"});
        ASSERT_TRUE(sun->Set(&shader));
    }
    // One announcement for connecting and one for the deletion.
    EXPECT_EQ(fired, 2);
    IShader* out = nullptr;
    sun->Get(out);
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(sun->IsComplete(nullptr));
}

TEST_F(InterfaceInputTest, SingleInputConstructorCallsTheConnectedShadersConstructor)
{
    auto sun = Single("sun");
    ShaderModule shader("void f() { }\n");
    CompoundStatement* body = shader.module->GetFunctionDefinitions()[0]->GetCompoundStatement();
    // The 4 is the shader's number, which shows up again in the constructor name expected below.
    FakeShader plain("PointLight", "Light", {"Shade"}, 4);
    ASSERT_TRUE(sun->Set(&plain));
    EXPECT_TRUE(sun->CollectConstructor(body));
    // A shader without a constructor adds no statement, and that counts as success.
    EXPECT_EQ(body->GetCountStatements(), 0);
    plain.hasConstructor = true;
    EXPECT_TRUE(sun->CollectConstructor(body));
    EXPECT_TRUE(Contains(shader.Print(), "\t__ctor_PointLight4();\n")) << shader.Print();
}

// PointLight7_Shade plays the part of the code the connected shader would bring along; its 7 must
// match the number given to the double. Nothing declares sun, so the text links only once the call
// has been rewritten.
const char* const kSingleCaller = R"(vec3 PointLight7_Shade(vec3 P)
{
	return P * 2.0;
}
void setup()
{
	bk_OutputRayCount = 1;
}
void main()
{
	vec3 c = sun.Shade(vec3(1.0));
	accumulate(0, vec4(c, 1.0));
}
)";

TEST_F(InterfaceInputTest, SingleInputRewritesMethodCallsToTheConnectedShader)
{
    auto sun = Single("sun");
    FakeShader shader("PointLight", "Light", {"Shade"}, 7);
    ParameterTests::FakeInterface light;
    light.methods = {"Shade", "Touch"};
    // The method is looked up in this interface as well as in the shader, so the double needs one.
    shader.prototype.interface = &light;
    ASSERT_TRUE(sun->Set(&shader));

    ShaderModule module(kSingleCaller);
    auto delegate = module.walker.Delegate();
    ASSERT_TRUE(sun->VisitTransformations(delegate));
    // A single input asks for one walk, over method calls.
    EXPECT_EQ(module.walker.offered, std::vector<Class>{kClass_FunctionSelection});
    EXPECT_TRUE(sun->CollectShader(module.module));
    const std::string printed = module.Print();
    EXPECT_TRUE(Contains(printed, "vec3 c = PointLight7_Shade(vec3(1.0));")) << printed;
    std::string log;
    // Linking shows that the new name really meets the function in the text, with fitting
    // arguments.
    BKprogram program = ParameterTests::LinkFrameProgram(printed, log);
    EXPECT_NE(program, nullptr) << log << printed;
}

TEST_F(InterfaceInputTest, SingleInputRewriteFailsForMethodsNobodyAnswers)
{
    auto sun = Single("sun");
    ParameterTests::FakeInterface light;
    light.methods = {"Shade"};
    struct Case
    {
        const char* code;
        // The line reported is one more than the line in the code string: a call on its first line
        // is reported at 2, one on its second at 3.
        const char* message;
    };
    // The interface is checked when the input is declared with it; else the class.
    const Case cases[] = {
        {"void main() { sun.Evaluate(1.0); }\n", "Parameters.kfx:2: Interface \"Light\" has no method named \"Evaluate\".\n"},
        {"void main() {\n sun.Touch(); }\n", "Parameters.kfx:3: Class \"PointLight\" has no method named \"Touch\".\n"},
    };
    FakeShader shader("PointLight", "Light", {"Shade", "Evaluate"});
    // Now the shader has only Shade, while the interface gains Touch below. Evaluate therefore
    // fails at the interface, and Touch passes it and fails at the class, giving the two different
    // messages.
    shader.methods.erase("Evaluate");
    light.methods.insert("Touch");
    shader.prototype.interface = &light;
    ASSERT_TRUE(sun->Set(&shader));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        ShaderModule module(c.code);
        // Emptied for every case, so that exactly one message can be demanded.
        result = Result();
        auto delegate = module.walker.Delegate();
        EXPECT_FALSE(sun->VisitTransformations(delegate));
        ASSERT_EQ(result.GetMessages().size(), 1u);
        EXPECT_EQ(result.GetMessages()[0], c.message);
    }

    // Without a connected shader the rewrite fails; calls on other names are left alone.
    ASSERT_TRUE(sun->Set(static_cast<IShader*>(nullptr)));
    ShaderModule calls("void main() { sun.Shade(vec3(1.0)); }\n");
    auto delegate = calls.walker.Delegate();
    EXPECT_FALSE(sun->VisitTransformations(delegate));
    ShaderModule others("void main() { moon.Shade(vec3(1.0)); }\n");
    auto other = others.walker.Delegate();
    // The input is still empty here, yet the walk succeeds because moon is not its name.
    EXPECT_TRUE(sun->VisitTransformations(other));
}

// ---- array inputs --------------------------------------------------------------------------------

TEST_F(InterfaceInputTest, ArrayInputStartsWithOneEmptyResizableElement)
{
    auto lights = Array("lights", 0);
    // The declaration gives no length, and the array then starts with one element, not none.
    EXPECT_EQ(lights->GetLength(), 1);
    EXPECT_TRUE(lights->IsResizable());
    EXPECT_TRUE(lights->IsArray());
    EXPECT_EQ(lights->GetType(), "Light");
    EXPECT_EQ(lights->GetInterfaceNameMangled(), "ParameterInterfaceArray_k1");
    EXPECT_EQ(lights->GetCountName(), "ParameterInterfaceArray_k1_Count");
    EXPECT_EQ(lights->GetIndexName(), "ParameterInterfaceArray_k1_Index");
    // Without an initializer the element is empty, and an empty element is not a default.
    EXPECT_FALSE(lights->IsDefault(0));
    EXPECT_FALSE(lights->IsComplete(nullptr));

    auto fixed = Array("fixed", 2);
    EXPECT_EQ(fixed->GetLength(), 2);
    EXPECT_FALSE(fixed->IsResizable());
    EXPECT_FALSE(fixed->SetLength(3));
    // The refused call has left the length alone.
    EXPECT_EQ(fixed->GetLength(), 2);
}

TEST_F(InterfaceInputTest, ArrayInitializersMakeOwnedDefaults)
{
    // One class for every element.
    auto many = Array("many", 0);
    // The open array has one element, so its single constructor call makes one shader.
    EXPECT_EQ(mgr.created, std::vector<std::string>{"PointLight"});
    auto three = std::make_unique<ParameterInterfaceArray>();
    // Forgets the shader made above, so the next checks see only what follows.
    mgr.created.clear();
    ASSERT_TRUE(three->Init(&mgr, Decl("fixed"), LightInterface(), "fixed", "", 2, &result));
    // The declaration named fixed has no initializer, so neither of its two elements gets a
    // shader.
    EXPECT_TRUE(mgr.created.empty());

    // One constructor per element; an open array takes the list's length.
    auto listed = Array("listed", 0);
    // Created in list order, which gives element 0 number 1's class and element 1 the SpotLight.
    EXPECT_EQ(mgr.created, (std::vector<std::string>{"PointLight", "SpotLight"}));
    EXPECT_EQ(listed->GetLength(), 2);
    EXPECT_TRUE(listed->IsDefault(0));
    EXPECT_TRUE(listed->IsDefault(1));
    // An index past the end answers false instead of failing.
    EXPECT_FALSE(listed->IsDefault(2));

    // A fixed length that differs from the list's, and an element that is no constructor, fail.
    const size_t live = mgr.Live();
    // Three elements are declared but two constructors listed. The array cannot take the list's
    // length of 2, which gives the first two console lines.
    auto pair = Array("pair", 3, false);
    auto broken = Array("broken", 0, false);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Value::SetLength Not Resizable\n",
                                                 "ParameterInterfaceArray::_InitInitializer Length Mismatch\n",
                                                 "ParameterInterfaceArray::_InitInitializer Expression Not A Constructor\n"}));
    // Both failed inputs still exist at this point. Its first element is a valid constructor, so
    // any shader made for it before the bad second element was met has been destroyed again.
    EXPECT_EQ(mgr.Live(), live);
    many.reset();
    listed.reset();
    EXPECT_EQ(mgr.Live(), 0u);
}

TEST_F(InterfaceInputTest, SettingElementsReleasesDefaultsAndChecksTypes)
{
    auto listed = Array("listed", 0);
    auto counter = Counter();
    listed->AddListenerChangeStructure(counter);
    FakeShader host("Other", "Light", {"Shade"});
    ASSERT_TRUE(listed->Set(&host, 1));
    // Element 1 held the second shader made, and it goes when the host shader replaces it.
    EXPECT_EQ(mgr.destroyed, std::vector<int>{2});
    EXPECT_FALSE(listed->IsDefault(1));
    EXPECT_TRUE(listed->IsDefault(0));
    EXPECT_TRUE(listed->Set(&host, 1));
    // The repeated Set succeeded but changed nothing, so only the first was announced.
    EXPECT_EQ(fired, 1);

    FakeShader lamp("Lamp", "Emitter", {"Shade"});
    EXPECT_FALSE(listed->Set(&lamp, 0));
    // The array has two elements, so 2 is the first index outside it.
    EXPECT_FALSE(listed->Set(&host, 2));
    EXPECT_EQ(result.GetMessages(), (std::vector<std::string>{"Interface mismatch. Expected \"Light\" but got \"Emitter::Lamp\"",
                                                              "Index (2) out of bounds (length=2)"}));
    // Each result message is also a console line.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Interface mismatch. Expected \"Light\" but got \"Emitter::Lamp\"",
                                                 "ParameterInterfaceArray::Set Index Out of Bounds\n",
                                                 "Index (2) out of bounds (length=2)"}));

    IShader* out = nullptr;
    EXPECT_TRUE(listed->Get(out, 1));
    EXPECT_EQ(out, &host);
    EXPECT_FALSE(listed->Get(out, 5));
    // It held the host shader before, so the failing Get has written the null.
    EXPECT_EQ(out, nullptr);
}

TEST_F(InterfaceInputTest, SettingAllElementsRefusesBeforeReleasingAnything)
{
    auto listed = Array("listed", 0);
    FakeShader a("PointLight", "Light", {"Shade"}, 10);
    FakeShader b("PointLight", "Light", {"Shade"}, 11);
    FakeShader c("PointLight", "Light", {"Shade"}, 12);
    IShader* three[] = {&a, &b, &c};
    // Three shaders for a fixed number of two elements: the call is refused as a whole, and does
    // not store the part that would fit.
    EXPECT_FALSE(listed->Set(three, 3));
    EXPECT_EQ(Lines(), std::vector<std::string>{"Value::SetArray Array Out of Bounds\n"});
    EXPECT_TRUE(mgr.destroyed.empty());
    EXPECT_TRUE(listed->IsDefault(0));
    EXPECT_TRUE(listed->IsDefault(1));

    FakeShader lamp("Lamp", "Emitter", {"Shade"});
    // The first shader fits and the second does not. All must be checked before any is connected,
    // or the first default would already be lost.
    IShader* mismatched[] = {&a, &lamp};
    EXPECT_FALSE(listed->Set(mismatched, 2));
    EXPECT_TRUE(mgr.destroyed.empty());

    // One shader for a two-element array: the defaults go, the rest is left empty.
    EXPECT_TRUE(listed->Set(three, 1));
    EXPECT_EQ(mgr.destroyed, (std::vector<int>{1, 2}));
    IShader* out = nullptr;
    listed->Get(out, 0);
    EXPECT_EQ(out, &a);
    listed->Get(out, 1);
    EXPECT_EQ(out, nullptr);
    // The two refused calls also contained this shader; only the accepted one has left a listener.
    EXPECT_EQ(a.listenersDelete.size(), 1u);
}

TEST_F(InterfaceInputTest, SettingAllElementsKeepsTheDefaultsItIsHandedBack)
{
    // Handing the input its own defaults back, here swapped, must not destroy them on the way.
    auto listed = Array("listed", 0);
    IShader* first = nullptr;
    IShader* second = nullptr;
    ASSERT_TRUE(listed->Get(first, 0));
    ASSERT_TRUE(listed->Get(second, 1));
    // Releasing the old elements one by one before storing the new ones would destroy shaders this
    // list still needs.
    IShader* swapped[] = {second, first};
    EXPECT_TRUE(listed->Set(swapped, 2));
    EXPECT_TRUE(mgr.destroyed.empty());
    // Both defaults survived the swap, and ownership moved with them to their new places.
    EXPECT_EQ(mgr.Live(), 2u);
    IShader* out = nullptr;
    listed->Get(out, 0);
    EXPECT_EQ(out, second);
    listed->Get(out, 1);
    EXPECT_EQ(out, first);
    // Still the input's own: they go when it goes.
    EXPECT_TRUE(listed->IsDefault(0));
    EXPECT_TRUE(listed->IsDefault(1));
    // Listening has been taken up again for the new place, once.
    EXPECT_EQ(static_cast<FakeShader*>(first)->listenersDelete.size(), 1u);

    // Given twice, a default is owned once and kept while any element holds it.
    IShader* twice[] = {second, second};
    EXPECT_TRUE(listed->Set(twice, 2));
    EXPECT_EQ(mgr.destroyed, std::vector<int>{1});
    EXPECT_TRUE(listed->IsDefault(0));
    EXPECT_FALSE(listed->IsDefault(1));
    listed.reset();
    // Shader 2 is destroyed once although two elements held it; an owner mark on both would have
    // destroyed it twice.
    EXPECT_EQ(mgr.destroyed, (std::vector<int>{1, 2}));
    EXPECT_EQ(mgr.Live(), 0u);
}

TEST_F(InterfaceInputTest, ResizingMakesAndDestroysSingleFormDefaults)
{
    auto many = Array("many", 0);
    auto counter = Counter();
    many->AddListenerChangeStructure(counter);
    // Init made one shader; growing to 3 makes numbers 2 and 3 from the same constructor call.
    ASSERT_TRUE(many->SetLength(3));
    EXPECT_EQ(mgr.created.size(), 3u);
    EXPECT_TRUE(many->IsDefault(2));
    // Setting the length it already has succeeds without an announcement, which is why the count
    // below is 2: one growth and one shrink.
    EXPECT_TRUE(many->SetLength(3));
    ASSERT_TRUE(many->SetLength(1));
    // Shrinking to 1 destroys the defaults of the dropped elements in index order and keeps number
    // 1.
    EXPECT_EQ(mgr.destroyed, (std::vector<int>{2, 3}));
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(many->IsDefault(1));

    // Without a single-form initializer new elements stay empty.
    auto lights = Array("lights", 0);
    ASSERT_TRUE(lights->SetLength(2));
    // Not null to begin with, so the null below proves that Get wrote it.
    IShader* out = reinterpret_cast<IShader*>(1);
    lights->Get(out, 1);
    EXPECT_EQ(out, nullptr);
}

TEST_F(InterfaceInputTest, DeletingAShaderEmptiesEveryElementHoldingIt)
{
    auto lights = Array("lights", 0);
    ASSERT_TRUE(lights->SetLength(3));
    auto counter = Counter();
    lights->AddListenerChangeStructure(counter);
    // Held by pointer so the test chooses when it is deleted. The set type is written out because
    // make_unique cannot deduce a braced list.
    auto shared = std::make_unique<FakeShader>("PointLight", "Light", std::set<std::string>{"Shade"});
    FakeShader other("SpotLight", "Light", {"Shade"});
    ASSERT_TRUE(lights->Set(shared.get(), 0));
    ASSERT_TRUE(lights->Set(&other, 1));
    ASSERT_TRUE(lights->Set(shared.get(), 2));
    // Replacing one of two places keeps the listening for the other.
    ASSERT_TRUE(lights->Set(static_cast<IShader*>(nullptr), 0));
    // Element 2 still holds the shader. Dropping the listener along with element 0 would leave
    // element 2 pointing at a deleted shader later.
    EXPECT_EQ(shared->listenersDelete.size(), 1u);
    ASSERT_TRUE(lights->Set(shared.get(), 0));
    // The calls above were counted too, so the count starts over before the deletion.
    fired = 0;
    shared.reset();
    // Two elements are emptied by the one deletion, but the change is announced once.
    EXPECT_EQ(fired, 1);
    IShader* out = nullptr;
    lights->Get(out, 0);
    EXPECT_EQ(out, nullptr);
    lights->Get(out, 2);
    EXPECT_EQ(out, nullptr);
    lights->Get(out, 1);
    EXPECT_EQ(out, &other);
}

// Two lights whose methods the switch functions call.
const char* const kArrayCaller = R"(vec3 PointLight1_Shade(vec3 P)
{
	return P;
}
vec3 SpotLight2_Shade(vec3 P)
{
	return P * 0.5;
}
void PointLight1_Touch()
{
}
void SpotLight2_Touch()
{
}
void setup()
{
	bk_OutputRayCount = 1;
}
void main()
{
	vec3 c = vec3(0.0);
	int k = 1;
	c += listed[k].Shade(vec3(1.0));
	for (int i = 0; i < listed.length; ++i)
	{
		c += listed[i].Shade(vec3(2.0));
	}
	for (int j = 0; j < listed.length; j++)
	{
		c += listed[j].Shade(vec3(3.0));
	}
	for (int m = 0; m < listed.length; ++m)
	{
		c.x = float(m * 2);
		listed[m].Touch();
	}
	accumulate(0, vec4(c, float(listed.length)));
}
)";

// The expected dispatch for two elements: index 0 calls shader 1, index 1 calls shader 2, and any
// other index falls through to a zero value, so every path returns something.
const char* const kSwitchShade = R"(vec3 ParameterInterfaceArray_k1_Shade(int iThis, vec3 P)
{
	if ((iThis==0))
		return PointLight1_Shade(P);
	if ((iThis==1))
		return SpotLight2_Shade(P);
	return vec3(0.0);
}
)";

// In the unrolled loop the counter stays as a variable, set to 0, and the body is copied once per
// element with ++i between the copies but not after the last, so two elements give one increment.
// Copies that use i as a value thus still see the right number.
TEST_F(InterfaceInputTest, ArrayInputGeneratesSwitchFunctionsAndRewritesItsUses)
{
    auto listed = Array("listed", 0);
    ShaderModule module(kArrayCaller);
    // Adds the count uniform and the switch functions, which the calls rewritten in the next step
    // refer to.
    ASSERT_TRUE(listed->CollectShader(module.module));
    auto delegate = module.walker.Delegate();
    ASSERT_TRUE(listed->VisitTransformations(delegate));
    // Three walks in this order: two over method calls and one over field selections such as
    // listed.length.
    EXPECT_EQ(module.walker.offered,
              (std::vector<Class>{kClass_FunctionSelection, kClass_FunctionSelection, kClass_FieldSelection}));
    const std::string printed = module.Print();
    EXPECT_TRUE(Contains(printed, "uniform int ParameterInterfaceArray_k1_Count;\n")) << printed;
    EXPECT_TRUE(Contains(printed, kSwitchShade)) << printed;
    EXPECT_TRUE(Contains(printed, "void ParameterInterfaceArray_k1_Touch(int iThis)\n{\n\tif ((iThis==0))\n\t\tPointLight1_Touch();\n"
                                  "\tif ((iThis==1))\n\t\tSpotLight2_Touch();\n}\n"))
        << printed;
    // Calls with a run-time index go through the switch function.
    EXPECT_TRUE(Contains(printed, "c+= ParameterInterfaceArray_k1_Shade(k, vec3(1.0));")) << printed;
    // The pre-incremented loop is unrolled into direct calls.
    EXPECT_TRUE(Contains(printed, "\t{\n\t\tint i = 0;\n\t\t{\n\t\t\tc+= PointLight1_Shade(vec3(2.0));\n\t\t}\n\t\t++i;\n"
                                  "\t\t{\n\t\t\tc+= SpotLight2_Shade(vec3(2.0));\n\t\t}\n\t}\n"))
        << printed;
    // A post-increment, or a counter used in arithmetic, keeps the loop and the switch calls.
    EXPECT_TRUE(Contains(printed, "for(\tint j = 0;\n\t(j<ParameterInterfaceArray_k1_Count);j++)")) << printed;
    // The index is not known when the text is written, so the loop's call passes j on to the
    // switch function.
    EXPECT_TRUE(Contains(printed, "c+= ParameterInterfaceArray_k1_Shade(j, vec3(3.0));")) << printed;
    // The loop body also computes m * 2, and that alone keeps it from being unrolled.
    EXPECT_TRUE(Contains(printed, "ParameterInterfaceArray_k1_Touch(m);")) << printed;
    EXPECT_TRUE(Contains(printed, "float(ParameterInterfaceArray_k1_Count)")) << printed;
    // Neither a call nor a length still carries the input's own name.
    EXPECT_FALSE(Contains(printed, "listed")) << printed;

    std::string log;
    BKprogram program = ParameterTests::LinkFrameProgram(printed, log);
    ASSERT_NE(program, nullptr) << log << printed;
    // The count is read by the linked program, so the runtime must report a location for it.
    EXPECT_GE(bkGetUniformLocation(program, "ParameterInterfaceArray_k1_Count"), 0);
}

TEST_F(InterfaceInputTest, ArrayRewriteFailsOnUsesItCannotMap)
{
    auto listed = Array("listed", 0);
    // A null message means the rewrite has to fail without saying anything, as for a field other
    // than length.
    const std::pair<const char*, const char*> cases[] = {
        {"void main() { listed.Shade(vec3(1.0)); }\n", "Parameters.kfx:2: Calling array input \"listed\" as single value.\n"},
        {"void main() { int n = listed.count; }\n", nullptr},
    };
    for (const auto& [code, message] : cases)
    {
        SCOPED_TRACE(code);
        result = Result();
        ShaderModule module(code);
        auto delegate = module.walker.Delegate();
        EXPECT_FALSE(listed->VisitTransformations(delegate));
        if (message)
            EXPECT_EQ(result.GetMessages(), std::vector<std::string>{message});
        else
            EXPECT_TRUE(result.GetMessages().empty());
    }
}

TEST(InterfaceArrayUnrolling, OnlyLoopsOverTheWholeArrayWithAPlainCounterUnroll)
{
    // The first two loops unroll; each of the others differs from them in one respect, such as the
    // start value, the comparison, the increment or the use of the counter. Handing the counter to
    // a function as a plain argument is allowed, arithmetic on it is not.
    struct Case
    {
        const char* loop;
        bool unrolled;
    };
    const Case cases[] = {
        {"for (int i = 0; i < lights.length; ++i) { c += lights[i].Shade(P); }", true},
        {"for (int i = 0; i < lights.length; ++i) { c += f(i); }", true},
        {"for (int i = 0; i < lights.length; i++) { c += lights[i].Shade(P); }", false},
        {"for (int i = 1; i < lights.length; ++i) { c += lights[i].Shade(P); }", false},
        {"for (float i = 0; i < lights.length; ++i) { c += lights[i].Shade(P); }", false},
        {"for (int i = 0; i <= lights.length; ++i) { c += lights[i].Shade(P); }", false},
        {"for (int i = 0; i < others.length; ++i) { c += lights[i].Shade(P); }", false},
        {"for (int i = 0; i < lights.count; ++i) { c += lights[i].Shade(P); }", false},
        {"for (int i = 0; i < lights.length; --i) { c += lights[i].Shade(P); }", false},
        {"for (int i = 0; i < lights.length; ++i) { c += lights[0].Shade(P); }", false},
        {"for (int i = 0; i < lights.length; ++i) { x = i * 2; }", false},
        {"for (int i = 0; i < lights.length; ++i) { c += others[i].Shade(P); }", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.loop);
        ShaderModule module(std::string("void main() { ") + c.loop + " }\n");
        ASSERT_EQ(module.module->GetCountFunctionDefinitions(), 1);
        const Statement* loop = module.module->GetFunctionDefinitions()[0]->GetCompoundStatement()->GetStatements()[0];
        // Must hold before the cast below, which does not check the class itself.
        ASSERT_EQ(loop->GetClass(), kClass_ForStatement);
        // Decides from the array's name and the loop alone; no input or connected shader is
        // involved.
        const PredicateUnrollForStatementInterfaceArray predicate("lights", static_cast<const ForStatement*>(loop));
        EXPECT_EQ(static_cast<bool>(predicate), c.unrolled);
    }
}

TEST_F(InterfaceInputTest, UnrollingNeedsEveryElementToAnswer)
{
    const char* const loop = "void main() { for (int i = 0; i < lights.length; ++i) { lights[i].Touch(); } }\n";
    auto lights = Array("lights", 0);
    {
        // An empty element cannot be baked.
        ShaderModule module(loop);
        auto delegate = module.walker.Delegate();
        // The array starts with one empty element, so there is no function name to put into the
        // copied body.
        EXPECT_FALSE(lights->VisitTransformations(delegate));
    }
    {
        // Nor one whose shader lacks the method.
        FakeShader partial("PointLight", "Light", {"Shade"});
        ASSERT_TRUE(lights->Set(&partial, 0));
        ShaderModule module(loop);
        auto delegate = module.walker.Delegate();
        EXPECT_FALSE(lights->VisitTransformations(delegate));
        // Disconnected here because partial is deleted at the end of this block.
        ASSERT_TRUE(lights->Set(static_cast<IShader*>(nullptr), 0));
    }
    // Baking an element the array does not have is reported and refused.
    {
        ShaderModule module("void main() { lights[i].Touch(); }\n");
        Statement* body = module.module->GetFunctionDefinitions()[0]->GetCompoundStatement();
        BakeForStatementIteration baker(lights.get(), "i");
        // Drops earlier reports, so that the one counted below comes from this call.
        asserts.reports.clear();
        // The array has length 1, so index 1 is the first that does not exist.
        EXPECT_FALSE(baker.Bake(body, 1));
        ASSERT_EQ(asserts.reports.size(), 1u);
        EXPECT_EQ(asserts.reports[0].expression, "_pParameter->GetLength() > iIndex");
    }
    // With no element the loop leaves only its counter.
    ASSERT_TRUE(lights->SetLength(0));
    ShaderModule module(loop);
    auto delegate = module.walker.Delegate();
    ASSERT_TRUE(lights->VisitTransformations(delegate));
    EXPECT_TRUE(Contains(module.Print(), "void main()\n{\n\t{\n\t\tint i = 0;\n\t}\n}\n")) << module.Print();
}

TEST_F(InterfaceInputTest, SwitchFunctionsWithoutABodyNeverReachTheModule)
{
    // An empty element: nothing to dispatch to.
    auto lights = Array("lights", 0);
    // One module serves all three stages below, so anything a failed stage had left behind would
    // show in the next.
    ShaderModule module("void main() { }\n");
    EXPECT_FALSE(lights->CollectShader(module.module));
    EXPECT_EQ(module.module->GetCountFunctionDefinitions(), 1);
    // The count uniform is missing too: a failed call adds neither declarations nor functions.
    EXPECT_TRUE(module.module->GetVariableDeclarations().empty());

    // An element whose shader lacks a method.
    FakeShader partial("PointLight", "Light", {"Shade"});
    // Shade could be dispatched and Touch could not. The count below stays at 1, so the function
    // for Shade is not added on its own.
    ASSERT_TRUE(lights->Set(&partial, 0));
    EXPECT_FALSE(lights->CollectShader(module.module));
    EXPECT_EQ(module.module->GetCountFunctionDefinitions(), 1);

    // Length 0: only the default returns remain.
    ASSERT_TRUE(lights->SetLength(0));
    // Completeness asks that no element be empty, which an array of length 0 fulfils.
    EXPECT_TRUE(lights->IsComplete(nullptr));
    ASSERT_TRUE(lights->CollectShader(module.module));
    const std::string printed = module.Print();
    EXPECT_TRUE(Contains(printed, "vec3 ParameterInterfaceArray_k1_Shade(int iThis, vec3 P)\n{\n\treturn vec3(0.0);\n}\n"))
        << printed;
    // A void method's function is not left empty: its body is the bare return.
    EXPECT_TRUE(Contains(printed, "void ParameterInterfaceArray_k1_Touch(int iThis)\n{\n\treturn ;\n}\n")) << printed;
    std::string log;
    // The generated functions must also be accepted by the runtime, here beside a main that never
    // calls them.
    EXPECT_NE(ParameterTests::LinkFrameProgram(printed, log), nullptr) << log << printed;
}

TEST_F(InterfaceInputTest, ArrayConstructorCallsEachElementsConstructorInOrder)
{
    auto listed = Array("listed", 0);
    // The second shader is marked before the first, so the printed order has to come from the
    // elements.
    mgr.Made(2)->hasConstructor = true;
    mgr.Made(1)->hasConstructor = true;
    ShaderModule module("void f() { }\n");
    CompoundStatement* body = module.module->GetFunctionDefinitions()[0]->GetCompoundStatement();
    ASSERT_TRUE(listed->CollectConstructor(body));
    EXPECT_TRUE(Contains(module.Print(), "\t__ctor_PointLight1();\n\t__ctor_SpotLight2();\n")) << module.Print();
}

// ---- the array as one graph binds it ------------------------------------------------------------

// A shader's reference in one graph: counts what it was given back and can be deleted under its
// holders, as a graph's teardown does.
class CountedReference : public Testing::StubReferenceShader
{
public:
    // Only counts; the object is a member of its shader and is not deleted when released.
    bool Release() override
    {
        ++released;
        return true;
    }
    bool AddListenerDelete(ListenerReference& listener) override
    {
        listenersDelete.insert(listener);
        return true;
    }
    bool RemoveListenerDelete(ListenerReference& listener) override
    {
        listenersDelete.erase(listener);
        return true;
    }
    bool IsComplete(Result*) const override { return true; }
    // Announces the deletion to its holders without destroying the object, so the test can still
    // read its counters afterwards.
    void Delete()
    {
        // A listener may remove itself while being called, which would invalidate an iteration
        // over the original set.
        const auto listeners = listenersDelete;
        for (auto listener : listeners)
            listener(this);
    }

    int released = 0;
    std::set<ListenerReference> listenersDelete;
};

class ReferencedShader : public FakeShader
{
public:
    ReferencedShader() : FakeShader("PointLight", "Light", {"Shade"}) {}
    // Hands out the same reference each time and counts the call, so that acquired can be compared
    // with what the reference was given back.
    IReferenceShader* AcquireReference(IGraph*) override
    {
        ++acquired;
        return &reference;
    }
    CountedReference reference;
    int acquired = 0;
};

// Answers one location for every uniform name.
class AnyLocationProgram : public ParameterTests::RawProgram
{
public:
    AnyLocationProgram() : RawProgram(0) {}
    // With a location for every name, Apply cannot pass over a uniform because the program lacks
    // it.
    int GetLocationUniform(const char*) override { return 7; }
};

TEST_F(InterfaceInputTest, ArrayReferenceEmptiesADeletedElementsSlotAndKeepsTheOthersInPlace)
{
    auto lights = Array("lights", 0);
    ASSERT_TRUE(lights->SetLength(4));
    ReferencedShader first, second, third, refill;
    ASSERT_TRUE(lights->Set(&first, 0));
    ASSERT_TRUE(lights->Set(&second, 1));
    ASSERT_TRUE(lights->Set(&third, 2));
    // The second shader now sits at indices 1 and 3, which puts its reference in two slots.
    ASSERT_TRUE(lights->Set(&second, 3));
    Testing::StubGraph graph;
    ReferenceParameterInterfaceArray reference;
    ASSERT_TRUE(reference.Init(&graph, lights.get()));
    ASSERT_TRUE(reference.IsComplete(nullptr));

    // A shader connected twice loses both places; the others keep theirs.
    second.reference.Delete();
    // Slots are emptied and not removed. Closing the gaps would move the third shader from index 2
    // to 1, away from its index in the parameter.
    const std::vector<IReferenceShader*> expected{&first.reference, nullptr, &third.reference, nullptr};
    EXPECT_EQ(reference.GetReferenceShaders(), expected);
    EXPECT_FALSE(reference.IsComplete(nullptr));
    ParameterTests::RecordingPrimitive primitive;
    AnyLocationProgram program;
    ASSERT_TRUE(reference.Apply(&primitive, &program));
    ASSERT_EQ(primitive.calls.size(), 1u);
    EXPECT_EQ(primitive.calls[0].name, "ParameterInterfaceArray_k1_Count");
    // The count applied is the array's length, 4, and not the two slots still filled.
    EXPECT_EQ(primitive.calls[0].values, "4");

    // Filling the emptied places makes it whole again. Every count taken is given back once,
    // except the two the deletion ended.
    ASSERT_TRUE(lights->Set(&refill, 1));
    ASSERT_TRUE(lights->Set(&refill, 3));
    // The reference was not initialised again, so it has followed the two changes of the parameter
    // by itself.
    EXPECT_TRUE(reference.IsComplete(nullptr));
    EXPECT_EQ(reference.GetReferenceShaders()[3], &refill.reference);
    // Gives back what is still held; only after this can the counts below balance.
    reference.Shutdown();
    EXPECT_EQ(first.reference.released, first.acquired);
    EXPECT_EQ(third.reference.released, third.acquired);
    EXPECT_EQ(refill.reference.released, refill.acquired);
    // The deletion ended two acquired counts, for slots 1 and 3. Releasing those as well would
    // touch a reference that no longer exists.
    EXPECT_EQ(second.reference.released, second.acquired - 2);
}

// Checked when compiling, so the test passes by being built. An input owns its key and its default
// shaders, and a copy would give them back a second time.
TEST(InterfaceInputTypes, InputsAreNotCopyable)
{
    static_assert(!std::is_copy_constructible_v<ParameterInterfaceSingle>);
    static_assert(!std::is_copy_assignable_v<ParameterInterfaceSingle>);
    static_assert(!std::is_copy_constructible_v<ParameterInterfaceArray>);
    static_assert(!std::is_copy_assignable_v<ParameterInterfaceArray>);
}

}
}
