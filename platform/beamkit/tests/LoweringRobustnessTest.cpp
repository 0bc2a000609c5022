// Every program the compiler's own fixtures accept (single units and the multi-unit link cases)
// lowers and runs on the wide machine without touching memory it does not own. Loops are cut
// short by a raised stop flag, so runaway fixtures end too.

#include "testsupport/TempDir.h"
#include "bksl/Ast.h"
#include "bksl/Compiler.h"
#include "ir/Lowering.h"
#include "vm/Machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace beamkit::testing {
namespace {

namespace fs = std::filesystem;

// The stage comes from a marker between dots in the file name, tested in the order below, so the
// first match wins: "a.frame.bksl" gives Frame, and a name with no marker, such as "a.bksl", gives
// Ray.
bksl::Stage StageOfName(const std::string& file)
{
    if (file.find(".vertex.") != std::string::npos)
        return bksl::Stage::Vertex;
    if (file.find(".frame.") != std::string::npos)
        return bksl::Stage::Frame;
    if (file.find(".prefix.") != std::string::npos)
        return bksl::Stage::PrefixRay;
    if (file.find(".any.") != std::string::npos)
        return bksl::Stage::Unspecified;
    return bksl::Stage::Ray;
}

class AnyHost final : public vm::IHost
{
public:
    void Texture(vm::Frame& fr, const vm::Instr& in) override
    {
        // Writes zeros to the four registers from in.d on, in every lane whatever the live mask,
        // so lowering must have reserved all four.
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < vm::kLanes; ++k)
                fr[in.d + c].u[k] = 0;
    }
    void Accumulate(vm::Frame&, const vm::Instr&, std::uint32_t) override { ++calls; }
    void Emit(vm::Frame&, const vm::Instr&, std::uint32_t) override { ++calls; }
    void Invoke(vm::Frame&, const vm::Instr&, std::uint32_t) override { ++calls; }
    int calls = 0;
};

// Lowers a linked program and runs each entry on all lanes with some data behind every uniform
// and block; returns the lowering error, empty on success.
std::string LowerAndRun(const bksl::LinkedProgram& linked)
{
    ir::LowerOutput lowered = ir::Lower(linked);
    if (!lowered.ok)
        return lowered.error;
    const vm::Program& prog = *lowered.program;
    // The extra word keeps the array non-empty for a program without uniforms. Each word is 1.0
    // when read as a float and 1065353216 when read as an int, so a loop bounded by an int uniform
    // could run very long without the stop flag.
    std::vector<std::uint32_t> uniforms(static_cast<std::size_t>(prog.uniformWords) + 1, 0x3F800000u);
    // Every block view shares these 40 bytes, ten 32-bit words, and carries their size.
    std::vector<std::byte> blockData(40, std::byte{0x3F});
    std::vector<vm::BlockView> blocks(static_cast<std::size_t>(prog.blockCount) + 1, vm::BlockView{blockData.data(), blockData.size()});
    // Raised before the first run, so results mean nothing here and the value vm::Run returns is
    // not checked.
    std::atomic<bool> stop{true};
    vm::Frame frame(prog);
    frame.uniforms = uniforms.data();
    frame.blocks = blocks.data();
    frame.stop = &stop;
    AnyHost host;
    // One frame serves all entries, so main sees the registers that init and setup filled.
    for (int entry : {prog.initEntry, prog.setupEntry, prog.vertexEntry, prog.mainEntry}) {
        // Set again for each entry because a run can narrow the mask. These bits leave lanes 0, 1,
        // 6, 7, 8, 10, 13 and 15 live, a mix of live and dead lanes.
        frame.SetLiveLanes(0xA5C3u);
        vm::Run(frame, entry, host);
    }
    return {};
}

TEST(BkLoweringRobustness, EveryProgramTheCompilerFixturesAcceptLowersAndRuns)
{
    const fs::path golden = Corvane::Testing::SourceDir() / "platform/beamkit/bksl/tests/golden";
    // Stops the test here, since iterating a missing directory would throw.
    ASSERT_TRUE(fs::exists(golden)) << golden;
    int lowered = 0;
    for (const auto& entry : fs::directory_iterator(golden / "compile")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".bksl")
            continue;
        const std::string source = Corvane::Testing::ReadFileText(entry.path().string());
        bksl::CompileOutput c = bksl::Compile(source, StageOfName(name));
        // A fixture that fails to compile is passed over, not reported; vertex units are not
        // linked on their own.
        if (!c.ok || StageOfName(name) == bksl::Stage::Vertex)
            continue;
        bksl::LinkOutput l = bksl::Link({c.unit});
        if (!l.ok)
            continue;
        EXPECT_EQ(LowerAndRun(*l.program), "") << name;
        ++lowered;
    }
    for (const auto& dir : fs::directory_iterator(golden / "link")) {
        std::vector<fs::path> files;
        for (const auto& f : fs::directory_iterator(dir.path()))
            if (f.path().extension() == ".bksl")
                files.push_back(f.path());
        // Directory order is unspecified; sorting fixes the order in which units reach the linker.
        std::sort(files.begin(), files.end());
        std::vector<std::shared_ptr<const bksl::CompiledUnit>> units;
        bool compiled = true;
        for (const fs::path& f : files) {
            bksl::CompileOutput c = bksl::Compile(Corvane::Testing::ReadFileText(f.string()), StageOfName(f.filename().string()));
            // One rejected unit drops the whole case, as linking the rest would be a different
            // program.
            compiled = compiled && c.ok;
            if (c.ok)
                units.push_back(c.unit);
        }
        if (!compiled)
            continue;
        bksl::LinkOutput l = bksl::Link(units);
        if (!l.ok)
            continue;
        EXPECT_EQ(LowerAndRun(*l.program), "") << dir.path().filename();
        ++lowered;
    }
    // Since failures to compile or link are skipped silently, this count keeps the test from
    // passing with nothing run. It counts linked programs, a multi-unit case once.
    EXPECT_GE(lowered, 5) << "the fixtures still hold programs that link";
}

}
}
