#include "render/sampling/tests/IntegratorTestSupport.h"

#include "core/Color.h"
#include "render/sampling/ImportanceSamplerSphere.h"
#include "render/sampling/IntegratorInstance.h"
#include "render/sampling/Integrators.h"
#include "render/sampling/tests/SamplingTestSupport.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <numeric>

namespace Corvane::Render::Testing {
namespace {

// Registered before main, ahead of the folders other tests of this program register.
[[maybe_unused]] const bool foldersRegistered = (SamplesFolder(), LibraryFolder(), true);

using Type = IMgrIntegrators::IntegratorType;

std::vector<Vector2f> Points(int count, uint32_t seed = 7)
{
    return Corvane::Testing::UniformPoints(count, seed);
}

bool EveryRowIsAPermutation(const std::vector<int>& table, int n)
{
    for (int row = 0; row < n; ++row) {
        std::vector<int> sorted(table.begin() + row * n, table.begin() + (row + 1) * n);
        std::sort(sorted.begin(), sorted.end());
        std::vector<int> identity(static_cast<size_t>(n));
        std::iota(identity.begin(), identity.end(), 0);
        if (sorted != identity) {
            return false;
        }
    }
    return true;
}

// Tells whether a shader was torn down.
struct DeleteWatch
{
    bool On(Effects::IShader*)
    {
        deleted = true;
        return true;
    }
    bool deleted = false;
};

using MgrIntegratorsTest = IntegratorTest;

TEST_F(MgrIntegratorsTest, InitLoadsTheTableAndStartsWithIdentityPermutations)
{
    // Version 1 squares A: 4 gives 16 sequences of 10 points.
    std::string file = SamplesHeader(1, 4, 10);
    const std::vector<Vector2f> points = Points(160);
    file.append(reinterpret_cast<const char*>(points.data()), points.size() * sizeof(Vector2f));
    WriteSamples(file);
    ASSERT_TRUE(manager.Init(context, &effects));
    EXPECT_EQ(manager.GetBeamkitContext(), context);
    EXPECT_EQ(manager.GetNumSequences(), 16);
    EXPECT_EQ(manager.GetTotalSampleBudget(), 1);
    ASSERT_NE(manager.GetSamplingSequence2D(), nullptr);
    EXPECT_EQ(manager.GetSamplingSequence2D()[159], points[159]);
    ASSERT_EQ(manager.GetPermutations().size(), 256u);
    for (int row = 0; row < 16; ++row) {
        for (int j = 0; j < 16; ++j) {
            ASSERT_EQ(manager.GetPermutations()[static_cast<size_t>(row * 16 + j)], j);
        }
    }

    // Shutdown frees the table, keeps the sizes, and Init may follow again.
    manager.Shutdown();
    EXPECT_EQ(manager.GetSamplingSequence2D(), nullptr);
    EXPECT_EQ(manager.GetNumSequences(), 16);
    EXPECT_TRUE(manager.GetPermutations().empty());
    ASSERT_TRUE(manager.Init(context, &effects));
    EXPECT_NE(manager.GetSamplingSequence2D(), nullptr);
}

TEST_F(MgrIntegratorsTest, InitRefusesAFileOfTheWrongSize)
{
    const std::string exact = SamplesFile(128, Points(128 * 4096));
    ASSERT_EQ(exact.size(), 4194320u);
    const std::string notInitialised =
        "Sampling sequences are not initialized. Make sure search paths are set before initializing the renderer.\n";
    const std::string damaged = "Data integrity error in file '" + SamplesFolder().File("Samples.dat") + "'\n";
    struct Case
    {
        const char* name;
        std::string bytes;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"one byte more", exact + 'x', {damaged, notInitialised}},
        {"one byte less", exact.substr(0, exact.size() - 1), {damaged, notInitialised}},
        {"version 3", SamplesHeader(3, 1, 1) + std::string(8, '\0'), {damaged, notInitialised}},
        {"header only", SamplesHeader(2, 1, 1), {notInitialised}},
    };
    for (const Case& c : cases) {
        WriteSamples(c.bytes);
        log.entries.clear();
        EXPECT_FALSE(manager.Init(context, &effects)) << c.name;
        EXPECT_EQ(Lines(IConsole::Error), c.errors) << c.name;
        EXPECT_EQ(manager.GetSamplingSequence2D(), nullptr) << c.name;
    }

    RemoveSamples();
    log.entries.clear();
    EXPECT_FALSE(manager.Init(context, &effects));
    EXPECT_EQ(Lines(IConsole::Warning),
              (std::vector<std::string>{"Failed to read data file 'Samples.dat' (Not found on Search Path)\n"}));

    WriteSamples(exact);
    ASSERT_TRUE(manager.Init(context, &effects));
    EXPECT_EQ(manager.GetNumSequences(), 128);
    EXPECT_EQ(manager.GetPermutations().size(), 128u * 128u);
}

TEST_F(MgrIntegratorsTest, AMissingTableCanBeGeneratedAndWrittenToTheCache)
{
    RemoveSamples();
    Corvane::Testing::TempDir cache;
    Corvane::Testing::ScopedEnv xdg("XDG_CACHE_HOME", cache.Path().c_str());
    manager.GenerateWhenMissing(true, 20, 16);
    ASSERT_TRUE(manager.Init(context, &effects));
    EXPECT_EQ(manager.GetNumSequences(), 20);
    EXPECT_EQ(manager.GetPermutations().size(), 400u);
    EXPECT_EQ(Lines(IConsole::Debug), (std::vector<std::string>{"Integrator Sequence: 0/20\n", "Integrator Sequence: 16/20\n"}));
    const std::string written = Corvane::Testing::ReadFileText(cache.File("corvane/Samples.dat"));
    ASSERT_EQ(written.size(), 16u + 20 * 16 * 8);
    EXPECT_EQ(written.substr(0, 16), SamplesHeader(2, 20, 16));
    EXPECT_EQ(std::memcmp(written.data() + 16, manager.GetSamplingSequence2D(), 20 * 16 * 8), 0);

    // A cache that cannot be written to is reported and the table is used all the same.
    Corvane::Testing::WriteFileText(cache.File("blocked"), "a file, not a folder");
    Corvane::Testing::ScopedEnv blocked("XDG_CACHE_HOME", cache.File("blocked").c_str());
    log.entries.clear();
    ASSERT_TRUE(manager.Init(context, &effects));
    const std::vector<std::string> errors = Lines(IConsole::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Can't open integrator Sequence file to write: " + cache.File("blocked/corvane/Samples.dat"), 0), 0u)
        << errors[0];

    // Without writing, nothing lands in the cache.
    std::filesystem::remove(cache.File("corvane/Samples.dat"));
    Corvane::Testing::ScopedEnv again("XDG_CACHE_HOME", cache.Path().c_str());
    manager.GenerateWhenMissing(false, 4, 4);
    ASSERT_TRUE(manager.Init(context, &effects));
    EXPECT_EQ(manager.GetNumSequences(), 4);
    EXPECT_FALSE(std::filesystem::exists(cache.File("corvane/Samples.dat")));
}

TEST_F(MgrIntegratorsTest, ReusableTypesShareOneIntegratorAndImportanceTypesDoNot)
{
    InitWith(4, Points(4 * 16));

    IIntegratorInstance* a = manager.AcquireIntegrator(IMgrIntegrators::Linear);
    IIntegratorInstance* b = manager.AcquireIntegrator(IMgrIntegrators::Linear);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->GetIntegrator(), b->GetIntegrator());
    EXPECT_EQ(a->GetNumSamplesPerPass(), 1);
    EXPECT_EQ(a->GetName(), "");
    EXPECT_EQ(a->GetIntegrator()->GetName(), "Linear");
    ASSERT_NE(a->GetIntegratorShader(), nullptr);
    EXPECT_EQ(a->GetIntegratorShader()->GetClassName(), "IntegratorLinear");

    DeleteWatch watch;
    Effects::IShader::ListenerShader listener(&watch, &DeleteWatch::On);
    ASSERT_TRUE(a->GetIntegratorShader()->AddListenerDelete(listener));
    EXPECT_TRUE(manager.ReleaseIntegrator(a));
    EXPECT_FALSE(watch.deleted);
    EXPECT_NE(b->GetIntegratorShader(), nullptr);
    EXPECT_TRUE(manager.ReleaseIntegrator(b));
    EXPECT_TRUE(watch.deleted);

    IIntegratorInstance* first = manager.AcquireIntegrator(IMgrIntegrators::Importance2D);
    IIntegratorInstance* second = manager.AcquireIntegrator(IMgrIntegrators::Importance2D);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->GetIntegrator(), second->GetIntegrator());
    EXPECT_NE(first->GetIntegratorShader(), second->GetIntegratorShader());
    DeleteWatch firstWatch;
    DeleteWatch secondWatch;
    Effects::IShader::ListenerShader firstListener(&firstWatch, &DeleteWatch::On);
    Effects::IShader::ListenerShader secondListener(&secondWatch, &DeleteWatch::On);
    first->GetIntegratorShader()->AddListenerDelete(firstListener);
    second->GetIntegratorShader()->AddListenerDelete(secondListener);
    EXPECT_TRUE(manager.ReleaseIntegrator(first));
    EXPECT_TRUE(firstWatch.deleted);
    EXPECT_FALSE(secondWatch.deleted);
    EXPECT_TRUE(manager.ReleaseIntegrator(second));
    EXPECT_TRUE(secondWatch.deleted);
}

TEST_F(MgrIntegratorsTest, EveryTypeIsCreatedAndUnknownOnesAreRefused)
{
    InitWith(4, Points(4 * 16));
    const struct
    {
        Type type;
        const char* name;
        const char* shaderClass;
        bool reusable;
    } types[] = {
        {IMgrIntegrators::Linear, "Linear", "IntegratorLinear", true},
        {IMgrIntegrators::Rect, "Rect", "IntegratorRect", true},
        {IMgrIntegrators::Disc, "Disc", "IntegratorDisc", true},
        {IMgrIntegrators::Sphere, "Sphere", "IntegratorSphere", true},
        {IMgrIntegrators::Hemisphere, "Hemisphere", "IntegratorHemisphere", true},
        {IMgrIntegrators::CosineLobe, "CosLobe", "IntegratorCosineLobe", true},
        {IMgrIntegrators::VariableAngle, "VariableAngle", "IntegratorVariableAngle", true},
        {IMgrIntegrators::DirColor, "DirColor", "IntegratorDirColor", false},
        {IMgrIntegrators::NewDirColor, "NewDirColor", "NewIntegratorDirColor", false},
        {IMgrIntegrators::Importance2D, "PlanarImportance", "IntegratorImportance2D", false},
        {IMgrIntegrators::Importance2D1D, "PlanarImportance", "IntegratorImportance2D1D", false},
    };
    for (const auto& t : types) {
        IIntegratorInstance* instance = manager.AcquireIntegrator(t.type);
        ASSERT_NE(instance, nullptr) << t.name;
        EXPECT_EQ(instance->GetIntegrator()->GetName(), t.name);
        EXPECT_EQ(instance->GetIntegrator()->IsReusable(), t.reusable) << t.name;
        EXPECT_EQ(instance->GetIntegratorShader()->GetClassName(), t.shaderClass);
        EXPECT_TRUE(manager.ReleaseIntegrator(instance)) << t.name;
    }
    EXPECT_EQ(manager.AcquireIntegrator(static_cast<Type>(11)), nullptr);
    EXPECT_EQ(manager.AcquireIntegrator(static_cast<Type>(-1)), nullptr);
}

TEST_F(MgrIntegratorsTest, ReleaseRefusesInstancesItDidNotHandOut)
{
    InitWith(4, Points(4 * 16));
    IIntegratorInstance* held = manager.AcquireIntegrator(IMgrIntegrators::Rect);
    ASSERT_NE(held, nullptr);
    // A stranger pointing at a managed integrator destroys nothing.
    IntegratorInstance stranger(held->GetIntegrator());
    EXPECT_FALSE(manager.ReleaseIntegrator(&stranger));
    EXPECT_NE(held->GetIntegratorShader(), nullptr);
    IntegratorInstance empty(nullptr);
    EXPECT_FALSE(manager.ReleaseIntegrator(&empty));
    EXPECT_EQ(empty.GetIntegratorShader(), nullptr);
    EXPECT_FALSE(empty.Invalidate());
    EXPECT_FALSE(manager.ReleaseIntegrator(nullptr));
    EXPECT_TRUE(manager.ReleaseIntegrator(held));
}

TEST_F(MgrIntegratorsTest, AcquisitionFailsWithoutTheShaderClass)
{
    InitWith(4, Points(4 * 16));
    Effects::MgrEffects bare;
    ASSERT_TRUE(bare.Init(GetMgrConsole(), context, nullptr));
    MgrIntegrators other;
    ASSERT_TRUE(other.Init(context, &bare));
    EXPECT_EQ(other.AcquireIntegrator(IMgrIntegrators::Sphere), nullptr);
    EXPECT_EQ(other.AcquireIntegrator(IMgrIntegrators::Importance2D), nullptr);
    // Nothing was recorded: an update has nothing to generate and nothing to set.
    EXPECT_TRUE(other.Update(1, 10, 1));
    other.Shutdown();
    bare.Shutdown();
}

// Pending integrators are generated for one pass at pass 0, again for the whole buffer at the
// first positive pass, and then left alone.
TEST_F(MgrIntegratorsTest, UpdateFollowsThePendingRules)
{
    InitWith(4, Points(4 * 16));
    IIntegratorInstance* linear = manager.AcquireIntegrator(IMgrIntegrators::Linear);
    ASSERT_NE(linear, nullptr);
    Effects::IParameter* samples = ClassInput("IntegratorLinear", "m_aSamples");
    ASSERT_NE(samples, nullptr);
    // Sized by Init from the starting buffer length of 8 points.
    EXPECT_EQ(samples->GetLength(), 8 * 4 + 1);

    const float sentinel = 42.0f;
    const auto markFirst = [&] { ASSERT_TRUE(samples->Set(sentinel, 0)); };
    const auto firstIsMarked = [&] {
        float value = 0.0f;
        EXPECT_TRUE(samples->Get(value, 0));
        return value == sentinel;
    };

    ASSERT_TRUE(manager.Update(0, 100, 1));
    EXPECT_EQ(manager.GetSequenceBufferLength(), 16);
    EXPECT_EQ(manager.GetSequenceFillLength(), 1);
    EXPECT_EQ(samples->GetLength(), 16 * 4 + 1);
    std::vector<float> values = ReadArray<float>(samples);
    EXPECT_EQ(values[3], manager.GetSamplingSequence2D()[3].x);
    EXPECT_EQ(values[4], 0.0f);
    EXPECT_EQ(UtilityInt("m_iTotalBudget"), 1);
    EXPECT_EQ(UtilityInt("m_iSequenceLength"), 1);
    EXPECT_EQ(UtilityInt("m_iNumSequences"), 4);

    // A second pass 0 stops before generating.
    markFirst();
    ASSERT_TRUE(manager.Update(0, 100, 1));
    EXPECT_TRUE(firstIsMarked());

    // The first real pass regenerates for the whole buffer and empties the pending set; it writes
    // the points of the passes up to its own and a run of points past them (here the whole fill
    // of 16), and later passes never write again what was written.
    ASSERT_TRUE(manager.Update(1, 100, 1));
    EXPECT_FALSE(firstIsMarked());
    EXPECT_EQ(manager.GetSequenceFillLength(), 16);
    EXPECT_EQ(UtilityInt("m_iSequenceLength"), 16);
    values = ReadArray<float>(samples);
    for (int k = 0; k < 64; ++k) {
        ASSERT_EQ(values[static_cast<size_t>(k)], manager.GetSamplingSequence2D()[k].x) << k;
    }
    markFirst();
    for (int pass = 2; pass < 16; ++pass) {
        ASSERT_TRUE(manager.Update(pass, 100, 1));
    }
    EXPECT_TRUE(firstIsMarked());
    values = ReadArray<float>(samples);
    for (int k = 4; k < 64; ++k) {
        ASSERT_EQ(values[static_cast<size_t>(k)], manager.GetSamplingSequence2D()[k].x) << k;
    }
    markFirst();
    ASSERT_TRUE(manager.Update(2, 100, 1));
    EXPECT_TRUE(firstIsMarked());

    // Invalidating through the instance makes it pending again.
    EXPECT_TRUE(linear->Invalidate());
    ASSERT_TRUE(manager.Update(3, 100, 1));
    EXPECT_FALSE(firstIsMarked());

    // Fewer passes than a sequence lasts: the buffer holds just those.
    IIntegratorInstance* rect = manager.AcquireIntegrator(IMgrIntegrators::Rect);
    ASSERT_TRUE(manager.Update(4, 3, 1));
    EXPECT_EQ(manager.GetSequenceBufferLength(), 3);
    EXPECT_EQ(ClassInput("IntegratorRect", "m_aSamples")->GetLength(), 3 * 4 + 1);
    EXPECT_TRUE(manager.ReleaseIntegrator(rect));
    EXPECT_TRUE(manager.ReleaseIntegrator(linear));
}

TEST_F(MgrIntegratorsTest, PermutationsAreReshuffledWhenASequenceIsUsedUp)
{
    manager._ForgetReshuffles();
    InitWith(16, Points(16 * 8));
    const std::vector<int> identity = manager.GetPermutations();
    Effects::IParameter* uploaded = ClassInput("UtilityIntegrators", "m_aPermutations");
    ASSERT_NE(uploaded, nullptr);
    const auto upload = [&] {
        std::vector<int> values = ReadArray<int>(uploaded);
        values.resize(256);
        return values;
    };

    // The first update of the process reshuffles even at pass 0.
    ASSERT_TRUE(manager.Update(0, 100, 1));
    std::vector<int> shuffled = manager.GetPermutations();
    EXPECT_NE(shuffled, identity);
    EXPECT_TRUE(EveryRowIsAPermutation(shuffled, 16));
    EXPECT_EQ(upload(), shuffled);

    // Later pass-0 updates, even of a new manager, do not; every eighth pass does (P = 8).
    struct Step
    {
        int pass;
        bool reshuffles;
    };
    const Step steps[] = {{0, false}, {1, false}, {7, false}, {8, true}, {9, false}, {15, false}, {16, true}, {24, true}};
    for (const Step& step : steps) {
        ASSERT_TRUE(manager.Update(step.pass, 100, 1));
        EXPECT_EQ(manager.GetPermutations() != shuffled, step.reshuffles) << step.pass;
        shuffled = manager.GetPermutations();
        EXPECT_EQ(upload(), shuffled) << step.pass;
    }
    EXPECT_TRUE(EveryRowIsAPermutation(shuffled, 16));

    // With 2 samples per pass a sequence lasts 4 passes.
    ASSERT_TRUE(manager.Update(4, 100, 2));
    EXPECT_NE(manager.GetPermutations(), shuffled);

    MgrIntegrators second;
    ASSERT_TRUE(second.Init(context, &effects));
    ASSERT_TRUE(second.Update(0, 100, 1));
    EXPECT_EQ(second.GetPermutations(), identity);
    // It does not reshuffle, but its shaders read its table from its first pass on.
    EXPECT_EQ(upload(), identity);
}

TEST_F(MgrIntegratorsTest, PermutationRowsAreShuffledByTheSeededGenerator)
{
    // Each row j-th swap picks j + (v mod (n - j)); replaying that on a generator seeded alike
    // and advanced as far must give the manager's table, whatever ran before in this process.
    InitWith(8, Points(8 * 4));
    manager._ForgetReshuffles();
    ASSERT_TRUE(manager.Update(0, 10, 1));
    const std::vector<int> table = manager.GetPermutations();
    bool found = false;
    MTRand replay(MgrIntegrators::PermutationSeed);
    // Earlier tests of this program drew a bounded number of values; search that far.
    std::vector<uint32_t> draws;
    for (int i = 0; i < 200000; ++i) {
        draws.push_back(replay.RandInt());
    }
    for (size_t start = 0; start + 64 <= draws.size() && !found; ++start) {
        std::vector<int> rows(64);
        for (int r = 0; r < 8; ++r) {
            std::iota(rows.begin() + r * 8, rows.begin() + (r + 1) * 8, 0);
        }
        size_t next = start;
        for (int r = 0; r < 8; ++r) {
            for (int j = 0; j < 8; ++j) {
                const int k = j + static_cast<int>(draws[next++] % static_cast<uint32_t>(8 - j));
                std::swap(rows[static_cast<size_t>(r * 8 + j)], rows[static_cast<size_t>(r * 8 + k)]);
            }
        }
        found = rows == table;
    }
    EXPECT_TRUE(found);
}

TEST_F(MgrIntegratorsTest, RequestedSamplesSetTheBudget)
{
    InitWith(4, Points(4 * 64));
    IIntegratorInstance* a = manager.AcquireIntegrator(IMgrIntegrators::Linear);
    IIntegratorInstance* b = manager.AcquireIntegrator(IMgrIntegrators::Rect);
    a->SetName("AA");
    b->SetName("DoF");
    ASSERT_TRUE(manager.Update(1, 100, 1));
    Effects::IParameter* samples = ClassInput("IntegratorLinear", "m_aSamples");
    const auto mark = [&] { ASSERT_TRUE(samples->Set(42.0f, 0)); };
    const auto marked = [&] {
        float value = 0.0f;
        samples->Get(value, 0);
        return value == 42.0f;
    };

    // The value it already has changes nothing.
    mark();
    manager.RequestNumSamplesPerPass(a, 1);
    ASSERT_TRUE(manager.Update(2, 100, 1));
    EXPECT_TRUE(marked());
    EXPECT_EQ(manager.GetTotalSampleBudget(), 1);

    // Raising one above the budget invalidates every integrator once.
    manager.RequestNumSamplesPerPass(a, 4);
    EXPECT_EQ(a->GetNumSamplesPerPass(), 4);
    EXPECT_EQ(manager.GetTotalSampleBudget(), 4);
    ASSERT_TRUE(manager.Update(3, 100, 1));
    EXPECT_FALSE(marked());
    EXPECT_EQ(UtilityInt("m_iTotalBudget"), 4);
    EXPECT_EQ(manager.GetSequenceBufferLength(), 64);
    mark();
    ASSERT_TRUE(manager.Update(4, 100, 1));
    EXPECT_TRUE(marked());

    // Lowering the largest request recomputes the budget without invalidating; an instance
    // below one sample is reported.
    manager.RequestNumSamplesPerPass(b, 0);
    EXPECT_EQ(manager.GetTotalSampleBudget(), 4);
    log.entries.clear();
    manager.RequestNumSamplesPerPass(a, 2);
    EXPECT_EQ(manager.GetTotalSampleBudget(), 2);
    EXPECT_EQ(Lines(IConsole::Debug), (std::vector<std::string>{"Integrator DoF has not requested samples\n"}));
    ASSERT_TRUE(manager.Update(5, 100, 1));
    EXPECT_TRUE(marked());

    // Raising the largest request again grows the budget and invalidates.
    manager.RequestNumSamplesPerPass(a, 3);
    EXPECT_EQ(manager.GetTotalSampleBudget(), 3);
    ASSERT_TRUE(manager.Update(6, 100, 1));
    EXPECT_FALSE(marked());
    manager.RequestNumSamplesPerPass(nullptr, 5);
    EXPECT_EQ(manager.GetTotalSampleBudget(), 3);
    EXPECT_TRUE(manager.ReleaseIntegrator(a));
    EXPECT_TRUE(manager.ReleaseIntegrator(b));
}

// A long fill is written a run of points at a time, each run once the passes reach it: passes of one
// sample each do not write arrays (which the effects update then uploads) on every pass.
TEST_F(MgrIntegratorsTest, ALongFillIsGeneratedARunOfPointsAtATime)
{
    constexpr int kSequences = 4, kLength = 128;
    InitWith(kSequences, Points(kSequences * kLength));
    IIntegratorInstance* linear = manager.AcquireIntegrator(IMgrIntegrators::Linear);
    ASSERT_NE(linear, nullptr);
    Effects::IParameter* samples = ClassInput("IntegratorLinear", "m_aSamples");
    ASSERT_NE(samples, nullptr);
    const Vector2f* table = manager.GetSamplingSequence2D();
    // The points written so far: a prefix of the table's, zeros after it.
    const auto writtenPoints = [&] {
        const std::vector<float> values = ReadArray<float>(samples);
        int points = 0;
        while (points < kLength && values[static_cast<size_t>(points * kSequences)] == table[points * kSequences].x &&
               values[static_cast<size_t>(points * kSequences)] != 0.0f)
            ++points;
        for (size_t k = static_cast<size_t>(points * kSequences); k < values.size(); ++k)
            EXPECT_EQ(values[k], 0.0f) << "element " << k << " past the written points";
        return points;
    };
    ASSERT_TRUE(manager.Update(0, 1000, 1));
    ASSERT_TRUE(manager.Update(1, 1000, 1));
    EXPECT_EQ(manager.GetSequenceFillLength(), kLength);
    const int first = writtenPoints();
    EXPECT_GE(first, 2) << "the points pass 1 reads";
    EXPECT_LT(first, kLength) << "a run, not the whole fill";
    // The passes up to the run's end write nothing; the pass past it writes the next run.
    for (int pass = 2; pass < first; ++pass)
        ASSERT_TRUE(manager.Update(pass, 1000, 1));
    EXPECT_EQ(writtenPoints(), first);
    ASSERT_TRUE(manager.Update(first, 1000, 1));
    const int second = writtenPoints();
    EXPECT_GT(second, first + 1);
    EXPECT_LE(second, kLength);
    // Many samples a pass: each pass still writes at least what it reads.
    ASSERT_TRUE(linear->Invalidate());
    ASSERT_TRUE(manager.Update(1, 2, 60));
    EXPECT_EQ(manager.GetSequenceFillLength(), 120);
    EXPECT_GE(writtenPoints(), 120);
    EXPECT_TRUE(manager.ReleaseIntegrator(linear));
}

TEST_F(MgrIntegratorsTest, PassesLongerThanASequenceStayInsideTheTable)
{
    InitWith(4, Points(4 * 8));
    IIntegratorInstance* sphere = manager.AcquireIntegrator(IMgrIntegrators::Sphere);
    ASSERT_NE(sphere, nullptr);
    // 20 points per pass from sequences of 8: every pass uses a sequence up.
    ASSERT_TRUE(manager.Update(0, 100, 20));
    EXPECT_EQ(manager.GetSequenceFillLength(), 8);
    EXPECT_EQ(manager.GetSequenceBufferLength(), 8);
    ASSERT_TRUE(manager.Update(1, 100, 20));
    std::vector<int> before = manager.GetPermutations();
    ASSERT_TRUE(manager.Update(2, 100, 20));
    EXPECT_NE(manager.GetPermutations(), before);
    // No samples per pass, or no passes, count as one.
    ASSERT_TRUE(manager.Update(3, 100, 0));
    EXPECT_EQ(manager.GetSequenceBufferLength(), 8);
    ASSERT_TRUE(manager.Update(4, 0, 1));
    EXPECT_EQ(manager.GetSequenceBufferLength(), 1);
    EXPECT_EQ(manager.GetSequenceFillLength(), 1);
    // A budget times samples per pass beyond the int range.
    IIntegratorInstance* greedy = manager.AcquireIntegrator(IMgrIntegrators::Linear);
    manager.RequestNumSamplesPerPass(greedy, 1 << 30);
    ASSERT_TRUE(manager.Update(5, 100, 1 << 30));
    EXPECT_EQ(manager.GetSequenceBufferLength(), 8);
    EXPECT_EQ(manager.GetSequenceFillLength(), 8);
    EXPECT_TRUE(manager.ReleaseIntegrator(greedy));
    EXPECT_TRUE(manager.ReleaseIntegrator(sphere));
}

TEST_F(MgrIntegratorsTest, AFailedGenerationStaysPendingForTheNextUpdate)
{
    InitWith(2, Points(2 * 8));
    IIntegratorInstance* linear = manager.AcquireIntegrator(IMgrIntegrators::Linear);
    IIntegratorInstance* dirColor = manager.AcquireIntegrator(IMgrIntegrators::DirColor);
    ASSERT_NE(dirColor, nullptr);
    // A sampler without its tables refuses to warp.
    ImportanceSamplerSphere sampler;
    ASSERT_TRUE(dirColor->GetIntegrator()->SetImportanceSampler(&sampler));
    {
        Corvane::Testing::RecordingAssertHandler asserts;
        Corvane::Testing::ScopedAssertHandler scoped(&asserts);
        EXPECT_FALSE(manager.Update(1, 100, 1));
    }
    EXPECT_EQ(Lines(IConsole::Error), (std::vector<std::string>{"Integrator DirColor failed to Generate the sequence\n",
                                                                "Failed to set the sampling budget.\n"}));
    // The other pending integrator was generated all the same.
    EXPECT_EQ(ReadArray<float>(ClassInput("IntegratorLinear", "m_aSamples"))[1], manager.GetSamplingSequence2D()[1].x);

    const std::vector<Color3f> white(4 * 2, Color3f(1, 1, 1));
    ASSERT_TRUE(sampler.Init(4, 2, white.data(), false, 4, 2, ImageVerticalAxisLinearZ));
    log.entries.clear();
    ASSERT_TRUE(manager.Update(2, 100, 1));
    EXPECT_TRUE(Lines(IConsole::Error).empty());
    const std::vector<Vector3f> colours = ReadArray<Vector3f>(dirColor->GetIntegratorShader()->GetParameter("m_aSamplesB"));
    EXPECT_FLOAT_EQ(colours[0].x, 4.0f);
    EXPECT_TRUE(manager.ReleaseIntegrator(dirColor));
    EXPECT_TRUE(manager.ReleaseIntegrator(linear));
}

TEST_F(MgrIntegratorsTest, UpdateFailures)
{
    MgrIntegrators unready;
    EXPECT_FALSE(unready.Update(1, 10, 1));
    EXPECT_EQ(Lines(IConsole::Error), (std::vector<std::string>{"Sampling sequences are not prepared. Aborting.\n"}));

    // A library without the utility class: the reshuffle and the budget cannot be set.
    Corvane::Testing::WriteFileText(LibraryFolder().File("lonely_integrator.kfx"),
                                    "class IntegratorLinear\n{\n    static input float m_aSamples[];\n}\n");
    Effects::MgrEffects lonely;
    ASSERT_TRUE(lonely.Init(GetMgrConsole(), context, nullptr));
    ASSERT_TRUE(lonely.AddLibrary("lonely_integrator.kfx", nullptr));
    InitWith(4, Points(4 * 8));
    MgrIntegrators other;
    ASSERT_TRUE(other.Init(context, &lonely));
    IIntegratorInstance* linear = other.AcquireIntegrator(IMgrIntegrators::Linear);
    ASSERT_NE(linear, nullptr);
    manager._ForgetReshuffles();
    log.entries.clear();
    EXPECT_FALSE(other.Update(0, 10, 1));
    std::vector<std::string> errors = Lines(IConsole::Error);
    ASSERT_EQ(errors.size(), 2u) << errors[0];
    EXPECT_NE(errors[0].find("UtilityIntegrators"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[1], "Failed to update the pixel permutation tables. Aborting.\n");

    // Past the reshuffle, the budget cannot be set and the integrator stays pending.
    log.entries.clear();
    EXPECT_FALSE(other.Update(1, 10, 1));
    errors = Lines(IConsole::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("UtilityIntegrators"), std::string::npos) << errors[0];
    EXPECT_TRUE(other.ReleaseIntegrator(linear));
    other.Shutdown();
    lonely.Shutdown();
}

// The standard libraries declare the permutation table without a length: the reshuffle gives it
// one, n x n for n sequences, and fills it with one permutation per row.
TEST_F(MgrIntegratorsTest, AnUnsizedPermutationTableTakesItsLength)
{
    Corvane::Testing::WriteFileText(LibraryFolder().File("unsized_permutations.kfx"),
                                    "class UtilityIntegrators\n{\n    static input int m_iTotalBudget = 1;\n"
                                    "    static input int m_iSequenceLength = 1;\n    static input int m_iNumSequences = 1;\n"
                                    "    static input int m_aPermutations[];\n}\n"
                                    "class IntegratorLinear\n{\n    static input float m_aSamples[];\n}\n");
    Effects::MgrEffects unsized;
    ASSERT_TRUE(unsized.Init(GetMgrConsole(), context, nullptr));
    ASSERT_TRUE(unsized.AddLibrary("unsized_permutations.kfx", nullptr));
    InitWith(4, Points(4 * 8));
    MgrIntegrators other;
    ASSERT_TRUE(other.Init(context, &unsized));
    manager._ForgetReshuffles();
    log.entries.clear();
    EXPECT_TRUE(other.Update(0, 10, 1)) << ::testing::PrintToString(Lines(IConsole::Error));
    Effects::IParameter* table = unsized.GetPrototypeShader("UtilityIntegrators", nullptr)->GetParameter("m_aPermutations");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->GetLength(), 16);
    const std::vector<int> values = ReadArray<int>(table);
    for (int row = 0; row < 4; ++row) {
        std::vector<int> sorted(values.begin() + row * 4, values.begin() + row * 4 + 4);
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3})) << "row " << row;
    }
    other.Shutdown();
    unsized.Shutdown();
}

}
}
