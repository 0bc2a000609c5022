#include "server/engine/PrismhostOptions.h"

#include "server/engine/MgrConfig.h"

bool DefineServerOptions(MgrConfig* config)
{
    bool ok = true;
    ok &= config->DefineBool("no_ui", false, "Launches server but does not start UI.");
    ok &= config->DefineInt("render_width", 640, "Initial width of the render");
    ok &= config->DefineInt("render_height", 480, "Initial height of the render");
    ok &= config->DefineInt("max_passes", 250000, "Number of passes to use when rendering");
    ok &= config->DefineInt("fractional_passes", 0, "Number of fractional passes to use when rendering");
    ok &= config->DefineFloat("denoise_threshold", 0.0f, "Denoise threshold: default 0.0 (OFF)");
    ok &= config->DefineString("tone_operator", "DSLR_RGB",
                               "Tone operator: DSLR_Luma, DSLR_RGB, Film_Luma, Film_RGB, Linear, Reinhard, "
                               "SoftFilm_Luma, SoftFilm_RGB");
    ok &= config->DefineBool("swap_textures", false, "Use Glintview-native textures where possible");
    ok &= config->DefineBool("hexloft_session", false, "Enable Hexloft RPC session");
    // The back channel listens one port higher, which must still be a port.
    ok &= config->DefineInt("rpc_port", 7500, "User defined port for RPC", 0, 65534);
    // Received messages not yet applied: the undispatched queue and the scene changes a sync holds
    // until its end. Never below the largest single message (1 GiB), which must always fit.
    ok &= config->DefineInt("rpc_receive_queue_mb", 1024,
                            "Largest backlog of received RPC messages in MiB, queued or waiting for the sync's end",
                            1024, 1 << 20);
    ok &= config->DefineString("session_record", "",
                               "Enable session recording using given filename. It will be overwritten if it already "
                               "exists.");
    ok &= config->DefineString("session_playback", "", "Playback given session file.");
    ok &= config->DefineString("load_hxm", "", "Load given Hexloft HXM file.");
    ok &= config->DefineString("render_scene", "", "Render given scene.");
    ok &= config->DefineString("render_file", "", "Render to this file.");
    return ok;
}
