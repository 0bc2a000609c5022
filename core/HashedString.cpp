/*
 * Computes the checksum once, when the object is built; later comparisons use only that stored
 * number.
 */
#include "core/HashedString.h"

namespace Corvane {

namespace {

constexpr uint32_t Modulus = 65521;
// The largest block for which the second sum cannot overflow 32 bits before the modulo.
constexpr int BlockSize = 5552;

}

HashedString::HashedString(const char* name) : _ident(HashName(name)), _name(name) {}

uint32_t HashedString::HashName(const char* name)
{
    // Null and empty names share ident 0, so they compare equal.
    if (name == nullptr || *name == '\0') {
        return 0;
    }
    uint32_t a = 0;
    uint32_t b = 0;
    const char* p = name;
    while (*p != '\0') {
        for (int n = 0; n < BlockSize && *p != '\0'; ++n, ++p) {
            char ch = *p;
            if (ch >= 'A' && ch <= 'Z') {
                ch = static_cast<char>(ch - 'A' + 'a');
            }
            a += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(ch)));
            b += a;
        }
        a %= Modulus;
        b %= Modulus;
    }
    // Both "A" and "a" give a = b = 97, hence 97 * 65536 + 97 = 6357089.
    return b * 65536u + a;
}

}
