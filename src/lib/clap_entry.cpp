// The exported CLAP entry: one factory offering the one plug-in, whose
// instances are the plug-in object inside the framework's CLAP adapter.
#include <clap/entry.h>

#include <memory>

#include "framework/clap_adapter.h"
#include "lib/tesselune_editor.h"
#include "lib/tesselune_plugin.h"
#include "updates/updates.h"

namespace {

#ifdef TSL2_STANDALONE
constexpr lib::Deliverable DELIVERABLE = lib::Deliverable::Standalone;
#else
constexpr lib::Deliverable DELIVERABLE = lib::Deliverable::Plugin;
#endif

// Made by whichever entry call comes first, once, and kept for the life of
// the library (a function-local static is initialised once across threads).
const framework::ClapFactory& factory() {
    static const framework::ClapFactory f(lib::plugin_descriptor(),
                                          [] { return std::make_unique<lib::TesselunePlugin>(DELIVERABLE, lib::make_tesselune_editor); });
    return f;
}

bool entry_init(const char*) { return true; }
// The update worker is joined here, before the host can unload the library.
void entry_deinit() { updates::shutdown(); }
const void* entry_get_factory(const char* factory_id) { return factory().get(factory_id); }

}  // namespace

extern "C" {

// Exported by the declaration in clap/entry.h.
const clap_plugin_entry_t clap_entry = {
    framework::CLAP_REPORTED_VERSION,
    entry_init,
    entry_deinit,
    entry_get_factory,
};
}
