// The exported CLAP entry. It offers no factory yet: hosts that scan the
// library find it valid and empty until the plug-in object exists.
#include <clap/entry.h>

#include <cstring>

#include "updates/updates.h"

namespace {

bool entry_init(const char*) { return true; }
// The update worker is joined here, before the host can unload the library.
void entry_deinit() { updates::shutdown(); }
const void* entry_get_factory(const char*) { return nullptr; }

}  // namespace

extern "C" {

// Exported by the declaration in clap/entry.h. The entry reports 1.2.2; the
// installed headers are the ABI-compatible 1.1 subset.
const clap_plugin_entry_t clap_entry = {
    {1, 2, 2},
    entry_init,
    entry_deinit,
    entry_get_factory,
};
}
