/*
 * Turns calls on the server, the world and the translator into lines of text that a test compares
 * with the lines it expects. The fakes hold the same Log by reference, so the order of calls
 * across them shows, and the log must outlive them. FakeServer also keeps a small render state
 * that steers the event manager: stopped, it leaves events queued; running or paused without a
 * frame, it lets posts apply at once. Return values are plain fields that a test sets to play
 * failures.
 */
#pragma once

// Stand-ins for the server, the translator and the host world that the scene events reach, each
// writing what it was asked into one log.

#include "core/Date.h"
#include "server/engine/IHostWorld.h"
#include "server/engine/IMgrEvents.h"
#include "server/engine/IPrismhost.h"
#include "server/engine/IPrismhostTranslatorPlugin.h"
#include "server/engine/RenderSessionParams.h"
#include "server/engine/events/IEvent.h"
#include "server/engine/testing/ServerFakes.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace EventTesting {

using ServerTesting::Log;

using ServerTesting::F;
using ServerTesting::V;

// The render server as far as the event manager and the handlers use it. RenderFrame and the
// pre-pass share `stateLock` as the render controller's state lock does.
class FakeServer : public ServerTesting::StubServer
{
public:
    explicit FakeServer(Log& log) : log(log) {}

    void OnClientDisconnected() override { log.Add("client disconnected"); }
    bool BeginRenderSession(const RenderSessionParams& p) override
    {
        log.Add("BeginRenderSession " + std::to_string(p.width) + "x" + std::to_string(p.height) + " passes " +
                std::to_string(p.maxPasses));
        return true;
    }
    // Waits for stateLock, so a caller that wrongly held the event manager's lock here could
    // deadlock with a thread in the pre-pass. With framesStart set, the renderer stops being idle
    // after the call, and nothing in this class clears frameInProgress again: a test ends the
    // frame by resetting it.
    void RenderFrame(bool startPaused) override
    {
        std::lock_guard<std::recursive_mutex> guard(stateLock);
        log.Add(std::string("RenderFrame ") + (startPaused ? "paused" : "running"));
        ++frames;
        if (framesStart)
            frameInProgress = true;
    }
    // Logged and counted but otherwise without effect; the render state stays as it was.
    void RequireRestart() override
    {
        std::lock_guard<std::recursive_mutex> guard(stateLock);
        log.Add("RequireRestart");
        ++restarts;
    }
    // Leaves no line in the log, unlike ResumeRenderer. The state is atomic, so no lock is needed
    // for the store.
    void StopRenderer() override { state = kStopped; }
    void PauseRenderer() override
    {
        std::lock_guard<std::recursive_mutex> guard(stateLock);
        // A stopped renderer stays stopped when paused.
        if (state == kRunning)
            state = kPaused;
    }
    void ResumeRenderer() override
    {
        std::lock_guard<std::recursive_mutex> guard(stateLock);
        // Logged before the state is looked at, so the line appears for a stopped renderer too,
        // though just a paused one goes back to running.
        log.Add("ResumeRenderer");
        if (state == kPaused)
            state = kRunning;
    }
    // Must not take stateLock. The event manager asks while holding its own lock, and the render
    // thread enters ProcessEvents with the state lock held; locking here would close that circle.
    // Hence the atomics.
    int GetRenderState() override { return state.load(); }
    bool IsFrameInProgress() override { return frameInProgress.load(); }
    int SaveImage(const std::string& path, int format, bool alpha) override
    {
        std::lock_guard<std::recursive_mutex> guard(stateLock);
        log.Add("SaveImage " + path + " " + std::to_string(format) + " " + (alpha ? "alpha" : "opaque"));
        // The status is passed on as set; the tests use 0 for a save that worked and 5 for one
        // that failed.
        return saveStatus;
    }
    MgrConfig* GetMgrConfig() override { return config; }
    IMgrEvents* GetMgrEvents() override { return events; }
    IPrismhostRPC* GetRPC() override { return rpc; }

    Log& log;
    // Recursive, so that a thread already holding it, as the pre-pass does, can still call the
    // methods that lock it.
    std::recursive_mutex stateLock;
    // Starts stopped, which keeps posted events in the queue until ProcessEvents is called.
    std::atomic<int> state{kStopped};
    std::atomic<bool> frameInProgress{false};
    // RenderFrame marks a frame in progress, as the real renderer does until its frame ends.
    bool framesStart = true;
    std::atomic<int> frames{0};
    std::atomic<int> restarts{0};
    int saveStatus = 0;
    // Not owned. While it is null, PostServerEvent finds no event manager and deletes the event it
    // was given.
    IMgrEvents* events = nullptr;
    MgrConfig* config = nullptr;
    IPrismhostRPC* rpc = nullptr;
};

// Writes the arguments of each call in a fixed form and answers `result`. The expected lines in
// the event tests spell out that form, so a change to a separator or a field here has to be made
// there too.
class FakeWorld : public IHostWorld
{
public:
    explicit FakeWorld(Log& log) : log(log) {}
    using V3 = Corvane::Vector3f;

    bool SetCameraPosAndOrientation(const HLWorldPoint& t, const V3& u, const HLWorldPoint& e) override
    {
        return Say("SetCameraPosAndOrientation " + V(t) + V(u) + V(e));
    }
    bool SetCameraFieldOfView(float f) override { return Say("SetCameraFieldOfView " + F(f)); }
    bool SetCameraFieldOfViewByAspect(float f) override { return Say("SetCameraFieldOfViewByAspect " + F(f)); }
    bool SetCameraFormat(bool p, float a, float b, float c, float s) override
    {
        // Flags go through to_string and print as 1 or 0: false, 1, 2, 3, 12.5 gives
        // "SetCameraFormat 0 1 2 3 12.5".
        return Say("SetCameraFormat " + std::to_string(p) + " " + F(a) + " " + F(b) + " " + F(c) + " " + F(s));
    }
    bool SetCameraImagePlane(float x, float y, float s) override
    {
        return Say("SetCameraImagePlane " + F(x) + " " + F(y) + " " + F(s));
    }
    bool SetCameraFStop(float a) override { return Say("SetCameraFStop " + F(a)); }
    bool SetCameraDOFEnable(bool e) override { return Say("SetCameraDOFEnable " + std::to_string(e)); }
    // The mesh comes by non-const reference so that a world may take its arrays over. This one
    // just reads it, which leaves them with the event.
    bool NewPrimitiveMesh(HostMesh& m) override { return Say("NewPrimitiveMesh " + Mesh(m)); }
    bool UpdatePrimitiveMesh(HostMesh& m) override { return Say("UpdatePrimitiveMesh " + Mesh(m)); }
    bool NewPrimitiveInstance(const HostInstance& i) override { return Say("NewPrimitiveInstance " + Instance(i)); }
    bool UpdatePrimitiveInstance(const HostInstance& i) override
    {
        return Say("UpdatePrimitiveInstance " + Instance(i));
    }
    bool SetLocation(float la, float lo) override { return Say("SetLocation " + F(la) + " " + F(lo)); }
    bool SetDate(const Corvane::Date& d) override { return Say("SetDate " + std::to_string(d.GetJulianDate())); }
    bool SetSunDirection(const V3& d) override { return Say("SetSunDirection " + V(d)); }
    bool SetFog(bool on, float a, float b, const V3& c) override
    {
        return Say("SetFog " + std::to_string(on) + " " + F(a) + " " + F(b) + " " + V(c));
    }
    bool SetDefaultMaterials(const V3& f, const V3& b) override { return Say("SetDefaultMaterials " + V(f) + V(b)); }
    bool NewMaterial(const HostMaterial& m) override { return Say("NewMaterial " + Material(m)); }
    bool UpdateMaterial(const HostMaterial& m) override { return Say("UpdateMaterial " + Material(m)); }
    bool SetRenderSize(int w, int h) override
    {
        return Say("SetRenderSize " + std::to_string(w) + "x" + std::to_string(h));
    }
    bool RemovePrimitive(int id) override { return Say("RemovePrimitive " + std::to_string(id)); }
    bool RemovePrimitiveInstance(int id) override { return Say("RemovePrimitiveInstance " + std::to_string(id)); }
    bool RemoveMaterial(int id) override { return Say("RemoveMaterial " + std::to_string(id)); }
    bool UpdateSectionPlane(bool on, const Corvane::Vector4f& p, double) override
    {
        // The trailing double is left out of the line: a plane of 0, 0, 1, -2 gives
        // "UpdateSectionPlane 1 0,0,1,-2" whatever that argument was.
        return Say("UpdateSectionPlane " + std::to_string(on) + " " + F(p.x) + "," + F(p.y) + "," + F(p.z) + "," +
                   F(p.w));
    }
    bool UpdateRenderingOptions(bool a, bool b, bool c) override
    {
        // The three flags stand side by side without blanks, so true, false, true reads 101.
        return Say("UpdateRenderingOptions " + std::to_string(a) + std::to_string(b) + std::to_string(c));
    }

    // Writes counts and material ids, such as "3 p3 n3 uv3 parts2 [10/20 3] [11/21 3]", front
    // material before back. The array contents are not read, so a wrong vertex or index would not
    // show in the log.
    static std::string Mesh(const HostMesh& m)
    {
        std::string text = std::to_string(m.meshId) + " p" + std::to_string(m.positionCount) + " n" +
                           std::to_string(m.normalCount) + " uv" + std::to_string(m.uvCount) + " parts" +
                           std::to_string(m.partitionCount);
        for (int i = 0; i < m.partitionCount; ++i)
            text += " [" + std::to_string(m.partitions[i].frontMaterialId) + "/" +
                    std::to_string(m.partitions[i].backMaterialId) + " " + std::to_string(m.partitions[i].indexCount) +
                    "]";
        return text;
    }
    // Of the transform just m[3][0] is written, which is enough to see that it came through: "8
    // mesh3 mat4 flags5 (0.5,0.25,1) t7".
    static std::string Instance(const HostInstance& i)
    {
        return std::to_string(i.instanceId) + " mesh" + std::to_string(i.meshId) + " mat" +
               std::to_string(i.materialId) + " flags" + std::to_string(i.flags) + " " + V(i.layerColour) + " t" +
               F(i.transform.m[3][0]);
    }
    // Shows the red of the first colour and the green of the second, as in "6 Brick kind2 0.5
    // /tmp/brick.png 0.75 2x3". A test must put its telling values in those channels.
    static std::string Material(const HostMaterial& m)
    {
        return std::to_string(m.materialId) + " " + m.name + " kind" + std::to_string(m.kind) + " " + F(m.colour.r) +
               " " + m.texturePath + " " + F(m.secondColour.g) + " " + F(m.scaleU) + "x" + F(m.scaleV);
    }

    Log& log;
    // One answer for all the world's methods; false lets a test check that a handler passes a
    // refusal on.
    bool result = true;

private:
    // The line is written even when the answer is false, so a refused call can still be seen.
    bool Say(const std::string& line)
    {
        log.Add(line);
        return result;
    }
};

class FakeTranslator : public ServerTesting::StubTranslator
{
public:
    FakeTranslator(Log& log, IHostWorld* world) : log(log), world(world) {}
    bool BeginRenderSession(const RenderSessionParams& p) override
    {
        log.Add("BeginRenderSession " + std::to_string(p.width) + "x" + std::to_string(p.height) + " passes " +
                std::to_string(p.maxPasses));
        return true;
    }
    void OnSyncBegin() override { log.Add("OnSyncBegin"); }
    void OnSyncEnd() override { log.Add("OnSyncEnd"); }
    // Null is a valid answer: a test clears `world` to play the time outside a render session.
    IHostWorld* GetWorld() override { return world; }
    // Written apart from the world's own SetCameraFStop line, so a test can check that the value
    // is remembered before it is applied.
    void RememberCameraFStop(float a) override { log.Add("RememberCameraFStop " + F(a)); }
    void RememberCameraDOFEnable(bool e) override { log.Add("RememberCameraDOFEnable " + std::to_string(e)); }
    bool ApplyFocusPoint(float x, float y, bool immediate) override
    {
        log.Add("ApplyFocusPoint " + F(x) + " " + F(y) + " " + std::to_string(immediate));
        // Unlike the world's methods, this cannot be made to fail.
        return true;
    }
    bool ApplyExposureRegion(float x, float y) override
    {
        log.Add("ApplyExposureRegion " + F(x) + " " + F(y));
        return true;
    }

    Log& log;
    IHostWorld* world;
};

// Writes "<prefix> <event name>" for every event it sees.
class RecordingHandler : public IEventHandler
{
public:
    RecordingHandler(Log& log, std::string prefix) : log(log), prefix(std::move(prefix)) {}
    bool Handle(IEvent* event) override
    {
        // Copies the name into the log, since the event is deleted once its handlers ran. With the
        // prefix "first", an EventFog gives "first EventFog", which tells several handlers of one
        // name apart.
        log.Add(prefix + " " + event->GetName().text);
        return true;
    }
    const char* GetName() const override { return "RecordingHandler"; }
    Log& log;
    std::string prefix;
};

}
