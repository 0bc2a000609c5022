#pragma once

#include <cstddef>

namespace Corvane::Encryption {

enum Scheme { SCHEME_0 = 0 };

// Scrambles or unscrambles a payload in place; the two are the same self-inverse byte
// transformation. This is a file format, not protection. False for a null buffer or an unknown
// scheme, which leaves the buffer as it was.
bool Decrypt(Scheme scheme, unsigned char* buffer, size_t size);
bool Encrypt(Scheme scheme, unsigned char* buffer, size_t size);

}
