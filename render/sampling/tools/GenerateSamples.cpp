// Writes the sample-table file "Samples.dat" (version 2) during the build:
//   corvane_gensamples OUTPUT [SEQUENCES LENGTH]
// The sequences are shared out over the machine's cores; the file does not depend on how many.

#include "render/sampling/SampleTable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    using Corvane::Render::SampleTable;
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s OUTPUT [SEQUENCES LENGTH]\n", argv[0]);
        return 2;
    }
    int sequences = SampleTable::DefaultNumSequences;
    int length = SampleTable::DefaultSequenceLength;
    if (argc == 4) {
        sequences = std::atoi(argv[2]);
        length = std::atoi(argv[3]);
    }
    const int threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const auto start = std::chrono::steady_clock::now();
    SampleTable table;
    if (!table.Generate(nullptr, sequences, length, threads)) {
        std::fprintf(stderr, "%s: cannot generate %d sequences of %d points\n", argv[0], sequences,
                     length);
        return 1;
    }
    if (!table.Write(nullptr, argv[1])) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    std::printf("%s: %d sequences of %d points in %.2f s on %d threads\n", argv[1], sequences,
                length, elapsed.count(), threads);
    return 0;
}
