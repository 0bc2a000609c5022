/*
 * Fills, writes and parses the 532-byte hello payload: five little-endian words at offsets 0 to
 * 16, then two 256-byte name fields at 20 and 276.
 */
#include "server/shared/RemoteTypes.h"

#include <algorithm>

namespace Corvane::RemoteAPI {

namespace {

void CopyName(char (&field)[ClientHello::kNameSize], const char* name)
{
    // Clearing the whole field first supplies the terminating zero and keeps the tail of a longer
    // earlier name off the wire, since Write sends all 256 bytes. A null name leaves the field
    // empty.
    std::memset(field, 0, sizeof field);
    if (name)
        std::memcpy(field, name, std::min(std::strlen(name), sizeof field - 1));
}

}

void ClientHello::SetClientName(const char* name)
{
    CopyName(clientName, name);
}

void ClientHello::SetProductName(const char* name)
{
    CopyName(productName, name);
}

void ClientHello::Write(uint8_t out[kSize]) const
{
    WriteU32(out + 0, marker);
    WriteU32(out + 4, pluginId);
    WriteU32(out + 8, versionMajor);
    WriteU32(out + 12, versionMinor);
    WriteU32(out + 16, versionBuild);
    std::memcpy(out + 20, clientName, kNameSize);
    std::memcpy(out + 20 + kNameSize, productName, kNameSize);
}

bool ClientHello::Read(const void* data, uint32_t size)
{
    // Tested before any field is assigned, so a refused payload leaves the object as it was.
    if (size != kSize || !data)
        return false;
    const auto* in = static_cast<const uint8_t*>(data);
    marker = ReadU32(in + 0);
    pluginId = ReadU32(in + 4);
    versionMajor = ReadU32(in + 8);
    versionMinor = ReadU32(in + 12);
    versionBuild = ReadU32(in + 16);
    std::memcpy(clientName, in + 20, kNameSize);
    std::memcpy(productName, in + 20 + kNameSize, kNameSize);
    // The names come from the peer; whoever prints them relies on the terminating zero.
    clientName[kNameSize - 1] = '\0';
    productName[kNameSize - 1] = '\0';
    return true;
}

}
