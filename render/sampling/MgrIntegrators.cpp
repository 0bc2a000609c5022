#include "render/sampling/MgrIntegrators.h"

#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IPrototypeShader.h"
#include "render/sampling/IntegratorInstance.h"
#include "render/sampling/Integrators.h"
#include "render/sampling/IntegratorsImportance.h"
#include "render/sampling/MTRand.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <numeric>

namespace Corvane::Render {

namespace {

const char* const UtilityClass = "UtilityIntegrators";

// Shared by every manager of the process: the generator is seeded once and never again, and the
// first update of a process reshuffles even at pass 0.
struct Reshuffles
{
    std::mutex lock;
    MTRand random{MgrIntegrators::PermutationSeed};
    bool noneYet = true;
};

Reshuffles& ProcessReshuffles()
{
    static Reshuffles reshuffles;
    return reshuffles;
}

// The end of the points a pass reads: the shaders take sample numbers pass * samplesPerPass + j,
// each with the budget's points behind it, modulo the fill length. A range that wraps ends at the
// fill length; its wrapped part lies in front of it.
// Points of each sequence generated at least at a time, past those a pass reads: every step writes
// the arrays, which the next effects update uploads and whose readers' set-up then runs again, so
// passes of one sample each would pay that on every pass for one point.
constexpr int kGenerateAhead = 32;

// How far a generation that has `requested` points of `length` goes for a pass that reads up to
// `end`: no further than asked when the pass is past the points already there.
int GenerateTo(int end, int requested, int length)
{
    return std::min(length, std::max(end, requested + kGenerateAhead));
}

int PassEnd(int passIndex, int samplesPerPass, int budget, int fillLength)
{
    if (fillLength <= 0) {
        return 0;
    }
    const int64_t perPass = int64_t{std::max(budget, 1)} * std::max(samplesPerPass, 1);
    const int64_t start = passIndex <= 0 ? 0 : int64_t{passIndex} % fillLength * (perPass % fillLength) % fillLength;
    return static_cast<int>(std::min<int64_t>(start + perPass, fillLength));
}

IIntegrator* CreateIntegrator(IMgrIntegrators::IntegratorType type)
{
    switch (type) {
    case IMgrIntegrators::Linear: return new IntegratorLinear;
    case IMgrIntegrators::Rect: return new IntegratorRect;
    case IMgrIntegrators::Disc: return new IntegratorDisc;
    case IMgrIntegrators::Sphere: return new IntegratorSphere;
    case IMgrIntegrators::Hemisphere: return new IntegratorHemisphere;
    case IMgrIntegrators::CosineLobe: return new IntegratorCosineLobe;
    case IMgrIntegrators::VariableAngle: return new IntegratorVariableAngle;
    case IMgrIntegrators::DirColor: return new IntegratorDirColor;
    case IMgrIntegrators::NewDirColor: return new NewIntegratorDirColor;
    case IMgrIntegrators::Importance2D: return new IntegratorImportance2D;
    case IMgrIntegrators::Importance2D1D: return new IntegratorImportance2D1D;
    }
    return nullptr;
}

}

MgrIntegrators::~MgrIntegrators()
{
    Shutdown();
}

IMgrConsole* MgrIntegrators::_Console() const
{
    // Before Init, or on a context without one, the process console.
    return _console != nullptr ? _console : GetMgrConsole();
}

std::multimap<int, MgrIntegrators::Record>::iterator MgrIntegrators::_FindRecord(IIntegrator* integrator)
{
    return std::find_if(_records.begin(), _records.end(),
                        [integrator](const auto& entry) { return entry.second.integrator == integrator; });
}

void MgrIntegrators::_ForgetReshuffles()
{
    Reshuffles& reshuffles = ProcessReshuffles();
    std::lock_guard<std::mutex> guard(reshuffles.lock);
    reshuffles.noneYet = true;
}

bool MgrIntegrators::Init(IBeamkitContext* context, Effects::IMgrEffects* effects)
{
    Shutdown();
    _context = context;
    _effects = effects;
    _console = context != nullptr ? context->GetConsole() : nullptr;
    if (!_LoadSequences() || !_table.IsLoaded()) {
        _Console()->Error("Sampling sequences are not initialized. Make sure search paths are set before "
                        "initializing the renderer.\n");
        return false;
    }
    const int n = _table.GetNumSequences();
    _permutations.resize(static_cast<size_t>(n) * static_cast<size_t>(n));
    for (int row = 0; row < n; ++row) {
        std::iota(_permutations.begin() + static_cast<ptrdiff_t>(row) * n,
                  _permutations.begin() + static_cast<ptrdiff_t>(row + 1) * n, 0);
    }
    return true;
}

bool MgrIntegrators::_LoadSequences()
{
    if (_table.Load(_Console())) {
        return true;
    }
    if (!_generateSequencesIfMissing) {
        return false;
    }
    _GenerateSequences();
    return _table.IsLoaded();
}

void MgrIntegrators::_GenerateSequences()
{
    if (!_table.Generate(_Console(), _generatedNumSequences, _generatedSequenceLength)) {
        return;
    }
    if (_writeGeneratedSequences) {
        // A table that cannot be written is still used; the failure is logged by the write.
        _table.Write(_Console(), SampleTable::CacheFilePath());
    }
}

void MgrIntegrators::Shutdown()
{
    _instances.clear();
    _pending.clear();
    _generating.clear();
    _publishedBudget = 0;
    _publishedLength = 0;
    for (auto& [type, record] : _records) {
        if (record.owned && record.integrator != nullptr) {
            record.integrator->DeleteThis();
        }
    }
    _records.clear();
    _budget = 1;
    _table.Clear();
    _permutations.clear();
    _permutations.shrink_to_fit();
    _permutationsPublished = false;
}

IIntegratorInstance* MgrIntegrators::AcquireIntegrator(IntegratorType type)
{
    IIntegrator* integrator = nullptr;
    const auto found = _records.lower_bound(type);
    if (found != _records.end() && found->first == type && found->second.integrator->IsReusable()) {
        ++found->second.useCount;
        integrator = found->second.integrator;
    } else {
        integrator = CreateIntegrator(type);
        if (integrator == nullptr) {
            return nullptr;
        }
        if (!integrator->Init(this, _effects)) {
            integrator->DeleteThis();
            return nullptr;
        }
        _records.emplace(type, Record{integrator, true, 1});
        _pending.insert(integrator);
    }
    auto* instance = new IntegratorInstance(integrator);
    _instances.insert(instance);
    return instance;
}

bool MgrIntegrators::ReleaseIntegrator(IIntegratorInstance* instance)
{
    if (instance == nullptr) {
        return false;
    }
    IIntegrator* integrator = instance->GetIntegrator();
    const auto record = _FindRecord(integrator);
    if (record == _records.end()) {
        return false;
    }
    if (_instances.erase(instance) == 0) {
        return false;
    }
    instance->DeleteThis();
    if (record->second.useCount <= 0) {
        _Console()->Error("Master integrator record use count mismatch\n");
        return false;
    }
    if (--record->second.useCount == 0) {
        _records.erase(record);
        _pending.erase(integrator);
        _generating.erase(integrator);
        integrator->DeleteThis();
    }
    return true;
}

void MgrIntegrators::_InvalidateAll()
{
    for (const auto& [type, record] : _records) {
        _pending.insert(record.integrator);
    }
    _passZeroGenerated = false;
}

bool MgrIntegrators::IntegratorInvalidated(IIntegrator* integrator)
{
    if (_FindRecord(integrator) == _records.end()) {
        return false;
    }
    _pending.insert(integrator);
    _passZeroGenerated = false;
    return true;
}

void MgrIntegrators::RequestNumSamplesPerPass(IIntegratorInstance* instance, int samples)
{
    if (instance == nullptr) {
        return;
    }
    const int old = instance->GetNumSamplesPerPass();
    if (old == samples) {
        return;
    }
    instance->SetNumSamplesPerPass(samples);
    if (old >= _budget) {
        // The instance may have held the largest request: find the largest that remains.
        const int before = _budget;
        int budget = 1;
        for (IIntegratorInstance* each : _instances) {
            const int requested = each->GetNumSamplesPerPass();
            if (requested < 1) {
                _Console()->Debug("Integrator %s has not requested samples\n", each->GetName().c_str());
            }
            budget = std::max(budget, requested);
        }
        _budget = budget;
        if (_budget > before) {
            _InvalidateAll();
        }
    } else if (samples > _budget) {
        _budget = samples;
        _InvalidateAll();
    }
}

Effects::IPrototypeShader* MgrIntegrators::_UtilityPrototype()
{
    Result result;
    Effects::IPrototypeShader* utility =
        _effects != nullptr ? _effects->GetPrototypeShader(UtilityClass, &result) : nullptr;
    if (utility == nullptr) {
        // The effects manager may give no reason for a class it does not know.
        if (result.GetMessages().empty()) {
            result.Add("Shader class '%s' not found", UtilityClass);
        }
        result.Print(_Console());
    }
    return utility;
}

bool MgrIntegrators::_Reshuffle()
{
    const int n = _table.GetNumSequences();
    {
        Reshuffles& reshuffles = ProcessReshuffles();
        std::lock_guard<std::mutex> guard(reshuffles.lock);
        for (int row = 0; row < n; ++row) {
            int* permutation = _permutations.data() + static_cast<size_t>(row) * static_cast<size_t>(n);
            for (int j = 0; j < n; ++j) {
                const uint32_t v = reshuffles.random.RandInt();
                const int k = j + static_cast<int>(v % static_cast<uint32_t>(n - j));
                std::swap(permutation[j], permutation[k]);
            }
        }
        reshuffles.noneYet = false;
    }
    return _PublishPermutations(true);
}

bool MgrIntegrators::_PublishPermutations(bool report)
{
    const int n = _table.GetNumSequences();
    Effects::IPrototypeShader* utility =
        report ? _UtilityPrototype() : (_effects != nullptr ? _effects->GetPrototypeShader(UtilityClass, nullptr) : nullptr);
    if (utility == nullptr) {
        return false;
    }
    // A library that declares the table unsized (or too short) leaves its length to us.
    Effects::IParameter* permutations = utility->GetParameter("m_aPermutations");
    _permutationsPublished = permutations && (permutations->GetLength() >= n * n || permutations->SetLength(n * n)) &&
                             permutations->Set(_permutations.data(), n * n);
    return _permutationsPublished;
}

bool MgrIntegrators::_ContinueGenerations(int end)
{
    bool generated = true;
    for (auto it = _generating.begin(); it != _generating.end();) {
        Progress& progress = it->second;
        const int needed = std::min(end, progress.length);
        if (needed > progress.requested) {
            const int upTo = GenerateTo(needed, progress.requested, progress.length);
            if (!it->first->GenerateUpTo(upTo, false)) {
                // Asked again by the next update.
                _Console()->Error("Integrator %s failed to Generate the sequence\n", it->first->GetName().c_str());
                generated = false;
                ++it;
                continue;
            }
            progress.requested = upTo;
        }
        it = progress.requested >= progress.length ? _generating.erase(it) : std::next(it);
    }
    return generated;
}

bool MgrIntegrators::Update(int passIndex, int maxNumPasses, int samplesPerPass)
{
    if (!_table.IsLoaded()) {
        _Console()->Error("Sampling sequences are not prepared. Aborting.\n");
        return false;
    }
    const int sequenceLength = _table.GetSequenceLength();
    // A pass that wants more points than a sequence holds uses up a sequence every pass; no
    // length ever reaches past the table, and every buffer holds at least one pass.
    // 64 bits: a large budget times many samples per pass must not wrap.
    const int64_t perPass = int64_t{std::max(_budget, 1)} * std::max(samplesPerPass, 1);
    const int passesPerSequence = static_cast<int>(std::max<int64_t>(sequenceLength / perPass, 1));
    const int passesPerBuffer = std::clamp(maxNumPasses, 1, passesPerSequence);
    const int bufferLength = static_cast<int>(std::min<int64_t>(perPass * passesPerBuffer, sequenceLength));
    const int fillLength = passIndex <= 0 ? static_cast<int>(std::min<int64_t>(perPass, sequenceLength)) : bufferLength;

    bool reshuffle = passIndex > 0 && passIndex % passesPerSequence == 0;
    if (passIndex <= 0) {
        Reshuffles& reshuffles = ProcessReshuffles();
        std::lock_guard<std::mutex> guard(reshuffles.lock);
        reshuffle = reshuffles.noneYet;
    }
    if (reshuffle && !_Reshuffle()) {
        _Console()->Error("Failed to update the pixel permutation tables. Aborting.\n");
        return false;
    }
    if (!_permutationsPublished) {
        // Without the shared class the budget below fails and says why.
        _PublishPermutations(false);
    }

    if (bufferLength > _bufferLength) {
        _InvalidateAll();
    }
    _bufferLength = bufferLength;
    if (passIndex <= 0 && _passZeroGenerated) {
        return true;
    }
    _fillLength = fillLength;

    if (!_pending.empty()) {
        // The pass reads with the budget and fill length handed out below.
        const int end = PassEnd(passIndex, samplesPerPass, _budget, _fillLength);
        const int upTo = GenerateTo(end, 0, _fillLength);
        bool generated = true;
        for (IIntegrator* integrator : _pending) {
            _generating.erase(integrator);
            if (!integrator->GenerateUpTo(upTo, true)) {
                _Console()->Error("Integrator %s failed to Generate the sequence\n", integrator->GetName().c_str());
                generated = false;
                continue;
            }
            _generating[integrator] = Progress{upTo, _fillLength};
        }
        generated = _ContinueGenerations(end) && generated;
        Effects::IPrototypeShader* utility = _UtilityPrototype();
        if (utility == nullptr) {
            return false;
        }
        const bool set = generated && utility->SetParameter("m_iTotalBudget", _budget) &&
                         utility->SetParameter("m_iSequenceLength", _fillLength) &&
                         utility->SetParameter("m_iNumSequences", _table.GetNumSequences());
        if (!set) {
            _Console()->Error("Failed to set the sampling budget.\n");
            return false;
        }
        _publishedBudget = _budget;
        _publishedLength = _fillLength;
    } else if (!_generating.empty() &&
               !_ContinueGenerations(PassEnd(passIndex, samplesPerPass, _publishedBudget, _publishedLength))) {
        return false;
    }
    if (passIndex <= 0) {
        _passZeroGenerated = true;
    } else {
        _pending.clear();
    }
    return true;
}

}
