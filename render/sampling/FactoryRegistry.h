#pragma once

#include "core/FastDelegate.h"

#include <cstdint>
#include <map>
#include <string>

namespace Corvane::Render {

// A map from class name to factory, ordered byte-wise, for the registries of image operators.
// Filled while the library loads and read afterwards, so it takes no lock.
template <class Product>
class FactoryRegistry
{
public:
    using Factory = Product* (*)();
    using NameVisitor = fastdelegate::FastDelegate1<const std::string&, bool>;

    // Enters or replaces the factory of a name; answers the number of names before the call.
    uint64_t Register(const std::string& name, Factory factory)
    {
        const uint64_t before = _factories.size();
        _factories[name] = factory;
        return before;
    }

    // Names in order until the visitor answers false; true for an empty registry.
    bool VisitNames(const NameVisitor& visitor) const
    {
        bool result = true;
        for (auto it = _factories.begin(); result && it != _factories.end(); ++it) {
            result = visitor(it->first);
        }
        return result;
    }

    // A new object of that exact name, or null.
    Product* Create(const std::string& name) const
    {
        auto found = _factories.find(name);
        if (found == _factories.end() || found->second == nullptr) {
            return nullptr;
        }
        return found->second();
    }

private:
    std::map<std::string, Factory> _factories;
};

}
