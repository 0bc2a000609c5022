#pragma once

// The rules every Ruby method of the module shares: argument count, receiver and argument
// conversion, the exact error texts, and wrapping native results.
//
// Ruby raises by longjmp, which skips C++ destructors. So nothing with a destructor is alive in a
// wrapper while a conversion can raise: converted arguments are plain values (texts stay Ruby
// Strings), and texts are copied into std::string only after every check has passed.
//
// A wrapped object holds its native pointer and the state it shares with the other wrappers of
// that object. The collector frees the holder, never the native object. `release` marks the state
// released; the faces of a primitive share its state, so they count as released with it, and any
// later use raises instead of touching freed memory. A conversion can run script code (an array
// element's `to_f`) that releases the receiver or an argument, so the state is looked at again
// after the last conversion, right before the call.
//
// The API object's calls may wait on the network without the interpreter's lock (the blocking
// region, extension/BlockingRegion.h). Meanwhile other script threads run, so the calls on one API
// object take turns: a call, `release` included, that finds another thread's call in progress
// waits for it, letting the interpreter run; an interrupt of the waiting thread ends that wait. An
// interrupt that arrives while the call waits on the network ends that wait and is raised once the
// call is over and nothing of ours needs unwinding.

#include "extension/BlockingRegion.h"
#include "extension/SceneObjects.h"
#include "extension/VelmRndAPI.h"

#include <ruby.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

namespace GXRuby {

// What the wrappers of one native object share.
struct ObjectState
{
    bool alive = true; // read and written with the interpreter's lock held
    // The call in progress, for the API object's calls that take turns.
    std::mutex lock;
    std::condition_variable idle;
    bool busy = false;     // under `lock`
    std::thread::id owner; // under `lock`
};

struct Holder
{
    IBase* base = nullptr; // every class but IFace
    IFace* face = nullptr; // IFace only
    std::shared_ptr<ObjectState> state;
};

extern const rb_data_type_t kHolderType;

// The Ruby class that wraps each interface, set while the module loads.
template <typename T>
inline VALUE gClass = Qnil;

template <typename T>
constexpr const char* kTypeName = nullptr;
template <>
inline constexpr const char* kTypeName<IBase> = "IBase *";
template <>
inline constexpr const char* kTypeName<IRenderSettings> = "IRenderSettings *";
template <>
inline constexpr const char* kTypeName<IFace> = "IFace *";
template <>
inline constexpr const char* kTypeName<IPrimitive> = "IPrimitive *";
template <>
inline constexpr const char* kTypeName<IPrimitiveInstance> = "IPrimitiveInstance *";
template <>
inline constexpr const char* kTypeName<IMaterial> = "IMaterial *";
template <>
inline constexpr const char* kTypeName<ICounters> = "ICounters *";
template <>
inline constexpr const char* kTypeName<ISaveData> = "ISaveData *";
template <>
inline constexpr const char* kTypeName<VelmRndAPI> = "VelmRndAPI *";

// --- raising (each builds its message as a Ruby String, then raises)

constexpr const char* kReleased = "the object was released";
constexpr const char* kInUse = "the object is in use by a call in progress on this thread";

[[noreturn]] void RaiseCount(int given, int expected);
// `why`, when given, ends the last line after the method's name.
[[noreturn]] void RaiseType(VALUE exceptionClass, int position, const char* typeName, VALUE value,
                            const char* method, const char* why = nullptr);
[[noreturn]] void RaiseArray16();
[[noreturn]] void RaiseConnect(bool tooMany);

// --- conversions of single values

// Integers within [low, high]; fixnums only, every Bignum is outside these ranges on 64 bits.
inline bool IntegerIn(VALUE value, long low, long high, long* out)
{
    if (!RB_FIXNUM_P(value))
        return false;
    const long number = RB_FIX2LONG(value);
    if (number < low || number > high)
        return false;
    *out = number;
    return true;
}

inline bool IsIntArgument(VALUE value, long* out)
{
    return IntegerIn(value, INT32_MIN, INT32_MAX, out);
}

inline bool BoolFrom(VALUE value, bool* out)
{
    if (value == Qtrue || value == Qfalse) {
        *out = value == Qtrue;
        return true;
    }
    long number = 0;
    if (!IsIntArgument(value, &number))
        return false;
    *out = number != 0;
    return true;
}

// Beyond the float range a finite double becomes an infinity of its sign (a plain cast would not
// be defined).
inline float NarrowToFloat(double value)
{
    if (std::isfinite(value) && std::fabs(value) > double(FLT_MAX))
        return value > 0 ? INFINITY : -INFINITY;
    return float(value);
}

// A text argument: the Ruby String, or Qnil for no text; copied only at the call.
struct TextRef
{
    VALUE value;
};
using Float16 = std::array<float, 16>;

template <typename T>
struct Arg;

template <>
struct Arg<int32_t>
{
    using Stored = int32_t;
    static Stored Get(VALUE value, int position, const char* method, bool)
    {
        long number = 0;
        if (!IsIntArgument(value, &number))
            RaiseType(rb_eTypeError, position, "int", value, method);
        return int32_t(number);
    }
};

template <>
struct Arg<uint32_t>
{
    using Stored = uint32_t;
    static Stored Get(VALUE value, int position, const char* method, bool)
    {
        long number = 0;
        if (!IntegerIn(value, INT32_MIN, long(UINT32_MAX), &number))
            RaiseType(rb_eTypeError, position, "unsigned long", value, method);
        return uint32_t(number); // negative values wrap modulo 2^32
    }
};

template <>
struct Arg<float>
{
    using Stored = float;
    static Stored Get(VALUE value, int position, const char* method, bool)
    {
        if (!RB_INTEGER_TYPE_P(value) && !RB_FLOAT_TYPE_P(value))
            RaiseType(rb_eTypeError, position, "float", value, method);
        const double number = rb_num2dbl(value);
        if (std::isfinite(number) && std::fabs(number) > double(FLT_MAX))
            RaiseType(rb_eRangeError, position, "float", value, method);
        return float(number);
    }
};

template <>
struct Arg<bool>
{
    using Stored = bool;
    static Stored Get(VALUE value, int position, const char* method, bool)
    {
        bool flag = false;
        if (!BoolFrom(value, &flag))
            RaiseType(rb_eTypeError, position, "bool", value, method);
        return flag;
    }
};

template <>
struct Arg<const char*>
{
    using Stored = TextRef;
    static Stored Get(VALUE value, int position, const char* method, bool acceptNil)
    {
        if (RB_TYPE_P(value, T_STRING) || (acceptNil && NIL_P(value)))
            return {value};
        RaiseType(rb_eTypeError, position, "char const *", value, method);
    }
};

template <>
struct Arg<const float*>
{
    using Stored = Float16;
    static Stored Get(VALUE value, int, const char*, bool)
    {
        if (!RB_TYPE_P(value, T_ARRAY) || RARRAY_LEN(value) != 16)
            RaiseArray16();
        Float16 numbers{};
        for (long i = 0; i < 16; ++i)
            numbers[size_t(i)] = NarrowToFloat(rb_num2dbl(rb_ary_entry(value, i))); // Ruby's own errors
        return numbers;
    }
};

// The holder of a wrapped object of class T (or a subclass), or null when the value is not one.
template <typename T>
Holder* HolderOf(VALUE value)
{
    if (!rb_typeddata_is_kind_of(value, &kHolderType) || !RTEST(rb_obj_is_kind_of(value, gClass<T>)))
        return nullptr;
    return static_cast<Holder*>(RTYPEDDATA_DATA(value));
}

template <typename T>
T* NativeOf(Holder* holder)
{
    if constexpr (std::is_same_v<T, IFace>)
        return holder->face;
    else
        return static_cast<T*>(holder->base); // the Ruby class tells the native type
}

template <typename T>
Holder* LiveHolder(VALUE value, int position, const char* method)
{
    Holder* holder = HolderOf<T>(value);
    if (!holder)
        RaiseType(rb_eTypeError, position, kTypeName<T>, value, method);
    if (!holder->state || !holder->state->alive)
        RaiseType(rb_eTypeError, position, kTypeName<T>, value, method, kReleased);
    return holder;
}

// An object argument: the native pointer, and the state that says whether it is still alive.
template <typename T>
struct ObjectRef
{
    T* native;
    ObjectState* state;
};

template <typename T>
struct Arg<T*>
{
    using Stored = ObjectRef<T>;
    static Stored Get(VALUE value, int position, const char* method, bool)
    {
        Holder* holder = LiveHolder<T>(value, position, method);
        return {NativeOf<T>(holder), holder->state.get()};
    }
};

// The first object argument released since it was converted: its index and type name.
struct ReleasedArgument
{
    int index = -1;
    const char* typeName = nullptr;
};

template <typename S>
void NoteReleased(const S&, int, ReleasedArgument&)
{
}
template <typename T>
void NoteReleased(const ObjectRef<T>& ref, int index, ReleasedArgument& found)
{
    if (found.index < 0 && !ref.state->alive)
        found = {index, kTypeName<T>};
}

template <typename Stored, size_t... I>
ReleasedArgument FindReleased(const Stored& stored, std::index_sequence<I...>)
{
    ReleasedArgument found;
    (NoteReleased(std::get<I>(stored), int(I), found), ...);
    return found;
}

// What the call receives: texts become owned copies up to their first zero byte.
template <typename S>
struct Owned
{
    explicit Owned(const S& stored) : value(stored) {}
    S value;
    S Pass() const { return value; }
};
template <>
struct Owned<TextRef>
{
    explicit Owned(const TextRef& text) : present(!NIL_P(text.value))
    {
        if (present) {
            const char* bytes = RSTRING_PTR(text.value);
            copy.assign(bytes, strnlen(bytes, size_t(RSTRING_LEN(text.value))));
        }
    }
    bool present;
    std::string copy;
    const char* Pass() const { return present ? copy.c_str() : nullptr; }
};
template <typename T>
struct Owned<ObjectRef<T>>
{
    explicit Owned(const ObjectRef<T>& ref) : native(ref.native) {}
    T* native;
    T* Pass() const { return native; }
};
template <>
struct Owned<Float16>
{
    explicit Owned(const Float16& numbers) : value(numbers) {}
    Float16 value;
    const float* Pass() const { return value.data(); }
};

// --- results

VALUE WrapObject(VALUE rubyClass, IBase* base, IFace* face, std::shared_ptr<ObjectState> state);

template <typename R>
VALUE ToRuby(R result, Holder* receiver)
{
    if constexpr (std::is_same_v<R, bool>) {
        return result ? Qtrue : Qfalse;
    } else if constexpr (std::is_same_v<R, int>) {
        return INT2NUM(result);
    } else if constexpr (std::is_same_v<R, float> || std::is_same_v<R, double>) {
        return DBL2NUM(double(result));
    } else if constexpr (std::is_same_v<R, std::string>) {
        return rb_str_new(result.data(), long(result.size())); // binary encoding
    } else if constexpr (std::is_same_v<R, IFace*>) {
        // A face lives and ends with the primitive that made it.
        return result ? WrapObject(gClass<IFace>, nullptr, result, receiver->state) : Qnil;
    } else {
        static_assert(std::is_pointer_v<R>);
        using T = std::remove_pointer_t<R>;
        return result ? WrapObject(gClass<T>, static_cast<IBase*>(result), nullptr, std::make_shared<ObjectState>())
                      : Qnil;
    }
}

// --- the wrappers

template <size_t N>
struct MethodName
{
    constexpr MethodName(const char (&text)[N]) { std::copy_n(text, N, chars); }
    char chars[N];
};

template <typename M>
struct MethodTraits;
template <typename C, typename R, typename... A>
struct MethodTraits<R (C::*)(A...)>
{
    using Class = C;
    using Result = R;
    using Args = std::tuple<A...>;
};
template <typename R, typename... A>
struct MethodTraits<R (*)(A...)>
{
    using Result = R;
    using Args = std::tuple<A...>;
};

// Arguments converted left to right (a braced list is evaluated in order).
template <typename... A, size_t... I>
std::tuple<typename Arg<std::decay_t<A>>::Stored...> ConvertArgs(std::tuple<A...>*, std::index_sequence<I...>,
                                                                  [[maybe_unused]] const VALUE* argv,
                                                                  [[maybe_unused]] int first,
                                                                  [[maybe_unused]] const char* method,
                                                                  [[maybe_unused]] bool acceptNil)
{
    return {Arg<std::decay_t<A>>::Get(argv[I], first + int(I), method, acceptNil)...};
}

template <typename Stored, typename Invoke>
VALUE CallWith(const Stored& stored, Holder* receiver, Invoke invoke)
{
    return std::apply(
        [&](const auto&... values) {
            const std::tuple<Owned<std::decay_t<decltype(values)>>...> owned{
                Owned<std::decay_t<decltype(values)>>(values)...};
            return std::apply(
                [&](const auto&... held) -> VALUE {
                    using R = decltype(invoke(held.Pass()...));
                    if constexpr (std::is_void_v<R>) {
                        invoke(held.Pass()...);
                        return Qnil;
                    } else {
                        return ToRuby<R>(invoke(held.Pass()...), receiver);
                    }
                },
                owned);
        },
        stored);
}

// A native operation that runs out of memory (a face's growing arrays) must not unwind through the
// interpreter's C frames: it becomes Ruby's NoMemoryError once the C++ frames are gone.
[[noreturn]] void RaiseNoMemory();

template <typename Call>
VALUE Guarded(Call call, bool& outOfMemory)
{
    outOfMemory = false;
    VALUE result = Qnil;
    try {
        result = call();
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    return result;
}

template <typename Call>
VALUE Guarded(Call call)
{
    bool outOfMemory = false;
    const VALUE result = Guarded(call, outOfMemory);
    if (outOfMemory)
        RaiseNoMemory();
    return result;
}

// --- calls that take turns (see the top of this file)

// What interrupts left to do while one call ran: a raise to repeat (the interpreter's jump state)
// once the call is over, and whether the call let the interpreter's lock go at all.
struct Interrupts
{
    int pendingJump = 0;
    bool waited = false;
};

// The call's Interrupts, for the blocking region that runs inside it.
inline thread_local Interrupts* tInterrupts = nullptr;

// Takes the object's turn for this thread; waits, letting the interpreter run, while another
// thread's call holds it. Raises for an interrupt of the wait, and when this thread holds the
// turn already (a signal handler that calls back into the object whose call it interrupted).
void AcquireCall(ObjectState* state, VALUE self, const char* typeName, const char* method);
void ReleaseCall(ObjectState* state);

// For one native call that holds the turn (none for a null state): publishes its Interrupts, and
// gives the turn back when the native call is over (End), before its result becomes a Ruby value.
class TurnScope
{
public:
    TurnScope(ObjectState* state, Interrupts& interrupts) : _state(state), _outer(tInterrupts)
    {
        if (_state)
            tInterrupts = &interrupts;
    }
    ~TurnScope() { End(); }
    TurnScope(const TurnScope&) = delete;
    TurnScope& operator=(const TurnScope&) = delete;

    void End()
    {
        if (!_state)
            return;
        tInterrupts = _outer;
        ReleaseCall(_state);
        _state = nullptr;
    }

private:
    ObjectState* _state;
    Interrupts* _outer;
};

// Raises what the call's interrupts left: a raise caught meanwhile, or one that arrived while the
// call waited without the lock.
void FinishCall(const Interrupts& interrupts);

// The region the API objects wait in: without the interpreter's lock, ended by an interrupt.
IBlockingRegion* InterpreterRegion();

// A method of the class that declares the operation; the receiver is argument 0.
template <auto Method, MethodName Name, bool AcceptNilText = false>
VALUE WrapMethod(int argc, VALUE* argv, VALUE self)
{
    using Traits = MethodTraits<decltype(Method)>;
    using Class = typename Traits::Class;
    using Args = typename Traits::Args;
    constexpr int count = int(std::tuple_size_v<Args>);
    constexpr bool takesTurns = std::is_same_v<Class, VelmRndAPI>;
    if (argc != count)
        RaiseCount(argc, count);
    Holder* holder = LiveHolder<Class>(self, 0, Name.chars);
    ObjectState* state = holder->state.get();
    const auto stored = ConvertArgs(static_cast<Args*>(nullptr), std::make_index_sequence<count>(), argv, 1,
                                    Name.chars, AcceptNilText);
    if constexpr (takesTurns)
        AcquireCall(state, self, kTypeName<Class>, Name.chars);
    // The conversions, and the wait for the turn, may have run script code that released the
    // receiver or an object argument.
    const ReleasedArgument released = FindReleased(stored, std::make_index_sequence<count>());
    if (!state->alive || released.index >= 0) {
        if constexpr (takesTurns)
            ReleaseCall(state);
        if (!state->alive)
            RaiseType(rb_eTypeError, 0, kTypeName<Class>, self, Name.chars, kReleased);
        RaiseType(rb_eTypeError, 1 + released.index, released.typeName, argv[released.index], Name.chars, kReleased);
    }
    auto* receiver = NativeOf<Class>(holder);
    Interrupts interrupts;
    bool outOfMemory = false;
    const VALUE result = Guarded(
        [&] {
            TurnScope turn(takesTurns ? state : nullptr, interrupts);
            return CallWith(stored, holder, [&](auto... values) {
                const struct EndTurn
                {
                    TurnScope& turn;
                    ~EndTurn() { turn.End(); }
                } endTurn{turn};
                return (receiver->*Method)(values...);
            });
        },
        outOfMemory);
    if constexpr (takesTurns)
        FinishCall(interrupts);
    if (outOfMemory)
        RaiseNoMemory();
    return result;
}

// A module function: no receiver, so its first argument is 0.
template <auto Function, MethodName Name>
VALUE WrapFunction(int argc, VALUE* argv, VALUE)
{
    using Args = typename MethodTraits<decltype(Function)>::Args;
    constexpr int count = int(std::tuple_size_v<Args>);
    if (argc != count)
        RaiseCount(argc, count);
    const auto stored = ConvertArgs(static_cast<Args*>(nullptr), std::make_index_sequence<count>(), argv, 0,
                                    Name.chars, false);
    return Guarded([&] { return CallWith(stored, nullptr, [](auto... values) { return Function(values...); }); });
}

VALUE Release(int argc, VALUE* argv, VALUE self);
VALUE Connect(int argc, VALUE* argv, VALUE self);

}
