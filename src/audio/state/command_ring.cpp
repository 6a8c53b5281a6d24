#include "audio/state/command_ring.h"

namespace audio::state {

std::string_view debug_name(std::uint8_t kind) {
    switch (kind) {
        case 0: return "SetQuick";
        case 1: return "SetKey";
        case 3: return "ReloadFullState";
        case 8: return "PreviewNote";
        default: return "other";
    }
}

}  // namespace audio::state
