/*
 * Keeps an array of T in a uniform-block buffer and converts between the host form and the form
 * the block reads. BufferForm fixes the stored type of an element, and ValueBuffer takes its
 * stride from that type, so sizing, writing and reading agree on every offset. Values go out
 * through _Upload and come back through a read-only mapping in Get; no host copy is kept. The
 * length changes only once the buffer has been sized, and the public calls check their indices
 * against it.
 */
#pragma once

#include "beamkit_wrapper/AutoBindBKBuffer.h"
#include "beamkit_wrapper/BKBufferMapping.h"
#include "beamkit_wrapper/IBKBuffer.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/IMgrConsole.h"
#include "effects/parameters/IValueBuffer.h"
#include "effects/parameters/ValueTraits.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

namespace Corvane::Effects {

// How an element sits in the buffer: packed, a bool as a 32-bit 0 or 1, a matrix transposed (the
// block reads columns).
template <typename T>
struct BufferForm
{
    using Stored = T;
    static Stored ToStored(const T& value) { return value; }
    static T FromStored(const Stored& value) { return value; }
};
template <>
struct BufferForm<bool>
{
    using Stored = int32_t;
    static Stored ToStored(bool value) { return value ? 1 : 0; }
    // ToStored writes nothing but 0 and 1, so comparing with 1 undoes it.
    static bool FromStored(Stored value) { return value == 1; }
};
template <>
struct BufferForm<Matrix33f>
{
    using Stored = Matrix33f;
    // The result goes to a separate matrix and the argument stays as it was; the element at row 0,
    // column 2 ends up at row 2, column 0.
    static Stored ToStored(const Matrix33f& value)
    {
        Matrix33f out;
        value.Transpose(out);
        return out;
    }
    // Transposing twice gives the matrix back, so the same function serves both directions.
    static Matrix33f FromStored(const Stored& value) { return ToStored(value); }
};
template <>
struct BufferForm<Matrix44f>
{
    using Stored = Matrix44f;
    static Stored ToStored(const Matrix44f& value)
    {
        Matrix44f out;
        value.Transpose(out);
        return out;
    }
    static Matrix44f FromStored(const Stored& value) { return ToStored(value); }
};

template <typename T>
class ValueBuffer : public IValueBuffer
{
public:
    using Form = BufferForm<T>;
    using Stored = typename Form::Stored;
    // Stride of one element in the buffer, taken from the stored type: a bool takes 4 bytes here,
    // whatever sizeof(bool) is.
    static constexpr size_t kElementBytes = sizeof(Stored);

    // Sizes the buffer even when the value is not resizable; every element starts as initial.
    ValueBuffer(IBeamkitContext* context, int length, bool resizable, const T& initial)
        : _context(context), _resizable(resizable), _initial(initial)
    {
        // A negative length counts as 0. SetLength would refuse a fixed array, so the inner
        // function is called directly; if it fails, _buffer stays null and _length stays 0.
        _SetLength(std::max(length, 0));
    }
    ~ValueBuffer() override
    {
        // The buffer goes back to the context that made it, so the context must outlive this
        // object.
        if (_buffer && _context)
            _context->DestroyIBKBuffer(_buffer);
    }
    // A copy would hold the same _buffer, and both destructors would destroy it.
    ValueBuffer(const ValueBuffer&) = delete;
    ValueBuffer& operator=(const ValueBuffer&) = delete;

    TypeSpecifier GetTypeSpecifier() override { return ValueTraits<T>::kType; }
    const char* GetTypeName() const override { return ValueTraits<T>::Name_(); }
    int GetLength() const override { return _length; }
    bool IsResizable() const override { return _resizable; }
    IBKBuffer* GetBuffer() const override { return _buffer; }

    bool SetLength(int length) override
    {
        if (!_resizable)
        {
            GetMgrConsole()->Debug("ValueBuffer<%s>::SetLength Not Resizable\n", GetTypeName());
            return false;
        }
        return _SetLength(length);
    }

    // An element that cannot be read (outside the array, no buffer, refused mapping) answers the
    // initial value.
    T Get(int index) const
    {
        if (!_buffer || index < 0 || index >= _length)
            return _initial;
        // The mapping object lives until the function returns, so the mapped pointer is used only
        // while it exists. Each call maps anew, which makes reading a long array element by
        // element costly.
        BKBufferMapping mapping(_buffer, BKBufferMapping::kAccess_ReadOnly, BKBufferMapping::kBindPoint_UniformBlock);
        const void* map = mapping.GetMap();
        if (!map)
            return _initial;
        Stored stored;
        // Copying bytes puts no alignment demand on the mapped address. For a bool at index 3 the
        // copy starts at byte 12 and takes 4 bytes.
        std::memcpy(static_cast<void*>(&stored), static_cast<const char*>(map) + static_cast<size_t>(index) * kElementBytes,
                    kElementBytes);
        return Form::FromStored(stored);
    }

    bool Set(const T& value, int index)
    {
        if (index < 0 || index >= _length)
        {
            GetMgrConsole()->Debug("ValueBuffer<%s>::Set Index (%d) Out of Bounds\n", GetTypeName(), index);
            return false;
        }
        const Stored stored = Form::ToStored(value);
        return _Upload(&stored, 1, index);
    }

    bool SetArray(const T* values, int count) { return SetArray(values, count, 0); }
    bool SetArray(const T* values, int count, int offset)
    {
        // The sum is taken in 64 bits: count 2147483647 with offset 1 would overflow an int, but
        // here gives 2147483648 and is refused. With length 5, three values at offset 2 just fit.
        if (count < 0 || offset < 0 || static_cast<int64_t>(count) + offset > _length)
        {
            GetMgrConsole()->Debug("ValueBuffer<T>::SetArray Length Overflow\n");
            return false;
        }
        if (count > 0 && !values)
            return false;
        // The whole range is converted first, so it goes out in one upload.
        std::vector<Stored> stored(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            stored[static_cast<size_t>(i)] = Form::ToStored(values[i]);
        return _Upload(stored.data(), count, offset);
    }

    bool GetValueAsString(std::string& out, int index) override
    {
        // Get would hide these cases behind the initial value, so they are refused here, with out
        // left untouched.
        if (index < 0 || index >= _length || !_buffer)
        {
            GetMgrConsole()->Debug("ValueBuffer<T>::GetValueAsString Index Out of Bounds\n");
            return false;
        }
        std::ostringstream stream;
        ValueTraits<T>::Write(stream, Get(index));
        out = stream.str();
        return true;
    }
    bool GetValueAsString(std::string& out) override { return GetValueAsString(out, 0); }

protected:
    // The buffer keeps room for at least one element. Elements that a growth adds get the
    // initial value: the runtime leaves new bytes undefined, and a program must never read those.
    bool _SetLength(int length)
    {
        if (length < 0)
            return false;
        const size_t bytes = static_cast<size_t>(std::max(length, 1)) * kElementBytes;
        bool sized = false;
        // Only elements past the old length are written below, so this relies on the resize
        // keeping the bytes already there.
        if (_buffer)
            sized = _buffer->Resize(IBKBuffer::kUsage_StaticDraw, bytes, true);
        else
        {
            _buffer = _context ? _context->CreateIBKBuffer() : nullptr;
            if (!_buffer)
            {
                GetMgrConsole()->Debug("ValueBuffer<T>::_SetLength CreateBuffer\n");
                return false;
            }
            sized = _buffer->Init(IBKBuffer::kUsage_StaticDraw, bytes);
            if (!sized)
            {
                // A buffer without storage must not be handed out: uploads and mappings of it
                // would fail, and a bound block would read nothing.
                _context->DestroyIBKBuffer(_buffer);
                _buffer = nullptr;
            }
        }
        // After a failed resize the old length still stands, as _length has not been touched yet.
        if (!sized)
        {
            GetMgrConsole()->Debug("ValueBuffer<T>::_SetLength Buffer Init\n");
            return false;
        }
        const int previous = _length;
        _length = length;
        // Growing from 2 to 5 uploads three initial values at offset 2. Shrinking uploads nothing,
        // and growing again overwrites what the dropped elements held.
        if (length > previous)
        {
            const std::vector<Stored> fill(static_cast<size_t>(length - previous), Form::ToStored(_initial));
            _Upload(fill.data(), length - previous, previous);
        }
        return true;
    }

    // Elements already in stored form, from the front; refused beyond the length.
    bool _Set(const Stored* values, int count)
    {
        if (count < 0 || count > _length)
            return false;
        return _Upload(values, count, 0);
    }

    // Offset and count are in elements and are not compared with _length here; the callers must
    // have checked the range.
    bool _Upload(const Stored* values, int count, int offset)
    {
        if (!_buffer)
            return false;
        // Returning early also covers an empty vector, whose data() may be null.
        if (count == 0)
            return true;
        // The upload names only the target, so the buffer has to be bound to it first; bind stays
        // in scope until the return.
        AutoBindBKBuffer bind(_buffer, BK_UNIFORM_BLOCK_BUFFER);
        bkBufferSubData(BK_UNIFORM_BLOCK_BUFFER, static_cast<BKintptr>(static_cast<size_t>(offset) * kElementBytes),
                        static_cast<BKsizeiptr>(static_cast<size_t>(count) * kElementBytes), values);
        return true;
    }

    IBeamkitContext* _context;
    // Owned. Either null or a buffer whose Init succeeded.
    IBKBuffer* _buffer = nullptr;
    bool _resizable;
    int _length = 0;
    // Fills the elements a growth adds and answers for those Get cannot read.
    T _initial;
};

}
