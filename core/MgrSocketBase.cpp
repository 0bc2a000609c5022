/*
 * Owns a set of sockets, held in a list for the service pass and in a map for lookup by id; both
 * point at the same objects, so they must change together. DoSelect polls the live sockets, hands
 * each its events, then fires timeouts and deletes the finished ones. The lock is recursive, so a
 * handler run inside the pass can call back into the manager on the same thread. IPv4 addresses go
 * in and out in host byte order.
 */
#include "core/MgrSocketBase.h"

#include "core/Assert.h"
#include "core/IPacket.h"
#include "core/NetSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace Corvane::Network {

MgrSocketBase::MgrSocketBase() = default;

MgrSocketBase::~MgrSocketBase()
{
    // Shutdown itself makes no SocketClosed call, so a derived class must do its own last work
    // before this point.
    Shutdown();
}

// DoSelect calls this with the lock held while walking the list, so an override must not remove
// the socket itself.
void MgrSocketBase::SocketClosed(NetSocket*)
{
}

bool MgrSocketBase::Init()
{
    // POSIX sockets need no library start; what remains is keeping a closed peer from raising
    // SIGPIPE, which every send of this layer avoids with MSG_NOSIGNAL.
    _started = true;
    return true;
}

void MgrSocketBase::Shutdown()
{
    std::lock_guard guard(_lock);
    for (NetSocket* socket : _sockets)
        delete socket;
    // The id counter is left alone, so sockets added after a shutdown do not reuse the earlier
    // ids.
    _sockets.clear();
    _socketMap.clear();
    _started = false;
}

int MgrSocketBase::AddSocket(NetSocket* socket)
{
    std::lock_guard guard(_lock);
    // Ids start at 0, so 0 is a valid id and cannot stand for "no socket".
    const int id = _nextId++;
    socket->_id = id;
    socket->SetMgrSocketBase(this);
    _sockets.push_back(socket);
    // A high-water mark: with three sockets added and one removed it stays 3.
    _maxSockets = std::max(_maxSockets, static_cast<int>(_sockets.size()));
    _socketMap[id] = socket;
    return id;
}

void MgrSocketBase::RemoveSocket(NetSocket* socket)
{
    std::lock_guard guard(_lock);
    auto it = std::find(_sockets.begin(), _sockets.end(), socket);
    if (it == _sockets.end())
        return;
    _sockets.erase(it);
    // The id is read from the socket, so this has to come before the delete.
    _socketMap.erase(socket->_id);
    delete socket;
}

void MgrSocketBase::DoSelect(int seconds, int microseconds, int checkInput)
{
    // Held through the poll wait as well, so a Send from another thread can block until the pass
    // ends.
    std::lock_guard guard(_lock);

    std::vector<pollfd> fds;
    // Runs parallel to fds: skipped sockets make poll indexes differ from list positions.
    std::vector<NetSocket*> polled;
    fds.reserve(_sockets.size());
    polled.reserve(_sockets.size());
    for (NetSocket* socket : _sockets) {
        if (socket->IsDead() || socket->_socket == kInvalidSocket)
            continue;
        pollfd entry{};
        entry.fd = socket->_socket;
        entry.events = POLLPRI;
        if (checkInput)
            entry.events |= POLLIN;
        if (socket->HasOutput())
            entry.events |= POLLOUT;
        fds.push_back(entry);
        polled.push_back(socket);
    }

    if (!fds.empty()) {
        // Rounds up, so 1500 microseconds wait 2 ms and a short wait never becomes 0. Negative
        // totals become 0, because poll takes a negative timeout as no limit.
        const long long waitMs = std::max(0LL, static_cast<long long>(seconds) * 1000 + (microseconds + 999) / 1000);
        int ready;
        do {
            ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(waitMs, 0x7FFFFFFF)));
        } while (ready < 0 && errno == EINTR);
        if (ready < 0)
            return;
        if (ready > 0) {
            for (size_t i = 0; i < fds.size(); ++i) {
                NetSocket* socket = polled[i];
                const short revents = fds[i].revents;
                if (revents & (POLLPRI | POLLERR | POLLNVAL))
                    socket->HandleException();
                // A hang-up still lets the last bytes and the end of the stream be read.
                if ((revents & POLLHUP) && !checkInput)
                    socket->HandleException();
                // An earlier handler may have killed the socket or emptied its queue, so both are
                // asked again.
                if (!socket->IsDead() && (revents & POLLOUT) && socket->HasOutput())
                    socket->HandleOutput();
                if (!socket->IsDead() && checkInput && (revents & (POLLIN | POLLHUP)))
                    socket->HandleInput();
            }
        }
    }

    const uint64_t now = NetSocket::NowMilliseconds();
    std::vector<NetSocket*> dropped;
    for (NetSocket* socket : _sockets) {
        // Zero means no deadline; a deadline of 5000 fires once the clock reads 5001.
        if (socket->_timeOut != 0 && socket->_timeOut < now)
            socket->TimeOut();
        if (socket->_state & NetSocket::kStateDead)
            SocketClosed(socket);
        if (socket->_state == 1)
            dropped.push_back(socket);
        else if (socket->_state == 3) {
            // Set before the close, so a state that CloseConnection sets itself is not
            // overwritten.
            socket->_state = 2;
            socket->CloseConnection();
        }
    }
    // Deleting waits until the walk is over, since erasing the current node would break the loop's
    // iterator.
    for (NetSocket* socket : dropped) {
        _sockets.remove(socket);
        _socketMap.erase(socket->_id);
        delete socket;
    }
}

bool MgrSocketBase::Send(int id, IPacket* packet)
{
    std::lock_guard guard(_lock);
    auto it = _socketMap.find(id);
    if (it == _socketMap.end())
        return false;
    it->second->QueueSend(packet, true);
    return true;
}

const char* MgrSocketBase::GetHostByAddr(unsigned address)
{
    // One buffer serves every call, so copy the result before the next one; names are cut to 31
    // characters.
    static char hostName[32];
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(address);
    char found[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, found, sizeof found, nullptr, 0,
                      NI_NAMEREQD) != 0)
        return nullptr;
    std::strncpy(hostName, found, sizeof hostName - 1);
    hostName[sizeof hostName - 1] = 0;
    return hostName;
}

unsigned MgrSocketBase::GetHostByName(const std::string& name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) {
        CORVANE_ASSERT_FAIL("Error with GetHostByName");
        return 0;
    }
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const unsigned result = ntohl(address->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return result;
}

bool MgrSocketBase::IsInternal(unsigned address) const
{
    return _subnetMask != 0 && (address & _subnetMask) == _subnetAddress;
}

void MgrSocketBase::SetSubnet(unsigned subnetAddress, unsigned mask)
{
    _subnetAddress = subnetAddress;
    _subnetMask = mask;
}

NetSocket* MgrSocketBase::GetSocket(int id)
{
    std::lock_guard guard(_lock);
    auto it = _socketMap.find(id);
    return it == _socketMap.end() ? nullptr : it->second;
}

size_t MgrSocketBase::GetSocketCount()
{
    std::lock_guard guard(_lock);
    return _sockets.size();
}

void MgrSocketBase::AddBytesReceived(int count)
{
    std::lock_guard guard(_lock);
    _bytesReceived += count;
}

void MgrSocketBase::AddBytesSent(int count)
{
    std::lock_guard guard(_lock);
    _bytesSent += count;
}

}
