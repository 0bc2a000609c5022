#pragma once

// What the integrator tests share: a sample table written as "Samples.dat" into a folder of binary
// resources registered before any test runs (so it comes ahead of folders other tests register),
// the integrator classes of the corpus loaded into an effects manager on a real context, and
// reading array inputs back.

#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrAssets.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IPrototypeShader.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"
#include "render/sampling/IIntegrator.h"
#include "render/sampling/IIntegratorInstance.h"
#include "render/sampling/MgrIntegrators.h"
#include "testsupport/RecordingConsole.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Corvane::Render::Testing {

// The folder searched first for "Samples.dat"; it holds the file only while a test needs it.
inline const Corvane::Testing::TempDir& SamplesFolder()
{
    static Corvane::Testing::TempDir folder;
    static const bool registered = GetMgrAssets()->AddSearchPath(Path(folder.Path().string() + "/"), 3);
    (void)registered;
    return folder;
}

// A folder of effect-library files the tests write themselves, and the integrator corpus.
inline const Corvane::Testing::TempDir& LibraryFolder()
{
    static Corvane::Testing::TempDir folder;
    static const bool registered = [] {
        GetMgrAssets()->AddSearchPath(Path(folder.Path().string() + "/"), 1);
        return GetMgrAssets()->AddSearchPath(
            Path((Corvane::Testing::SourceDir() / "render/sampling/tests/corpus").string() + "/"), 1);
    }();
    (void)registered;
    return folder;
}

inline std::string SamplesHeader(uint32_t version, uint32_t a, uint32_t b)
{
    std::string header(16, '\0');
    const uint32_t fields[] = {SampleTable::Magic, version, a, b};
    for (int f = 0; f < 4; ++f) {
        for (int i = 0; i < 4; ++i) {
            header[static_cast<size_t>(f * 4 + i)] = static_cast<char>(fields[f] >> (8 * i));
        }
    }
    return header;
}

// A version-2 file of numSequences sequences holding the points, point-major.
inline std::string SamplesFile(int numSequences, const std::vector<Vector2f>& points)
{
    std::string bytes =
        SamplesHeader(2, static_cast<uint32_t>(numSequences), static_cast<uint32_t>(points.size() / numSequences));
    bytes.append(reinterpret_cast<const char*>(points.data()), points.size() * sizeof(Vector2f));
    return bytes;
}

inline void WriteSamples(const std::string& bytes)
{
    std::ofstream(SamplesFolder().File("Samples.dat"), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void RemoveSamples()
{
    std::filesystem::remove(SamplesFolder().File("Samples.dat"));
}

template <typename T>
std::vector<T> ReadArray(Effects::IParameter* parameter)
{
    std::vector<T> values;
    if (parameter == nullptr) {
        ADD_FAILURE() << "no such input";
        return values;
    }
    values.resize(static_cast<size_t>(parameter->GetLength()));
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_TRUE(parameter->Get(values[i], static_cast<int>(i)));
    }
    return values;
}

// A manager that can forget earlier reshuffles, so a test sees the first update of a process,
// and generate its table when none loads.
class TestMgrIntegrators : public MgrIntegrators
{
public:
    using MgrIntegrators::_ForgetReshuffles;

    // Turns the fallback on, with a small table.
    void GenerateWhenMissing(bool write, int numSequences, int sequenceLength)
    {
        _generateSequencesIfMissing = true;
        _writeGeneratedSequences = write;
        _generatedNumSequences = numSequences;
        _generatedSequenceLength = sequenceLength;
    }
};

// A context, an effects manager with the integrator corpus, and the process console's lines.
class IntegratorTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        SamplesFolder();
        LibraryFolder();
        _verbosity = GetMgrConsole()->GetVerbosity();
        GetMgrConsole()->SetVerbosity(IConsole::Debug);
        GetMgrConsole()->AddConsole(&log);
        static const int64_t attributes[] = {0};
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, attributes);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
        ASSERT_TRUE(effects.Init(GetMgrConsole(), context, nullptr));
        Result result;
        ASSERT_TRUE(effects.AddLibrary("corpus_integrators.kfx", &result))
            << (result.GetMessages().empty() ? "" : result.GetMessages().back());
        log.entries.clear();
    }
    void TearDown() override
    {
        manager.Shutdown();
        effects.Shutdown();
        if (context != nullptr) {
            GetMgrBeamkit()->DestroyBeamkitContext(context);
        }
        RemoveSamples();
        GetMgrConsole()->RemoveConsole(&log, false);
        GetMgrConsole()->SetVerbosity(_verbosity);
    }

    // Writes the table and initialises the manager with it.
    void InitWith(int numSequences, const std::vector<Vector2f>& points)
    {
        WriteSamples(SamplesFile(numSequences, points));
        ASSERT_TRUE(manager.Init(context, &effects));
        log.entries.clear();
    }

    std::vector<std::string> Lines(IConsole::VerbosityLevel level) const
    {
        std::vector<std::string> texts;
        for (const auto& entry : log.entries) {
            if (entry.level == level) {
                texts.push_back(entry.text);
            }
        }
        return texts;
    }

    Effects::IParameter* ClassInput(const char* className, const char* name)
    {
        Effects::IPrototypeShader* prototype = effects.GetPrototypeShader(className, nullptr);
        return prototype != nullptr ? prototype->GetParameter(name) : nullptr;
    }
    int UtilityInt(const char* name)
    {
        int value = -1;
        Effects::IParameter* parameter = ClassInput("UtilityIntegrators", name);
        EXPECT_TRUE(parameter != nullptr && parameter->Get(value));
        return value;
    }

    Corvane::Testing::RecordingConsole log;
    IBeamkitContext* context = nullptr;
    Effects::MgrEffects effects;
    TestMgrIntegrators manager;

private:
    int _verbosity = 3;
};

}
