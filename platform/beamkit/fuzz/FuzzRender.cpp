// Renders small frames of scenes decoded from the fuzzer's bytes: programs (the fuzzed text, or
// built-in programs where a text is missing or does not link), meshes with fuzzed transforms,
// vertices, indices, draw counts and offsets, uniform values that become ray origins, directions
// and intervals, the ray-depth limit, the filter, stops and destroys from another thread. Every
// frame must end with a defined status, and a scene rendered by one worker and by three must
// give the same picture bit for bit.
//
// Input: a byte giving the length of the scene parameters that follow, then the frame, surface
// and miss programs' texts separated by 0x01 bytes. Each frame is bounded in time by a watchdog that stops it; programs whose
// uniforms would take more than a small amount of memory are replaced by the built-in ones.

#include "api/Context.h"
#include "beamkit/bk.h"
#include "fuzz/FuzzBytes.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using beamkit::fuzz::Bytes;

// Applies to each frame, not the whole run. A frame stopped at this limit counts as interrupted,
// so its picture is not compared.
constexpr auto kFrameTimeLimit = std::chrono::milliseconds(250);
// Program charges 16 words for every uniform array element whatever its type, so 4096 elements in
// total still pass and 4097 (65552 words) do not.
constexpr std::size_t kMaxUniformWords = std::size_t{1} << 16;
constexpr std::size_t kMaxSourceBytes = 8192;

// Shoots parallel rays: every pixel shares m_vDir, and only the origin moves, by -1 to 1 in x and
// y across the viewport. A sample at the centre has p = 0.5, so its ray starts at m_vOrigin
// itself. m_iMode picks which of the three emit calls is exercised; the uniform names must match
// those Build sets.
const char* const kFrameProgram =
    "uniform primitive m_hEnvironment;\nuniform primitive m_hTarget;\n"
    "uniform vec3 m_vOrigin;\nuniform vec3 m_vDir;\nuniform float m_fTMin;\nuniform float m_fTMax;\nuniform int m_iMode;\n"
    "rayattribute vec3 color;\n"
    "void setup()\n{\n\tbk_OutputRayCount = 1;\n}\n"
    "void main()\n{\n"
    "\tvec2 p = ((bk_SamplePosition-vec2(bk_Viewport.x, bk_Viewport.y))/vec2(bk_Viewport.z, bk_Viewport.w));\n"
    "\tvec3 o = (m_vOrigin+vec3(((p.x*2.0)-1.0), (1.0-(p.y*2.0)), 0.0));\n"
    "\tcolor = vec3(1.0);\n"
    "\taccumulate(0, vec4(0.0, 0.0, 0.0, 1.0));\n"
    "\tif ((m_iMode==1))\n\t\tbkEmitPrefixRay(o, m_vDir, m_fTMin, m_fTMax, m_hTarget, m_hEnvironment);\n"
    "\telse if ((m_iMode==2))\n\t\tbkEmitShadowRay(o, m_vDir, m_fTMin, m_fTMax, m_hTarget);\n"
    "\telse\n\t\tbkEmitRay(o, m_vDir, m_fTMin, m_fTMax, m_hEnvironment);\n"
    "}\n";

// Emits two rays per hit, matching the count in setup(), so the work can double at each bounce
// until the depth limit cuts it off. The hit is accumulated before color is halved, so only what
// follows is dimmed.
const char* const kSurfaceProgram =
    "varying vec3 Normal;\nuniform vec4 m_vA;\nuniform vec3 m_vB;\nuniform primitive m_hTarget;\n"
    "rayattribute vec3 color;\n"
    "void setup()\n{\n\tbk_OutputRayCount[0] = 2;\n}\n"
    "void main()\n{\n"
    "\taccumulate(0, (m_vA*vec4(color, 1.0)));\n"
    "\tcolor = (color*0.5);\n"
    "\tbkEmitShadowRay(bk_HitPosition, m_vB, 0.001, 100.0, m_hTarget);\n"
    "\tbkEmitRay(bk_HitPosition, (reflect(bk_RayDirection, Normal)+m_vB), 0.001, 100.0);\n"
    "}\n";

// Also writes direction and distance to output 1, which gives the second attachment something to
// compare.
const char* const kMissProgram =
    "rayattribute vec3 color;\nuniform vec4 m_vA;\n"
    "void setup()\n{\n}\n"
    "void main()\n{\n\taccumulate(0, (vec4(color, 0.0)+m_vA));\n\taccumulate(1, vec4(bk_RayDirection, bk_HitDistance));\n}\n";

const char* const kVertexProgram =
    "attribute vec3 a_Position;\nattribute vec3 a_Normal;\ntransformed normalized varying vec3 Normal;\n"
    "void main()\n{\n\tNormal = a_Normal;\n\tbk_Position = vec4(a_Position,1.0);\n}\n";

// Values that sit on the tracer's limits, or far past them.
const float kValues[] = {0.0f, 1.0f, -1.0f, 0.5f, 5.0f, -5.0f, 1e-6f, 1e-30f, 1e9f, 1.5e9f, 1e12f, 1e13f, 1e17f, 1e18f,
                         2e18f, 1e20f, -1e30f, std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                         std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};

// Half of the first bytes pick from the table, a quarter give a tame number and a quarter give raw
// bits. Byte 45 picks entry 45 % 21 = 3, which is 0.5. Once the input has run out the byte is 0
// and the result is 0.0.
float Value(Bytes& in)
{
    const std::uint8_t b = in.Byte();
    if (b < 128)
        return kValues[b % std::size(kValues)];
    // The second byte maps to -4 up to just under 4 in steps of 1/32: 160 gives (160 - 128) / 32 =
    // 1.
    if (b < 192)
        return static_cast<float>(static_cast<int>(in.Byte()) - 128) / 32.0f;
    return in.RawFloat();
}

struct MeshParams
{
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    BKsizei drawCount = 0;
    // Byte offsets into the uploaded buffers, not element counts. They are not checked against the
    // buffer sizes here.
    BKintptr positionOffset = 0, indexOffset = 0, normalOffset = 0;
    bool normals = true, visible = true, occluder = true, clockwise = false;
    float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float colour[4] = {1, 0, 0, 0};
    float bounce[3] = {0, 0, 1};
};

// Holds everything a render depends on and is not changed after Decode, so two renders of it
// differ only in the arguments given to Render.
struct Scene
{
    int width = 4, height = 4;
    int depthLimit = 2;
    bool filter = false;
    bool stopFirst = false;
    bool destroyDuring = false;
    int destroyAfterMs = 0;
    bool compareWorkers = false;
    int mode = 0;
    // The pixel subset: a stride with offsets, and a mask of maskW x maskH (none when 0) whose
    // texels are fuzzed too.
    int stride = 1, offsetX = 0, offsetY = 0;
    int maskW = 0, maskH = 0;
    std::vector<float> mask;
    float origin[3] = {0, 0, 5}, direction[3] = {0, 0, -1}, tmin = 0.0f, tmax = 100.0f;
    float sky[4] = {0, 0, 1, 0};
    std::vector<MeshParams> meshes;
    std::string frame, surface, miss; // empty: the built-in program
};

// Splits the input first, then reads the parameters. For the bytes 2, a, b, 'F', 0x01, 'S' the
// parameters are a and b, the frame text is "F", the surface text is "S" and the miss text is
// empty. The length byte is clamped to what is left, and an empty input is not dereferenced.
Scene Decode(const std::uint8_t* data, std::size_t size)
{
    const std::size_t paramBytes = size ? std::min<std::size_t>(data[0], size - 1) : 0;
    std::vector<std::string> sections(1, std::string(reinterpret_cast<const char*>(data) + (size ? 1 : 0), paramBytes));
    sections.emplace_back();
    for (std::size_t i = 1 + paramBytes; i < size; ++i) {
        // Once the miss text has begun no further section opens, so later 0x01 bytes stay in that
        // text as ordinary characters.
        if (data[i] == 0x01 && sections.size() < 4)
            sections.emplace_back();
        else
            sections.back() += static_cast<char>(data[i]);
    }
    // Texts that the input did not reach become empty strings, which select the built-in programs
    // and keep the indexing below in range.
    sections.resize(4);
    Scene s;
    // The reader points into sections[0], so that string must stay alive and unmodified until the
    // last read.
    Bytes in(reinterpret_cast<const std::uint8_t*>(sections[0].data()), sections[0].size());
    // From here the order of reads is the input format: a read added or removed in the middle
    // shifts the meaning of every later byte in inputs already saved.
    s.width = 1 + in.Byte() % 16;
    s.height = 1 + in.Byte() % 16;
    const std::uint8_t flags = in.Byte();
    s.filter = flags & 1;
    s.stopFirst = flags & 2;
    s.destroyDuring = flags & 4;
    s.compareWorkers = flags & 8;
    s.destroyAfterMs = in.Byte() % 16;
    s.depthLimit = in.Byte() % 9;
    s.mode = in.Byte() % 3;
    for (float& v : s.origin)
        v = Value(in);
    for (float& v : s.direction)
        v = Value(in);
    s.tmin = Value(in);
    s.tmax = Value(in);
    for (float& v : s.sky)
        v = Value(in);
    const int meshes = in.Byte() % 4;
    for (int m = 0; m < meshes; ++m) {
        MeshParams p;
        // Each mesh starts as a quad 1.8 wide, centred at x = -1, 0 or 1, so neighbours overlap.
        // The last corner lies at z = -0.5, which tilts the second triangle out of the plane of
        // the first.
        const float x = static_cast<float>(m) - 1.0f;
        p.positions = {x - 0.9f, -0.9f, 0, x + 0.9f, -0.9f, 0, x + 0.9f, 0.9f, 0, x - 0.9f, 0.9f, -0.5f};
        const int extra = in.Byte() % 4;
        for (int k = 0; k < extra * 3; ++k)
            p.positions.push_back(Value(in));
        p.indices = {0, 1, 2, 0, 2, 3};
        const int more = in.Byte() % 4;
        // Indices run from 0 to 9 while the mesh has only 4 to 7 vertices, so some point past the
        // vertex data on purpose.
        for (int k = 0; k < more * 3; ++k)
            p.indices.push_back(in.Byte() % 10);
        const std::uint8_t draw = in.Byte();
        // Below 200 the count covers all indices or leaves out one or two triangles: with 6
        // indices, draw = 1 gives 3 and draw = 2 gives 0. It cannot go negative, as there are at
        // least 6 indices. From 200 up it is 0 to 39, which may exceed the 15 indices possible or
        // split a triangle.
        p.drawCount = draw < 200 ? static_cast<BKsizei>(p.indices.size() - (draw % 3 == 0 ? 0 : 3 * (draw % 3))) : draw % 40;
        // Zero is listed three times so that half the picks leave the data aligned. 12 skips one
        // vertex, 44 leaves only 4 bytes of a four-vertex buffer, and 1000 lies beyond any buffer
        // built here.
        const BKintptr offsets[] = {0, 0, 0, 12, 44, 1000};
        p.positionOffset = in.Pick(offsets);
        p.indexOffset = in.Pick(offsets);
        p.normalOffset = in.Pick(offsets);
        const std::uint8_t mflags = in.Byte();
        // These three flags are inverted so that a zero byte, as read after the input ends, gives
        // an ordinary visible mesh with normals.
        p.normals = !(mflags & 1);
        p.visible = !(mflags & 2);
        p.occluder = !(mflags & 4);
        p.clockwise = mflags & 8;
        switch (in.Byte() % 4) {
        case 0: break;
        case 1:
            for (float& v : p.transform)
                v = Value(in);
            break;
        case 2:
            p.transform[0] = Value(in);
            p.transform[5] = Value(in);
            p.transform[10] = Value(in);
            break;
        default:
            // k + k / 3 visits 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14. Elements 3, 7, 11 and 15
            // keep their identity values, so the matrix stays affine, with entries from -2 to just
            // under 2.
            for (int k = 0; k < 12; ++k)
                p.transform[k + k / 3] = static_cast<float>(static_cast<int>(in.Byte()) - 128) / 64.0f;
            break;
        }
        for (float& v : p.colour)
            v = Value(in);
        for (float& v : p.bounce)
            v = Value(in);
        s.meshes.push_back(std::move(p));
    }
    s.stride = 1 + in.Byte() % 5;
    // The offsets are reduced by the stride just read, so they are always below it; the stride is
    // at least 1, so the remainder is defined.
    s.offsetX = in.Byte() % s.stride;
    s.offsetY = in.Byte() % s.stride;
    // The low bit turns the mask on and the next four bits give its width: m = 7 gives 1 + 3 = 4.
    // The mask's size is independent of the frame's, and its texels are 0 or 1.
    if (const std::uint8_t m = in.Byte(); m & 1) {
        s.maskW = 1 + (m >> 1) % 16;
        s.maskH = 1 + in.Byte() % 16;
        s.mask.resize(static_cast<std::size_t>(s.maskW * s.maskH));
        for (float& v : s.mask)
            v = static_cast<float>(in.Byte() & 1);
    }
    s.frame = sections[1].substr(0, kMaxSourceBytes);
    s.surface = sections[2].substr(0, kMaxSourceBytes);
    s.miss = sections[3].substr(0, kMaxSourceBytes);
    return s;
}

// A linked program from `text`, or from `fallback` when the text is empty, does not link, or
// declares uniforms that would make every frame copy a large uniform image.
BKprogram Program(BKenum type, const std::string& text, const char* fallback, bool withVertex)
{
    for (const std::string& source : {text, std::string(fallback)}) {
        if (source.empty())
            continue;
        BKprogram program = bkCreateProgram();
        BKshader shader = bkCreateShader(type);
        const char* chars = source.data();
        // The length is passed explicitly because fuzzed text may contain zero bytes, which would
        // otherwise cut it short.
        const BKint length = static_cast<BKint>(source.size());
        bkShaderSource(shader, 1, &chars, &length);
        bkCompileShader(shader);
        bkAttachShader(program, shader);
        if (withVertex) {
            BKshader vertex = bkCreateShader(BK_VERTEX_SHADER);
            bkShaderSource(vertex, 1, &kVertexProgram, nullptr);
            bkCompileShader(vertex);
            bkAttachShader(program, vertex);
        }
        bkLinkProgram(program);
        BKint linked = 0;
        bkGetProgramiv(program, BK_LINK_STATUS, &linked);
        std::size_t words = 0;
        // Reads the uniform list from the object behind the handle, so this cast depends on
        // BKprogram pointing at an api::Program.
        for (const auto& u : reinterpret_cast<const beamkit::api::Program*>(program)->uniforms)
            words += static_cast<std::size_t>(u.arraySize) * 16;
        if (linked && words <= kMaxUniformWords)
            return program;
    }
    return nullptr;
}

// The uniform call receives only a location, so callers must have made `program` current with
// bkUseProgram first.
void Set4(BKprogram program, const char* name, const float* v)
{
    bkUniform4fv(bkGetUniformLocation(program, name), 1, v);
}

// Leaves the new buffer bound. Build relies on that, since the attribute calls after it name no
// buffer.
BKbuffer Upload(BKenum target, const void* data, std::size_t bytes)
{
    BKbuffer b = nullptr;
    bkGenBuffers(1, &b);
    bkBindBuffer(target, b);
    bkBufferData(target, static_cast<BKsizeiptr>(bytes), data, BK_STATIC_DRAW);
    return b;
}

// Builds the scene in the current context; the attachments' pixels live in `images`.
void Build(const Scene& s, std::vector<std::vector<float>>& images)
{
    BKframebuffer framebuffer = nullptr;
    bkGenFramebuffers(1, &framebuffer);
    bkBindFramebuffer(BK_FRAMEBUFFER, framebuffer);
    // The textures below are given these vectors' memory, so the inner vectors must not be resized
    // while the context lives. The picture is later compared straight from here, with no
    // read-back.
    images.assign(2, std::vector<float>(static_cast<std::size_t>(s.width * s.height * 4), 0.0f));
    for (int i = 0; i < 2; ++i) {
        BKtexture t = nullptr;
        bkGenTextures(1, &t);
        bkBindTexture(BK_TEXTURE_2D, t);
        bkPixelStorei(BK_CLIENT_STORAGE, 1);
        bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, s.width, s.height, 0, BK_RGBA, BK_FLOAT, images[static_cast<std::size_t>(i)].data());
        bkPixelStorei(BK_CLIENT_STORAGE, 0);
        bkFramebufferTexture2D(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0 + static_cast<BKenum>(i), BK_TEXTURE_2D, t, 0);
    }
    bkViewport(0, 0, s.width, s.height);
    bkFrameParameter1i(BK_RAY_DEPTH_LIMIT, s.depthLimit);
    bkFrameParameter1i(BK_PIXEL_STRIDE, s.stride);
    bkFrameParameter1i(BK_PIXEL_OFFSET_X, s.offsetX);
    bkFrameParameter1i(BK_PIXEL_OFFSET_Y, s.offsetY);
    // Adding a third entry may reallocate the outer vector, but the inner vectors are moved and
    // keep their heap memory, so the pointers already given to the two attachments stay valid.
    if (!s.mask.empty()) {
        // Read in place at every frame: the mask lives with the attachments.
        images.push_back(s.mask);
        BKtexture t = nullptr;
        bkGenTextures(1, &t);
        bkBindTexture(BK_TEXTURE_2D, t);
        bkPixelStorei(BK_CLIENT_STORAGE, 1);
        bkTexImage2D(BK_TEXTURE_2D, 0, BK_LUMINANCE, s.maskW, s.maskH, 0, BK_LUMINANCE, BK_FLOAT, images.back().data());
        bkPixelStorei(BK_CLIENT_STORAGE, 0);
        bkFrameParameterTexture(BK_PIXEL_MASK, t);
    }
    // Only attachment 0 is filtered; attachment 1 keeps unfiltered output, so both paths run in
    // the same frame.
    if (s.filter) {
        const float table[4] = {1.0f, 0.5f, 0.5f, 0.25f};
        bkFrameParameter1f(BK_FILTER_RADIUS, 1.5f);
        bkFrameParameter1i(BK_FILTER_TABLE_SIZE, 2);
        bkFrameParameterfv(BK_FILTER_TABLE, table);
        bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0, BK_ATTACHMENT_FILTER, 1);
    }

    // Both primitives are made before the meshes and the frame program because those refer to them
    // through uniforms. They share one program and the sky colour.
    BKprimitive miss = 0, target = 0;
    bkGenPrimitives(1, &miss);
    bkGenPrimitives(1, &target);
    BKprogram missProgram = Program(BK_RAY_SHADER, s.miss, kMissProgram, false);
    for (BKprimitive p : {miss, target}) {
        bkBindPrimitive(BK_PRIMITIVE, p);
        bkUseProgram(missProgram);
        Set4(missProgram, "m_vA", s.sky);
    }

    BKprogram surface = Program(BK_RAY_SHADER, s.surface, kSurfaceProgram, true);
    for (const MeshParams& m : s.meshes) {
        BKprimitive p = 0;
        bkGenPrimitives(1, &p);
        bkBindPrimitive(BK_PRIMITIVE, p);
        bkUseProgram(surface);
        bkDrawVertexAttribIndices(BK_TRIANGLES, m.drawCount);
        Upload(BK_ELEMENT_ARRAY_BUFFER, m.indices.data(), m.indices.size() * 4);
        Upload(BK_ARRAY_BUFFER, m.positions.data(), m.positions.size() * 4);
        const BKint position = bkGetAttribLocation(surface, "a_Position");
        bkVertexAttribBuffer(position, 3, BK_FLOAT, BK_FALSE, 12, m.positionOffset);
        bkVertexAttribIndicesBuffer(position, BK_UNSIGNED_INT, 4, m.indexOffset);
        if (m.normals) {
            const BKint normal = bkGetAttribLocation(surface, "a_Normal");
            // No separate normal buffer exists: normals are read from the positions, at their own
            // offset. Their indices start at byte 0 rather than at indexOffset, so a corner's
            // normal and position can come from different vertices.
            bkVertexAttribBuffer(normal, 3, BK_FLOAT, BK_FALSE, 12, m.normalOffset);
            bkVertexAttribIndicesBuffer(normal, BK_UNSIGNED_INT, 4, 0);
        }
        bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, m.transform);
        bkPrimitiveParameter1i(BK_PRIMITIVE, BK_PRIMITIVE_VISIBLE, m.visible ? 1 : 0);
        bkPrimitiveParameter1i(BK_PRIMITIVE, BK_PRIMITIVE_OCCLUDER, m.occluder ? 1 : 0);
        bkFrontFace(m.clockwise ? BK_CW : BK_CCW);
        Set4(surface, "m_vA", m.colour);
        bkUniform3fv(bkGetUniformLocation(surface, "m_vB"), 1, m.bounce);
        bkUniformp(bkGetUniformLocation(surface, "m_hTarget"), target);
    }

    BKprogram frame = Program(BK_FRAME_SHADER, s.frame, kFrameProgram, false);
    // Unbinds the last mesh, so that the frame program and its uniforms are not applied to it.
    bkBindPrimitive(BK_PRIMITIVE, 0);
    bkUseProgram(frame);
    bkUniformp(bkGetUniformLocation(frame, "m_hEnvironment"), miss);
    bkUniformp(bkGetUniformLocation(frame, "m_hTarget"), target);
    bkUniform3fv(bkGetUniformLocation(frame, "m_vOrigin"), 1, s.origin);
    bkUniform3fv(bkGetUniformLocation(frame, "m_vDir"), 1, s.direction);
    bkUniform1f(bkGetUniformLocation(frame, "m_fTMin"), s.tmin);
    bkUniform1f(bkGetUniformLocation(frame, "m_fTMax"), s.tmax);
    bkUniform1i(bkGetUniformLocation(frame, "m_iMode"), s.mode);
}

// Stops (or destroys) a context from another thread: a stop when the frame outlives the time
// limit, a destroy after `destroyAfter` when asked for.
class Watchdog
{
public:
    Watchdog(BKcontext context, bool destroy, std::chrono::milliseconds destroyAfter)
    {
        // Started in the constructor body, when the mutex, condition and flags already exist. The
        // lambda keeps `this`, so the object must stay where it is until the thread is joined.
        _thread = std::thread([this, context, destroy, destroyAfter] {
            std::unique_lock lock(_mutex);
            // The predicate covers a Finish that comes before the wait begins, and spurious
            // wake-ups. False means the time ran out with the frame still not called off.
            if (_wake.wait_for(lock, destroy ? destroyAfter : kFrameTimeLimit, [this] { return _done; }))
                return;
            // The lock is still held during the stop or destroy, so a Finish arriving then waits
            // for the call to return.
            _fired = true;
            if (destroy)
                BeamkitDestroyContext(context);
            else
                BeamkitStopContext(context);
        });
    }
    ~Watchdog() { Finish(); }
    // Calls off what has not happened yet; whether the stop or destroy was sent.
    bool Finish()
    {
        if (_thread.joinable()) {
            {
                std::lock_guard lock(_mutex);
                _done = true;
            }
            _wake.notify_all();
            _thread.join();
        }
        // Read without the lock, which is fine after the join: the thread has ended. A second
        // call, such as the destructor's, skips the join and returns the same answer.
        return _fired;
    }

private:
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _done = false;
    bool _fired = false;
    std::thread _thread;
};

// Render traps on any status not listed here, so a new status code in the API has to be added.
bool KnownCode(BKenum e)
{
    switch (e) {
    case BK_NO_ERROR: case BK_INVALID_ENUM: case BK_INVALID_VALUE: case BK_INVALID_OPERATION: case BK_OUT_OF_MEMORY:
    case BK_FRAME_STOPPED:
        return true;
    default:
        return false;
    }
}

struct Outcome
{
    // The status of the last frame rendered, not of the first one that failed.
    BKenum error = BK_NO_ERROR;
    bool interrupted = false; // stopped by the watchdog or on purpose: no picture to compare
    std::vector<std::vector<float>> images;
};

Outcome Render(const Scene& s, int threads, bool allowDestroy)
{
    Outcome out;
    // Name and value pairs, ended by a zero.
    const BKint64 attributes[] = {BK_CONTEXT_THREADS, threads, 0};
    BKcontext context = BeamkitCreateContext(attributes, nullptr, nullptr);
    if (!context || !BeamkitSetCurrentContext(context))
        __builtin_trap();
    Build(s, out.images);
    // Also clears the pending error, so that the status read after a frame is not one left over
    // from Build.
    bkGetError(); // refusals while building are the API's business, not this target's
    if (s.stopFirst) {
        BeamkitStopContext(context);
        out.interrupted = true;
    }
    const bool destroy = allowDestroy && s.destroyDuring;
    bool destroyed = false;
    // The second frame reuses the same context and images, which exercises whatever state the
    // first left behind. It is skipped once the context has been destroyed.
    for (int frame = 0; frame < 2 && !destroyed; ++frame) {
        Watchdog watchdog(context, destroy, std::chrono::milliseconds(s.destroyAfterMs));
        bkRenderFrame();
        out.error = bkGetError();
        // Must come before the next frame and before the context is torn down below, so that no
        // late stop or destroy reaches them.
        const bool fired = watchdog.Finish();
        if (!KnownCode(out.error))
            __builtin_trap();
        // A watchdog that fired counts even if the frame reported no error, because the stop may
        // have landed at any point and the picture cannot be relied on.
        out.interrupted = out.interrupted || fired || out.error == BK_FRAME_STOPPED;
        destroyed = destroy && fired;
    }
    // The context goes before `out` does, as its textures use the memory of out.images.
    BeamkitSetCurrentContext(nullptr);
    BeamkitDestroyContext(context);
    return out;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Scene scene = Decode(data, size);
    // A comparing run uses one worker and never destroys the context midway, whatever
    // destroyDuring says; other runs use two workers and allow it.
    const Outcome first = Render(scene, scene.compareWorkers ? 1 : 2, !scene.compareWorkers);
    if (!scene.compareWorkers || first.interrupted)
        return 0;
    const Outcome second = Render(scene, 3, false);
    if (second.interrupted)
        return 0;
    // The same scene gives the same picture and status whatever the number of workers.
    if (second.error != first.error)
        __builtin_trap();
    // Compares bits, not values: equal NaN patterns match, while 0.0 and -0.0 differ. Both
    // outcomes were built from the same scene, so the image counts and sizes agree.
    for (std::size_t i = 0; i < first.images.size(); ++i)
        if (std::memcmp(first.images[i].data(), second.images[i].data(), first.images[i].size() * sizeof(float)) != 0)
            __builtin_trap();
    return 0;
}
