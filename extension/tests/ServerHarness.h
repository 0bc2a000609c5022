/*
 * Gives the extension's tests a server to talk to and helpers to compare raw payload bytes. The
 * server opens its ports on construction; a test then points its API object at them, connects,
 * waits for the message count it expects and compares a copy of what came in. Messages are
 * recorded under a lock, because they arrive on the connection's threads while the test reads on
 * its own.
 */
#pragma once

// A real server endpoint on free loopback ports that records every request message byte for byte,
// and an API object connected to it through the test seam.

#include "extension/VelmRndAPIImp.h"

#include "server/shared/IRPC.h"
#include "server/shared/RemoteTypes.h"
#include "server/shared/tests/RpcTestSupport.h"

#include "testsupport/WaitUntil.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GXTesting {

struct WireMessage
{
    uint32_t type = 0;
    std::string payload;
};

class RecordingServer : public Corvane::RemoteAPI::IRPCHandler
{
public:
    RecordingServer() : _server(Corvane::RemoteAPI::CreateServerRPC()), _rpc(_server.get())
    {
        port = Corvane::RemoteAPI::Testing::OpenOnFreePorts(_rpc, this);
    }
    // The channels' threads are joined before the endpoint goes.
    ~RecordingServer() override { _rpc->Close(); }

    void OnPacket() override
    {
        // Goes on until DispatchNext reports false, so that nothing ready is left waiting for the
        // next call.
        while (_rpc->DispatchNext()) {
        }
    }
    void OnHello(const Corvane::RemoteAPI::ClientHello* hello) override
    {
        helloClientName = hello->clientName;
        helloProductName = hello->productName;
        // The id is atomic and stored last, so a test that has seen it turn non-zero may read the
        // two names, which have no lock.
        helloPluginId = hello->pluginId;
    }
    void OnConnectionClosed() override { closed = true; }
    bool OnMessage(uint32_t type, const void* payload, uint32_t length) override
    {
        std::lock_guard<std::mutex> guard(_lock);
        // Built with an explicit length, so zero bytes inside the payload are kept.
        _messages.push_back({type, std::string(static_cast<const char*>(payload), length)});
        return true;
    }

    std::vector<WireMessage> Messages()
    {
        // The list is copied under the lock; the caller can go through it while more messages come
        // in.
        std::lock_guard<std::mutex> guard(_lock);
        return _messages;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _messages.size();
    }
    bool WaitForCount(size_t count)
    {
        // More messages than asked for also satisfy the wait, so a test that needs an exact number
        // has to check it afterwards.
        return Corvane::Testing::WaitUntil([&] { return Count() >= count; });
    }
    // The back channel is ready once a send gets through; the first one that does is the only one.
    bool SendBack(uint32_t type, const std::string& payload = {})
    {
        return Corvane::Testing::WaitUntil(
            [&] { return _rpc->Send(type, payload.data(), uint32_t(payload.size())); });
    }
    bool SendBackOnce(uint32_t type, const std::string& payload)
    {
        // A single try, whose failure goes to the caller instead of being repeated.
        return _rpc->Send(type, payload.data(), uint32_t(payload.size()));
    }
    void Close() { _rpc->Close(); }

    // Tests check that this is not 0 before they connect.
    uint16_t port = 0;
    std::atomic<bool> closed{false};
    std::atomic<uint32_t> helloPluginId{0};
    std::string helloClientName;
    std::string helloProductName;

private:
    // Has to stay declared before _rpc, which is initialised from it: members are initialised in
    // the order of their declaration.
    std::unique_ptr<Corvane::RemoteAPI::IServerRPC> _server;
    Corvane::RemoteAPI::IServerRPC* const _rpc;
    std::mutex _lock;
    std::vector<WireMessage> _messages;
};

inline void PointAt(VelmRndAPIImp& api, uint16_t port)
{
    // Must come before connect. The second channel is expected on the port right after the first.
    api.SetConnectionForTesting(port, uint16_t(port + 1), 2000, 20);
}

// Little-endian bytes as they travel.
inline std::string U32(uint32_t value)
{
    // U32(258) gives the bytes 02 01 00 00.
    std::string bytes(4, '\0');
    Corvane::RemoteAPI::WriteU32(bytes.data(), value);
    return bytes;
}
inline std::string F32(float value)
{
    std::string bytes(4, '\0');
    Corvane::RemoteAPI::WriteF32(bytes.data(), value);
    return bytes;
}
inline std::string Zeros(size_t count)
{
    return std::string(count, '\0');
}
inline float ReadF(const std::string& bytes, size_t offset)
{
    // The offset counts bytes and is not checked: four bytes from there on must lie within the
    // string.
    return Corvane::RemoteAPI::ReadF32(bytes.data() + offset);
}
inline uint32_t ReadU(const std::string& bytes, size_t offset)
{
    return Corvane::RemoteAPI::ReadU32(bytes.data() + offset);
}

}
