#pragma once

// A host world rendering through the real SDK, set up in the order the translator's render session
// uses: the session, the auto-focus sub-render, the world (camera, lighting, default materials),
// the frame buffer's attachments. Small frames and few passes: the pictures are judged by region
// means, not by pixels.

#include "server/engine/host/HLWorldHost.h"
#include "server/engine/host/tests/HostSdk.h"
#include "server/engine/translator/HLTranslatorSdk.h"
#include "server/engine/world/HLWorld.h"
#include "textures/MgrTextures.h"

#include "core/Color.h"
#include "core/Vector.h"
#include "render/pipeline/IFrameBuffer.h"
#include "render/pipeline/IRendererControl.h"
#include "render/pipeline/MgrRender.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace HostTesting {

constexpr uint32_t kShownInstance = HLWorld::kVisible | HLWorld::kCastsShadows | HLWorld::kReceivesShadows;

// Counts the frames the render thread ends.
class FrameWatch : public Corvane::Render::IRendererControlNotifyCallback
{
public:
    void PreRenderFrame() override {}
    void PostRenderFrame() override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++frames;
        changed.notify_all();
    }
    void PreRenderPass(bool, int) override {}
    void PostRenderPass(int, double, double) override {}
    bool PreSubRender(int) override { return true; }
    void PostSubRender(int, double, double) override {}

    std::mutex lock;
    std::condition_variable changed;
    int frames = 0;
};

// One rendered frame of "o_color", un-premultiplied, rows from the top.
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<float> rgba;

    Corvane::Vector3f At(int column, int row) const
    {
        const size_t i = (static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column)) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
    // The mean over the square of (2 r + 1)² pixels about a point, clipped to the frame.
    Corvane::Vector3f Mean(float column, float row, int r = 1) const
    {
        Corvane::Vector3f sum(0.0f, 0.0f, 0.0f);
        int n = 0;
        const int c0 = static_cast<int>(std::floor(column));
        const int r0 = static_cast<int>(std::floor(row));
        for (int y = r0 - r; y <= r0 + r; ++y)
            for (int x = c0 - r; x <= c0 + r; ++x)
                if (x >= 0 && y >= 0 && x < width && y < height) {
                    sum = sum + At(x, y);
                    ++n;
                }
        return n ? sum * (1.0f / static_cast<float>(n)) : sum;
    }
};

inline float Luminance(const Corvane::Vector3f& c)
{
    return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
}

// A square of side `size` in the plane z = 0 from (x0, y0), facing +z, u along x and v along y;
// one partition with the given flags (bit 0 casts, bit 1 receives) and the instance's materials.
inline HLMeshArrays Square(float x0, float y0, float size, int32_t flags = 3)
{
    HLMeshArrays a;
    a.positions = {x0, y0, 0, x0 + size, y0, 0, x0 + size, y0 + size, 0, x0, y0 + size, 0};
    a.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    a.frontUVQ = {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    a.backUVQ = a.frontUVQ;
    a.partitions.push_back({0, 0, flags, {0, 1, 2, 0, 2, 3}});
    return a;
}

// A sphere of radius `radius` about the origin from `rings` x `segments` corners.
inline HLMeshArrays Sphere(float radius, int rings = 16, int segments = 24)
{
    HLMeshArrays a;
    const float pi = 3.14159265f;
    std::vector<float> positions, normals, uvq;
    for (int i = 0; i <= rings; ++i) {
        const float theta = pi * static_cast<float>(i) / static_cast<float>(rings);
        for (int j = 0; j <= segments; ++j) {
            const float phi = 2.0f * pi * static_cast<float>(j) / static_cast<float>(segments);
            const float n[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
            for (int k = 0; k < 3; ++k) {
                positions.push_back(radius * n[k]);
                normals.push_back(n[k]);
            }
            uvq.insert(uvq.end(), {static_cast<float>(j) / segments, static_cast<float>(i) / rings, 1});
        }
    }
    a.positions = positions;
    a.normals = normals;
    a.frontUVQ = uvq;
    a.backUVQ = a.frontUVQ;
    std::vector<int32_t> indices;
    const int row = segments + 1;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const int p = i * row + j;
            // Counter-clockwise seen from outside.
            indices.insert(indices.end(), {p, p + row, p + row + 1, p, p + row + 1, p + 1});
        }
    HLMeshPartition partition{0, 0, 3, indices};
    a.partitions.push_back(std::move(partition));
    return a;
}

inline std::array<float, 16> Translation(float x, float y, float z)
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

inline HLMaterialValues Colour(float r, float g, float b, float alpha = 1.0f)
{
    HLMaterialValues values;
    values.name = "colour";
    values.colour = {r, g, b, alpha};
    return values;
}

// The render session with its world. Check `ok` (the session is there) before using it.
class HostRender
{
public:
    HostRender(int width, int height) : _width(width), _height(height)
    {
        _runtime = Runtime();
        if (!_runtime || !LoadMaterialLibrary(_runtime))
            return;
        _render = _runtime->GetMgrRender();
        if (_render->HasRenderSession())
            return;
        if (!_render->OpenRenderSession(width, height, Corvane::Render::IView::kRenderStyle_MultiPass,
                                        Corvane::Render::IView::kAFStyle_None, nullptr))
            return;
        _sessionOpen = true;
        // The process's texture manager serves one context, whichever server of the test process
        // bound it first: this scene's textures go into its own.
        if (!_textures.Init(_runtime->GetBeamkitContext()))
            return;
        _host = std::make_unique<HLWorldHost>(_runtime, &_textures);
        _sdk = std::make_unique<HLTranslatorSdk>(_runtime, _host.get());
        std::string error;
        if (!_sdk->SetUpAutoFocus(error)) {
            ADD_FAILURE() << error;
            return;
        }
        world = std::make_unique<HLWorld>();
        if (!world->Init(_host.get(), nullptr))
            return;
        _sdk->AddFrameBufferAttachments();
        _render->SetSamplesPerPixelPerPass(1);
        _render->SetAFSamplerStyle(Corvane::Render::IView::kAFStyle_None);
        if (!_render->RegisterNotifyCallback(&_watch))
            return;
        _watching = true;
        ok = true;
    }

    ~HostRender()
    {
        if (_render && _sessionOpen) {
            _render->ShutdownRenderer();
            if (_watching)
                _render->UnRegisterNotifyCallback(&_watch);
        }
        world.reset();
        _textures.Shutdown();
        if (_sdk)
            _sdk->DestroyAutoFocus();
        if (_render && _sessionOpen)
            _render->CloseRenderSession();
    }

    HostRender(const HostRender&) = delete;
    HostRender& operator=(const HostRender&) = delete;

    Corvane::Image::MgrTextures& Textures() { return _textures; }

    // Looks straight down from `height` above (x, y) with +y up in the picture and the horizontal
    // angle 2 atan(halfWidth / height): the plane z = 0 shows x in [x - halfWidth, x + halfWidth].
    void LookDown(float x, float y, float height, float halfWidth)
    {
        _eye = Corvane::Vector3f(x, y, height);
        _target = Corvane::Vector3f(x, y, 0.0f);
        _up = Corvane::Vector3f(0.0f, 1.0f, 0.0f);
        _tanHalf = halfWidth / height;
        ASSERT_TRUE(world->SetCameraPosAndOrientation(_eye, _target, _up));
        ASSERT_TRUE(world->SetFieldOfView(2.0f * std::atan(_tanHalf)));
    }

    // The picture position of a point, for the camera of LookDown (square frames).
    void Project(const Corvane::Vector3f& p, float& column, float& row) const
    {
        const float depth = _eye.z - p.z;
        column = 0.5f * static_cast<float>(_width) * (1.0f + (p.x - _eye.x) / (depth * _tanHalf));
        row = 0.5f * static_cast<float>(_height) * (1.0f - (p.y - _eye.y) / (depth * _tanHalf));
    }

    Corvane::Vector3f MeanAt(const Picture& picture, const Corvane::Vector3f& p, int r = 1) const
    {
        float column = 0.0f, row = 0.0f;
        Project(p, column, row);
        return picture.Mean(column, row, r);
    }

    // Renders one frame of `passes` passes and reads it; false when the frame does not end.
    bool Render(int passes, Picture& picture)
    {
        if (!ok)
            return false;
        _render->SetAdaptiveDegradationOn(false);
        _render->SetMaxNumFractionalPasses(0);
        _render->SetMaxNumPasses(passes);
        int mark = 0;
        {
            std::lock_guard<std::mutex> guard(_watch.lock);
            mark = _watch.frames;
        }
        if (!_render->RenderFrame(false))
            return false;
        {
            std::unique_lock<std::mutex> guard(_watch.lock);
            if (!_watch.changed.wait_for(guard, std::chrono::seconds(300), [&] { return _watch.frames > mark; }))
                return false;
        }
        // A frame whose graph did not compile ends too, in error, with nothing drawn.
        if (_render->GetRenderState() == Corvane::Render::IRendererControl::kState_Error) {
            ADD_FAILURE() << "the frame ended in error";
            return false;
        }
        Corvane::Render::IFrameBuffer* frameBuffer = _render->GetFrameBuffer();
        if (!frameBuffer)
            return false;
        const size_t count = static_cast<size_t>(_width) * static_cast<size_t>(_height);
        std::vector<Corvane::Color4fSSE> pixels(count);
        if (!frameBuffer->ReadPixels("o_color", pixels.data(), nullptr))
            return false;
        picture.width = _width;
        picture.height = _height;
        picture.rgba.assign(count * 4, 0.0f);
        for (size_t i = 0; i < count; ++i) {
            const Corvane::Color4fSSE& c = pixels[i];
            const float scale = c.a > 0.0f ? 1.0f / c.a : 0.0f;
            picture.rgba[i * 4 + 0] = c.r * scale;
            picture.rgba[i * 4 + 1] = c.g * scale;
            picture.rgba[i * 4 + 2] = c.b * scale;
            picture.rgba[i * 4 + 3] = c.a > 0.0f ? 1.0f : 0.0f;
        }
        return true;
    }

    MgrCorvane* Sdk() const { return _runtime; }

    bool ok = false;
    std::unique_ptr<HLWorld> world;

private:
    int _width;
    int _height;
    MgrCorvane* _runtime = nullptr;
    Corvane::Render::MgrRender* _render = nullptr;
    bool _sessionOpen = false;
    bool _watching = false;
    Corvane::Image::MgrTextures _textures;
    std::unique_ptr<HLWorldHost> _host;
    std::unique_ptr<HLTranslatorSdk> _sdk;
    FrameWatch _watch;
    Corvane::Vector3f _eye{0.0f, 0.0f, 1.0f};
    Corvane::Vector3f _target{0.0f, 0.0f, 0.0f};
    Corvane::Vector3f _up{0.0f, 1.0f, 0.0f};
    float _tanHalf = 1.0f;
};

}
