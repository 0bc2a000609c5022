#pragma once

#include "api/Object.h"
#include "api/Storage.h"
#include "beamkit/bk.h"

#include <cstdint>
#include <string>

namespace beamkit::api {

struct Buffer : Object
{
    static constexpr ObjectKind kKind = ObjectKind::Buffer;
    Buffer() : Object(kKind) {}

    Storage storage;
    bool hasData = false; // bkBufferData ran (possibly with size 0)
    BKenum usage = BK_STATIC_DRAW;
    bool mapped = false;
    BKenum mapAccess = 0;
    // Bumps on every change of the contents, so caches built from the data can tell they are stale.
    std::uint64_t version = 0;
    std::string name;
};

}
