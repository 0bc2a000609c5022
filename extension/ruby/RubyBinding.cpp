#include "extension/ruby/RubyBinding.h"

#include <ruby/thread.h>


namespace GXRuby {

namespace {

// The collector frees only the holder: the native object belongs to the script (or, for a face,
// to its primitive).
void FreeHolder(void* data)
{
    delete static_cast<Holder*>(data);
}

size_t HolderSize(const void*)
{
    return sizeof(Holder);
}

constexpr size_t kInspectLimit = 30;

}

const rb_data_type_t kHolderType = {
    "GXExtension2015x64 object",
    {nullptr, FreeHolder, HolderSize, nullptr, {nullptr}},
    nullptr,
    nullptr,
    RUBY_TYPED_FREE_IMMEDIATELY,
};

VALUE WrapObject(VALUE rubyClass, IBase* base, IFace* face, std::shared_ptr<ObjectState> state)
{
    const VALUE object = rb_data_typed_object_wrap(rubyClass, nullptr, &kHolderType);
    Holder* holder = new Holder;
    holder->base = base;
    holder->face = face;
    holder->state = std::move(state);
    RTYPEDDATA_DATA(object) = holder;
    return object;
}

void RaiseCount(int given, int expected)
{
    rb_raise(rb_eArgError, "wrong # of arguments(%d for %d)", given, expected);
}

void RaiseType(VALUE exceptionClass, int position, const char* typeName, VALUE value, const char* method,
               const char* why)
{
    // rb_inspect may run script code that raises; nothing of ours needs unwinding yet.
    const VALUE inspected = rb_inspect(value);
    const VALUE message = rb_sprintf("Expected argument %d of type %s, but got %s ", position, typeName,
                                     rb_obj_classname(value));
    const long length = RSTRING_LEN(inspected);
    if (size_t(length) <= kInspectLimit) {
        rb_str_buf_append(message, inspected);
    } else {
        rb_str_buf_cat(message, RSTRING_PTR(inspected), long(kInspectLimit));
        rb_str_buf_cat_ascii(message, "...");
    }
    rb_str_buf_cat_ascii(message, "\n\tin method '");
    rb_str_buf_cat_ascii(message, method);
    rb_str_buf_cat_ascii(message, "'");
    if (why) {
        rb_str_buf_cat_ascii(message, ": ");
        rb_str_buf_cat_ascii(message, why);
    }
    rb_exc_raise(rb_exc_new_str(exceptionClass, message));
}

void RaiseNoMemory()
{
    rb_memerror();
}

void RaiseArray16()
{
    rb_raise(rb_eArgError, "Expected Array of Float, length 16");
}

void RaiseConnect(bool tooMany)
{
    rb_raise(rb_eArgError, "%s for overloaded method '%s'.\nPossible C/C++ prototypes are:\n%s",
             tooMany ? "Wrong # of arguments" : "Wrong arguments", "VelmRndAPI.connect",
             "    bool VelmRndAPI.connect(bool binary)\n    bool VelmRndAPI.connect()\n");
}

// --- calls that take turns

namespace {

struct TurnWait
{
    ObjectState* state;
    bool woken;
    bool taken;
};

// Without the interpreter's lock: until the turn is free (and then taken) or the wait is woken.
void* WaitForTurn(void* data)
{
    auto* wait = static_cast<TurnWait*>(data);
    ObjectState* state = wait->state;
    std::unique_lock<std::mutex> guard(state->lock);
    state->idle.wait(guard, [&] { return !state->busy || wait->woken; });
    if (!state->busy) {
        state->busy = true;
        state->owner = std::this_thread::get_id();
        wait->taken = true;
    }
    return nullptr;
}

// Called by the interpreter, from another thread, when the waiting thread is interrupted.
void WakeTurnWait(void* data)
{
    auto* wait = static_cast<TurnWait*>(data);
    {
        std::lock_guard<std::mutex> guard(wait->state->lock);
        wait->woken = true;
    }
    wait->state->idle.notify_all();
}

// As RegionWithoutLock.
VALUE WaitForTurnWithoutLock(VALUE data)
{
    auto* wait = reinterpret_cast<TurnWait*>(data);
    rb_thread_call_without_gvl2(WaitForTurn, wait, WakeTurnWait, wait);
    return Qnil;
}

enum class Turn
{
    Taken,
    Busy,
    Mine,
};

Turn TryTurn(ObjectState* state)
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(state->lock);
    if (!state->busy) {
        state->busy = true;
        state->owner = self;
        return Turn::Taken;
    }
    return state->owner == self ? Turn::Mine : Turn::Busy;
}

struct RegionWait
{
    const std::function<void()>* wait;
    const std::function<void()>* cancel;
    bool ran;
};

void* RunRegionWait(void* data)
{
    auto* call = static_cast<RegionWait*>(data);
    call->ran = true;
    (*call->wait)();
    return nullptr;
}

void RunRegionCancel(void* data)
{
    (*static_cast<const std::function<void()>*>(data))();
}

// The interpreter calls the cancel from another thread when this one is interrupted. Interrupts
// pending at the start are served first, and one that raises ends the region before the wait;
// otherwise the wait runs. The variant that gives up whenever an interrupt is pending would not
// do: in a process with one interpreter thread it starts a helper thread at each try, and when
// that takes longer than the thread timer's slice (a collection at every allocation, GC.stress)
// a timer interrupt is pending at every try and the wait never runs. Raises come before and after
// the wait (the helper's join serves interrupts too), so it runs protected, and the caller raises
// what it caught once nothing of ours needs unwinding.
VALUE RegionWithoutLock(VALUE data)
{
    auto* call = reinterpret_cast<RegionWait*>(data);
    rb_thread_call_without_gvl(RunRegionWait, call, RunRegionCancel, const_cast<std::function<void()>*>(call->cancel));
    return Qnil;
}

VALUE CheckInterrupts(VALUE)
{
    rb_thread_check_ints();
    return Qnil;
}

class InterpreterBlockingRegion : public IBlockingRegion
{
public:
    bool Run(const std::function<void()>& wait, const std::function<void()>& cancel) override
    {
        Interrupts* interrupts = tInterrupts;
        if (!interrupts) {
            // Not inside a call of the module's (nothing would raise what an interrupt leaves).
            wait();
            return true;
        }
        // A call that an interrupt ends starts no further wait.
        if (interrupts->pendingJump)
            return false;
        for (;;) {
            RegionWait call{&wait, &cancel, false};
            int jump = 0;
            rb_protect(RegionWithoutLock, reinterpret_cast<VALUE>(&call), &jump);
            // A raise caught above may have left a nested call's Interrupts published.
            tInterrupts = interrupts;
            if (jump != 0)
                interrupts->pendingJump = jump;
            if (call.ran) {
                interrupts->waited = true;
                return true;
            }
            if (jump != 0)
                return false;
            // Interrupts were pending (a thread switch is one): they are served here, and one that
            // raises is caught and raised again when the call is over.
            rb_protect(CheckInterrupts, Qnil, &jump);
            tInterrupts = interrupts;
            if (jump != 0) {
                interrupts->pendingJump = jump;
                return false;
            }
        }
    }
};

}

void AcquireCall(ObjectState* state, VALUE self, const char* typeName, const char* method)
{
    Turn turn = TryTurn(state);
    if (turn == Turn::Taken)
        return;
    if (turn == Turn::Mine)
        RaiseType(rb_eTypeError, 0, typeName, self, method, kInUse);
    for (;;) {
        TurnWait wait{state, false, false};
        int jump = 0;
        rb_protect(WaitForTurnWithoutLock, reinterpret_cast<VALUE>(&wait), &jump);
        if (jump != 0) {
            if (wait.taken)
                ReleaseCall(state);
            rb_jump_tag(jump);
        }
        if (wait.taken)
            return;
        rb_thread_check_ints(); // may raise; nothing is held
    }
}

void ReleaseCall(ObjectState* state)
{
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->busy = false;
        state->owner = std::thread::id();
    }
    state->idle.notify_all();
}

void FinishCall(const Interrupts& interrupts)
{
    if (interrupts.pendingJump != 0)
        rb_jump_tag(interrupts.pendingJump);
    if (interrupts.waited)
        rb_thread_check_ints();
}

IBlockingRegion* InterpreterRegion()
{
    static InterpreterBlockingRegion region;
    return &region;
}

namespace {

// One native call on the object, in its turn: waits for the turn, raises when the object was
// released meanwhile, and raises what interrupts left once the turn is given back. The call runs
// between raises that jump over this frame, so it must leave nothing to destroy.
template <typename Call>
VALUE CallInTurn(ObjectState* state, VALUE self, const char* typeName, const char* method, Call call)
{
    static_assert(std::is_trivially_destructible_v<Call>, "a raise jumps over the call");
    AcquireCall(state, self, typeName, method);
    if (!state->alive) {
        ReleaseCall(state);
        RaiseType(rb_eTypeError, 0, typeName, self, method, kReleased);
    }
    Interrupts interrupts;
    VALUE result = Qnil;
    {
        TurnScope turn(state, interrupts);
        result = call();
    }
    FinishCall(interrupts);
    return result;
}

}

VALUE Release(int argc, VALUE* argv, VALUE self)
{
    (void)argv;
    if (argc != 0)
        RaiseCount(argc, 0);
    Holder* holder = LiveHolder<IBase>(self, 0, "release");
    ObjectState* state = holder->state.get();
    // Waits for a call in progress on the object, so that nothing is freed under it.
    return CallInTurn(state, self, kTypeName<IBase>, "release", [&]() -> VALUE {
        IBase* object = holder->base;
        // Marked first: the faces that share the state must never be reached again.
        state->alive = false;
        holder->base = nullptr;
        object->release();
        return Qnil;
    });
}

VALUE Connect(int argc, VALUE* argv, VALUE self)
{
    // More than two arguments is the wrong number; anything else that fits neither form is the
    // wrong kind.
    if (argc > 2)
        RaiseConnect(true);
    Holder* holder = HolderOf<VelmRndAPI>(self);
    if (!holder)
        RaiseConnect(false);
    ObjectState* state = holder->state.get();
    if (!state || !state->alive)
        RaiseType(rb_eTypeError, 0, kTypeName<VelmRndAPI>, self, "connect", kReleased);
    bool binary = true;
    if (argc == 1) {
        if (!BoolFrom(argv[0], &binary))
            RaiseConnect(false);
    } else if (argc != 0) {
        RaiseConnect(false);
    }
    return CallInTurn(state, self, kTypeName<VelmRndAPI>, "connect",
                      [&]() -> VALUE { return NativeOf<VelmRndAPI>(holder)->connect(binary) ? Qtrue : Qfalse; });
}

}
