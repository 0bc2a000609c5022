#pragma once

// The fuzz targets' reader of their input: values taken one after another, zeros once the bytes
// run out, so every input decodes to something.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace beamkit::fuzz {

class Bytes
{
public:
    Bytes(const std::uint8_t* data, std::size_t size) : _p(data), _n(size) {}
    bool Empty() const { return _i >= _n; }
    std::uint8_t Byte() { return _i < _n ? _p[_i++] : 0; }
    template <class T, std::size_t N>
    T Pick(const T (&values)[N]) { return values[Byte() % N]; }
    std::string Text(std::size_t max)
    {
        const std::size_t length = std::min<std::size_t>(Byte() % (max + 1), _n - std::min(_i, _n));
        std::string s(reinterpret_cast<const char*>(_p + _i), length);
        _i += length;
        return s;
    }
    // Four bytes as they lie: any float, NaNs and infinities included.
    float RawFloat()
    {
        std::uint32_t bits = 0;
        for (int k = 0; k < 4; ++k)
            bits = bits << 8 | Byte();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }

private:
    const std::uint8_t* _p;
    std::size_t _n;
    std::size_t _i = 0;
};

}
