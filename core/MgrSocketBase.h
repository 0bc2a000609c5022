#pragma once

#include <list>
#include <map>
#include <mutex>
#include <string>

namespace Corvane::Network {

class IPacket;
class NetSocket;

// Owns a set of connections under integer ids and serves them one poll pass at a time.
// Every operation takes the manager's lock, so threads that queue packets may run while another
// thread runs a service pass.
class MgrSocketBase
{
public:
    MgrSocketBase();
    virtual ~MgrSocketBase();

    MgrSocketBase(const MgrSocketBase&) = delete;
    MgrSocketBase& operator=(const MgrSocketBase&) = delete;

    // Called for every connection found dead, before it is dropped.
    virtual void SocketClosed(NetSocket* socket);

    bool Init();
    void Shutdown();

    int AddSocket(NetSocket* socket);
    void RemoveSocket(NetSocket* socket);
    void DoSelect(int seconds, int microseconds, int checkInput);
    bool Send(int id, IPacket* packet);

    static const char* GetHostByAddr(unsigned address);
    static unsigned GetHostByName(const std::string& name);

    bool IsInternal(unsigned address) const;
    void SetSubnet(unsigned subnetAddress, unsigned mask);

    NetSocket* GetSocket(int id);
    size_t GetSocketCount();
    int GetBytesReceived() const { return _bytesReceived; }
    int GetBytesSent() const { return _bytesSent; }
    int GetMaxSockets() const { return _maxSockets; }

    // Counters kept by the connections as they move bytes.
    void AddBytesReceived(int count);
    void AddBytesSent(int count);

protected:
    bool _started = false;
    std::list<NetSocket*> _sockets;
    std::map<int, NetSocket*> _socketMap;
    int _nextId = 0;
    int _bytesReceived = 0;
    int _bytesSent = 0;
    int _maxSockets = 0;
    unsigned _subnetMask = 0;
    unsigned _subnetAddress = 0xFFFFFFFFu;
    std::recursive_mutex _lock;
};

}
