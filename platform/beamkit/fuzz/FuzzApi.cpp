// Drives the C interface with call sequences decoded from the fuzzer's bytes: hostile handles
// (null, stale, foreign, garbage), NaN and huge values, calls in any order. The runtime must
// answer each with an error, never a crash. Arrays the interface reads are always as large as
// the call says, as a correct caller's would be.

#include "beamkit/bk.h"
#include "fuzz/FuzzBytes.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using beamkit::fuzz::Bytes;

// Decodes the input into at most 400 calls on one context. A byte selects one of 32 operations,
// and further input selects its arguments from tables that mix valid, boundary and wrong values.
// Handles that calls produce are kept in Pools and picked again by later operations, so objects
// meet in combinations no normal caller would build. Results are not compared with anything: a run
// fails only by crashing or by tripping a sanitizer. The context is made and destroyed within each
// run, so its objects do not carry over to the next input.
const BKenum kBufferTargets[] = {BK_ARRAY_BUFFER, BK_ELEMENT_ARRAY_BUFFER, BK_PIXEL_PACK_BUFFER, BK_PIXEL_UNPACK_BUFFER,
                                 BK_UNIFORM_BLOCK_BUFFER, 0, 0x1234};
// The last entry is a buffer target and not a binding query, so a valid constant of the wrong kind
// is tried as well.
const BKenum kBindingQueries[] = {BK_ARRAY_BUFFER_BINDING, BK_ELEMENT_ARRAY_BUFFER_BINDING, BK_PIXEL_PACK_BUFFER_BINDING,
                                  BK_PIXEL_UNPACK_BUFFER_BINDING, BK_UNIFORM_BLOCK_BUFFER_BINDING, BK_ARRAY_BUFFER};
// Beyond ordinary sizes there are a negative one, the largest value, which overflows as soon as
// anything is added to it, and 2 to the power 41, far more than an allocation should be able to
// deliver.
const BKsizeiptr kSizes[] = {0, 1, 12, 16, 64, 4096, -1, std::numeric_limits<BKsizeiptr>::max(), BKsizeiptr{1} << 41};
const BKenum kAccess[] = {BK_READ_ONLY, BK_WRITE_ONLY, BK_READ_WRITE, 0};
const BKint kLocations[] = {-1, 0, 1, 2, 3, 5, 8, 4095, 4096, -2, std::numeric_limits<BKint>::max()};
// The maximum of 8 is relied on further down, where arrays of handles hold exactly eight entries.
// A larger count here needs larger arrays there.
const BKsizei kCounts[] = {0, 1, 2, 3, 8, -1};
const float kFloats[] = {0.0f, 1.0f, -1.5f, 0.4f, 1e30f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
const BKenum kFormats[] = {0, BK_LUMINANCE, BK_RGB, BK_RGBA, 0x1906};
const BKenum kTypes[] = {0, BK_UNSIGNED_BYTE, BK_FLOAT, BK_UNSIGNED_SHORT};
// Sizes up to 16 can be backed by real pixels. With 2 to the power 20 on both sides the texel
// count is 2 to the power 40, which does not fit in 32 bits.
const BKsizei kTextureSizes[] = {0, 1, 2, 3, 16, -1, 1 << 20};
const BKenum kShaderTypes[] = {BK_RAY_SHADER, BK_VERTEX_SHADER, BK_FRAME_SHADER, BK_PREFIX_RAY_SHADER, 0x10202};
// The first source stands alone. The second calls f with only a prototype and the third defines
// it, so those two must be attached together before the call can resolve. The fourth is the vertex
// stage. Their uniforms carry the names that the lookup operation asks for.
const char* const kSources[] = {
    "uniform int m_i;\nuniform float m_a[4];\nuniform sampler2D m_s;\nuniform primitive m_p;\n"
    "uniformblock B\n{\n\tvec4 a[1];\n};\nvoid setup()\n{\n\tbk_OutputRayCount = 1;\n}\nvoid main()\n{\n}\n",
    "rayattribute vec3 color;\nuniform vec3 m_v;\nuniform mat4 m_m;\nuniform bvec2 m_b;\nvoid f();\n"
    "void setup()\n{\n\tbk_OutputRayCount[0] = 1;\n}\nvoid main()\n{\n\tf();\n}\n",
    "rayattribute vec3 color;\nuniform vec3 m_v;\nvoid f()\n{\n\tcolor = m_v;\n}\n",
    "attribute vec3 a_Position;\nattribute vec3 a_Normal;\ntransformed normalized varying vec3 Normal;\n"
    "void main()\n{\n\tNormal = a_Normal;\n\tbk_Position = vec4(a_Position,1.0);\n}\n",
};

// Slots start as zero, so before anything is created a pick yields a null handle. Deletions often
// work on a copied handle, which leaves the old value in its slot to be used again as a stale one.
struct Pools
{
    std::array<BKbuffer, 6> buffers{};
    std::array<BKtexture, 6> textures{};
    std::array<BKshader, 6> shaders{};
    std::array<BKprogram, 4> programs{};
    std::array<BKframebuffer, 3> framebuffers{};
    // These names are passed as integers, so PickHandle, which casts an address to a handle, is
    // not used for them. Each place that needs a bad one writes the number itself.
    std::array<BKprimitive, 6> primitives{};
};

// One byte decides everything. If its remainder by 16 is 15, the result is an invented address, so
// 31 gives 0x101F; this happens for one byte value in sixteen. Otherwise the byte selects a slot,
// so 20 with six slots gives slot 2, which may be null, live or stale.
template <class T, std::size_t N>
T PickHandle(Bytes& in, const std::array<T, N>& pool)
{
    const std::uint8_t b = in.Byte();
    if (b % 16 == 15)
        return reinterpret_cast<T>(std::uintptr_t{0x1000} + b); // garbage, never dereferenced
    return pool[b % N];
}

// Memory the runtime may keep using (client storage): it must outlive every context.
alignas(64) float g_scratch[64 * 64 * 4];

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Bytes in(data, size);
    static const BKint64 kAttributes[] = {9, 1, 6, 1, 10, 1, 12, 1, 0};
    BKcontext context = BeamkitCreateContext(kAttributes, nullptr, nullptr);
    if (!context || !BeamkitSetCurrentContext(context))
        return 0;
    Pools p;
    // The cap bounds the time a long input can take. The end of the input is tested only between
    // operations, so one that has begun still asks for bytes after the data has run out.
    for (int op = 0; op < 400 && !in.Empty(); ++op) {
        // Clears what an earlier operation left behind, such as the NaN values written for the
        // filter table. Textures that use client storage may still refer to this memory, so their
        // contents can change here too.
        for (float& f : g_scratch)
            f = 0.5f;
        switch (in.Byte() % 32) {
        case 0: bkGenBuffers(1, &p.buffers[in.Byte() % p.buffers.size()]); break;
        case 1: { BKbuffer b = PickHandle(in, p.buffers); bkDeleteBuffers(1, &b); break; }
        // C++ leaves the order of evaluating arguments open, so which input feeds the target and
        // which the handle depends on the compiler. A saved input may replay differently under
        // another one.
        case 2: bkBindBuffer(in.Pick(kBufferTargets), PickHandle(in, p.buffers)); break;
        case 3: {
            const BKsizeiptr s = in.Pick(kSizes);
            // Data is passed only for sizes from 1 to 4096, well within the 65536 bytes of the
            // scratch block. For other sizes the test stops early, no byte is used and the pointer
            // is null.
            bkBufferData(in.Pick(kBufferTargets), s, (s > 0 && s <= 4096 && in.Byte() % 2) ? g_scratch : nullptr,
                         in.Byte() % 2 ? BK_STATIC_DRAW : 0x1234);
            break;
        }
        // The offset may be anything in the table, but the size is cut to 4096 so that the source
        // is long enough. Negative sizes pass through unchanged.
        case 4: bkBufferSubData(in.Pick(kBufferTargets), in.Pick(kSizes), std::min<BKsizeiptr>(in.Pick(kSizes), 4096), g_scratch); break;
        case 5: {
            // The mapping is left open on purpose of later operations: unmapping is a separate
            // one, so deletes, uploads and frames can arrive while the buffer is still mapped.
            auto* m = static_cast<unsigned char*>(bkMapBuffer(in.Pick(kBufferTargets), in.Pick(kAccess)));
            if (m)
                m[0] = in.Byte(); // every mappable buffer has at least one byte
            break;
        }
        case 6: bkUnmapBuffer(in.Pick(kBufferTargets)); break;
        case 7: bkGetBuffer(in.Pick(kBindingQueries)); bkGetBufferParameterString(in.Pick(kBufferTargets), BK_BUFFER_NAME); break;
        case 8: {
            BKprimitive& slot = p.primitives[in.Byte() % p.primitives.size()];
            // Creation is about twice as likely as deletion, so the pool tends to fill. Creating
            // into a used slot drops the old name from the pool, and that object then stays until
            // the context is destroyed.
            if (in.Byte() % 3)
                bkGenPrimitives(1, &slot);
            else
                bkDeletePrimitives(1, &slot);
            break;
        }
        case 9: bkBindPrimitive(in.Byte() % 8 ? BK_PRIMITIVE : 0, in.Byte() % 8 ? p.primitives[in.Byte() % p.primitives.size()] : 0xFFFFFFF0u); break;
        case 10: {
            const BKenum pnames[] = {BK_PRIMITIVE_VISIBLE, BK_PRIMITIVE_OCCLUDER, BK_PRIMITIVE_ANIMATION_HINT, 0x10103};
            const BKint values[] = {0, 1, 2, BK_ANIMATION_HINT_DYNAMIC, BK_ANIMATION_HINT_STATIC, -1};
            // Parameter and value are picked independently, so a value that suits one parameter is
            // also tried on the others.
            bkPrimitiveParameter1i(BK_PRIMITIVE, in.Pick(pnames), in.Pick(values));
            break;
        }
        case 11: {
            float m[16];
            for (float& f : m)
                f = in.Pick(kFloats);
            bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, in.Byte() % 8 ? m : nullptr);
            bkFrontFace(in.Byte() % 2 ? BK_CW : 0x905);
            bkPrimitiveParameterString(BK_PRIMITIVE, BK_PRIMITIVE_NAME, in.Byte() % 2 ? "name" : nullptr);
            break;
        }
        case 12: {
            const BKint location = in.Pick(kLocations);
            switch (in.Byte() % 4) {
            case 0: bkVertexAttribBuffer(location, in.Byte() % 6, in.Byte() % 2 ? BK_FLOAT : BK_INT, BK_FALSE, in.Pick(kCounts), 0); break;
            case 1: bkVertexAttribIndicesBuffer(location, in.Byte() % 2 ? BK_UNSIGNED_INT : BK_FLOAT, 4, in.Pick(kCounts)); break;
            case 2: bkVertexAttrib3f(location, in.Pick(kFloats), 0, 0); break;
            // Counts are multiplied by three to give whole triangles, from 0 to 24, and -3 for the
            // negative entry.
            default: bkDrawVertexAttribIndices(in.Byte() % 2 ? BK_TRIANGLES : 5, in.Pick(kCounts) * 3); break;
            }
            break;
        }
        case 13: {
            BKtexture& slot = p.textures[in.Byte() % p.textures.size()];
            if (in.Byte() % 3)
                bkGenTextures(1, &slot);
            else
                bkDeleteTextures(1, &slot);
            break;
        }
        case 14: bkBindTexture(in.Byte() % 8 ? BK_TEXTURE_2D : 0, PickHandle(in, p.textures)); bkGetTexture(BK_TEXTURE_BINDING_2D); break;
        case 15: {
            // Set before the upload so that it applies to the image that follows, which may then
            // go on using the scratch block in place of a copy.
            bkPixelStorei(BK_CLIENT_STORAGE, in.Byte() % 3);
            const BKenum format = in.Pick(kFormats);
            const BKsizei w = in.Pick(kTextureSizes), h = in.Pick(kTextureSizes);
            // Pixels only when the scratch block holds the whole image.
            const bool fits = w >= 0 && h >= 0 && w <= 16 && h <= 16;
            bkTexImage2D(BK_TEXTURE_2D, in.Byte() % 8 ? 0 : 1, static_cast<BKint>(format), w, h, 0, format, in.Pick(kTypes),
                         fits && in.Byte() % 2 ? g_scratch : nullptr);
            break;
        }
        case 16: {
            const BKenum pnames[] = {BK_TEXTURE_MIN_FILTER, BK_TEXTURE_MAG_FILTER, BK_TEXTURE_WRAP_S, BK_TEXTURE_WRAP_T, 0x2804};
            const BKint values[] = {BK_NEAREST, BK_LINEAR, BK_LINEAR_MIPMAP_LINEAR, BK_REPEAT, BK_CLAMP_TO_EDGE, 0};
            bkTexParameteri(BK_TEXTURE_2D, in.Pick(pnames), in.Pick(values));
            bkGenerateMipmap(in.Byte() % 8 ? BK_TEXTURE_2D : 0);
            break;
        }
        case 17: {
            BKframebuffer& slot = p.framebuffers[in.Byte() % p.framebuffers.size()];
            if (in.Byte() % 3)
                bkGenFramebuffers(1, &slot);
            else
                bkDeleteFramebuffers(1, &slot);
            // The handle to bind is picked anew, so it need not be the one just created or
            // deleted.
            bkBindFramebuffer(BK_FRAMEBUFFER, PickHandle(in, p.framebuffers));
            break;
        }
        case 18: {
            // The remainder reaches two attachments past the last valid one, so both edges of the
            // range are tried.
            const BKenum attachment = BK_COLOR_ATTACHMENT0 + in.Byte() % (BK_MAX_COLOR_ATTACHMENTS + 2);
            bkFramebufferTexture2D(BK_FRAMEBUFFER, attachment, BK_TEXTURE_2D, PickHandle(in, p.textures), in.Byte() % 8 ? 0 : 1);
            const BKint values[] = {0, 1, 2, BK_BLEND_ADD, BK_BLEND_MAX, BK_BLEND_MAX + 1};
            bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, attachment, in.Byte() % 2 ? BK_ATTACHMENT_FILTER : BK_ATTACHMENT_BLEND_MODE, in.Pick(values));
            bkGetFramebuffer(BK_FRAMEBUFFER_BINDING);
            break;
        }
        case 19: {
            bkClearColor(in.Pick(kFloats), in.Pick(kFloats), in.Pick(kFloats), in.Pick(kFloats));
            const BKbitfield masks[] = {BK_COLOR_BUFFER_BIT, BK_COLOR_ATTACHMENT0_BIT, BK_COLOR_ATTACHMENT0_BIT << 15, 1, 0};
            bkClear(in.Pick(masks));
            // Width and height come from the count table and are at most 8, which keeps a frame
            // rendered with this viewport short.
            bkViewport(in.Byte(), in.Byte(), in.Pick(kCounts), in.Pick(kCounts));
            break;
        }
        case 20: {
            const BKenum pnames[] = {BK_RAY_DEPTH_LIMIT, BK_FILTER_TABLE_SIZE, BK_FILTER_RADIUS, BK_FILTER_TABLE, 0x10304};
            const BKint values[] = {0, 1, 8, 12, 32, 33, 64, 65, -1};
            bkFrameParameter1i(in.Pick(pnames), in.Pick(values));
            bkFrameParameter1f(in.Pick(pnames), in.Pick(kFloats));
            // About one value in 64 is special and the rest are 1. Each of the 4096 elements asks
            // for a byte, so this operation uses up most inputs on its own.
            for (int i = 0; i < 64 * 64; ++i)
                g_scratch[i] = in.Byte() % 64 ? 1.0f : in.Pick(kFloats);
            // A parameter is picked separately for each call, so the table may be set before its
            // size or after a refused one. Even 65 by 65 values, 4225 floats, would stay within
            // the scratch block.
            bkFrameParameterfv(in.Pick(pnames), g_scratch);
            BKint v = 0;
            bkGetFrameParameteriv(in.Pick(pnames), &v);
            break;
        }
        case 21: {
            const BKenum pnames[] = {BK_MAX_RAY_DEPTH, BK_MAX_FILTER_TABLE_SIZE, BK_STAT_FRAMES_RENDERED, BK_STAT_RAYS_TRACED,
                                     BK_STAT_LAST_FRAME_MS, BK_STAT_SAMPLES_PER_PIXEL, BK_DIFFERENTIALS_ENABLED, 0};
            // There is one variable for each result type, so every query can be asked through a
            // getter of another type without writing past its target.
            BKint i = 0;
            BKint64 l = 0;
            float f = 0;
            double d = 0;
            BKboolean b = 0;
            bkGetIntegerv(in.Pick(pnames), in.Byte() % 8 ? &i : nullptr);
            bkGetLongv(in.Pick(pnames), &l);
            bkGetFloatv(in.Pick(pnames), &f);
            bkGetDoublev(in.Pick(pnames), &d);
            bkGetBooleanv(in.Pick(pnames), &b);
            bkGetString(in.Byte() % 2 ? BK_VERSION : 0);
            break;
        }
        case 22: {
            BKshader& slot = p.shaders[in.Byte() % p.shaders.size()];
            if (in.Byte() % 3)
                slot = bkCreateShader(in.Pick(kShaderTypes));
            else
                bkDeleteShader(PickHandle(in, p.shaders));
            break;
        }
        case 23: {
            const std::string text = in.Byte() % 4 ? std::string(in.Pick(kSources)) : in.Text(200);
            const char* strings[] = {text.c_str()};
            const BKint lengths[] = {static_cast<BKint>(text.size())};
            // Source, name, compile and query each pick their own shader, so a compile can meet
            // one without source and a query one that was never compiled. Without lengths the text
            // is read up to its first NUL, so random text containing one may be taken shorter.
            bkShaderSource(PickHandle(in, p.shaders), 1, strings, in.Byte() % 2 ? lengths : nullptr);
            bkShaderString(PickHandle(in, p.shaders), BK_SHADER_NAME, "s");
            bkCompileShader(PickHandle(in, p.shaders));
            BKint status = 0;
            bkGetShaderiv(PickHandle(in, p.shaders), BK_COMPILE_STATUS, &status);
            bkGetShaderString(PickHandle(in, p.shaders), in.Byte() % 2 ? BK_SHADER_LOG : BK_SHADER_SOURCE);
            break;
        }
        case 24: {
            BKprogram& slot = p.programs[in.Byte() % p.programs.size()];
            switch (in.Byte() % 5) {
            case 0: slot = bkCreateProgram(); break;
            case 1: bkDeleteProgram(PickHandle(in, p.programs)); break;
            case 2: bkAttachShader(PickHandle(in, p.programs), PickHandle(in, p.shaders)); break;
            case 3: bkDetachShader(PickHandle(in, p.programs), PickHandle(in, p.shaders)); break;
            default: {
                // The program linked here has whatever shaders earlier operations attached, which
                // may be none, duplicates or ones not compiled. The status and the log may be read
                // from another program.
                bkLinkProgram(PickHandle(in, p.programs));
                BKint status = 0;
                bkGetProgramiv(PickHandle(in, p.programs), BK_LINK_STATUS, &status);
                bkGetProgramString(PickHandle(in, p.programs), BK_PROGRAM_LOG);
                break;
            }
            }
            break;
        }
        case 25: bkUseProgram(PickHandle(in, p.programs)); break;
        case 26: {
            // The names cover an element past the declared four, a block, an attribute and null.
            // All three lookups get the same name, so each is also asked for things of the wrong
            // kind.
            const char* names[] = {"m_i", "m_a", "m_a[3]", "m_a[9]", "m_s", "m_p", "m_v", "m_m", "m_b", "a_Position", "B", nullptr};
            BKprogram program = PickHandle(in, p.programs);
            const char* name = in.Pick(names);
            bkGetUniformLocation(program, name);
            bkGetUniformBlockIndex(program, name);
            bkGetAttribLocation(program, name);
            break;
        }
        case 27: {
            // Arrays as long as the largest count asked for.
            std::array<BKint, 64> ints{};
            std::array<BKtexture, 8> textures{};
            std::array<BKprimitive, 8> prims{};
            for (std::size_t i = 0; i < 8; ++i) {
                textures[i] = PickHandle(in, p.textures);
                prims[i] = in.Byte() % 8 ? p.primitives[i % p.primitives.size()] : 0xFFFFFFFFu;
                ints[i] = in.Byte();
            }
            const BKint location = in.Pick(kLocations);
            const BKsizei count = in.Pick(kCounts);
            // With the largest count of 8, the four-component call reads 32 of the 64 integers and
            // the 4 by 4 matrices read 128 floats of the scratch block. A negative count is passed
            // on as it is, for the callee to refuse.
            switch (in.Byte() % 10) {
            case 0: bkUniform1f(location, in.Pick(kFloats)); break;
            case 1: bkUniform1i(location, in.Byte()); break;
            case 2: bkUniform3fv(location, count, in.Byte() % 8 ? g_scratch : nullptr); break;
            case 3: bkUniform4iv(location, count, ints.data()); break;
            case 4: bkUniform2iv(location, count, ints.data()); break;
            case 5: bkUniformMatrix4fv(location, count, in.Byte() % 2, g_scratch); break;
            case 6: bkUniformMatrix3fv(location, count, in.Byte() % 2, g_scratch); break;
            case 7: bkUniformtv(location, count, textures.data()); break;
            case 8: bkUniformpv(location, count, prims.data()); break;
            default: bkUniformBlockBuffer(in.Pick(kLocations), PickHandle(in, p.buffers)); break;
            }
            break;
        }
        // Renders with whatever state has built up, which can include a missing program, deleted
        // textures or a buffer that is still mapped.
        case 28: bkRenderFrame(); break;
        // The loop goes on after a stop, so later operations also reach a context that has been
        // stopped.
        case 29: BeamkitStopContext(in.Byte() % 2 ? context : nullptr); break;
        // Errors are fetched only when the input asks for it, so most calls run with earlier
        // errors still waiting.
        case 30: bkGetError(); break;
        default: bkGetPrimitive(in.Byte() % 2 ? BK_PRIMITIVE_BINDING : 0); break;
        }
    }
    // Objects are not deleted first, so the teardown has to deal with live names, open mappings
    // and attachments. The scratch block is static and therefore still valid while this happens.
    BeamkitDestroyContext(context);
    return 0;
}
