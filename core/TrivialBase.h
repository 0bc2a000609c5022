#pragma once

namespace Corvane {

// Tag type that selects the plain allocation policy of TrivialBase; it carries nothing.
struct AllocationDummy
{
};

// Empty polymorphic root shared by the SDK's object hierarchies. The tag parameter only keeps
// hierarchies with different allocation policies apart; this one has no operations of its own.
template <typename Allocation>
class TrivialBase
{
public:
    virtual ~TrivialBase() = default;
};

}
