#pragma once

#include "core/FastDelegate.h"

#include <cstdint>
#include <string>

namespace Corvane::Render {

class IToneMap;

using ToneMapFactory = IToneMap* (*)();
using ToneMapNameVisitor = fastdelegate::FastDelegate1<const std::string&, bool>;

// The process-wide registry of tone-map classes by name. The library's tone maps register
// themselves while it loads; afterwards the registry is only read, so it takes no lock.
class IMgrToneMaps
{
public:
    virtual ~IMgrToneMaps() = default;
    // Enters or replaces the factory of a name; answers the number of names before the call.
    virtual uint64_t Register(const std::string& name, ToneMapFactory factory) = 0;
    // Names in byte-wise order until the visitor answers false; true for an empty registry.
    virtual bool VisitNames(const ToneMapNameVisitor& visitor) = 0;
    // A new tone map of that exact name (the caller releases it with DeleteThis), or null.
    virtual IToneMap* Create(const std::string& name) = 0;
};

IMgrToneMaps* GetMgrToneMaps();

// Registers T under its static name when the library loads; for one static per tone-map source.
template <class T>
uint64_t RegisterToneMap()
{
    return GetMgrToneMaps()->Register(T::GetStaticName(), []() -> IToneMap* { return new T(); });
}

}
