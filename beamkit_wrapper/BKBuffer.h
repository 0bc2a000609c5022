#pragma once

#include "beamkit_wrapper/IBKBuffer.h"

namespace Corvane {

class IBeamkitContext;

class BKBuffer : public IBKBuffer
{
public:
    explicit BKBuffer(IBeamkitContext* context);
    virtual ~BKBuffer();
    BKBuffer(const BKBuffer&) = delete;
    BKBuffer& operator=(const BKBuffer&) = delete;

    bool Init(Usage usage, size_t size) override;
    void Shutdown() override;
    bool Resize(Usage usage, size_t size, bool keepContents) override;
    size_t GetSize() override;
    BKbuffer& GetBKBuffer() override;
    const BKbuffer& GetBKBuffer() const override;
    bool Bind(int target) override;

    // The runtime's usage constant; 0 for a value outside the nine usages.
    static int UsageToBKEnum(Usage usage);

protected:
    // Allocates `size` bytes at the array target from `data` (may be null), keeping the binding;
    // false when the runtime refused.
    bool _Allocate(Usage usage, size_t size, const void* data);

    IBeamkitContext* _pContext;
    void* _runtime; // the runtime context of _pContext, kept past that object
    BKbuffer _hBuffer = nullptr;
    size_t _size = 0;
};

}
