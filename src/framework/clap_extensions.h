// CLAP extensions that the installed ABI headers lack, declared from the
// published interface so that hosts and plug-ins of CLAP 1.2 find them.
#pragma once

#include <clap/plugin.h>

#if __has_include(<clap/ext/render.h>)
#include <clap/ext/render.h>
#else

// Render mode: whether the host processes under a real-time deadline.
static CLAP_CONSTEXPR const char CLAP_EXT_RENDER[] = "clap.render";

#ifdef __cplusplus
extern "C" {
#endif

enum {
    // Processing for a live performance, with a deadline.
    CLAP_RENDER_REALTIME = 0,
    // Processing without real-time pressure, such as a bounce.
    CLAP_RENDER_OFFLINE = 1,
};
typedef int32_t clap_plugin_render_mode;

typedef struct clap_plugin_render {
    // True when the plug-in must process in real time (e.g. it drives
    // hardware). [main-thread]
    bool(CLAP_ABI* has_hard_realtime_requirement)(const clap_plugin_t* plugin);
    // True when the mode could be applied. [main-thread]
    bool(CLAP_ABI* set)(const clap_plugin_t* plugin, clap_plugin_render_mode mode);
} clap_plugin_render_t;

#ifdef __cplusplus
}
#endif

#endif
