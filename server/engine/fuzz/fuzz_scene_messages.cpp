// Arbitrary payloads through the scene-message parsers, keyed by the first byte (the message
// type): no parser may read past its payload, and every mesh it accepts must index only its own
// points.
#include "server/engine/events/Events.h"
#include "server/engine/rpc/SceneMessageParsers.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint32_t type = data[0] % 32;
    // A copy of exactly the payload's length, so that any read beyond it is caught.
    std::vector<uint8_t> payload(data + 1, data + size);
    SceneMessages::ParseContext context;
    context.textureFolder = "/nonexistent-texture-folder";
    const SceneMessages::ParseOutcome outcome =
        SceneMessages::Parse(type, payload.empty() ? nullptr : payload.data(), uint32_t(payload.size()), context);
    if (!outcome.accepted && !outcome.events.empty())
        std::abort();
    for (const auto& event : outcome.events) {
        const auto* mesh = dynamic_cast<const EventPrimitiveMesh*>(event.get());
        if (!mesh)
            continue;
        const HostMesh& m = mesh->mesh;
        for (int32_t p = 0; p < m.partitionCount; ++p)
            for (int32_t i = 0; i < m.partitions[p].indexCount; ++i)
                if (m.partitions[p].indices[i] < 0 || m.partitions[p].indices[i] >= m.positionCount)
                    std::abort();
    }
    return 0;
}
