// Feeds an arbitrary byte stream into the server's receive path: packet framing, the hello check,
// acknowledgements, the queue flags, dispatch, and the catalogue's payload readers.
#include "server/shared/CommTCPSocket.h"
#include "server/shared/CommTCPSocketServer.h"
#include "server/shared/RPC.h"
#include "server/shared/RemoteMessages.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

using namespace Corvane::RemoteAPI;

namespace {

// The request channel without its accept thread: the fuzz input is its one peer.
class FuzzChannel : public CommTCPSocketServer
{
public:
    void Arm() { _running = true; }
};

class FuzzRPC : public RPC
{
public:
    FuzzRPC(IComm* incoming, IRPCHandler* handler)
    {
        _incoming = incoming;
        _handler = handler;
    }
};

class Handler : public IRPCHandler
{
public:
    void OnPacket() override
    {
        if (rpc)
            rpc->DispatchNext();
    }
    void OnHello(const ClientHello* hello) override
    {
        if (hello->marker != ClientHello::kMarkerValue)
            std::abort(); // the transport refuses such hellos before they are queued
    }
    void OnConnectionClosed() override {}
    bool OnMessage(uint32_t type, const void* payload, uint32_t length) override
    {
        switch (RemoteMessageType(type)) {
        case RemoteMessageType::InitSession:
            return InitSessionPayload().Read(payload, length);
        case RemoteMessageType::NewMaterial:
        case RemoteMessageType::UpdateMaterial:
            return MaterialPayload().Read(payload, length);
        case RemoteMessageType::NewMesh:
        case RemoteMessageType::UpdateMesh: {
            MeshLayout layout;
            if (!layout.Read(payload, length))
                return false;
            for (uint32_t i = 0; i < layout.faceCount; ++i)
                MeshLayout::ReadFace(payload, i);
            return true;
        }
        case RemoteMessageType::NewInstance:
        case RemoteMessageType::UpdateInstance:
            return InstancePayload().Read(payload, length);
        case RemoteMessageType::SaveData:
            return SaveDataPayload().Read(payload, length);
        case RemoteMessageType::SaveScene:
        case RemoteMessageType::LoadScene:
            return !ReadSceneText(payload, length).empty();
        default:
            return IsPayloadLengthValid(type, length);
        }
    }

    RPC* rpc = nullptr;
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return 0;
    // The replies (52 bytes per acknowledged packet) stay unread in the other end's buffer.
    int room = 1 << 20;
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    size_t at = 0;
    while (at < size) {
        const ssize_t sent = ::send(ends[1], data + at, size - at, MSG_NOSIGNAL);
        if (sent <= 0)
            break;
        at += size_t(sent);
    }
    ::shutdown(ends[1], SHUT_WR);

    Handler handler;
    auto* channel = new FuzzChannel();
    {
        FuzzRPC rpc(channel, &handler); // owns the channel from here on
        handler.rpc = &rpc;
        channel->SetEventSink(&rpc);
        channel->Arm();
        CommTCPSocket peer(ends[0], &rpc);
        channel->ReceiveLoop(&peer);
        while (rpc.DispatchNext()) {
        }
        peer.Close(); // closes ends[0]
        handler.rpc = nullptr;
    }
    ::close(ends[1]);
    return 0;
}
