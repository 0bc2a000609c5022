// The scene-event queue's costs: posting while a frame renders (a list append under a short lock)
// and one processing cycle applying what was posted; and how long stopping a playback that waits
// for its next record takes.
#include "server/engine/events/Events.h"
#include "server/engine/events/MgrEvents.h"
#include "server/engine/session/PrismhostRPC.h"
#include "server/engine/session/Serializer.h"
#include "server/engine/testing/ServerFakes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Always rendering, so that posts queue and the render thread applies them.
class BusyServer : public ServerTesting::StubServer
{
public:
    int GetRenderState() override { return kRunning; }
    bool IsFrameInProgress() override { return true; }
};

class NullHandler : public IEventHandler
{
public:
    bool Handle(IEvent*) override { return true; }
    const char* GetName() const override { return "NullHandler"; }
};

// Posts a burst of events of each kind a sync sends, then runs the render thread's cycle.
void BM_PostAndProcessBurst(benchmark::State& state)
{
    BusyServer server;
    MgrEvents events([](int) { return true; });
    events.Init(&server);
    NullHandler handler;
    events.RegisterHandler(&handler, EventNewPrimitiveInstance::kName);
    events.RegisterHandler(&handler, EventSetRenderSize::kName);
    events.RegisterHandler(&handler, EventUpdateMaterial::kName);
    const int burst = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i) {
            switch (i % 3) {
            case 0: events.PostEvent(new EventNewPrimitiveInstance(HostInstance{})); break;
            case 1: events.PostEvent(new EventSetRenderSize(640, 480)); break;
            default: events.PostEvent(new EventUpdateMaterial(HostMaterial{})); break;
            }
        }
        bool applied = false, restart = false;
        events.ProcessEvents(applied, restart);
        benchmark::DoNotOptimize(applied);
    }
    state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_PostAndProcessBurst)->Arg(1)->Arg(64)->Arg(4096);

using IgnoringPlugin = ServerTesting::StubRPCPlugin;

// From the destruction's start to its end, while the playback waits an hour for its second record.
void BM_StopWaitingPlayback(benchmark::State& state)
{
    const std::string path = "/tmp/bench-playback-" + std::to_string(getpid()) + ".session";
    {
        int64_t stamp = 1000;
        Serializer writer([&] { return stamp; });
        writer.OpenForWriting(path.c_str(), Corvane::RemoteAPI::ClientHello{});
        writer.BeginRecord(1);
        writer.EndRecord();
        stamp += 3600;
        writer.BeginRecord(2);
        writer.EndRecord();
    }
    IgnoringPlugin plugin;
    for (auto _ : state) {
        state.PauseTiming();
        auto* rpc = new PrismhostRPC();
        rpc->SetRPCPlugin(&plugin);
        rpc->SetDispatchMode(IPrismhostRPC::kRenderingReady);
        auto* source = new Serializer();
        source->OpenForReading(path.c_str());
        rpc->StartPlayback(source);
        // Long enough for the first record to go and the wait for the second to begin.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        state.ResumeTiming();
        delete rpc;
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_StopWaitingPlayback)->Unit(benchmark::kMillisecond)->Iterations(5);

}
