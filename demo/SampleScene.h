#pragma once

#include "beamkit_wrapper/IBKShader.h"

#include <string>
#include <vector>

namespace Corvane {

class IBeamkitContext;
class IBKBuffer;
class IBKFrameBuffer;
class IBKFrameBufferAttachment;
class IBKPrimitive;
class IBKProgram;
class Result;

namespace Demo {

struct SceneMesh;

// The BKSL sources of the scene's programs. `random` (the hash the frame and surface programs
// declare and call) is placed after each of those, so their own line numbers stay as written.
struct SceneSources
{
    std::string random;
    std::string frame;
    std::string vertex;
    std::string surface;
    std::string accumulator;
    std::string sky;

    // The programs compiled into the demo.
    static SceneSources BuiltIn();
};

// A red sphere on a grey ground under a sky, seen through a perspective camera, made through the
// wrapper in the context current on this thread. Each pass adds one jittered sample per pixel to
// the accumulation attachment; its alpha counts the samples. Everything made here is destroyed
// with the scene, so the context must still be current then.
class SampleScene
{
public:
    explicit SampleScene(IBeamkitContext* context);
    ~SampleScene();
    SampleScene(const SampleScene&) = delete;
    SampleScene& operator=(const SampleScene&) = delete;

    // False with the reasons in errors (a compile failure carries the runtime's log).
    bool Build(int width, int height, const SceneSources& sources, Result& errors);
    // passIndex counts from 0; it seeds the jitter, so every pass samples other points.
    bool RenderPass(int passIndex, Result& errors);
    // RGBA floats, rows from the top; null before a successful Build.
    const float* GetAccumulation();
    int GetWidth() const { return _width; }
    int GetHeight() const { return _height; }

protected:
    IBKShader* _Compile(IBKShader::Type type, const std::string& name, std::string source, Result& errors);
    IBKProgram* _Link(const std::string& name, const std::vector<IBKShader*>& shaders, Result& errors);
    IBKPrimitive* _MakePrimitive(const std::string& name, IBKProgram* program, Result& errors);
    bool _SetGeometry(IBKPrimitive* primitive, IBKProgram* program, const SceneMesh& mesh, Result& errors);
    IBKBuffer* _Upload(int bindPoint, int target, const void* data, std::size_t bytes, Result& errors);
    bool _SetSurface(IBKPrimitive* primitive, float r, float g, float b, Result& errors);
    bool _SetCamera(Result& errors);
    void _Destroy();

    IBeamkitContext* _pContext;
    int _width = 0;
    int _height = 0;
    std::vector<IBKShader*> _shaders;
    std::vector<IBKProgram*> _programs;
    std::vector<IBKPrimitive*> _primitives;
    std::vector<IBKBuffer*> _buffers;
    IBKProgram* _pFrameProgram = nullptr;
    IBKProgram* _pSurfaceProgram = nullptr;
    IBKPrimitive* _pAccumulator = nullptr;
    IBKFrameBuffer* _pFrameBuffer = nullptr;
    IBKFrameBufferAttachment* _pAttachment = nullptr;
};

}
}
