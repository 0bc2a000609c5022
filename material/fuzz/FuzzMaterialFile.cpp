// Any byte string as a material library file: reading must either succeed or fail with a stream
// failure that names its reason, never crash, leak or stall; the library loads exactly what
// reads, and reports one reason for what does not; whatever reads must write back to a file that
// reads to the same tree.

#include "core/Result.h"
#include "material/FileNode.h"
#include "material/MaterialFileStream.h"
#include "material/MaterialFileWriter.h"
#include "material/MaterialLib.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Corvane::Material;

namespace {

// Every failure names one of the reader's reasons, in the stream failure's form.
bool KnownFailure(const std::string& text)
{
    static const char* const kReasons[] = {"Material file ends early",        "Not a material library file",
                                           "Unknown blob type - ",            "Unrecognized parameter type - ",
                                           "String exceeds maximum length",   "Shader tree nested deeper than "};
    static const std::string kSuffix = ": iostream stream error";
    if (text.size() < kSuffix.size() || text.compare(text.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        return false;
    for (const char* reason : kReasons)
    {
        if (text.rfind(reason, 0) == 0)
            return true;
    }
    return false;
}

bool ReadInto(const std::string& bytes, SingleFile& file)
{
    try
    {
        MaterialFileStream stream(bytes);
        stream.ReadFile(file);
        return true;
    }
    catch (const std::ios_base::failure& failure)
    {
        if (!KnownFailure(failure.what()))
            std::abort();
        return false;
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    SingleFile file;
    const bool read = ReadInto(bytes, file);
    MaterialLib lib;
    Corvane::Result result;
    const bool loaded = lib.LoadLibraryW(reinterpret_cast<const char*>(data), static_cast<int>(size), &result);
    if (loaded != read || (!loaded && result.GetMessages().size() != 1))
        std::abort();
    if (!read)
        return 0;
    const std::string dump = file.Dump(0);
    if (lib.Dump() != dump)
        std::abort();

    std::string written;
    if (!MaterialFileWriter::WriteFile(file, written))
        std::abort();
    SingleFile again;
    if (!ReadInto(written, again) || again.header != file.header || again.Dump(0) != dump)
        std::abort();
    return 0;
}
