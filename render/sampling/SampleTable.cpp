/*
 * Obtains a table of 2D sample sequences by reading a data file or by generating it, and can write
 * it back in the same layout: four little-endian 32-bit header words followed by the raw points.
 * Load passes the file's bytes to Parse and shares the resulting points through one process-wide
 * entry, so later loads of an unchanged file skip the read. Generate computes the points instead,
 * splitting the sequences over threads. Load and Generate drop the current points first, so a
 * failure leaves the table without any.
 */
#include "render/sampling/SampleTable.h"

#include "core/Assert.h"
#include "core/IAsset.h"
#include "core/IMgrAssets.h"
#include "core/IMgrConsole.h"
#include "render/sampling/SampleSequenceGenerator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <sys/stat.h>

namespace Corvane::Render {

namespace {

// Points are copied to and from the file as raw memory, 8 bytes each, and Parse derives the
// expected file size from that.
static_assert(sizeof(Vector2f) == 8);

// Assembling single bytes makes the result independent of host byte order and alignment: 10 01 00
// 00 in hex reads as 272. The unsigned type prevents sign extension of bytes above 127.
uint32_t ReadLE32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

void WriteLE32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

// What identifies a version of a file without reading it.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const FileStamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

// A file rewritten within the file system's timestamp step keeps its modification time, so only
// a file that was last written longer ago than the coarsest step (two seconds) when it is read
// has a stamp that tells its versions apart; a younger one is read every time, as if never kept.
constexpr time_t kSettledSeconds = 2;

// False can also mean that the file is too young, even though stamp has been filled in by then.
bool StampOf(const std::string& path, FileStamp& stamp)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    timespec now{};
    // Whole seconds are compared, so a difference of 3 is needed, which guarantees that more than
    // two seconds have passed. A modification time in the future gives a negative difference and
    // counts as unsettled.
    return ::clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec - stamp.modified.tv_sec > kSettledSeconds;
}

// The table last read from a file in this process, so that a render session started again (a
// resync, a restart) does not read and copy the same 4 MiB again. One entry: one file is in use.
struct KeptTable
{
    // Guards all the other members, which have to be read or replaced together.
    std::mutex lock;
    std::string path;
    FileStamp stamp;
    int numSequences = 0;
    int sequenceLength = 0;
    std::shared_ptr<const std::vector<Vector2f>> points;
};

KeptTable& Kept()
{
    static KeptTable kept;
    return kept;
}

}

void SampleTable::Clear()
{
    // Releases only this table's share of the points; the kept entry or another table may still
    // hold them. The two counts keep their old values.
    _points.reset();
}

SampleTable::ParseResult SampleTable::Parse(const char* data, size_t size)
{
    if (data == nullptr || size <= HeaderSize) {
        return ParseResult::TooShort;
    }
    const uint32_t magic = ReadLE32(data);
    const uint32_t version = ReadLE32(data + 4);
    const uint32_t a = ReadLE32(data + 8);
    const uint32_t b = ReadLE32(data + 12);
    if (magic != Magic || (version != 1 && version != 2)) {
        return ParseResult::Damaged;
    }
    // Version 1 stores the side of a square number of sequences, so a = 64 means 4096; version 2
    // stores the number itself.
    const uint64_t numSequences = version == 1 ? uint64_t{a} * a : uint64_t{a};
    // Both factors stay below 2^32, so the product cannot wrap in 64 bits before the check.
    if (numSequences == 0 || numSequences > MaxNumSequences || b > uint32_t{INT32_MAX} ||
        numSequences * b > (SIZE_MAX - HeaderSize) / sizeof(Vector2f) ||
        HeaderSize + numSequences * b * sizeof(Vector2f) != size) {
        // The size must match exactly, so both truncated files and trailing bytes end here: 2
        // sequences of 3 points need HeaderSize + 48 bytes. A zero b also fails, since the size
        // would have to equal HeaderSize, which was refused above.
        return ParseResult::Damaged;
    }
    const size_t count = static_cast<size_t>(numSequences * b);
    std::shared_ptr<std::vector<Vector2f>> points;
    try {
        points = std::make_shared<std::vector<Vector2f>>(count);
    } catch (const std::bad_alloc&) {
        return ParseResult::Damaged;
    }
    std::memcpy(points->data(), data + HeaderSize, count * sizeof(Vector2f));
    // Members change only after every check and the allocation have succeeded, so a failed Parse
    // leaves them as they were.
    _points = std::move(points);
    _numSequences = static_cast<int>(numSequences);
    _sequenceLength = static_cast<int>(b);
    return ParseResult::Ok;
}

bool SampleTable::Load(IMgrConsole* console)
{
    Clear();
    IMgrAssets* pMgrAssets = GetMgrAssets();
    if (pMgrAssets == nullptr) {
        CORVANE_ASSERT(pMgrAssets != NULL, nullptr);
        return false;
    }
    // The stamp is taken before the read: a file changed meanwhile has a newer one by the next load.
    Path found;
    FileStamp stamp;
    const bool stamped = pMgrAssets->FindFile(Path(FileName), 3, &found) && StampOf(found.AsString(), stamp);
    if (stamped) {
        KeptTable& kept = Kept();
        std::lock_guard<std::mutex> guard(kept.lock);
        // A hit shares the points without copying, which works because they are const once
        // published. Before the first successful load kept.points is null.
        if (kept.points && kept.path == found.AsString() && kept.stamp == stamp) {
            _points = kept.points;
            _numSequences = kept.numSequences;
            _sequenceLength = kept.sequenceLength;
            return true;
        }
    }
    IAsset::Status status = IAsset::Unknown;
    IAsset* asset = pMgrAssets->AcquireAsset(Path(FileName), 3, &status);
    if (asset == nullptr) {
        if (console != nullptr) {
            console->Warning("Failed to read data file '%s' (%s)\n", FileName,
                             IAsset::StatusString(status));
        }
        return false;
    }
    // The path is copied because it is still needed after the asset is released; Parse copies the
    // points for the same reason.
    const std::string fullPath = asset->GetPath().AsString();
    const ParseResult result = Parse(asset->GetData(), asset->GetDataSize());
    pMgrAssets->ReleaseAsset(asset);
    if (result == ParseResult::Damaged && console != nullptr) {
        console->Error("Data integrity error in file '%s'\n", fullPath.c_str());
    }
    if (result != ParseResult::Ok) {
        return false;
    }
    // The stamp belongs to the file that FindFile reported, so the result is kept only if the
    // acquired asset came from that same path.
    if (stamped && fullPath == found.AsString()) {
        KeptTable& kept = Kept();
        std::lock_guard<std::mutex> guard(kept.lock);
        kept.path = fullPath;
        kept.stamp = stamp;
        kept.numSequences = _numSequences;
        kept.sequenceLength = _sequenceLength;
        kept.points = _points;
    }
    return true;
}

bool SampleTable::Generate(IMgrConsole* console, int numSequences, int sequenceLength, int threads)
{
    Clear();
    if (numSequences <= 0 || numSequences > MaxNumSequences || sequenceLength <= 0) {
        return false;
    }
    const auto n = static_cast<size_t>(numSequences);
    const auto length = static_cast<size_t>(sequenceLength);
    auto table = std::make_shared<std::vector<Vector2f>>(n * length);
    std::vector<Vector2f>& points = *table;
    // Handles every step-th sequence from first on: with 3 threads and 8 sequences, worker 0 takes
    // 0, 3 and 6. The sequence number is the seed, so the table is the same for any number of
    // threads.
    auto generate = [&](int first, int step) {
        SampleSequenceGenerator generator;
        std::vector<Vector2f> scratch(length);
        for (int s = first; s < numSequences; s += step) {
            // A step of 1 means the work runs on the calling thread, so the console is never
            // called from a worker.
            if (step == 1 && s % 16 == 0 && console != nullptr) {
                console->Debug("Integrator Sequence: %d/%d\n", s, numSequences);
            }
            generator.GenerateSequence2D(scratch.data(), sequenceLength, s, 0);
            for (size_t i = 0; i < length; ++i) {
                // The i-th points of all sequences lie side by side: with n = 4, point 2 of
                // sequence 1 goes to index 9. Each element has exactly one writer, so the workers
                // need no lock.
                points[i * n + static_cast<size_t>(s)] = scratch[i];
            }
        }
    };
    // More threads than sequences would leave workers idle. The upper bound is at least 1 thanks
    // to the check above.
    threads = std::clamp(threads, 1, numSequences);
    if (threads == 1) {
        generate(0, 1);
    } else {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back(generate, t, threads);
        }
        // The workers use this call's locals by reference, so they must finish before it returns
        // and before the table is published.
        for (std::thread& worker : workers) {
            worker.join();
        }
    }
    _points = std::move(table);
    _numSequences = numSequences;
    _sequenceLength = sequenceLength;
    return true;
}

bool SampleTable::Write(IMgrConsole* console, const std::string& path) const
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        if (console != nullptr) {
            console->Error("Can't open integrator Sequence file to write: %s (%s)\n", path.c_str(),
                           std::strerror(errno));
        }
        return false;
    }
    unsigned char header[HeaderSize];
    WriteLE32(header, Magic);
    WriteLE32(header + 4, Version);
    WriteLE32(header + 8, static_cast<uint32_t>(_numSequences));
    WriteLE32(header + 12, static_cast<uint32_t>(_sequenceLength));
    // A failure is carried in written instead of returning at once, so that the file is still
    // closed and the error reported in one place.
    bool written = std::fwrite(header, 1, HeaderSize, file) == HeaderSize;
    // If IsLoaded() is false the file gets the header alone, a size that Parse answers with
    // TooShort.
    if (written && IsLoaded()) {
        written = std::fwrite(_points->data(), sizeof(Vector2f), _points->size(), file) == _points->size();
    }
    // A full disk may only show when the buffered tail is flushed.
    written = std::fclose(file) == 0 && written;
    if (!written && console != nullptr) {
        console->Error("Can't write integrator Sequence to file: %s\n", path.c_str());
    }
    return written;
}

std::string SampleTable::CacheFilePath()
{
    std::filesystem::path folder;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // The base directory rules ignore a relative cache folder.
    if (cache != nullptr && cache[0] == '/') {
        folder = cache;
    } else if (home != nullptr && home[0] == '/') {
        folder = std::filesystem::path(home) / ".cache";
    } else {
        // Without an absolute folder in either variable the result is an empty string, which
        // callers have to check for.
        return {};
    }
    folder /= "corvane";
    std::error_code error;
    // The error_code overload reports a failure without throwing. The path is returned regardless,
    // so a folder that could not be created shows up when the file is opened.
    std::filesystem::create_directories(folder, error);
    return (folder / FileName).string();
}

}
