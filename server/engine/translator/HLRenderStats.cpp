/*
 * Keeps a running record of passes and their times under one lock and turns copies of it into a
 * statistics event. Callers get the record by value, so formatting and posting run without the
 * lock. A size change is a bracket: BeginSizeChange saves the record, initial passes inside the
 * bracket no longer clear it, and EndSizeChange hands the saved copy back.
 */
#include "server/engine/translator/HLRenderStats.h"

#include "server/shared/TalEvents.h"
#include "server/stats/PhStats.h"

#include <cstdio>

void HLRenderStats::SetSize(int width, int height)
{
    std::lock_guard<std::mutex> guard(_lock);
    _record.width = width;
    _record.height = height;
}

// The caller must hold _lock already. The mutex is not recursive, so CountPass could not call
// Clear from inside its own guard.
void HLRenderStats::ClearLocked()
{
    _record.passCount = 0;
    _record.totalMs = 0.0;
    _record.minMs = 0.0;
    _record.maxMs = 0.0;
    _record.haveMinMax = false;
}

void HLRenderStats::Clear()
{
    std::lock_guard<std::mutex> guard(_lock);
    ClearLocked();
}

void HLRenderStats::CountPass(bool initialPass, int pass, double totalMs)
{
    std::lock_guard<std::mutex> guard(_lock);
    if (initialPass && !_sizeChanging)
        ClearLocked();
    _record.totalMs += totalMs;
    ++_record.passCount;
    // Pass 0 and negative passes count towards the total but not the range. Passes 0, 1 and 2
    // taking 900, 40 and 50 ms give a range of 40 to 50 and an average of 990 / 3 = 330.
    if (pass >= 1) {
        if (!_record.haveMinMax || totalMs < _record.minMs)
            _record.minMs = totalMs;
        if (!_record.haveMinMax || totalMs > _record.maxMs)
            _record.maxMs = totalMs;
        _record.haveMinMax = true;
    }
}

HLRenderStats::Record HLRenderStats::Get() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return _record;
}

void HLRenderStats::BeginSizeChange()
{
    std::lock_guard<std::mutex> guard(_lock);
    _saved = _record;
    _sizeChanging = true;
}

bool HLRenderStats::EndSizeChange(bool haveFrameBuffer, int width, int height, Record& before)
{
    std::lock_guard<std::mutex> guard(_lock);
    const bool report =
        _sizeChanging && haveFrameBuffer && (width != _saved.width || height != _saved.height);
    _sizeChanging = false;
    // Filled in even when the result is false, so the result alone tells whether to report it.
    before = _saved;
    return report;
}

bool HLRenderStats::IsSizeChanging() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return _sizeChanging;
}

bool HLRenderStats::TakeNewSize(int width, int height, Record& before)
{
    std::lock_guard<std::mutex> guard(_lock);
    if (_sizeChanging)
        return false;
    before = _record;
    _record.width = width;
    _record.height = height;
    return true;
}

std::vector<std::pair<std::string, std::string>> HLRenderStats::Entries(const Record& r, bool dofOn, float fStop)
{
    const auto whole = [](double v) { return std::to_string(static_cast<int64_t>(v)); };
    char blur[32];
    std::snprintf(blur, sizeof(blur), "%g", static_cast<double>(fStop));
    // Times lose their fraction: 16.9 ms is sent as 16, and a total of 2500 ms as 2 seconds. The
    // average is a plain 0 while no pass has been counted, which avoids dividing by zero.
    return {
        {"render_size_width", std::to_string(r.width)},
        {"render_size_height", std::to_string(r.height)},
        {"min_pass_time", whole(r.minMs)},
        {"max_pass_time", whole(r.maxMs)},
        {"avg_pass_time", r.passCount > 0 ? whole(r.totalMs / r.passCount) : "0"},
        {"pass_count", std::to_string(r.passCount)},
        {"total_render_time", whole(r.totalMs / 1000.0)},
        {"depth_of_field_on", dofOn ? "1" : "0"},
        {"focus_blur", blur},
    };
}

void HLRenderStats::Send(TalStats::PhStats* worker, const Record& record, const char* label, bool dofOn, float fStop)
{
    if (!worker || !worker->IsCollectingAllowed())
        return;
    auto* event = new TalStats::TalOsrinCompositeEvent();
    for (const auto& [key, value] : Entries(record, dofOn, fStop))
        event->AddEntry("statistic", "render_stats", label, key.c_str(), value.c_str());
    event->statistic = true;
    worker->PostEvent(event, false);
}
