/*
 * Runs a picture through a list of tone maps. Operations on the entries open with a Hold, which
 * takes the chain's lock and applies waiting hand-overs first; AbandonBackgroundWork and a
 * hand-over made while the chain is busy go through two smaller locks instead. InitPass turns the
 * enabled entries into the active list, and MapColors offers that list to MapRowsLocked, falling
 * back to one member after another when it refuses. In a sweep the pool's units and the calling
 * thread claim steps from the bands' shared counters until none are left.
 */
#include "render/sampling/ToneMapChain.h"

#include "render/sampling/ToneMapNOP.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <new>

namespace Corvane::Render {

// Shutdown calls into the members still listed, so these must outlive the chain or be taken off it
// first.
ToneMapChain::~ToneMapChain()
{
    Shutdown();
}

void ToneMapChain::InitSession(int width, int height)
{
    Hold hold(*this);
    _sessionOpen = true;
    _width = width;
    _height = height;
    _rows.Start(width, height);
    for (const Entry& entry : _entries)
        entry.toneMap->InitSession(width, height);
}

void ToneMapChain::InitPass(int pass, double renderMilliseconds, double passMilliseconds)
{
    Hold hold(*this);
    // Rebuilt before the loop, so a tone map enabled since the last pass gets this InitPass and
    // one disabled since does not.
    RebuildActiveLocked();
    _rows.SetPass(pass);
    for (IToneMap* toneMap : _active)
        toneMap->InitPass(pass, renderMilliseconds, passMilliseconds);
}

void ToneMapChain::Shutdown()
{
    Hold hold(*this);
    for (const Entry& entry : _entries)
        entry.toneMap->Shutdown();
    _entries.clear();
    _active.clear();
    // Built from the now empty entries, both lists lose their pointers too, so a later new frame's
    // notice cannot reach a tone map the caller has deleted.
    RebuildBackgroundLocked();
    RebuildMembersLocked();
    _rows.Stop();
}

void ToneMapChain::InitMemberSession(IToneMap* member, int width, int height)
{
    Hold hold(*this);
    if (member && FindEntryLocked(member) != _entries.end())
        member->InitSession(width, height);
}

void ToneMapChain::ShutdownMember(IToneMap* member)
{
    Hold hold(*this);
    if (member && FindEntryLocked(member) != _entries.end())
        member->Shutdown();
}

void ToneMapChain::MapColors(Color4fSSE* in, Color4fSSE* out)
{
    Hold hold(*this);
    _lastOneSweep = false;
    if (_active.empty()) {
        CopyPixels(in, out, _width, _height);
        return;
    }
    _lastOneSweep = MapRowsLocked(in, out);
    if (_lastOneSweep)
        return;
    // A refused sweep has written no pixel, so the input is still whole here, even when it is also
    // the output.
    _active.front()->MapColors(in, out);
    for (size_t i = 1; i < _active.size(); ++i)
        _active[i]->MapColors(out, out);
}

void ToneMapChain::AdaptOverPassesAtNextMap()
{
    Hold hold(*this);
    for (IToneMap* toneMap : _active)
        if (auto* adapting = dynamic_cast<IToneMapAdaptation*>(toneMap))
            adapting->AdaptOverPassesAtNextMap();
}

void ToneMapChain::AbandonBackgroundWork()
{
    std::lock_guard<std::mutex> hold(_backgroundLock);
    for (IToneMapBackground* background : _background)
        background->AbandonBackgroundWork();
}

void ToneMapChain::RebuildBackgroundLocked()
{
    std::lock_guard<std::mutex> hold(_backgroundLock);
    _background.clear();
    for (const Entry& entry : _entries) {
        if (auto* background = dynamic_cast<IToneMapBackground*>(entry.toneMap))
            _background.push_back(background);
    }
}

bool ToneMapChain::AddToneMap(IToneMap* toneMap)
{
    if (!toneMap)
        return false;
    Hold hold(*this);
    // The room is made before the entry goes in: with 3 entries both lists get room for 4, and
    // neither takes more than one pointer per entry. The rebuilds below then need no memory, and a
    // failure up to the push_back leaves the chain's contents as they were.
    try {
        {
            std::lock_guard<std::mutex> holdBackground(_backgroundLock);
            _background.reserve(_entries.size() + 1);
        }
        {
            std::lock_guard<std::mutex> holdHandOver(_handOverLock);
            _members.reserve(_entries.size() + 1);
        }
        _entries.push_back({toneMap, true});
    } catch (const std::bad_alloc&) {
        return false;
    }
    RebuildBackgroundLocked();
    RebuildMembersLocked();
    return true;
}

bool ToneMapChain::RemoveEntries(IToneMap* toneMap, bool all)
{
    Hold hold(*this);
    const size_t before = _entries.size();
    if (all) {
        std::erase_if(_entries, [toneMap](const Entry& entry) { return entry.toneMap == toneMap; });
    } else {
        // A tone map added twice keeps its second entry, and the active list is then left alone:
        // it still maps twice until that list is next rebuilt.
        auto found = FindEntryLocked(toneMap);
        if (found != _entries.end())
            _entries.erase(found);
    }
    // Off the active list as well once no entry holds it, so the caller may delete it at once.
    if (FindEntryLocked(toneMap) == _entries.end())
        std::erase(_active, toneMap);
    RebuildBackgroundLocked();
    RebuildMembersLocked();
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
    Hold hold(*this);
    if (!ReplaceEntriesLocked(old, replacement, false))
        return false;
    RebuildMembersLocked();
    // Once, however many entries took the replacement, and after they did.
    if (initSession && _sessionOpen)
        replacement->InitSession(_width, _height);
    return true;
}

// With `enable` false each changed entry keeps its flag; with true it ends up enabled. The active
// list is rebuilt from all entries, so enable changes waiting for the next pass take effect here
// as well.
bool ToneMapChain::ReplaceEntriesLocked(IToneMap* old, IToneMap* replacement, bool enable)
{
    bool changed = false;
    for (Entry& entry : _entries) {
        if (entry.toneMap == old) {
            entry.toneMap = replacement;
            entry.enabled = entry.enabled || enable;
            changed = true;
        }
    }
    if (!changed)
        return false;
    RebuildActiveLocked();
    RebuildBackgroundLocked();
    return true;
}

bool ToneMapChain::HandOverToneMap(IToneMap* old, IToneMap* replacement, Release release)
{
    if (!replacement)
        return false;
    if (!_lock.TryAcquire()) {
        // A picture is being mapped: the chain takes the replacement at its next operation.
        std::lock_guard<std::mutex> hold(_handOverLock);
        // Checked against the list as it will stand once the waiting hand-overs are in: with A to
        // B waiting, B to C is accepted, while a second one from A is refused unless another
        // replacement put A back.
        if (std::find(_members.begin(), _members.end(), old) == _members.end())
            return false;
        try {
            // Queued before the members' list changes, so running out of memory here leaves both
            // as they were.
            _handOvers.push_back({old, replacement, std::move(release)});
        } catch (const std::bad_alloc&) {
            return false;
        }
        std::replace(_members.begin(), _members.end(), old, replacement);
        return true;
    }
    // Adopts the lock TryAcquire took, and applies earlier hand-overs first, so that `old` is
    // looked up in the entries they leave.
    Hold hold(*this, true);
    if (!ReplaceEntriesLocked(old, replacement, true))
        return false;
    // Before the release: while that runs the lock is still held, and another thread's hand-over
    // is checked against this list, which must no longer name the old tone map.
    RebuildMembersLocked();
    if (release && old != replacement)
        release(old);
    return true;
}

void ToneMapChain::TakeHandOversLocked()
{
    std::vector<HandOver> due;
    {
        std::lock_guard<std::mutex> hold(_handOverLock);
        if (_handOvers.empty())
            return;
        // The queue is emptied under its lock but applied outside it, so a thread handing over
        // meanwhile waits for neither the rebuilds nor a release. Order matters: A to B, then B to
        // C, ends with C in the entries and releases A, then B.
        due.swap(_handOvers);
    }
    // The members' list counts them in already; it is left as it is, so that a hand-over made
    // meanwhile is checked against all of them.
    for (HandOver& handOver : due)
        if (ReplaceEntriesLocked(handOver.old, handOver.replacement, true) && handOver.release &&
            handOver.old != handOver.replacement)
            handOver.release(handOver.old);
}

void ToneMapChain::RebuildMembersLocked()
{
    std::lock_guard<std::mutex> hold(_handOverLock);
    _members.clear();
    for (const Entry& entry : _entries)
        _members.push_back(entry.toneMap);
    // Hand-overs queued since the Hold emptied the queue are replayed in order; without this, one
    // naming a replacement that is still waiting would be refused.
    for (const HandOver& handOver : _handOvers)
        std::replace(_members.begin(), _members.end(), handOver.old, handOver.replacement);
}

void ToneMapChain::SetToneMapEnabled(IToneMap* toneMap, bool enabled)
{
    Hold hold(*this);
    auto found = FindEntryLocked(toneMap);
    if (found != _entries.end())
        found->enabled = enabled;
}

bool ToneMapChain::GetToneMapEnabled(IToneMap* toneMap)
{
    Hold hold(*this);
    auto found = FindEntryLocked(toneMap);
    return found != _entries.end() && found->enabled;
}

bool ToneMapChain::HasToneMap(IToneMap* toneMap)
{
    Hold hold(*this);
    return FindEntryLocked(toneMap) != _entries.end();
}

int ToneMapChain::GetNumToneMaps()
{
    Hold hold(*this);
    return static_cast<int>(_entries.size());
}

IToneMap* ToneMapChain::GetToneMap(int index)
{
    Hold hold(*this);
    if (index < 0 || index >= static_cast<int>(_entries.size()))
        return nullptr;
    return _entries[index].toneMap;
}

void ToneMapChain::ClearToneMapList()
{
    Hold hold(*this);
    _entries.clear();
    _active.clear();
    RebuildBackgroundLocked();
    RebuildMembersLocked();
}

void ToneMapChain::RebuildActiveToneMapList()
{
    Hold hold(*this);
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

// Whatever can refuse the sweep is settled before the first BeginRows, so after a false return
// MapColors can start over member by member. Past that point the sweep runs to its end, and a
// shortage of step buffers only changes how the rows reach the output.
bool ToneMapChain::MapRowsLocked(Color4fSSE* in, Color4fSSE* out)
{
    // Only a full-resolution pass: the bands of a fractional one skip rows.
    if (!_rows.Ready() || _rows.Dispatch()->GetPass() < 0 || !in || !out || _width <= 0 || _height <= 0)
        return false;
    const int bands = _rows.Count();
    // Kept from picture to picture and made anew when the band count changes. A failed allocation
    // leaves the count at 0, so the next picture tries again.
    if (_bandCount != bands) {
        _bands.reset(new (std::nothrow) ChainBand[static_cast<size_t>(bands)]);
        _bandCount = _bands ? bands : 0;
    }
    if (!_alongside)
        _alongside.reset(new (std::nothrow) ChainRowsUnit());
    if (!_bands || !_alongside)
        return false;
    _rowMembers.clear();
    bool inputKnown = true;
    for (IToneMap* toneMap : _active) {
        auto* member = dynamic_cast<IToneMapRows*>(toneMap);
        // `inputKnown` says whether the picture this member reads is complete before the sweep;
        // the chain's input is. If the first member reports its output as not known ahead, a
        // second one that needs its whole input sends the chain back to mapping member after
        // member.
        if (!member || !member->RowsReady(bands) || (member->RowsNeedWholeInput() && !inputKnown))
            return false;
        inputKnown = member->RowsOutputKnownAhead(inputKnown);
        _rowMembers.push_back(member);
    }
    // Each member reads the picture its predecessor's output equals, or the output's rows as the
    // sweep fills them; the first reads the input.
    // The render's picture changes from pass to pass and carries no stamp; one a member fills in
    // the output as the sweep goes is made anew.
    const Color4fSSE* picture = in;
    uint64_t stamp = 0;
    for (IToneMapRows* member : _rowMembers) {
        member->SetRowsInputStamp(stamp);
        const Color4fSSE* result = member->BeginRows(picture, out);
        picture = result ? result : out;
        stamp = result && result != out ? member->RowsResultStamp() : 0;
    }
    for (int b = 0; b < _bandCount; ++b) {
        int stride = 1, first = 0, end = 0;
        GetBandRows(_height, bands, 0, b, stride, first, end);
        ChainBand& band = _bands[static_cast<size_t>(b)];
        band.first = first;
        band.end = std::min(end, _height);
        // Rounded up: rows 10 to 14 are 5 rows, so (5 + 1) / 2 = 3 steps starting at rows 10, 12
        // and 14, the last a single row. An empty band gets 0 steps.
        band.steps = (std::max(band.end - first, 0) + ChainRowsUnit::kRowsPerStep - 1) / ChainRowsUnit::kRowsPerStep;
        band.next.store(0, std::memory_order_relaxed);
    }
    // The members fill the output as they go: each step's rows in a buffer of the worker's own,
    // streamed into the output once complete (in place the output is also the input).
    bool stepRows = picture == out && in != out;
    // All or none: if one buffer cannot be had, no unit uses its own, and the members get a null
    // row pointer.
    for (auto& unit : _rows.Units())
        stepRows = stepRows && unit->SizeStepRows(_width);
    stepRows = stepRows && _alongside->SizeStepRows(_width);
    const auto setUp = [&](ChainRowsUnit& unit) {
        unit.members = &_rowMembers;
        unit.stepRows = stepRows;
        unit.copyFrom = picture == out ? nullptr : picture;
        unit.out = out;
        unit.bands = _bands.get();
        unit.bandCount = _bandCount;
    };
    // The calling thread always maps; the pool's units beyond the fewest workers a member asks for
    // sit out.
    int workers = bands + 1;
    for (IToneMapRows* member : _rowMembers)
        workers = std::min(workers, member->RowsWorkers(bands + 1));
    int index = 0;
    for (auto& unit : _rows.Units()) {
        setUp(*unit);
        // The count includes the calling thread: with 3 workers asked for, units 1 and 2 map and
        // the third onwards sit out.
        unit->sitsOut = ++index >= workers;
    }
    // Its `sitsOut` stays false, so even when one worker is asked for and every pool unit sits
    // out, the calling thread maps all the bands.
    setUp(*_alongside);
    _rows.RunAlongside(*_alongside);
    for (IToneMapRows* member : _rowMembers)
        member->EndRows();
    return true;
}

bool ChainRowsUnit::SizeStepRows(int width)
{
    const size_t size = static_cast<size_t>(kRowsPerStep) * static_cast<size_t>(std::max(width, 0));
    // The buffer only grows, so a narrower picture reuses it. The size is zeroed before the
    // allocation, so that a failure cannot leave a size without a buffer.
    if (_stepRowsSize < size) {
        _stepRows.reset();
        _stepRowsSize = 0;
        try {
            _stepRows.reset(new Color4fSSE[size]);
            _stepRowsSize = size;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return _stepRows != nullptr;
}

void ChainRowsUnit::Run(int index, int, IImgOpWorkDispatch* dispatch)
{
    if (sitsOut)
        return;
    const size_t width = static_cast<size_t>(dispatch->GetWidth());
    ChainBand* const all = bands;
    const int count = bandCount;
    // The worker's own band first (the caller's share has none), then whichever has most left.
    int band = index < count ? index : -1;
    for (;;) {
        if (band < 0 || all[band].next.load(std::memory_order_relaxed) >= all[band].steps) {
            band = -1;
            int most = 0;
            for (int b = 0; b < count; ++b) {
                // Can be negative, since late claims push a counter past its band's steps;
                // starting `most` at 0 passes over such bands and finished ones.
                const int left = all[b].steps - all[b].next.load(std::memory_order_relaxed);
                if (left > most) {
                    most = left;
                    band = b;
                }
            }
            if (band < 0)
                break;
        }
        const int step = all[band].next.fetch_add(1, std::memory_order_relaxed);
        // Another worker took the last step between the check and the claim; the loop looks for a
        // band again.
        if (step >= all[band].steps)
            continue;
        const int y = all[band].first + step * kRowsPerStep;
        const int stepEnd = std::min(all[band].end, y + kRowsPerStep);
        Color4fSSE* rows = stepRows ? _stepRows.get() : nullptr;
        for (IToneMapRows* member : *members)
            member->MapRows(band, y, stepEnd, rows);
        // Not read again here: streamed past the caches.
        const size_t from = static_cast<size_t>(y) * width;
        const size_t pixels = static_cast<size_t>(stepEnd - y) * width;
        if (rows)
            StreamPixels(out + from, rows, pixels);
        else if (copyFrom)
            StreamPixels(out + from, copyFrom + from, pixels);
    }
    // Streaming stores are weakly ordered; the fence completes them before this unit reports its
    // work done, so whoever reads the output next sees every row.
    _mm_sfence();
}

}
