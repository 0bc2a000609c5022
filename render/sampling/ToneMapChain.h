#pragma once

#include "core/Mutex.h"
#include "render/sampling/IToneMap.h"
#include "render/sampling/IToneMapAdaptation.h"
#include "render/sampling/IToneMapBackground.h"
#include "render/sampling/IToneMapRows.h"
#include "render/sampling/ToneMapWorkers.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Corvane::Render {

// A list of tone maps applied in list order: the first maps input to output, the others map the
// output in place. The list never creates or deletes its members.
//
// MapColors and InitPass use the active list, rebuilt from the entries' enabled flags at each
// InitPass (and by RebuildActiveToneMapList and ReplaceToneMap): additions and enable changes
// reach the picture at the next pass, replacements at once. Removing a tone map takes it off the
// active list too, so the caller may delete it as soon as the removal returns.
//
// When every active member can map rows (IToneMapRows) and each member that reads its whole
// input gets a picture complete before the sweep, MapColors maps the picture in one sweep of
// bands over the pool, each band's rows through every member in turn; the pixels and the
// members' results are those of member after member.
//
// A new frame's notice reaches every member with work of its own beside the passes.
//
// One recursive lock serialises every operation; members are called only under it, but for the
// new frame's notice: it goes out under a lock of its own, over a list of those members kept with
// the entries, so that it reaches them at once while a sweep holds the chain.
//
// A hand-over (HandOverToneMap) never waits for that lock either: a picture is mapped under it for
// hundreds of milliseconds at 4K, and the window's preset choice must not stop the window meanwhile.
// What the chain cannot take at once it takes at the start of its next operation, before anything
// of it is called or read.
class ChainRowsUnit;

// A band of the chain's sweep: its rows [first, end), its steps and the next of them to map.
struct alignas(64) ChainBand
{
    int first = 0;
    int end = 0;
    int steps = 0;
    std::atomic<int> next{0};
};

class ToneMapChain : public IToneMap, public IToneMapBackground, public IToneMapAdaptation
{
public:
    ToneMapChain() = default;
    ~ToneMapChain() override;

    // Initialises every entry, enabled or not.
    void InitSession(int width, int height) override;
    void InitPass(int pass, double renderMilliseconds, double passMilliseconds) override;
    // Shuts every entry down and empties the list.
    void Shutdown() override;
    ParamBlock* Parameters() override { return nullptr; }
    void MapColors(Color4fSSE* in, Color4fSSE* out) override;
    // Tells every entry that has work beside the passes; never waits for the chain's lock.
    void AbandonBackgroundWork() override;
    // Tells every active member that adapts; the chain's next MapColors maps with them.
    void AdaptOverPassesAtNextMap() override;

    // Appends an enabled entry (a tone map added twice is applied twice); it gets no
    // InitSession here. False for null and when memory runs out.
    bool AddToneMap(IToneMap* toneMap);
    // The first entry of the tone map.
    void SetToneMapEnabled(IToneMap* toneMap, bool enabled);
    bool GetToneMapEnabled(IToneMap* toneMap);
    bool HasToneMap(IToneMap* toneMap);
    int GetNumToneMaps();
    // Null outside [0, GetNumToneMaps()).
    IToneMap* GetToneMap(int index);
    void ClearToneMapList();
    void RebuildActiveToneMapList();
    // One member's session opened again (a frame's first pass) or shut, under the chain's lock:
    // another thread may be mapping a picture through the chain (a save) meanwhile. Nothing for a
    // tone map that is not a member.
    void InitMemberSession(IToneMap* member, int width, int height);
    void ShutdownMember(IToneMap* member);
    // Gets a tone map the chain has let go of; it runs under the chain's lock and must not call
    // the chain.
    using Release = std::function<void(IToneMap*)>;
    // The replacement in every entry of the old tone map, enabled, without waiting for a picture
    // being mapped through the chain: at once when the chain is free, else at the start of its next
    // operation (the next pass, the next picture), so a mapping under way ends with the old one.
    // Once no entry holds the old tone map it goes to `release` (not when it is the replacement
    // itself). The replacement gets no InitSession here: it comes set up for the chain's size.
    // False, with nothing changed or released, for a null replacement or an old tone map that is
    // no member once the hand-overs before it are in.
    bool HandOverToneMap(IToneMap* old, IToneMap* replacement, Release release);
    // Whether the last MapColors mapped the picture in one sweep.
    bool LastMapWasOneSweep() const { return _lastOneSweep; }

protected:
    // Removes every entry of the tone map, or only the first.
    bool RemoveEntries(IToneMap* toneMap, bool all);
    bool ReplaceEntries(IToneMap* old, IToneMap* replacement, bool initSession);

private:
    struct Entry
    {
        IToneMap* toneMap;
        bool enabled;
    };

    // The chain's lock for one operation, the hand-overs made meanwhile taken first; `acquired`
    // when the caller has taken the lock already, which the hold then gives back.
    class Hold
    {
    public:
        explicit Hold(ToneMapChain& chain, bool acquired = false) : _owned{acquired ? chain._lock : Acquired(chain._lock)}
        {
            chain.TakeHandOversLocked();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        static Mutex& Acquired(Mutex& lock)
        {
            lock.Acquire();
            return lock;
        }
        // Released even when taking the hand-overs throws.
        struct Owned
        {
            Mutex& lock;
            ~Owned() { lock.Release(); }
        } _owned;
    };

    // The hand-overs made while the chain was busy, in the order they were made.
    void TakeHandOversLocked();
    // The entries' tone maps with the waiting hand-overs applied, which a hand-over is checked
    // against.
    void RebuildMembersLocked();
    bool ReplaceEntriesLocked(IToneMap* old, IToneMap* replacement, bool enable);
    void RebuildActiveLocked();
    // The members with work beside the passes, from the entries (room for as many as the entries
    // having been made).
    void RebuildBackgroundLocked();
    // The one-sweep MapColors; false, having changed nothing, when the members cannot take it.
    bool MapRowsLocked(Color4fSSE* in, Color4fSSE* out);
    std::vector<Entry>::iterator FindEntryLocked(IToneMap* toneMap);

    std::vector<Entry> _entries;
    std::vector<IToneMap*> _active;
    bool _sessionOpen = false;
    int _width = 0;
    int _height = 0;
    ToneMapWorkers<ChainRowsUnit> _rows;
    std::vector<IToneMapRows*> _rowMembers;
    std::unique_ptr<ChainBand[]> _bands;
    int _bandCount = 0;
    // What the calling thread runs of the sweep while the workers run theirs.
    std::unique_ptr<ChainRowsUnit> _alongside;
    bool _lastOneSweep = false;
    Mutex _lock;
    // Changed under both locks, read under `_backgroundLock`.
    std::vector<IToneMapBackground*> _background;
    std::mutex _backgroundLock;
    struct HandOver
    {
        IToneMap* old;
        IToneMap* replacement;
        Release release;
    };
    // Both changed and read under `_handOverLock` alone, never held while waiting for `_lock`.
    std::vector<HandOver> _handOvers;
    std::vector<IToneMap*> _members;
    std::mutex _handOverLock;
};

// A worker of the chain's sweep: steps of a few rows, each through every member, then the final
// picture's rows into the output: from the picture a member gave, or from the worker's own step
// buffer when the members fill the output as they go. A worker maps its own band's steps
// in order, as long as they last, then helps the band with the most steps left (the caller's
// share starts there): a worker that the machine holds back delays a few steps, not a whole band,
// and every step is taken from its band's counter, so a band's steps go out in row order.
class ChainRowsUnit : public IImgOpWorkUnit
{
public:
    // Two rows of a wide picture stay in the first two cache levels through every member.
    static constexpr int kRowsPerStep = 2;

    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override;
    // Room for a step's rows of `width` pixels; false when memory runs out.
    bool SizeStepRows(int width);

    const std::vector<IToneMapRows*>* members = nullptr;
    // Whether the members fill the output in the step buffer.
    bool stepRows = false;
    const Color4fSSE* copyFrom = nullptr;
    Color4fSSE* out = nullptr;
    ChainBand* bands = nullptr;
    int bandCount = 0;
    // Takes no step (the others take its band's): a member asked for fewer workers.
    bool sitsOut = false;

private:
    std::unique_ptr<Color4fSSE[]> _stepRows;
    size_t _stepRowsSize = 0;
};

}
