/*
 * Computes what the oscillator panel shows, without drawing: drawer summaries, modulation
 * destinations, waveform previews and small texts. For a preview, morph_frames turns a table
 * position, such as the one wt_pos_live returns, into two neighbouring frames and a blend, and
 * wave_cycle_points mixes the samples that wave_sample reads from them. Waves 4 to 7 stand for the
 * four sample slots, cut into frames of 2048 samples. The functions keep no state between calls,
 * so equal inputs give equal results.
 */
#include "gui/oscillators/osc_tables.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <numeric>

#include "gui/codex/link_graph.h"
#include "gui/state/gui_state.h"

namespace gui {

namespace {

using audio::state::OscConfig;

constexpr std::array<const char*, 12> NOTE_NAMES{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// A float turned into an index: negative and NaN give 0, the rest stop at
// `max`.
std::size_t saturate(float v, std::size_t max) {
    // Written as a negated comparison so that NaN, which fails every ordering test, also ends
    // here. The upper bound is tested before the cast because converting a float outside the
    // integer's range is undefined.
    if (!(v > 0.0f)) return 0;
    if (v >= static_cast<float>(max)) return max;
    return static_cast<std::size_t>(v);
}

// The tolerance absorbs float rounding, so a value that returns almost exactly to its default
// counts as untouched. NaN counts as not moved.
bool moved(float v, float def) { return std::fabs(v - def) > 0.0001f; }

// The LFOs and key tracking swing both ways; every other source is 0..1.
bool bipolar_source(std::uint8_t id) { return id == 1 || id == 2 || id == 3 || id == 9; }

const char* mod_mode_name(std::uint8_t mode) {
    switch (mode) {
        case 0: return "FM";
        case 1: return "AM";
        case 2: return "FM+AM";
        default: return "parked";
    }
}

}  // namespace

std::string key_name(std::uint32_t key) {
    // Key 60 gives 60 % 12 = 0 and 60 / 12 - 1 = 4, hence "C4"; keys 0 to 11 fall in octave -1.
    return format_text("%s%d", NOTE_NAMES[key % 12], static_cast<int>(key / 12) - 1);
}

bool is_dark_key(std::uint32_t key) {
    const std::uint32_t n = key % 12;
    return n == 1 || n == 3 || n == 6 || n == 8 || n == 10;
}

std::array<DrawerText, 7> drawer_texts(const OscConfig& c, std::string_view wave_name, double freq_hz,
                                       const modulation::ModMatrix& routes) {
    // Entry i carries the bit 1 << i, and the panel pairs its drawer bodies with the entries by
    // index, so neither the order nor the bits can change alone.
    std::array<DrawerText, 7> d;

    d[0] = {"OSCILLATOR", 1, std::string(wave_name) + format_text(" \u00b7 morph %.2f", static_cast<double>(c.wt_pos)),
            c.wavetable_idx != 0 || std::fabs(c.wt_pos) > 0.0001f, 4.0f};

    const double cents = static_cast<double>(c.fine_tuning) + static_cast<double>(c.pitch_offset);
    std::string tuning = format_text("%.2f Hz", freq_hz);
    // Sums below half a cent are left out. Fine tuning of +30 and an offset of -30 cancel here,
    // yet the drawer still counts as changed because each value is tested separately below.
    if (std::fabs(cents) >= 0.5) tuning += format_text(" \u00b7 %+.0fc", cents);
    // The literals 12 and 0.7, like the gain of 0.5 further down, are the values treated as
    // untouched. If a default changes, the drawer is marked as changed until the literal follows.
    d[1] = {"TUNING & PITCH", 2, tuning,
            c.octave != 0 || moved(c.fine_tuning, 0.0f) || moved(c.pitch_offset, 0.0f) ||
                c.frequency_override.has_value() || c.fixed || c.unison_voices != 1 ||
                moved(c.unison_detune, 12.0f) || moved(c.unison_spread, 0.7f),
            4.0f};

    d[2] = {"MIX \u00b7 AMP \u00b7 ENV", 4,
            format_text("gain %.2f \u00b7 env %d", static_cast<double>(c.gain), std::min<int>(c.env_src, 3) + 1),
            moved(c.gain, 0.5f) || moved(c.pan, 0.0f) || c.env_src != 0, 4.0f};

    static constexpr std::array<const char*, 3> TARGETS{"L", "R", "L+R"};
    const auto target = static_cast<std::size_t>(c.phase_target);
    // A value outside the table prints "?" instead of reading past the array.
    d[3] = {"PHASE & DELAY", 8,
            format_text("%.2f \u00b7 %s", static_cast<double>(c.phase), target < 3 ? TARGETS[target] : "?"),
            moved(c.phase, 0.0f) || target != 0 || moved(c.delay, 0.0f) || moved(c.delay_r, 0.0f) ||
                !c.delay_linked,
            2.0f};

    std::size_t strongest = 0;
    bool any = false;
    for (std::size_t j = 0; j < 4; ++j) {
        if (std::fabs(c.osc_mod_amount[j]) > 0.0001f) any = true;
        // Compares sizes without the sign, and a tie keeps the earlier oscillator: for 0.2, -0.7,
        // 0.7 and 0 the summary names OSC2 with -0.70.
        if (std::fabs(c.osc_mod_amount[j]) > std::fabs(c.osc_mod_amount[strongest])) strongest = j;
    }
    // Bypass alone marks the drawer as changed even though its summary still says "off".
    d[4] = {"MOD OSC \u00b7 FM / AM", 16,
            any ? format_text("OSC%zu %s %.2f", strongest + 1, mod_mode_name(c.osc_mod_mode[strongest]),
                              static_cast<double>(c.osc_mod_amount[strongest]))
                : std::string("off"),
            any || c.osc_mod_bypass, 4.0f};

    // A routing counts as used once it has a source, whether or not it is enabled.
    const auto used = static_cast<std::size_t>(
        std::count_if(routes.begin(), routes.end(), [](const modulation::ModRouting& r) { return r.source != 0; }));
    d[5] = {"MODULATION MATRIX", 32,
            used == 0 ? std::string("empty") : used == 1 ? std::string("1 routing") : format_text("%zu routings", used),
            used != 0, 4.0f};

    static constexpr std::array<const char*, 5> FEEDS{"off", "XY", "X", "Y", "Z"};
    static constexpr std::array<const char*, 4> MODES{"none", "math", "ratio", "bwe"};
    const auto feed = static_cast<std::size_t>(c.cymatics_source);
    const auto mode = static_cast<std::size_t>(c.follow.mode);
    d[6] = {"CYMATICS \u00b7 FOLLOW", 64,
            format_text("%s \u00b7 %s", feed < 5 ? FEEDS[feed] : "?", mode < 4 ? MODES[mode] : "?"),
            c.cymatics_source != audio::state::CymaticsSource::Mix || !(c.follow == follow_engine::FollowConfig{}),
            8.0f};
    return d;
}

float wave_sample(std::uint32_t wave, const std::array<std::optional<audio::state::SampleBuffer>, 4>& slots,
                  std::size_t frame, float x) {
    constexpr float TAU = 2.0f * std::numbers::pi_v<float>;
    switch (wave) {
        // Here `x` is the phase within one cycle, 0 to 1. The triangle in case 3 starts at 0,
        // peaks at 0.25, crosses zero at 0.5 and bottoms out at 0.75.
        case 0: return std::sin(TAU * x);
        case 1: return 1.0f - 2.0f * x;
        case 2: return x < 0.5f ? 1.0f : -1.0f;
        case 3:
            if (x < 0.25f) return 4.0f * x;
            if (x < 0.75f) return 2.0f - 4.0f * x;
            return 4.0f * x - 4.0f;
        case 8: {
            // Splits the cycle into 96 steps and gives each a level from a wrapping integer
            // multiply, whose upper 16 bits are scaled to -1..1. The level depends on the phase
            // alone, so the noise picture stands still between frames.
            const auto k = static_cast<std::uint32_t>(saturate(std::floor(96.0f * x), UINT32_MAX));
            const std::uint32_t h = k * 2654435761u;
            return static_cast<float>(h >> 16) / 32767.5f - 1.0f;
        }
        default: break;
    }
    // Must come before the subtraction below, which would wrap around for an unsigned wave under
    // 4.
    if (wave < 4 || wave > 7) return 0.0f;
    const auto& slot = slots[wave - 4];
    if (!slot || slot->empty()) return 0.0f;
    // A table shorter than 2048 samples still counts as one frame, and a frame number past the end
    // falls back to the last one.
    const std::size_t frames = std::max<std::size_t>(slot->size() / 2048, 1);
    const std::size_t f = std::min(frame, frames - 1);
    // The phase is scaled by 2047 so that x = 1 hits the frame's last sample and not the next
    // frame. Frame 1 at x = 0.5 reads index 2048 + 1023 = 3071.
    const std::size_t at = f * 2048 + saturate(std::floor(x * 2047.0f), 2047);
    // A partial last frame reads silence past the table's end.
    return at < slot->size() ? (*slot)[at] : 0.0f;
}

std::pair<float, bool> wt_pos_live(float base, const modulation::ModMatrix& routes,
                                   const std::array<float, 13>& values, std::size_t osc) {
    // The same number that control_dests gives MORPH: twelve destinations per oscillator, with the
    // table position at offset 1. Oscillator index 2 listens to 25.
    const auto dest = static_cast<std::uint16_t>(osc * 12 + 1);
    const auto live = [&](const modulation::ModRouting& r) { return r.source != 0 && r.enabled && r.dest == dest; };
    // The negated test lets a NaN depth count as modulation, so it reaches the finite check below
    // instead of being skipped.
    const bool modulated =
        std::any_of(routes.begin(), routes.end(), [&](const auto& r) { return live(r) && !(r.depth == 0.0f); });
    if (!modulated) return {base, false};
    float sum = 0.0f;
    for (const modulation::ModRouting& r : routes) {
        if (!live(r) || r.depth == 0.0f) continue;
        // Sources are numbered from 1 and the readings from 0; a source above 13 has no reading
        // and counts as 0.
        float v = r.source <= 13 ? values[r.source - 1] : 0.0f;
        // Converts the reading to the range the routing asks for, and leaves it alone if it
        // already has it. A two-sided -1 becomes 0 when unipolar is wanted, and a one-sided 0.25
        // becomes -0.5 when mirrored.
        if (r.pol == modulation::POL_UNIPOLAR && bipolar_source(r.source)) v = (v + 1.0f) * 0.5f;
        if (r.pol == modulation::POL_MIRROR && !bipolar_source(r.source)) v = 2.0f * v - 1.0f;
        sum += v * r.depth;
    }
    // A NaN depth or reading leaves the position where the patch puts it.
    if (!std::isfinite(sum)) return {base, true};
    // A full-depth routing moves the position by at most half the table. With a base of 0.3, a
    // reading of 0.6 and a depth of 0.5, the result is 0.3 + 0.5 * 0.3 = 0.45.
    return {std::clamp(base + 0.5f * sum, 0.0f, 1.0f), true};
}

std::pair<float, bool> wt_pos_live(const GuiState& state, std::size_t osc) {
    // Limits the index once, so the settings and the destination number are taken from the same
    // oscillator.
    const std::size_t o = std::min<std::size_t>(osc, 3);
    return wt_pos_live(state.osc_edit[o].wt_pos, state.engine.mod_matrix, state.mod_source_values, o);
}

std::size_t frame_count(std::uint32_t wave, const std::array<std::optional<audio::state::SampleBuffer>, 4>& slots) {
    if (wave < 4 || wave > 7 || !slots[wave - 4]) return 1;
    // Only whole frames count: 5000 samples give 2. A table without a full frame still reports 1,
    // so callers can subtract one from the result.
    return std::max<std::size_t>(slots[wave - 4]->size() / 2048, 1);
}

MorphFrames morph_frames(std::size_t frames, float position) {
    const std::size_t f = std::max<std::size_t>(frames, 1);
    // Five frames at position 0.6 give p = 2.4, so frames 2 and 3 are mixed at 0.4.
    const float p = std::clamp(position, 0.0f, 1.0f) * static_cast<float>(f - 1);
    MorphFrames m;
    // Stops one short of the last frame so that `b` stays in range. At position 1 with five frames
    // this gives a = 3, b = 4 and t = 1, which is the last frame in full. A single frame gives a =
    // b = 0.
    m.a = std::min(saturate(std::floor(p), f), f >= 2 ? f - 2 : 0);
    m.b = std::min(m.a + 1, f - 1);
    m.t = f >= 2 ? p - static_cast<float>(m.a) : 0.0f;
    // A NaN position survives the clamp; saturate has already turned it into frame 0, and here the
    // blend becomes 0 as well.
    if (!std::isfinite(m.t)) m.t = 0.0f;
    return m;
}

std::vector<float> wave_cycle_points(std::size_t n, float cycles, std::uint32_t wave,
                                     const std::array<std::optional<audio::state::SampleBuffer>, 4>& slots,
                                     const MorphFrames& m) {
    std::vector<float> out(n);
    // Dividing by n - 1 puts the last point exactly at the end of the span. A single point divides
    // by 1 instead of zero.
    const float last = n > 1 ? static_cast<float>(n - 1) : 1.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float f = static_cast<float>(i) / last * cycles;
        // The end of the span maps to phase 1 and is not wrapped to 0, so the curve finishes on
        // the cycle's last value. Five points over two cycles have the phases 0, 0.5, 0, 0.5 and
        // 1.
        const float x = f >= cycles ? 1.0f : f - std::floor(f);
        const float a = wave_sample(wave, slots, m.a, x);
        const float b = wave_sample(wave, slots, m.b, x);
        out[i] = std::clamp(a + (b - a) * m.t, -1.0f, 1.0f);
    }
    return out;
}

bool morph_enabled(std::uint32_t wave, const std::array<std::optional<audio::state::SampleBuffer>, 4>& slots) {
    // 4096 samples are two whole frames, the least that can be blended.
    return wave >= 4 && wave <= 7 && slots[wave - 4] && slots[wave - 4]->size() >= 4096;
}

bool fm_on(std::uint8_t mode) { return mode == 0 || mode == 2; }
bool am_on(std::uint8_t mode) { return mode == 1 || mode == 2; }

namespace {
// Inverse of fm_on and am_on: 3 stands for neither, which mod_mode_name calls "parked".
std::uint8_t mode_of(bool fm, bool am) {
    if (fm && am) return 2;
    if (fm) return 0;
    if (am) return 1;
    return 3;
}
}  // namespace

// Each toggle flips its own half and keeps the other: from FM alone (0), toggling FM gives 3 and
// toggling AM gives 2. A mode above 3 reads as both off.
std::uint8_t toggle_fm(std::uint8_t mode) { return mode_of(!fm_on(mode), am_on(mode)); }
std::uint8_t toggle_am(std::uint8_t mode) { return mode_of(fm_on(mode), !am_on(mode)); }

std::vector<ControlDest> control_dests(const OscConfig& c, std::size_t osc) {
    const auto d = [osc](std::uint16_t k) { return static_cast<std::uint16_t>(osc * 12 + k); };
    // Each value is its setting mapped linearly from its own range to 0..1, so a centred pan gives
    // 0.5 and a detune of 25 also gives 0.5. The two delays share one destination. FM and AM have
    // no single setting to show and sit at the middle.
    std::vector<ControlDest> out{
        {"GAIN", d(0), c.gain},
        {"MORPH", d(1), c.wt_pos},
        {"FINE", d(2), (c.fine_tuning + 100.0f) / 200.0f},
        {"DELAY", d(3), (c.delay + 1.0f) / 2.0f},
        {"DEL R", d(3), (c.delay_r + 1.0f) / 2.0f},
        {"PHASE", d(4), c.phase},
        {"PAN", d(5), (c.pan + 1.0f) / 2.0f},
        {"DETUNE", d(6), c.unison_detune / 50.0f},
        {"SPREAD", d(7), c.unison_spread},
        {"OFFSET", d(8), (c.pitch_offset + 2400.0f) / 4800.0f},
        {"FM", d(9), 0.5f},
        {"AM", d(10), 0.5f},
    };
    static constexpr std::array<std::string_view, 4> AMOUNTS{"AMOUNT 1", "AMOUNT 2", "AMOUNT 3", "AMOUNT 4"};
    for (std::size_t j = 0; j < 4; ++j) {
        // The amounts have a block of their own, four per oscillator from 87 on: the second
        // oscillator's AMOUNT 3 is 87 + 4 + 2 = 93.
        out.push_back({AMOUNTS[j], static_cast<std::uint16_t>(87 + osc * 4 + j), (c.osc_mod_amount[j] + 1.0f) / 2.0f});
    }
    return out;
}

ControlDest control_dest(const OscConfig& c, std::size_t osc, std::string_view control) {
    // Matches the exact label, capitals and spaces included. An unknown label gives a
    // default-constructed entry, not an error.
    for (const ControlDest& d : control_dests(c, osc)) {
        if (d.control == control) return d;
    }
    return {};
}

float tab_light(std::optional<double> since, std::size_t i) {
    if (!since) return 1.0f;
    // Time since this tab's own start: the first waits 0.12 s and each further tab 0.09 s more.
    const double x = *since - 0.12 - 0.09 * static_cast<double>(i);
    if (x >= 0.35) return 1.0f;
    if (x <= 0.0) return 0.0f;
    // Rises for 0.12 s to a peak of about 1.39, then falls to exactly 1 at 0.35 s, where the
    // steady value above takes over without a jump. Callers must expect values over 1.
    return static_cast<float>(std::min(x / 0.12, 1.0) * (1.6 - 0.6 * std::min(x / 0.35, 1.0)));
}

std::pair<std::uint32_t, std::uint32_t> reduced_ratio(std::uint32_t num, std::uint32_t den) {
    // Replacing zeros with 1 keeps the divisor nonzero: 6:4 becomes 3:2, and 0:4 becomes 1:4.
    const std::uint32_t n = num == 0 ? 1 : num;
    const std::uint32_t d = den == 0 ? 1 : den;
    const std::uint32_t g = std::gcd(n, d);
    return {n / g, d / g};
}

std::string octave_text(std::int32_t octave) {
    // Negative numbers bring their own sign and zero stays bare, so only positive octaves need the
    // plus added.
    return octave > 0 ? format_text("+%d", octave) : format_text("%d", octave);
}

}  // namespace gui
