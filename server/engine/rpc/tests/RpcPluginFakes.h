/*
 * Turns scene events into single text lines and records calls as lines or entries, so that a test
 * can compare an exact sequence of strings. Describe finds an event's concrete type by a chain of
 * dynamic casts, and RecordingEvents logs that line before it takes ownership of the event. The
 * event, UI and server fakes hold a Log by reference: given the same one, their lines keep their
 * order across the fakes, and the Log has to outlive them. RecordingAPI and LevelConsole keep
 * lists of their own instead, for messages sent and for console lines. FakeServer hands out the
 * event manager and UI pointers that a test sets in it.
 */
#pragma once

// Stand-ins for what the RPC plug-in reaches (the server, its event queue, the window layer and
// the back channel), each recording what it was given as text lines, and a description of every
// scene event by its fields so that tests compare events as lines.

#include "core/IConsole.h"
#include "core/IMgrConsole.h"
#include "server/engine/IMgrEvents.h"
#include "server/engine/IPrismhost.h"
#include "server/engine/IPrismhostAppUIPlugin.h"
#include "server/engine/IPrismhostRPCAPI.h"
#include "server/engine/RenderSessionParams.h"
#include "server/engine/events/Events.h"
#include "server/engine/testing/ServerFakes.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace RpcTesting {

using ServerTesting::F;
using ServerTesting::V;
// Joins the four channels in the order red, green, blue, alpha, so opaque red reads (1,0,0,1).
inline std::string C(const Corvane::Color4f& c)
{
    return "(" + F(c.r) + "," + F(c.g) + "," + F(c.b) + "," + F(c.a) + ")";
}

// One line per event: its name and its fields in constructor order.
inline std::string Describe(const IEvent* event)
{
    // The name is asked of the event and not taken from the type matched below. A cast to a base
    // class also matches events derived from it, and each still prints under its own name, as
    // EventNewPrimitiveMesh does through EventPrimitiveMesh.
    const std::string name = event->GetName().text;
    if (auto* e = dynamic_cast<const EventPrimitiveMesh*>(event)) {
        const HostMesh& m = e->mesh;
        std::string text = name + " " + std::to_string(m.meshId) + " points " + std::to_string(m.positionCount) +
                           " partitions " + std::to_string(m.partitionCount);
        for (int32_t p = 0; p < m.partitionCount; ++p) {
            const HostMeshPartition& part = m.partitions[p];
            // A partition reads [front/back/flags: indices]. Materials 1 and 2 with flags 3 and
            // indices 0 1 2 give [1/2/3: 0 1 2]; without indices the bracket closes right after
            // the colon, as in [4/5/0:].
            text += " [" + std::to_string(part.frontMaterialId) + "/" + std::to_string(part.backMaterialId) + "/" +
                    std::to_string(part.flags) + ":";
            for (int32_t i = 0; i < part.indexCount; ++i)
                text += " " + std::to_string(part.indices[i]);
            text += "]";
        }
        return text;
    }
    if (auto* e = dynamic_cast<const EventNewMaterial*>(event))
        return name + " " + std::to_string(e->material.materialId) + " '" + e->material.name + "' kind " +
               std::to_string(e->material.kind) + " " + C(e->material.colour) + " '" + e->material.texturePath +
               "' " + C(e->material.secondColour) + " " + F(e->material.scaleU) + " " + F(e->material.scaleV);
    if (auto* e = dynamic_cast<const EventUpdateMaterial*>(event))
        return name + " " + std::to_string(e->material.materialId) + " '" + e->material.name + "' kind " +
               std::to_string(e->material.kind) + " " + C(e->material.colour) + " '" + e->material.texturePath +
               "' " + C(e->material.secondColour) + " " + F(e->material.scaleU) + " " + F(e->material.scaleV);
    // Shared by the new and the update event, so their lines differ in nothing but the captured
    // name.
    auto instance = [&](const HostInstance& i) {
        std::string text = name + " " + std::to_string(i.instanceId) + " mesh " + std::to_string(i.meshId) +
                           " material " + std::to_string(i.materialId) + " flags " + std::to_string(i.flags) + " " +
                           V(i.layerColour) + " m";
        // Row by row, so element [r][c] is the number at place r * 4 + c of the sixteen.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                text += " " + F(i.transform.m[r][c]);
        return text;
    };
    if (auto* e = dynamic_cast<const EventNewPrimitiveInstance*>(event))
        return instance(e->instance);
    if (auto* e = dynamic_cast<const EventUpdatePrimitiveInstance*>(event))
        return instance(e->instance);
    // The eye comes last here although the camera text starts with it: the text "1 2 3 4 5 6 0 0
    // 1" is printed as (4,5,6) (0,0,1) (1,2,3).
    if (auto* e = dynamic_cast<const EventUpdateCameraPosAndOrientation*>(event))
        return name + " " + V(e->target) + " " + V(e->up) + " " + V(e->eye);
    if (auto* e = dynamic_cast<const EventUpdateCameraFOV*>(event))
        return name + " " + F(e->fov) + " " + std::to_string(e->kind);
    if (auto* e = dynamic_cast<const EventUpdateCameraFormat*>(event))
        return name + " " + std::to_string(e->perspective) + " " + F(e->a) + " " + F(e->b) + " " + F(e->c) + " " +
               F(e->orthoScale);
    if (auto* e = dynamic_cast<const EventUpdateCameraImagePlane*>(event))
        return name + " " + F(e->offsetX) + " " + F(e->offsetY) + " " + F(e->scale);
    // std::to_string writes a bool as 1 or 0, so switches on, off, on read "1 0 1".
    if (auto* e = dynamic_cast<const EventUpdateRenderingOptions*>(event))
        return name + " " + std::to_string(e->shadowsOnGeometry) + " " + std::to_string(e->shadowsOnGround) + " " +
               std::to_string(e->layerColours);
    if (auto* e = dynamic_cast<const EventPhysicalSkySetLocation*>(event))
        return name + " " + F(e->latitude) + " " + F(e->longitude);
    if (auto* e = dynamic_cast<const EventPhysicalSkySetSunDirection*>(event))
        return name + " " + V(e->direction);
    if (auto* e = dynamic_cast<const EventFog*>(event))
        return name + " " + std::to_string(e->on) + " " + F(e->firstDistance) + " " + F(e->secondDistance) + " " +
               V(e->colour);
    if (auto* e = dynamic_cast<const EventUpdateDefaultMaterial*>(event))
        return name + " " + V(e->front) + " " + V(e->back);
    if (auto* e = dynamic_cast<const EventRemovePrimitive*>(event))
        return name + " " + std::to_string(e->meshId);
    if (auto* e = dynamic_cast<const EventRemovePrimitiveInstance*>(event))
        return name + " " + std::to_string(e->instanceId);
    if (auto* e = dynamic_cast<const EventRemoveMaterial*>(event))
        return name + " " + std::to_string(e->materialId);
    // The event's distance field is not part of this line. A test that needs its full precision
    // has to cast the event and read the field.
    if (auto* e = dynamic_cast<const EventUpdateSectionPlane*>(event))
        return name + " " + std::to_string(e->on) + " (" + F(e->plane.x) + "," + F(e->plane.y) + "," +
               F(e->plane.z) + "," + F(e->plane.w) + ")";
    // An event matched by no cast gives its bare name. EventPhysicalSkySetDate ends up here, so a
    // wrong date does not show in its line and has to be checked through a cast.
    return name;
}

using ServerTesting::Log;

// Takes over each posted event and keeps it until the fake is destroyed, so a caller must not
// delete what it posted. Events are recorded but not applied.
class RecordingEvents : public IMgrEvents
{
public:
    explicit RecordingEvents(Log& log) : log(log) {}
    bool Init(IPrismhost*) override { return true; }
    bool RegisterHandler(IEventHandler*, const EventName&) override { return true; }
    bool PostEvent(IEvent* event) override
    {
        // Described while the pointer is still at hand and before _lock is taken, since the mutex
        // guards _events alone. With two threads posting at once, the log's order may differ from
        // the order in _events.
        log.Add(Describe(event));
        std::lock_guard<std::mutex> guard(_lock);
        _events.emplace_back(event);
        return true;
    }
    bool ProcessEvents(bool& applied, bool& needsRestart) override
    {
        // Both results are written on each call, so a caller may pass uninitialised flags.
        applied = needsRestart = false;
        return true;
    }
    Log& log;

private:
    std::mutex _lock;
    std::vector<std::unique_ptr<IEvent>> _events;
};

// The "ui " prefix tells these lines from the "server " lines when both fakes write to one Log.
class RecordingAppUI : public ServerTesting::StubAppUI
{
public:
    explicit RecordingAppUI(Log& log) : log(log) {}
    void SyncBegin() override { log.Add("ui SyncBegin"); }
    void SyncEnd() override { log.Add("ui SyncEnd"); }
    void OnBeginRenderSession(const RenderSessionParams& p) override
    {
        log.Add("ui OnBeginRenderSession " + std::to_string(p.width) + "x" + std::to_string(p.height) + " passes " +
                std::to_string(p.maxPasses) + " fractional " + std::to_string(p.fractionalPasses) + " denoise " +
                F(p.denoiseThreshold) + " '" + p.toneOperator + "'");
    }
    // Only the length is recorded. The bytes are not read, so a test of the content needs another
    // fake.
    void SetCameraState(const void*, uint32_t length) override
    {
        log.Add("ui SetCameraState " + std::to_string(length));
    }
    void ShowSyncLost() override { log.Add("ui ShowSyncLost"); }
    void TakePicture() override { log.Add("ui TakePicture"); }
    void ShowNotificationsDialog() override { log.Add("ui ShowNotificationsDialog"); }
    void TogglePin() override { log.Add("ui TogglePin"); }
    void ToggleSceneLock() override { log.Add("ui ToggleSceneLock"); }
    void ApertureStepUp() override { log.Add("ui ApertureStepUp"); }
    void ApertureStepDown() override { log.Add("ui ApertureStepDown"); }
    void ShowWindow() override { log.Add("ui ShowWindow"); }
    void ShowAboutDialog() override { log.Add("ui ShowAboutDialog"); }
    void StartTutorial() override { log.Add("ui StartTutorial"); }
    void ResetSettings() override { log.Add("ui ResetSettings"); }
    void SetHostViewSize(int w, int h) override
    {
        log.Add("ui SetHostViewSize " + std::to_string(w) + " " + std::to_string(h));
    }
    void SetProgressValue(int percent) override { log.Add("ui SetProgressValue " + std::to_string(percent)); }
    Log& log;
};

// Answers with what the test has put into its public fields and logs the calls whose order matters
// beside those of the other fakes.
class FakeServer : public ServerTesting::StubServer
{
public:
    explicit FakeServer(Log& log) : log(log) {}
    void OnClientDisconnected() override { log.Add("server OnClientDisconnected"); }
    void RenderFrame(bool hold) override { log.Add(std::string("server RenderFrame ") + (hold ? "held" : "running")); }
    void StopRenderer() override { log.Add("server StopRenderer"); }
    IMgrEvents* GetMgrEvents() override { return events; }
    // The real console manager, the one LevelConsole registers with, so lines written through the
    // server can be caught there.
    Corvane::IMgrConsole* GetMgrConsole() override { return Corvane::GetMgrConsole(); }
    IPrismhostAppUIPlugin* GetAppUIPlugin() override { return appUI; }
    bool RegisterEventHandlers(IPrismhostTranslatorPlugin*) override { return true; }
    // Kept in a list of its own, as "folder path", so that it adds no line to the log's sequence.
    void OwnTextureFile(const std::string& folder, const std::string& path) override
    {
        owned.push_back(folder + " " + path);
    }

    Log& log;
    std::vector<std::string> owned;
    // Neither pointer is owned. Both are null until a test sets them, which it has to do before
    // code under test asks for them and uses them.
    IMgrEvents* events = nullptr;
    IPrismhostAppUIPlugin* appUI = nullptr;
};

class RecordingAPI : public IPrismhostRPCAPI
{
public:
    struct Sent
    {
        uint32_t type;
        std::vector<uint8_t> payload;
    };
    explicit RecordingAPI(IPrismhost* server) : server(server) {}
    IPrismhost* GetServer() override { return server; }
    bool SendMessage(uint32_t type, const void* data, uint32_t length) override
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // The bytes are copied, so an entry outlives the sender's buffer. With null data the
        // length counts as 0 and the payload is empty, whatever length was passed.
        sent.push_back({type, std::vector<uint8_t>(bytes, bytes + (bytes ? length : 0))});
        return answer;
    }
    IPrismhost* server;
    std::vector<Sent> sent;
    // What SendMessage returns. Set to false it plays a failed send, but the message is still
    // recorded in sent.
    bool answer = true;
};

// The console's lines with their levels ("Error: ...", "Warning: ...", "Debug: ...").
class LevelConsole : public Corvane::IConsole
{
public:
    LevelConsole()
    {
        Corvane::IMgrConsole* manager = Corvane::GetMgrConsole();
        // Saved before it is raised to Debug, so that the destructor can put it back and later
        // tests run at the verbosity they expect.
        _verbosity = manager->GetVerbosity();
        manager->SetVerbosity(Corvane::IConsole::Debug);
        manager->AddConsole(this);
    }
    // Unregisters this console while its members still exist, then restores the saved verbosity.
    ~LevelConsole() override
    {
        Corvane::GetMgrConsole()->RemoveConsole(this, false);
        Corvane::GetMgrConsole()->SetVerbosity(_verbosity);
    }
    void Write(MessageType, VerbosityLevel level, const char* text) override
    {
        const char* prefix = level == Corvane::IConsole::Error ? "Error: "
                             : level == Corvane::IConsole::Warning ? "Warning: "
                             : level == Corvane::IConsole::Debug ? "Debug: "
                                                                 : "Other: ";
        // Guards _lines against a Write on one thread while another calls Take.
        std::lock_guard<std::mutex> guard(_lock);
        _lines.push_back(prefix + std::string(text ? text : ""));
    }
    // Hands over the lines gathered so far and leaves the list empty by a swap, so each line is
    // returned once and a test can check step by step.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(_lock);
        std::vector<std::string> lines;
        lines.swap(_lines);
        return lines;
    }

private:
    std::mutex _lock;
    std::vector<std::string> _lines;
    int _verbosity = 0;
};

}
