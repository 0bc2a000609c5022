/*
 * Keeps the list of statistics and sends it out as binary records or as text. Creation pushes each
 * statistic onto the head of a linked list that readers walk without a lock. A text dump covers
 * the ring slots from the last dumped one up to the current one and then moves the last dumped
 * slot forward, so its users share that progress. The server thread sends the new-statistic
 * records to each client in turn until Shutdown wakes and joins it.
 */
#include "effects/shaders/MgrStats.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "effects/shaders/IPCWrapperTCPIP.h"

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(1000);

void AppendInt32(std::string& out, uint32_t value)
{
    // Lowest byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void AppendFloat64(std::string& out, double value)
{
    uint64_t bits;
    // Copying the bytes gives the double's bit pattern without breaking the aliasing rules; the
    // low half is then written first.
    std::memcpy(&bits, &value, sizeof bits);
    AppendInt32(out, static_cast<uint32_t>(bits));
    AppendInt32(out, static_cast<uint32_t>(bits >> 32));
}

void SendAll(IPCWrapper* connection, const std::string& bytes)
{
    if (connection && !bytes.empty())
        connection->Send(bytes.data(), bytes.size());
}

}

MgrStats* MgrStats::GetMgrStats()
{
    static MgrStats manager;
    return &manager;
}

MgrStats::MgrStats(int port) : _port(port)
{
    if (std::getenv("MGR_STATS_DUMP_TCPIP"))
    {
        // Started in the constructor body, when every member is initialised, because the loop uses
        // mutexes declared after _thread.
        _thread = std::thread(&MgrStats::ServerLoop, this);
    }
    else if (const char* path = std::getenv("MGR_STATS_DUMP_FILE"))
    {
        _dumpFile = std::fopen(path, "wb");
    }
}

MgrStats::~MgrStats()
{
    // The server thread must be joined before the list is deleted, since it may still be walking
    // it.
    Shutdown();
    Stat* stat = _head.exchange(nullptr);
    while (stat)
    {
        Stat* next = stat->GetNext();
        delete stat;
        stat = next;
    }
}

void MgrStats::Shutdown()
{
    // Set before _serverLock is taken: the loop either sees the flag when it takes the lock to
    // register a connection, or has registered one that is unblocked here. The same order keeps
    // the wake-up from being lost between the pause's check and its wait.
    _stop.store(true);
    {
        std::lock_guard<std::mutex> lock(_serverLock);
        if (_connection)
            _connection->Unblock();
    }
    _serverWake.notify_all();
    if (_thread.joinable())
        _thread.join();
    std::lock_guard<std::mutex> lock(_fileLock);
    if (_dumpFile)
    {
        std::fclose(_dumpFile);
        _dumpFile = nullptr;
    }
}

Stat* MgrStats::CreateNewStat(const char* text, const std::string& name, int type)
{
    std::lock_guard<std::mutex> lock(_createLock);
    // The id is the number of statistics made before this one, so ids run 0, 1, 2 in creation
    // order; _createLock keeps two creators from taking the same id or head.
    auto* stat = new Stat(text, name, true, _count.load(), _head.load(), &_currentSlot, type);
    // Published only once complete: the server thread may be walking the list right now.
    _head.store(stat, std::memory_order_release);
    _count.fetch_add(1);
    return stat;
}

void MgrStats::SetCurrentSlot(int slot)
{
    // The second step brings negative values into range: with 64 slots, -1 gives -1, then 63, and
    // 64 gives 0.
    _currentSlot.store(((slot % Stat::kSlots) + Stat::kSlots) % Stat::kSlots);
}

void MgrStats::SendNewStats(IPCWrapper* connection, Stat* upTo)
{
    Stat* head = GetHead();
    _sentMark.store(head);
    std::string records;
    for (Stat* stat = head; stat && stat != upTo; stat = stat->GetNext())
    {
        records.push_back(1);
        AppendInt32(records, static_cast<uint32_t>(stat->GetName().size()));
        records += stat->GetName();
        const int type = stat->GetType();
        records.push_back(type == Stat::TypeHitCount ? 1 : type == Stat::TypeTime ? 2 : 0);
        AppendInt32(records, static_cast<uint32_t>(stat->GetId()));
    }
    SendAll(connection, records);
}

void MgrStats::DumpStat(IPCWrapper* connection, Stat* stat, int endSlot)
{
    const int first = _lastDumpedSlot.load();
    // The range does not wrap here, unlike in the text dump. An end equal to the first slot passes
    // and yields a record with no data.
    if (!connection || !stat || endSlot < first || endSlot > Stat::kSlots)
        return;
    const int type = stat->GetType();
    const int elementSize = type == Stat::TypeHitCount ? 4 : type == Stat::TypeTime ? 8 : 0;
    std::string record;
    record.push_back(2);
    AppendInt32(record, static_cast<uint32_t>(stat->GetId()));
    // The length is in bytes: slots 3 and 4 of a time statistic (first 3, endSlot 5) give 8 * 2 =
    // 16.
    AppendInt32(record, static_cast<uint32_t>(elementSize * (endSlot - first)));
    for (int slot = first; slot < endSlot && elementSize; ++slot)
    {
        if (type == Stat::TypeHitCount)
            AppendInt32(record, static_cast<uint32_t>(stat->GetCount(slot)));
        else
            AppendFloat64(record, stat->GetTime(slot));
    }
    SendAll(connection, record);
}

std::string MgrStats::TakeDumpText()
{
    std::lock_guard<std::mutex> lock(_dumpLock);
    const int current = _currentSlot.load();
    const int last = _lastDumpedSlot.load();
    if (current == last)
        return std::string("{}\0", 3);

    std::string text;
    for (Stat* stat = GetHead(); stat; stat = stat->GetNext())
    {
        text += "{ \"name\" : \"";
        text += stat->GetName();
        text += "\", \"value\":[";
        // Walks round the ring and leaves out the current slot, which may still be filling: from
        // 62 to 2 it takes 62, 63, 0 and 1.
        for (int slot = last; slot != current; slot = (slot + 1) % Stat::kSlots)
        {
            if (slot != last)
                text += ",";
            text += stat->TakeHitCountText(slot);
        }
        text += "]}";
        if (stat->GetNext())
            text += ",";
    }
    _lastDumpedSlot.store(current);
    return text;
}

void MgrStats::DumpStats(IPCWrapper* connection)
{
    if (connection)
        SendAll(connection, TakeDumpText());
}

void MgrStats::Dump()
{
    std::lock_guard<std::mutex> lock(_fileLock);
    // Checked before the text is built, because building it uses up the slots even if nothing were
    // written.
    if (!_dumpFile)
        return;
    const std::string text = TakeDumpText();
    std::fwrite(text.data(), 1, text.size(), _dumpFile);
    std::fflush(_dumpFile);
}

void MgrStats::ServerLoop()
{
    while (!_stop.load())
    {
        auto connection = std::make_unique<IPCWrapperTCPIP>(_port, _port);
        {
            std::lock_guard<std::mutex> lock(_serverLock);
            if (_stop.load())
                break;
            _connection = connection.get();
        }
        const bool connected = connection->WaitForClient();
        if (connected)
        {
            SendNewStats(connection.get(), nullptr);
            // The client ends its session with any one byte, or by closing.
            char byte;
            connection->Receive(&byte, 1);
        }
        {
            // The pointer is cleared under the lock before the connection is destroyed, so
            // Shutdown cannot unblock one that is gone.
            std::lock_guard<std::mutex> lock(_serverLock);
            _connection = nullptr;
        }
        connection.reset();
        if (!connected)
        {
            std::unique_lock<std::mutex> lock(_serverLock);
            // Only a failed wait pauses, so that repeated failures do not spin; after a served
            // client the loop goes straight on. Shutdown cuts the pause short.
            _serverWake.wait_for(lock, kRetryPause, [this] { return _stop.load(); });
        }
    }
}
