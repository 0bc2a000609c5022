#include "extension/ruby/RubyBinding.h"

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

VALUE WrapObject(VALUE rubyClass, IBase* base, IFace* face, std::shared_ptr<bool> alive)
{
    const VALUE object = rb_data_typed_object_wrap(rubyClass, nullptr, &kHolderType);
    Holder* holder = new Holder;
    holder->base = base;
    holder->face = face;
    holder->alive = std::move(alive);
    RTYPEDDATA_DATA(object) = holder;
    return object;
}

void RaiseCount(int given, int expected)
{
    rb_raise(rb_eArgError, "wrong # of arguments(%d for %d)", given, expected);
}

void RaiseType(VALUE exceptionClass, int position, const char* typeName, VALUE value, const char* method,
               bool released)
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
    rb_str_buf_cat_ascii(message, released ? "': the object was released" : "'");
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

VALUE Release(int argc, VALUE* argv, VALUE self)
{
    (void)argv;
    if (argc != 0)
        RaiseCount(argc, 0);
    Holder* holder = LiveHolder<IBase>(self, 0, "release");
    IBase* object = holder->base;
    // Marked first: the faces that share the token must never be reached again.
    *holder->alive = false;
    holder->base = nullptr;
    object->release();
    return Qnil;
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
    if (!holder->alive || !*holder->alive)
        RaiseType(rb_eTypeError, 0, kTypeName<VelmRndAPI>, self, "connect", true);
    VelmRndAPI* api = NativeOf<VelmRndAPI>(holder);
    bool binary = true;
    if (argc == 1) {
        if (!BoolFrom(argv[0], &binary))
            RaiseConnect(false);
    } else if (argc != 0) {
        RaiseConnect(false);
    }
    return api->connect(binary) ? Qtrue : Qfalse;
}

}
