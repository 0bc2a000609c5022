#pragma once

#include <cstdint>

namespace Corvane {

// A name with a case-insensitive 32-bit checksum, so names compare and sort by one integer
// comparison. The text is not copied: the caller keeps it alive (typically a string literal).
class HashedString
{
public:
    HashedString(const char* name);

    uint32_t GetIdent() const { return _ident; }
    const char* GetStr() const { return _name; }

    // Compare checksums only; the texts are not looked at.
    bool operator==(const HashedString& other) const { return _ident == other._ident; }
    bool operator!=(const HashedString& other) const { return _ident != other._ident; }
    bool operator<(const HashedString& other) const { return _ident < other._ident; }

private:
    // Adler-32-like, but the first sum starts at 0 and bytes are case-folded and signed.
    static uint32_t HashName(const char* name);

    uint32_t _ident;
    const char* _name;
};

}
