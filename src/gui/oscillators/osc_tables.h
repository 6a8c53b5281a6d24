// What the oscillator panel shows, computed from the edit copy without
// drawing: key names, the drawers' summaries and non-default tests, the
// wave samples and morph frames of the previews, the FM / AM toggles, the
// modulation destinations of the controls and the tabs' light-up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/state/osc_config.h"
#include "audio/state/tesselune_state.h"
#include "gui/color.h"
#include "lib/modulation/mod_routing.h"

namespace gui {

class GuiState;

// "C4" for key 60, "C-1" for 0, "G9" for 127.
std::string key_name(std::uint32_t key);
bool is_dark_key(std::uint32_t key);

// One oscillator drawer's header: title, bit, summary, non-default flag and
// the gap after it.
struct DrawerText {
    std::string_view title;
    std::uint32_t bit = 0;
    std::string summary;
    bool non_default = false;
    float gap_after = 4.0f;
};
// The seven drawers in panel order for oscillator `cfg`, whose wave is
// called `wave_name` and whose frequency is `freq_hz`; the matrix count
// reads the whole routing table.
std::array<DrawerText, 7> drawer_texts(const audio::state::OscConfig& cfg, std::string_view wave_name,
                                       double freq_hz, const modulation::ModMatrix& routes);

// One sample of a wave at phase x (0..1) of `frame`.
float wave_sample(std::uint32_t wave, const std::array<std::optional<audio::state::SampleBuffer>, 4>& slots,
                  std::size_t frame, float x);
// The morph position with the live routes to oscillator `osc`'s WT position
// added, and whether any route moves it.
std::pair<float, bool> wt_pos_live(float base, const modulation::ModMatrix& routes,
                                   const std::array<float, 13>& source_values, std::size_t osc);
std::pair<float, bool> wt_pos_live(const GuiState& state, std::size_t osc);
// The frames a preview blends at a live position.
struct MorphFrames {
    std::size_t a = 0;
    std::size_t b = 0;
    float t = 0.0f;
    bool operator==(const MorphFrames&) const = default;
};
std::size_t frame_count(std::uint32_t wave, const std::array<std::optional<audio::state::SampleBuffer>, 4>& slots);
MorphFrames morph_frames(std::size_t frames, float position);
// `n` values over `cycles` cycles, the last closing the final cycle.
std::vector<float> wave_cycle_points(std::size_t n, float cycles, std::uint32_t wave,
                                     const std::array<std::optional<audio::state::SampleBuffer>, 4>& slots,
                                     const MorphFrames& frames);

// MORPH works on an imported table of two frames or more.
bool morph_enabled(std::uint32_t wave, const std::array<std::optional<audio::state::SampleBuffer>, 4>& slots);

// FM / AM per source: mode 0 FM, 1 AM, 2 both, 3 parked.
bool fm_on(std::uint8_t mode);
bool am_on(std::uint8_t mode);
std::uint8_t toggle_fm(std::uint8_t mode);
std::uint8_t toggle_am(std::uint8_t mode);

// A modulation destination a control offers and where its arc sits.
struct ControlDest {
    std::string_view control;
    std::uint16_t dest = 0;
    float arc_value = 0.0f;
};
// Every destination of oscillator `osc`'s controls, for `cfg`.
std::vector<ControlDest> control_dests(const audio::state::OscConfig& cfg, std::size_t osc);
// The one named `control` of that list (e.g. "GAIN", "AMOUNT 2").
ControlDest control_dest(const audio::state::OscConfig& cfg, std::size_t osc, std::string_view control);

// Brightness of tab `i`'s light `since` seconds after the tabs lit up.
float tab_light(std::optional<double> since, std::size_t i);

// The greatest common divisor with 0 taken as 1 on both sides.
std::pair<std::uint32_t, std::uint32_t> reduced_ratio(std::uint32_t num, std::uint32_t den);

// The octave stepper's value box text: "+3", "0", "-2".
std::string octave_text(std::int32_t octave);

}  // namespace gui
