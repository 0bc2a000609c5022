// The call sequences of the runtime's main callers (object wrappers, scene upload, the renderer): each test
// follows one caller's order of calls and checks what that caller relies on afterwards.

#include "Programs.h"

#include <cstring>

namespace beamkit::testing {
namespace {

class BkCallerSequence : public BkProgramTest
{
public:
    // Resize with kept contents: map at the array target, copy into a host block, then replace
    // the storage from that block, restoring the array binding around both steps.
    void ResizeKeepingContents(BKbuffer b, std::size_t oldSize, std::size_t newSize)
    {
        std::vector<unsigned char> host(newSize);
        BKbuffer saved = bkGetBuffer(BK_ARRAY_BUFFER_BINDING);
        bkBindBuffer(BK_ARRAY_BUFFER, b);
        const void* mapped = bkMapBuffer(BK_ARRAY_BUFFER, BK_READ_WRITE);
        ASSERT_NE(mapped, nullptr);
        std::memcpy(host.data(), mapped, std::min(oldSize, newSize));
        bkUnmapBuffer(BK_ARRAY_BUFFER);
        bkBindBuffer(BK_ARRAY_BUFFER, saved);
        saved = bkGetBuffer(BK_ARRAY_BUFFER_BINDING);
        bkBindBuffer(BK_ARRAY_BUFFER, b);
        bkBufferData(BK_ARRAY_BUFFER, static_cast<BKsizeiptr>(newSize), host.data(), BK_STATIC_DRAW);
        bkBindBuffer(BK_ARRAY_BUFFER, saved);
    }

    std::vector<unsigned char> Contents(BKbuffer b)
    {
        const api::Buffer& s = *reinterpret_cast<api::Buffer*>(b);
        const auto* p = reinterpret_cast<const unsigned char*>(s.storage.Data());
        return {p, p + s.storage.Size()};
    }
};

TEST_F(BkCallerSequence, BufferResizeKeepsLeadingBytes)
{
    BKbuffer other = NewBuffer();
    bkBindBuffer(BK_ARRAY_BUFFER, other);
    BKbuffer b = NewBuffer();
    std::vector<unsigned char> bytes(16);
    for (int i = 0; i < 16; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i + 1);
    BKbuffer saved = bkGetBuffer(BK_ARRAY_BUFFER_BINDING);
    bkBindBuffer(BK_ARRAY_BUFFER, b);
    bkBufferData(BK_ARRAY_BUFFER, 16, bytes.data(), BK_STATIC_DRAW);
    bkBindBuffer(BK_ARRAY_BUFFER, saved);

    ResizeKeepingContents(b, 16, 8);
    EXPECT_EQ(Contents(b), std::vector<unsigned char>(bytes.begin(), bytes.begin() + 8));
    ResizeKeepingContents(b, 8, 32);
    const std::vector<unsigned char> grown = Contents(b);
    ASSERT_EQ(grown.size(), 32u);
    EXPECT_EQ(std::vector<unsigned char>(grown.begin(), grown.begin() + 8), std::vector<unsigned char>(bytes.begin(), bytes.begin() + 8));
    EXPECT_EQ(bkGetBuffer(BK_ARRAY_BUFFER_BINDING), other) << "the caller's binding is back";
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(BkCallerSequence, SafeMappingCopiesOutAndWritesBackAtThePixelPackTarget)
{
    BKbuffer b = NewBuffer();
    bkBindBuffer(BK_ARRAY_BUFFER, b);
    const std::uint32_t initial[3] = {1, 2, 3};
    bkBufferData(BK_ARRAY_BUFFER, sizeof initial, initial, BK_STATIC_DRAW);

    std::vector<std::uint32_t> copy(3);
    BKbuffer saved = bkGetBuffer(BK_PIXEL_PACK_BUFFER_BINDING);
    bkBindBuffer(BK_PIXEL_PACK_BUFFER, b);
    const void* in = bkMapBuffer(BK_PIXEL_PACK_BUFFER, BK_READ_ONLY);
    ASSERT_NE(in, nullptr);
    std::memcpy(copy.data(), in, sizeof initial);
    bkUnmapBuffer(BK_PIXEL_PACK_BUFFER);
    bkBindBuffer(BK_PIXEL_PACK_BUFFER, saved);

    copy[1] = 20;
    saved = bkGetBuffer(BK_PIXEL_PACK_BUFFER_BINDING);
    bkBindBuffer(BK_PIXEL_PACK_BUFFER, b);
    void* out = bkMapBuffer(BK_PIXEL_PACK_BUFFER, BK_WRITE_ONLY);
    ASSERT_NE(out, nullptr);
    std::memcpy(out, copy.data(), sizeof initial);
    bkUnmapBuffer(BK_PIXEL_PACK_BUFFER);
    bkBindBuffer(BK_PIXEL_PACK_BUFFER, saved);

    std::uint32_t now[3];
    std::memcpy(now, Contents(b).data(), sizeof now);
    EXPECT_EQ(now[1], 20u);
    EXPECT_EQ(bkGetBuffer(BK_PIXEL_PACK_BUFFER_BINDING), nullptr);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(BkCallerSequence, UniformBlockValuesUploadAndReadBack)
{
    // One element of a mat3 array stored transposed, written with sub-data and read back through
    // a read-only map at the uniform-block target, each under a saved and restored binding.
    BKbuffer b = NewBuffer();
    BKbuffer saved = bkGetBuffer(BK_UNIFORM_BLOCK_BUFFER_BINDING);
    bkBindBuffer(BK_UNIFORM_BLOCK_BUFFER, b);
    bkBufferData(BK_UNIFORM_BLOCK_BUFFER, 2 * 36, nullptr, BK_STATIC_DRAW);
    const float m[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
    bkBufferSubData(BK_UNIFORM_BLOCK_BUFFER, 36, 36, m);
    bkBindBuffer(BK_UNIFORM_BLOCK_BUFFER, saved);

    bkBindBuffer(BK_UNIFORM_BLOCK_BUFFER, b);
    const auto* mapped = static_cast<const float*>(bkMapBuffer(BK_UNIFORM_BLOCK_BUFFER, BK_READ_ONLY));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped[9 + 3], 2.0f);
    EXPECT_EQ(bkUnmapBuffer(BK_UNIFORM_BLOCK_BUFFER), BK_TRUE);
    bkBindBuffer(BK_UNIFORM_BLOCK_BUFFER, saved);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(BkCallerSequence, AttachmentSetUpClearAndFilterPush)
{
    // Attachment initialisation: texture in client storage under a saved texture binding.
    const int w = 3, h = 2, index = 2;
    std::vector<float> client(static_cast<std::size_t>(w * h * 4), -1.0f);
    BKtexture outside = NewTexture();
    bkBindTexture(BK_TEXTURE_2D, outside);
    BKtexture t = NewTexture();
    BKtexture savedTexture = bkGetTexture(BK_TEXTURE_BINDING_2D);
    bkBindTexture(BK_TEXTURE_2D, t);
    bkPixelStorei(BK_CLIENT_STORAGE, 1);
    bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, w, h, 0, BK_RGBA, BK_FLOAT, client.data());
    bkPixelStorei(BK_CLIENT_STORAGE, 0);
    bkBindTexture(BK_TEXTURE_2D, savedTexture);
    ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    EXPECT_EQ(bkGetTexture(BK_TEXTURE_BINDING_2D), outside);

    BKframebuffer fb = nullptr;
    bkGenFramebuffers(1, &fb);
    const BKenum attachment = BK_COLOR_ATTACHMENT0 + index;
    BKframebuffer savedFb = bkGetFramebuffer(BK_FRAMEBUFFER_BINDING);
    bkBindFramebuffer(BK_FRAMEBUFFER, fb);
    bkFramebufferTexture2D(BK_FRAMEBUFFER, attachment, BK_TEXTURE_2D, t, 0);
    bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, attachment, BK_ATTACHMENT_FILTER, 0);
    bkFramebufferAttachmentParameter1i(BK_FRAMEBUFFER, attachment, BK_ATTACHMENT_BLEND_MODE, BK_BLEND_MULTIPLY);
    bkBindFramebuffer(BK_FRAMEBUFFER, savedFb);

    // Clearing the frame buffer: the attachment's clear colour with its own mask bit.
    bkBindFramebuffer(BK_FRAMEBUFFER, fb);
    bkClearColor(1, 1, 1, 1);
    bkClear(BK_COLOR_ATTACHMENT0_BIT << index);
    EXPECT_EQ(BK_COLOR_ATTACHMENT0_BIT << index, 0x20000);
    for (float v : client)
        EXPECT_EQ(v, 1.0f);

    // Bind pushes the no-filter state.
    const float one = 1.0f;
    bkFrameParameter1f(BK_FILTER_RADIUS, 1.0f);
    bkFrameParameter1i(BK_FILTER_TABLE_SIZE, 1);
    bkFrameParameterfv(BK_FILTER_TABLE, &one);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    EXPECT_EQ(State().framebuffer->attachments[index].blendMode, BKenum{BK_BLEND_MULTIPLY});
}

TEST_F(BkCallerSequence, MeshInstanceDrawsBeforeItsMaterialBindsAttributes)
{
    BKprogram material = SurfaceProgram();
    ASSERT_EQ(LinkStatus(material), 1);

    // Mesh upload: one vertex buffer and one index buffer per attribute, written through maps.
    auto upload = [&](BKenum target, BKsizeiptr bytes) {
        BKbuffer b = NewBuffer();
        bkBindBuffer(target, b);
        bkBufferData(target, bytes, nullptr, BK_STATIC_DRAW);
        EXPECT_NE(bkMapBuffer(target, BK_WRITE_ONLY), nullptr);
        bkUnmapBuffer(target);
        return b;
    };
    BKbuffer positions = upload(BK_ARRAY_BUFFER, 3 * 12);
    BKbuffer positionIndices = upload(BK_ELEMENT_ARRAY_BUFFER, 3 * 4);
    BKbuffer normals = upload(BK_ARRAY_BUFFER, 1 * 12);
    BKbuffer normalIndices = upload(BK_ELEMENT_ARRAY_BUFFER, 3 * 4);

    // Instance apply: draw first, inside a scoped primitive binding.
    BKprimitive prim = NewPrimitive();
    BKprimitive saved = bkGetPrimitive(BK_PRIMITIVE_BINDING);
    bkBindPrimitive(BK_PRIMITIVE, prim);
    bkDrawVertexAttribIndices(BK_TRIANGLES, 3);
    bkBindPrimitive(BK_PRIMITIVE, saved);

    // Material apply: program, then attributes by the program's locations.
    saved = bkGetPrimitive(BK_PRIMITIVE_BINDING);
    bkBindPrimitive(BK_PRIMITIVE, prim);
    bkUseProgram(material);
    struct Stream { const char* name; BKbuffer vertices, indices; };
    for (const Stream& s : {Stream{"a_Position", positions, positionIndices}, Stream{"a_Normal", normals, normalIndices}}) {
        const BKint location = bkGetAttribLocation(material, s.name);
        ASSERT_GE(location, 0) << s.name;
        bkBindBuffer(BK_ARRAY_BUFFER, s.vertices);
        bkVertexAttribBuffer(location, 3, BK_FLOAT, BK_FALSE, 12, 0);
        bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, s.indices);
        bkVertexAttribIndicesBuffer(location, BK_UNSIGNED_INT, 4, 0);
    }
    bkVertexAttrib3f(bkGetAttribLocation(material, "a_FrontUVQ"), 0, 0, 0);
    bkVertexAttrib3f(bkGetAttribLocation(material, "a_BackUVQ"), 0, 0, 0); // -1: not in this program

    // Transform: front face by parity, then the matrix.
    const float mirrored[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bkFrontFace(BK_CW);
    bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, mirrored);
    bkBindPrimitive(BK_PRIMITIVE, saved);

    // Flags: each primitive bound in turn, nothing bound afterwards.
    bkBindPrimitive(BK_PRIMITIVE, prim);
    bkPrimitiveParameter1i(BK_PRIMITIVE, BK_PRIMITIVE_VISIBLE, 0);
    bkBindPrimitive(BK_PRIMITIVE, 0);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});

    const api::Primitive& p = *State().primitives[prim];
    EXPECT_EQ(p.drawCount, 3);
    EXPECT_EQ(p.program, &ProgramOf(material));
    EXPECT_EQ(p.attributes.size(), 3u);
    EXPECT_EQ(p.attributes.at(bkGetAttribLocation(material, "a_Normal")).vertices, reinterpret_cast<api::Buffer*>(normals));
    EXPECT_EQ(p.frontFace, BKenum{BK_CW});
    EXPECT_EQ(p.objectToWorld[0], -1.0f);
    EXPECT_FALSE(p.visible);
}

TEST_F(BkCallerSequence, RendererPassAndRegion)
{
    std::vector<float> pixels;
    BKtexture t = NewAttachmentTexture(8, 4, pixels);
    BKframebuffer fb = nullptr;
    bkGenFramebuffers(1, &fb);
    bkBindFramebuffer(BK_FRAMEBUFFER, fb);
    bkFramebufferTexture2D(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0, BK_TEXTURE_2D, t, 0);

    // The renderer's inputs are set on the default primitive, which never gets restored.
    BKprogram renderer = FrameProgram();
    bkBindPrimitive(BK_PRIMITIVE, 0);
    bkUseProgram(renderer);
    bkBindPrimitive(BK_PRIMITIVE, 0);
    bkUniform1i(bkGetUniformLocation(renderer, "m_iPassIndex"), -2);
    ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR});

    // First pass of a frame: viewport, clear, render; status from the error register.
    bkViewport(0, 0, 8, 4);
    bkClearColor(0, 0, 0, 0);
    bkClear(BK_COLOR_BUFFER_BIT);
    bkRenderFrame();
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});

    // A region render of a sub-rectangle.
    bkViewport(2, 1, 4, 2);
    bkClearColor(0, 0, 0, 1);
    bkClear(BK_COLOR_BUFFER_BIT);
    bkRenderFrame();
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    EXPECT_EQ(pixels[3], 1.0f);

    // Ray depth: the maximum is accepted as the limit.
    BKint max = 0;
    bkGetIntegerv(BK_MAX_RAY_DEPTH, &max);
    bkFrameParameter1i(BK_RAY_DEPTH_LIMIT, max);
    BKint limit = 0;
    bkGetFrameParameteriv(BK_RAY_DEPTH_LIMIT, &limit);
    EXPECT_EQ(limit, max);
}

}
}
