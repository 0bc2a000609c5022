// Asset files come from the install folders and can be damaged or replaced.
#include "core/Asset.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process id keeps parallel fuzzing processes from overwriting each other's file; the path
    // is built once and reused for later inputs.
    static const std::string path = "/tmp/corvane_fuzz_asset_" + std::to_string(::getpid()) + ".bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    for (int type : {1, 3}) {
        Corvane::Asset asset;
        if (asset.Probe(Corvane::Path(path), type) && asset.Load(nullptr)) {
            const char* bytes = asset.GetData();
            const size_t n = asset.GetDataSize();
            // Data loaded as type 1 must end in a zero byte counted in its size, so even an empty
            // file has to yield one byte.
            if (type == 1 && (n == 0 || bytes[n - 1] != '\0')) {
                __builtin_trap();
            }
        }
    }
    std::remove(path.c_str());
    return 0;
}
