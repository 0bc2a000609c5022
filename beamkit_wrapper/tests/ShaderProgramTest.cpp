// Shaders and programs against the real runtime: compile and link results, logs, listener sets.

#include "WrapperFixture.h"

#include "beamkit_wrapper/BKProgram.h"
#include "beamkit_wrapper/BKShader.h"
#include "beamkit_wrapper/IBKProgram.h"
#include "beamkit_wrapper/IBKShader.h"
#include "beamkit/bkTest.h"
#include "core/Result.h"

namespace Corvane::Testing {
namespace {

// The uniform and the block are declared but never used in main. The link test relies on the
// runtime still reporting locations for them.
const char* const kFrameSource = "uniform float u_scale;\nuniformblock u_weights\n{\n\tfloat a[1];\n};\n"
                                 "void main() {}\n";
// The smallest source that compiles. It names nothing specific to a shader type, so some tests
// also feed it to frame shaders.
const char* const kRaySource = "void main() {}\n";

// Records each call in one shared journal and answers as told.
struct Listener
{
    // Returned to whoever fires the listener. False stops the remaining listeners and makes the
    // SetString or Link that fired them return false.
    bool answer = true;
    // Not owned. The fixture points all its listeners at one vector, so that the order between
    // them can be seen; it must be set before any listener fires.
    std::vector<const Listener*>* journal = nullptr;
    // The last object passed in. Some tests read it after that object is destroyed, so it may be
    // compared but not dereferenced.
    IBKProgram* seenProgram = nullptr;
    IBKShader* seenShader = nullptr;

    bool OnChange()
    {
        journal->push_back(this);
        return answer;
    }
    bool OnProgram(IBKProgram* program)
    {
        journal->push_back(this);
        seenProgram = program;
        return answer;
    }
    bool OnShader(IBKShader* shader)
    {
        journal->push_back(this);
        seenShader = shader;
        return answer;
    }
};

// Adds to the base fixture three listeners that write into one journal. A test registers some of
// them, triggers a compile, link or shutdown, and compares the journal with the addresses it
// expects, which checks both who was called and in what order.
class ShaderProgramTest : public WrapperTest
{
public:
    void SetUp() override
    {
        WrapperTest::SetUp();
        for (Listener& l : listeners)
            l.journal = &journal;
    }

    // Returns a shader that the test must destroy through the context. The checks are EXPECT
    // rather than ASSERT because an ASSERT can only be used in a function returning void.
    IBKShader* Compiled(IBKShader::Type type, const char* source)
    {
        IBKShader* shader = context->CreateIBKShader(type);
        EXPECT_NE(shader, nullptr);
        std::string text = source;
        EXPECT_TRUE(shader->SetString(text, nullptr));
        return shader;
    }

    std::vector<const Listener*> journal;
    Listener listeners[3]; // ascending addresses: the order a listener set fires them in
};

// The object is built directly instead of through the context, so its name can be read before Init
// and after Shutdown. Placeholder names stand in at both ends, and the runtime handle is null
// again after Shutdown.
TEST_F(ShaderProgramTest, ShaderNamesAcrossItsLife)
{
    BKShader shader(&console, false);
    EXPECT_EQ(shader.GetName(), "-Unnamed-");
    ASSERT_TRUE(shader.Init(IBKShader::kType_Frame));
    EXPECT_EQ(shader.GetType(), IBKShader::kType_Frame);
    EXPECT_TRUE(shader.SetName("tonemap"));
    EXPECT_EQ(shader.GetName(), "tonemap");
    shader.Shutdown();
    EXPECT_EQ(shader.GetName(), "-Shutdown-");
    EXPECT_EQ(shader.GetBKShader(), nullptr);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(ShaderProgramTest, EveryTypeMakesARuntimeShader)
{
    // Each type goes through a full round of creation and destruction, and the error check after
    // the loop covers all the rounds.
    for (IBKShader::Type type : {IBKShader::kType_Ray, IBKShader::kType_Vertex,
                                 IBKShader::kType_Frame, IBKShader::kType_PrefixRay}) {
        IBKShader* shader = context->CreateIBKShader(type);
        ASSERT_NE(shader, nullptr) << type;
        EXPECT_EQ(shader->GetType(), type);
        EXPECT_TRUE(context->DestroyIBKShader(shader));
    }
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

// The set is ordered by listener address, not by when each was added. They go in as third, first,
// second and must fire as first, second, third.
TEST_F(ShaderProgramTest, ChangeListenersFireInSetOrderAndStopAtFalse)
{
    IBKShader* shader = context->CreateIBKShader(IBKShader::kType_Frame);
    IBKShader::ChangeListener first(&listeners[0], &Listener::OnChange);
    IBKShader::ChangeListener second(&listeners[1], &Listener::OnChange);
    IBKShader::ChangeListener third(&listeners[2], &Listener::OnChange);
    EXPECT_TRUE(shader->AddListenerChange(third));
    EXPECT_TRUE(shader->AddListenerChange(first));
    EXPECT_TRUE(shader->AddListenerChange(second));
    EXPECT_TRUE(shader->AddListenerChange(first)) << "already there: nothing changes";
    std::string source = kRaySource;
    EXPECT_TRUE(shader->SetString(source, nullptr));
    // The extra brackets keep the commas inside the braces from being taken as separators of macro
    // arguments.
    EXPECT_EQ(journal, (std::vector<const Listener*>{&listeners[0], &listeners[1], &listeners[2]}));

    journal.clear();
    // With the middle listener refusing, the journal ends at it and the third is never called.
    // SetString returns false even though the compile worked, so a false result alone does not
    // mean bad source.
    listeners[1].answer = false;
    EXPECT_FALSE(shader->SetString(source, nullptr)) << "compiled, but a listener refused";
    EXPECT_EQ(journal, (std::vector<const Listener*>{&listeners[0], &listeners[1]}));

    journal.clear();
    // The refusing listener still answers false, but once it is out of the set it no longer
    // affects the result.
    EXPECT_TRUE(shader->RemoveListenerChange(second));
    EXPECT_TRUE(shader->SetString(source, nullptr));
    EXPECT_EQ(journal, (std::vector<const Listener*>{&listeners[0], &listeners[2]}));
    context->DestroyIBKShader(shader);
}

TEST_F(ShaderProgramTest, FailedCompileHandsBackTheRuntimeLog)
{
    IBKShader* shader = context->CreateIBKShader(IBKShader::kType_Frame);
    IBKShader::ChangeListener change(&listeners[0], &Listener::OnChange);
    shader->AddListenerChange(change);
    std::string source = "void main() { undeclared = 1; }\n";
    Result errors;
    EXPECT_FALSE(shader->SetString(source, &errors));
    // The whole runtime log arrives as one message, identical to what the runtime returns for this
    // shader's handle.
    ASSERT_EQ(errors.GetMessages().size(), 1u);
    EXPECT_EQ(errors.GetMessages()[0], bkGetShaderString(shader->GetBKShader(), BK_SHADER_LOG));
    EXPECT_NE(errors.GetMessages()[0].find("String 0 Line 1"), std::string::npos);
    EXPECT_TRUE(journal.empty()) << "no change without a compiled shader";
    EXPECT_TRUE(Lines().empty()) << "without tracing the source is not printed";
    // The errors pointer is optional: with null the failure is reported only by the return value.
    EXPECT_FALSE(shader->SetString(source, nullptr)) << "no errors list is fine too";

    // The shader stays usable: new source compiles.
    source = kRaySource;
    EXPECT_TRUE(shader->SetString(source, &errors));
    context->DestroyIBKShader(shader);
}

// Runs the same compile with and without release mode while tracing is set to always, which shows
// that release mode overrides the trace setting.
TEST_F(ShaderProgramTest, TracingPrintsTheSourceOutsideReleaseMode)
{
    // The trace setting is static and shared by all shaders, so it is saved here and put back at
    // the end to keep other tests unaffected.
    const BKShader::Trace saved = BKShader::_eTrace;
    BKShader::_eTrace = BKShader::kTrace_Always;
    for (bool releaseMode : {false, true}) {
        ClearLines();
        BKShader shader(&console, releaseMode);
        ASSERT_TRUE(shader.Init(IBKShader::kType_Frame));
        std::string source = kRaySource;
        Result errors;
        EXPECT_TRUE(shader.SetString(source, &errors));
        if (releaseMode) {
            EXPECT_TRUE(errors.GetMessages().empty());
            EXPECT_TRUE(Lines().empty());
        } else {
            // With tracing on, the source is added to the errors list although the compile
            // succeeded, so a non-empty list is no sign of failure. Callers have to look at the
            // return value.
            EXPECT_EQ(errors.GetMessages(), std::vector<std::string>{kRaySource});
            // The source and the closing newline reach the console as two separate Debug lines.
            EXPECT_EQ(LinesAt(IConsole::Debug), (std::vector<std::string>{kRaySource, "\n"}));
        }
    }
    BKShader::_eTrace = saved;
}

TEST_F(ShaderProgramTest, ProgramSetNameNeedsAHandle)
{
    // Built without Init, so there is no runtime program to name and SetName returns false.
    BKProgram uninitialised(&console);
    EXPECT_FALSE(uninitialised.SetName("never"));
    IBKProgram* program = context->CreateIBKProgram();
    EXPECT_TRUE(program->SetName("surface"));
    context->DestroyIBKProgram(program);
}

// Adding a listed shader again and removing an unlisted one both return true without touching the
// runtime. The error checks prove this, since a second attach or detach would leave an error.
TEST_F(ShaderProgramTest, SameShaderTwiceAttachesOnce)
{
    IBKProgram* program = context->CreateIBKProgram();
    IBKShader* shader = Compiled(IBKShader::kType_Frame, kFrameSource);
    EXPECT_TRUE(program->AddShader(shader));
    EXPECT_TRUE(program->AddShader(shader));
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "a second attach would be refused";
    EXPECT_TRUE(program->Link());

    EXPECT_TRUE(program->RemoveShader(shader));
    EXPECT_TRUE(program->RemoveShader(shader)) << "not listed: nothing happens";
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "detached once";
    // The same program linked a moment ago, so the failure comes from the removal alone.
    EXPECT_FALSE(program->Link()) << "nothing left to link";
    context->DestroyIBKShader(shader);
    context->DestroyIBKProgram(program);
}

TEST_F(ShaderProgramTest, LinkListenersSeeTheProgram)
{
    IBKProgram* program = context->CreateIBKProgram();
    IBKShader* shader = Compiled(IBKShader::kType_Frame, kFrameSource);
    program->AddShader(shader);
    IBKProgram::Listener second(&listeners[1], &Listener::OnProgram);
    IBKProgram::Listener first(&listeners[0], &Listener::OnProgram);
    // Added in reverse, yet the journal must show the lower address first, as with the shader's
    // listeners.
    program->AddListenerLink(second);
    program->AddListenerLink(first);
    EXPECT_TRUE(program->Link());
    EXPECT_EQ(journal, (std::vector<const Listener*>{&listeners[0], &listeners[1]}));
    EXPECT_EQ(listeners[1].seenProgram, program);

    // Locations of the linked program, used or not.
    EXPECT_GE(program->GetLocationUniform("u_scale"), 0);
    EXPECT_GE(program->GetLocationUniformBlock("u_weights"), 0);
    // Unknown names give -1, so callers can test for a negative location.
    EXPECT_EQ(program->GetLocationUniform("u_missing"), -1);
    EXPECT_EQ(program->GetLocationAttribute("a_missing"), -1);

    journal.clear();
    // The runtime link itself still works here; the false result comes from the listener, which
    // also keeps the second one from being called.
    listeners[0].answer = false;
    EXPECT_FALSE(program->Link());
    EXPECT_EQ(journal, std::vector<const Listener*>{&listeners[0]});
    // The remaining listener answers true, so the same program links successfully again.
    program->RemoveListenerLink(first);
    EXPECT_TRUE(program->Link());
    // The program goes before its shader here. The opposite order is also allowed and has its own
    // test further down.
    context->DestroyIBKProgram(program);
    context->DestroyIBKShader(shader);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

// Needs a ray and a vertex shader together, as attributes belong to the vertex stage. The
// attribute is used in main, so its location does not rest on how unused ones are treated.
TEST_F(ShaderProgramTest, SurfaceProgramAnswersAttributeLocations)
{
    IBKProgram* program = context->CreateIBKProgram();
    IBKShader* ray = Compiled(IBKShader::kType_Ray, kRaySource);
    IBKShader* vertex = Compiled(IBKShader::kType_Vertex,
                                 "attribute vec3 a_Position;\nvoid main() { bk_Position = vec4(a_Position, 1.0); }\n");
    program->AddShader(ray);
    program->AddShader(vertex);
    ASSERT_TRUE(program->Link());
    EXPECT_GE(program->GetLocationAttribute("a_Position"), 0);
    context->DestroyIBKProgram(program);
    context->DestroyIBKShader(vertex);
    context->DestroyIBKShader(ray);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(ShaderProgramTest, FailedLinkLogsTheProgramsNameAndLog)
{
    IBKProgram* program = context->CreateIBKProgram();
    program->SetName("lonely");
    IBKProgram::Listener link(&listeners[0], &Listener::OnProgram);
    // Link listeners run only after a successful link, so this one must leave the journal empty.
    program->AddListenerLink(link);
    EXPECT_FALSE(program->Link());
    const std::vector<std::string> errors = LinesAt(IConsole::Error);
    // The failure is logged as two lines: one with the program's name, then the runtime's log with
    // a prefix and a newline. The second is compared with the log read back from the runtime
    // instead of a fixed text.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "BK: program 'lonely' link failed:\n");
    EXPECT_EQ(errors[1], std::string("BK: ") +
                             bkGetProgramString(program->GetBKProgram(), BK_PROGRAM_LOG) + "\n");
    EXPECT_TRUE(journal.empty());
    context->DestroyIBKProgram(program);
}

TEST_F(ShaderProgramTest, AProgramLeftToTheInterpreterIsReportedOnceAtItsLinkAsAWarning)
{
    if (bkTestNativeCodeRan() < 0)
        GTEST_SKIP() << "programs never run as native code here";
    IBKProgram* program = context->CreateIBKProgram();
    program->SetName("slow");
    IBKShader* shader = Compiled(IBKShader::kType_Frame, kFrameSource);
    ASSERT_TRUE(program->AddShader(shader));
    // Asks for one failed translation, after the shader is compiled and right before the link, so
    // that the link is what uses it up.
    bkTestFailNativeTranslations(1);
    ASSERT_TRUE(program->Link()) << "the interpreter runs it";
    EXPECT_EQ(LinesAt(IConsole::Warning),
              std::vector<std::string>{
                  "Beamkit: bkLinkProgram: program 'slow' runs in the interpreter: a test asked for a failed translation\n"});
    // Falling back to the interpreter is not a failure: Link returns true and nothing is logged as
    // an error.
    EXPECT_TRUE(LinesAt(IConsole::Error).empty());
    // Linked again, it is translated: nothing more is said.
    ASSERT_TRUE(program->Link());
    // The lines were not cleared in between, so a count of one means the second link added no
    // warning.
    EXPECT_EQ(LinesAt(IConsole::Warning).size(), 1u);
    context->DestroyIBKProgram(program);
    context->DestroyIBKShader(shader);
}

TEST_F(ShaderProgramTest, ShuttingDownAListedShaderDetachesIt)
{
    IBKProgram* program = context->CreateIBKProgram();
    IBKShader* shader = Compiled(IBKShader::kType_Frame, kFrameSource);
    IBKShader::DeleteListener watcher(&listeners[0], &Listener::OnShader);
    // A delete listener of the test's own, next to the program that lists the shader. It shows
    // that outside listeners are told as well when the shader goes away.
    shader->AddListenerDelete(watcher);
    program->AddShader(shader);
    ASSERT_TRUE(program->Link());

    EXPECT_TRUE(context->DestroyIBKShader(shader));
    // The shader is already destroyed, so only the address is compared.
    EXPECT_EQ(listeners[0].seenShader, shader);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    // If the program kept a destroyed shader in its list, this link would use a dangling pointer.
    // The failure and the log text show that the list is empty instead.
    EXPECT_FALSE(program->Link()) << "the program no longer lists the shader";
    EXPECT_NE(std::string(bkGetProgramString(program->GetBKProgram(), BK_PROGRAM_LOG)).find("no ray"),
              std::string::npos);
    context->DestroyIBKProgram(program);
}

TEST_F(ShaderProgramTest, RayShadersAreDeletedAfterLinkAndStayUsableWhileAttached)
{
    IBKProgram* program = context->CreateIBKProgram();
    IBKShader* shader = Compiled(IBKShader::kType_Ray, kRaySource);
    program->AddShader(shader);
    // A successful link marks the ray shader for deletion in the runtime, but the runtime keeps a
    // deleted shader alive while it is attached. The wrapper's handle therefore stays valid until
    // RemoveShader.
    ASSERT_TRUE(program->Link());
    EXPECT_NE(shader->GetBKShader(), nullptr) << "the object keeps its handle";
    EXPECT_TRUE(program->Link()) << "a deleted shader still links while attached";
    // Removing it ends the runtime shader; the shader's own shutdown then deletes it again.
    EXPECT_TRUE(program->RemoveShader(shader));
    EXPECT_TRUE(context->DestroyIBKShader(shader));
    // The shader's handle was deleted once after the link and again at its shutdown; this check
    // requires that the second deletion raises no error.
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    context->DestroyIBKProgram(program);
}

TEST_F(ShaderProgramTest, ProgramShutdownTellsItsListenersAndLetsGoOfItsShaders)
{
    IBKProgram* program = context->CreateIBKProgram();
    IBKShader* shader = Compiled(IBKShader::kType_Frame, kFrameSource);
    program->AddShader(shader);
    IBKProgram::Listener onDelete(&listeners[0], &Listener::OnProgram);
    EXPECT_TRUE(program->AddListenerDelete(onDelete));
    IBKProgram::Listener removed(&listeners[1], &Listener::OnProgram);
    // Registered and then taken out again, so the journal must hold the first listener only.
    program->AddListenerDelete(removed);
    EXPECT_TRUE(program->RemoveListenerDelete(removed));
    EXPECT_TRUE(context->DestroyIBKProgram(program));
    EXPECT_EQ(journal, std::vector<const Listener*>{&listeners[0]});
    // The listener received the program being shut down. It no longer exists here, so the test
    // compares the pointer and does not follow it.
    EXPECT_EQ(listeners[0].seenProgram, program);
    // The shader must no longer call into the destroyed program.
    EXPECT_TRUE(context->DestroyIBKShader(shader));
    // Also covers the shader's shutdown after the program has gone: a leftover detach from the
    // destroyed program could show up as a runtime error.
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

}
}
