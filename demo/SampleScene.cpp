/*
 * Builds and renders a small ray-traced scene, a sphere on a ground plane under sun and sky, by
 * way of the Beamkit wrapper. Build compiles and links the programs, makes the primitives with
 * their geometry and uniforms, and then prepares a cleared float attachment. Each RenderPass adds
 * to that attachment, and GetAccumulation exposes the sums. Objects are recorded in member lists
 * as soon as they are created, so _Destroy can release them even after a Build that stopped
 * halfway. Build must succeed before the first pass.
 */
#include "demo/SampleScene.h"

#include "beamkit_wrapper/BKBufferMapping.h"
#include "beamkit_wrapper/IBKBuffer.h"
#include "beamkit_wrapper/IBKFrameBuffer.h"
#include "beamkit_wrapper/IBKPrimitive.h"
#include "beamkit_wrapper/IBKProgram.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/Result.h"
#include "core/Vector.h"
#include "demo/DemoScenes.h"
#include "demo/SceneMesh.h"

#include <cmath>
#include <cstring>

namespace Corvane::Demo {

namespace {

// The scene in world units, y up: a unit sphere resting on the ground at the origin.
constexpr float kSphereRadius = 1.0f;
constexpr float kGroundHalfSize = 30.0f;
// Towards the sun: high on the left, a little towards the camera, so the lit side faces the
// camera and the shadow falls behind the sphere to the right.
const Vector3f kSunDirection = Vector3f(-0.55f, 0.75f, 0.35f).Normalized();
// The camera must not look straight up or down: _SetCamera crosses its direction with the y axis,
// which would give a zero vector.
const Vector3f kCameraPosition(0.0f, 1.35f, 4.6f);
const Vector3f kCameraTarget(0.25f, 0.7f, 0.0f);
constexpr float kVerticalFieldOfViewDegrees = 40.0f;
// The depth of the shadow rays a primary hit sends.
constexpr int kRayDepth = 2;

// Looks the name up in the program and sets the value on the primitive, so the program passed must
// be the one that primitive runs. A missing name is an error, not a silent skip, which catches a
// shader source that no longer matches this code.
template <class Value>
bool SetUniform(IBKPrimitive* primitive, IBKProgram* program, const char* name, const Value& value, Result& errors)
{
    const int location = program->GetLocationUniform(name);
    if (location < 0) {
        errors.Add("the program of %s declares no uniform %s", primitive->GetName().c_str(), name);
        return false;
    }
    if (!primitive->SetUniform(name, location, value)) {
        errors.Add("the runtime refused the uniform %s of %s", name, primitive->GetName().c_str());
        return false;
    }
    return true;
}

// The compile log without the line ends that would break the error line it goes into.
std::string Trimmed(std::string text)
{
    // Removes any run of line ends, in either style; the empty check must come first, as back()
    // needs a character.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

}

SceneSources SceneSources::BuiltIn()
{
    // The values are positional, so their order has to follow that of SceneSources.
    return {kRandomSource, kCameraFrameSource, kMeshVertexSource, kDiffuseSurfaceSource, kShadowAccumulatorSource,
            kSkyMissSource};
}

// The context is borrowed, not owned. It must outlive the scene, because the destructor releases
// the objects through it.
SampleScene::SampleScene(IBeamkitContext* context) : _pContext(context) {}

SampleScene::~SampleScene()
{
    _Destroy();
}

// Serves both the destructor and the start of Build. It leaves the lists empty and the pointers
// null, so a second call releases nothing twice.
void SampleScene::_Destroy()
{
    if (!_pContext)
        return;
    // Users before what they use: primitives hold programs and buffers, programs hold shaders.
    for (IBKPrimitive* primitive : _primitives)
        _pContext->DestroyIBKPrimitive(primitive);
    _primitives.clear();
    for (IBKProgram* program : _programs)
        _pContext->DestroyIBKProgram(program);
    _programs.clear();
    for (IBKShader* shader : _shaders)
        _pContext->DestroyIBKShader(shader);
    _shaders.clear();
    for (IBKBuffer* buffer : _buffers)
        _pContext->DestroyIBKBuffer(buffer);
    _buffers.clear();
    if (_pFrameBuffer)
        _pContext->DestroyIBKFrameBuffer(_pFrameBuffer);
    // The attachment and the named programs are only further pointers to objects released above or
    // held by the frame buffer, so they are reset and not destroyed on their own.
    _pFrameBuffer = nullptr;
    _pAttachment = nullptr;
    _pFrameProgram = nullptr;
    _pSurfaceProgram = nullptr;
    _pAccumulator = nullptr;
}

// Returns null on failure with the reasons in errors: first the compile messages, then a line that
// names the shader.
IBKShader* SampleScene::_Compile(IBKShader::Type type, const std::string& name, std::string source, Result& errors)
{
    IBKShader* shader = _pContext->CreateIBKShader(type);
    if (!shader) {
        errors.Add("the runtime made no shader for %s", name.c_str());
        return nullptr;
    }
    // Recorded before compiling, so a shader that fails to compile is still released by _Destroy.
    _shaders.push_back(shader);
    shader->SetName(name);
    // A separate log, so that each message can be trimmed before it joins the caller's errors.
    Result log;
    if (!shader->SetString(source, &log)) {
        for (const std::string& message : log.GetMessages())
            errors.Add(Trimmed(message));
        errors.Add("compiling the shader %s failed", name.c_str());
        return nullptr;
    }
    return shader;
}

// The shaders must already be compiled and non-null; Build checks each one before it gets here. As
// in _Compile, the new object is recorded before the step that can fail.
IBKProgram* SampleScene::_Link(const std::string& name, const std::vector<IBKShader*>& shaders, Result& errors)
{
    IBKProgram* program = _pContext->CreateIBKProgram();
    if (!program) {
        errors.Add("the runtime made no program for %s", name.c_str());
        return nullptr;
    }
    _programs.push_back(program);
    program->SetName(name);
    for (IBKShader* shader : shaders)
        program->AddShader(shader);
    // The wrapper logs the runtime's link log itself.
    if (!program->Link()) {
        errors.Add("linking the program %s failed", name.c_str());
        return nullptr;
    }
    return program;
}

// Leaves the new primitive bound and its program in use, which the geometry and uniform calls that
// follow in Build build on.
IBKPrimitive* SampleScene::_MakePrimitive(const std::string& name, IBKProgram* program, Result& errors)
{
    IBKPrimitive* primitive = _pContext->CreateIBKPrimitive();
    if (!primitive) {
        errors.Add("the runtime made no primitive for %s", name.c_str());
        return nullptr;
    }
    _primitives.push_back(primitive);
    primitive->SetName(name);
    primitive->Bind();
    // The wrapper leaves programs to the caller, as the scene entities do.
    bkUseProgram(program->GetBKProgram());
    return primitive;
}

// Makes a buffer of exactly the given size and copies the data in. The bind point for the mapping
// and the target for the final bind name the same kind of buffer in two forms, so callers must
// pass a matching pair.
IBKBuffer* SampleScene::_Upload(int bindPoint, int target, const void* data, std::size_t bytes, Result& errors)
{
    IBKBuffer* buffer = _pContext->CreateIBKBuffer();
    if (!buffer)
        return nullptr;
    _buffers.push_back(buffer);
    if (!buffer->Init(IBKBuffer::kUsage_StaticDraw, bytes)) {
        errors.Add("a geometry buffer of %zu bytes could not be made", bytes);
        return nullptr;
    }
    {
        // The mapping lives only in this inner block, so it has ended before the buffer is bound
        // for use.
        BKBufferMapping mapping(buffer, BKBufferMapping::kAccess_WriteOnly,
                                static_cast<BKBufferMapping::BindPoint>(bindPoint));
        if (!mapping.GetMap()) {
            errors.Add("a geometry buffer could not be mapped");
            return nullptr;
        }
        std::memcpy(mapping.GetMap(), data, bytes);
    }
    // Left bound: the attribute calls that follow read the buffer at this target.
    buffer->Bind(target);
    return buffer;
}

// Requires both attributes in the linked program. It uploads the index list once, then one array
// per attribute, and checks for runtime errors at the end, since the bk calls return nothing that
// is tested here.
bool SampleScene::_SetGeometry(IBKPrimitive* primitive, IBKProgram* program, const SceneMesh& mesh, Result& errors)
{
    const int position = program->GetLocationAttribute("a_Position");
    const int normal = program->GetLocationAttribute("a_Normal");
    if (position < 0 || normal < 0) {
        errors.Add("the program of %s lacks the attributes a_Position and a_Normal", primitive->GetName().c_str());
        return false;
    }
    primitive->Bind();
    // The count is the number of indices, not of triangles: two triangles would need 6.
    bkDrawVertexAttribIndices(BK_TRIANGLES, static_cast<BKsizei>(mesh.indices.size()));
    // Positions and normals share one index list, so the element buffer stays bound for both.
    if (!_Upload(BKBufferMapping::kBindPoint_ElementArray, BK_ELEMENT_ARRAY_BUFFER, mesh.indices.data(),
                 mesh.indices.size() * sizeof(std::uint32_t), errors))
        return false;
    const struct
    {
        // The entries refer to the mesh's own arrays, so nothing is copied before the upload.
        int location;
        const std::vector<float>& values;
    } attributes[] = {{position, mesh.positions}, {normal, mesh.normals}};
    for (const auto& attribute : attributes) {
        if (!_Upload(BKBufferMapping::kBindPoint_Array, BK_ARRAY_BUFFER, attribute.values.data(),
                     attribute.values.size() * sizeof(float), errors))
            return false;
        // Each vertex is three packed floats, hence a stride of 12 bytes from offset 0. The index
        // stride of 4 in the next call is the size of one std::uint32_t. Both must change if the
        // mesh types do.
        bkVertexAttribBuffer(attribute.location, 3, BK_FLOAT, BK_FALSE, 12, 0);
        bkVertexAttribIndicesBuffer(attribute.location, BK_UNSIGNED_INT, 4, 0);
    }
    if (_pContext->ErrorCheck()) {
        errors.Add("the runtime refused the geometry of %s", primitive->GetName().c_str());
        return false;
    }
    return true;
}

// Ground and sphere share one program, and the values are set per primitive, so each keeps its own
// albedo. _pAccumulator must exist by now, because its handle is one of the uniforms. The chain
// stops at the first uniform that fails.
bool SampleScene::_SetSurface(IBKPrimitive* primitive, float r, float g, float b, Result& errors)
{
    IBKProgram* program = _pSurfaceProgram;
    return SetUniform(primitive, program, "m_vAlbedo", Vector3f(r, g, b), errors) &&
           SetUniform(primitive, program, "m_vSunDirection", kSunDirection, errors) &&
           SetUniform(primitive, program, "m_vSunColor", Vector3f(1.35f, 1.25f, 1.1f), errors) &&
           SetUniform(primitive, program, "m_vSkyLight", Vector3f(0.3f, 0.38f, 0.52f), errors) &&
           SetUniform(primitive, program, "m_hAccumulator", _pAccumulator->GetHandle(), errors);
}

// Reads _width and _height, so Build must have stored them first; its size check also keeps the
// division by the height from meeting zero.
bool SampleScene::_SetCamera(Result& errors)
{
    IBKPrimitive* frame = _pContext->TheNullPrimitive();
    const Vector3f forward = Vector3f(kCameraTarget.x - kCameraPosition.x, kCameraTarget.y - kCameraPosition.y,
                                      kCameraTarget.z - kCameraPosition.z)
                                 .Normalized();
    // Forward cross the y axis points to the viewer's right; the second cross product gives an up
    // direction square to both, already of unit length.
    Vector3f right = forward.CrossProd(Vector3f(0.0f, 1.0f, 0.0f)).Normalized();
    Vector3f up = right.CrossProd(forward);
    // Half of 40 degrees gives tan 20 = 0.364. At 480x360 the half width is then 0.364 * 480 / 360
    // = 0.485.
    const float halfHeight = std::tan(kVerticalFieldOfViewDegrees * 0.5f * 3.14159265f / 180.0f);
    const float halfWidth = halfHeight * static_cast<float>(_width) / static_cast<float>(_height);
    // The lengths of right and up now carry the half extents of the view at distance 1, so no
    // separate field of view or aspect uniform is set.
    right = Vector3f(right.x * halfWidth, right.y * halfWidth, right.z * halfWidth);
    up = Vector3f(up.x * halfHeight, up.y * halfHeight, up.z * halfHeight);
    return SetUniform(frame, _pFrameProgram, "m_vCameraPosition", kCameraPosition, errors) &&
           SetUniform(frame, _pFrameProgram, "m_vCameraForward", forward, errors) &&
           SetUniform(frame, _pFrameProgram, "m_vCameraRight", right, errors) &&
           SetUniform(frame, _pFrameProgram, "m_vCameraUp", up, errors);
}

// Works in dependency order and returns false at the first failure, with the reason in errors.
// Whatever was made up to then stays recorded until the next Build or the destructor.
bool SampleScene::Build(int width, int height, const SceneSources& sources, Result& errors)
{
    // Comes before the size check, so even a refused size drops the previous scene, and RenderPass
    // then reports that nothing is built.
    _Destroy();
    if (width < 1 || height < 1) {
        errors.Add("the picture size %dx%d has no pixels", width, height);
        return false;
    }
    _width = width;
    _height = height;

    // The line break keeps the last line of one source from running into the first line of the
    // next.
    IBKShader* frame = _Compile(IBKShader::kType_Frame, "CameraFrame", sources.frame + "\n" + sources.random, errors);
    if (!frame || !(_pFrameProgram = _Link("Camera", {frame}, errors)))
        return false;
    IBKShader* vertex = _Compile(IBKShader::kType_Vertex, "MeshVertex", sources.vertex, errors);
    // Skipped without a vertex shader, so the single test of surface below covers both.
    IBKShader* surface = vertex ? _Compile(IBKShader::kType_Ray, "DiffuseSurface", sources.surface + "\n" + sources.random, errors)
                                : nullptr;
    if (!surface || !(_pSurfaceProgram = _Link("Diffuse", {surface, vertex}, errors)))
        return false;
    IBKShader* accumulator = _Compile(IBKShader::kType_Ray, "ShadowAccumulator", sources.accumulator, errors);
    IBKProgram* accumulatorProgram = accumulator ? _Link("Shadow Accumulator", {accumulator}, errors) : nullptr;
    if (!accumulatorProgram)
        return false;
    IBKShader* sky = _Compile(IBKShader::kType_Ray, "SkyMiss", sources.sky, errors);
    IBKProgram* skyProgram = sky ? _Link("Sky", {sky}, errors) : nullptr;
    if (!skyProgram)
        return false;

    // Programs the rays reach without geometry: the sky on a miss, the accumulator at the end of
    // an unblocked shadow ray.
    _pAccumulator = _MakePrimitive("Shadow Accumulator", accumulatorProgram, errors);
    // Chained like the shaders: without the accumulator there is no sky, and one test catches
    // either.
    IBKPrimitive* skyPrimitive = _pAccumulator ? _MakePrimitive("Sky", skyProgram, errors) : nullptr;
    if (!skyPrimitive || !SetUniform(skyPrimitive, skyProgram, "m_vHorizonColor", Vector3f(0.78f, 0.86f, 0.95f), errors) ||
        !SetUniform(skyPrimitive, skyProgram, "m_vZenithColor", Vector3f(0.22f, 0.42f, 0.82f), errors) ||
        !SetUniform(skyPrimitive, skyProgram, "m_vGroundColor", Vector3f(0.32f, 0.3f, 0.28f), errors))
        return false;

    // Made after the accumulator, whose handle _SetSurface passes to the surface program.
    IBKPrimitive* ground = _MakePrimitive("Ground", _pSurfaceProgram, errors);
    if (!ground || !_SetGeometry(ground, _pSurfaceProgram, MakeGroundQuad(0.0f, kGroundHalfSize), errors) ||
        !_SetSurface(ground, 0.5f, 0.48f, 0.44f, errors))
        return false;
    IBKPrimitive* sphere = _MakePrimitive("Sphere", _pSurfaceProgram, errors);
    // The centre is as high as the radius, so the lowest point touches y = 0, where the ground
    // lies.
    if (!sphere ||
        !_SetGeometry(sphere, _pSurfaceProgram, MakeSphere(0.0f, kSphereRadius, 0.0f, kSphereRadius, 48, 96), errors) ||
        !_SetSurface(sphere, 0.62f, 0.08f, 0.05f, errors))
        return false;

    // The frame program runs on the default primitive; its misses go to the sky.
    IBKPrimitive* framePrimitive = _pContext->TheNullPrimitive();
    // This primitive comes from the context and is not put in _primitives, so _Destroy leaves it
    // alone. It needs the sky's handle, which is why it is set up after the sky.
    framePrimitive->Bind();
    bkUseProgram(_pFrameProgram->GetBKProgram());
    if (!SetUniform(framePrimitive, _pFrameProgram, "m_hEnvironment", skyPrimitive->GetHandle(), errors) ||
        !_SetCamera(errors))
        return false;

    _pFrameBuffer = _pContext->CreateIBKFrameBuffer();
    if (!_pFrameBuffer->Init(width, height)) {
        errors.Add("the runtime made no frame buffer");
        return false;
    }
    // Added up pass after pass, one sample per pixel: no filter footprint.
    _pAttachment = _pFrameBuffer->CreateAttachment(0, IBKFrameBufferAttachment::kFormat_RGBA,
                                                   IBKFrameBufferAttachment::kDataType_Float, false,
                                                   IBKFrameBufferAttachment::kBlendMode_0, Color4f(0, 0, 0, 0));
    if (!_pAttachment) {
        errors.Add("an accumulation attachment of %dx%d pixels could not be made", width, height);
        return false;
    }
    // The one clear happens here, after the attachment exists. RenderPass never clears, so
    // starting the sum again takes a new Build.
    _pFrameBuffer->Bind();
    _pContext->SetViewport(0, 0, width, height);
    _pFrameBuffer->Clear();
    // A refused depth fails the build, as the primary ray and its shadow ray together need both
    // levels.
    if (!_pContext->SetRayDepthLimit(kRayDepth)) {
        errors.Add("the runtime does not trace rays to depth %d", kRayDepth);
        return false;
    }
    if (_pContext->ErrorCheck()) {
        errors.Add("the runtime refused the frame buffer");
        return false;
    }
    return true;
}

// Adds one pass to the attachment. Only a completed frame returns true; a stop and a failure both
// return false, with different messages.
bool SampleScene::RenderPass(int passIndex, Result& errors)
{
    if (!_pAttachment) {
        errors.Add("the scene is not built");
        return false;
    }
    // Set before rendering, so that the frame program sees the number of the pass it is about to
    // trace.
    if (!SetUniform(_pContext->TheNullPrimitive(), _pFrameProgram, "m_iPassIndex", passIndex, errors))
        return false;
    // Bound again on each pass, so a frame buffer bound elsewhere in between does not receive the
    // samples.
    _pFrameBuffer->Bind();
    switch (_pContext->RenderFrame()) {
    case IBeamkitContext::kRenderFrame_Rendered:
        return true;
    case IBeamkitContext::kRenderFrame_Stopped:
        errors.Add("pass %d was stopped", passIndex);
        return false;
    default:
        errors.Add("rendering pass %d failed", passIndex);
        return false;
    }
}

// Gives the running sums, not averages: four floats per pixel, which ResolveAccumulation can
// divide by their weight. Null while there is no attachment. The pointer should not be kept across
// a Build, which releases the attachment behind it.
const float* SampleScene::GetAccumulation()
{
    return _pAttachment ? reinterpret_cast<const float*>(_pAttachment->GetClientBuffer()) : nullptr;
}

}
