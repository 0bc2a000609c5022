#pragma once

#include "core/BinaryPacket.h"

namespace Corvane::Network {

// A line of the text framing: the bytes as received, carriage return included, no prefix.
class TextPacket : public BinaryPacket
{
public:
    TextPacket(const char* data, unsigned long size);

    const char* GetType() const override;
    const char* GetData() const override;
    unsigned long GetSize() const override;

    static const char* GetTextPacketType();

protected:
    unsigned long _size = 0;
};

}
