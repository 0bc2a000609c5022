#include "render/sampling/ToneMapChain.h"

#include "render/pipeline/ScopedMutex.h"
#include "render/sampling/ToneMapNOP.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <new>

namespace Corvane::Render {

ToneMapChain::~ToneMapChain()
{
    Shutdown();
}

void ToneMapChain::InitSession(int width, int height)
{
    ScopedMutex hold(_lock);
    _sessionOpen = true;
    _width = width;
    _height = height;
    _rows.Start(width, height);
    for (const Entry& entry : _entries)
        entry.toneMap->InitSession(width, height);
}

void ToneMapChain::InitPass(int pass, double renderMilliseconds, double passMilliseconds)
{
    ScopedMutex hold(_lock);
    RebuildActiveLocked();
    _rows.SetPass(pass);
    for (IToneMap* toneMap : _active)
        toneMap->InitPass(pass, renderMilliseconds, passMilliseconds);
}

void ToneMapChain::Shutdown()
{
    ScopedMutex hold(_lock);
    for (const Entry& entry : _entries)
        entry.toneMap->Shutdown();
    _entries.clear();
    _active.clear();
    _rows.Stop();
}

void ToneMapChain::MapColors(Color4fSSE* in, Color4fSSE* out)
{
    ScopedMutex hold(_lock);
    _lastOneSweep = false;
    if (_active.empty()) {
        CopyPixels(in, out, _width, _height);
        return;
    }
    _lastOneSweep = MapRowsLocked(in, out);
    if (_lastOneSweep)
        return;
    _active.front()->MapColors(in, out);
    for (size_t i = 1; i < _active.size(); ++i)
        _active[i]->MapColors(out, out);
}

bool ToneMapChain::AddToneMap(IToneMap* toneMap)
{
    if (!toneMap)
        return false;
    ScopedMutex hold(_lock);
    try {
        _entries.push_back({toneMap, true});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool ToneMapChain::RemoveEntries(IToneMap* toneMap, bool all)
{
    ScopedMutex hold(_lock);
    const size_t before = _entries.size();
    if (all) {
        std::erase_if(_entries, [toneMap](const Entry& entry) { return entry.toneMap == toneMap; });
    } else {
        auto found = FindEntryLocked(toneMap);
        if (found != _entries.end())
            _entries.erase(found);
    }
    // Off the active list as well once no entry holds it, so the caller may delete it at once.
    if (FindEntryLocked(toneMap) == _entries.end())
        std::erase(_active, toneMap);
    return _entries.size() != before;
}

std::vector<ToneMapChain::Entry>::iterator ToneMapChain::FindEntryLocked(IToneMap* toneMap)
{
    return std::find_if(_entries.begin(), _entries.end(),
                        [toneMap](const Entry& entry) { return entry.toneMap == toneMap; });
}

bool ToneMapChain::ReplaceEntries(IToneMap* old, IToneMap* replacement, bool initSession)
{
    if (!replacement)
        return false;
    ScopedMutex hold(_lock);
    bool changed = false;
    for (Entry& entry : _entries) {
        if (entry.toneMap == old) {
            entry.toneMap = replacement;
            changed = true;
        }
    }
    if (!changed)
        return false;
    RebuildActiveLocked();
    if (initSession && _sessionOpen)
        replacement->InitSession(_width, _height);
    return true;
}

void ToneMapChain::SetToneMapEnabled(IToneMap* toneMap, bool enabled)
{
    ScopedMutex hold(_lock);
    auto found = FindEntryLocked(toneMap);
    if (found != _entries.end())
        found->enabled = enabled;
}

bool ToneMapChain::GetToneMapEnabled(IToneMap* toneMap)
{
    ScopedMutex hold(_lock);
    auto found = FindEntryLocked(toneMap);
    return found != _entries.end() && found->enabled;
}

bool ToneMapChain::HasToneMap(IToneMap* toneMap)
{
    ScopedMutex hold(_lock);
    return FindEntryLocked(toneMap) != _entries.end();
}

int ToneMapChain::GetNumToneMaps()
{
    ScopedMutex hold(_lock);
    return static_cast<int>(_entries.size());
}

IToneMap* ToneMapChain::GetToneMap(int index)
{
    ScopedMutex hold(_lock);
    if (index < 0 || index >= static_cast<int>(_entries.size()))
        return nullptr;
    return _entries[index].toneMap;
}

void ToneMapChain::ClearToneMapList()
{
    ScopedMutex hold(_lock);
    _entries.clear();
    _active.clear();
}

void ToneMapChain::RebuildActiveToneMapList()
{
    ScopedMutex hold(_lock);
    RebuildActiveLocked();
}

void ToneMapChain::RebuildActiveLocked()
{
    _active.clear();
    for (const Entry& entry : _entries) {
        if (entry.enabled)
            _active.push_back(entry.toneMap);
    }
}

bool ToneMapChain::MapRowsLocked(Color4fSSE* in, Color4fSSE* out)
{
    // Only a full-resolution pass: the bands of a fractional one skip rows.
    if (!_rows.Ready() || _rows.Dispatch()->GetPass() < 0 || !in || !out || _width <= 0 || _height <= 0)
        return false;
    const int bands = _rows.Count();
    _rowMembers.clear();
    bool inputKnown = true;
    for (IToneMap* toneMap : _active) {
        auto* member = dynamic_cast<IToneMapRows*>(toneMap);
        if (!member || !member->RowsReady(bands) || (member->RowsNeedWholeInput() && !inputKnown))
            return false;
        inputKnown = member->RowsOutputKnownAhead(inputKnown);
        _rowMembers.push_back(member);
    }
    // Each member reads the picture its predecessor's output equals, or the output's rows as the
    // sweep fills them; the first reads the input.
    const Color4fSSE* picture = in;
    for (IToneMapRows* member : _rowMembers) {
        const Color4fSSE* result = member->BeginRows(picture, out);
        picture = result ? result : out;
    }
    _bandRows.resize(static_cast<size_t>(bands));
    int longest = 0;
    for (int b = 0; b < bands; ++b) {
        int stride = 1, first = 0, end = 0;
        GetBandRows(_height, bands, 0, b, stride, first, end);
        end = std::min(end, _height);
        _bandRows[static_cast<size_t>(b)] = {first, end};
        longest = std::max(longest, end - first);
    }
    _nextStep.store(0, std::memory_order_relaxed);
    const int steps = (longest + ChainRowsUnit::kRowsPerStep - 1) / ChainRowsUnit::kRowsPerStep * bands;
    if (!_alongside)
        _alongside.reset(new (std::nothrow) ChainRowsUnit());
    const auto setUp = [&](ChainRowsUnit& unit) {
        unit.members = &_rowMembers;
        unit.copyFrom = picture == out ? nullptr : picture;
        unit.out = out;
        unit.bands = &_bandRows;
        unit.nextStep = &_nextStep;
        unit.steps = steps;
    };
    for (auto& unit : _rows.Units())
        setUp(*unit);
    if (_alongside) {
        setUp(*_alongside);
        _rows.RunAlongside(*_alongside);
    } else {
        _rows.Run();
    }
    for (IToneMapRows* member : _rowMembers)
        member->EndRows();
    return true;
}

void ChainRowsUnit::Run(int, int, IImgOpWorkDispatch* dispatch)
{
    const size_t width = static_cast<size_t>(dispatch->GetWidth());
    const int bandCount = static_cast<int>(bands->size());
    for (;;) {
        const int step = nextStep->fetch_add(1, std::memory_order_relaxed);
        if (step >= steps)
            break;
        const int band = step % bandCount;
        const auto [first, end] = (*bands)[static_cast<size_t>(band)];
        const int y = first + step / bandCount * kRowsPerStep;
        if (y >= end)
            continue;
        const int stepEnd = std::min(end, y + kRowsPerStep);
        for (IToneMapRows* member : *members)
            member->MapRows(band, y, stepEnd);
        if (copyFrom) {
            // Not read again here: streamed past the caches.
            const size_t from = static_cast<size_t>(y) * width;
            StreamPixels(out + from, copyFrom + from, static_cast<size_t>(stepEnd - y) * width);
        }
    }
    _mm_sfence();
}

}
