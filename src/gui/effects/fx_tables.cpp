/*
 * Turns the host parameters into what the page shows, and writes its toggles back. The flags are
 * read into a plain struct, which the summaries then use beside the live parameter values. Drawers
 * are addressed by their FxIndex position, so the flag array and the switches must keep to that
 * order. Nothing here draws or keeps state between calls.
 */
#include "gui/effects/fx_tables.h"

#include <algorithm>
#include <cstdio>

#include "framework/param.h"
#include "framework/param_setter.h"
#include "lib/params/choices.h"
#include "lib/params/tesselune_params.h"

namespace gui {

namespace {

// Output is cut at 95 bytes plus the terminator. The pattern is not checked against the arguments:
// %f needs a floating value, %d an int and %s a C string.
std::string format(const char* pattern, auto... values) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

double plain(const framework::Param& p) { return static_cast<double>(p.plain()); }

}  // namespace

FxFlags read_fx_flags(const params::TesseluneParams& p) {
    FxFlags f;
    f.bypass = p.fx_bypass.is_on();
    // Filled by position, so the order must be that of FxIndex; a swap would compile and show the
    // wrong drawer's state.
    f.on = {p.viva_on.is_on(), p.filter_on.is_on(), p.tone_on.is_on(),
            p.chorus_on.is_on(), p.delay_on.is_on(), p.reverb_on.is_on()};
    return f;
}

framework::Param& fx_on_param(params::TesseluneParams& p, std::size_t drawer) {
    switch (drawer) {
        case FX_VIVA: return p.viva_on;
        case FX_FILTER: return p.filter_on;
        case FX_TONE: return p.tone_on;
        case FX_CHORUS: return p.chorus_on;
        case FX_DELAY: return p.delay_on;
        // Any index past the table also lands on reverb, so the returned reference is always
        // valid.
        default: return p.reverb_on;
    }
}

std::string_view filter_kind_name(std::size_t index) {
    // The subtraction relies on the list not being empty, since a size of 0 would wrap around.
    return params::FILTER_KIND_NAMES[std::min(index, params::FILTER_KIND_NAMES.size() - 1)];
}

std::string fx_summary(std::size_t drawer, const params::TesseluneParams& p, const FxFlags& flags) {
    switch (drawer) {
        case FX_VIVA:
            return format("slop %.0f \u00b7 drift %.0f", plain(p.viva_amount) * 100.0, plain(p.viva_drift) * 100.0);
        case FX_FILTER:
            // The name is a string_view, which %s cannot take, so it is joined as a string. The
            // closing word follows the active flag: a filter that is on but bypassed reads "off".
            return std::string(filter_kind_name(p.filter_kind.index())) +
                   format(" \u00b7 %.0f Hz \u00b7 %s", plain(p.filter_cutoff), flags.active(FX_FILTER) ? "on" : "off");
        case FX_TONE: return format("tilt %.0f%%", plain(p.tone) * 100.0);
        case FX_CHORUS: return format("%.2f Hz \u00b7 mix %.0f", plain(p.chorus_rate), plain(p.chorus_mix) * 100.0);
        case FX_DELAY:
            // Synced, the time is shown as a note fraction: denominator 8, feedback 0.4 and mix
            // 0.25 give "1/8 · fb 40 · mix 25". Unsynced, the first part is milliseconds.
            if (p.delay_sync.is_on()) {
                return format("1/%d \u00b7 fb %.0f \u00b7 mix %.0f", p.delay_den.int_value(),
                              plain(p.delay_feedback) * 100.0, plain(p.delay_mix) * 100.0);
            }
            return format("%.0f ms \u00b7 fb %.0f \u00b7 mix %.0f", plain(p.delay_time), plain(p.delay_feedback) * 100.0,
                          plain(p.delay_mix) * 100.0);
        default: return format("room %.2f \u00b7 mix %.0f", plain(p.reverb_size), plain(p.reverb_mix) * 100.0);
    }
}

// Open wins over hovered. A chip that is neither keeps `fill` empty, and jump_chip then paints no
// background.
ChipLook fx_chip_look(const gui_theme::ThemePalette& pal, bool open, bool hovered, bool flag) {
    ChipLook look{};
    if (open) {
        look.fill = pal.gold;
        look.outline = pal.gold;
        look.text = gui_theme::DARK_INK;
    } else if (hovered) {
        look.fill = pal.bg_raised;
        look.outline = pal.bronze;
        look.text = pal.ink;
    } else {
        look.outline = pal.border;
        look.text = pal.ink_dim;
    }
    look.dot_filled = flag;
    // The dot's colour depends on `open` as well, because it must stand out from the gold fill of
    // an open chip.
    if (flag) look.dot = open ? gui_theme::DARK_INK : pal.orange;
    else look.dot = open ? FX_RING : pal.border;
    return look;
}

// The 25 is five separators of 5, the 10 is ten gaps of 1. For 335 available a chip is 50 wide: 6
// × 50 + 35 = 335. Below 179 the minimum of 24 holds and the row overflows.
float fx_chip_width(float available) { return std::max((available - 25.0f - 10.0f) / 6.0f, 24.0f); }

// The begin and end calls bracket the write so the host sees one complete gesture. The new value
// comes from `was_on`, not from a fresh read, so a click reverses the state the user saw.
void write_toggle(framework::ParamSetter& setter, framework::Param& param, bool was_on) {
    setter.begin_set_parameter(param);
    setter.set_parameter_normalized(param, was_on ? 0.0f : 1.0f);
    setter.end_set_parameter(param);
}

}  // namespace gui
