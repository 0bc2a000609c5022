// A host model's large mesh going out through the scripting API object to a server endpoint on
// loopback: the correction pass over every face, the payload and the send, until the last byte is
// handed to the socket (the server reads as it arrives). Goal: 500,000 points and 1,000,000
// triangles within 100 ms.
#include "extension/VelmRndAPIImp.h"

#include "server/shared/IRPC.h"
#include "server/shared/tests/RpcTestSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

namespace {

// Takes every packet off the queue as it arrives and drops it.
class DiscardingServer : public Corvane::RemoteAPI::IRPCHandler
{
public:
    DiscardingServer() : server(Corvane::RemoteAPI::CreateServerRPC())
    {
        port = Corvane::RemoteAPI::Testing::OpenOnFreePorts(server.get(), this);
    }
    void OnPacket() override
    {
        while (server->DispatchNext()) {
        }
    }
    void OnHello(const Corvane::RemoteAPI::ClientHello*) override {}
    void OnConnectionClosed() override {}
    bool OnMessage(uint32_t, const void*, uint32_t length) override
    {
        bytes += length;
        return true;
    }

    std::unique_ptr<Corvane::RemoteAPI::IServerRPC> server;
    uint16_t port = 0;
    std::atomic<uint64_t> bytes{0};
};

// A model split into faces of 500 points and 1,000 triangles each, as a host's groups would be.
IPrimitive* MakeMesh(VelmRndAPIImp& api, int points, int triangles)
{
    IPrimitive* primitive = api.create_primitive();
    const int perFacePoints = 500;
    const int perFaceTriangles = 1000;
    const int faces = points / perFacePoints;
    for (int f = 0; f < faces && f * perFaceTriangles < triangles; ++f) {
        IFace* face = primitive->create_face();
        for (int p = 0; p < perFacePoints; ++p) {
            face->add_point(float(p), float(f), 0.5f);
            face->add_normal(0, 0, 1);
            face->add_front_uvq(0.1f, 0.2f, 0.0f);
            face->add_back_uvq(0.1f, 0.2f, 1.0f);
        }
        for (int t = 0; t < perFaceTriangles; ++t)
            face->add_index(t % perFacePoints, (t + 1) % perFacePoints, (t + 2) % perFacePoints);
    }
    return primitive;
}

void BM_SendPrimitive(benchmark::State& state)
{
    DiscardingServer server;
    if (server.port == 0) {
        state.SkipWithError("no free loopback ports");
        return;
    }
    VelmRndAPIImp api;
    api.SetConnectionForTesting(server.port, uint16_t(server.port + 1), 5000, 20);
    if (!api.connect(true)) {
        state.SkipWithError("could not connect");
        return;
    }
    IPrimitive* primitive = MakeMesh(api, int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        if (!api.send_primitive(primitive))
            state.SkipWithError("send failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            (16 + 24 * 1000 + 48 * state.range(0) + 12 * state.range(1)));
    primitive->release();
    api.close();
}

}

BENCHMARK(BM_SendPrimitive)->Args({500000, 1000000})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
