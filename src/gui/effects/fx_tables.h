// What the effects page computes without drawing: its six drawers, the page
// flags read once per frame from the host parameters, the collapsed
// summaries and the jump chips' look.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gui/color.h"
#include "gui_theme/theme.h"

namespace framework {
class Param;
class ParamSetter;
}
namespace params {
class TesseluneParams;
}

namespace gui {

// The bits of the six effect drawers in "drawers_open".
inline constexpr std::uint32_t FX_PAGE_MASK = 16128;

struct FxDrawer {
    std::string_view title;
    std::uint32_t bit;
    std::string_view chip;
};

// Page order; the index is used by every table below.
enum FxIndex : std::size_t { FX_VIVA, FX_FILTER, FX_TONE, FX_CHORUS, FX_DELAY, FX_REVERB, FX_COUNT };
inline constexpr std::array<FxDrawer, FX_COUNT> FX_DRAWERS{{
    {"VIVA", 8192, "VIVA"},
    {"FILTER", 256, "FLT"},
    {"TONE", 4096, "TONE"},
    {"CHORUS", 512, "CHO"},
    {"DELAY", 2048, "DLY"},
    {"REVERB", 1024, "REV"},
}};

// Read once at the start of a frame; the page and its bodies show these,
// so a click shows its effect from the next frame.
struct FxFlags {
    bool bypass = false;
    std::array<bool, FX_COUNT> on{};

    // An insert is active when on and not bypassed; VIVA is no insert and
    // has no active flag.
    bool active(std::size_t drawer) const { return drawer != FX_VIVA && on[drawer] && !bypass; }
    // The chip's dot: VIVA's on flag, the inserts' active flags.
    bool chip_flag(std::size_t drawer) const { return drawer == FX_VIVA ? on[drawer] : active(drawer); }
};
FxFlags read_fx_flags(const params::TesseluneParams& params);

// The drawer's ON host parameter ("viva-on", "filter-on", …).
framework::Param& fx_on_param(params::TesseluneParams& params, std::size_t drawer);

// The name of a "filter-kind" index (the kind combo's list); an index past
// the list reads as the last kind.
std::string_view filter_kind_name(std::size_t index);

// The collapsed summary of a drawer from the current values.
std::string fx_summary(std::size_t drawer, const params::TesseluneParams& params, const FxFlags& flags);

// One jump chip's colours.
struct ChipLook {
    std::optional<Color32> fill;
    Color32 outline;
    Color32 text;
    bool dot_filled;  // a filled disc; else a hollow ring
    Color32 dot;
};
ChipLook fx_chip_look(const gui_theme::ThemePalette& pal, bool open, bool hovered, bool flag);

// The chip width for the row's available width: (w − 35) / 6, at least 24.
float fx_chip_width(float available);

// The ring colour of a clear dot on an open chip.
inline constexpr Color32 FX_RING = Color32::from_rgb(39, 29, 13);

// A toggle as one gesture: 0.0 when `was_on` (the value the frame read),
// else 1.0.
void write_toggle(framework::ParamSetter& setter, framework::Param& param, bool was_on);

}  // namespace gui
