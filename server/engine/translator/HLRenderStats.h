#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace TalStats {
class PhStats;
}

// The picture's render statistics: its size, the passes counted and their times (milliseconds;
// the minimum and maximum cover passes numbered 1 and up, 0 while there was none). The render
// thread counts passes while the GUI thread changes the size, so every operation takes the lock.
class HLRenderStats
{
public:
    struct Record
    {
        int32_t width = 0;
        int32_t height = 0;
        int32_t passCount = 0;
        double totalMs = 0.0;
        double minMs = 0.0;
        double maxMs = 0.0;
        bool haveMinMax = false;
    };

    void SetSize(int width, int height);
    // A new frame: the passes and times go, the size stays.
    void Clear();
    // A completed pass. An initial pass starts the count again unless a size change is in progress.
    void CountPass(bool initialPass, int pass, double totalMs);
    Record Get() const;

    void BeginSizeChange();
    // True, with the record before the change, when the frame buffer's size differs from it.
    bool EndSizeChange(bool haveFrameBuffer, int width, int height, Record& before);
    bool IsSizeChanging() const;
    // The size-change bracket's half of SetRenderSize: unless a change is in progress, the record
    // to report (before) and the new size taken; false when nothing is to be reported.
    bool TakeNewSize(int width, int height, Record& before);

    // The nine "render_stats" entries of the record under the label.
    static std::vector<std::pair<std::string, std::string>> Entries(const Record& record, bool dofOn, float fStop);
    // Posts them to the worker without waiting, when it allows collecting.
    static void Send(TalStats::PhStats* worker, const Record& record, const char* label, bool dofOn, float fStop);

private:
    void ClearLocked();

    mutable std::mutex _lock;
    Record _record;
    Record _saved;
    bool _sizeChanging = false;
};
