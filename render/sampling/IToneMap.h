#pragma once

#include "core/Color.h"

#include <string>

namespace Corvane::Render {

class ParamBlock;

// An image operator from the frame buffer's accumulated linear RGBA floats to the pixels that are
// shown and saved. Images are width x height pixels of the last InitSession, row after row.
// MapColors must give the same result when input and output are the same buffer: a cascade maps
// all but its first member in place.
//
// Calling order: create, set parameters, InitSession, then per pass InitPass and any number of
// MapColors, InitSession again when the size changes, Shutdown, DeleteThis.
class IToneMap
{
public:
    virtual ~IToneMap() = default;
    // Safe on null, like delete.
    virtual void DeleteThis() = 0;
    virtual std::string GetName() const = 0;
    virtual void InitSession(int width, int height) = 0;
    // The render loop finished `pass` (negative for fractional passes); the times are the
    // ray-tracing and whole-pass milliseconds, both 0 when the frame buffer reads pixels back.
    virtual void InitPass(int pass, double renderMilliseconds, double passMilliseconds) = 0;
    virtual void Shutdown() = 0;
    // The tone map's named settings; null for one that has none.
    virtual ParamBlock* Parameters() = 0;
    virtual void MapColors(Color4fSSE* in, Color4fSSE* out) = 0;
};

// The two operations every concrete tone map answers the same way: deletion of itself and its
// class's static name.
template <class T, class Base = IToneMap>
class ToneMapNamed : public Base
{
public:
    void DeleteThis() override { delete static_cast<T*>(this); }
    std::string GetName() const override { return T::GetStaticName(); }
};

}
