#pragma once

#include <vector>

namespace Corvane::Render {

// The marginal and conditional CDFs of a table of non-negative weights, rows j = 0 .. H-1 and
// columns i = 0 .. W-1, and their inversion. A row (or the whole table) whose total is not a
// positive finite number gets the uniform CDF, so sampling never divides zero by zero.
class TabulatedDistribution2D
{
public:
    struct Sample
    {
        int cell;         // row * W + column
        float u;          // continuous column position in [0, 1]
        float v;          // continuous row position in [0, 1]
        float density;    // with respect to [0, 1]^2: 1 on average over the table
    };

    // weights holds W * H values, row-major. Answers the table total.
    double Build(const float* weights, int width, int height);
    void Clear();
    bool IsEmpty() const { return _marginal.empty(); }
    int Width() const { return _width; }
    int Height() const { return _height; }

    // u picks the column within the row that v picks.
    Sample Invert(float u, float v) const;

    // One CDF of n entries: the cell, continuous position and density for x in [0, 1].
    static void Invert1D(const float* cdf, int n, float x, int& cell, float& position, float& density);

private:
    int _width = 0;
    int _height = 0;
    std::vector<float> _marginal;
    std::vector<float> _conditional;
};

}
