#pragma once

// A context made through the manager and current on the test's thread, logging into a recorder,
// against the real runtime.

#include "beamkit/bkTest.h"
#include "beamkit_wrapper/BeamkitContextImp.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/MgrConsole.h"
#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Corvane::Testing {

// The attribute list the render server passes.
inline const int64_t kServerAttributes[] = {9, 1, 6, 1, 10, 1, 12, 1, 0};

class WrapperTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        recorder = new RecordingConsole();
        console.AddConsole(recorder);
        console.SetVerbosity(IConsole::Debug);
        context = GetMgrBeamkit()->CreateBeamkitContext(&console, false, leakReport,
                                                         kServerAttributes);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
    }

    void TearDown() override
    {
        bkTestFailAllocations(0);
        bkTestFailCompiles(0);
        bkTestSetFrameHook(nullptr, nullptr);
        bkTestSetVersionString(nullptr);
        bkTestHideVersionString(BK_FALSE);
        bkTestSetMaxFilterTableSize(0);
        if (context)
            GetMgrBeamkit()->DestroyBeamkitContext(context);
        context = nullptr;
    }

    BeamkitContextImp& Imp() { return *static_cast<BeamkitContextImp*>(context); }

    std::vector<std::string> Lines() const { return recorder->Texts(); }
    std::vector<std::string> LinesAt(IConsole::VerbosityLevel level) const
    {
        std::vector<std::string> lines;
        for (const RecordingConsole::Entry& entry : recorder->entries) {
            if (entry.level == level)
                lines.push_back(entry.text);
        }
        return lines;
    }
    void ClearLines() { recorder->entries.clear(); }

    // Compiles one shader of the runtime type and links it alone; null on failure.
    BKprogram RawProgram(int runtimeType, const char* source)
    {
        BKshader shader = Imp().CreateShader(runtimeType, &source, 1);
        if (!shader)
            return nullptr;
        BKprogram program = Imp().CreateProgram(shader);
        Imp().DestroyShader(shader);
        return program;
    }

    // Gives the default primitive a linked frame program, which every frame needs.
    void UseFrameProgram(const char* source = "void main() {}\n")
    {
        BKprogram program = RawProgram(BK_FRAME_SHADER, source);
        ASSERT_NE(program, nullptr);
        bkBindPrimitive(BK_PRIMITIVE, 0);
        bkUseProgram(program);
        ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    }

    bool leakReport = false;
    MgrConsole console;
    RecordingConsole* recorder = nullptr; // owned by the console manager
    IBeamkitContext* context = nullptr;
};

}
