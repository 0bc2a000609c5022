// Shaders and programs: compiling, linking several units, the program's interface, and the life
// of shaders deleted while attached.

#include "Programs.h"

#include <string>

namespace beamkit::testing {
namespace {

// Three units make one program here: the graph defines Surface_Shade_k1, the root declares and
// calls it, and the vertex unit writes the Normal that the root takes as a varying.
TEST_F(BkProgramTest, GraphRootAndVertexUnitsLinkWithLocationsForUnusedNames)
{
    BKprogram p = SurfaceProgram();
    ASSERT_EQ(LinkStatus(p), 1) << bkGetProgramString(p, BK_PROGRAM_LOG);
    // None of these is read by the program, yet each has its own location.
    std::vector<BKint> seen;
    for (const char* name : {"m_vColor", "m_aWeights", "m_mBasis", "m_mXform", "m_sTex", "m_sEnv", "m_hAccumulator",
                             "m_aTargets", "m_bOn", "m_iCount", "m_vSize", "m_vMask"}) {
        const BKint location = bkGetUniformLocation(p, name);
        EXPECT_GE(location, 0) << name;
        // The location is compared with those already collected before it is added itself; added
        // first, it would count as its own duplicate.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), location), 0) << name;
        seen.push_back(location);
    }
    // Array elements take consecutive locations. The root declares m_aWeights[4], so [2] lies two
    // past the base, [4] is one past the last element, and an index that is no number names
    // nothing.
    EXPECT_EQ(bkGetUniformLocation(p, "m_aWeights[2]"), bkGetUniformLocation(p, "m_aWeights") + 2);
    EXPECT_EQ(bkGetUniformLocation(p, "m_aWeights[4]"), -1);
    EXPECT_EQ(bkGetUniformLocation(p, "m_aWeights[x]"), -1);
    EXPECT_EQ(bkGetUniformLocation(p, "m_missing"), -1);
    EXPECT_GE(bkGetUniformBlockIndex(p, "Surface_m_aValues_k1"), 0);
    EXPECT_EQ(bkGetUniformBlockIndex(p, "m_missing"), -1);
    for (const char* name : {"a_Position", "a_Normal", "a_FrontUVQ"})
        EXPECT_GE(bkGetAttribLocation(p, name), 0) << name;
    // The vertex source declares a_FrontUVQ but no a_BackUVQ, so this name is unknown to the
    // program.
    EXPECT_EQ(bkGetAttribLocation(p, "a_BackUVQ"), -1);
    // One read covers all the lookups above: on a linked program an unknown name answers -1 and
    // raises no error.
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    // The attached vertex unit does not decide the stage; the ray units do.
    EXPECT_EQ(ProgramOf(p).stage, api::Stage::Ray);
}

TEST_F(BkProgramTest, CompileErrorsNameTheirLines)
{
    const char* source = "uniform float a;\nvoid main()\n{\n\tfloat b = undefinedName;\n}\n";
    BKshader s = Compile(BK_FRAME_SHADER, source);
    EXPECT_EQ(CompileStatus(s), 0);
    const std::string log = bkGetShaderString(s, BK_SHADER_LOG);
    EXPECT_NE(log.find("ERROR: String 0 Line 4: "), std::string::npos) << log;
    // The source stays readable, unchanged, after the compile has failed.
    EXPECT_STREQ(bkGetShaderString(s, BK_SHADER_SOURCE), source);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "a failed compile is a status, not an API error";
}

TEST_F(BkProgramTest, SourceIsJoinedFromSeveralStringsWithAndWithoutLengths)
{
    BKshader s = bkCreateShader(BK_FRAME_SHADER);
    const char* parts[] = {"uniform int a;XXXX", "\nvoid setup() { bk_OutputRayCount = 1; }\n", "void main() {}\n"};
    // The 14 cuts the first string right after "uniform int a;", so the XXXX never reaches the
    // compiler. A length of -1 takes a string up to its terminating zero.
    const BKint lengths[] = {14, -1, -1};
    bkShaderSource(s, 3, parts, lengths);
    EXPECT_EQ(std::string(bkGetShaderString(s, BK_SHADER_SOURCE)),
              "uniform int a;\nvoid setup() { bk_OutputRayCount = 1; }\nvoid main() {}\n");
    bkCompileShader(s);
    EXPECT_EQ(CompileStatus(s), 1) << bkGetShaderString(s, BK_SHADER_LOG);
}

TEST_F(BkProgramTest, ArbitraryBytesGiveAFailedCompileWithALog)
{
    std::string bytes;
    // 131 is odd, so the 512 steps pass through all 256 byte values twice, starting 7, 138, 13.
    // The sequence is fixed, so a failure can be repeated.
    for (int i = 0; i < 512; ++i)
        bytes.push_back(static_cast<char>((i * 131 + 7) % 256));
    const char* text = bytes.data();
    // The explicit length is needed because the bytes include zeros, which would otherwise end the
    // text early.
    const BKint length = static_cast<BKint>(bytes.size());
    BKshader s = bkCreateShader(BK_RAY_SHADER);
    bkShaderSource(s, 1, &text, &length);
    bkCompileShader(s);
    EXPECT_EQ(CompileStatus(s), 0);
    EXPECT_NE(std::string(bkGetShaderString(s, BK_SHADER_LOG)).find("ERROR: "), std::string::npos);
}

TEST_F(BkProgramTest, ShaderSourceRejectsBadLists)
{
    BKshader s = bkCreateShader(BK_RAY_SHADER);
    // The first string is valid on purpose: a null after it must reject the whole list, not just
    // its own entry.
    const char* withNull[] = {"void main() {}", nullptr};
    bkShaderSource(s, 2, withNull, nullptr);
    // Reading the error also clears it, so it is read after each bad call; otherwise one failure
    // could hide that the next call raised nothing.
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_VALUE});
    bkShaderSource(s, -1, withNull, nullptr);
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_VALUE});
    bkShaderSource(s, 1, nullptr, nullptr);
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_VALUE});
    // None of the three rejected calls left any source behind, not even the valid first string.
    EXPECT_STREQ(bkGetShaderString(s, BK_SHADER_SOURCE), "");
}

TEST_F(BkProgramTest, ShaderAndProgramNames)
{
    BKshader s = bkCreateShader(BK_VERTEX_SHADER);
    // Link messages quote this name, as the expected logs in the link failure tests show.
    bkShaderString(s, BK_SHADER_NAME, "vertex of Plastic");
    EXPECT_STREQ(bkGetShaderString(s, BK_SHADER_NAME), "vertex of Plastic");
    BKprogram p = bkCreateProgram();
    bkProgramString(p, BK_PROGRAM_NAME, "Plastic");
    EXPECT_STREQ(bkGetProgramString(p, BK_PROGRAM_NAME), "Plastic");
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(BkProgramTest, ShaderTypes)
{
    for (BKenum type : {BK_RAY_SHADER, BK_VERTEX_SHADER, BK_FRAME_SHADER, BK_PREFIX_RAY_SHADER})
        EXPECT_NE(bkCreateShader(type), nullptr) << std::hex << type;
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    // None of these values is one of the four accepted types. Each must give both a null handle
    // and an error, and reading the error in the loop clears it for the next value.
    for (BKenum type : {0x10202u, 0x8B30u, 0u}) {
        EXPECT_EQ(bkCreateShader(type), nullptr) << std::hex << type;
        EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_ENUM});
    }
}

TEST_F(BkProgramTest, UnresolvedCallIsALinkErrorInTheProgramLog)
{
    // The root alone: the method it declares is defined nowhere.
    BKprogram p = Link({Compile(BK_RAY_SHADER, kRootSource), Compile(BK_VERTEX_SHADER, kVertexSource)});
    EXPECT_EQ(LinkStatus(p), 0);
    const std::string log = bkGetProgramString(p, BK_PROGRAM_LOG);
    // The log has to name the missing method, so that the unit lacking it can be found.
    EXPECT_NE(log.find("Surface_Shade_k1"), std::string::npos) << log;
    // Unlike an unknown name in a linked program, which only answers -1, a lookup in an unlinked
    // program also raises an error.
    EXPECT_EQ(bkGetUniformLocation(p, "m_vColor"), -1);
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_OPERATION}) << "asking an unlinked program for locations";
}

TEST_F(BkProgramTest, ProgramsTheRuntimeRefusesToLink)
{
    // The lambdas capture nothing, so each gets the fixture as a parameter and builds its shaders
    // only when its row is run.
    struct Refusal { const char* name; std::function<BKprogram(BkProgramTest&)> make; const char* logPart; };
    const Refusal refusals[] = {
        {"uncompiled shader", [](BkProgramTest& t) {
             // Created but never compiled, and named so that the log can be checked for quoting
             // it.
             BKshader s = bkCreateShader(BK_FRAME_SHADER);
             bkShaderString(s, BK_SHADER_NAME, "lonely");
             return t.Link({s});
         }, "shader 'lonely' is not compiled"},
        {"frame and ray stages mixed", [](BkProgramTest& t) {
             return t.Link({t.Compile(BK_FRAME_SHADER, kFrameSource), t.Compile(BK_RAY_SHADER, kGraphSource)});
         }, "another stage"},
        {"vertex stage alone", [](BkProgramTest& t) { return t.Link({t.Compile(BK_VERTEX_SHADER, kVertexSource)}); },
         "no ray, frame or prefix ray shader"},
        {"nothing attached", [](BkProgramTest& t) { return t.Link({}); }, "no ray, frame or prefix ray shader"},
    };
    for (const Refusal& r : refusals) {
        BKprogram p = r.make(*this);
        EXPECT_EQ(LinkStatus(p), 0) << r.name;
        const std::string log = bkGetProgramString(p, BK_PROGRAM_LOG);
        // With start position 0, rfind can match only at the beginning, so this is a prefix test.
        EXPECT_EQ(log.rfind("ERROR: Link: ", 0), 0u) << r.name << ": " << log;
        EXPECT_NE(log.find(r.logPart), std::string::npos) << r.name << ": " << log;
        // A refused link is reported by the status and the log, not as an API error.
        EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << r.name;
    }
}

TEST_F(BkProgramTest, ProgramsThatCannotRunFailTheLinkWithTheirLine)
{
    // Every level calls the next eight times: 8^8 copies of the innermost body once inlined.
    std::string inlined = "float L8(float x)\n{\n\treturn (x+1.0);\n}\n";
    // Counting down defines each function before its caller: L7 calls L8, L6 calls L7, and so on
    // to L0. The text stays short at nine functions, while inlining multiplies the body by eight
    // at each level.
    for (int level = 7; level >= 0; --level) {
        inlined += "float L" + std::to_string(level) + "(float x)\n{\n\treturn ";
        for (int i = 0; i < 8; ++i)
            inlined += std::string(i ? "+" : "") + "L" + std::to_string(level + 1) + "(x)";
        inlined += ";\n}\n";
    }
    // A single call of L0 is enough to reach the whole tree.
    inlined += "void setup()\n{\n}\nvoid main()\n{\n\taccumulate(0, vec4(L0(1.0)));\n}\n";
    struct Case { const char* name; std::string graph; std::string root; std::string log; };
    const Case cases[] = {
        {"assignment through two run-time indices",
         "struct S\n{\n\tfloat w[4];\n};\nvoid Shade_k1()\n{\n\tS a[3];\n\tint i = bk_FragCoord.x;\n\ta[i].w[(i+1)] = 2.0;\n}\n",
         "", "ERROR: Link: shader 'graph' line 9: an assignment through two run-time indices is not supported\n"},
        {"local array larger than the machine's registers",
         "void Shade_k1()\n{\n\tfloat small[4];\n\n\tfloat big[100000];\n}\n",
         "", "ERROR: Link: shader 'graph' line 5: the program needs more registers than the machine has\n"},
        {"fault in the root, reached through the graph",
         "void Root_Helper();\nvoid Shade_k1()\n{\n\tRoot_Helper();\n}\n",
         "void Root_Helper()\n{\n\tint i = bk_FragCoord.x;\n\tmat4 m[2];\n\tm[i][i] = vec4(1.0);\n}\n",
         "ERROR: Link: shader 'root' line 6: an assignment through two run-time indices is not supported\n"},
        {"global array larger than the machine's registers", "float g_big[100000];\nvoid Shade_k1()\n{\n}\n", "",
         "ERROR: Link: shader 'graph' line 1: the program needs more registers than the machine has\n"},
    };
    for (const Case& c : cases) {
        std::string root = "void Shade_k1();\n" + c.root + "void setup()\n{\n}\nvoid main()\n{\n\tShade_k1();\n}\n";
        BKshader graph = Compile(BK_FRAME_SHADER, c.graph.c_str());
        BKshader rootShader = Compile(BK_FRAME_SHADER, root.c_str());
        // The names are set after compiling and still appear in the log, so the link has to use
        // the name a shader has at that time.
        bkShaderString(graph, BK_SHADER_NAME, "graph");
        bkShaderString(rootShader, BK_SHADER_NAME, "root");
        // Both units must compile, so that the failure checked below can come only from the link.
        ASSERT_EQ(CompileStatus(graph), 1) << c.name << ": " << ShaderLog(graph);
        ASSERT_EQ(CompileStatus(rootShader), 1) << c.name << ": " << ShaderLog(rootShader);
        BKprogram p = Link({graph, rootShader});
        EXPECT_EQ(LinkStatus(p), 0) << c.name;
        EXPECT_EQ(bkGetProgramString(p, BK_PROGRAM_LOG), c.log) << c.name;
        EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << c.name;
    }
    BKshader frame = Compile(BK_FRAME_SHADER, inlined.c_str());
    bkShaderString(frame, BK_SHADER_NAME, "frame");
    BKprogram p = Link({frame});
    EXPECT_EQ(LinkStatus(p), 0);
    const std::string log = bkGetProgramString(p, BK_PROGRAM_LOG);
    // The prefix runs on to "line " because an uncompiled shader is also refused by name, but with
    // "is not compiled" after it. The line number itself is left open.
    EXPECT_EQ(log.rfind("ERROR: Link: shader 'frame' line ", 0), 0u) << log;
    EXPECT_NE(log.find(": the program is too large once its calls are inlined\n"), std::string::npos) << log;
}

TEST_F(BkProgramTest, RelinkAfterAFailureWorksAgain)
{
    BKshader root = Compile(BK_RAY_SHADER, kRootSource);
    BKprogram p = Link({root});
    EXPECT_EQ(LinkStatus(p), 0);
    // The graph defines the method the root lacked. The same program object links again without
    // the root being compiled a second time.
    bkAttachShader(p, Compile(BK_RAY_SHADER, kGraphSource));
    bkLinkProgram(p);
    EXPECT_EQ(LinkStatus(p), 1) << bkGetProgramString(p, BK_PROGRAM_LOG);
    // A successful link also empties the log that the failed one had left.
    EXPECT_STREQ(bkGetProgramString(p, BK_PROGRAM_LOG), "");
}

TEST_F(BkProgramTest, TestHookFailsCompiles)
{
    // Arms the hook for one compile, which the Compile helper below uses up.
    bkTestFailCompiles(1);
    BKshader s = Compile(BK_FRAME_SHADER, kFrameSource);
    EXPECT_EQ(CompileStatus(s), 0);
    EXPECT_EQ(std::string(bkGetShaderString(s, BK_SHADER_LOG)).rfind("ERROR: String 0 Line ", 0), 0u);
    // The same shader with its source unchanged: the forced failure must leave nothing behind that
    // stops a later compile.
    bkCompileShader(s);
    EXPECT_EQ(CompileStatus(s), 1) << "only the requested number of compiles fail";
}

// Callers delete every ray shader right after a successful link, keeps it attached, may give
// it new source and relink, later detaches it and deletes it once more at shutdown.
TEST_F(BkProgramTest, ShaderDeletedWhileAttachedStaysUsableUntilDetached)
{
    BKshader graph = Compile(BK_RAY_SHADER, kGraphSource);
    BKshader root = Compile(BK_RAY_SHADER, kRootSource);
    BKprogram p = Link({graph, root});
    ASSERT_EQ(LinkStatus(p), 1);
    // While a program holds the shader, a delete is only remembered: the deleted flag stays false,
    // and source, compile and link calls go on working.
    bkDeleteShader(graph);
    bkDeleteShader(root);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    EXPECT_FALSE(ShaderOf(graph).deleted);

    bkShaderSource(graph, 1, &kGraphSource, nullptr);
    bkCompileShader(graph);
    EXPECT_EQ(CompileStatus(graph), 1);
    bkLinkProgram(p);
    EXPECT_EQ(LinkStatus(p), 1);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});

    // Detaching carries out the delete asked for earlier. The object stays readable through its
    // handle afterwards, which the checks below rely on.
    bkDetachShader(p, graph);
    EXPECT_TRUE(ShaderOf(graph).deleted) << "the last program let go of it";
    EXPECT_FALSE(ShaderOf(root).deleted);
    bkDeleteShader(graph);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "a second delete is harmless";
    // A live shader that is not attached would raise BK_INVALID_OPERATION here, as
    // AttachAndDetachRules shows; a deleted one is passed over silently.
    bkDetachShader(p, graph);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "detaching a tombstone changes nothing";
    bkCompileShader(graph);
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_OPERATION});

    // The root's delete has been pending since the first link, so it takes effect once the program
    // lets go.
    bkDeleteProgram(p);
    EXPECT_TRUE(ShaderOf(root).deleted) << "deleting the program detached its shaders";
    bkDeleteShader(root);
    bkDeleteProgram(p);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(BkProgramTest, AttachAndDetachRules)
{
    BKshader s = Compile(BK_FRAME_SHADER, kFrameSource);
    BKprogram p = bkCreateProgram();
    bkAttachShader(p, s);
    bkAttachShader(p, s);
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_OPERATION}) << "attached twice";
    // The refused second attach added no duplicate entry, so a single detach is enough to remove
    // the shader.
    EXPECT_EQ(ProgramOf(p).shaders.size(), 1u);
    bkDetachShader(p, s);
    bkDetachShader(p, s);
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_OPERATION}) << "not attached";
    bkAttachShader(p, reinterpret_cast<BKshader>(p));
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_VALUE}) << "a program is not a shader";
    // An address that was never handed out must be recognised without being read, since reading it
    // would crash.
    bkDeleteShader(reinterpret_cast<BKshader>(std::uintptr_t{0x40}));
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_VALUE});
    bkDeleteShader(nullptr);
    bkDeleteProgram(nullptr);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(BkProgramTest, UseProgramNeedsALinkedProgram)
{
    BKprogram unlinked = bkCreateProgram();
    bkUseProgram(unlinked);
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_OPERATION});
    // The refused program must not be left behind as the current one. The test binds no primitive
    // of its own, and the program in use is found at entry 0.
    EXPECT_EQ(State().primitives[0]->program, nullptr);
    BKprogram frame = FrameProgram();
    bkUseProgram(frame);
    EXPECT_EQ(State().primitives[0]->program, &ProgramOf(frame));
    bkUseProgram(nullptr);
    EXPECT_EQ(State().primitives[0]->program, nullptr);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(BkProgramTest, DeletedProgramInUseKeepsRenderingUntilReplaced)
{
    BKprogram frame = FrameProgram();
    bkUseProgram(frame);
    // As with an attached shader, the delete waits while the program is in use: it stays linked
    // and the primitive keeps pointing at it.
    bkDeleteProgram(frame);
    EXPECT_TRUE(ProgramOf(frame).linked);
    EXPECT_EQ(State().primitives[0]->program, &ProgramOf(frame));
    bkUseProgram(frame);
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_OPERATION}) << "a deleted program cannot be taken up again";
}

}
}

// C linkage keeps the name unmangled, so that the linker can match it with a definition compiled
// as C.
extern "C" int BkCreateContextFromC(void);

TEST(BkContexts, InterfaceIsUsableFromC)
{
    EXPECT_EQ(BkCreateContextFromC(), 1);
}
