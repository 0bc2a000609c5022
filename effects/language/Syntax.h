#pragma once

#include "core/TrivialBase.h"
#include "effects/language/LocationRange.h"
#include "effects/language/NodeArena.h"
#include "effects/language/SyntaxEnumerations.h"
#include "effects/language/SyntaxFwd.h"

namespace Corvane::Effects {

// Abstract root of every syntax node: the node's source range and its kind.
class Syntax : public TrivialBase<AllocationDummy>, public ArenaAllocated
{
public:
    Syntax() : _range(ClearedLocationRange()) {}
    Syntax(const Syntax&) = delete;
    Syntax& operator=(const Syntax&) = delete;

    virtual Class GetClass() const = 0;

    LocationRange GetRange() const { return _range; }

    void SetRange(const LocationRange& range);
    void SetRange(const Syntax* node);
    void SetRange(const LocationRange& first, const LocationRange& last);
    void SetRange(const LocationRange& first, const Syntax* last);
    void SetRange(const Syntax* first, const LocationRange& last);
    void SetRange(const Syntax* first, const Syntax* last);
    void ExpandRange(const Syntax* node);
    void ClearRange();

protected:
    // Stores a new child in place of the old one and destroys the old one. Storing the child
    // that is already there keeps it: destroying it would leave the field dangling.
    template <typename Field, typename Value>
    static bool _ReplaceChild(Field*& field, Value* value)
    {
        if (field != value)
        {
            delete field;
            field = value;
        }
        return true;
    }

    LocationRange _range;
};

// The creating module of a node, kept in the module's register of live nodes. When the module
// goes away first (a node made by a factory and never attached), it cuts every remaining link,
// so the node's later destruction no longer reaches into the destroyed module.
class ModuleLink
{
public:
    explicit ModuleLink(Module* module);
    ~ModuleLink();
    ModuleLink(const ModuleLink&) = delete;
    ModuleLink& operator=(const ModuleLink&) = delete;

    Module* Get() const { return _module; }

    // Gives a String of the module's pool back: out of the pool and destroyed when the pool
    // holds it, left alone otherwise (also when the module is already gone).
    void ReleaseString(String*& string) const;

private:
    friend class Module;
    Module* _module;
    ModuleLink* _previous = nullptr;
    ModuleLink* _next = nullptr;
};

}
