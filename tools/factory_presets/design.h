// The vocabulary the factory presets are written in: a preset is a Design
// that names its oscillators, tables, envelopes, LFOs, routes, filter,
// effects, tuning and visual world the way the editor's panels do.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace factory_presets {

inline constexpr std::string_view AUTHOR = "Orvenmark";
// The velocity a preset's picture and loudness are measured at.
inline constexpr float SHOWN_VELOCITY = 0.8f;

enum class Category : std::uint8_t { Bass, Lead, Pad, Keys, Pluck, Bell, Texture, FX, Microtonal, Field };
inline constexpr std::array<std::string_view, 10> CATEGORY_NAMES{"Bass",  "Lead",    "Pad", "Keys",       "Pluck",
                                                                 "Bell",  "Texture", "FX",  "Microtonal", "Field"};

// The four pictures the field draws: a free-edge square plate, a free-edge
// disc, a stretched membrane (no stiffness, tension only) and a liquid.
enum class World : std::uint8_t { Plate, Disc, Membrane, Liquid };
inline constexpr std::array<std::string_view, 4> WORLD_NAMES{"plate", "disc", "membrane", "liquid"};

// Built-in waves by their wave ids; a factory table takes a custom slot.
enum class Wave : std::uint8_t { Sine = 0, Saw = 1, Square = 2, Triangle = 3, Noise = 8 };

struct TableRef {
    std::string_view family;
    std::string_view name;
};

struct Osc {
    bool is_on = true;
    Wave wave = Wave::Sine;
    std::optional<TableRef> table;
    float gain_value = 0.5f;
    float pan_value = 0.0f;
    float morph = 0.0f;  // table position 0..1
    std::int32_t octave_value = 0;
    float fine_cents = 0.0f;
    float offset_cents = 0.0f;
    std::uint32_t voices = 1;
    float detune_cents = 12.0f;
    float spread_value = 0.7f;
    std::uint8_t envelope = 0;  // 0..3: ENV 1..ENV 4 shapes its level
    // By source oscillator: 0 FM, 1 AM, 2 both, 3 parked; with its amount.
    std::array<std::uint8_t, 4> mod_mode{1, 1, 1, 1};
    std::array<float, 4> mod_amount{0.0f, 0.0f, 0.0f, 0.0f};

    Osc gain(float g) const { Osc o = *this; o.gain_value = g; return o; }
    Osc pan(float p) const { Osc o = *this; o.pan_value = p; return o; }
    Osc pos(float p) const { Osc o = *this; o.morph = p; return o; }
    Osc oct(std::int32_t n) const { Osc o = *this; o.octave_value = n; return o; }
    Osc fine(float cents) const { Osc o = *this; o.fine_cents = cents; return o; }
    // A fixed interval above the key, in cents.
    Osc cents(float c) const { Osc o = *this; o.offset_cents = c; return o; }
    Osc unison(std::uint32_t n, float detune, float spread = 0.7f) const {
        Osc o = *this; o.voices = n; o.detune_cents = detune; o.spread_value = spread; return o;
    }
    Osc env(std::uint8_t k) const { Osc o = *this; o.envelope = k; return o; }
    // Phase modulation from oscillator `from` (0..3).
    Osc fm(std::size_t from, float amount) const {
        Osc o = *this; o.mod_mode[from] = 0; o.mod_amount[from] = amount; return o;
    }
    Osc am(std::size_t from, float amount) const {
        Osc o = *this; o.mod_mode[from] = 1; o.mod_amount[from] = amount; return o;
    }
    // Sounds only through the oscillators it modulates.
    Osc silent() const { Osc o = *this; o.is_on = false; return o; }
};

inline Osc wave(Wave w) { Osc o; o.wave = w; return o; }
inline Osc sine() { return wave(Wave::Sine); }
inline Osc saw() { return wave(Wave::Saw); }
inline Osc square() { return wave(Wave::Square); }
inline Osc triangle() { return wave(Wave::Triangle); }
// A factory wavetable by its family folder and name.
inline Osc table(std::string_view family, std::string_view name) {
    Osc o;
    o.table = TableRef{family, name};
    return o;
}

struct Env {
    float attack_ms = 5.0f;
    float decay_ms = 300.0f;
    float sustain = 0.6f;
    float release_ms = 200.0f;
    float curve_a = 0.0f;
    float curve_d = 0.0f;
    float curve_r = 0.0f;
};

enum class LfoShape : std::uint8_t { Sine, Triangle, Saw, Square, SampleHold };

struct Lfo {
    bool is_on = false;
    LfoShape shape = LfoShape::Sine;
    float rate_hz = 1.0f;
    float phase = 0.0f;
    bool retrig = false;
};

// Route sources and destinations by the numbers the matrix stores.
enum Source : std::uint8_t {
    LFO1 = 1, LFO2 = 2, LFO3 = 3, ENV2 = 4, ENV3 = 5, ENV4 = 6, ENV1 = 7,
    VELOCITY = 8, KEYTRACK = 9, RANDOM = 10, MOD_WHEEL = 11, AFTERTOUCH = 12, EXPRESSION = 13,
};
// Per oscillator n (0..3): n * 12 + one of these.
enum OscDest : std::uint16_t {
    GAIN = 0, WT_POS = 1, PITCH = 2, PHASE = 4, PAN = 5, DETUNE = 6, SPREAD = 7, FM_DEPTH = 9, AM_DEPTH = 10,
};
constexpr std::uint16_t osc_dest(std::size_t osc, OscDest d) { return static_cast<std::uint16_t>(osc * 12 + d); }
enum Dest : std::uint16_t {
    CUTOFF = 48, RESONANCE = 49, VOLUME = 50, TENSION = 52, VISCOSITY = 53, LIQUID_DEPTH = 54, PLATE_SIZE = 55,
    REVERB_MIX = 56, DELAY_FEEDBACK = 58, DELAY_MIX = 59, EXPOSURE = 61, CAUSTICS = 62, SPECULAR = 63,
    PLATE_GLOW = 64, LIGHT_X = 65, ROTATION = 70, EXCITER_X = 71, EXCITER_Y = 72, EXCITER_FOCUS = 73,
    ELASTICITY = 74, CHORUS_DEPTH = 76, CHORUS_MIX = 77, LFO1_RATE = 78, LFO2_RATE = 79, LFO1_DEPTH = 81,
    ENV2_DEPTH = 84,
};
// Oscillator `to`'s FM/AM amount from oscillator `from`.
constexpr std::uint16_t pair_dest(std::size_t to, std::size_t from) { return static_cast<std::uint16_t>(87 + 4 * to + from); }

struct Route {
    std::uint8_t source = 0;
    std::uint16_t dest = 0;
    float depth = 0.0f;
    std::uint8_t pol = 0;  // 0 native, 1 mirrored, 2 one way
};
// A mirrored mod wheel runs from -1 to 1: on an LFO's depth (or an
// oscillator's gain) it scales it from nothing at rest to twice its value
// at the top.
inline constexpr std::uint8_t MIRRORED = 1;

enum class FilterKind : std::uint8_t { Lp12, Hp12, Bp12, Lp24, Hp24, Notch, Peak12, Ladder, Acid, CombPlus, CombMinus, Formant };

struct Filter {
    bool is_on = false;
    FilterKind kind = FilterKind::Lp12;
    float cutoff_hz = 2000.0f;
    float res = 0.71f;
};

struct Chorus {
    bool is_on = false;
    float rate_hz = 0.35f;
    float depth = 0.5f;
    float mix = 0.5f;
};

struct Reverb {
    bool is_on = false;
    float size = 0.5f;
    float damp = 0.3f;
    float mix = 0.25f;
    float predelay_ms = 20.0f;
    float movement = 0.35f;
};

struct Delay {
    bool is_on = false;
    float time_ms = 350.0f;
    bool sync = false;
    std::int32_t den = 4;
    float feedback = 0.35f;
    float mix = 0.3f;
    bool pingpong = false;
};

using Rgb = std::array<float, 3>;

// The picture: world, shape, material and colours.
struct Look {
    World world = World::Membrane;
    std::uint8_t shape = 0;  // plate or vessel: 0 circle, 1 square, 2 rectangle, 3 hexagon, 4 triangle
    float size_cm = 24.0f;
    // The plate's material: kg/m3, mm, N/m, GPa.
    float density = 645.0f;
    float thickness_mm = 1.48f;
    float tension = 2974.0f;
    float elasticity_gpa = 0.0f;
    // The liquid: g/cm3, mPa*s, mm; Figura draws the emergent patterns.
    float liquid_density = 1.0f;
    float viscosity = 2.0f;
    float depth_mm = 15.6f;
    bool figura = false;
    float rotation_deg = 0.0f;
    float exciter_x = 0.0f;
    float exciter_y = 0.0f;
    float exciter_focus = 0.0f;
    Rgb sand{0.9f, 0.855f, 0.74f};
    Rgb liquid{1.0f, 1.0f, 1.0f};
    Rgb light{1.0f, 1.0f, 1.0f};
    float exposure = 0.73f;
    float caustics = 0.37f;
    float specular = 0.67f;

    Look rotated(float deg) const { Look l = *this; l.rotation_deg = deg; return l; }
    Look exciter(float x, float y, float focus) const {
        Look l = *this; l.exciter_x = x; l.exciter_y = y; l.exciter_focus = focus; return l;
    }
    Look sand_tint(Rgb c) const { Look l = *this; l.sand = c; return l; }
    Look tint(Rgb liquid_colour, Rgb light_colour) const {
        Look l = *this; l.liquid = liquid_colour; l.light = light_colour; return l;
    }
    Look exposed(float e) const { Look l = *this; l.exposure = e; return l; }
    Look sized(float cm) const { Look l = *this; l.size_cm = cm; return l; }
};

// Free-edge plates and discs of real metals and glass.
Look steel_plate();
Look brass_plate();
Look glass_plate();
Look aluminium_plate();
Look steel_disc();
Look brass_disc();
Look glass_disc();
Look bronze_disc();
// Membranes by shape; `tension` in N/m.
Look drum_membrane(std::uint8_t shape, float tension);
// Liquids in a vessel of `shape`.
Look water(std::uint8_t shape);
Look oil(std::uint8_t shape);
Look mercury(std::uint8_t shape);
Look milk(std::uint8_t shape);

// A scale file of the factory scales package (its path inside "content"), or
// one of the instrument's built-in tables by its title, laid out from
// `root_key` at the instrument's own reference pitch.
struct Tuning {
    std::string_view scale;
    bool is_builtin = false;
    std::uint8_t root_key = 60;
};

struct Design {
    std::string name;
    Category category = Category::Pad;
    std::vector<std::string> tags;
    std::string description;
    std::array<Osc, 4> oscs{sine(), sine().silent().gain(0.0f), sine().silent().gain(0.0f), sine().silent().gain(0.0f)};
    std::array<Env, 4> envs{Env{5.0f, 1.0f, 1.0f, 80.0f}, Env{}, Env{}, Env{}};
    std::array<bool, 4> env_on{true, false, false, false};
    std::array<Lfo, 3> lfos{};
    std::vector<Route> routes;
    Filter filter_value;
    Chorus chorus_value;
    Reverb reverb_value;
    Delay delay_value;
    Look look_value;
    std::optional<Tuning> tuning_value;
    // Level trim of every oscillator, set from the measured loudness.
    float trim_db = 0.0f;
    // Sounds on after release by design (an endless drone); the silence check passes it over.
    bool is_drone = false;
    // What is held to show the picture (thumbnail and picture checks): a
    // chord, or the note a preset is designed around.
    std::vector<std::uint8_t> shown_keys{60, 64, 67};

    Design& osc(std::size_t n, Osc o) { oscs[n] = o; return *this; }
    // A release curve above 0 ends in a long fading tail where a straight
    // release would stop the sound.
    Design& amp(float a, float d, float s, float r, float curve_d = 0.0f, float curve_r = 0.0f) {
        envs[0] = Env{a, d, s, r, 0.0f, curve_d, curve_r};
        return *this;
    }
    Design& env(std::size_t k, float a, float d, float s, float r) {
        envs[k] = Env{a, d, s, r};
        env_on[k] = true;
        return *this;
    }
    Design& lfo(std::size_t k, LfoShape shape, float rate_hz, bool retrig = false) {
        lfos[k] = Lfo{true, shape, rate_hz, 0.0f, retrig};
        return *this;
    }
    Design& route(std::uint8_t source, std::uint16_t dest, float depth, std::uint8_t pol = 0) {
        routes.push_back(Route{source, dest, depth, pol});
        return *this;
    }
    Design& filter(FilterKind kind, float cutoff_hz, float res = 0.71f) {
        filter_value = Filter{true, kind, cutoff_hz, res};
        return *this;
    }
    Design& chorus(float rate_hz, float depth, float mix) {
        chorus_value = Chorus{true, rate_hz, depth, mix};
        return *this;
    }
    Design& reverb(float size, float damp, float mix, float predelay_ms = 20.0f) {
        reverb_value = Reverb{true, size, damp, mix, predelay_ms, 0.35f};
        return *this;
    }
    Design& delay(float time_ms, float feedback, float mix, bool pingpong = false) {
        delay_value = Delay{true, time_ms, false, 4, feedback, mix, pingpong};
        return *this;
    }
    Design& look(Look l) { look_value = l; return *this; }
    Design& tuning(std::string_view scale_file, std::uint8_t root_key = 60) {
        tuning_value = Tuning{scale_file, false, root_key};
        return *this;
    }
    Design& builtin_tuning(std::string_view title, std::uint8_t root_key = 60) {
        tuning_value = Tuning{title, true, root_key};
        return *this;
    }
    Design& trim(float db) { trim_db = db; return *this; }
    Design& drone() { is_drone = true; return *this; }
    Design& shown(std::vector<std::uint8_t> keys) { shown_keys = std::move(keys); return *this; }
};

// Every factory preset, in library order.
const std::vector<Design>& designs();

}  // namespace factory_presets
