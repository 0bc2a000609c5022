// Arbitrary back-channel messages for the scripting API object: each record is a type byte, a
// length byte and that many payload bytes (cut at the input's end), handed over in a buffer of
// exactly that length so that any read past a payload shows.
#include "extension/VelmRndAPIImp.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VelmRndAPIImp api;
    size_t at = 0;
    while (at + 2 <= size) {
        // Mostly the back channel's own numbers, sometimes anything at all.
        const uint32_t type = data[at] < 200 ? 38 + data[at] % 13 : uint32_t(data[at]) << 24 | data[at];
        size_t length = data[at + 1];
        at += 2;
        if (length > size - at)
            length = size - at;
        std::unique_ptr<uint8_t[]> payload(new uint8_t[length ? length : 1]);
        if (length)
            std::memcpy(payload.get(), data + at, length);
        at += length;
        api.OnMessage(type, length ? payload.get() : nullptr, uint32_t(length));
        if (type % 3 == 0) {
            api.is_sync_pending();
            api.is_save_data_pending();
        }
    }
    ISaveData* saveData = api.get_save_data();
    api.send_save_data(saveData);
    saveData->release();
    api.is_scene_locked();
    api.is_glintview_pinned();
    api.is_cancel_pending();
    return 0;
}
