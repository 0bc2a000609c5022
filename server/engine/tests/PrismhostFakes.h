/*
 * Answers the server's interfaces with canned results, so that a server can run in a test without
 * a network, a window or a GPU. Many calls append a short text line to a log the test owns, and
 * public fields such as `accepts`, `listens` and `opens` choose the answers. The logging fakes
 * hold that log by reference and several write to it from their destructors, so it must outlive
 * them. The frame buffer keeps real pixels in host memory, and the render manager's hooks let a
 * test run the render thread's work at fixed points on the calling thread.
 */
#pragma once

// Stand-ins for the parts of the render server that live outside its object, each recording what
// it was asked into one shared log so that tests can check the order across them.

#include "render/pipeline/IFrameBuffer.h"
#include "server/engine/IMgrEvents.h"
#include "server/engine/IPrismhostAppUIPlugin.h"
#include "server/engine/IPrismhostRPC.h"
#include "server/engine/IPrismhostRPCAPI.h"
#include "server/engine/IPrismhostRPCPlugin.h"
#include "server/engine/IPrismhostTranslatorPlugin.h"
#include "server/engine/IServerRenderManager.h"
#include "server/engine/PrismhostConstants.h"
#include "server/engine/RenderProgress.h"
#include "server/engine/RenderSessionParams.h"
#include "server/engine/testing/ServerFakes.h"
#include "server/shared/RemoteTypes.h"
#include "server/stats/PhStats.h"

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace PrismhostTesting {

using Log = std::vector<std::string>;

// Builds the one text form in which the RPC plugin, the translator and the app UI log a progress
// report, so that a test can compare them by prefix alone. The two times are cut to whole
// milliseconds: code 2 with 12.9 of 40.2 ms ends in "ms=12/40". `p` is read without a check and
// must not be null.
inline std::string ProgressText(const char* who, int code, const RenderProgress* p)
{
    return std::string(who) + " " + std::to_string(code) + " flag=" + std::to_string(p->flag) +
           " pass=" + std::to_string(p->pass) + " sub=" + std::to_string(p->subRender) +
           " ms=" + std::to_string(static_cast<int>(p->renderMs)) + "/" + std::to_string(static_cast<int>(p->totalMs));
}

// A recording reduced to its hello. Its deletion is logged, which lets a test see when its owner
// let go of it.
class FakePlayback : public IPlaybackSource
{
public:
    explicit FakePlayback(Log& log) : log(log)
    {
        // Differs from the product name FakeRPCPlugin reports, so a logged "hello Recorded
        // Product" can be traced to the recording.
        std::strcpy(hello.productName, "Recorded Product");
    }
    ~FakePlayback() override { log.push_back("playback deleted"); }
    const Corvane::RemoteAPI::ClientHello& GetHello() const override { return hello; }

    Log& log;
    Corvane::RemoteAPI::ClientHello hello{};
};

// Plays both sides of the connection: the server drives it as IPrismhostRPC, and the plugin
// receives the same object as its IPrismhostRPCAPI in SetRPCPlugin.
class FakeEndpoint : public IPrismhostRPC, public IPrismhostRPCAPI
{
public:
    explicit FakeEndpoint(Log& log) : log(log) {}
    ~FakeEndpoint() override
    {
        // Logged before the playback goes, so the log reads "endpoint deleted" and then "playback
        // deleted". Without a playback the delete below acts on null and does nothing.
        log.push_back("endpoint deleted");
        delete playback;
    }

    // Shares ownership of the counter, so a test can read or change the value the server handed
    // over through `heldBytes`.
    void SetHeldBytesCounter(std::shared_ptr<std::atomic<uint64_t>> counter) override { heldBytes = counter; }
    std::shared_ptr<std::atomic<uint64_t>> heldBytes;

    // Fails for a null server, but stores the pointer either way. Nothing is logged.
    bool SetServer(IPrismhost* s) override
    {
        server = s;
        return s != nullptr;
    }
    // The port is logged even when `listens` is false, so a refused attempt still shows up.
    bool Listen(int port) override
    {
        log.push_back("listen " + std::to_string(port));
        return listens;
    }
    // Stores and logs the plugin before starting it, so "set rpc plugin" comes ahead of "rpc
    // plugin init", and a plugin that refuses stays reachable through GetRPCPlugin. It is given
    // the hello held at that moment, so SetHello has to come first if the plugin is to see the
    // client's values.
    bool SetRPCPlugin(IPrismhostRPCPlugin* p) override
    {
        plugin = p;
        log.push_back("set rpc plugin");
        // A null plugin clears the stored one and makes the call fail without reaching Init.
        return p && p->Init(this, &hello);
    }
    IPrismhostRPCPlugin* GetRPCPlugin() override { return plugin; }
    void SetHello(const Corvane::RemoteAPI::ClientHello& h) override
    {
        hello = h;
        log.push_back(std::string("hello ") + h.productName);
    }
    // Counts its own calls, so asking changes the answer. With `connectAfterPolls` at 2, the first
    // two calls return false and the third and later ones true; at 0 the first call already
    // succeeds.
    bool IsConnected() override { return ++polls > connectAfterPolls; }
    // Takes ownership of the source: the destructor deletes it.
    bool StartPlayback(IPlaybackSource* source) override
    {
        playback = source;
        log.push_back("start playback");
        return true;
    }
    void SetDispatchMode(int mode) override
    {
        dispatchMode = mode;
        log.push_back("dispatch mode " + std::to_string(mode));
    }
    void PauseDispatch() override { log.push_back("pause dispatch"); }

    IPrismhost* GetServer() override { return server; }
    bool SendMessage(uint32_t, const void*, uint32_t) override { return false; }

    Log& log;
    // Borrowed, as is `plugin`: the destructor deletes neither.
    IPrismhost* server = nullptr;
    IPrismhostRPCPlugin* plugin = nullptr;
    IPlaybackSource* playback = nullptr;
    Corvane::RemoteAPI::ClientHello hello{};
    bool listens = true;
    long polls = 0;
    long connectAfterPolls = 0; // a huge value: the client never comes
    // Stays -1 until SetDispatchMode is called, which tells an untouched endpoint from one set to
    // mode 0.
    int dispatchMode = -1;
};

// A plugin with fixed client details whose Init a test can make fail through `accepts`.
class FakeRPCPlugin : public ServerTesting::StubRPCPlugin
{
public:
    explicit FakeRPCPlugin(Log& log) : log(log) {}
    // The object deletes itself, so it must have been made with `new`, and no pointer to it may be
    // used after this call. The log entry is written first because `log` is a member.
    void Destroy() override
    {
        log.push_back("rpc plugin destroyed");
        delete this;
    }
    bool IsServerPlugin() override { return true; }
    const char* GetClientName() override { return "Client"; }
    const char* GetProductName() override { return "Hexloft Pro"; }
    const char* GetClientVersion() override { return "1.2.24"; }
    const char* GetStartPath() override { return "/hexloft/glintview/start"; }
    bool Init(IPrismhostRPCAPI* api, const Corvane::RemoteAPI::ClientHello* hello) override
    {
        log.push_back("rpc plugin init");
        // Fails on a missing API or hello even when `accepts` is true. The call has been logged by
        // then, so a refusal still leaves its trace.
        return accepts && api && hello;
    }
    void OnRenderNotify(int code, const RenderProgress* p) override { log.push_back(ProgressText("rpc", code, p)); }

    Log& log;
    bool accepts = true;
};

// Accepts each session it is offered and logs the steps around rendering and saving, so a test can
// place them among the other parts' entries.
class FakeTranslator : public ServerTesting::StubTranslator
{
public:
    explicit FakeTranslator(Log& log) : log(log) {}
    ~FakeTranslator() override { log.push_back("translator deleted"); }
    bool Init(IPrismhost*, int, char**) override
    {
        log.push_back("translator init");
        return true;
    }
    bool BeginRenderSession(const RenderSessionParams& p) override
    {
        // A session of 32 by 24 with the operator "Linear" gives "translator begin 32x24 Linear".
        log.push_back("translator begin " + std::to_string(p.width) + "x" + std::to_string(p.height) + " " +
                      p.toneOperator);
        return true;
    }
    void OnRenderNotify(int code, const RenderProgress* p) override
    {
        log.push_back(ProgressText("translator", code, p));
    }
    void BeforeSaveImage(const std::string&, int, bool) override { log.push_back("before save"); }
    void OnImageSaved() override { log.push_back("image saved"); }
    Corvane::Render::IToneMap* GetToneMap() override { return toneMap; }
    void OnShutdown() override { log.push_back("translator shutdown"); }

    Log& log;
    // Borrowed from the test and never deleted here; null until a test sets it.
    Corvane::Render::IToneMap* toneMap = nullptr;
};

class FakeAppUI : public ServerTesting::StubAppUI
{
public:
    explicit FakeAppUI(Log& log) : log(log) {}
    ~FakeAppUI() override { log.push_back("app ui deleted"); }
    bool Init(IPrismhost*, int, char**) override
    {
        log.push_back("app ui init");
        return true;
    }
    void QueueClose() override { log.push_back("queue close"); }
    bool BeginRenderSession(const RenderSessionParams&) override
    {
        log.push_back("app ui begin");
        return true;
    }
    void RendererNotify(int code, const RenderProgress* p) override { log.push_back(ProgressText("app ui", code, p)); }
    // Logs a null plugin under its own text, so a test can tell that the server detached or lacked
    // a plugin from a normal hand-over.
    bool SetServerPlugin(IPrismhostPlugin* p) override
    {
        log.push_back(p ? "set server plugin" : "set no server plugin");
        return true;
    }
    bool SetTranslatorPlugin(IPrismhostTranslatorPlugin*) override
    {
        log.push_back("set translator");
        return true;
    }
    // Keeps just the status: "saved 0" for status 0. The text argument is dropped, so a test can't
    // check it through the log.
    void ImageSaved(int status, const std::string&) override { log.push_back("saved " + std::to_string(status)); }
    bool MapsEveryPass() const override { return mapsEveryPass; }

    Log& log;
    // The answer of MapsEveryPass; a test may change it between calls because it is read afresh
    // each time.
    bool mapsEveryPass = true;
};

// An event manager without a queue: posted events are accepted but not processed, and what it
// reports about image changes comes straight from fields the test sets.
class FakeEvents : public IMgrEvents
{
public:
    explicit FakeEvents(Log& log) : log(log) {}
    ~FakeEvents() override { log.push_back("events deleted"); }
    bool Init(IPrismhost*) override
    {
        log.push_back("events init");
        return true;
    }
    bool RegisterHandler(IEventHandler*, const EventName& name) override
    {
        // One entry for each registration, in order, so the log also shows an event name
        // registered twice.
        log.push_back(std::string("register ") + name.text);
        return true;
    }
    bool PostEvent(IEvent*) override { return true; }
    bool ProcessEvents(bool& applied, bool& restart) override
    {
        // Both outputs are written on each call, so the caller never reads a stale value: nothing
        // was applied and no restart is wanted.
        applied = restart = false;
        return true;
    }
    bool HasQueuedImageChange() override { return imageChangeQueued; }
    uint64_t GetImageChangesPosted() override { return changesPosted; }
    uint64_t GetImageChangesTaken() override { return changesTaken; }
    bool imageChangeQueued = false;
    // Atomic like `changesTaken`, so a test may move the counts from one thread while another
    // reads them. The two are independent: a test that wants a change outstanding raises this one
    // and leaves the other behind.
    std::atomic<uint64_t> changesPosted{0};
    std::atomic<uint64_t> changesTaken{0};
    void SetHeldBytesCounter(std::shared_ptr<std::atomic<uint64_t>> counter) override { heldBytes = counter; }
    Log& log;
    std::shared_ptr<std::atomic<uint64_t>> heldBytes;
};

// Logs the document path it is started with; `accepts` decides whether the start succeeds.
class FakeStats : public ServerTesting::StubStats
{
public:
    explicit FakeStats(Log& log) : log(log) {}
    bool Init(IPrismhost*, IPrismhostSettings*, const char* documentPath) override
    {
        // The path is appended to a std::string, so it must not be null.
        log.push_back(std::string("stats init ") + documentPath);
        return accepts;
    }
    Log& log;
    bool accepts = true;
};

// A frame buffer of host memory: the colour attachment (accumulated RGBA, alpha the weight) and,
// when asked for, the background attachment.
class FakeAttachment : public Corvane::IBKFrameBufferAttachment
{
public:
    // The parameter `pixels` is a count of pixels, not of bytes, and hides the member of the same
    // name: the member becomes a vector of that many colours.
    FakeAttachment(int index, size_t pixels) : index(index), pixels(pixels) {}
    Corvane::IBeamkitContext* GetBeamkitContext() override { return nullptr; }
    int GetIndex() override { return index; }
    // Grants the lock at once and keeps no state, so Lock and UnLock give no exclusion between
    // threads.
    bool Lock(unsigned long) override { return true; }
    void UnLock() override {}
    BKtexture& GetBKTexture() override { return texture; }
    // Points into the vector itself, so writes through it change the attachment. Reshape may move
    // that memory: fetch the pointer again after a resize.
    unsigned char* GetClientBuffer() override { return reinterpret_cast<unsigned char*>(pixels.data()); }
    eFormat Format() override { return kFormat_RGBA; }
    eDataType DataType() override { return kDataType_Float; }
    bool FilterEnabled() const override { return false; }
    eBlendMode BlendMode() override { return kBlendMode_0; }
    const Corvane::Color4f& ClearColor() const override { return clear; }
    bool NotifyPassCompleted() override { return true; }
    ~FakeAttachment() override = default;

    int index;
    std::vector<Corvane::Color4fSSE> pixels;
    BKtexture texture = 0;
    Corvane::Color4f clear;
};

// Pairs the attachments with the record of the last pass. Calls that would need a graphics context
// do nothing or report failure.
class FakeFrameBuffer : public Corvane::Render::IFrameBuffer
{
public:
    FakeFrameBuffer(int width, int height, bool withBackground) : width(width), height(height)
    {
        // Each side is widened before the multiplication, so the product is formed in size_t and
        // not in int.
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        colour = std::make_unique<FakeAttachment>(0, count);
        if (withBackground)
            background = std::make_unique<FakeAttachment>(1, count);
    }

    // Does nothing, so the buffer stays with the test that made it even if the server gives it up.
    void DeleteThis() override {}
    bool Init(Corvane::IMgrConsole*, Corvane::IBeamkitContext*, int, int, const char*) override { return true; }
    void Shutdown() override {}
    bool Bind() override { return true; }
    bool Resize(int, int) override { return false; }
    bool SetFilter(Corvane::IBKFrameBufferFilter*) override { return false; }
    int GetWidth() override { return width; }
    int GetHeight() override { return height; }
    void Clear() override {}
    void ClearAttachment(int) override {}
    // Recording a pass also makes the content count as finished again. To stage an interrupted
    // pass, call MarkPassUnfinished after this, not before.
    void SetPassInfo(int p, int v) override
    {
        pass = p;
        passValue = v;
        unfinished = false;
    }
    void GetPassInfo(int& p, int& v) override
    {
        p = pass;
        v = passValue;
    }
    void MarkPassUnfinished() override { unfinished = true; }
    bool HoldsFinishedPass() override { return !unfinished; }
    bool ReadPixels(const std::string& name, Corvane::Color4fSSE* out, Corvane::Render::IToneMap* t) override
    {
        // An unknown name becomes index -1, for which GetAttachment returns null, so the read
        // fails and `out` is left as it was.
        return ReadPixels(GetAttachmentIndex(name), out, t);
    }
    // Turns the accumulated sums into averages by dividing by the weight in alpha. The tone map is
    // ignored, so the result is linear. `out` must have room for width times height colours.
    bool ReadPixels(int index, Corvane::Color4fSSE* out, Corvane::Render::IToneMap*) override
    {
        Corvane::IBKFrameBufferAttachment* a = GetAttachment(index);
        if (!a)
            return false;
        const auto* in = reinterpret_cast<const Corvane::Color4fSSE*>(a->GetClientBuffer());
        // The colour attachment's size serves for either index, because the constructor and
        // Reshape give both attachments the same number of pixels.
        for (size_t i = 0; i < colour->pixels.size(); ++i) {
            // A pixel that has received no samples has weight 0; dividing by 1 instead keeps its
            // values and avoids infinities and NaNs.
            const float d = in[i].a == 0.0f ? 1.0f : in[i].a;
            // A stored (3, 1.5, 0, 3) comes out as (1, 0.5, 0, 1): three samples averaged, with
            // alpha brought to 1.
            out[i] = Corvane::Color4fSSE(in[i].r / d, in[i].g / d, in[i].b / d, in[i].a / d);
        }
        return true;
    }
    Corvane::Render::IDisplayDataServer* GetDisplayDataServer() override { return nullptr; }
    Corvane::IBKFrameBuffer* GetBKFrameBuffer() override { return nullptr; }
    bool AddAttachment(const std::string&, eFormat, eDataType, bool, eBlendMode, const Corvane::Color4f&) override
    {
        return false;
    }
    bool RemoveAttachment(int) override { return false; }
    int GetNumAttachments() override { return background ? 2 : 1; }
    Corvane::IBKFrameBufferAttachment* GetAttachment(int index) override
    {
        // Without a background, index 1 gives null just like an index out of range.
        return index == 0 ? colour.get() : index == 1 ? background.get() : nullptr;
    }
    int GetAttachmentIndex(const std::string& name) override
    {
        if (name == "o_color")
            return 0;
        // The name is known only while the attachment exists, so a caller can use the lookup to
        // ask whether there is a background.
        if (name == "o_background" && background)
            return 1;
        return -1;
    }
    // Any index but 0 gives the background's name, even when there is no such attachment, so this
    // can't be used to test for one.
    const std::string& GetAttachmentName(int index) override { return index == 0 ? colourName : backgroundName; }
    int GetAttachmentFormat(int) override { return 3; }
    int GetAttachmentDataType(int) override { return 6; }
    void SetDisplayAttachment(const std::string&) override {}
    void SetDisplayAttachment(int) override {}
    void NotifyPassCompleted() override {}
    // A resize as the render thread makes one: every attachment at the new size, filled with `fill`.
    void Reshape(int newWidth, int newHeight, const Corvane::Color4fSSE& fill)
    {
        // Only the size and the pixels change: the pass numbers and the unfinished mark keep their
        // values, so a test sets those separately.
        width = newWidth;
        height = newHeight;
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        // The background may be absent, in which case its pointer is null and the loop passes over
        // it.
        for (FakeAttachment* attachment : {colour.get(), background.get()})
            if (attachment)
                attachment->pixels.assign(count, fill);
    }

    // Has to agree with the attachments' pixel count, as does `height`; change them through
    // Reshape and not on their own.
    int width;
    int height;
    // The pass last rendered: negative after a fractional one.
    int pass = 0;
    int passValue = 0;
    bool unfinished = false;
    std::unique_ptr<FakeAttachment> colour;
    std::unique_ptr<FakeAttachment> background;
    std::string colourName = "o_color";
    std::string backgroundName = "o_background";
};

// Records every call; RenderFrame answers `accepts`.
class FakeRenderManager : public IServerRenderManager
{
public:
    explicit FakeRenderManager(Log& log) : log(log) {}
    // A 32 by 24 session is logged as "open 32x24", also when `opens` is false and the call fails.
    bool OpenRenderSession(int w, int h, Corvane::Render::IToneMap*) override
    {
        log.push_back("open " + std::to_string(w) + "x" + std::to_string(h));
        return opens;
    }
    bool HasRenderSession() override { return true; }
    // Holds one callback: a second registration replaces the first. Tests can call it through
    // `callback` to act as the renderer.
    bool RegisterNotifyCallback(Corvane::Render::IRendererControlNotifyCallback* c) override
    {
        callback = c;
        return true;
    }
    bool UnRegisterNotifyCallback(Corvane::Render::IRendererControlNotifyCallback*) override
    {
        callback = nullptr;
        log.push_back("unregister");
        return true;
    }
    // Logs the request, then runs the hook, then answers. A refused frame skips the hook, so it
    // has no effect beyond its log entry.
    bool RenderFrame(bool paused) override
    {
        log.push_back(paused ? "frame paused" : "frame");
        // What the render thread does before RenderFrame returns.
        if (accepts && duringFrame)
            duringFrame();
        return accepts;
    }
    std::function<void()> duringFrame;
    void PauseRenderer() override { log.push_back("pause"); }
    void ResumeRenderer() override { log.push_back("resume"); }
    void StopRenderer() override { log.push_back("stop"); }
    // `wakeIdle` is kept apart from the log, whose text is the same for both values. The first
    // entry of `restartWakes` belongs to the first "restart", and so on.
    void RequireRestart(bool wakeIdle) override
    {
        log.push_back("restart");
        restartWakes.push_back(wakeIdle);
    }
    std::vector<bool> restartWakes;
    Corvane::Render::IFrameBuffer* GetFrameBuffer() override { return frameBuffer; }
    // The hook runs before the lock is counted, so it sees the state in which the caller does not
    // hold the lock yet. Nothing blocks and the time limit is ignored.
    bool AcquireRenderLock(unsigned long) override
    {
        // What the render thread did while the caller waited for the lock.
        if (whileWaitingForLock)
            whileWaitingForLock();
        // `locks` is the number held now and returns to 0 when calls are balanced; `acquired` only
        // grows, so it shows that a lock was taken at all.
        ++locks;
        ++acquired;
        return true;
    }
    std::function<void()> whileWaitingForLock;
    void ReleaseRenderLock() override
    {
        // Lowered before the hook runs, so the hook finds the lock given back.
        --locks;
        // What the render thread does as soon as the caller gives the lock back.
        if (afterRelease)
            afterRelease();
    }
    std::function<void()> afterRelease;

    Log& log;
    Corvane::Render::IRendererControlNotifyCallback* callback = nullptr;
    // Borrowed; null until the test supplies a buffer.
    Corvane::Render::IFrameBuffer* frameBuffer = nullptr;
    bool accepts = true;
    bool opens = true;
    int locks = 0;
    int acquired = 0;
};

}
