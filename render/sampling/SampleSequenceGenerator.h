#pragma once

#include "core/Vector.h"

namespace Corvane::Render {

class MTRand;

// Builds and reorders 2D sample sets on the square [-1, 1]^2. Stateless: every call stands
// alone, and GenerateSequence2D may run on several threads at once.
class SampleSequenceGenerator
{
public:
    SampleSequenceGenerator() = default;
    virtual ~SampleSequenceGenerator() = default;

    // Dart throwing with a shrinking radius on the torus of period 2: after 128 rejected
    // candidates in a row the radius shrinks by 5%. The same sequenceIndex + seedOffset always
    // gives the same points, and no two points lie closer than the radius in force when the
    // later one was accepted.
    bool GenerateSequence2D(Vector2f* out, int count, int sequenceIndex, int seedOffset);
    // The same on the circle [-1, 1) of period 2.
    bool GenerateSequence1D(float* out, int count, int sequenceIndex, int seedOffset);
    // Toroidal Cranley-Patterson shift by one random offset.
    bool RandomShift(MTRand& rng, Vector2f* points, int count);
    // Greedy farthest-point order from a random first point; false, with the points untouched,
    // when some point repeats an earlier one.
    bool SortSamples(MTRand& rng, Vector2f* points, int count);
    // Threshold order without randomness: each point is the first one at least r away from all
    // points before it, r halving whenever no point qualifies.
    bool RelaxedSortSamples(Vector2f* points, int count, int toroidal);
    bool BlockShuffleSamples1D(MTRand& rng, float* samples, int, int);
    bool BlockShuffleSamples2D(MTRand& rng, Vector2f* samples, int, int);
};

}
