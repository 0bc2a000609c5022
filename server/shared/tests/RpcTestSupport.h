#pragma once

// Helpers for the transport tests: a recording handler, free loopback ports and raw packets.

#include "server/shared/IRPC.h"
#include "server/shared/Packet.h"
#include "server/shared/RemoteTypes.h"

#include "core/IConsole.h"
#include "core/IMgrConsole.h"

#include "testsupport/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace Corvane::RemoteAPI::Testing {

// The identity a Hexloft host's client gives in its hello.
class HexloftClientIdentity : public IRPCHandlerClient
{
public:
    uint32_t GetPluginId() override { return 1002; }
    uint32_t GetVersionMajor() override { return 1; }
    uint32_t GetVersionMinor() override { return 2; }
    uint32_t GetVersionBuild() override { return 24; }
    const char* GetInterfaceVersion() override { return "1.1"; }
    const char* GetClientName() override { return "Glintview For Hexloft 2015"; }
    const char* GetProductName() override { return "Glintview For Hexloft"; }
};

// Records every call, in order, as text: "hello <plugin> <client name>", "message <type> <payload
// bytes>", "closed". With autoDispatch it dispatches on every OnPacket, as the server's session
// object does once rendering is ready.
class RecordingHandler : public HexloftClientIdentity
{
public:
    void OnPacket() override
    {
        ++packets;
        if (autoDispatch && rpc)
            rpc->DispatchNext();
    }
    void OnHello(const ClientHello* hello) override
    {
        _Add("hello " + std::to_string(hello->pluginId) + " " + hello->clientName);
    }
    void OnConnectionClosed() override
    {
        ++closedCalls;
        _Add("closed");
    }
    bool OnMessage(uint32_t type, const void* payload, uint32_t length) override
    {
        _Add("message " + std::to_string(type) + " " +
             std::string(static_cast<const char*>(payload), static_cast<const char*>(payload) + length));
        return true;
    }

    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _events;
    }

    std::atomic<int> packets{0};
    std::atomic<int> closedCalls{0};
    std::atomic<bool> autoDispatch{false};
    IRPC* rpc = nullptr;

private:
    void _Add(std::string event)
    {
        std::lock_guard<std::mutex> guard(_lock);
        _events.push_back(std::move(event));
    }

    std::mutex _lock;
    std::vector<std::string> _events;
};

// Keeps the console's messages; safe to write from the transport's threads.
class LockedRecordingConsole : public IConsole
{
public:
    LockedRecordingConsole() { GetMgrConsole()->AddConsole(this); }
    ~LockedRecordingConsole() override { GetMgrConsole()->RemoveConsole(this, false); }

    void Write(MessageType, VerbosityLevel, const char* text) override
    {
        std::lock_guard<std::mutex> guard(_lock);
        _texts.push_back(text ? text : "");
    }
    // Messages that contain `part`.
    size_t Count(const std::string& part)
    {
        std::lock_guard<std::mutex> guard(_lock);
        size_t n = 0;
        for (const std::string& text : _texts)
            n += text.find(part) != std::string::npos;
        return n;
    }
    bool Contains(const std::string& part)
    {
        std::lock_guard<std::mutex> guard(_lock);
        for (const std::string& text : _texts)
            if (text.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    std::mutex _lock;
    std::vector<std::string> _texts;
};

using Corvane::Testing::UnusedLoopbackPort;

inline ChannelConfig Loopback(uint16_t port)
{
    ChannelConfig config;
    config.port = port;
    return config;
}

// Opens the endpoint on a free pair of ports (request P, back P + 1) and answers P, or 0. Other
// test programs may take a port between the choice and the bind, hence the retries.
inline uint16_t OpenOnFreePorts(IServerRPC* server, IRPCHandler* handler)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const uint16_t port = UnusedLoopbackPort();
        if (port == 0 || port == 65535)
            continue;
        const ChannelConfig request = Loopback(port);
        const ChannelConfig back = Loopback(uint16_t(port + 1));
        if (server->Open(&request, &back, handler))
            return port;
    }
    return 0;
}

// The bytes of one packet as it travels.
inline std::string RawPacket(uint32_t kind, uint32_t type, const std::string& payload, uint32_t flags)
{
    uint8_t header[kPacketHeaderSize];
    Packet::WriteHeader(header, kind, type, uint32_t(payload.size()), flags);
    return std::string(reinterpret_cast<char*>(header), kPacketHeaderSize) + payload;
}

inline std::string RawHello(uint32_t marker = ClientHello::kMarkerValue, size_t size = ClientHello::kSize)
{
    ClientHello hello;
    hello.marker = marker;
    hello.pluginId = 1002;
    hello.versionMajor = 1;
    hello.versionMinor = 2;
    hello.versionBuild = 24;
    hello.SetClientName("Glintview For Hexloft 2015");
    hello.SetProductName("Glintview For Hexloft");
    uint8_t bytes[ClientHello::kSize];
    hello.Write(bytes);
    std::string payload(reinterpret_cast<char*>(bytes), ClientHello::kSize);
    payload.resize(size, '\0');
    return RawPacket(uint32_t(PacketKind::Hello), 0, payload, PacketFlags::Hello);
}

inline std::string RawMessage(uint32_t type, const std::string& payload, uint32_t flags = 0)
{
    return RawPacket(uint32_t(PacketKind::Message), type, payload, flags);
}

}
