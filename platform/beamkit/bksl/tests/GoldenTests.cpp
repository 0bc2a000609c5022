// Golden cases: small BKSL files with their expected logs beside them. Adding a case needs no code.
//
// tests/golden/compile/<name>.<stage>.bksl   one shader object; <stage> is vertex, ray, frame,
//                                            prefix or any (Stage::Unspecified)
// tests/golden/compile/<name>.<stage>.log    the exact compile log; the compile must succeed
//                                            exactly when the log holds no "ERROR:" line
//
// tests/golden/link/<case>/*.<stage>.bksl    the shader objects of one program, linked in name order
// tests/golden/link/<case>/expected.log      the exact link log (every unit must compile cleanly)
// tests/golden/link/<case>/expected.locations  optional: "uniform|block|attribute <name> <n>" lines,
//                                            the whole interface table in order

#include "bksl/Compiler.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

namespace beamkit::bksl {
namespace {

namespace fs = std::filesystem;

// Both case lists and both test bodies build their paths from this one directory, so a listed name
// can be joined back to the same folder later.
fs::path GoldenDir()
{
    return Corvane::Testing::SourceDir() / "platform/beamkit/bksl/tests/golden";
}

// Takes the stage from the text between the last two dots: "fog.ray.bksl" has the stem "fog.ray",
// which gives "ray". On a missing or unknown stage it answers false and leaves `stage` untouched,
// so callers must check the result before reading it.
bool StageFromName(const std::string& file, Stage& stage)
{
    static const std::map<std::string, Stage> stages = {
        {"vertex", Stage::Vertex}, {"ray", Stage::Ray}, {"frame", Stage::Frame},
        {"prefix", Stage::PrefixRay}, {"any", Stage::Unspecified},
    };
    std::string stem = fs::path(file).stem().string(); // name.stage
    auto dot = stem.rfind('.');
    // The search runs from the right, so a case name may itself contain dots: "a.b.ray.bksl" still
    // gives "ray".
    if (dot == std::string::npos)
        return false;
    auto it = stages.find(stem.substr(dot + 1));
    if (it == stages.end())
        return false;
    stage = it->second;
    return true;
}

// Runs while gtest is collecting parameters, outside any test body. The error_code overload turns
// a directory that cannot be opened into an empty list instead of an exception.
std::vector<std::string> ListCompileCases()
{
    std::vector<std::string> cases;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(GoldenDir() / "compile", ec))
        if (entry.path().extension() == ".bksl")
            cases.push_back(entry.path().filename().string());
    // Directory iteration order is unspecified; sorting keeps the order of the generated tests the
    // same on every machine.
    std::sort(cases.begin(), cases.end());
    return cases;
}

std::vector<std::string> ListLinkCases()
{
    std::vector<std::string> cases;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(GoldenDir() / "link", ec))
        if (entry.is_directory())
            cases.push_back(entry.path().filename().string());
    std::sort(cases.begin(), cases.end());
    return cases;
}

// gtest accepts only letters, digits and underscores here, so "fog.ray.bksl" becomes
// "fog_ray_bksl". The results must stay unique within a suite: two cases that differ only in
// punctuation, such as "a-b" and "a_b", would clash.
std::string TestName(const testing::TestParamInfo<std::string>& info)
{
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

using Corvane::Testing::ReadFileText;

class CompileGolden : public testing::TestWithParam<std::string> {};

TEST_P(CompileGolden, LogMatches)
{
    const fs::path source = GoldenDir() / "compile" / GetParam();
    Stage stage;
    // Must be fatal: `stage` has no initial value and is only set on success.
    ASSERT_TRUE(StageFromName(GetParam(), stage)) << "name the file <case>.<stage>.bksl";
    fs::path logFile = source;
    // Replaces the last extension only, so "fog.ray.bksl" pairs with "fog.ray.log".
    logFile.replace_extension(".log");
    ASSERT_TRUE(fs::exists(logFile)) << "missing " << logFile;
    const std::string expected = ReadFileText(logFile.string());

    CompileOutput out = Compile(ReadFileText(source.string()), stage);
    EXPECT_EQ(out.log, expected);
    // The expected outcome is derived from the log, so a log holding only other messages still
    // demands success.
    const bool expectOk = expected.find("ERROR:") == std::string::npos;
    EXPECT_EQ(out.ok, expectOk);
    EXPECT_EQ(out.unit != nullptr, out.ok);
}

INSTANTIATE_TEST_SUITE_P(Golden, CompileGolden, testing::ValuesIn(ListCompileCases()), TestName);

class LinkGolden : public testing::TestWithParam<std::string> {};

TEST_P(LinkGolden, LogAndLocationsMatch)
{
    const fs::path dir = GoldenDir() / "link" / GetParam();
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".bksl")
            files.push_back(entry.path());
    // Units reach the linker in this order, which the expected log and locations may depend on.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    std::vector<std::shared_ptr<const CompiledUnit>> units;
    for (const fs::path& f : files) {
        Stage stage;
        ASSERT_TRUE(StageFromName(f.filename().string(), stage)) << f;
        CompileOutput out = Compile(ReadFileText(f.string()), stage);
        // Stops the case here, so a failed unit never reaches Link.
        ASSERT_TRUE(out.ok) << f << "\n" << out.log;
        EXPECT_EQ(out.log, "") << f;
        units.push_back(out.unit);
    }
    LinkOutput linked = Link(units);
    const std::string expectedLog = ReadFileText((dir / "expected.log").string());
    EXPECT_EQ(linked.log, expectedLog);
    EXPECT_EQ(linked.ok, expectedLog.find("ERROR:") == std::string::npos);
    EXPECT_EQ(linked.program != nullptr, linked.ok);

    if (fs::exists(dir / "expected.locations")) {
        // Rows keep the linker's own order within each group, so a reordering fails the comparison
        // even when every number is unchanged.
        std::ostringstream table;
        for (const UniformInfo& u : linked.uniforms)
            table << "uniform " << u.name << " " << u.location << "\n";
        for (const UniformBlockInfo& b : linked.blocks)
            table << "block " << b.name << " " << b.index << "\n";
        for (const AttributeInfo& a : linked.attributes)
            table << "attribute " << a.name << " " << a.location << "\n";
        EXPECT_EQ(table.str(), ReadFileText((dir / "expected.locations").string()));
    }
}

INSTANTIATE_TEST_SUITE_P(Golden, LinkGolden, testing::ValuesIn(ListLinkCases()), TestName);

}
}
