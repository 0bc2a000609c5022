// Loopback throughput and latency of the session transport: a client channel writing to the
// server endpoint, whose receive thread reads, acknowledges, queues and dispatches.
#include "server/shared/CommTCPSocketClient.h"
#include "server/shared/IRPC.h"
#include "server/shared/Packet.h"
#include "server/shared/tests/RpcTestSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace Corvane::RemoteAPI;

namespace {

// Dispatches every packet on the receive thread, as the server does once rendering is ready.
class CountingHandler : public IRPCHandler
{
public:
    void OnPacket() override { rpc->DispatchNext(); }
    void OnHello(const ClientHello*) override {}
    void OnConnectionClosed() override {}
    bool OnMessage(uint32_t, const void*, uint32_t length) override
    {
        bytes += length;
        return true;
    }

    IRPC* rpc = nullptr;
    std::atomic<uint64_t> bytes{0};
};

struct Session
{
    Session()
    {
        handler.rpc = server.get();
        port = Testing::OpenOnFreePorts(server.get(), &handler);
        const ChannelConfig request = Testing::Loopback(port);
        connected = port && client.Connect(&request);
    }

    // One message that asks for an acknowledgement, and the wait for it.
    bool RoundTrip(uint32_t type, const void* data, uint32_t length)
    {
        if (!client.Send(uint32_t(PacketKind::Message), type, data, length, PacketFlags::AckRequested))
            return false;
        std::unique_ptr<Packet> ack(client.Receive());
        return ack && ack->GetKind() == uint32_t(PacketKind::Ack);
    }

    CountingHandler handler;
    std::unique_ptr<IServerRPC> server{CreateServerRPC()};
    CommTCPSocketClient client;
    uint16_t port = 0;
    bool connected = false;
};

void BM_MeshPayloadThroughput(benchmark::State& state)
{
    Session session;
    if (!session.connected) {
        state.SkipWithError("no loopback session");
        return;
    }
    const size_t size = size_t(state.range(0));
    std::vector<uint8_t> mesh(size);
    for (size_t i = 0; i < size; i += 4096)
        mesh[i] = uint8_t(i >> 12);
    // The first large packet of a process gets fresh pages; the steady state reuses its buffer.
    session.RoundTrip(5, mesh.data(), uint32_t(size));
    for (auto _ : state) {
        if (!session.RoundTrip(5, mesh.data(), uint32_t(size))) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_MeshPayloadThroughput)->Arg(100 * 1000 * 1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_SmallRequestRoundTrip(benchmark::State& state)
{
    Session session;
    if (!session.connected) {
        state.SkipWithError("no loopback session");
        return;
    }
    const uint8_t payload[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    for (auto _ : state) {
        if (!session.RoundTrip(37, payload, sizeof payload)) {
            state.SkipWithError("send failed");
            break;
        }
    }
}
BENCHMARK(BM_SmallRequestRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}
