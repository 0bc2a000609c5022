#pragma once

#include <cstdint>
#include <string>

namespace Corvane::Effects {

// A unique number that names one graph or shader instance in generated code. 0 is the null key;
// the effects manager hands out live keys from 1.
class Key
{
public:
    Key() = default;
    explicit Key(uint32_t id) : _id(id) {}

    static const Key& Null();

    uint32_t GetId() const { return _id; }
    // "_k" and the id in lower-case hexadecimal.
    std::string ToString() const;

    bool operator==(const Key& other) const { return _id == other._id; }
    bool operator!=(const Key& other) const { return _id != other._id; }
    bool operator<(const Key& other) const { return _id < other._id; }

private:
    uint32_t _id = 0;
};

}
