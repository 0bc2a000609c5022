/*
 * Prints each effect-library text in the golden folder and compares the result, character by
 * character, with the expected file beside it. Every case gets a module, a fake manager and a
 * printer of its own, so no state passes from one to the next.
 */
#include "FakeEffects.h"

#include "effects/language/BkslParser.h"
#include "effects/language/VisitorPrintBksl.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Corvane::Effects;

// Each golden/<case>.kfx is an effect-library text; golden/<case>.bksl is its printed program,
// with the output-attachment-index rewrite on and the outputs o_color and o_normal known.
TEST(VisitorPrintBkslGolden, PrintedLibrariesMatchTheirExpectedText)
{
    const std::filesystem::path folder = Corvane::Testing::SourceDir() / "effects/language/tests/golden";
    int cases = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        if (entry.path().extension() != ".kfx")
            continue;
        ++cases;
        const std::string name = entry.path().stem().string();
        const std::string source = Corvane::Testing::ReadFileText(entry.path().string());
        std::filesystem::path expectedPath = entry.path();
        expectedPath.replace_extension(".bksl");
        const std::string expected = Corvane::Testing::ReadFileText(expectedPath.string());

        std::unique_ptr<Module> module(Module::Create(nullptr));
        std::vector<std::string> errors;
        // A text that cannot be parsed or printed ends the whole test, while a mere difference in
        // the output lets the remaining cases run.
        ASSERT_TRUE(BkslParser::Parse(module.get(), errors, name, source, 0)) << name << ": " << errors[0];
        Testing::FakeMgrEffects mgr;
        mgr.outputs = {"o_color", "o_normal"};
        VisitorPrintBksl printer(nullptr, &mgr, true);
        ASSERT_TRUE(printer.Visit(module.get())) << name;
        EXPECT_EQ(printer.result(), expected) << name;
    }
    // Without this check an empty folder would pass with nothing compared.
    EXPECT_GT(cases, 0);
}
