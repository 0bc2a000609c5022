#include "core/Encryption.h"

#include <cstdint>

namespace Corvane::Encryption {

namespace {

// Every byte is XORed with a key byte that depends only on its position, which makes the
// transformation its own inverse. Asset files written with any other stream cannot be read.
void ScrambleScheme0(unsigned char* buffer, size_t size)
{
    uint32_t state = 0x2545F491u;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        buffer[i] ^= static_cast<unsigned char>(state >> 24);
    }
}

}

bool Decrypt(Scheme scheme, unsigned char* buffer, size_t size)
{
    if (buffer == nullptr || scheme != SCHEME_0) {
        return false;
    }
    ScrambleScheme0(buffer, size);
    return true;
}

bool Encrypt(Scheme scheme, unsigned char* buffer, size_t size)
{
    return Decrypt(scheme, buffer, size);
}

}
