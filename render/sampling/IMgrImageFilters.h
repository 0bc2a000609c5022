#pragma once

#include "core/FastDelegate.h"

#include <cstdint>
#include <string>

namespace Corvane::Render {

class IImageFilter;

using ImageFilterFactory = IImageFilter* (*)();
using ImageFilterNameVisitor = fastdelegate::FastDelegate1<const std::string&, bool>;

// The process-wide registry of pixel-filter classes by name, filled while the library loads
// and only read afterwards, so it takes no lock.
class IMgrImageFilters
{
public:
    virtual ~IMgrImageFilters() = default;
    // Enters or replaces the factory of a name; answers the number of names before the call.
    virtual uint64_t Register(const std::string& name, ImageFilterFactory factory) = 0;
    // Names in byte-wise order until the visitor answers false; true for an empty registry.
    virtual bool VisitNames(const ImageFilterNameVisitor& visitor) = 0;
    // A new filter of that exact name (released with DeleteThis), or null.
    virtual IImageFilter* Create(const std::string& name) = 0;
};

IMgrImageFilters* GetMgrImageFilters();

}
