#pragma once

#include "render/sampling/IMgrIntegrators.h"
#include "render/sampling/SampleTable.h"

#include <map>
#include <set>
#include <vector>

namespace Corvane {
class IMgrConsole;
}

namespace Corvane::Effects {
class IPrototypeShader;
}

namespace Corvane::Render {

// The integrator manager. Each pass consumes budget * samplesPerPass points of every sequence
// (the budget being the most samples per pass any client asked for); the integrators' arrays
// hold the points of as many passes as one sequence lasts, and the per-pixel permutation table
// is reshuffled whenever a sequence is used up, so successive runs through the sequences pair
// pixels with other sequences. Reusable integrator types share one integrator among all their
// clients; the importance-sampled types get one per acquisition. Integrators that were created
// or invalidated stay pending until an update regenerates them; an update of pass 0 or earlier
// fills them for one pass only and leaves them pending for the first real pass.
//
// A regeneration is spread over the passes: each update writes the points its own pass reads
// (and any in front of them not yet written), so no single update pays for a whole buffer, while
// every pass reads exactly what a buffer written whole at once would hold.
//
// Not locked: callers serialise acquisition, release and updates (the render thread or the
// render lock). The permutation generator is process-wide and locked.
class MgrIntegrators : public IMgrIntegrators
{
public:
    // The fallback when no table loads: generate 128 sequences of 4096 points, and write them to
    // the user's cache folder.
    static constexpr bool GenerateSequencesIfMissing = false;
    static constexpr bool WriteGeneratedSequences = true;
    // The process-wide permutation generator's seed.
    static constexpr uint32_t PermutationSeed = 1198798001u;

    MgrIntegrators() = default;
    ~MgrIntegrators() override;
    MgrIntegrators(const MgrIntegrators&) = delete;
    MgrIntegrators& operator=(const MgrIntegrators&) = delete;

    bool Init(IBeamkitContext* context, Effects::IMgrEffects* effects) override;
    void Shutdown() override;
    IBeamkitContext* GetBeamkitContext() const override { return _context; }
    IIntegratorInstance* AcquireIntegrator(IntegratorType type) override;
    bool ReleaseIntegrator(IIntegratorInstance* instance) override;
    void RequestNumSamplesPerPass(IIntegratorInstance* instance, int samples) override;
    int GetTotalSampleBudget() override { return _budget; }
    int GetNumSequences() const override { return _table.GetNumSequences(); }
    int GetSequenceBufferLength() const override { return _bufferLength; }
    int GetSequenceFillLength() const override { return _fillLength; }
    const Vector2f* GetSamplingSequence2D() const override { return _table.GetPoints(); }
    bool IntegratorInvalidated(IIntegrator* integrator) override;
    bool Update(int passIndex, int maxNumPasses, int samplesPerPass) override;

    // The permutation table: numSequences rows of numSequences ints, each row a permutation.
    const std::vector<int>& GetPermutations() const { return _permutations; }

protected:
    // Forgets that any manager reshuffled, as at process start (the generator runs on).
    static void _ForgetReshuffles();

    bool _generateSequencesIfMissing = GenerateSequencesIfMissing;
    bool _writeGeneratedSequences = WriteGeneratedSequences;
    int _generatedNumSequences = SampleTable::DefaultNumSequences;
    int _generatedSequenceLength = SampleTable::DefaultSequenceLength;

private:
    struct Record
    {
        IIntegrator* integrator = nullptr;
        bool owned = false;
        int useCount = 0;
    };
    // A generation under way: the points asked for so far, of its fill length.
    struct Progress
    {
        int requested = 0;
        int length = 0;
    };

    IMgrConsole* _Console() const;
    std::multimap<int, Record>::iterator _FindRecord(IIntegrator* integrator);
    bool _LoadSequences();
    void _GenerateSequences();
    // Logs why when the shared budget's class is missing.
    Effects::IPrototypeShader* _UtilityPrototype();
    bool _Reshuffle();
    // Hands the permutation table to the shared shader class; logs a missing class when report.
    bool _PublishPermutations(bool report);
    void _InvalidateAll();
    // Brings every generation under way up to the points a pass reads (a run of points past what
    // it has, when it has fewer); false if one failed.
    bool _ContinueGenerations(int end);

    IBeamkitContext* _context = nullptr;
    IMgrConsole* _console = nullptr;
    Effects::IMgrEffects* _effects = nullptr;
    std::multimap<int, Record> _records;
    std::set<IIntegratorInstance*> _instances;
    std::set<IIntegrator*> _pending;
    std::map<IIntegrator*, Progress> _generating;
    bool _passZeroGenerated = false;
    SampleTable _table;
    int _bufferLength = 8;
    int _fillLength = 0;
    int _budget = 0;
    // The budget and fill length last handed to the shaders, which pick a pass's points with them.
    int _publishedBudget = 0;
    int _publishedLength = 0;
    std::vector<int> _permutations;
    // Whether this manager's shaders hold its permutation table. Only the process's first manager
    // reshuffles at pass 0; a later one (a new session with a new effects manager) must still hand
    // its table over before its first pass, or the shaders read an empty table.
    bool _permutationsPublished = false;
};

}
