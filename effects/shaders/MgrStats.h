#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "effects/shaders/Stat.h"

class IPCWrapper;

// The process-wide owner of the run-time statistics, and the ways to send them out.
//
// Statistics form a list from the newest to the oldest; creation publishes a complete statistic
// as the new head, so a reader on another thread always sees a whole list. The current slot names
// the ring slot that triggers add into; the library never moves it, its clients do.
//
// Switched on by the environment when the manager is created: with MGR_STATS_DUMP_TCPIP set, a
// server thread offers the list to one client at a time on the loopback address (port 8881 unless
// the constructor is given another); otherwise with MGR_STATS_DUMP_FILE set, the named file is
// emptied and Dump writes the text dump into it.
//
// Records on the stream (little-endian, back to back):
//   new statistic: 1 | u32 name length | name | type code (1 hit count, 2 time, 0 other) | i32 id
//   data:          2 | i32 id | i32 byte count | counts (i32) or times (f64) of the dumped slots
class MgrStats
{
public:
    static constexpr int kDefaultPort = 8881;

    static MgrStats* GetMgrStats();

    explicit MgrStats(int port = kDefaultPort);
    // Shuts down (joins the server thread) and deletes every statistic.
    ~MgrStats();

    MgrStats(const MgrStats&) = delete;
    MgrStats& operator=(const MgrStats&) = delete;

    Stat* CreateNewStat(const char* text, const std::string& name, int type);

    // New-statistic records from the head down to, not including, upTo (all when null).
    void SendNewStats(IPCWrapper* connection, Stat* upTo);
    // One data record of the slots from the last dumped slot to endSlot - 1; an end outside
    // [last dumped slot, 64] sends nothing.
    void DumpStat(IPCWrapper* connection, Stat* stat, int endSlot);
    // The text dump of every statistic over the slots since the last dump; "{}" and a zero byte
    // when no slot has passed.
    void DumpStats(IPCWrapper* connection);
    // Writes the text dump into the dump file, when there is one.
    void Dump();

    void ServerLoop();
    // Stops the server thread and waits for it, then closes the dump file. Safe to call twice.
    void Shutdown();

    int GetCurrentSlot() const { return _currentSlot.load(); }
    // Taken modulo the ring size.
    void SetCurrentSlot(int slot);
    int GetLastDumpedSlot() const { return _lastDumpedSlot.load(); }
    Stat* GetHead() const { return _head.load(std::memory_order_acquire); }
    int GetCount() const { return _count.load(); }
    bool IsServerRunning() const { return _thread.joinable(); }
    bool HasDumpFile() const { return _dumpFile != nullptr; }

private:
    // Builds the text dump and moves the last dumped slot to the current one.
    std::string TakeDumpText();

    std::atomic<Stat*> _head{nullptr};
    std::atomic<Stat*> _sentMark{nullptr};
    std::atomic<int> _count{0};
    std::thread _thread;
    IPCWrapper* _connection = nullptr;
    std::atomic<bool> _stop{false};
    std::atomic<int> _lastDumpedSlot{0};
    std::atomic<int> _currentSlot{0};
    int _port;
    std::FILE* _dumpFile = nullptr;

    std::mutex _createLock;
    // Serialises dumps: each moves the last dumped slot.
    std::mutex _dumpLock;
    std::mutex _fileLock;
    // Guards _connection and the server's pause between attempts.
    std::mutex _serverLock;
    std::condition_variable _serverWake;
};
