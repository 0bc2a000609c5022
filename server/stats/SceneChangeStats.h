#pragma once

#include <cstdint>

namespace Corvane {
class IMgrConsole;
}

namespace TalStats {

class PhStats;

// What the host world holds (eight counters with their low and high marks) and how many scene
// changes of each of 17 kinds came during a host sync and interactively. The translator keeps one
// per render session, prints it on request and sends it as statistics at sync end, after a saved
// picture and at shutdown. An index out of range is ignored (getters answer 0 or null).
class SceneChangeStats
{
public:
    static constexpr int kSceneCounters = 8;
    static constexpr int kEventKinds = 17;

    SceneChangeStats() = default;

    void Init(Corvane::IMgrConsole* console, PhStats* worker);

    void AddSceneCount(int index, int n);
    void IncrementSceneCount(int index) { AddSceneCount(index, 1); }
    void SetSceneCount(int index, int n);
    // A result below 0 becomes 0.
    void SubtractSceneCount(int index, int n);
    void DecrementSceneCount(int index) { SubtractSceneCount(index, 1); }
    int GetSceneCount(int index) const;
    static const char* GetSceneCountName(int index);
    static const char* GetChangeEventName(int index);
    int GetLowMark(int index) const;
    int GetHighMark(int index) const;

    void ClearSceneCounts();
    void ResetMinMax();
    void Reset();

    void SetSyncing(bool syncing) { _syncing = syncing; }
    void CountChangeEvent(int kindIndex);
    int GetChangeEventCount(int kindIndex, bool syncing) const;

    void PrintChangeEventStats();
    void PrintSceneStats();

    void SendChangeEventStatsDynamic(const char* label);
    void SendChangeEventStatsSyncing(const char* label);
    void SendSceneStats(bool withMinMax, const char* label);

private:
    void _SendTable(const char* category, const char* label, const int32_t* values, int count, bool kinds);

    Corvane::IMgrConsole* _console = nullptr;
    PhStats* _worker = nullptr;
    bool _syncing = false;
    int32_t _current[kSceneCounters] = {};
    int32_t _low[kSceneCounters] = {};
    int32_t _high[kSceneCounters] = {};
    int32_t _syncingEvents[kEventKinds] = {};
    int32_t _interactiveEvents[kEventKinds] = {};
};

}
