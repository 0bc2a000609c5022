/*
 * Declares an interface of pure virtual calls, with no state of its own, so a caller needs nothing
 * of the class behind it. A session starts with connect. After that, reset sends the message that
 * begins a scene sync and start_renderer the one that ends it, so materials, primitives and
 * instances go out between the two. What the server asks for in return is never pushed to the
 * script: the script has to poll the pending, locked and pinned queries.
 */
#pragma once

// The scripting API object as the Ruby module sees it: one RPC session with the render server,
// the factories of the scene objects, the local-machine commands and the polled flags. Operations
// in the order of the object's slots. Texts in are UTF-8 (null: no text), texts out are copies.

#include "extension/SceneObjects.h"

#include <cstdint>
#include <string>

// Inserting or reordering an operation shifts the slot of those declared after it, so a caller
// built against the former order would reach the wrong one.
class VelmRndAPI : public IBase
{
public:
    // The format chosen here lasts for the session: primitives and their instances are refused in
    // a text one.
    virtual bool connect(bool binary) = 0;
    virtual bool is_connected() = 0;
    virtual bool close() = 0;
    virtual bool start_server(const char* executablePath, const char* commandLine) = 0;
    virtual bool is_server_already_running(const char* executableName) = 0;
    virtual bool terminate_server(const char* executableName) = 0;
    virtual bool reset_counters() = 0;
    virtual ICounters* get_counters() = 0;
    virtual int plugin_version_major() = 0;
    virtual int plugin_version_minor() = 0;
    virtual int plugin_version_build() = 0;
    virtual IRenderSettings* create_render_settings() = 0;
    virtual bool send_init_glintview(IRenderSettings* settings) = 0;
    virtual bool reset() = 0;
    virtual bool start_renderer() = 0;
    virtual bool take_picture() = 0;
    // Reading takes the request: a second poll gives false until the server asks again, and a
    // waiting cancel is dropped with it.
    virtual bool is_sync_pending() = 0;
    virtual bool is_cancel_pending() = 0;
    virtual bool is_save_data_pending() = 0;
    virtual ISaveData* get_save_data() = 0;
    virtual bool send_save_data(ISaveData* saveData) = 0;
    virtual IMaterial* create_material() = 0;
    virtual IPrimitive* create_primitive() = 0;
    virtual IPrimitiveInstance* create_primitive_instance() = 0;
    virtual bool send_material(IMaterial* material) = 0;
    virtual bool send_primitive(IPrimitive* primitive) = 0;
    virtual bool send_primitive_instance(IPrimitiveInstance* instance) = 0;
    virtual bool update_material(IMaterial* material) = 0;
    virtual bool update_primitive(IPrimitive* primitive) = 0;
    // Unlike send_primitive_instance, this goes out while the scene is locked.
    virtual bool update_primitive_instance(IPrimitiveInstance* instance) = 0;
    virtual bool remove_primitive(int id) = 0;
    virtual bool remove_primitive_instance(int id) = 0;
    virtual bool remove_material(int id) = 0;
    virtual bool update_view(const char* text) = 0;
    // Without a session this reports true, where the other updates report false unless the scene
    // is locked.
    virtual bool update_view_size(float width, float height) = 0;
    virtual bool update_time_of_day(const char* text) = 0;
    virtual bool update_sun_direction(float x, float y, float z) = 0;
    virtual bool update_fog(bool on, float firstDistance, float secondDistance, float red, float green,
                            float blue) = 0;
    virtual bool update_default_material(uint32_t front, uint32_t back) = 0;
    virtual bool update_rendering_options(bool shadowsOnGeometry, bool shadowsOnGround, bool layerColors) = 0;
    virtual bool update_section_plane(const char* text) = 0;
    virtual bool debug_print(const char* text) = 0;
    virtual bool about_dialog() = 0;
    virtual bool notifications_dialog() = 0;
    virtual bool show_glintview() = 0;
    virtual bool is_file(const char* path) = 0;
    virtual bool is_installed() = 0;
    virtual bool is_debug() = 0;
    // False on Linux, like is_mac: the host does not run on Windows here.
    virtual bool is_windows() = 0;
    virtual bool is_mac() = 0;
    virtual bool is_goat() = 0;
    virtual bool start_tutorial() = 0;
    virtual bool reset_settings() = 0;
    virtual bool bring_hexloft_forward() = 0;
    virtual bool is_scene_locked() = 0;
    virtual bool is_glintview_pinned() = 0;
    virtual std::string install_path() = 0;
    virtual bool sync_aborted() = 0;
    virtual bool show_sync_lost() = 0;
    virtual bool document_closed() = 0;
    virtual bool keep_on_top() = 0;
    virtual bool scene_lock() = 0;
    virtual bool increase_focus_blur() = 0;
    virtual bool decrease_focus_blur() = 0;
    virtual bool is_beta() = 0;
    // Progress takes two passes: count the items with the size calls first, then report each one
    // done with the progress calls.
    virtual bool start_sync_size() = 0;
    virtual bool increment_sync_size() = 0;
    virtual bool start_sync_progress() = 0;
    virtual bool increment_sync_progress() = 0;
    virtual bool end_sync_progress() = 0;
};
