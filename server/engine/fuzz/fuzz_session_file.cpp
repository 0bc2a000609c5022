// Plays arbitrary bytes as a session file: the reader checks the header and every record before
// the playback allocates for it, and the endpoint dispatches what it releases.
#include "server/engine/IPrismhostRPCPlugin.h"
#include "server/engine/session/PrismhostRPC.h"
#include "server/engine/session/Serializer.h"
#include "server/engine/testing/ServerFakes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

class DiscardingPlugin : public ServerTesting::StubRPCPlugin
{
public:
    bool OnMessage(uint32_t, const void* data, uint32_t length) override
    {
        // Touch every byte so that a payload shorter than its length shows.
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (uint32_t i = 0; bytes && i < length; ++i)
            sum += bytes[i];
        return true;
    }
    uint64_t sum = 0;
};

const std::string& FilePath()
{
    static const std::string path = "/tmp/fuzz-session-" + std::to_string(getpid()) + ".session";
    return path;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(FilePath().c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    auto* source = new Serializer();
    if (!source->OpenForReading(FilePath().c_str())) {
        delete source;
        return 0;
    }
    DiscardingPlugin plugin;
    PrismhostRPC endpoint;
    endpoint.SetRPCPlugin(&plugin);
    endpoint.SetHello(source->GetHello());
    endpoint.SetDispatchMode(IPrismhostRPC::kRenderingReady);
    // Time runs a whole hour per look; stamps further apart are cut short by the stop below.
    std::atomic<int64_t> now{0};
    endpoint.SetPlaybackClock([&now] { return now.fetch_add(3600); }, 1);
    endpoint.StartPlayback(source);
    for (int i = 0; i < 200 && !endpoint.IsPlaybackDone(); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return 0;
}
