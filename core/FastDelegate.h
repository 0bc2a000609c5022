#pragma once

// Delegates: an object pointer bound to one of its member functions.
//
// Listener sets across the SDK are ordered containers of delegates, so two delegates must compare
// equal exactly when they name the same object and the same member function, and must have a
// strict weak order: object address first, then the raw bytes of the member-function pointer.
// The member-function pointer is kept as bytes (zero-padded) because pointers to members of
// different classes have no common type to compare through.

#include <cstddef>
#include <cstring>
#include <functional>
#include <type_traits>

namespace fastdelegate {

namespace detail {

class Unknown;
using GenericMemFn = void (Unknown::*)();

// Large enough for a pointer to member function of any class this compiler lays out.
constexpr std::size_t kMemFnBytes = sizeof(GenericMemFn) * 2;

template <typename R, typename... Args>
class DelegateBase
{
public:
    DelegateBase() = default;

    template <class X, class Y>
    DelegateBase(Y* object, R (X::*function)(Args...))
    {
        Bind(object, function);
    }

    template <class X, class Y>
    DelegateBase(const Y* object, R (X::*function)(Args...) const)
    {
        Bind(object, function);
    }

    template <class X, class Y>
    void Bind(Y* object, R (X::*function)(Args...))
    {
        BindImpl<X, R (X::*)(Args...)>(static_cast<X*>(object), function);
    }

    template <class X, class Y>
    void Bind(const Y* object, R (X::*function)(Args...) const)
    {
        BindImpl<const X, R (X::*)(Args...) const>(static_cast<const X*>(object), function);
    }

    // An empty delegate does nothing and answers a value-initialised result.
    R operator()(Args... args) const
    {
        if (!_invoke)
            return R();
        return _invoke(_object, _function, static_cast<Args&&>(args)...);
    }

    bool empty() const { return _invoke == nullptr; }
    void clear() { *this = DelegateBase(); }
    explicit operator bool() const { return !empty(); }
    bool operator!() const { return empty(); }

    const void* GetObject() const { return _object; }

    friend bool operator==(const DelegateBase& a, const DelegateBase& b)
    {
        return a._object == b._object && std::memcmp(a._function, b._function, kMemFnBytes) == 0;
    }
    friend bool operator!=(const DelegateBase& a, const DelegateBase& b) { return !(a == b); }
    friend bool operator<(const DelegateBase& a, const DelegateBase& b)
    {
        if (a._object != b._object)
            return std::less<const void*>()(a._object, b._object);
        return std::memcmp(a._function, b._function, kMemFnBytes) < 0;
    }
    friend bool operator>(const DelegateBase& a, const DelegateBase& b) { return b < a; }
    friend bool operator<=(const DelegateBase& a, const DelegateBase& b) { return !(b < a); }
    friend bool operator>=(const DelegateBase& a, const DelegateBase& b) { return !(a < b); }

private:
    using Invoker = R (*)(void*, const unsigned char*, Args&&...);

    template <class Object, class MemFn>
    void BindImpl(Object* object, MemFn function)
    {
        static_assert(sizeof(MemFn) <= kMemFnBytes, "member-function pointer larger than expected");
        _object = const_cast<void*>(static_cast<const void*>(object));
        std::memset(_function, 0, kMemFnBytes);
        std::memcpy(_function, &function, sizeof(MemFn));
        _invoke = &Invoke<Object, MemFn>;
    }

    template <class Object, class MemFn>
    static R Invoke(void* object, const unsigned char* bytes, Args&&... args)
    {
        MemFn function;
        std::memcpy(&function, bytes, sizeof(MemFn));
        return (static_cast<Object*>(object)->*function)(static_cast<Args&&>(args)...);
    }

    void* _object = nullptr;
    unsigned char _function[kMemFnBytes] = {};
    Invoker _invoke = nullptr;
};

} // namespace detail

template <typename R = void>
class FastDelegate0 : public detail::DelegateBase<R>
{
public:
    using detail::DelegateBase<R>::DelegateBase;
    FastDelegate0() = default;
};

template <typename P1, typename R = void>
class FastDelegate1 : public detail::DelegateBase<R, P1>
{
public:
    using detail::DelegateBase<R, P1>::DelegateBase;
    FastDelegate1() = default;
};

template <typename P1, typename P2, typename R = void>
class FastDelegate2 : public detail::DelegateBase<R, P1, P2>
{
public:
    using detail::DelegateBase<R, P1, P2>::DelegateBase;
    FastDelegate2() = default;
};

template <typename P1, typename P2, typename P3, typename R = void>
class FastDelegate3 : public detail::DelegateBase<R, P1, P2, P3>
{
public:
    using detail::DelegateBase<R, P1, P2, P3>::DelegateBase;
    FastDelegate3() = default;
};

template <class X, class Y, typename R>
FastDelegate0<R> MakeDelegate(Y* object, R (X::*function)())
{
    return FastDelegate0<R>(object, function);
}

template <class X, class Y, typename R>
FastDelegate0<R> MakeDelegate(const Y* object, R (X::*function)() const)
{
    return FastDelegate0<R>(object, function);
}

template <class X, class Y, typename P1, typename R>
FastDelegate1<P1, R> MakeDelegate(Y* object, R (X::*function)(P1))
{
    return FastDelegate1<P1, R>(object, function);
}

template <class X, class Y, typename P1, typename R>
FastDelegate1<P1, R> MakeDelegate(const Y* object, R (X::*function)(P1) const)
{
    return FastDelegate1<P1, R>(object, function);
}

template <class X, class Y, typename P1, typename P2, typename R>
FastDelegate2<P1, P2, R> MakeDelegate(Y* object, R (X::*function)(P1, P2))
{
    return FastDelegate2<P1, P2, R>(object, function);
}

template <class X, class Y, typename P1, typename P2, typename R>
FastDelegate2<P1, P2, R> MakeDelegate(const Y* object, R (X::*function)(P1, P2) const)
{
    return FastDelegate2<P1, P2, R>(object, function);
}

} // namespace fastdelegate
