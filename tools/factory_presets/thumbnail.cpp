#include "thumbnail.h"

#include "cymatics/field_inputs.h"
#include "field_camera.h"
#include "gui/presets/preset_actions.h"
#include "renderer/live_thread.h"

namespace factory_presets {
namespace {

constexpr std::uint32_t N = renderer::LIVE_SIZE;
// Frames drawn while the shown keys sound, 1/30 s apart: the sand has found
// its nodal lines in half a second at the drive the presets give it, a
// liquid's modes ring up as fast, and an emergent liquid pattern grows out
// of its seeding noise in three seconds. A frame costs up to a second of a
// processor on the software renderer, and the package is made by every
// build, so no more are drawn.
constexpr std::uint32_t SETTLED_FRAMES = 16;
constexpr std::uint32_t EMERGENT_FRAMES = 100;

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> field_picture(PresetPlayer& player) {
    auto camera = FieldCamera::open();
    if (!camera) return std::unexpected(camera.error());
    const cymatics::FieldHostValues host = cymatics::field_host_values(*player.plugin().param_set);
    const bool emergent = host.substance_type == 1 && host.liquid_engine == 0;
    return (*camera)->until(player, emergent ? EMERGENT_FRAMES : SETTLED_FRAMES);
}

std::expected<std::vector<std::uint8_t>, std::string> field_thumbnail(PresetPlayer& player) {
    auto rgba = field_picture(player);
    if (!rgba) return std::unexpected(rgba.error());
    std::vector<std::uint8_t> png = gui::encode_rgb_png(gui::thumbnail_rgb(*rgba, N), 64, 64);
    if (png.empty()) return std::unexpected(std::string("the thumbnail could not be encoded"));
    return png;
}

}  // namespace factory_presets
