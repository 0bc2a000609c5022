#pragma once

#include "core/Vector.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Corvane {
class IMgrConsole;
}

namespace Corvane::Render {

// The table of 2D sample sequences that the integrators draw from, and its file "Samples.dat":
// a 16-byte little-endian header {magic, version, A, B} followed by the points, two 32-bit
// floats each. Version 2 stores A sequences, version 1 A * A; B is the points per sequence.
// Points are stored point-major: point i of sequence s lies at index i * numSequences + s.
class SampleTable
{
public:
    static constexpr uint32_t Magic = 0xBF73687Fu;
    static constexpr uint32_t Version = 2;
    static constexpr size_t HeaderSize = 16;
    static constexpr int DefaultNumSequences = 128;
    static constexpr int DefaultSequenceLength = 4096;
    // The permutation table is numSequences^2 ints; larger tables are refused as damaged.
    static constexpr int MaxNumSequences = 4096;
    static constexpr const char* FileName = "Samples.dat";

    enum class ParseResult { Ok, TooShort, Damaged };

    // Reads a whole file's bytes; on anything but Ok the table stays as it was.
    ParseResult Parse(const char* data, size_t size);

    // Finds "Samples.dat" among the binary resources (asset type 3) and parses it; failures are
    // logged to the console as the integrator manager reports them. The table is emptied first.
    // Every render session loads the table again: a file this process has read before is not
    // read again while its size, modification time and identity are unchanged (see KeptTable).
    bool Load(IMgrConsole* console);

    // Dart-throwing sequences s = 0 .. numSequences - 1, each seeded with s; with threads > 1 the
    // sequences are shared out, and the table is the same for any thread count.
    bool Generate(IMgrConsole* console, int numSequences, int sequenceLength, int threads = 1);

    // Writes the version-2 file. Failures are logged (each kind once) and answered false.
    bool Write(IMgrConsole* console, const std::string& path) const;

    // Where a table generated at run time is written: "Samples.dat" in the user's cache folder
    // ($XDG_CACHE_HOME, else ~/.cache) under "corvane"; the folder is created when missing.
    // Empty when no cache folder can be named.
    static std::string CacheFilePath();

    void Clear();
    bool IsLoaded() const { return _points && !_points->empty(); }
    int GetNumSequences() const { return _numSequences; }
    int GetSequenceLength() const { return _sequenceLength; }
    const Vector2f* GetPoints() const { return IsLoaded() ? _points->data() : nullptr; }

private:
    int _numSequences = DefaultNumSequences;
    int _sequenceLength = 0;
    // Never changed once made, so a table loaded again shares the points of the one kept.
    std::shared_ptr<const std::vector<Vector2f>> _points;
};

}
