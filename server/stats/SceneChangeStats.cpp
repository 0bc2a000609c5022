/*
 * Keeps running counts of scene contents with low and high marks, and counts of change events
 * split into a syncing and an interactive table. Callers feed it through the add, set, subtract
 * and count methods, and can then print the tables to the console or send them to the statistics
 * worker. Indexes are checked on entry, so a bad one changes nothing and reads as 0 or null.
 * Printing and sending leave the counts alone, so repeated reports of change events show totals
 * since the last Reset.
 */
#include "server/stats/SceneChangeStats.h"

#include "server/shared/TalEvents.h"
#include "server/stats/PhStats.h"

#include "core/IMgrConsole.h"

#include <algorithm>
#include <string>

namespace TalStats {

namespace {

// The order must match the index callers pass, since the same index picks the count and its name.
const char* const kSceneCounterNames[SceneChangeStats::kSceneCounters] = {
    "primitives", "priminstances", "triangles", "bkprimitives", "hidden_priminstances", "hidden_triangles",
    "hidden_bkprimitives", "materials"};

const char* const kEventKindNames[SceneChangeStats::kEventKinds] = {
    "add_primitive",         "add_priminstance",     "add_material",       "remove_primitive",
    "remove_priminstance",   "remove_material",      "update_primitive",   "update_priminstance",
    "update_material",       "update_camera",        "update_focus_distance", "toggle_dof",
    "update_focus_region",   "update_focus_blur",    "update_sunsky",      "update_section_plane",
    "update_exposure_region"};

bool SceneIndex(int index)
{
    return index >= 0 && index < SceneChangeStats::kSceneCounters;
}

bool KindIndex(int index)
{
    return index >= 0 && index < SceneChangeStats::kEventKinds;
}

}

void SceneChangeStats::Init(Corvane::IMgrConsole* console, PhStats* worker)
{
    _console = console;
    _worker = worker;
}

// Only the high mark can move when n is not negative: at 5 [2, 6], adding 4 gives 9 [2, 9].
void SceneChangeStats::AddSceneCount(int index, int n)
{
    if (!SceneIndex(index))
        return;
    _current[index] += n;
    _high[index] = std::max(_high[index], _current[index]);
}

void SceneChangeStats::SetSceneCount(int index, int n)
{
    if (!SceneIndex(index))
        return;
    _current[index] = n;
    _low[index] = std::min(_low[index], n);
    _high[index] = std::max(_high[index], n);
}

void SceneChangeStats::SubtractSceneCount(int index, int n)
{
    if (!SceneIndex(index))
        return;
    // Held at zero: with 3 counted, subtracting 5 leaves 0, and the low mark follows the held
    // value.
    _current[index] = std::max(0, _current[index] - n);
    _low[index] = std::min(_low[index], _current[index]);
}

int SceneChangeStats::GetSceneCount(int index) const
{
    return SceneIndex(index) ? _current[index] : 0;
}

int SceneChangeStats::GetLowMark(int index) const
{
    return SceneIndex(index) ? _low[index] : 0;
}

int SceneChangeStats::GetHighMark(int index) const
{
    return SceneIndex(index) ? _high[index] : 0;
}

const char* SceneChangeStats::GetSceneCountName(int index)
{
    return SceneIndex(index) ? kSceneCounterNames[index] : nullptr;
}

const char* SceneChangeStats::GetChangeEventName(int index)
{
    return KindIndex(index) ? kEventKindNames[index] : nullptr;
}

void SceneChangeStats::ClearSceneCounts()
{
    std::fill(std::begin(_current), std::end(_current), 0);
}

void SceneChangeStats::ResetMinMax()
{
    std::copy(std::begin(_current), std::end(_current), std::begin(_low));
    std::copy(std::begin(_current), std::end(_current), std::begin(_high));
}

void SceneChangeStats::Reset()
{
    // The clear comes first because ResetMinMax copies the current counts into both marks; the
    // other way round, the marks would keep the old values.
    ClearSceneCounts();
    ResetMinMax();
    std::fill(std::begin(_syncingEvents), std::end(_syncingEvents), 0);
    std::fill(std::begin(_interactiveEvents), std::end(_interactiveEvents), 0);
}

void SceneChangeStats::CountChangeEvent(int kindIndex)
{
    if (!KindIndex(kindIndex))
        return;
    // Both tables are arrays of the same type, so the choice yields the array itself and the
    // increment lands in it. The state of _syncing at the time of the call decides.
    ++(_syncing ? _syncingEvents : _interactiveEvents)[kindIndex];
}

// The table is chosen by the argument, not by the present _syncing state.
int SceneChangeStats::GetChangeEventCount(int kindIndex, bool syncing) const
{
    if (!KindIndex(kindIndex))
        return 0;
    return (syncing ? _syncingEvents : _interactiveEvents)[kindIndex];
}

void SceneChangeStats::PrintChangeEventStats()
{
    if (!_console)
        return;
    _console->Info("Scene Change Event Statistics --------------------\n");
    _console->Info("Syncing events:\n");
    for (int i = 0; i < kEventKinds; ++i)
        _console->Info("    %d - %s\n", _syncingEvents[i], kEventKindNames[i]);
    _console->Info("Interactive events:\n");
    for (int i = 0; i < kEventKinds; ++i)
        _console->Info("    %d - %s\n", _interactiveEvents[i], kEventKindNames[i]);
    _console->Info("--------------------------------------------------\n");
}

void SceneChangeStats::PrintSceneStats()
{
    if (!_console)
        return;
    _console->Info("Scene Statistics: Current [Low, High]\n");
    for (int i = 0; i < kSceneCounters; ++i)
        _console->Info("    %d [%d, %d] - %s\n", _current[i], _low[i], _high[i], kSceneCounterNames[i]);
}

// Callers must have checked _worker for null, and count must fit the name table that kinds
// selects: kEventKinds with true, kSceneCounters with false.
void SceneChangeStats::_SendTable(const char* category, const char* label, const int32_t* values, int count,
                                  bool kinds)
{
    auto* event = new TalOsrinCompositeEvent();
    event->statistic = true;
    for (int i = 0; i < count; ++i)
        event->AddEntry("statistic", category, label, kinds ? kEventKindNames[i] : kSceneCounterNames[i],
                        std::to_string(values[i]).c_str());
    // PostEvent takes the event over whatever it answers, so there is no delete here.
    _worker->PostEvent(event, false);
}

void SceneChangeStats::SendChangeEventStatsDynamic(const char* label)
{
    if (_worker && _worker->IsCollectingAllowed())
        _SendTable("change_events_dynamic", label, _interactiveEvents, kEventKinds, true);
}

void SceneChangeStats::SendChangeEventStatsSyncing(const char* label)
{
    if (_worker && _worker->IsCollectingAllowed())
        _SendTable("change_events_syncing", label, _syncingEvents, kEventKinds, true);
}

void SceneChangeStats::SendSceneStats(bool withMinMax, const char* label)
{
    // The opt-in is asked once for the whole set: one event, or three with the marks.
    if (!_worker || !_worker->IsCollectingAllowed())
        return;
    _SendTable("scene_stats_current", label, _current, kSceneCounters, false);
    if (withMinMax) {
        _SendTable("scene_stats_min", label, _low, kSceneCounters, false);
        _SendTable("scene_stats_max", label, _high, kSceneCounters, false);
    }
}

}
