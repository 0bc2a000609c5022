/*
 * Screens the float arrays of a mesh for values past the limit. One pass marks each point that has
 * a bad value in one of the four arrays, a second rewrites the partitions without the triangles
 * that touch a marked point, and a last one overwrites the bad values themselves. The marks are
 * indexed by point and tie the passes together, so the arrays must keep their sizes in between.
 */
#include "server/engine/world/HLMeshCheck.h"

#include <cmath>
#include <vector>

namespace {

bool Sound(float v)
{
    return std::fabs(v) <= kHLMaxMeshValue; // false for NaN and the infinities too
}

// Whether the three values of point p of an array are sound; a point the array does not reach is.
bool SoundAt(const HLMeshArray<float>& values, size_t p)
{
    if (p * 3 + 3 > values.size())
        return true;
    return Sound(values[p * 3]) && Sound(values[p * 3 + 1]) && Sound(values[p * 3 + 2]);
}

// Does nothing for a point the array does not reach, in step with SoundAt, which calls such a
// point sound.
void Replace(HLMeshArray<float>& values, size_t p, const float replacement[3])
{
    if (p * 3 + 3 > values.size())
        return;
    for (size_t c = 0; c < 3; ++c)
        values[p * 3 + c] = replacement[c];
}

}

HLMeshCheckResult DropUnrenderableTriangles(HLMeshArrays& arrays)
{
    HLMeshCheckResult result;
    for (const HLMeshPartition& partition : arrays.partitions)
        result.triangles += partition.indices.size() / 3;
    const size_t points = arrays.positions.size() / 3;
    std::vector<char> bad(points, 0);
    bool any = false;
    for (size_t p = 0; p < points; ++p) {
        bad[p] = !(SoundAt(arrays.positions, p) && SoundAt(arrays.normals, p) && SoundAt(arrays.frontUVQ, p) &&
                   SoundAt(arrays.backUVQ, p));
        any = any || bad[p];
    }
    // With no mark set, partitions and values stay as they came and dropped stays 0.
    if (!any)
        return result;

    for (HLMeshPartition& partition : arrays.partitions) {
        const HLMeshArray<int32_t>& indices = partition.indices;
        std::vector<int32_t> kept;
        kept.reserve(indices.size());
        for (size_t t = 0; t + 3 <= indices.size(); t += 3) {
            bool drop = false;
            for (size_t k = 0; k < 3; ++k) {
                const int32_t i = indices[t + k];
                // The range test comes before the lookup in bad: with 5 points, an index of 7 or
                // -1 reads nothing and causes no drop.
                drop = drop || (i >= 0 && static_cast<size_t>(i) < points && bad[static_cast<size_t>(i)]);
            }
            if (drop)
                ++result.dropped;
            else
                kept.insert(kept.end(), indices.begin() + t, indices.begin() + t + 3);
        }
        // The sizes also differ when the count is no multiple of three: of 7 indices at most 6 are
        // kept, and the leftover is not counted as dropped.
        if (kept.size() != indices.size())
            partition.indices = HLMeshArray<int32_t>(kept);
    }

    // No kept triangle reaches a bad point now; its values only must not stand out.
    float position[3] = {0.0f, 0.0f, 0.0f};
    // The first sound position will do, even of a point marked for its normal; with none at all
    // the zeros above stay.
    for (size_t p = 0; p < points; ++p)
        if (SoundAt(arrays.positions, p)) {
            for (size_t c = 0; c < 3; ++c)
                position[c] = arrays.positions[p * 3 + c];
            break;
        }
    const float up[3] = {0.0f, 0.0f, 1.0f};
    const float origin[3] = {0.0f, 0.0f, 0.0f};
    for (size_t p = 0; p < points; ++p) {
        if (!bad[p])
            continue;
        if (!SoundAt(arrays.positions, p))
            Replace(arrays.positions, p, position);
        if (!SoundAt(arrays.normals, p))
            Replace(arrays.normals, p, up);
        if (!SoundAt(arrays.frontUVQ, p))
            Replace(arrays.frontUVQ, p, origin);
        if (!SoundAt(arrays.backUVQ, p))
            Replace(arrays.backUVQ, p, origin);
    }
    return result;
}
