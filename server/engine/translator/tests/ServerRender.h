#pragma once

// A render server with the real SDK, scene-event manager, translator and host world; only the
// client's side (endpoint, RPC and app-UI plug-ins) is made of stand-ins. Scenes go in as the
// events the client's messages become and pictures come out of the session's frame buffer, so a
// test sees what a host would see, at a small size and a few passes.

#include "core/Color.h"
#include "core/IMgrConsole.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "render/pipeline/IFrameBuffer.h"
#include "render/pipeline/IRendererControl.h"
#include "render/pipeline/MgrRender.h"
#include "server/engine/IHostWorld.h"
#include "server/engine/MgrCorvane.h"
#include "server/engine/Prismhost.h"
#include "server/engine/RenderSessionParams.h"
#include "server/engine/events/Events.h"
#include "server/engine/events/MgrEvents.h"
#include "server/engine/host/HLWorldHost.h"
#include "server/engine/rpc/SceneMessageParsers.h"
#include "server/engine/tests/PrismhostHarness.h"
#include "server/engine/translator/HLTranslator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ServerRendering {

// One frame's picture: RGB per pixel (row 0 at the top), linear, normalised by the sample weight;
// and, when asked for, each full pass's own estimate of every pixel, in pass order.
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<float> rgb;
    std::vector<std::vector<float>> passes;

    const float* At(int column, int row) const { return &rgb[(static_cast<size_t>(row) * width + column) * 3]; }
    float GreyAt(int column, int row) const
    {
        const float* p = At(column, row);
        return (p[0] + p[1] + p[2]) / 3.0f;
    }
};

// Reads the frame buffer after every full pass of the frame the server renders; a restart (the
// events of the frame's first pass) starts the record again.
class PassRecorder : public Corvane::Render::IRendererControlNotifyCallback
{
public:
    PassRecorder(Corvane::Render::MgrRender* render, int width, int height)
        : _render(render), _width(width), _height(height)
    {
    }
    void PreRenderFrame() override {}
    void PostRenderFrame() override
    {
        std::lock_guard<std::mutex> guard(_lock);
        ++_frames;
        _lastFramePasses = _passes;
        _changed.notify_all();
    }
    void PreRenderPass(bool isInitialPass, int) override
    {
        if (!isInitialPass)
            return;
        std::lock_guard<std::mutex> guard(_lock);
        _means.clear();
        _passes = 0;
    }
    void PostRenderPass(int passNum, double, double) override
    {
        if (passNum < 0)
            return;
        std::vector<Corvane::Color4fSSE> pixels;
        const bool read = Read(pixels);
        std::lock_guard<std::mutex> guard(_lock);
        ++_passes;
        if (read && _keepPasses)
            _means.push_back(std::move(pixels));
    }
    bool PreSubRender(int) override { return true; }
    void PostSubRender(int, double, double) override {}

    long Frames()
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _frames;
    }
    // A frame after `after` that ended with at least `passes` full passes. A change posted to an
    // idle server starts a frame at once, as the host's would; a frame asked for while that one
    // still runs may end it short, and the frame that ends with every pass comes after it.
    bool WaitForFrame(long after, int seconds, int passes = 0)
    {
        std::unique_lock<std::mutex> guard(_lock);
        return _changed.wait_for(guard, std::chrono::seconds(seconds),
                                 [&] { return _frames > after && _lastFramePasses >= passes; });
    }
    void KeepPasses(bool keep)
    {
        std::lock_guard<std::mutex> guard(_lock);
        _keepPasses = keep;
        _means.clear();
    }
    // The picture as it stands, normalised by each pixel's weight.
    bool Read(std::vector<Corvane::Color4fSSE>& pixels) const
    {
        Corvane::Render::IFrameBuffer* frameBuffer = _render->GetFrameBuffer();
        if (!frameBuffer || static_cast<int>(frameBuffer->GetWidth()) != _width ||
            static_cast<int>(frameBuffer->GetHeight()) != _height)
            return false;
        pixels.assign(static_cast<size_t>(_width) * _height, Corvane::Color4fSSE(0, 0, 0, 0));
        return frameBuffer->ReadPixels("o_color", pixels.data(), nullptr);
    }
    // Each kept pass's own estimate of every pixel. The frame buffer answers the running mean; a
    // pass adds one sample of weight one to each pixel while the pixel filter is sampled (the
    // session's setting up to pass 32), so pass k (from 0) added (k + 1) m_k - k m_(k-1).
    std::vector<std::vector<float>> PassEstimates()
    {
        std::lock_guard<std::mutex> guard(_lock);
        std::vector<std::vector<float>> out;
        for (size_t k = 0; k < _means.size(); ++k) {
            std::vector<float> estimate(_means[k].size() * 3, 0.0f);
            const double now = static_cast<double>(k + 1), before = static_cast<double>(k);
            for (size_t i = 0; i < _means[k].size(); ++i) {
                const Corvane::Color4fSSE& m = _means[k][i];
                const Corvane::Color4fSSE previous = k ? _means[k - 1][i] : Corvane::Color4fSSE(0, 0, 0, 0);
                estimate[i * 3 + 0] = static_cast<float>(now * m.r - before * previous.r);
                estimate[i * 3 + 1] = static_cast<float>(now * m.g - before * previous.g);
                estimate[i * 3 + 2] = static_cast<float>(now * m.b - before * previous.b);
            }
            out.push_back(std::move(estimate));
        }
        return out;
    }

private:
    Corvane::Render::MgrRender* _render;
    int _width;
    int _height;
    std::mutex _lock;
    std::condition_variable _changed;
    long _frames = 0;
    int _passes = 0;          // full passes of the frame under way since its last restart
    int _lastFramePasses = 0; // those of the frame that ended last
    bool _keepPasses = false;
    std::vector<std::vector<Corvane::Color4fSSE>> _means;
};

// The server's own world host, which keeps the lighting it made last within the test's reach.
class WatchedWorldHost : public HLWorldHost
{
public:
    using HLWorldHost::HLWorldHost;
    std::unique_ptr<IHLLighting> CreateLighting(IHLFogMedium* fog) override
    {
        std::unique_ptr<IHLLighting> made = HLWorldHost::CreateLighting(fog);
        lighting = made.get();
        return made;
    }
    IHLLighting* lighting = nullptr;
};

// The server, started by the first test that asks for it and ended once the tests have run, as
// the program ends it: before the exit handlers, which would take the ray-tracing runtime's and
// the console's statics from under a frame still running (a test that ends by posting a change
// starts one). One render session of kWidth x kHeight; each scene begins with the host's sync,
// which empties the world.
class RenderServer
{
public:
    static constexpr int kWidth = 48;
    static constexpr int kHeight = 36;

    static RenderServer* Get()
    {
        RenderServer*& server = Current();
        if (!server) {
            static const bool ending = (::testing::AddGlobalTestEnvironment(new Ending()), true);
            (void)ending;
            server = new RenderServer();
        }
        EXPECT_TRUE(server->_ready) << "the render server did not start";
        return server->_ready ? server : nullptr;
    }

    ~RenderServer()
    {
        // The render thread stops before the recorder it calls goes; the server goes after it.
        if (_server)
            _server->CloseRenderSession();
        if (_recorder && _ready)
            Render()->UnRegisterNotifyCallback(_recorder.get());
    }

    Prismhost& Server() { return *_server; }
    HLTranslator* Translator() { return static_cast<HLTranslator*>(_server->GetTranslatorPlugin()); }
    Corvane::Render::MgrRender* Render() { return _server->GetMgrCorvane()->GetMgrRender(); }
    // The lighting of the session's host world.
    IHLLighting* Lighting() { return _worldHost ? _worldHost->lighting : nullptr; }
    void Post(IEvent* event) { _server->GetMgrEvents()->PostEvent(event); }

    // A new scene: the world emptied as a host's sync begins, the camera back at its default.
    void NewScene()
    {
        Post(new EventSyncBegin());
        Post(new EventUpdateCameraPosAndOrientation(Corvane::Vector3f(0, 0, 0), Corvane::Vector3f(0, 0, 1),
                                                    Corvane::Vector3f(5, 5, 5)));
    }

    // Renders one frame of `passes` full passes, the queued events applied before its first.
    bool RenderFrame(int passes, Picture& picture, bool keepPasses = false, int timeoutSeconds = 240)
    {
        _recorder->KeepPasses(keepPasses);
        Render()->SetMaxNumPasses(passes);
        const long before = _recorder->Frames();
        _server->RenderFrame(false);
        if (!_recorder->WaitForFrame(before, timeoutSeconds, passes))
            return false;
        std::vector<Corvane::Color4fSSE> pixels;
        if (!_recorder->Read(pixels))
            return false;
        picture.width = kWidth;
        picture.height = kHeight;
        picture.rgb.assign(pixels.size() * 3, 0.0f);
        for (size_t i = 0; i < pixels.size(); ++i) {
            picture.rgb[i * 3 + 0] = pixels[i].r;
            picture.rgb[i * 3 + 1] = pixels[i].g;
            picture.rgb[i * 3 + 2] = pixels[i].b;
        }
        picture.passes = keepPasses ? _recorder->PassEstimates() : std::vector<std::vector<float>>{};
        return true;
    }

private:
    static RenderServer*& Current()
    {
        static RenderServer* server = nullptr;
        return server;
    }
    // Ends the server after the last test (a repeated run starts another).
    class Ending : public ::testing::Environment
    {
    public:
        void TearDown() override
        {
            delete Current();
            Current() = nullptr;
        }
    };

    RenderServer()
    {
        PrismhostParts parts = _harness.Parts();
        parts.startRendering = nullptr;
        parts.createEvents = []() -> IMgrEvents* { return new MgrEvents(); };
        parts.createTranslator = [this]() -> IPrismhostTranslatorPlugin* {
            _worldHost = std::make_unique<WatchedWorldHost>(_server->GetMgrCorvane());
            HLTranslator::Parts translator;
            translator.worldHost = _worldHost.get();
            return new HLTranslator(translator);
        };
        _server = std::make_unique<Prismhost>(parts);
        if (!_harness.Init(*_server, {"--hexloft_session", "1"}) || !_server->InitRendering()) {
            Corvane::GetMgrConsole()->RemoveConsole(&_harness.console, false);
            return;
        }
        // The harness's console lives inside this object, which the process never deletes.
        Corvane::GetMgrConsole()->RemoveConsole(&_harness.console, false);
        RenderSessionParams params;
        params.width = kWidth;
        params.height = kHeight;
        params.fractionalPasses = 0;
        params.maxPasses = 4;
        params.toneOperator = "Linear";
        if (!_server->BeginRenderSession(params))
            return;
        // Every frame from its first full pass, the same number of passes each time.
        Render()->SetAdaptiveDegradationOn(false);
        Render()->SetMaxNumFractionalPasses(0);
        _recorder = std::make_unique<PassRecorder>(Render(), kWidth, kHeight);
        _ready = Render()->RegisterNotifyCallback(_recorder.get());
    }

    PrismhostTesting::Harness _harness;
    // Declared before the server, so that it outlives the translator that holds it.
    std::unique_ptr<WatchedWorldHost> _worldHost;
    std::unique_ptr<Prismhost> _server;
    std::unique_ptr<PassRecorder> _recorder;
    bool _ready = false;
};

// Where a world point lands on a picture seen from eye towards target with z up, worked out here by
// hand in the row convention (camera-to-world rows: right, up, back, eye), with the field of view
// across the picture's wider side. Pixel centres sit at half-integers; row 0 is the top.
struct Projector
{
    Corvane::Vector3f eye, right, up, forward;
    float tanHalf = 0.0f;
    int width = RenderServer::kWidth;
    int height = RenderServer::kHeight;

    Projector(const Corvane::Vector3f& eyeAt, const Corvane::Vector3f& target, float fieldOfView) : eye(eyeAt)
    {
        forward = Normalized(Corvane::Vector3f(target.x - eye.x, target.y - eye.y, target.z - eye.z));
        right = Normalized(forward.CrossProd(Corvane::Vector3f(0.0f, 0.0f, 1.0f)));
        up = right.CrossProd(forward);
        tanHalf = std::tan(fieldOfView * 0.5f);
    }
    bool Project(const Corvane::Vector3f& p, float& column, float& row) const
    {
        const Corvane::Vector3f d(p.x - eye.x, p.y - eye.y, p.z - eye.z);
        const float depth = d.DotProd(forward);
        if (depth <= 0.0f)
            return false;
        const float half = 0.5f * static_cast<float>(std::max(width, height));
        column = 0.5f * static_cast<float>(width) + d.DotProd(right) / (depth * tanHalf) * half;
        row = 0.5f * static_cast<float>(height) - d.DotProd(up) / (depth * tanHalf) * half;
        return true;
    }
    // The point of the plane z = 0 that the ray through a pixel's centre meets; false when it
    // looks up.
    bool Ground(int column, int row, Corvane::Vector3f& out) const
    {
        const float half = 0.5f * static_cast<float>(std::max(width, height));
        const float sx = (static_cast<float>(column) + 0.5f - 0.5f * static_cast<float>(width)) / half * tanHalf;
        const float sy = (0.5f * static_cast<float>(height) - static_cast<float>(row) - 0.5f) / half * tanHalf;
        const Corvane::Vector3f d(forward.x + right.x * sx + up.x * sy, forward.y + right.y * sx + up.y * sy,
                                  forward.z + right.z * sx + up.z * sy);
        if (!(d.z < 0.0f))
            return false;
        const float t = -eye.z / d.z;
        out = Corvane::Vector3f(eye.x + d.x * t, eye.y + d.y * t, 0.0f);
        return true;
    }
};

// What a host scene is made of, as the client's messages give it.

// Posts the events that the client's message of this type and payload becomes, as the RPC
// plug-in posts them; false when the parser refuses it.
inline bool PostMessage(RenderServer& server, uint32_t type, const std::vector<uint8_t>& payload)
{
    SceneMessages::ParseOutcome outcome =
        SceneMessages::Parse(type, payload.data(), static_cast<uint32_t>(payload.size()), SceneMessages::ParseContext{});
    if (!outcome.accepted)
        return false;
    for (std::unique_ptr<IEvent>& event : outcome.events)
        server.Post(event.release());
    return true;
}

// A mesh of triangles with one partition per entry of `partitions` (each a list of corner indices),
// every point with the normal given.
inline HostMesh MakeMesh(int meshId, const std::vector<Corvane::Vector3f>& points, const Corvane::Vector3f& normal,
                         const std::vector<std::vector<int32_t>>& partitions, uint32_t partitionFlags = 3,
                         const std::vector<int32_t>& frontMaterials = {})
{
    const int count = static_cast<int>(points.size());
    HostMesh mesh =
        EventPrimitiveMesh::Allocate(meshId, count, count, count, static_cast<int>(partitions.size()));
    for (int i = 0; i < count; ++i) {
        mesh.positions[i] = points[static_cast<size_t>(i)];
        mesh.normals[i] = normal;
        mesh.frontUVs[i] = mesh.backUVs[i] = Corvane::Vector3f(points[static_cast<size_t>(i)].x,
                                                               points[static_cast<size_t>(i)].y, 1.0f);
    }
    for (size_t p = 0; p < partitions.size(); ++p) {
        HostMeshPartition& partition = mesh.partitions[p];
        partition.flags = partitionFlags;
        partition.indexCount = static_cast<int32_t>(partitions[p].size());
        partition.indices = new int32_t[partitions[p].size()];
        for (size_t i = 0; i < partitions[p].size(); ++i)
            partition.indices[i] = partitions[p][i];
        if (p < frontMaterials.size())
            partition.frontMaterialId = partition.backMaterialId = frontMaterials[p];
    }
    return mesh;
}

// A square of side `size` in the plane z = 0 centred on (cx, cy), facing +z: two triangles, one
// partition.
inline HostMesh MakeSquare(int meshId, float cx, float cy, float size, int32_t materialId = 0)
{
    const float h = size * 0.5f;
    return MakeMesh(meshId,
                    {{cx - h, cy - h, 0.0f}, {cx + h, cy - h, 0.0f}, {cx + h, cy + h, 0.0f}, {cx - h, cy + h, 0.0f}},
                    {0.0f, 0.0f, 1.0f}, {{0, 1, 2, 0, 2, 3}}, 3, {materialId});
}

inline HostInstance MakeInstance(int instanceId, int meshId, int32_t materialId = 0,
                                 const Corvane::Vector3f& translation = Corvane::Vector3f(0, 0, 0))
{
    HostInstance instance;
    instance.instanceId = instanceId;
    instance.meshId = meshId;
    instance.materialId = materialId;
    instance.flags = HostInstance::kVisible | HostInstance::kCastsShadows | HostInstance::kReceivesShadows;
    instance.transform.m[3][0] = translation.x;
    instance.transform.m[3][1] = translation.y;
    instance.transform.m[3][2] = translation.z;
    return instance;
}

// A colour material as the client's message gives it: the colour's bytes (0x00BBGGRR) read as the
// message parser reads them.
inline HostMaterial MakeColourMaterial(int materialId, uint32_t colour, float alpha = 1.0f)
{
    const auto linear = [colour](int channel) { return SceneMessages::LinearisedChannel(colour, channel); };
    HostMaterial material;
    material.materialId = materialId;
    material.name = "Colour " + std::to_string(materialId);
    material.kind = HostMaterial::kColour;
    material.colour = Corvane::Color4f(linear(0), linear(1), linear(2), alpha);
    return material;
}

}
