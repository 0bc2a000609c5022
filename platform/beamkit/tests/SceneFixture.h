#pragma once

// Small scenes rendered through the C interface: an orthographic camera over x, y in [-1, 1]
// looking down -z from z = 5 (pixel centres map to exact coordinates), meshes with positions and
// normals, programs written for each test, and attachments read back as RGBA floats.

#include "Programs.h"

#include <cmath>
#include <string>
#include <vector>

namespace beamkit::testing {

// Frame program: weight 1 into attachment 0, one primary ray per pixel to the environment.
inline const char* const kOrthoFrame =
    "uniform primitive m_hEnvironment;\n"
    "rayattribute vec3 color;\n"
    "void setup()\n{\n\tbk_OutputRayCount = 1;\n}\n"
    "void main()\n{\n"
    "\tvec2 p = ((bk_SamplePosition-vec2(bk_Viewport.x, bk_Viewport.y))/vec2(bk_Viewport.z, bk_Viewport.w));\n"
    "\tvec3 o = vec3(((p.x*2.0)-1.0), (1.0-(p.y*2.0)), 5.0);\n"
    "\tcolor = vec3(1.0);\n"
    "\taccumulate(0, vec4(0.0, 0.0, 0.0, 1.0));\n"
    "\tbkEmitRay(o, vec3(0.0, 0.0, -1.0), 0.0, 100.0, m_hEnvironment);\n"
    "}\n";

inline const char* const kMeshVertex =
    "attribute vec3 a_Position;\n"
    "attribute vec3 a_Normal;\n"
    "transformed normalized varying vec3 Normal;\n"
    "void main()\n{\n\tNormal = a_Normal;\n\tbk_Position = vec4(a_Position,1.0);\n}\n";

class BkSceneTest : public BkProgramTest
{
public:
    // A frame buffer of w x h with `attachments` RGBA float client buffers, viewport over all.
    // Primitives of an earlier case in the same test are deleted first.
    void SetUpFrameBuffer(int w, int h, int attachments = 1)
    {
        if (!made.empty())
            bkDeletePrimitives(static_cast<BKsizei>(made.size()), made.data());
        made.clear();
        width = w;
        height = h;
        images.assign(static_cast<std::size_t>(attachments), {});
        bkGenFramebuffers(1, &framebuffer);
        bkBindFramebuffer(BK_FRAMEBUFFER, framebuffer);
        for (int i = 0; i < attachments; ++i) {
            BKtexture t = NewAttachmentTexture(w, h, images[static_cast<std::size_t>(i)]);
            bkFramebufferTexture2D(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0 + static_cast<BKenum>(i), BK_TEXTURE_2D, t, 0);
        }
        bkViewport(0, 0, w, h);
    }

    // A context of one worker made current, so that the tiles of a frame run in a known order on
    // one worker; EndSingleWorker destroys it and makes the test's context current again.
    BKcontext BeginSingleWorker()
    {
        const BKint64 attributes[] = {BK_CONTEXT_THREADS, 1, 0};
        BKcontext single = BeamkitCreateContext(attributes, nullptr, nullptr);
        EXPECT_NE(BeamkitSetCurrentContext(single), 0);
        made.clear();
        return single;
    }
    void EndSingleWorker(BKcontext single)
    {
        BeamkitDestroyContext(single);
        EXPECT_NE(BeamkitSetCurrentContext(context), 0);
        made.clear();
    }

    BKprogram FrameFrom(const std::string& source)
    {
        BKshader s = Compile(BK_FRAME_SHADER, source.c_str());
        EXPECT_EQ(CompileStatus(s), 1) << ShaderLog(s);
        BKprogram p = Link({s});
        EXPECT_EQ(LinkStatus(p), 1);
        return p;
    }

    // A surface or accumulator program: the given ray-stage source, with the mesh vertex stage.
    BKprogram RayFrom(const std::string& source, bool withVertex = true)
    {
        BKshader s = Compile(BK_RAY_SHADER, source.c_str());
        EXPECT_EQ(CompileStatus(s), 1) << ShaderLog(s);
        BKprogram p = withVertex ? Link({s, Compile(BK_VERTEX_SHADER, kMeshVertex)}) : Link({s});
        EXPECT_EQ(LinkStatus(p), 1);
        return p;
    }

    // The frame program on the default primitive, with its environment (miss) primitive.
    void UseFrame(BKprogram frame, BKprimitive environment)
    {
        bkBindPrimitive(BK_PRIMITIVE, 0);
        bkUseProgram(frame);
        const BKint env = bkGetUniformLocation(frame, "m_hEnvironment");
        if (env >= 0)
            bkUniformp(env, environment);
    }

    // A primitive without geometry running `program` (miss targets, shadow accumulators).
    BKprimitive Target(BKprogram program)
    {
        BKprimitive p = NewPrimitive();
        made.push_back(p);
        bkBindPrimitive(BK_PRIMITIVE, p);
        bkUseProgram(program);
        return p;
    }

    BKbuffer Upload(BKenum target, const void* data, std::size_t bytes)
    {
        BKbuffer b = NewBuffer();
        bkBindBuffer(target, b);
        bkBufferData(target, static_cast<BKsizeiptr>(bytes), data, BK_STATIC_DRAW);
        return b;
    }

    BKprimitive Mesh(BKprogram program, const std::vector<float>& positions, const std::vector<std::uint32_t>& indices,
                     const std::vector<float>& normals = {})
    {
        BKprimitive p = NewPrimitive();
        made.push_back(p);
        bkBindPrimitive(BK_PRIMITIVE, p);
        bkUseProgram(program);
        bkDrawVertexAttribIndices(BK_TRIANGLES, static_cast<BKsizei>(indices.size()));
        Upload(BK_ELEMENT_ARRAY_BUFFER, indices.data(), indices.size() * 4);
        Upload(BK_ARRAY_BUFFER, positions.data(), positions.size() * 4);
        const BKint pos = bkGetAttribLocation(program, "a_Position");
        bkVertexAttribBuffer(pos, 3, BK_FLOAT, BK_FALSE, 12, 0);
        bkVertexAttribIndicesBuffer(pos, BK_UNSIGNED_INT, 4, 0);
        const BKint nrm = bkGetAttribLocation(program, "a_Normal");
        if (!normals.empty() && nrm >= 0) {
            Upload(BK_ARRAY_BUFFER, normals.data(), normals.size() * 4);
            bkVertexAttribBuffer(nrm, 3, BK_FLOAT, BK_FALSE, 12, 0);
            bkVertexAttribIndicesBuffer(nrm, BK_UNSIGNED_INT, 4, 0);
        }
        return p;
    }

    // An axis-aligned quad in the plane z, x in [x0, x1], y in [y0, y1], facing +z.
    BKprimitive Quad(BKprogram program, float x0, float y0, float x1, float y1, float z)
    {
        return Mesh(program, {x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z}, {0, 1, 2, 0, 2, 3}, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1});
    }

    // Narrow strips in the plane z = 0, facing +z, each over the pixel centres of one column:
    // columns first, first + step, ... of the frame buffer, as one mesh.
    BKprimitive ColumnStrips(BKprogram program, int first, int step)
    {
        std::vector<float> positions;
        std::vector<std::uint32_t> indices;
        for (int x = first; x < width; x += step) {
            const float x0 = WorldX(x) - 0.02f, x1 = WorldX(x) + 0.02f;
            const auto at = static_cast<std::uint32_t>(positions.size() / 3);
            positions.insert(positions.end(), {x0, -2.0f, 0.0f, x1, -2.0f, 0.0f, x1, 2.0f, 0.0f, x0, 2.0f, 0.0f});
            indices.insert(indices.end(), {at, at + 1, at + 2, at, at + 2, at + 3});
        }
        return Mesh(program, positions, indices);
    }

    void SetUniform4(BKprogram program, BKprimitive p, const char* name, float r, float g, float b, float a)
    {
        bkBindPrimitive(BK_PRIMITIVE, p);
        const float v[4] = {r, g, b, a};
        bkUniform4fv(bkGetUniformLocation(program, name), 1, v);
    }

    // A quad over x, y in [-2, 2] at z = 0 whose program adds red, before an environment that
    // adds blue, seen through `frame` (which emits to m_hEnvironment); then one frame.
    void RenderRedQuadOverBlueSky(const std::string& frame)
    {
        static const char* const addColor =
            "uniform vec4 m_vColor;\n"
            "void setup()\n{\n}\n"
            "void main()\n{\n\taccumulate(0, m_vColor);\n}\n";
        BKprogram surface = RayFrom(addColor);
        BKprogram sky = RayFrom(addColor, false);
        BKprimitive env = Target(sky);
        SetUniform4(sky, env, "m_vColor", 0, 0, 1, 0);
        BKprimitive quad = Quad(surface, -2.0f, -2.0f, 2.0f, 2.0f, 0.0f);
        SetUniform4(surface, quad, "m_vColor", 1, 0, 0, 0);
        UseFrame(FrameFrom(frame), env);
        Render();
    }

    void Render()
    {
        ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "before the frame";
        bkRenderFrame();
        ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << (notes.empty() ? "" : notes.back().text);
    }

    const float* Pixel(int x, int y, int attachment = 0) const
    {
        return &images[static_cast<std::size_t>(attachment)][static_cast<std::size_t>((y * width + x) * 4)];
    }

    // World (x, y) of a pixel centre under the orthographic camera.
    float WorldX(int x) const { return (static_cast<float>(x) + 0.5f) / static_cast<float>(width) * 2.0f - 1.0f; }
    float WorldY(int y) const { return 1.0f - (static_cast<float>(y) + 0.5f) / static_cast<float>(height) * 2.0f; }

    BKframebuffer framebuffer = nullptr;
    int width = 0, height = 0;
    std::vector<std::vector<float>> images;
    std::vector<BKprimitive> made;
};

}
