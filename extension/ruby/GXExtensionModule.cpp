// The module the host's interpreter loads: its classes, methods, module functions and constants.
// The entry is the only symbol the library exports.

#include "extension/ExtensionConsole.h"
#include "extension/StatManager.h"
#include "extension/VelmRndAPIImp.h"
#include "extension/ruby/RubyBinding.h"

using namespace GXRuby;

namespace {

using RubyMethod = VALUE (*)(int, VALUE*, VALUE);

// Arity -1 makes Ruby hand over argc, argv and self untouched, which is the signature of
// RubyMethod. Ruby then checks no argument count itself; the wrappers do, so a wrong call raises
// the module's own error text.
void Method(VALUE rubyClass, const char* name, RubyMethod function)
{
    rb_define_method(rubyClass, name, RUBY_METHOD_FUNC(function), -1);
}

// Ties the interface T to its Ruby class: HolderOf checks receivers and arguments against
// gClass<T>, and ToRuby wraps returned pointers in it. Define each interface once, after its
// superclass, since a second definition for the same T would redirect both.
template <typename T>
VALUE DefineClass(VALUE module, const char* name, VALUE super)
{
    const VALUE rubyClass = rb_define_class_under(module, name, super);
    gClass<T> = rubyClass;
    // gClass is a plain C++ variable that the collector does not scan. Without this registration,
    // a script that removed the constant could leave gClass<T> pointing at a collected class.
    rb_gc_register_mark_object(rubyClass);
    // Scripts cannot make instances with `new` or `allocate`. Wrapped objects come from
    // WrapObject, which gives each one a Holder with its native pointer and shared state.
    rb_undef_alloc_func(rubyClass);
    return rubyClass;
}

// Every call creates a separate API object, which the script owns until it calls `release`;
// collecting the Ruby object frees just the Holder. The return type must stay the interface:
// ToRuby picks the class from it, and gClass is set for VelmRndAPI, not for VelmRndAPIImp.
VelmRndAPI* get_velm_rnd_api()
{
    auto* api = new VelmRndAPIImp();
    // Set before a script can reach the object, so that its first wait can already let other
    // script threads run. All API objects share the one static region; what belongs to a single
    // call is kept in tInterrupts.
    api->SetBlockingRegion(InterpreterRegion());
    return api;
}

// The one name selects the C++ member, names the Ruby method and goes into the error texts, so the
// three cannot drift apart. The member must not be overloaded, and MethodTraits matches no const
// or noexcept member. The receiver is checked against the class that declares the member, which
// for an inherited one is the base.
#define GX_METHOD(klass, Interface, name) Method(klass, #name, &WrapMethod<&Interface::name, #name>)
// The extra `true` lets nil through for the method's text arguments, and the native call then
// receives a null pointer. It applies to all text arguments of the method at once and changes
// nothing for other types; with GX_METHOD a nil text raises TypeError.
#define GX_METHOD_NIL_TEXT(klass, Interface, name) \
    Method(klass, #name, &WrapMethod<&Interface::name, #name, true>)

void DefineRenderSettings(VALUE module, VALUE base)
{
    const VALUE c = DefineClass<IRenderSettings>(module, "IRenderSettings", base);
    GX_METHOD(c, IRenderSettings, set_render_width);
    GX_METHOD(c, IRenderSettings, set_render_height);
    GX_METHOD(c, IRenderSettings, set_max_passes);
    GX_METHOD(c, IRenderSettings, set_fractional_passes);
    GX_METHOD(c, IRenderSettings, set_denoise_threshold);
    GX_METHOD_NIL_TEXT(c, IRenderSettings, set_tone_operator);
}

// Takes no base because a face has no `release` of its own: its class descends from Object, and
// its Holder fills `face` instead of `base`.
void DefineFace(VALUE module)
{
    const VALUE c = DefineClass<IFace>(module, "IFace", rb_cObject);
    GX_METHOD(c, IFace, set_id);
    GX_METHOD(c, IFace, set_front_material_id);
    GX_METHOD(c, IFace, set_back_material_id);
    GX_METHOD(c, IFace, set_flags);
    GX_METHOD(c, IFace, add_point);
    GX_METHOD(c, IFace, add_normal);
    GX_METHOD(c, IFace, add_front_uvq);
    GX_METHOD(c, IFace, add_back_uvq);
    GX_METHOD(c, IFace, add_index);
}

void DefinePrimitive(VALUE module, VALUE base)
{
    const VALUE c = DefineClass<IPrimitive>(module, "IPrimitive", base);
    // The returned face is wrapped with the primitive's own ObjectState, not a new one. Once the
    // primitive is released, a face the script still keeps raises on use.
    GX_METHOD(c, IPrimitive, create_face);
    GX_METHOD(c, IPrimitive, set_primitive_id);
    GX_METHOD(c, IPrimitive, set_correction_transforms);
}

void DefinePrimitiveInstance(VALUE module, VALUE base)
{
    const VALUE c = DefineClass<IPrimitiveInstance>(module, "IPrimitiveInstance", base);
    GX_METHOD(c, IPrimitiveInstance, set_instance_id);
    GX_METHOD(c, IPrimitiveInstance, set_primitive_id);
    GX_METHOD(c, IPrimitiveInstance, set_material_id);
    GX_METHOD(c, IPrimitiveInstance, set_world_matrix);
    GX_METHOD(c, IPrimitiveInstance, set_visibility);
    GX_METHOD(c, IPrimitiveInstance, set_dynamic);
    GX_METHOD(c, IPrimitiveInstance, set_cast_shadows);
    GX_METHOD(c, IPrimitiveInstance, set_receive_shadows);
    GX_METHOD(c, IPrimitiveInstance, set_layer_color);
}

void DefineMaterial(VALUE module, VALUE base)
{
    const VALUE c = DefineClass<IMaterial>(module, "IMaterial", base);
    GX_METHOD_NIL_TEXT(c, IMaterial, set_name);
    GX_METHOD(c, IMaterial, set_id);
    GX_METHOD(c, IMaterial, set_alpha);
    GX_METHOD(c, IMaterial, set_use_alpha);
    GX_METHOD(c, IMaterial, set_color);
    GX_METHOD(c, IMaterial, set_type);
    GX_METHOD_NIL_TEXT(c, IMaterial, set_texture);
    GX_METHOD(c, IMaterial, set_texture_color);
    GX_METHOD(c, IMaterial, set_texture_scale);
}

void DefineCounters(VALUE module, VALUE base)
{
    const VALUE c = DefineClass<ICounters>(module, "ICounters", base);
    GX_METHOD(c, ICounters, get_bytes_sent);
    GX_METHOD(c, ICounters, get_bytes_received);
    GX_METHOD(c, ICounters, get_time_sending);
    GX_METHOD(c, ICounters, get_time_receiving);
}

void DefineSaveData(VALUE module, VALUE base)
{
    const VALUE c = DefineClass<ISaveData>(module, "ISaveData", base);
    GX_METHOD(c, ISaveData, get_focus_blur);
    GX_METHOD(c, ISaveData, get_focus_center_x);
    GX_METHOD(c, ISaveData, get_focus_center_y);
    GX_METHOD(c, ISaveData, get_exposure_center_x);
    GX_METHOD(c, ISaveData, get_exposure_center_y);
    GX_METHOD(c, ISaveData, get_regions_linked);
    GX_METHOD(c, ISaveData, set_focus_blur);
    GX_METHOD(c, ISaveData, set_focus_center_x);
    GX_METHOD(c, ISaveData, set_focus_center_y);
    GX_METHOD(c, ISaveData, set_exposure_center_x);
    GX_METHOD(c, ISaveData, set_exposure_center_y);
    GX_METHOD(c, ISaveData, set_regions_linked);
}

// WrapMethod takes turns just for members declared by VelmRndAPI itself, so even a plain query
// here waits while another thread's call on the same object is running. A call from the thread
// that already holds the turn raises instead of deadlocking.
void DefineApi(VALUE module, VALUE base)
{
    const VALUE c = DefineClass<VelmRndAPI>(module, "VelmRndAPI", base);
    // Bound by hand because WrapMethod demands an exact argument count, while here the argument is
    // optional. `connect()` acts as `connect(true)`, and `connect(0)` passes false, since BoolFrom
    // also takes integers.
    Method(c, "connect", &Connect);
    GX_METHOD(c, VelmRndAPI, is_connected);
    GX_METHOD(c, VelmRndAPI, close);
    GX_METHOD(c, VelmRndAPI, start_server);
    GX_METHOD(c, VelmRndAPI, is_server_already_running);
    GX_METHOD(c, VelmRndAPI, terminate_server);
    GX_METHOD(c, VelmRndAPI, reset_counters);
    GX_METHOD(c, VelmRndAPI, get_counters);
    GX_METHOD(c, VelmRndAPI, plugin_version_major);
    GX_METHOD(c, VelmRndAPI, plugin_version_minor);
    GX_METHOD(c, VelmRndAPI, plugin_version_build);
    GX_METHOD(c, VelmRndAPI, create_render_settings);
    GX_METHOD(c, VelmRndAPI, send_init_glintview);
    GX_METHOD(c, VelmRndAPI, reset);
    GX_METHOD(c, VelmRndAPI, start_renderer);
    GX_METHOD(c, VelmRndAPI, take_picture);
    GX_METHOD(c, VelmRndAPI, is_sync_pending);
    GX_METHOD(c, VelmRndAPI, is_cancel_pending);
    GX_METHOD(c, VelmRndAPI, is_save_data_pending);
    // The result gets an ObjectState of its own, so it is released separately from the API object.
    GX_METHOD(c, VelmRndAPI, get_save_data);
    // The argument's state is checked at conversion and again once the turn is taken, so save data
    // released during the wait raises an error naming argument 1.
    GX_METHOD(c, VelmRndAPI, send_save_data);
    GX_METHOD(c, VelmRndAPI, create_material);
    GX_METHOD(c, VelmRndAPI, create_primitive);
    GX_METHOD(c, VelmRndAPI, create_primitive_instance);
    GX_METHOD(c, VelmRndAPI, send_material);
    GX_METHOD(c, VelmRndAPI, send_primitive);
    GX_METHOD(c, VelmRndAPI, send_primitive_instance);
    GX_METHOD(c, VelmRndAPI, update_material);
    GX_METHOD(c, VelmRndAPI, update_primitive);
    GX_METHOD(c, VelmRndAPI, update_primitive_instance);
    GX_METHOD(c, VelmRndAPI, remove_primitive);
    GX_METHOD(c, VelmRndAPI, remove_primitive_instance);
    GX_METHOD(c, VelmRndAPI, remove_material);
    GX_METHOD(c, VelmRndAPI, update_view);
    GX_METHOD(c, VelmRndAPI, update_view_size);
    GX_METHOD(c, VelmRndAPI, update_time_of_day);
    GX_METHOD(c, VelmRndAPI, update_sun_direction);
    GX_METHOD(c, VelmRndAPI, update_fog);
    GX_METHOD(c, VelmRndAPI, update_default_material);
    GX_METHOD(c, VelmRndAPI, update_rendering_options);
    GX_METHOD(c, VelmRndAPI, update_section_plane);
    GX_METHOD_NIL_TEXT(c, VelmRndAPI, debug_print);
    GX_METHOD(c, VelmRndAPI, about_dialog);
    GX_METHOD(c, VelmRndAPI, notifications_dialog);
    GX_METHOD(c, VelmRndAPI, show_glintview);
    GX_METHOD(c, VelmRndAPI, is_file);
    GX_METHOD(c, VelmRndAPI, is_installed);
    GX_METHOD(c, VelmRndAPI, is_debug);
    GX_METHOD(c, VelmRndAPI, is_windows);
    GX_METHOD(c, VelmRndAPI, is_mac);
    GX_METHOD(c, VelmRndAPI, is_goat);
    GX_METHOD(c, VelmRndAPI, start_tutorial);
    GX_METHOD(c, VelmRndAPI, reset_settings);
    GX_METHOD(c, VelmRndAPI, bring_hexloft_forward);
    GX_METHOD(c, VelmRndAPI, is_scene_locked);
    GX_METHOD(c, VelmRndAPI, is_glintview_pinned);
    GX_METHOD(c, VelmRndAPI, install_path);
    GX_METHOD(c, VelmRndAPI, sync_aborted);
    GX_METHOD(c, VelmRndAPI, show_sync_lost);
    GX_METHOD(c, VelmRndAPI, document_closed);
    GX_METHOD(c, VelmRndAPI, keep_on_top);
    GX_METHOD(c, VelmRndAPI, scene_lock);
    GX_METHOD(c, VelmRndAPI, increase_focus_blur);
    GX_METHOD(c, VelmRndAPI, decrease_focus_blur);
    GX_METHOD(c, VelmRndAPI, is_beta);
    GX_METHOD(c, VelmRndAPI, start_sync_size);
    GX_METHOD(c, VelmRndAPI, increment_sync_size);
    GX_METHOD(c, VelmRndAPI, start_sync_progress);
    GX_METHOD(c, VelmRndAPI, increment_sync_progress);
    GX_METHOD(c, VelmRndAPI, end_sync_progress);
}

// The Ruby name is given apart from the function because a qualified name such as
// ExtensionModule::version cannot serve as one. The inner parentheses keep the comma between the
// template arguments from splitting the argument of RUBY_METHOD_FUNC. These functions take no
// turn, and their error texts count arguments from 0.
#define GX_FUNCTION(module, function, name) \
    rb_define_module_function(module, #name, RUBY_METHOD_FUNC((&WrapFunction<&function, #name>)), -1)

}

// Ruby finds this entry by joining `Init_` and the library's base name, so the function and the
// library file must be renamed together.
extern "C" __attribute__((visibility("default"))) void Init_GXExtension2015x64()
{
    // Before anything of ours runs: the transport's error lines need a place to go.
    ExtensionConsole::Install();
    const VALUE module = rb_define_module("GXExtension2015x64");
    rb_define_const(module, "STOLID_GLINTVIEW_STATISTICS", INT2NUM(1));

    // Must come first: its class is the superclass passed to the definitions below, which inherit
    // `release` from it.
    const VALUE base = DefineClass<IBase>(module, "IBase", rb_cObject);
    // Bound by hand because it must mark the shared state dead and clear the holder before the
    // native object goes. It takes the object's turn for every class, and a second `release`
    // raises.
    Method(base, "release", &Release);
    DefineRenderSettings(module, base);
    DefineFace(module);
    DefinePrimitive(module, base);
    DefinePrimitiveInstance(module, base);
    DefineMaterial(module, base);
    DefineCounters(module, base);
    DefineSaveData(module, base);
    DefineApi(module, base);

    GX_FUNCTION(module, ExtensionModule::version, version);
    GX_FUNCTION(module, ExtensionModule::version_info, version_info);
    GX_FUNCTION(module, get_velm_rnd_api, get_velm_rnd_api);
    GX_FUNCTION(module, ExtensionModule::enable_statistics, enable_statistics);
    GX_FUNCTION(module, ExtensionModule::disable_statistics, disable_statistics);
    GX_FUNCTION(module, ExtensionModule::get_client_id, get_client_id);
    GX_FUNCTION(module, ExtensionModule::get_user_id, get_user_id);
    GX_FUNCTION(module, ExtensionModule::get_glv_url, get_glv_url);

    // Scripts see these names and numbers, so changing a row changes the scripting interface. The
    // two face flags are separate bits and can be combined, 1 | 2 giving 3; the material types and
    // update states are consecutive values, not bits. A new name must be unique and start with a
    // capital letter, as Ruby constants do.
    static constexpr struct
    {
        const char* name;
        int value;
    } kConstants[] = {
        {"FACEFLAG_CAST_SHADOWS", 1},
        {"FACEFLAG_RECEIVE_SHADOWS", 2},
        {"MATERIAL_TYPE_SOLID", 0},
        {"MATERIAL_TYPE_TEXTURE", 1},
        {"MATERIAL_TYPE_COLORIZED_TEXTURE", 2},
        {"HX_2013_PLUGIN_ID", 1000},
        {"HX_2014_PLUGIN_ID", 1001},
        {"HX_2015_PLUGIN_ID", 1002},
        {"UPDATE_VOID", 0},
        {"UPDATE_PENDING", 1},
        {"UPDATE_UPTODATE", 2},
        {"UPDATE_NEWVERSION", 3},
        {"UPDATE_ERROR", 4},
    };
    for (const auto& constant : kConstants)
        rb_define_const(module, constant.name, INT2NUM(constant.value));
}
