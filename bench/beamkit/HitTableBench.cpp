// A million-triangle mesh's hit table gathered again after an edit of its normals (one normal
// rewritten, so the buffer's version changes and the table is rebuilt in full), on a 16 x 16
// frame so that the rebuild is most of the frame:
//   0: faceted normals, one a triangle (a vertex has several): the table cannot have rows;
//   1: one normal a vertex (indexed like the positions): the table has rows;
//   2: the faceted mesh with nothing edited, the frame without a rebuild.

#include "BenchScene.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace beamkit_bench;

const char* const kNormalSurface =
    "varying vec3 Normal;\n"
    "void setup()\n{\n}\n"
    "void main()\n{\n\taccumulate(0, vec4(Normal, 1.0));\n}\n";

constexpr int kFrame = 16;

struct FacetedSetup
{
    BKcontext context = nullptr;
    BKbuffer normals = nullptr;
    std::vector<float> pixels;
    std::vector<float> firstNormal;

    explicit FacetedSetup(bool faceted)
    {
        const BKint64 attributes[] = {BK_CONTEXT_THREADS, 0, 0};
        context = BeamkitCreateContext(attributes, nullptr, nullptr);
        BeamkitSetCurrentContext(context);
        std::vector<float> pos, nrm;
        std::vector<std::uint32_t> idx;
        Sphere(512, 1024, pos, nrm, idx);
        std::vector<std::uint32_t> nidx = idx;
        if (faceted) {
            // The winding normal of each triangle, named by all three of its corners.
            nrm.clear();
            nidx.clear();
            for (std::size_t t = 0; t < idx.size() / 3; ++t) {
                const float* v[3] = {&pos[idx[3 * t] * 3], &pos[idx[3 * t + 1] * 3], &pos[idx[3 * t + 2] * 3]};
                const float e1[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
                const float e2[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
                float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
                const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                for (float& c : n)
                    c = l > 0.0f ? c / l : 0.0f;
                nrm.insert(nrm.end(), n, n + 3);
                const auto u = static_cast<std::uint32_t>(t);
                nidx.insert(nidx.end(), {u, u, u});
            }
        }
        firstNormal.assign(nrm.begin(), nrm.begin() + 3);
        BKprogram surface = Program({{BK_RAY_SHADER, kNormalSurface}, {BK_VERTEX_SHADER, kVertex}});
        BKbuffer buffers[4];
        bkGenBuffers(4, buffers);
        normals = buffers[2];
        bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, buffers[0]);
        bkBufferData(BK_ELEMENT_ARRAY_BUFFER, static_cast<BKsizeiptr>(idx.size() * 4), idx.data(), BK_STATIC_DRAW);
        bkBindBuffer(BK_ARRAY_BUFFER, buffers[1]);
        bkBufferData(BK_ARRAY_BUFFER, static_cast<BKsizeiptr>(pos.size() * 4), pos.data(), BK_STATIC_DRAW);
        bkBindBuffer(BK_ARRAY_BUFFER, buffers[2]);
        bkBufferData(BK_ARRAY_BUFFER, static_cast<BKsizeiptr>(nrm.size() * 4), nrm.data(), BK_STATIC_DRAW);
        bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, buffers[3]);
        bkBufferData(BK_ELEMENT_ARRAY_BUFFER, static_cast<BKsizeiptr>(nidx.size() * 4), nidx.data(), BK_STATIC_DRAW);

        BKprimitive p = 0;
        bkGenPrimitives(1, &p);
        bkBindPrimitive(BK_PRIMITIVE, p);
        bkUseProgram(surface);
        bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, buffers[0]);
        bkDrawVertexAttribIndices(BK_TRIANGLES, static_cast<BKsizei>(idx.size()));
        const float m[16] = {1.5f, 0, 0, 0, 0, 1.5f, 0, 0, 0, 0, 1.5f, 0, 0, 0, 0, 1};
        bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, m);
        const BKint position = bkGetAttribLocation(surface, "a_Position");
        bkBindBuffer(BK_ARRAY_BUFFER, buffers[1]);
        bkVertexAttribBuffer(position, 3, BK_FLOAT, BK_FALSE, 12, 0);
        bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, buffers[0]);
        bkVertexAttribIndicesBuffer(position, BK_UNSIGNED_INT, 4, 0);
        const BKint normal = bkGetAttribLocation(surface, "a_Normal");
        bkBindBuffer(BK_ARRAY_BUFFER, buffers[2]);
        bkVertexAttribBuffer(normal, 3, BK_FLOAT, BK_FALSE, 12, 0);
        bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, buffers[3]);
        bkVertexAttribIndicesBuffer(normal, BK_UNSIGNED_INT, 4, 0);

        CameraAndFirstFrame(kFrame, kFrame, 0, pixels); // also gathers the table once
    }
    ~FacetedSetup() { BeamkitDestroyContext(context); }
    FacetedSetup(const FacetedSetup&) = delete;
    FacetedSetup& operator=(const FacetedSetup&) = delete;

    // The first normal written again as it is: its buffer's version moves on.
    void EditNormals()
    {
        bkBindBuffer(BK_ARRAY_BUFFER, normals);
        bkBufferSubData(BK_ARRAY_BUFFER, 0, 12, firstNormal.data());
    }
};

void BM_HitTableRebuild(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    FacetedSetup setup(kind != 1);
    for (auto _ : state) {
        if (kind != 2)
            setup.EditNormals();
        bkRenderFrame();
        benchmark::DoNotOptimize(setup.pixels.data());
    }
    state.counters["triangles"] = 512.0 * 1024.0 * 2.0;
}
BENCHMARK(BM_HitTableRebuild)->ArgName("kind")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}
