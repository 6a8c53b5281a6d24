// A preset's thumbnail as the editor makes it: the field's inputs read from
// the sounding instance the way the view panel reads them, drawn by the
// field's own renderer at the live size, and reduced to the 64 x 64 PNG that
// the editor embeds after a save.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "preset_player.h"

namespace factory_presets {

// `player` has just been given its keys; the field is drawn frame by frame
// as it plays on, until the figure has settled. The picture is the same for
// the same preset: the grains have a fixed seed.
std::expected<std::vector<std::uint8_t>, std::string> field_thumbnail(PresetPlayer& player);

// The picture before it is reduced: RGBA rows of LIVE_SIZE pixels.
std::expected<std::vector<std::uint8_t>, std::string> field_picture(PresetPlayer& player);

}  // namespace factory_presets
