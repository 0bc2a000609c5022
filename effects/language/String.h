#pragma once

#include "core/TrivialBase.h"
#include "effects/language/NodeArena.h"
#include "effects/language/SyntaxFwd.h"

#include <string>

namespace Corvane::Effects {

// Identifier text of a node. Not a node: it lives in its module's string pool, and a node only
// refers to it.
class String : public TrivialBase<AllocationDummy>, public ArenaAllocated
{
public:
    explicit String(const char* text) : _text(text ? text : "") {}
    String(const String&) = delete;
    String& operator=(const String&) = delete;

    // A new String with the same text in the target's pool.
    virtual String* Clone(Module* target) const;

    const std::string& GetString() const { return _text; }
    // Keeps the text up to its first NUL character.
    void SetString(const std::string& text);
    void AddPrefix(const char* prefix);

    bool Equals(const String* other) const { return other && _text == other->_text; }

private:
    std::string _text;
};

}
