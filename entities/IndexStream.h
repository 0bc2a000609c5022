#pragma once

#include <cstddef>
#include <vector>

namespace Corvane {
class IBeamkitContext;
class IBKBuffer;
}

namespace Corvane::Entities {

// One attribute's face indices: a runtime buffer of unsigned 32-bit indices per partition, three
// per triangle. A partition without faces keeps a buffer object without storage.
class IndexStream
{
public:
    static constexpr size_t kIndexBytes = 4;

    explicit IndexStream(IBeamkitContext* context);
    ~IndexStream();
    IndexStream(const IndexStream&) = delete;
    IndexStream& operator=(const IndexStream&) = delete;

    bool Init(std::vector<int> counts);
    // Declares the partition's buffer as the indices of the attribute at `location` on the bound
    // primitive.
    void Setup(int partition, int location);
    void Shutdown();

    IBKBuffer* GetBuffer(int partition) const;
    int GetNumElements(int partition) const;
    int GetNumPartitions() const { return static_cast<int>(_counts.size()); }

private:
    IBeamkitContext* _pContext;
    std::vector<IBKBuffer*> _buffers;
    std::vector<int> _counts;
};

}
