/*
 * Exercises Graph, which compiles a network of shaders into one runtime shader, through three
 * fixtures that build on each other. GraphTest gives the graph a fake root and a collector, so a
 * test decides what code is compiled: the text is parsed into a module, the collector clones it
 * into the module of the compile, and the runtime compiles what is printed from it.
 * ClassInGraphTest adds the corpus library and binds shader classes to such a graph. NetworkTest
 * connects real shaders through their inputs and lets them acquire their own graphs. Listeners
 * report into the counters of GraphEvents, and a process-wide environment variable, cleared before
 * and after each test, switches the dead function pass.
 */
#include "effects/shaders/Graph.h"

#include "beamkit_wrapper/IBKShader.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/Result.h"
#include "effects/language/BkslParser.h"
#include "effects/language/Declaration.h"
#include "effects/language/Module.h"
#include "effects/language/Syntax.h"
#include "effects/language/VisitorPrintBksl.h"
#include "effects/shaders/IPrototypeInterface.h"
#include "effects/shaders/IReferenceGraph.h"
#include "effects/shaders/PrototypeShader.h"
#include "effects/shaders/ReferencePrototypeShader.h"
#include "effects/shaders/Profiler.h"
#include "effects/shaders/tests/ShadersTestSupport.h"
#include "effects/shaders/tests/StubShaders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace Corvane::Effects::Testing {
namespace {

const int64_t kAttributes[] = {0};
// The root's instance constructor, which the graph's own constructor calls.
const std::string kCtor = "void __ctor__k7()\n{\n}\n";

// The root's reference in the graph: the methods it has and the constructor it names; counts
// its releases.
class FakeRootReference : public StubReferenceShader
{
public:
    // Counts and frees nothing, because the reference is a member of the fake root.
    bool Release() override
    {
        ++released;
        return true;
    }
    // The listener sets are real, so a test can fire them in place of the root, as the value
    // change test does with structure to make the graph drop its compile.
    bool AddListenerDelete(ListenerReference& l) override { return deletes.Add(l); }
    bool RemoveListenerDelete(ListenerReference& l) override { return deletes.Remove(l); }
    bool AddListenerChangeStructure(ListenerReference& l) override { return structure.Add(l); }
    bool RemoveListenerChangeStructure(ListenerReference& l) override { return structure.Remove(l); }
    bool HasMethod(const std::string& method) const override { return method == "Shade"; }
    std::string GetMethodMangled(const std::string& method) override { return method == "Shade" ? shade : "MethodNotFound"; }
    // The message is added only when a result is passed, since a graph may be compiled with a null
    // one.
    bool IsComplete(Result* result) const override
    {
        if (!complete && result)
            result->Add("root incomplete");
        return complete;
    }
    bool HasConstructor() const override { return true; }
    // Must be the name of the function in kCtor: the graph's own constructor calls it, so a source
    // without that function would not compile.
    std::string GetConstructor() override { return "__ctor__k7"; }

    // The name that the parsed test sources give their Shade function.
    std::string shade = "Shade_k7";
    bool complete = true;
    int released = 0;
    ListenerSet<ListenerReference> deletes;
    ListenerSet<ListenerReference> structure;
};

// Stands in for a shader with as little behaviour as Graph needs. Listeners added to the shader
// itself are accepted and dropped; the ones that matter are kept by its reference.
class FakeRoot : public IShader
{
public:
    bool AddListenerDelete(ListenerShader&) override { return true; }
    bool RemoveListenerDelete(ListenerShader&) override { return true; }
    std::string GetInterfaceName() override { return ""; }
    std::string GetClassName() override { return "Root"; }
    bool HasMethod(const std::string&) const override { return false; }
    std::string GetMethodMangled(const std::string&) override { return "MethodNotFound"; }
    bool HasConstructor() const override { return true; }
    std::string GetConstructor() override { return "__ctor__k7"; }
    bool AddListenerChangeStructure(ListenerShader&) override { return true; }
    bool RemoveListenerChangeStructure(ListenerShader&) override { return true; }
    IPrototypeShader* GetPrototype() override { return nullptr; }
    bool IsComplete(Result*) const override { return true; }
    const std::string& GetName() override { return name; }
    CORVANE_STUB_SHADER_OPERATIONS
    IReferenceShader* AcquireReference(IGraph*) override { return refuse ? nullptr : &reference; }

    std::string name = "Root";
    // Handed out by address, so the root must outlive the graph. The fixture ensures this by
    // deleting the graph in TearDown, before its members are destroyed.
    FakeRootReference reference;
    // Makes AcquireReference return null, which has to fail the Init of the graph.
    bool refuse = false;
};

// Code that a network's references would collect: functions parsed from a library text.
struct Collector
{
    // Counts the call before anything else, so a count of 0 proves that a compile stopped before
    // collecting. Without a source it adds no code and still succeeds. The source is cloned, not
    // moved, so one parsed module serves repeated compiles.
    bool Collect(Module* module)
    {
        ++calls;
        if (!source)
            return true;
        source->Clone(module);
        return answer;
    }
    // Borrowed: the fixture's module list owns what Parse returns.
    Module* source = nullptr;
    bool answer = true;
    int calls = 0;
};

// One receiver for the graph's listeners and delegates. It must be declared before the graph fires
// and stay alive while registered, so tests keep it on the stack for their whole body.
struct GraphEvents
{
    bool OnGraph(IGraph*)
    {
        ++structure;
        return true;
    }
    bool OnCompile(IGraph*)
    {
        ++compiles;
        return true;
    }
    bool OnDelete(IGraph*)
    {
        ++deletes;
        return true;
    }
    bool OnValue(IGraph*, IGraph::DelegateApply&)
    {
        ++values;
        return true;
    }
    // Returns the settable answer, so that a test can refuse an attribute and see whether the
    // visit goes on.
    bool OnAttribute(IGraph::Attribute attribute)
    {
        attributes.push_back(attribute.name);
        return answer;
    }
    bool OnApply(IBKPrimitive*, IBKProgram*)
    {
        ++applies;
        return true;
    }
    int structure = 0;
    int compiles = 0;
    int deletes = 0;
    int values = 0;
    int applies = 0;
    bool answer = true;
    std::vector<std::string> attributes;
};

class GraphTest : public ConsoleTest
{
public:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        // A value inherited from the calling shell would change which functions get compiled, so
        // each test starts with the pass on.
        unsetenv("KSX_DISABLE_EFFECTS_OPTIMIZATIONS");
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, kAttributes);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
        ASSERT_TRUE(mgr.Init(GetMgrConsole(), context, nullptr));
        // Key 42 for the graph.
        for (int i = 1; i < 42; ++i)
            mgr.CreateKey();
    }
    void TearDown() override
    {
        // The graph goes before the manager it was initialised with, and the manager before its
        // context. Deleting is a no-op for tests that made no graph here.
        delete graph;
        graph = nullptr;
        for (Module* module : modules)
            delete module;
        mgr.Shutdown();
        GetMgrBeamkit()->DestroyBeamkitContext(context);
        // The environment belongs to the process: a value set by one test would otherwise reach
        // the tests that run after it.
        unsetenv("KSX_DISABLE_EFFECTS_OPTIMIZATIONS");
        ConsoleTest::TearDown();
    }

    // The fixture keeps a single graph pointer, so call this once per test; a second call would
    // lose the first graph. Set root.refuse or root.reference.complete beforehand if Init is to
    // see them.
    Graph* MakeGraph(IBKShader::Type type = IBKShader::kType_Frame)
    {
        graph = new Graph();
        EXPECT_TRUE(graph->Init(&mgr, type, &root, "Lambert"));
        IGraph::DelegateModule collect(&collector, &Collector::Collect);
        graph->AddDelegateCollectShader(collect);
        return graph;
    }
    // A module parsed as the library file at that path, its first line numbered firstLine.
    Module* Parse(const std::string& text, int firstLine = 0)
    {
        Module* module = Module::Create(nullptr);
        std::vector<std::string> errors;
        // errors.front() is evaluated only when the expectation fails, so the empty list of a
        // successful parse is not read.
        EXPECT_TRUE(BkslParser::Parse(module, errors, sourceName, text, firstLine)) << errors.front();
        modules.push_back(module);
        return module;
    }

    IBeamkitContext* context = nullptr;
    MgrEffects mgr;
    FakeRoot root;
    Collector collector;
    Graph* graph = nullptr;
    std::vector<Module*> modules;
    // Messages are expected to carry the file name without its folder, "Phong.kfx:40: " for
    // example.
    const std::string sourceName = "C:/lib/Phong.kfx";
};

TEST_F(GraphTest, NamesAndConstructorsFollowTheKey)
{
    MakeGraph();
    // Keys are printed in hexadecimal: SetUp uses up 1 to 41, the graph gets 42, and 42 is 2a.
    EXPECT_EQ(graph->GetNameMangled(), "Lambert_k2a");
    EXPECT_EQ(graph->GetConstructorStatic(), "_ctor_static_k2a");
    EXPECT_EQ(graph->GetConstructor(), "_ctor_instance_k2a");
    EXPECT_EQ(graph->GetShader(), &root);
    EXPECT_EQ(graph->GetReferenceShader(), &root.reference);
    EXPECT_EQ(graph->GetType(), IBKShader::kType_Frame);
}

TEST_F(GraphTest, EachCompileMakesANewlyNamedRuntimeShader)
{
    collector.source = Parse(kCtor + "float Shade_k7(float x)\n{\n\treturn x * 2.0;\n}\n");
    MakeGraph();
    GraphEvents events;
    IGraph::ListenerGraph onCompile(&events, &GraphEvents::OnCompile);
    graph->AddListenerCompile(onCompile);
    Result result;
    ASSERT_TRUE(graph->Compile(&result)) << ::testing::PrintToString(result.GetMessages());
    ASSERT_NE(graph->GetBKShader(), nullptr);
    EXPECT_EQ(graph->GetBKShader()->GetName(), "Lambert_k2a_1");
    EXPECT_TRUE(graph->IsCompiled());
    ASSERT_TRUE(graph->Compile(&result));
    // The number at the end counts compiles of this graph while the key part stays the same, so a
    // recompiled shader does not reuse the name of the one before.
    EXPECT_EQ(graph->GetBKShader()->GetName(), "Lambert_k2a_2");
    EXPECT_EQ(events.compiles, 2);
    // The code is collected anew on every compile, and each compile also leaves one profiler
    // timing.
    EXPECT_EQ(collector.calls, 2);
    EXPECT_EQ(mgr.GetProfiler()->GetTimings().at("Graph::_Compile").size(), 2u);
}

TEST_F(GraphTest, AnIncompleteGraphDoesNotCompile)
{
    root.reference.complete = false;
    MakeGraph();
    Result result;
    EXPECT_FALSE(graph->Compile(&result));
    // The order matters: the root explains first what is missing, then the graph names itself. The
    // collector was not called, so completeness is checked before any code is gathered.
    EXPECT_EQ(result.GetMessages(), (std::vector<std::string>{"root incomplete", "Graph::Compile failed, graph Lambert is incomplete"}));
    EXPECT_EQ(collector.calls, 0);
}

// Traces a position through parse, print and compile. With 36 lines before the text, the three
// lines of kCtor are 37 to 39, Shade_k7 opens on 40, its brace is on 41 and the return on 42. The
// runtime reports a line of the printed source, which has to be mapped back to 42.
TEST_F(GraphTest, CompilerMessagesPointAtTheLibraryLine)
{
    // The library function starts on line 40 of its file.
    collector.source = Parse(kCtor + "float Shade_k7(float x)\n{\n\treturn undeclared;\n}\n", 36);
    MakeGraph();
    Result result;
    EXPECT_FALSE(graph->Compile(&result));
    ASSERT_EQ(result.GetMessages().size(), 1u);
    const std::string& message = result.GetMessages().front();
    // "return undeclared;" stands on line 42 of the library file.
    EXPECT_NE(message.find("Phong.kfx:42: "), std::string::npos) << message;
    // The runtime's own position must be replaced, not left beside the translated one.
    EXPECT_EQ(message.find("String 0 Line"), std::string::npos) << message;
    // The last debug line names the step that failed, here handing the source to the runtime.
    EXPECT_EQ(Debugs().back(), "Graph::_Compile SetString\n");
    EXPECT_FALSE(graph->IsCompiled());
}

TEST_F(GraphTest, TranslatingCompilerPositions)
{
    Module* module = Parse("float F(float x)\n{\n\treturn x;\n}\n", 39);
    VisitorPrintBksl printer(nullptr, nullptr, false);
    // The printer records which node each printed line came from, so it has to visit the module
    // before it can be asked about lines.
    ASSERT_TRUE(module->AcceptVisitor(&printer));
    // The printed line of a node from library line 40, and one without a node.
    int line = 0;
    for (int n = 1; n < 50 && !line; ++n)
    {
        Syntax* node = printer.GetSyntaxForLine(n);
        if (node && node->GetRange().firstLine == 40)
            line = n;
    }
    ASSERT_GT(line, 0) << printer.result();
    const std::string n = std::to_string(line);
    struct Case
    {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"String 0 Line " + n + ": oops\n", "Phong.kfx:40: oops\n"},
        {"ERROR: String 0 Line " + n + ": oops\n", "Phong.kfx:40: oops\n"},
        {"\nString 0 Line " + n + ": oops", "Phong.kfx:40: oops"},
        {"String 0 Line 0: oops\n", "String 0 Line 0: oops\n"},
        {"String 0 Line : oops\n", "String 0 Line : oops\n"},
        {"String 0 Line " + n, "String 0 Line " + n},
        {"no marker here\n", "no marker here\n"},
        {"a\nString 0 Line " + n + ": b\nc\n", "a\nPhong.kfx:40: b\nc\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Graph::TranslateErrorMessage(c.in, printer), c.out) << c.in;
}

TEST_F(GraphTest, TheEnvironmentSwitchesTheDeadFunctionPassOff)
{
    struct Case
    {
        const char* value;
        bool off;
    };
    // The value is read as a number, and a number other than zero switches the pass off. A sign or
    // a leading space is accepted, while text that is not a number counts as zero, like an unset
    // variable.
    const Case cases[] = {{"1", true}, {"-1", true}, {" 7", true}, {"0", false}, {"abc", false}, {nullptr, false}};
    for (const Case& c : cases)
    {
        if (c.value)
            setenv("KSX_DISABLE_EFFECTS_OPTIMIZATIONS", c.value, 1);
        else
            unsetenv("KSX_DISABLE_EFFECTS_OPTIMIZATIONS");
        // The variable changes between calls within one process, so the answer must be read afresh
        // and not cached.
        EXPECT_EQ(Graph::OptimizationsDisabled(), c.off) << (c.value ? c.value : "unset");
    }
}

TEST_F(GraphTest, ADeadFunctionWithAnErrorFailsOnlyWhenThePassIsOff)
{
    // Unused is called by neither the constructor nor Shade_k7, so the pass removes it, and its
    // undeclared name with it, before the runtime sees the source.
    collector.source = Parse(kCtor + "float Unused(float x)\n{\n\treturn undeclared;\n}\nfloat Shade_k7(float x)\n{\n\treturn x;\n}\n");
    MakeGraph();
    Result pruned;
    EXPECT_TRUE(graph->Compile(&pruned)) << ::testing::PrintToString(pruned.GetMessages());
    // The same graph compiles again with the same code, so the environment is the only difference
    // between the two results.
    setenv("KSX_DISABLE_EFFECTS_OPTIMIZATIONS", "1", 1);
    Result kept;
    EXPECT_FALSE(graph->Compile(&kept));
}

TEST_F(GraphTest, AttributesAreCountedAndAnnounced)
{
    MakeGraph(IBKShader::kType_Ray);
    GraphEvents events;
    IGraph::ListenerAttribute onAdd(&events, &GraphEvents::OnAttribute);
    IGraph::ListenerAttribute onRemove(&events, &GraphEvents::OnAttribute);
    graph->AddListenerAddAttribute(onAdd);
    // Two acquires of one name count 2 but are announced once. A different transformation is no
    // collision, a different type is, and the refused acquire leaves the count alone: two releases
    // are enough to empty it.
    EXPECT_TRUE(graph->AcquireAttribute(kType_Vec2, "uv", kTransformation_Coord));
    EXPECT_TRUE(graph->AcquireAttribute(kType_Vec2, "uv", kTransformation_Normal));
    EXPECT_FALSE(graph->AcquireAttribute(kType_Vec3, "uv", kTransformation_Coord));
    EXPECT_EQ(Debugs().back(), "Graph::AcquireAttribute Type Collision\n");
    EXPECT_EQ(events.attributes, (std::vector<std::string>{"uv"}));
    // From here on only removals are recorded, so the second "uv" in the list below can only come
    // from the release that brought the count to zero.
    graph->RemoveListenerAddAttribute(onAdd);
    graph->AddListenerRemoveAttribute(onRemove);
    EXPECT_TRUE(graph->ReleaseAttribute("uv"));
    EXPECT_EQ(graph->GetCountAttributes(), 1);
    EXPECT_TRUE(graph->ReleaseAttribute("uv"));
    EXPECT_EQ(graph->GetCountAttributes(), 0);
    // Releasing a name that is no longer held still succeeds and announces nothing, unlike
    // ReleaseOutput, which fails for a name the graph does not hold.
    EXPECT_TRUE(graph->ReleaseAttribute("uv"));
    EXPECT_EQ(events.attributes, (std::vector<std::string>{"uv", "uv"}));

    graph->AcquireAttribute(kType_Vec2, "a", kTransformation_Coord);
    graph->AcquireAttribute(kType_Vec2, "b", kTransformation_Coord);
    events.attributes.clear();
    // A refusal does not stop the visit: "b" is still visited after "a" was refused, and the
    // refusal shows only in the final result.
    events.answer = false;
    IGraph::ListenerAttribute visit(&events, &GraphEvents::OnAttribute);
    EXPECT_FALSE(graph->VisitAttributes(visit));
    EXPECT_EQ(events.attributes, (std::vector<std::string>{"a", "b"}));

    // A ray graph declares the attributes as varyings; the source compiles with them.
    collector.source = Parse(kCtor + "float Shade_k7(float x)\n{\n\treturn x;\n}\n");
    Result result;
    EXPECT_TRUE(graph->Compile(&result)) << ::testing::PrintToString(result.GetMessages());
}

TEST_F(GraphTest, OutputsAreCountedByTheGraphAndTheManager)
{
    MakeGraph();
    GraphEvents events;
    IGraph::ListenerGraph onStructure(&events, &GraphEvents::OnGraph);
    graph->AddListenerChangeStructure(onStructure);
    EXPECT_TRUE(graph->AcquireOutput(kType_Vec3, "o_normal"));
    EXPECT_TRUE(mgr.HasOutput("o_normal"));
    EXPECT_EQ(graph->GetCountOutputs(), 1);
    // The type must match the one already held. The refused acquire adds no count, as the single
    // release that follows removes the output from the manager too.
    EXPECT_FALSE(graph->AcquireOutput(kType_Vec4, "o_normal"));
    EXPECT_TRUE(graph->ReleaseOutput("o_normal"));
    EXPECT_FALSE(mgr.HasOutput("o_normal"));
    // One event for the acquire and one for the release; the refused acquire in between is no
    // structure change.
    EXPECT_EQ(events.structure, 2);
    // A name the graph does not hold is the manager's own: it is not given back through the graph.
    EXPECT_FALSE(graph->ReleaseOutput("o_color"));
    EXPECT_TRUE(mgr.HasOutput("o_color"));
    EXPECT_EQ(events.structure, 2);
}

TEST_F(GraphTest, ValueChangesReachUsersOnlyOfACompiledGraph)
{
    collector.source = Parse(kCtor + "float Shade_k7(float x)\n{\n\treturn x;\n}\n");
    MakeGraph();
    GraphEvents events;
    // The graph is given a user by hand; the test must destroy the reference itself, before
    // TearDown deletes the graph.
    IReferenceGraph* reference = graph->CreateReference(nullptr);
    ASSERT_NE(reference, nullptr);
    IGraph::ListenerChangeValue onValue(&events, &GraphEvents::OnValue);
    graph->AddListenerChangeValue(onValue);
    IGraph::DelegateApply update(&events, &GraphEvents::OnApply);
    // The update is accepted before the first compile but not announced, since there is no
    // compiled shader whose values could be out of date. The same call after Compile is announced
    // once.
    EXPECT_TRUE(graph->AddDelegateUpdate(update));
    EXPECT_EQ(events.values, 0);
    ASSERT_TRUE(graph->Compile(nullptr));
    EXPECT_TRUE(graph->AddDelegateUpdate(update));
    EXPECT_EQ(events.values, 1);
    // A structure change of the root invalidates the compile and is told.
    IGraph::ListenerGraph onStructure(&events, &GraphEvents::OnGraph);
    graph->AddListenerChangeStructure(onStructure);
    // Fires through the set in which the graph registered itself on the root's reference, the path
    // that a real change in the network takes.
    root.reference.structure.Fire(static_cast<IReferenceShader*>(&root.reference));
    EXPECT_FALSE(graph->IsCompiled());
    EXPECT_EQ(events.structure, 1);
    graph->DestroyReference(reference);
}

TEST_F(GraphTest, ApplyRunsTheApplyDelegatesOnThePrimitive)
{
    MakeGraph();
    GraphEvents events;
    IGraph::DelegateApply apply(&events, &GraphEvents::OnApply);
    graph->AddDelegateApply(apply);
    // A delegate added twice is held once, so Apply runs it once.
    graph->AddDelegateApply(apply);
    IBKPrimitive* primitive = context->CreateIBKPrimitive();
    EXPECT_TRUE(graph->Apply(primitive, nullptr, nullptr));
    EXPECT_EQ(events.applies, 1);
    context->DestroyIBKPrimitive(primitive);
}

TEST_F(GraphTest, ShutdownTellsAndGivesEverythingBack)
{
    MakeGraph();
    GraphEvents events;
    IGraph::ListenerGraph onDelete(&events, &GraphEvents::OnDelete);
    graph->AddListenerDelete(onDelete);
    // An explicit Shutdown tells the delete listeners, releases the root's reference once and
    // forgets the shader.
    graph->Shutdown();
    EXPECT_EQ(events.deletes, 1);
    EXPECT_EQ(root.reference.released, 1);
    EXPECT_EQ(graph->GetShader(), nullptr);
    // The key went back: the next key made is the graph's.
    EXPECT_EQ(mgr.CreateKey(), Key(42));
    // A second Shutdown must do nothing. TearDown relies on this too, as it deletes a graph that
    // has already been shut down.
    graph->Shutdown();
    EXPECT_EQ(events.deletes, 1);
}

TEST_F(GraphTest, AGraphWhoseRootGivesNoReferenceFailsInit)
{
    root.refuse = true;
    // Made directly, because MakeGraph expects Init to succeed. The failed Init must not cost a
    // key: the next one made is still 42.
    Graph failed;
    EXPECT_FALSE(failed.Init(&mgr, IBKShader::kType_Frame, &root, "Lambert"));
    EXPECT_EQ(mgr.CreateKey(), Key(42));
}

}
}

namespace Corvane::Effects::Testing {
namespace {

// Shader classes of the corpus seen from one graph.
class ClassInGraphTest : public GraphTest
{
public:
    void SetUp() override
    {
        // The base comes first, since it initialises the manager that loads the library.
        GraphTest::SetUp();
        CorpusFolder();
        Result result;
        ASSERT_TRUE(mgr.AddLibrary("corpus_shaders.kfx", &result));
        // The cast reaches the class's own AcquireReference for a graph. A null prototype stays
        // null through it, so the checks below still catch a missing class.
        plastic = static_cast<PrototypeShader*>(mgr.GetPrototypeShader("Plastic", &result));
        utility = static_cast<PrototypeShader*>(mgr.GetPrototypeShader("Utility", &result));
        ASSERT_NE(plastic, nullptr);
        ASSERT_NE(utility, nullptr);
    }
    PrototypeShader* plastic = nullptr;
    PrototypeShader* utility = nullptr;
};

TEST_F(ClassInGraphTest, AClassHasOneCountedReferencePerGraph)
{
    MakeGraph();
    ReferencePrototypeShader* reference = plastic->AcquireReference(graph);
    ASSERT_NE(reference, nullptr);
    // The second acquire returns the same reference and raises its count to 2, which is why two
    // releases are needed below before the output leaves the graph.
    EXPECT_EQ(plastic->AcquireReference(graph), reference);
    EXPECT_EQ(reference->GetGraph(), graph);
    // The class's output is the graph's, and the manager's.
    EXPECT_EQ(graph->GetCountOutputs(), 1);
    // The class it calls statically is bound to the same graph.
    ReferencePrototypeShader* called = utility->AcquireReference(graph);
    ASSERT_NE(called, nullptr);
    // Gives back the count that this lookup took itself; what remains is the one held on behalf of
    // the calling class.
    EXPECT_TRUE(utility->ReleaseReference(called));
    // The interface lists the classes that implement it in this graph.
    ReferencePrototypeInterface* surface = const_cast<IPrototypeInterface*>(plastic->GetInterface())->GetReference(graph);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->GetReferences(), (std::vector<ReferencePrototypeShader*>{reference}));
    EXPECT_EQ(surface->GetMethodNameMangled("Shade"), "__ISurface_Shade");

    EXPECT_TRUE(plastic->ReleaseReference(reference));
    EXPECT_EQ(graph->GetCountOutputs(), 1);
    EXPECT_TRUE(plastic->ReleaseReference(reference));
    EXPECT_EQ(graph->GetCountOutputs(), 0);
    // The interface's entry for the graph is read after its last class has gone, so it must stay
    // valid with an empty list.
    EXPECT_TRUE(surface->GetReferences().empty());
    // Drops earlier output so that the comparison below sees only the line of the surplus release.
    ClearLines();
    EXPECT_FALSE(plastic->ReleaseReference(reference));
    EXPECT_EQ(Debugs(), (std::vector<std::string>{"PrototypeShader::ReleaseReference Reference Not Found\n"}));
}

TEST_F(ClassInGraphTest, AClassWithAnInputThatCannotBeBoundGetsNoReference)
{
    Result result;
    // The class loads and gets its prototype although it has a bvec3 input. The type is refused
    // only when a reference tries to bind the input to a graph.
    ASSERT_TRUE(mgr.AddLibrary("masked", "class Masked\n{\n    input bvec3 m_bMask;\n    vec3 Shade(vec3 n)\n    {\n        return n;\n    }\n}\n", &result));
    auto* masked = static_cast<PrototypeShader*>(mgr.GetPrototypeShader("Masked", &result));
    ASSERT_NE(masked, nullptr) << ::testing::PrintToString(result.GetMessages());
    MakeGraph();
    ClearLines();
    EXPECT_EQ(masked->AcquireReference(graph), nullptr);
    EXPECT_EQ(Debugs(), (std::vector<std::string>{"ReferencePrototypeParameterValueSingle::Init Type Unsupported\n"}));
    EXPECT_EQ(graph->GetCountOutputs(), 0);
}

TEST_F(ClassInGraphTest, TheGraphCompilesTheClassCodeAndCallsItsStaticConstructors)
{
    // Utility_Twice is not defined in this text. The source compiles only if the reference
    // acquired below adds the code of its class to the graph.
    collector.source = Parse(kCtor + "float Shade_k7(float x)\n{\n\treturn Utility_Twice(x);\n}\n");
    MakeGraph();
    ReferencePrototypeShader* reference = utility->AcquireReference(graph);
    ASSERT_NE(reference, nullptr);
    // With the pass off, functions that nothing calls are compiled as well, so more of the class
    // code is put to the test.
    setenv("KSX_DISABLE_EFFECTS_OPTIMIZATIONS", "1", 1);
    Result result;
    EXPECT_TRUE(graph->Compile(&result)) << ::testing::PrintToString(result.GetMessages());
    // A new value of a class-wide input is no structure change: the compile stands.
    GraphEvents events;
    IGraph::ListenerGraph onStructure(&events, &GraphEvents::OnGraph);
    graph->AddListenerChangeStructure(onStructure);
    EXPECT_TRUE(utility->SetParameter("m_iTotalBudget", 64));
    EXPECT_TRUE(graph->IsCompiled());
    EXPECT_TRUE(utility->ReleaseReference(reference));
}

}
}

namespace Corvane::Effects::Testing {
namespace {

// A network of corpus shaders compiled by a graph that an instance owns.
class NetworkTest : public ClassInGraphTest
{
};

TEST_F(NetworkTest, ThreeShadersCompileIntoOneRuntimeShader)
{
    Result result;
    IShader* plastic = mgr.CreateShader("Plastic", &result);
    IShader* light = mgr.CreateShader("PointLight", &result);
    ASSERT_NE(plastic, nullptr);
    ASSERT_NE(light, nullptr);
    ASSERT_TRUE(plastic->SetParameter(&result, "m_rLight", light));

    IGraph* network = plastic->AcquireGraphRay();
    ASSERT_NE(network, nullptr);
    // Acquiring again returns the existing graph instead of building a second one for the same
    // root.
    EXPECT_EQ(plastic->AcquireGraphRay(), network);
    EXPECT_EQ(network->GetName(), "Plastic");
    ASSERT_NE(network->GetReferenceShader(), nullptr);
    EXPECT_EQ(network->GetReferenceShader()->GetMethodMangled("Shade"), plastic->GetMethodMangled("Shade"));
    // Plastic's output, acquired for the graph.
    EXPECT_EQ(network->GetCountOutputs(), 1);

    Result compile;
    ASSERT_TRUE(network->Compile(&compile)) << ::testing::PrintToString(compile.GetMessages());
    ASSERT_NE(network->GetBKShader(), nullptr);
    EXPECT_EQ(network->GetBKShader()->GetName(), network->GetNameMangled() + "_1");

    // A value change of a compiled graph is a pending update, and nothing else.
    GraphEvents events;
    IGraph::ListenerChangeValue onValue(&events, &GraphEvents::OnValue);
    IGraph::ListenerGraph onStructure(&events, &GraphEvents::OnGraph);
    network->AddListenerChangeValue(onValue);
    network->AddListenerChangeStructure(onStructure);
    EXPECT_TRUE(plastic->SetParameter(&result, "m_fRoughness", 0.75f));
    // One parameter change gives one value event, and no structure event.
    EXPECT_EQ(events.values, 1);
    EXPECT_EQ(events.structure, 0);
    EXPECT_TRUE(network->IsCompiled());

    // Disconnecting the light changes the structure: the graph must compile again, and cannot
    // while the input is empty.
    EXPECT_TRUE(plastic->SetParameter(&result, "m_rLight", static_cast<IShader*>(nullptr)));
    EXPECT_FALSE(network->IsCompiled());
    // Only a lower bound: how many events a disconnect causes is left open.
    EXPECT_GE(events.structure, 1);
    Result incomplete;
    EXPECT_FALSE(network->Compile(&incomplete));
    // Connecting it again lets it compile again.
    EXPECT_TRUE(plastic->SetParameter(&result, "m_rLight", light));
    EXPECT_TRUE(network->Compile(&compile)) << ::testing::PrintToString(compile.GetMessages());
    // The suffix is 2, not 3: the compile refused for the empty input took no number.
    EXPECT_EQ(network->GetBKShader()->GetName(), network->GetNameMangled() + "_2");

    // The graph is given back before its shaders are destroyed, and Plastic goes before the light
    // that its input refers to.
    EXPECT_TRUE(plastic->ReleaseGraphRay());
    mgr.DestroyShader(plastic);
    mgr.DestroyShader(light);
}

}
}

namespace Corvane::Effects::Testing {
namespace {

// A class whose output has another type than the same name elsewhere can join no graph; its
// failed attempt must not give back counts that the manager or another class hold.
TEST_F(NetworkTest, AClassWhoseOutputTypeCollidesGetsNoGraphAndTakesNoOtherCount)
{
    Result result;
    // Declares o_color as vec4, while the manager and Plastic have it as vec3.
    WriteLibraryFile("graph_wide_light.kfx",
                     "#include \"corpus_interfaces.kfx\"\n"
                     "class WideLight : ILight\n{\n    output vec4 o_color;\n"
                     "    vec3 Illuminate(vec3 p)\n    {\n        return p;\n    }\n}\n");
    ASSERT_TRUE(mgr.AddLibrary("graph_wide_light.kfx", &result))
        << ::testing::PrintToString(result.GetMessages());
    IShader* wide = mgr.CreateShader("WideLight", &result);
    IShader* plastic = mgr.CreateShader("Plastic", &result);
    IShader* point = mgr.CreateShader("PointLight", &result);
    ASSERT_TRUE(wide && plastic && point) << ::testing::PrintToString(result.GetMessages());

    // Alone, again and again: the manager's "o_color" is vec3 and stays so.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        // The second attempt shows whether the first gave back a count it never took. If it had,
        // "o_color" could be gone from the manager, and vec4 would then no longer collide.
        EXPECT_EQ(wide->AcquireGraphRay(), nullptr) << attempt;
        EXPECT_TRUE(mgr.HasOutput("o_color")) << attempt;
    }
    // Connected under a class that holds "o_color" as vec3 in the same graph.
    ASSERT_TRUE(plastic->SetParameter(&result, "m_rLight", wide));
    // Here Plastic's own output fits and the light's does not, so undoing the attempt has to
    // return what was taken and nothing for the output that was refused.
    EXPECT_EQ(plastic->AcquireGraphRay(), nullptr);
    EXPECT_TRUE(mgr.HasOutput("o_color"));

    // With a fitting light the network gets its graph, holding the output once.
    ASSERT_TRUE(plastic->SetParameter(&result, "m_rLight", point));
    IGraph* network = plastic->AcquireGraphRay();
    ASSERT_NE(network, nullptr);
    // Outputs are counted by name, so this is 1 however many classes of the network write o_color.
    EXPECT_EQ(network->GetCountOutputs(), 1);
    Result compile;
    EXPECT_TRUE(network->Compile(&compile)) << ::testing::PrintToString(compile.GetMessages());
    EXPECT_TRUE(plastic->ReleaseGraphRay());
    EXPECT_TRUE(mgr.HasOutput("o_color"));

    mgr.DestroyShader(plastic);
    mgr.DestroyShader(point);
    mgr.DestroyShader(wide);
}

// A compiler error in a class that an included file defines is reported at that file's line.
TEST_F(NetworkTest, CompilerMessagesNameTheIncludedFileAndItsLine)
{
    WriteLibraryFile("graph_lines_class.kfx", "// A class whose method does not compile.\n"
                                              "class BrokenSurface\n{\n"
                                              "    vec3 Shade(vec3 n)\n    {\n"
                                              "        return undeclared;\n" // line 6
                                              "    }\n}\n");
    WriteLibraryFile("graph_lines_main.kfx", "// First line.\n#include \"graph_lines_class.kfx\"\n");
    Result result;
    ASSERT_TRUE(mgr.AddLibrary("graph_lines_main.kfx", &result)) << ::testing::PrintToString(result.GetMessages());
    IShader* broken = mgr.CreateShader("BrokenSurface", &result);
    ASSERT_NE(broken, nullptr) << ::testing::PrintToString(result.GetMessages());
    IGraph* network = broken->AcquireGraphRay();
    ASSERT_NE(network, nullptr);
    // Keeps Shade in the source even if nothing calls it; the pass could otherwise remove the
    // method together with its error.
    setenv("KSX_DISABLE_EFFECTS_OPTIMIZATIONS", "1", 1);
    Result compile;
    EXPECT_FALSE(network->Compile(&compile));
    ASSERT_EQ(compile.GetMessages().size(), 1u);
    EXPECT_NE(compile.GetMessages().front().find("graph_lines_class.kfx:6: "), std::string::npos)
        << compile.GetMessages().front();
    broken->ReleaseGraphRay();
    mgr.DestroyShader(broken);
}

TEST_F(NetworkTest, AShaderWithItsOwnGraphIsReferencedThroughIt)
{
    Result result;
    IShader* plastic = mgr.CreateShader("Plastic", &result);
    IShader* light = mgr.CreateShader("PointLight", &result);
    ASSERT_NE(plastic, nullptr);
    ASSERT_NE(light, nullptr);
    // The light must own its graph before the network is made: that is what makes the network
    // refer to the light through this graph instead of taking it in as a node.
    IGraph* own = light->AcquireGraphRay();
    ASSERT_NE(own, nullptr);
    // The root of its own graph is a node there.
    EXPECT_EQ(own->GetReferenceShader()->GetConstructor(), light->GetConstructor());
    ASSERT_TRUE(plastic->SetParameter(&result, "m_rLight", light));

    IGraph* network = plastic->AcquireGraphRay();
    ASSERT_NE(network, nullptr);
    IReferenceShader* reference = light->GetReference(network);
    ASSERT_NE(reference, nullptr);
    // The name is only a placeholder. HasConstructor is false, so the network has no constructor
    // to call for the light, and it exposes no parameters of the light either.
    EXPECT_EQ(reference->GetConstructor(), "ReferenceShaderGraph");
    EXPECT_FALSE(reference->HasConstructor());
    EXPECT_TRUE(reference->IsComplete(nullptr));
    EXPECT_EQ(reference->GetCountParameters(), 0);
    EXPECT_EQ(reference->GetParameter("m_fIntensity"), nullptr);
    EXPECT_EQ(reference->GetShader(), light);
    // Both sides must use the same mangled name, as the network's call is resolved by the code in
    // the light's own shader.
    EXPECT_EQ(reference->GetMethodMangled("Illuminate"), light->GetMethodMangled("Illuminate"));
    // The network declares the light's methods; their code is in the light's own shader.
    Result compile;
    EXPECT_TRUE(network->Compile(&compile)) << ::testing::PrintToString(compile.GetMessages());

    // A value change inside the light's own graph reaches the network as a pending update.
    ASSERT_TRUE(own->Compile(&compile)) << ::testing::PrintToString(compile.GetMessages());
    GraphEvents events;
    IGraph::ListenerChangeValue onValue(&events, &GraphEvents::OnValue);
    network->AddListenerChangeValue(onValue);
    EXPECT_TRUE(light->SetParameter(&result, "m_fIntensity", 2.0f));
    // The change travels from the light to its own graph, from there to the reference in the
    // network, and on to the network's listeners, arriving once.
    EXPECT_EQ(events.values, 1);

    // Once the own graph is gone, the reference answers without touching it.
    light->ReleaseGraphRay();
    // Giving up the graph while the network still refers to it is expected to raise exactly one
    // assert.
    EXPECT_EQ(asserts.reports.size(), 1u);
    EXPECT_EQ(reference->GetMethodMangled("Illuminate"), "MethodNotFound");
    EXPECT_FALSE(reference->HasMethod("Illuminate"));
    EXPECT_FALSE(reference->Apply(nullptr, nullptr));
    // The network cannot be compiled any more: the code behind the light's methods has gone with
    // its graph.
    EXPECT_FALSE(network->Compile(&compile));

    plastic->ReleaseGraphRay();
    mgr.DestroyShader(plastic);
    mgr.DestroyShader(light);
}

}
}
