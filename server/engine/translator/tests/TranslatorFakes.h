/*
 * Gives translator tests a controllable set of surroundings. FakeServer is the hub: it owns a real
 * MgrEvents queue, initialises it with itself, hands out the rpc and appUI pointers a test has put
 * in its fields, and has the real handlers registered between that queue and the translator. The
 * fakes answer from public fields, so a test sets these before the call they should affect. What
 * was asked lands in public vectors and counters, in call order, to be read afterwards.
 */
#pragma once

// Stand-ins for what the translator reaches: the server (with the real event queue and handlers),
// the SDK side, and the statistics worker. Each records what is asked of it.

#include "render/sampling/IImageFilter.h"
#include "server/engine/IPrismhost.h"
#include "server/engine/IPrismhostRPC.h"
#include "server/engine/IPrismhostRPCPlugin.h"
#include "server/engine/MgrPath.h"
#include "server/engine/RenderSessionParams.h"
#include "server/engine/events/EventHandlers.h"
#include "server/engine/events/MgrEvents.h"
#include "server/engine/testing/ServerFakes.h"
#include "server/engine/translator/IHLTranslatorSdk.h"
#include "server/shared/TalEvents.h"
#include "server/shared/TalStatsIO.h"
#include "server/stats/PhStats.h"

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace TranslatorTesting {

// The back channel: every message the translator sends, its floats decoded.
class FakeBackChannel : public IPrismhostRPC, public ServerTesting::StubRPCPlugin
{
public:
    bool SetServer(IPrismhost*) override { return true; }
    bool Listen(int) override { return true; }
    bool SetRPCPlugin(IPrismhostRPCPlugin*) override { return true; }
    // This object is channel and plugin in one: SetRPCPlugin accepts any plugin but does not keep
    // it, so callers get this one back.
    IPrismhostRPCPlugin* GetRPCPlugin() override { return this; }
    void SetHello(const Corvane::RemoteAPI::ClientHello&) override {}
    bool IsConnected() override { return true; }
    bool StartPlayback(IPlaybackSource*) override { return false; }
    void SetDispatchMode(int) override {}
    void PauseDispatch() override {}

    bool SendMessage(uint32_t type, const void* data, uint32_t length) override
    {
        // Whole floats only: a length of 10 gives two values and the last two bytes are dropped.
        // The bytes are copied, so data needs no float alignment and the entry outlives the
        // sender's buffer.
        std::vector<float> values(length / sizeof(float));
        std::memcpy(values.data(), data, values.size() * sizeof(float));
        sent.emplace_back(type, values);
        return true;
    }

    std::vector<std::pair<uint32_t, std::vector<float>>> sent;
};

class FakeServer : public ServerTesting::StubServer
{
public:
    // Init runs in the body, when every member is already constructed, because it is handed this
    // server.
    FakeServer() : paths("/opt/corvane/bin/Prismhost", "/tmp") { events.Init(this); }

    bool OpenRenderSession(int width, int height, Corvane::Render::IToneMap* toneMap) override
    {
        // The request is recorded before the answer is given, so a session refused through opens
        // still shows up here, and toneMap holds the latest one passed.
        opened.push_back({width, height});
        this->toneMap = toneMap;
        return opens;
    }
    int GetRenderState() override { return kRunning; }
    bool OpenLogFile(const std::string&, const std::string&, const std::string&) override { return true; }
    MgrPath* GetMgrPath() override { return &paths; }
    IMgrEvents* GetMgrEvents() override { return &events; }
    IPrismhostRPC* GetRPC() override { return rpc; }
    IPrismhostAppUIPlugin* GetAppUIPlugin() override { return appUI; }
    bool IsFrameInProgress() override { return frameInProgress; }
    bool RegisterEventHandlers(IPrismhostTranslatorPlugin* translator) override
    {
        // Handlers are registered once per server: a later call reports success and leaves the
        // first translator's handlers in place. If the list is still empty, the next call tries
        // again.
        if (!handlers.empty())
            return true;
        // The leading :: is needed, as the member of the same name hides the free function.
        return ::RegisterEventHandlers(&events, this, translator, handlers);
    }

    MgrPath paths;
    MgrEvents events;
    // Declared after events, so the handlers are destroyed before the queue they were registered
    // with.
    std::vector<std::unique_ptr<IEventHandler>> handlers;
    std::vector<std::pair<int, int>> opened;
    Corvane::Render::IToneMap* toneMap = nullptr;
    bool opens = true;
    // Null until a test sets it, and not owned; the same goes for appUI.
    IPrismhostRPC* rpc = nullptr;
    IPrismhostAppUIPlugin* appUI = nullptr;
    bool frameInProgress = false;
};

// Counts what the translator tells the window layer.
class CountingAppUI : public ServerTesting::StubAppUI
{
public:
    void RendererNotify(int code, const RenderProgress*) override { notified.push_back(code); }
    void ToneParamsChanged() override { ++paramsChanged; }

    std::vector<int> notified;
    int paramsChanged = 0;
};

class FakeSdk : public IHLTranslatorSdk
{
public:
    explicit FakeSdk(IHLWorldHost* host) : host(host) {}

    void AddAssetSearchPath(int type, const std::string& folder) override
    {
        // Type 2 with folder "/a" is logged as "path 2 /a".
        log.push_back("path " + std::to_string(type) + " " + folder);
    }
    bool AddEffectLibrary(const std::string& fileName, std::string& results) override
    {
        // Logged before the lookup, so failed attempts appear too. Names must match an entry of
        // missing exactly, and results is left untouched on success.
        log.push_back("effects " + fileName);
        if (missing.count(fileName)) {
            results = "Could not find " + fileName;
            return false;
        }
        return true;
    }
    bool LoadMaterialLibrary(const std::string& assetName, bool& found, std::string& path) override
    {
        log.push_back("materials " + assetName);
        // found and the return value are separate answers: with materialsFound true and
        // materialsParse false the caller sees a library that exists but did not load. path is
        // filled in either way.
        found = materialsFound;
        path = "/sdk/Resources/Materials/" + assetName;
        return materialsParse && materialsFound;
    }
    bool SetUpAutoFocus(std::string& error) override
    {
        log.push_back("auto focus");
        if (!autoFocus)
            error = "Failed to access AutoFocus frame shader";
        return autoFocus;
    }
    void DestroyAutoFocus() override {}
    void AddFrameBufferAttachments() override { log.push_back("attachments"); }
    void ApplyRenderSettings(const RenderSessionParams& params, Corvane::Render::IImageFilter* filter) override
    {
        log.push_back("settings " + std::to_string(params.width) + "x" + std::to_string(params.height) + " " +
                      (filter ? filter->GetName() : std::string("no filter")));
    }
    // Counted apart, so a restart request leaves no entry in log.
    void RequireRestart() override { ++restarts; }
    void ShutdownRenderer() override { log.push_back("shutdown renderer"); }
    bool GetFrameBufferSize(int& width, int& height) override
    {
        width = frameWidth;
        height = frameHeight;
        // Only the width decides: a frameWidth of 0 plays a missing frame buffer, though both
        // sizes are still written.
        return frameWidth > 0;
    }
    bool ReadAutoFocusDepth(std::vector<float>& values, int& width, int& height) override
    {
        values = depths;
        width = depthWidth;
        height = depthHeight;
        // Empty depths mean failure. The sizes are reported as set, so a test that fills depths
        // must also set depthWidth and depthHeight, which start at 0.
        return !depths.empty();
    }
    IHLWorldHost* GetWorldHost() override { return host; }

    IHLWorldHost* host;
    // One list for all kinds of call, which lets a test check their order against each other.
    std::vector<std::string> log;
    std::set<std::string> missing;
    bool materialsFound = true;
    bool materialsParse = true;
    bool autoFocus = true;
    int restarts = 0;
    int frameWidth = 640, frameHeight = 480;
    std::vector<float> depths;
    int depthWidth = 0, depthHeight = 0;
};

// Keeps the fields of every event posted to it.
class FakeWorker : public ServerTesting::StubStats
{
public:
    struct Posted
    {
        // Copies, since the event they came from is deleted once recorded.
        std::vector<TalStats::Fields> entries;
        bool statistic = false;
    };

    bool IsCollectingAllowed() override { return collecting; }
    bool PostEvent(TalStats::TalEvent* event, bool synchronous) override
    {
        // Takes ownership of the event. One that is neither composite nor single is still
        // recorded, with no entries, and collecting is not consulted here.
        Posted posted;
        if (auto* composite = dynamic_cast<TalStats::TalOsrinCompositeEvent*>(event)) {
            for (const TalStats::Fields* fields : composite->Entries())
                posted.entries.push_back(*fields);
            posted.statistic = composite->statistic;
        } else if (auto* single = dynamic_cast<TalStats::TalStatsEvent*>(event)) {
            posted.entries.push_back(single->GetFields());
        }
        // Grows in step with events: waited[i] is the synchronous flag of events[i].
        waited.push_back(synchronous);
        events.push_back(posted);
        delete event;
        return true;
    }

    // The events whose entries have this category ("ec") and action ("ea").
    std::vector<Posted> Find(const std::string& category, const std::string& action) const
    {
        // Only an event's first entry is compared, so a composite matching in its second is not
        // found. Each key is counted before it is read, which passes over entries lacking it.
        std::vector<Posted> found;
        for (const Posted& p : events)
            if (!p.entries.empty() && p.entries.front().count("ec") && p.entries.front().at("ec") == category &&
                p.entries.front().count("ea") && p.entries.front().at("ea") == action)
                found.push_back(p);
        return found;
    }

    bool collecting = true;
    std::vector<Posted> events;
    std::vector<bool> waited;
};

}
