// The scene-event queue's costs: posting while a frame renders (a list append under a short lock)
// and one processing cycle applying what was posted; and how long stopping a playback that waits
// for its next record takes.
#include "server/engine/IPrismhost.h"
#include "server/engine/IPrismhostRPCPlugin.h"
#include "server/engine/events/Events.h"
#include "server/engine/events/MgrEvents.h"
#include "server/engine/session/PrismhostRPC.h"
#include "server/engine/session/Serializer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Always rendering, so that posts queue and the render thread applies them.
class BusyServer : public IPrismhost
{
public:
    void OnClientDisconnected() override {}
    bool InitRendering() override { return true; }
    bool BeginRenderSession(const RenderSessionParams&) override { return true; }
    bool OpenRenderSession(int, int, Corvane::Render::IToneMap*) override { return true; }
    void CloseRenderSession() override {}
    void RenderFrame(bool) override {}
    void RequireRestart() override {}
    void StopRenderer() override {}
    void PauseRenderer() override {}
    void ResumeRenderer() override {}
    int GetRenderState() override { return kRunning; }
    bool IsFrameInProgress() override { return true; }
    void SetRenderHold(bool) override {}
    Corvane::Render::IDisplayDataServer* GetImage() override { return nullptr; }
    int SaveImage(const std::string&, int, bool) override { return 0; }
    bool OpenLogFile(const std::string&, const std::string&, const std::string&) override { return false; }
    MgrPath* GetMgrPath() override { return nullptr; }
    MgrConfig* GetMgrConfig() override { return nullptr; }
    MgrCorvane* GetMgrCorvane() override { return nullptr; }
    IMgrEvents* GetMgrEvents() override { return nullptr; }
    Corvane::IMgrConsole* GetMgrConsole() override { return nullptr; }
    IPrismhostRPC* GetRPC() override { return nullptr; }
    IPrismhostAppUIPlugin* GetAppUIPlugin() override { return nullptr; }
    IPrismhostRPCPlugin* GetRPCPlugin() override { return nullptr; }
    IPrismhostTranslatorPlugin* GetTranslatorPlugin() override { return nullptr; }
    bool RegisterEventHandlers(IPrismhostTranslatorPlugin*) override { return false; }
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

class IgnoringPlugin : public IPrismhostRPCPlugin
{
public:
    void Destroy() override {}
    const char* GetClientName() override { return ""; }
    const char* GetProductName() override { return ""; }
    const char* GetClientVersion() override { return ""; }
    const char* GetStartPath() override { return ""; }
    bool GetHostGeneration(const Corvane::RemoteAPI::ClientHello*) override { return false; }
    bool Init(IPrismhostRPCAPI*, const Corvane::RemoteAPI::ClientHello*) override { return true; }
    bool OnMessage(uint32_t, const void*, uint32_t) override { return true; }
    void OnRenderNotify(int, const RenderProgress*) override {}
    bool SendMessage(uint32_t, const void*, uint32_t) override { return false; }
    bool SendSaveScene(const char*) override { return false; }
    bool SendLoadScene(const char*) override { return false; }
};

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
