/*
 * Checks the root programs that the frame, prefix and ray compilers print, comparing their setup
 * and main functions and their declarations with text built from the mangled names of the graph
 * and the root shader. The fixture prepares a graph, its reference, an API shader and a vertex
 * stage, and the stored type then picks the compiler. Tests that loop over the kinds release
 * everything at the end of each pass, because the next Prepare overwrites the pointers without
 * freeing what they held.
 */
#include "effects/shaders/CompilerShaderRoot.h"

#include "beamkit_wrapper/IBKProgram.h"
#include "beamkit_wrapper/IBKShader.h"
#include "effects/shaders/Graph.h"
#include "effects/shaders/IReferenceGraph.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/ShaderVertex.h"
#include "effects/shaders/tests/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace Corvane::Effects::Testing {
namespace {

// The text of one function definition of a printed program, from its prototype to its closing
// brace; empty when the program does not define it.
std::string Definition(const std::string& source, const std::string& name)
{
    // The brace on the next line is part of the search text, so a prototype, which ends in a
    // semicolon, is passed over.
    const std::string head = "void " + name + "()\n{";
    const size_t start = source.find(head);
    if (start == std::string::npos)
        return "";
    // The body ends at the first brace that stands alone at the start of a line; indented braces
    // inside do not count. The 3 takes the newline, the brace and the newline after it into the
    // result.
    const size_t end = source.find("\n}\n", start);
    return end == std::string::npos ? "" : source.substr(start, end + 3 - start);
}

bool Declares(const std::string& source, const std::string& line)
{
    // Only the end of the line is anchored, so a qualifier in front of the searched text does not
    // prevent a match.
    return source.find(line + "\n") != std::string::npos;
}

// A root compiled by the compiler of one kind, the way an effect does: its graph of the kind's
// API shader type, the graph's reference and a root API shader of the same type.
class CompilerShaderRootTest : public EffectTest
{
public:
    void TearDown() override
    {
        // Release uses the fixture's context and manager, so it runs ahead of the base TearDown.
        Release();
        EffectTest::TearDown();
    }

    // The root, its graph of the type, the graph's reference, an empty root API shader and a
    // vertex stage with only its built-in attributes.
    void Prepare(const std::string& className, IBKShader::Type type)
    {
        this->type = type;
        root = Make(className);
        // A fatal assertion leaves only this function. When the root could not be made, graph is
        // still null, and that is what Compile tests before it runs a compiler.
        ASSERT_NE(root, nullptr);
        graph = new Graph();
        ASSERT_TRUE(graph->Init(&mgr, type, root, "Root"));
        reference = graph->CreateReference(nullptr);
        rootShader = context->CreateIBKShader(type);
        vertex = new ShaderVertex();
        ASSERT_TRUE(vertex->Init(&mgr, nullptr));
    }

    bool RunCompiler(Result* result)
    {
        // Only the surface compiler takes the vertex stage, whose attributes become the varyings
        // of its program.
        switch (type)
        {
        case IBKShader::kType_Frame:
            return CompilerShaderRootFrame(&mgr, reference, rootShader).Compile(result);
        case IBKShader::kType_PrefixRay:
            return CompilerShaderRootPrefixRay(&mgr, reference, rootShader).Compile(result);
        default:
            return CompilerShaderRootRay(&mgr, vertex, reference, rootShader).Compile(result);
        }
    }

    bool Compile(const std::string& className, IBKShader::Type type, Result* result)
    {
        Prepare(className, type);
        return graph && RunCompiler(result);
    }

    // Gives everything of one compile back, so that a test can try the next kind.
    void Release()
    {
        // The graph goes before the shaders it was built from, and the reference is only forgotten
        // here, not deleted. Clearing every pointer and the shader list lets TearDown call this
        // again after a test already has.
        delete vertex;
        if (rootShader)
            context->DestroyIBKShader(rootShader);
        delete graph;
        for (IShader* shader : shaders)
            mgr.DestroyShader(shader);
        shaders.clear();
        vertex = nullptr;
        rootShader = nullptr;
        graph = nullptr;
        reference = nullptr;
        root = nullptr;
    }

    std::string Source() const { return SourceOf(rootShader); }
    std::string Method(const std::string& name) const { return root->GetMethodMangled(name); }

    IBKShader::Type type = IBKShader::kType_Ray;
    IShader* root = nullptr;
    Graph* graph = nullptr;
    IReferenceGraph* reference = nullptr;
    IBKShader* rootShader = nullptr;
    ShaderVertex* vertex = nullptr;
};

const IBKShader::Type kTypes[] = {IBKShader::kType_Frame, IBKShader::kType_PrefixRay, IBKShader::kType_Ray};

TEST_F(CompilerShaderRootTest, EachKindDefinesSetupAndMainAsItsTableSays)
{
    // Added before the first compile, so that each program has the chance to declare it; the
    // checks below expect it in the ray kinds only.
    ASSERT_TRUE(mgr.AddVariableGlobal(kType_Float, "g_fShared"));
    struct Case
    {
        const char* root;
        IBKShader::Type type;
        bool ray;
        const char* entry;
    };
    const Case cases[] = {
        {"FrameCounted", IBKShader::kType_Frame, false, "Render"},
        {"RayCounted", IBKShader::kType_PrefixRay, true, "Shade"},
        {"RayCounted", IBKShader::kType_Ray, true, "Shade"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        Result result;
        ASSERT_TRUE(Compile(c.root, c.type, &result)) << Messages(result);
        const std::string source = Source();

        // Init comes first, then the ray counts. A ray root fills eight array elements, from
        // bk_OutputRayCount[0] = GetRayCount(0) up to index 7, while a frame root sets one plain
        // value from a call without an argument. The method names appear in mangled form.
        std::string setup = "void setup()\n{\n\t" + Method("Init") + "();\n";
        if (c.ray)
        {
            for (int i = 0; i < 8; ++i)
                setup += "\tbk_OutputRayCount[" + std::to_string(i) + "] = " + Method("GetRayCount") + "(" + std::to_string(i) + ");\n";
        }
        else
        {
            setup += "\tbk_OutputRayCount = " + Method("GetRayCount") + "();\n";
        }
        // The whole function is compared, so an extra, missing or reordered statement fails too.
        EXPECT_EQ(Definition(source, "setup"), setup + "}\n") << source;

        std::string main = "void main()\n{\n";
        // A ray program runs the static constructor and then the instance constructor before its
        // entry; a frame program goes straight to its entry.
        if (c.ray)
            main += "\t" + graph->GetConstructorStatic() + "();\n\t" + graph->GetConstructor() + "();\n";
        main += "\t" + Method(c.entry) + "();\n}\n";
        EXPECT_EQ(Definition(source, "main"), main) << source;

        // What both programs share.
        EXPECT_TRUE(Declares(source, "rayattribute vec3 color;")) << source;
        EXPECT_EQ(Declares(source, "float g_fShared;"), c.ray) << source;
        EXPECT_EQ(Declares(source, "varying vec3 Normal;"), c.type == IBKShader::kType_Ray) << source;
        EXPECT_EQ(Declares(source, "void " + graph->GetConstructorStatic() + "();"), c.ray) << source;
        EXPECT_EQ(Declares(source, "void " + graph->GetConstructor() + "();"), c.ray) << source;
        EXPECT_TRUE(Declares(source, "void " + Method("Init") + "();")) << source;
        EXPECT_TRUE(Declares(source, "void " + Method(c.entry) + "();")) << source;
        EXPECT_EQ(rootShader->GetName(), graph->GetNameMangled() + "_root");
        Release();
    }
}

TEST_F(CompilerShaderRootTest, ARootWithOnlyItsEntryHasAnEmptySetup)
{
    for (IBKShader::Type type : kTypes)
    {
        SCOPED_TRACE(type);
        Result result;
        ASSERT_TRUE(Compile(type == IBKShader::kType_Frame ? "FrameBare" : "RayBare", type, &result)) << Messages(result);
        // An empty setup must still be printed: Definition returns an empty string for a function
        // that is not there, and that would not match.
        EXPECT_EQ(Definition(Source(), "setup"), "void setup()\n{\n}\n") << Source();
        Release();
    }
}

TEST_F(CompilerShaderRootTest, ASurfaceRootDeclaresTheVaryingsOfItsVertexStage)
{
    Result result;
    // Prepare and RunCompiler are called separately here because the attributes have to be
    // acquired between them, before the compiler reads the vertex stage.
    Prepare("RayBare", IBKShader::kType_Ray);
    ASSERT_TRUE(vertex->AcquireAttribute(kType_Vec3, "FrontUVQ", kTransformation_Tangent));
    ASSERT_TRUE(vertex->AcquireAttribute(kType_Vec2, "Back", kTransformation_Coord));
    ASSERT_TRUE(RunCompiler(&result)) << Messages(result);
    // Every coordinate is a plain varying on the ray side, whatever the vertex program makes of it;
    // the position has none.
    EXPECT_TRUE(Declares(Source(), "varying vec3 FrontUVQ;")) << Source();
    EXPECT_TRUE(Declares(Source(), "varying vec2 Back;")) << Source();
    EXPECT_TRUE(Declares(Source(), "varying vec3 Normal;")) << Source();
    EXPECT_EQ(Source().find("Position"), std::string::npos) << Source();
}

TEST_F(CompilerShaderRootTest, ARootWithoutItsEntryDoesNotCompileAndLeavesTheShaderAlone)
{
    for (IBKShader::Type type : kTypes)
    {
        SCOPED_TRACE(type);
        ClearLines();
        Result result;
        // A missing entry is a silent failure: the result stays without messages, the console gets
        // no debug line and the API shader has no source.
        EXPECT_FALSE(Compile("NoEntry", type, &result));
        EXPECT_TRUE(result.GetMessages().empty()) << Messages(result);
        EXPECT_EQ(Source(), "");
        EXPECT_TRUE(Debugs().empty()) << ::testing::PrintToString(Debugs());
        Release();
    }
}

TEST_F(CompilerShaderRootTest, OnlyTheRayKindsReportAFailedRuntimeCompile)
{
    const struct
    {
        IBKShader::Type type;
        std::vector<std::string> debugs;
    } cases[] = {
        {IBKShader::kType_Frame, {}},
        {IBKShader::kType_PrefixRay, {"CompilerShaderRootPrefixRay::Compile SetString\n"}},
        {IBKShader::kType_Ray, {"CompilerShaderRootRay::Compile SetString\n"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        Result result;
        Prepare(c.type == IBKShader::kType_Frame ? "FrameBare" : "RayBare", c.type);
        ClearLines();
        // Armed after Prepare and switched off right after the run, so the forced failure covers
        // this compile and cannot reach a later test.
        bkTestFailCompiles(1);
        const bool compiled = RunCompiler(&result);
        bkTestFailCompiles(0);
        EXPECT_FALSE(compiled);
        // Each kind fails and leaves a message in the result. They differ only in the debug line,
        // and the empty list of the frame case demands that there is none.
        EXPECT_FALSE(result.GetMessages().empty());
        EXPECT_EQ(Debugs(), c.debugs);
        Release();
    }
}

}
}
