#pragma once

// Renders one frame of a context: the default primitive's frame program once per viewport pixel,
// then generation after generation of the rays it and the programs it reaches emit, tile by tile
// over a pool of workers. Each tile keeps its rays, shading and accumulation to itself; the
// contributions that spill over tile borders are merged in tile order afterwards, so the picture
// does not depend on the number of workers. The attachments change only when the whole frame
// has run: a stopped frame leaves them as they were.

#include "rt/Delivery.h"
#include "platform/os/HugePages.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace beamkit::api {
class Context;
struct Program;
struct Texture;
}

namespace beamkit::vm {
struct Program;
}

namespace beamkit::rt {

class HitTables;
class Scene;
class WorkerPool;
struct WorkerScratch;

// What bk_InvocationKind reads.
enum InvocationKind : std::int32_t { kHit = 0, kMiss = 1, kUnoccluded = 2, kOccluded = 3, kDirect = 4, kFrame = 5 };

enum class FrameResult { Done, Stopped, Failed };

class Renderer
{
public:
    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    FrameResult Render(api::Context& context, std::string& error);

    // The compiled form of a linked program (made once per link); null with `error` set when the
    // program cannot run.
    std::shared_ptr<const vm::Program> Compiled(const api::Program& program, std::string& error);

    const Scene& SceneState() const { return *_scene; }
    const HitTables& HitTableState() const { return *_hitTables; }
    // How many primitives the last frame walked (the live ones).
    std::size_t FramePrimitives() const { return _setupIds.size(); }
    // How many programs' lowered code the renderer keeps (the live ones that have rendered).
    std::size_t CompiledPrograms() const { return _compiled.size(); }
    // Setup images the last frame's primitives hold, each shared by every primitive it fits.
    std::size_t SetupImagesHeld() const { return _setupImagesHeld; }
    // Runs of a program's init and setup since the renderer was made.
    std::uint64_t SetupRuns() const { return _setupRuns; }
    // Where an attachment's staging of the last frame starts; null before its first frame.
    const float* Staging(int attachment) const
    {
        const auto i = static_cast<std::size_t>(attachment);
        return i < _staging.size() && !_staging[i].empty() ? _staging[i].data() : nullptr;
    }

    // Fills level 0 of `texture` with `rgba` on the frame's workers: progressive rendering clears
    // whole attachments at the start of every frame, and its first passes are short.
    void Clear(const api::Context& context, api::Texture& texture, const float rgba[4]);
    // The same over the pixels of the grid of `stride` from (offsetX, offsetY).
    void ClearSubset(const api::Context& context, api::Texture& texture, const float rgba[4], int stride,
                     int offsetX, int offsetY);

private:
    void EnsurePool(const api::Context& context);

    struct CompiledEntry
    {
        std::uint64_t generation = 0;
        std::shared_ptr<const vm::Program> program;
        std::string error;
        std::vector<char> attributesUsed; // per attribute of the program: fetched at hits
    };

    std::unique_ptr<Scene> _scene;
    std::unique_ptr<HitTables> _hitTables; // after the scene: they hold its meshes
    std::unique_ptr<WorkerPool> _pool;
    std::vector<std::unique_ptr<WorkerScratch>> _scratch; // one per worker of the pool
    std::map<const api::Program*, CompiledEntry> _compiled;
    std::map<std::string, int> _payloadWords; // ray attribute "name:type" -> first payload word
    int _payloadSize = 0;
    // Picture-sized: on huge pages a context that ends gives them back at a few hundred pages
    // instead of tens of thousands, on the thread that ends it (the host window's).
    std::vector<std::vector<float, Corvane::Os::HugePageAllocator<float>>> _staging;
    // Setup images of the last frame's primitives (their ids in _setupIds), reused while the
    // program, the uniform values and the uniform blocks' buffers stay the same. Primitives with
    // the same three (the parts of one material) share one image: a model of ten thousand parts
    // in a few materials holds a few images, not one of some 4 KB per part, and runs setup once
    // per image.
    struct SetupImage
    {
        std::shared_ptr<const vm::Program> program;
        std::vector<std::uint32_t> uniforms;
        std::vector<std::pair<const void*, std::uint64_t>> blocks;
        std::vector<std::uint32_t> image;
        Delivery delivery; // as setup declared it (no payload word yet)
    };
    std::vector<std::shared_ptr<const SetupImage>> _setupImages;
    std::vector<std::uint32_t> _setupIds;
    std::size_t _setupImagesHeld = 0;
    std::uint64_t _setupRuns = 0;
};

}
