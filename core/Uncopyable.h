#pragma once

namespace Corvane {

// Base for classes that own a resource that must not be duplicated (locks, handles, files).
class Uncopyable
{
protected:
    Uncopyable() = default;
    ~Uncopyable() = default;

public:
    Uncopyable(const Uncopyable&) = delete;
    Uncopyable& operator=(const Uncopyable&) = delete;
};

}
