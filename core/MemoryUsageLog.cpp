#include "core/MemoryUsageLog.h"

#include "core/ManualTimer.h"
#include "core/Mutex.h"
#include "core/SystemInfo.h"

#include <atomic>
#include <fstream>
#include <locale>
#include <string>
#include <vector>

namespace Corvane {

namespace {

struct Record
{
    std::string task;
    int index;
    float timeStampMs;
    MemoryInfo memory;
};

// Constructed when the library loads: the lock and a clock that runs from load until the log is
// first enabled.
struct UsageLog
{
    std::atomic<bool> enabled {false};
    Mutex lock;
    ManualTimer clock;
    std::vector<Record> records;
};

UsageLog g_log;

class HoldLock
{
public:
    explicit HoldLock(Mutex& lock) : _lock(lock) { _lock.Acquire(); }
    ~HoldLock() { _lock.Release(); }

private:
    Mutex& _lock;
};

// CSV quoting: a double quote inside the task name is doubled, so that the name stays one field.
std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}

void MemoryUsageLogEnable()
{
    g_log.enabled = true;
    HoldLock hold(g_log.lock);
    g_log.clock.Reset();
    g_log.records.clear();
}

bool MemoryUsageLog(const char* task, int index)
{
    if (!g_log.enabled)
        return false;
    HoldLock hold(g_log.lock);
    Record record {task ? task : "", index, static_cast<float>(g_log.clock.Elapsed()), MemoryInfo {}};
    if (!GetMemoryInfo(record.memory))
        record.memory = MemoryInfo {};
    g_log.records.push_back(std::move(record));
    return true;
}

bool MemoryUsageLogDumpCSV(const char* fileName)
{
    if (!g_log.enabled || !fileName)
        return false;
    HoldLock hold(g_log.lock);
    std::ofstream out(fileName, std::ios::out | std::ios::trunc);
    if (!out)
        return false;
    // Numbers must not pick up a thousands separator from whatever locale the program set.
    out.imbue(std::locale::classic());
    out << "timestamp,task,index,workingSetSizeKB,peakWorkingSetSizeKB,pagefileUsageKB,peakPagefileUsageKB,"
           "pageFaultCount\n";
    for (const Record& record : g_log.records) {
        out << record.timeStampMs << ',' << Quoted(record.task) << ',' << record.index << ','
            << record.memory.workingSetSizeKB << ',' << record.memory.peakWorkingSetSizeKB << ','
            << record.memory.pagefileUsageKB << ',' << record.memory.peakPagefileUsageKB << ','
            << record.memory.pageFaultCount << '\n';
    }
    out.close();
    // A write that failed (disk full) must not throw the records away as if they were saved.
    if (!out)
        return false;
    g_log.records.clear();
    return true;
}

}
