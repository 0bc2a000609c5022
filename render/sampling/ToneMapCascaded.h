#pragma once

#include "core/Mutex.h"
#include "render/sampling/IToneMap.h"

#include <vector>

namespace Corvane::Render {

// A chain of tone maps applied in list order: the first maps input to output, the others map the
// output in place. The cascade never creates or deletes its members.
//
// MapColors and InitPass use the active list, rebuilt from the entries' enabled flags at each
// InitPass (and by RebuildActiveToneMapList and ReplaceToneMap): additions and enable changes
// reach the picture at the next pass, replacements at once. Removing a tone map takes it off the
// active list too, so the caller may delete it as soon as the removal returns.
//
// One recursive lock serialises every operation; members are called only under it.
class ToneMapCascaded : public IToneMap
{
public:
    static std::string GetStaticName() { return "ToneMapCascaded"; }

    ToneMapCascaded() = default;
    ~ToneMapCascaded() override;

    void DeleteThis() override { delete this; }
    std::string GetName() const override { return GetStaticName(); }
    // Initialises every entry, enabled or not.
    void InitSession(int width, int height) override;
    void InitPass(int pass, double renderMilliseconds, double passMilliseconds) override;
    // Shuts every entry down and empties the list.
    void Shutdown() override;
    ParamBlock* Parameters() override { return nullptr; }
    void MapColors(Color4fSSE* in, Color4fSSE* out) override;

    // Appends an enabled entry (a tone map added twice is applied twice); it gets no
    // InitSession here. False for null and when memory runs out.
    bool AddToneMap(IToneMap* toneMap);
    // Removes every entry of the tone map.
    bool RemoveToneMap(IToneMap* toneMap);
    // Puts the replacement in every entry of the old tone map, keeping the flags, and
    // initialises it with the session size when asked and a session is open. A null replacement
    // is refused.
    bool ReplaceToneMap(IToneMap* old, IToneMap* replacement, bool initSession);
    // The first entry of the tone map.
    void SetToneMapEnabled(IToneMap* toneMap, bool enabled);
    bool GetToneMapEnabled(IToneMap* toneMap);
    bool HasToneMap(IToneMap* toneMap);
    int GetNumToneMaps();
    // Null outside [0, GetNumToneMaps()).
    IToneMap* GetToneMap(int index);
    void ClearToneMapList();
    void RebuildActiveToneMapList();

private:
    struct Entry
    {
        IToneMap* toneMap;
        bool enabled;
    };

    void RebuildActiveLocked();
    void DropFromActiveLocked(IToneMap* toneMap);

    std::vector<Entry> _entries;
    std::vector<IToneMap*> _active;
    bool _sessionOpen = false;
    int _width = 0;
    int _height = 0;
    Mutex _lock;
};

}
