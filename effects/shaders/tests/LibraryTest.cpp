/*
 * Exercises how shader source becomes a registered library: text goes through the preprocessor,
 * then the parser, and what loads can be looked up by class or interface name. The table of cases
 * and a randomised comparison call the preprocessor directly on the manager's implementation,
 * while the load tests mostly go through AddLibrary and check its return value, the Result, the
 * captured console lines and the library map. Source files are written to one library folder that
 * the tests share, so file names must not clash. Both fixtures build a new manager for each test
 * and clear the console after Init, which leaves just the lines the test body causes.
 */
#include "effects/shaders/Library.h"

#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IAsset.h"
#include "core/Result.h"
#include "effects/shaders/IPrototypeInterface.h"
#include "effects/shaders/Profiler.h"
#include "effects/shaders/PrototypeShader.h"
#include "effects/shaders/tests/ShadersTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Corvane::Effects::Testing {
namespace {

// Files that the preprocessor cases include and import, found through the search folder.
void WriteFixtures()
{
    // Both fixtures call this from SetUp, so the flag limits the writing to the first test of a
    // process; later tests reuse the files and must not overwrite them.
    static bool written = false;
    if (written)
        return;
    written = true;
    WriteLibraryFile("pp_three.kfx", "int a;\nint b;\nint c;\n");
    WriteLibraryFile("pp_defines.kfx", "#define FROM_INCLUDE 7\n");
    WriteLibraryFile("pp_outer.kfx", "#include \"pp_three.kfx\"\nouter\n");
    WriteLibraryFile("pp_cycle_a.kfx", "#include \"pp_cycle_b.kfx\"\n");
    WriteLibraryFile("pp_cycle_b.kfx", "#include \"pp_cycle_a.kfx\"\n");
    WriteLibraryFile("pp_self_import.kfx", "#import \"pp_self_import.kfx\"\n");
    WriteLibraryFile("pp_imported.kfx", "#define FROM_IMPORT 5\ninterface IImported { void Run(); }\n");
    WriteLibraryFile("pp_imported_inactive.kfx", "interface INever { void Run(); }\n");
}

// The status text comes from IAsset itself, so rewording it there does not break these
// expectations; just the sentence around it is fixed here.
std::string Missing(const std::string& name)
{
    return "Failed to read shader source file '" + name + "' (" +
           IAsset::StatusString(IAsset::NotFoundOnSearchPath) + ")\n";
}

struct PreprocessorCase
{
    const char* name;
    std::string input;
    std::string output;
    bool success;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    // Expected GetLineOffset() after the run. An include that is read shifts it by one minus the
    // lines it yields: three lines give 1 - 3 = -2, and the four of pp_outer.kfx give 1 - 4 = -3.
    // Cases that leave it out expect 0.
    int lineOffset = 0;
};

// This string and the next must stand above kCases, which copies them while it is initialised;
// namespace-scope objects of one source file are initialised from top to bottom. The message names
// pp_cycle_b.kfx as the including file because the repeat shows up while that file is being read.
const std::string kCycle =
    "Effects Manager: '" + LibraryFolder() + "/pp_cycle_b.kfx' includes or imports '" + LibraryFolder() +
    "/pp_cycle_a.kfx', which is already being read\n";
const std::string kMismatch = "Effects Manager: Pre-Processor Condition Stack mismatch while reading file 'test.kfx'\n";

// Directives and inactive lines mostly leave an empty line behind, which keeps later lines at
// their numbers; includes are the exception. Definitions apply from last to first: with A as B and
// then C as A, the line C becomes A and then B, but in the opposite order A is tried before C has
// produced it, and the result stays A. A redefinition moves to the end, so X becomes Y and then 1;
// kept in its old place, X would be applied after Y and the result would be Y.
const std::vector<PreprocessorCase> kCases = {
    {"define and substitute", "#define PI 3.14\nx = PI;\n", "\nx = 3.14;\n", true, {}, {}},
    {"longer word left alone", "#define PI 3.14\nPIE PI\n", "\nPIE 3.14\n", true, {}, {}},
    {"only whole identifiers", "#define PI 3.14\nm_f2PI 2PI PI_2 (PI)\n", "\nm_f2PI 2PI PI_2 (3.14)\n", true, {}, {}},
    {"a skipped occurrence does not hide the next", "#define A LONGVALUE\nAB A\n", "\nAB LONGVALUE\n", true, {}, {}},
    {"blanks around the value", "#define A  x  y  \nA;\n", "\nx  y;\n", true, {}, {}},
    {"empty value", "#define GUARD\nGUARD\nGUARDED\n", "\n\nGUARDED\n", true, {}, {}},
    {"definitions apply last first", "#define A B\n#define C A\nC\n", "\n\nB\n", true, {}, {}},
    {"earlier definitions do not see later text", "#define C A\n#define A B\nC\n", "\n\nA\n", true, {}, {}},
    {"redefinition warns and moves to the end", "#define X Y\n#define Y 1\n#define X Y\nX\n", "\n\n\n1\n", true, {},
     {"Effects Manager: Pre-Processor found redefinition of 'X' as 'Y' (was 'Y')\n"}},
    {"undef", "#define A 1\n#undef A\nA\n#undef NEVER\n", "\n\nA\n\n", true, {}, {}},
    {"ifdef of an undefined name takes the else branch", "#ifdef X\na\n#else\nb\n#endif\n", "\n\n\nb\n\n", true, {}, {}},
    {"ifdef of a defined name", "#define X\n#ifdef X\na\n#else\nb\n#endif\n", "\n\na\n\n\n\n", true, {}, {}},
    {"ifndef", "#ifndef X\na\n#endif\n", "\na\n\n", true, {}, {}},
    {"else inside an inactive block stays inactive", "#ifdef X\n#ifdef Y\na\n#else\nb\n#endif\n#endif\nc\n",
     "\n\n\n\n\n\n\nc\n", true, {}, {}},
    {"inactive definitions are not made", "#ifdef X\n#define A 1\n#endif\nA\n", "\n\n\nA\n", true, {}, {}},
    {"stray endif stops processing", "a\n#endif\nb\n", "a\n\n", false, {kMismatch}, {}},
    {"else at the top level", "#else\nb\n", "\n", false, {kMismatch}, {}},
    {"missing endif", "#ifdef X\na\n", "\n\n", false, {kMismatch}, {}},
    {"indented directive", "   \t#define X 1\nX\n", "\n1\n", true, {}, {}},
    {"look-alikes are ordinary lines", "#define(X)\n#Define X 1\nX\n", "#define(X)\n#Define X 1\nX\n", true, {}, {}},
    {"many uses on one line", "#define A x\nA A A A A A A A\n", "\nx x x x x x x x\n", true, {}, {}},
    // The character before an occurrence is read from the line as it stands, replacements included.
    {"a replaced value counts as the character before", "#define +a x\n+a+a\n", "\nx+a\n", true, {}, {}},
    {"a replaced symbol lets the next occurrence stand", "#define +a -\n+a+a\n", "\n--\n", true, {}, {}},
    {"after an empty value the search resumes one character on", "#define +\n+++\n", "\n+\n", true, {}, {}},
    {"carriage returns", "#define A 1\r\nA;\r\n#define B\r\n[B]\r\n", "\n1;\r\n\n[]\r\n", true, {}, {}},
    {"last line without a newline", "#define A 1\nA", "\n1\n", true, {}, {}},
    {"include", "x\n#include \"pp_three.kfx\"\ny\n", "x\nint a;\nint b;\nint c;\ny\n", true, {}, {}, -2},
    {"include with a single quote", "#include \"pp_three.kfx\n", "int a;\nint b;\nint c;\n", true, {}, {}, -2},
    {"inactive include gives no line", "#ifdef X\n#include \"pp_three.kfx\"\n#endif\n", "\n\n", true, {}, {}},
    {"definitions of an include stay", "#include \"pp_defines.kfx\"\nFROM_INCLUDE\n", "\n7\n", true, {}, {}},
    {"nested include", "#include \"pp_outer.kfx\"\n", "int a;\nint b;\nint c;\nouter\n", true, {}, {}, -3},
    {"include without a quote", "#include pp_three.kfx\nafter\n", "", false,
     {"Effects Manager: Failed to interpret '#include filename pp_three.kfx' in file 'test.kfx'\n"}, {}},
    {"include of a missing file", "#include \"pp_missing.kfx\"\nafter\n", "", false, {Missing("pp_missing.kfx")}, {}, 1},
    {"include cycle", "#include \"pp_cycle_a.kfx\"\n", "", false, {kCycle}, {}, 0},
    {"import", "#import \"pp_imported.kfx\"\nFROM_IMPORT\n", "\n5\n", true,
     {"Effects Manager: Deprecated preprocessor directive #import \"pp_imported.kfx\"' in file 'test.kfx'\n"}, {}},
    {"inactive import is only reported", "#ifdef X\n#import \"pp_imported_inactive.kfx\"\n#endif\n", "\n\n\n", true,
     {"Effects Manager: Deprecated preprocessor directive #import \"pp_imported_inactive.kfx\"' in file 'test.kfx'\n"},
     {}},
    {"import without a quote", "#import lib.kfx\n", "", false,
     {"Effects Manager: Deprecated preprocessor directive #import lib.kfx' in file 'test.kfx'\n",
      "Effects Manager: Failed to interpret '#import filename lib.kfx' in file 'test.kfx'\n"},
     {}},
};

// Serves both the parameterised cases and a plain TEST_F. GetParam() has a value just in the
// TEST_P body, so neither SetUp nor the TEST_F may call it.
class PreprocessorTest : public ConsoleTest, public ::testing::WithParamInterface<PreprocessorCase>
{
public:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        WriteFixtures();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // manager that did not initialise.
        ASSERT_TRUE(mgr.Init(GetMgrConsole(), nullptr, nullptr));
        ClearLines();
    }
    MgrEffects mgr;
};

TEST_P(PreprocessorTest, ProcessesTheText)
{
    const PreprocessorCase& c = GetParam();
    std::stringstream output;
    // The defined names and the definitions belong to the caller and are filled during the run, so
    // each case starts with empty ones and cannot see the definitions of another.
    std::set<std::string> definedNames;
    MgrEffectsImpl::Definitions definitions;
    Result result;
    MgrEffectsImpl* impl = mgr.GetImplementation();
    EXPECT_EQ(impl->_StreamAndProcessFile("test.kfx", c.input, output, definedNames, definitions, &result), c.success);
    EXPECT_EQ(output.str(), c.output);
    // Whole lists are compared, so an additional or repeated console line fails the case as much
    // as a missing one.
    EXPECT_EQ(Errors(), c.errors);
    EXPECT_EQ(Warnings(), c.warnings);
    EXPECT_EQ(impl->GetLineOffset(), c.lineOffset);
}

// GoogleTest accepts just letters, digits and underscores in these names and needs them to be
// unique, so two case names must still differ once their other characters have become underscores.
INSTANTIATE_TEST_SUITE_P(Rules, PreprocessorTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // The cast matters because isalnum is undefined for negative values,
                             // which a plain char can hold.
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// Substitution done the plain way: each replacement rewrites the line in place and the search
// goes on in the rewritten line. Slow on long lines, but its rules are easy to read off, so the
// preprocessor must agree with it on any line.
std::string SubstitutePlainly(std::string line, const MgrEffectsImpl::Definitions& definitions)
{
    auto identifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    // Walks backwards so that the value of a later definition is still open to replacement by the
    // earlier ones.
    for (auto definition = definitions.rbegin(); definition != definitions.rend(); ++definition)
    {
        const std::string& name = definition->first;
        const std::string& value = definition->second;
        size_t position = line.find(name);
        while (position != std::string::npos)
        {
            const size_t end = position + name.size();
            // Just the characters next to the occurrence decide, whatever the name itself consists
            // of. They are read from the line as already rewritten, so with +a defined as x, the
            // line +a+a becomes x+a: the second +a now follows the identifier character x and
            // stays.
            const bool whole = (end >= line.size() || !identifier(line[end])) &&
                               (position == 0 || !identifier(line[position - 1]));
            // A rejected occurrence moves the search on by one character, not by the length of the
            // name, so an overlapping occurrence is still found.
            size_t next = position + 1;
            if (whole)
            {
                line.replace(position, name.size(), value);
                // Skipping the inserted value keeps a definition from expanding its own result,
                // without which A defined as AB A would never end. An empty value still advances
                // by one: +++ loses its first character, the search resumes at index 1 of ++,
                // removes that one too, and a single + remains.
                next = position + std::max<size_t>(value.size(), 1);
            }
            position = line.find(name, next);
        }
    }
    return line;
}

TEST_F(PreprocessorTest, SubstitutionAgreesWithThePlainRewriteOnRandomLines)
{
    // Names and values from a small alphabet, so that occurrences touch, overlap and follow
    // replaced text; values may hold other names or be empty.
    const char* const kNames[] = {"A", "AB", "+", "B_", "a+", "+A"};
    const char* const kValues[] = {"", "x", "A", "+B", "AB A", "_", "1+"};
    const char kAlphabet[] = "AB+a_ 1";
    // The fixed seed makes each run produce the same lines, so a failure can be repeated.
    std::mt19937 random(43);
    for (int round = 0; round < 3000; ++round)
    {
        MgrEffectsImpl::Definitions definitions;
        std::string text;
        // Runs one to four times, since the remainder is 0 to 3 and the loop includes zero. At
        // least one directive therefore stands before the tested line.
        for (int d = static_cast<int>(random() % 4); d >= 0; --d)
        {
            const std::string name = kNames[random() % std::size(kNames)];
            const std::string value = kValues[random() % std::size(kValues)];
            text += "#define " + name + (value.empty() ? "" : " " + value) + "\n";
            // Mirrors the preprocessor's handling of a redefinition: the old entry goes and the
            // new one is appended. Replacing the value in place would change the order of
            // application and make the two sides disagree.
            definitions.erase(std::remove_if(definitions.begin(), definitions.end(),
                                             [&](const auto& entry) { return entry.first == name; }),
                              definitions.end());
            definitions.emplace_back(name, value);
        }
        // Not a directive: the first word is never one.
        std::string line = "=";
        // Adds 0 to 23 characters; the subtraction in the index leaves out the terminating null of
        // the alphabet.
        for (int c = static_cast<int>(random() % 24); c > 0; --c)
            line += kAlphabet[random() % (sizeof kAlphabet - 1)];
        std::stringstream output;
        std::set<std::string> definedNames;
        // Filled by the preprocessor from the directives and kept apart from the hand-built list,
        // so the expected line does not depend on how directives are parsed.
        MgrEffectsImpl::Definitions processed;
        ASSERT_TRUE(mgr.GetImplementation()->_StreamAndProcessFile("test.kfx", text + line + "\n", output,
                                                                   definedNames, processed, nullptr));
        const std::string out = output.str();
        // Starting at size - 2 steps over the final newline, so rfind stops at the one before the
        // last line. For an output of two empty lines followed by =x and a newline, it finds index
        // 1 and the substring starts at index 2. The line keeps its newline, which is why one is
        // added to the expected text.
        const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
        ASSERT_EQ(last, SubstitutePlainly(line, definitions) + "\n") << text << line;
    }
}

// Fixture for whole loads. It exposes the implementation's library map because the public calls
// alone do not show which entries a failed load left behind.
class LibraryLoadTest : public ConsoleTest
{
public:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        WriteFixtures();
        ASSERT_TRUE(mgr.Init(GetMgrConsole(), nullptr, nullptr));
        ClearLines();
    }
    const std::map<std::string, Library*>& Libraries() { return mgr.GetImplementation()->GetLibraries(); }

    MgrEffects mgr;
};

TEST_F(LibraryLoadTest, AFileIsRegisteredByItsResolvedPathOnce)
{
    const std::string path = WriteLibraryFile("load_once.kfx", "class Once { void Shade() {} }\n");
    Result result;
    EXPECT_TRUE(mgr.AddLibrary("load_once.kfx", &result));
    ASSERT_EQ(Libraries().count(path), 1u);
    IPrototypeShader* prototype = mgr.GetPrototypeShader("Once", &result);
    ASSERT_NE(prototype, nullptr);
    // The path returned by WriteLibraryFile is the resolved one, although the load was asked for
    // by the bare name.
    EXPECT_EQ(Debugs().front(), "Acquired shader source asset successfully: '" + path + "'\n");

    // Both the bare name and the full path must lead back to the existing entry. The load succeeds
    // without adding a library, and the prototype pointer handed out earlier stays the current
    // one.
    EXPECT_TRUE(mgr.AddLibrary("load_once.kfx", &result));
    EXPECT_TRUE(mgr.AddLibrary(path, &result));
    EXPECT_EQ(Libraries().size(), 1u);
    EXPECT_EQ(mgr.GetPrototypeShader("Once", &result), prototype);
    EXPECT_TRUE(result.GetMessages().empty());
    // Three calls were made, so a call that finds the library already registered is timed as well.
    EXPECT_EQ(mgr.GetProfiler()->GetTimings().at("Add Library").size(), 3u);
}

TEST_F(LibraryLoadTest, ParserMessagesReachTheResultLastFirstThenTheLibraryMessage)
{
    const std::string path = WriteLibraryFile("load_bad.kfx", "class {\n@@@\n$$$\n");
    Result result;
    EXPECT_FALSE(mgr.AddLibrary("load_bad.kfx", &result));
    EXPECT_TRUE(Libraries().empty());
    const auto& messages = result.GetMessages();
    // At least one message from the parser, plus the closing one from the library.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.back(), "Effects Manager: Failed to initialize Shader Library '" + path + "'\n");
    // No debug line follows the start of parsing, which places the failure in that step.
    EXPECT_EQ(Debugs().back(), "Library::Init Parse\n");

    // The same messages the parser gives, in the other order.
    Library library;
    Result direct;
    EXPECT_FALSE(library.Init(&mgr, path, "class {\n@@@\n$$$\n", &direct, 0));
    std::vector<std::string> reversed(direct.GetMessages().rbegin(), direct.GetMessages().rend());
    // Leaves out the last message, which the manager's load adds, so that the rest can be compared
    // with what Library::Init reports by itself.
    std::vector<std::string> parserOrder(messages.begin(), messages.end() - 1);
    EXPECT_EQ(parserOrder, direct.GetMessages());
    // A failed Init must not leave a partly built module behind.
    EXPECT_EQ(library.GetModule(), nullptr);
}

TEST_F(LibraryLoadTest, ParserLinesAfterAnIncludeAreLinesOfTheIncludingFile)
{
    WriteLibraryFile("load_lines.kfx", "#include \"pp_three.kfx\"\nfloat ok() { return 1.0; }\n@@@\n");
    Result result;
    EXPECT_FALSE(mgr.AddLibrary("load_lines.kfx", &result));
    ASSERT_FALSE(result.GetMessages().empty());
    // The include puts three lines in place of one, so the bad line is the fifth of the
    // preprocessed text. The message has to give its number in the file as written, 5 - 2 = 3.
    EXPECT_NE(result.GetMessages().front().find("load_lines.kfx(3) : "), std::string::npos)
        << result.GetMessages().front();
    // A later library from text is numbered from its own first line again.
    EXPECT_EQ(mgr.GetImplementation()->GetLineOffset(), 0);
}

// Parser messages name the file and line a bad line came from, wherever it stands relative to
// the includes.
TEST_F(LibraryLoadTest, ParserMessagesNameTheFileAndLineOfTheBadLine)
{
    // The function fills exactly four lines, so including this file moves whatever follows it down
    // by three in the preprocessed text.
    WriteLibraryFile("lines_good.kfx", "float One()\n{\n    return 1.0;\n}\n");
    WriteLibraryFile("lines_broken.kfx", "float Two()\n{\n    return 2.0;\n}\n@@@\n");
    WriteLibraryFile("lines_middle.kfx", "float Three()\n{\n    return 3.0;\n}\n#include \"lines_broken.kfx\"\n");
    struct Case
    {
        const char* name;
        const char* text;
        const char* where; // file name and line, as every parser message starts after the folder
    };
    // One shift for the whole text cannot satisfy these cases. Between two includes, the bad line
    // is the fifth preprocessed line but the second of its file, while a bad line before an
    // include must not be shifted at all. An inactive include yields no line yet still counts as
    // one in its file, which gives 4. An unclosed class is reported one past the last line, at 3
    // for a text of two lines.
    const Case cases[] = {
        {"before an include", "@@@\n#include \"lines_good.kfx\"\n", "lines_main.kfx(1) : "},
        {"between two includes", "#include \"lines_good.kfx\"\n@@@\n#include \"lines_good.kfx\"\n",
         "lines_main.kfx(2) : "},
        {"after an include", "#include \"lines_good.kfx\"\n\n@@@\n", "lines_main.kfx(3) : "},
        {"inside an included file", "\n#include \"lines_broken.kfx\"\n\n", "lines_broken.kfx(5) : "},
        {"inside a nested include", "#include \"lines_middle.kfx\"\n", "lines_broken.kfx(5) : "},
        {"after an inactive include", "#ifdef NOPE\n#include \"lines_good.kfx\"\n#endif\n@@@\n",
         "lines_main.kfx(4) : "},
        {"unclosed at the end of input after an include", "#include \"lines_good.kfx\"\nclass A {\n",
         "lines_main.kfx(3) : "},
        {"no include at all", "\n\n@@@\n", "lines_main.kfx(3) : "},
    };
    for (const Case& c : cases)
    {
        // Each case overwrites the same file. This works because a failed load registers nothing
        // under the path, so the next AddLibrary reads the new text instead of finding an old
        // entry.
        WriteLibraryFile("lines_main.kfx", c.text);
        Result result;
        EXPECT_FALSE(mgr.AddLibrary("lines_main.kfx", &result)) << c.name;
        // The parser's messages, then the library's own.
        ASSERT_GE(result.GetMessages().size(), 2u) << c.name;
        // Stops before the last message, which is the library's own and carries no line number.
        // Writing i + 1 on the left avoids subtracting from an unsigned size.
        for (size_t i = 0; i + 1 < result.GetMessages().size(); ++i)
            EXPECT_EQ(result.GetMessages()[i].find(LibraryFolder() + "/" + c.where), 0u)
                << c.name << ": " << result.GetMessages()[i];
    }
}

TEST_F(LibraryLoadTest, ReadFailuresAreReportedOnTheConsoleOnly)
{
    Result result;
    EXPECT_FALSE(mgr.AddLibrary("load_missing.kfx", &result));
    EXPECT_EQ(Errors(), (std::vector<std::string>{Missing("load_missing.kfx")}));
    // The caller learns of the unreadable file just through the return value; the reason goes to
    // the console and the Result stays empty.
    EXPECT_TRUE(result.GetMessages().empty());

    ClearLines();
    const std::string empty = WriteLibraryFile("load_empty.kfx", "");
    // An empty file is found and read, as the debug line shows, but the load still returns false,
    // without an error line and without an entry in the map.
    EXPECT_FALSE(mgr.AddLibrary("load_empty.kfx", &result));
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(Debugs(), (std::vector<std::string>{"Acquired shader source asset successfully: '" + empty + "'\n"}));
    EXPECT_TRUE(Libraries().empty());
}

TEST_F(LibraryLoadTest, ImportsBeforeAFailureStayRegistered)
{
    const std::string imported = LibraryFolder() + "/pp_imported.kfx";
    // The import is handled while the text is being preprocessed, before the parser reaches the
    // broken class that follows it.
    WriteLibraryFile("load_imports_then_fails.kfx", "#import \"pp_imported.kfx\"\nclass {\n");
    Result result;
    EXPECT_FALSE(mgr.AddLibrary("load_imports_then_fails.kfx", &result));
    // The one entry is the imported file, which is a library in its own right; the failure of the
    // importing file does not take it back.
    ASSERT_EQ(Libraries().size(), 1u);
    EXPECT_EQ(Libraries().begin()->first, imported);
    EXPECT_NE(mgr.GetPrototypeInterface("IImported"), nullptr);
}

TEST_F(LibraryLoadTest, SeparateLoadsDoNotShareDefinitions)
{
    WriteLibraryFile("load_defines.kfx", "#define SHARED 1\nfloat x() { return 1.0; }\n");
    // The bad line acts as a detector: if SHARED leaked from the first load, the block would
    // become active and the parser would reject the file.
    WriteLibraryFile("load_uses.kfx", "#ifdef SHARED\n@@@\n#endif\nfloat y() { return 1.0; }\n");
    Result result;
    EXPECT_TRUE(mgr.AddLibrary("load_defines.kfx", &result));
    EXPECT_TRUE(mgr.AddLibrary("load_uses.kfx", &result));
    // The streamed front() is evaluated just when the expectation fails, and then the list has an
    // element.
    EXPECT_TRUE(result.GetMessages().empty()) << result.GetMessages().front();
}

TEST_F(LibraryLoadTest, ImportCyclesFailTheLoad)
{
    Result result;
    EXPECT_FALSE(mgr.AddLibrary("pp_self_import.kfx", &result));
    const std::string self = LibraryFolder() + "/pp_self_import.kfx";
    const std::string cycle = "Effects Manager: '" + self + "' includes or imports '" + self + "', which is already being read\n";
    // The cycle is the single message in the Result: loading stops before the parser, so the
    // library's closing message is not added.
    EXPECT_EQ(result.GetMessages(), (std::vector<std::string>{cycle}));
    // Checks the last error line because each #import also prints its deprecation notice as an
    // error beforehand.
    EXPECT_EQ(Errors().back(), cycle);
    EXPECT_TRUE(Libraries().empty());
}

// Definitions that double at every level.
std::string Doubling(const std::string& first, int levels)
{
    std::string text = "#define L0 " + first + "\n";
    for (int level = 1; level <= levels; ++level)
        text += "#define L" + std::to_string(level) + " L" + std::to_string(level - 1) + " L" +
                std::to_string(level - 1) + "\n";
    return text;
}

// The line such definitions expand is bounded, and the load fails with the line that grew, in the
// console and the Result.
TEST_F(LibraryLoadTest, ALineThatExpandsBeyondItsBoundFailsTheLoad)
{
    // Thirty doublings of 1024 characters would be 2^40 bytes, so the bound has to stop the
    // expansion while it grows; checking the finished line would exhaust memory first.
    constexpr int kLevels = 30;
    const std::string path = WriteLibraryFile("load_doubling.kfx", Doubling(std::string(1024, 'x'), kLevels) +
                                                                       "float Ok() { return 1.0; }\nL" +
                                                                       std::to_string(kLevels) + "\n");
    Result result;
    EXPECT_FALSE(mgr.AddLibrary("load_doubling.kfx", &result));
    // L0 to L30 take kLevels + 1 lines and the function one more, so the line that grows is number
    // kLevels + 3, here 33.
    const std::string message = "Effects Manager: Pre-Processor stopped in file '" + path + "': line " +
                                std::to_string(kLevels + 3) + " expands to more than " +
                                std::to_string(MgrEffectsImpl::kMaxExpandedLineBytes) + " bytes\n";
    EXPECT_EQ(result.GetMessages(), std::vector<std::string>{message});
    EXPECT_EQ(Errors(), std::vector<std::string>{message});
    EXPECT_TRUE(Libraries().empty());

    // Twenty levels from one character stay within the bound and load (the expansion is a comment
    // the parser skips).
    WriteLibraryFile("load_doubling_fits.kfx", "float F() { return 1.0; }\n" + Doubling("x", 20) + "// L20\n");
    Result fitting;
    EXPECT_TRUE(mgr.AddLibrary("load_doubling_fits.kfx", &fitting)) << ::testing::PrintToString(fitting.GetMessages());
}

TEST_F(LibraryLoadTest, ThePreprocessedTextOfALoadIsBounded)
{
    // Lines within their own bound that together outgrow the text's.
    const size_t valueBytes = size_t(1) << 20;
    // The division rounds down, so two additional lines make sure the total passes the bound even
    // when it is not a multiple of the value's size.
    const size_t lines = MgrEffectsImpl::kMaxPreprocessedBytes / valueBytes + 2;
    std::string text = "#define X " + std::string(valueBytes, 'a') + "\n";
    for (size_t i = 0; i < lines; ++i)
        text += "X\n";
    std::stringstream output;
    std::set<std::string> definedNames;
    MgrEffectsImpl::Definitions definitions;
    Result result;
    EXPECT_FALSE(mgr.GetImplementation()->_StreamAndProcessFile("big.kfx", text, output, definedNames, definitions,
                                                                &result));
    ASSERT_EQ(result.GetMessages().size(), 1u);
    // A search for the last match at or before position 0 tests whether the message starts with
    // this text; whatever follows the word bytes is left open.
    EXPECT_EQ(result.GetMessages().front().rfind("Effects Manager: Pre-Processor stopped in file 'big.kfx': the "
                                                 "preprocessed text grows beyond " +
                                                     std::to_string(MgrEffectsImpl::kMaxPreprocessedBytes) + " bytes",
                                                 0),
              0u)
        << result.GetMessages().front();
    // The output may pass the bound by at most one expanded line, the value and its newline, which
    // shows that processing stopped there instead of running through the remaining lines.
    EXPECT_LE(static_cast<size_t>(output.tellp()), MgrEffectsImpl::kMaxPreprocessedBytes + valueBytes + 1);
}

// A chain of includes, each file including the next: nested up to the bound it loads, one deeper
// it fails with the file that went too deep, never by running out of stack.
TEST_F(LibraryLoadTest, IncludesNestToABoundedDepth)
{
    // One file more than may nest. Starting at file 1 opens exactly kMaxNestedFiles files, and
    // starting at file 0 opens one too many. If the bound were 3, the files would be 0 to 3, and a
    // load from 0 would fail when file 2 includes file 3.
    const int chain = static_cast<int>(MgrEffectsImpl::kMaxNestedFiles) + 1;
    auto name = [](int i) { return "pp_deep_" + std::to_string(i) + ".kfx"; };
    for (int i = 0; i < chain; ++i)
        WriteLibraryFile(name(i),
                         i + 1 < chain ? "#include \"" + name(i + 1) + "\"\n" : "float Deepest() { return 1.0; }\n");

    Result fits;
    EXPECT_TRUE(mgr.AddLibrary(name(1), &fits)) << ::testing::PrintToString(fits.GetMessages());
    Result deeper;
    ClearLines();
    EXPECT_FALSE(mgr.AddLibrary(name(0), &deeper));
    const std::string message = "Effects Manager: '" + LibraryFolder() + "/" + name(chain - 2) +
                                "' includes or imports '" + LibraryFolder() + "/" + name(chain - 1) +
                                "' deeper than includes and imports may nest (" +
                                std::to_string(MgrEffectsImpl::kMaxNestedFiles) + " files)\n";
    EXPECT_EQ(deeper.GetMessages(), std::vector<std::string>{message});
    EXPECT_EQ(Errors(), std::vector<std::string>{message});
    // Just the first load is registered; files pulled in by #include become part of the including
    // library and get no entries of their own.
    EXPECT_EQ(Libraries().size(), 1u);
}

TEST_F(LibraryLoadTest, WithoutAnAssetManagerTheLoadFailsCleanly)
{
    auto* impl = new TestMgrEffectsImpl();
    // Set before Init and the load. The file asked for below does exist in the library folder, so
    // the failure can come just from the absent asset manager.
    impl->noAssetManager = true;
    MgrEffects bare(impl);
    ASSERT_TRUE(bare.Init(GetMgrConsole(), nullptr, nullptr));
    Result result;
    EXPECT_FALSE(bare.AddLibrary("pp_three.kfx", &result));
    // The missing manager raises exactly one assert report in addition to the console error, and
    // the load still returns false to its caller.
    EXPECT_EQ(asserts.reports.size(), 1u);
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Failed to read shader source file 'pp_three.kfx' (no asset manager)\n"}));
}

TEST_F(LibraryLoadTest, TheFirstLibraryByNameAnswersForAClass)
{
    Result result;
    // Added in reverse alphabetical order on purpose: if the order of loading decided, b_lib would
    // answer for Shared and the check below would fail.
    ASSERT_TRUE(mgr.AddLibrary("b_lib", "class Shared { void Shade() {} }\ninterface IOnlyB { void Run(); }\n", &result));
    ASSERT_TRUE(mgr.AddLibrary("a_lib", "class Shared { void Shade() {} }\n", &result));
    auto* prototype = static_cast<PrototypeShader*>(mgr.GetPrototypeShader("Shared", &result));
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(prototype->GetLibrary()->GetName(), "a_lib");
    // An unknown class is an ordinary null answer and adds no message to the Result.
    EXPECT_EQ(mgr.GetPrototypeShader("Nobody", &result), nullptr);
    EXPECT_TRUE(result.GetMessages().empty());

    IPrototypeInterface* only = mgr.GetPrototypeInterface("IOnlyB");
    ASSERT_NE(only, nullptr);
    // A repeated lookup returns the same object, so callers may compare interface prototypes by
    // pointer.
    EXPECT_EQ(only, mgr.GetPrototypeInterface("IOnlyB"));
    EXPECT_TRUE(only->HasMethod("Run"));
    // Method names are matched with regard to case.
    EXPECT_FALSE(only->HasMethod("run"));
    EXPECT_EQ(only->GetMethodNameMangled("Run"), "__IOnlyB_Run");
    EXPECT_EQ(only->GetMgrEffects(), &mgr);
    // The two lookups of IOnlyB above each add a timing, the repeated one included.
    EXPECT_EQ(mgr.GetProfiler()->GetTimings().at("GetPrototypeInterface").size(), 2u);
}

// The runtime reports filtered accumulates and no ray differentials.
TEST_F(LibraryLoadTest, CapabilityNamesFollowTheContext)
{
    const int64_t attributes[] = {0};
    IBeamkitContext* context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, attributes);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
    {
        MgrEffects withContext;
        ASSERT_TRUE(withContext.Init(GetMgrConsole(), context, nullptr));
        // The expected text depends on these two capabilities, so a runtime that reports others
        // stops the test here instead of failing on a confusing text difference.
        ASSERT_FALSE(context->GetBKIsDifferentialsEnabled());
        ASSERT_TRUE(context->GetBKIsFilteredAccumulatesEnabled());
        std::stringstream output;
        std::set<std::string> definedNames;
        MgrEffectsImpl::Definitions definitions;
        EXPECT_TRUE(withContext.GetImplementation()->_StreamAndProcessFile(
            "caps.kfx",
            "#ifdef BK_FILTERED_ACCUMULATES_ENABLED\nfiltered BK_FILTERED_ACCUMULATES_ENABLED\n#endif\n"
            "#ifdef BK_DIFFERENTIALS_ENABLED\ndifferentials\n#endif\n",
            output, definedNames, definitions, nullptr));
        // The enabled capability is defined with the value 1, as its name in the body is replaced
        // by it. The disabled one is not defined at all, rather than defined as 0, since #ifdef
        // would accept that. Apart from the filtered line, each of the six input lines leaves an
        // empty one.
        EXPECT_EQ(output.str(), "\nfiltered 1\n\n\n\n\n");
    }
    GetMgrBeamkit()->DestroyBeamkitContext(context);
}

}
}
