// The sound of a table of patches, rendered through the built plug-in and
// compared with the renders kept in tests/data/reference_render.f32, so that
// restructuring or speeding up the engine cannot change what a host hears.
//
// Remaking the fixture (only after a change that is meant to change the
// sound): run this test with TSL2_WRITE_REFERENCE set to the fixture's path,
//   TSL2_WRITE_REFERENCE=$PWD/tests/data/reference_render.f32
//   build/tests/clap_host_tests --gtest_filter='ReferenceRender.*'
// The file holds, patch after patch in table order, KEPT_FRAMES stereo frames
// (left, right) as little-endian 32-bit floats.
#include <gtest/gtest.h>

#include "framework/clap_extensions.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "lib/plugin_host_fixture.h"
#include "support/clap_host.h"
#include "support/performance.h"

namespace {

using test_support::EventList;
using test_support::host_id;
using test_support::PluginInstance;

// Fixture floats are written and read as raw memory with no byte swapping, so a build on a
// big-endian machine would read scrambled values; refusing to compile is clearer than a wall of
// mismatches.
static_assert(std::endian::native == std::endian::little, "the fixture is stored little-endian");

constexpr std::uint32_t BLOCK = test_support::HOST_BLOCK;
constexpr std::size_t BLOCKS = 32;  // 16384 frames, 0.34 s at 48 kHz
constexpr std::size_t KEEP_EVERY = 8;
// With 512-frame blocks this is 32 * 512 / 8 = 2048 frames, or 4096 floats per patch. BLOCK has to
// stay a multiple of KEEP_EVERY, because render() restarts its stride at frame 0 of each block.
// Changing any of these three constants changes the fixture's layout and means remaking it.
constexpr std::size_t KEPT_FRAMES = BLOCKS * BLOCK / KEEP_EVERY;
// -110 dB of full scale, for changes that reorder the arithmetic.
const double TOLERANCE = std::pow(10.0, -110.0 / 20.0);

// Sources and destinations as the route records number them.
constexpr int SRC_LFO1 = 1, SRC_LFO2 = 2, SRC_LFO3 = 3, SRC_ENV2 = 4, SRC_ENV1 = 7, SRC_VELOCITY = 8,
              SRC_KEYTRACK = 9, SRC_RANDOM = 10, SRC_MOD_WHEEL = 11, SRC_AFTERTOUCH = 12, SRC_EXPRESSION = 13;
// Each oscillator's destinations lie 12 apart: pitch is 2 for oscillator 1 and 14 for oscillator
// 2, so oscillators 3 and 4 are reached as OSC2_PITCH + 12 and OSC2_PITCH + 24.
constexpr int OSC1_GAIN = 0, OSC1_WT_POS = 1, OSC1_PITCH = 2, OSC1_PAN = 5, OSC2_PITCH = 14, FILTER_CUTOFF = 48,
              MASTER_VOLUME = 50, DELAY_TIME = 57, CHORUS_DEPTH = 76, LFO1_RATE = 78, ENV2_DEPTH = 84;
// The amounts form a grid of four per modulated oscillator, written as base + 4 * target + source,
// both counted from 0. Target 0 and source 1 give 88.
constexpr int FM_AMOUNT_OSC1_FROM_OSC2 = 87 + 4 * 0 + 1;

// One timed step of a patch's performance; `block` counts from 0.
struct Step {
    // Param reads id and text, the note and MIDI kinds read a, b and c, and Reload reads nothing
    // but the block.
    enum Kind { NoteOn, NoteOff, Midi, Param, Reload } kind;
    std::size_t block = 0;
    std::uint32_t time = 0;  // within the block
    int a = 0, b = 0, c = 0;  // key and velocity (percent), or MIDI bytes
    // Not owned: the table passes string literals, which outlive it. A pointer into a temporary
    // string would dangle by the time render() reads it.
    const char* id = nullptr;
    const char* text = nullptr;
};

// Velocity stays a whole percentage here and is divided by 100 when the event is made, so 90
// becomes 0.9.
Step on(std::size_t block, int key, int velocity_percent = 100, std::uint32_t time = 0) {
    return {Step::NoteOn, block, time, key, velocity_percent};
}
Step off(std::size_t block, int key, std::uint32_t time = 0) { return {Step::NoteOff, block, time, key}; }
// Has no time argument and so lands on frame 0 of its block. List it ahead of steps in the same
// block that carry a later time.
Step midi(std::size_t block, int status, int d1, int d2) { return {Step::Midi, block, 0, status, d1, d2}; }
Step set(std::size_t block, const char* id, const char* text, std::uint32_t time = 0) {
    return {Step::Param, block, time, 0, 0, 0, id, text};
}
// The saved state of `reload_edit` restored while the notes sound.
Step reload(std::size_t block) { return {Step::Reload, block}; }

using StateEdit = std::function<void(nlohmann::json&)>;

// An aggregate filled by position, so an entry that needs a late member must spell out those
// before it; the played patch passes nullptr for reload_edit just to reach `played`. A null edit
// means the plug-in's default state.
struct Patch {
    // Used in failure messages only. A patch is matched to its stored render by position, so
    // renaming one is harmless.
    const char* name;
    StateEdit edit;                       // the engine state record, before activation
    // The text goes through the plug-in's own parser, so these entries also depend on how it reads
    // units and choice names.
    std::vector<std::pair<const char*, const char*>> settings;  // host parameters as typed, before activation
    std::vector<Step> steps;
    StateEdit reload_edit = nullptr;
    bool played = false;  // the performance fixture plays along, from block 0
};

// Counts oscillators from 0, whereas the host parameter ids count from 1: index 0 here belongs
// with "osc-freq_1". The result is a reference into the record, so assigning through it edits the
// state in place.
nlohmann::json& osc(nlohmann::json& s, int index) { return s["quick"][index]; }

// Also switches the oscillator on. A patch that wants a silent modulator must therefore set
// "enabled" to false after this call, not before.
void wave(nlohmann::json& s, int index, int wave_kind) {
    osc(s, index)["enabled"] = true;
    osc(s, index)["wavetable_idx"] = wave_kind;
}

// Fills the matrix from slot 0 upwards, so a second call on the same record would overwrite the
// first list instead of adding to it. Slots past the end of the list keep what the state already
// held.
void routes(nlohmann::json& s, const std::vector<nlohmann::json>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) s["mod_matrix"][i] = list[i];
}

std::vector<Step> chord(std::size_t block, std::initializer_list<int> keys) {
    std::vector<Step> steps;
    std::uint32_t t = 0;
    // The time is raised before use, so the first key starts at frame 37, not 0: four keys start
    // at 37, 74, 111 and 148. Those offsets also keep the steps in time order, as render() needs.
    for (const int k : keys) steps.push_back(on(block, k, 90, t += 37));
    return steps;
}

// Joins without sorting. If both lists have steps in the same block, those of `b` must not be
// earlier than those of `a`.
std::vector<Step> plus(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Four oscillators of seven unison voices, each its own wave and detune.
void four_wide(nlohmann::json& s) {
    for (int i = 0; i < 4; ++i) {
        wave(s, i, i);
        osc(s, i)["unison_voices"] = 7;
        // Gives detunes of 12, 21, 30 and 39 for the four oscillators.
        osc(s, i)["unison_detune"] = 12.0 + 9.0 * i;
        osc(s, i)["gain"] = 0.15;
    }
}

// A function-local static is built on first use, so it is ready when the initialiser of the patch
// table asks for it. Callers that need more steps copy it first.
const std::vector<Step>& wide_chord() {
    static const std::vector<Step> steps = chord(0, {48, 55, 60, 64});
    return steps;
}

const std::vector<Patch>& patches() {
    using test_support::route;
    // The order of entries is the layout of the fixture. Adding or removing one is caught by the
    // size check in the test, but swapping two is not: each would be compared with the other's
    // render. Remake the file after any such change.
    static const std::vector<Patch> table = {
        {"one key, sine", nullptr, {}, {on(0, 69), off(20, 69)}},
        {"chord, saw, unison 7",
         [](nlohmann::json& s) {
             wave(s, 0, 1);
             osc(s, 0)["unison_voices"] = 7;
             osc(s, 0)["unison_detune"] = 25.0;
         },
         {},
         plus(chord(0, {48, 55, 60, 64}), {off(24, 55)})},
        {"square and triangle, unison 1 and 3, panned",
         [](nlohmann::json& s) {
             wave(s, 0, 2);
             osc(s, 0)["pan"] = -0.6;
             wave(s, 1, 3);
             osc(s, 1)["unison_voices"] = 3;
             osc(s, 1)["octave"] = 1;
             osc(s, 1)["pan"] = 0.4;
         },
         {},
         plus(chord(1, {57, 61, 64}), {off(12, 61), on(14, 66)})},
        {"noise and sine, phase and delay offsets",
         [](nlohmann::json& s) {
             wave(s, 0, 8);
             osc(s, 0)["gain"] = 0.2;
             wave(s, 1, 0);
             osc(s, 1)["phase"] = 0.25;
             osc(s, 1)["phase_target"] = "Both";
             osc(s, 1)["delay"] = 0.1;
             // Unlinked because the right channel gets a delay of its own.
             osc(s, 1)["delay_linked"] = false;
             osc(s, 1)["delay_r"] = 0.3;
         },
         {},
         {on(0, 60), off(16, 60)}},
        {"FM from a silent modulator",
         [](nlohmann::json& s) {
             wave(s, 0, 0);
             // Both lists are indexed by the source oscillator: entry 1 is oscillator 2 acting on
             // this one. As the patches here use them, mode 0 is frequency modulation, 1 amplitude
             // or ring modulation and 2 both. Entries with amount 0.0 are only placeholders.
             osc(s, 0)["osc_mod_mode"] = {1, 0, 1, 1};
             osc(s, 0)["osc_mod_amount"] = {0.0, 0.4, 0.0, 0.0};
             wave(s, 1, 1);
             // Has to follow wave(), which enabled the oscillator; it should be heard only through
             // its effect on oscillator 1.
             osc(s, 1)["enabled"] = false;
             osc(s, 1)["octave"] = 1;
         },
         {},
         plus(chord(0, {60, 67}), {off(20, 67)})},
        {"AM and both from two sources, unison 7",
         [](nlohmann::json& s) {
             wave(s, 0, 1);
             osc(s, 0)["unison_voices"] = 7;
             osc(s, 0)["osc_mod_mode"] = {1, 1, 2, 1};
             osc(s, 0)["osc_mod_amount"] = {0.0, 0.7, 0.3, 0.0};
             wave(s, 1, 0);
             osc(s, 1)["octave"] = -1;
             wave(s, 2, 3);
             osc(s, 2)["enabled"] = false;
             osc(s, 2)["fine_tuning"] = 7.0;
         },
         {},
         chord(0, {50, 62})},
        {"routes from every source kind",
         [](nlohmann::json& s) {
             wave(s, 0, 1);
             wave(s, 1, 2);
             // The MIDI steps below move the sources routed here: controller 1 is the mod wheel,
             // 0xd0 channel pressure and controller 11 expression. The 0xe0 message bends to 0x60
             // * 128 = 12288, halfway from the centre at 8192 to the top.
             routes(s, {route(SRC_LFO1, OSC1_PITCH, 0.3), route(SRC_ENV2, FILTER_CUTOFF, -0.5),
                        route(SRC_MOD_WHEEL, OSC1_GAIN, -0.6), route(SRC_VELOCITY, OSC1_PAN, 0.8, true, 1),
                        route(SRC_KEYTRACK, OSC2_PITCH, 0.2), route(SRC_RANDOM, OSC1_WT_POS, 0.5),
                        route(SRC_AFTERTOUCH, MASTER_VOLUME, -0.4), route(SRC_EXPRESSION, CHORUS_DEPTH, 0.5),
                        route(SRC_ENV1, LFO1_RATE, 0.4), route(SRC_LFO2, ENV2_DEPTH, 0.6),
                        route(SRC_LFO3, FM_AMOUNT_OSC1_FROM_OSC2, 0.5)});
         },
         {{"lfo1-on", "On"}, {"lfo1-rate", "7"}, {"lfo1-shape", "Triangle"}, {"lfo2-on", "On"}, {"lfo2-rate", "11"},
          {"lfo2-shape", "S&H"}, {"lfo3-on", "On"}, {"lfo3-rate", "5"}, {"lfo3-shape", "Square"}, {"env2-on", "On"},
          {"env2-attack", "30"}, {"env2-decay", "80"}, {"env2-sustain", "0.3"}, {"filter-on", "On"},
          {"chorus_on", "On"}},
         plus(chord(0, {45, 64}),
              {midi(4, 0xb0, 1, 100), midi(6, 0xd0, 90, 0), midi(8, 0xb0, 11, 64), midi(10, 0xe0, 0, 0x60),
               midi(14, 0xa0, 64, 127), off(22, 45)})},
        {"chaos LFO modes and a synced LFO",
         [](nlohmann::json& s) {
             wave(s, 0, 3);
             // One mode for each of the three LFOs, so a single patch covers all three values.
             s["lfo_mode"] = {1, 2, 3};
             routes(s, {route(SRC_LFO1, OSC1_PITCH, 0.2), route(SRC_LFO2, OSC1_PAN, 0.9), route(SRC_LFO3, OSC1_GAIN, 0.5)});
         },
         {{"lfo1-on", "On"}, {"lfo1-rate", "15"}, {"lfo1-morph", "0.3"}, {"lfo2-on", "On"}, {"lfo2-rate", "9"},
          {"lfo2-morph", "0.8"}, {"lfo3-on", "On"}, {"lfo3-rate", "4"}, {"lfo3-sync", "On"}, {"lfo3-morph", "0.5"}},
         {on(0, 62)}},
        {"fixed mode glides between frequencies",
         nullptr,
         {{"fixed-mode", "On"}},
         {set(1, "osc-freq_1", "300"), set(6, "osc-freq_1", "450"), set(14, "osc-freq_1", "200", 100),
          set(20, "fixed-mode", "Off"), on(21, 60)}},
        {"fixed oscillator glides under a key",
         [](nlohmann::json& s) {
             wave(s, 0, 1);
             osc(s, 0)["fixed"] = true;
             osc(s, 0)["frequency_override"] = 220.0;
             wave(s, 1, 0);
             // The second oscillator is tied to target 0, the first, as 3 to 2, so the frequency
             // steps below exercise the following as well as the glide.
             osc(s, 1)["follow"]["mode"] = "Ratio";
             osc(s, 1)["follow"]["target"] = 0;
             osc(s, 1)["follow"]["ratio_num"] = 3;
             osc(s, 1)["follow"]["ratio_den"] = 2;
         },
         {},
         {on(0, 64), set(2, "osc-freq_1", "330"), set(9, "osc-freq_1", "260", 300), off(26, 64)}},
        {"all effects on a chord",
         [](nlohmann::json& s) {
             wave(s, 0, 1);
             osc(s, 0)["unison_voices"] = 3;
             osc(s, 0)["cymatics_source"] = "Z";
         },
         {{"filter-on", "On"}, {"filter-kind", "LP 24"}, {"filter-cutoff", "1500"}, {"filter-res", "3"},
          {"chorus_on", "On"}, {"chorus_mix", "0.6"}, {"delay-on", "On"}, {"delay-sync", "Off"},
          {"delay-time", "40"}, {"delay-feedback", "0.6"}, {"delay-pingpong", "On"}, {"delay-diffusion", "0.4"},
          {"delay-mix", "0.5"}, {"reverb-on", "On"}, {"reverb-predelay", "5"}, {"reverb-mix", "0.5"},
          {"tone", "0.8"}},
         plus(chord(0, {52, 59, 64}), {off(8, 52), off(8, 59), off(8, 64)})},
        {"ladder, comb and formant filters in turn",
         [](nlohmann::json& s) { wave(s, 0, 1); },
         {{"filter-on", "On"}, {"filter-kind", "Ladder LP 24"}, {"filter-res", "6"}, {"filter-cutoff", "900"}},
         {on(0, 48), set(8, "filter-kind", "Comb +"), set(16, "filter-kind", "Formant"), set(24, "filter-kind", "Acid 18")}},
        {"pedals, pressure, bend and release",
         [](nlohmann::json& s) {
             // The controllers are 64 sustain, 66 sostenuto, 67 soft and 123 all notes off. Key 60
             // is let go in block 2 while sustain is down, and the pedal lifts only in block 6.
             // Key 60 is later struck twice in block 16, at frames 0 and 200, with no release
             // between. The bend goes to its top in block 11 and is not brought back.
             wave(s, 0, 2);
             osc(s, 0)["env_src"] = 1;
         },
         {{"env2-release", "60"}, {"env-release", "40"}, {"env-curve-a", "0.5"}, {"env-curve-r", "-0.7"}},
         {on(0, 60), midi(1, 0xb0, 64, 127), off(2, 60), on(3, 64), midi(4, 0xb0, 66, 127), on(5, 67),
          midi(6, 0xb0, 64, 0), off(7, 64), off(8, 67), midi(9, 0xb0, 67, 127), on(10, 72, 80), midi(11, 0xe0, 0x7f, 0x7f),
          midi(12, 0xb0, 66, 0), off(14, 72), on(16, 60), on(16, 60, 50, 200), midi(20, 0xb0, 123, 0), on(24, 55)}},
        {"viva spread and drift",
         [](nlohmann::json& s) {
             wave(s, 0, 1);
             osc(s, 0)["unison_voices"] = 2;
         },
         {{"viva-amount", "0.8"}, {"viva-drift", "1"}},
         chord(0, {57, 60, 64, 69})},
        {"sixteen keys, four oscillators of unison 7, FM, beating and every effect",
         [](nlohmann::json& s) {
             for (int i = 0; i < 4; ++i) {
                 // Swaps the first two waves, giving 1, 0, 2, 3, so that the modulating oscillator
                 // and the modulated one differ from the plain order in four_wide().
                 wave(s, i, i == 1 ? 0 : (i == 0 ? 1 : i));
                 osc(s, i)["unison_voices"] = 7;
                 osc(s, i)["unison_detune"] = 10.0 + 8.0 * i;
                 osc(s, i)["gain"] = 0.1;
             }
             // Here the direction is reversed from the other FM patches: entry 0 is in use, so
             // oscillator 1 modulates oscillator 2.
             osc(s, 1)["osc_mod_mode"] = {0, 1, 1, 1};
             osc(s, 1)["osc_mod_amount"] = {0.2, 0.0, 0.0, 0.0};
             osc(s, 3)["follow"]["mode"] = "Bwe";
             osc(s, 3)["follow"]["target"] = 0;
             osc(s, 3)["follow"]["bwe_delta_hz"] = 3.0;
             routes(s, {route(SRC_LFO1, OSC2_PITCH, 0.2)});
         },
         {{"lfo1-on", "On"}, {"lfo1-rate", "6"}, {"filter-on", "On"}, {"filter-cutoff", "3000"}, {"chorus_on", "On"},
          {"delay-on", "On"}, {"delay-mix", "0.3"}, {"reverb-on", "On"}, {"reverb-mix", "0.3"}},
         [] {
             std::vector<Step> steps;
             // Keys run from 36 to 81 in steps of three, starting at frames 0 to 300. The last
             // offset must stay below BLOCK, since times count within one block.
             for (int i = 0; i < 16; ++i) steps.push_back(on(0, 36 + 3 * i, 80, static_cast<std::uint32_t>(20 * i)));
             // Releases every other key, at frames 0 to 140 of block 20, so eight held notes
             // overlap eight that are dying away.
             for (int i = 0; i < 16; i += 2) steps.push_back(off(20, 36 + 3 * i, static_cast<std::uint32_t>(10 * i)));
             return steps;
         }()},
        {"whole state restored while notes sound",
         [](nlohmann::json& s) { wave(s, 0, 1); },
         {},
         plus(chord(0, {55, 62}), {reload(6), off(24, 55)}),
         [](nlohmann::json& s) {
             // This edit is applied to the default state, not to the patch's own edited one, so it
             // must name everything the restored sound needs.
             wave(s, 0, 3);
             osc(s, 0)["unison_voices"] = 5;
             wave(s, 2, 0);
             osc(s, 2)["octave"] = 2;
         }},
        {"wide chord with drift at 100 %", four_wide, {{"viva-drift", "100"}}, wide_chord()},
        {"wide chord with vibrato on every oscillator's pitch",
         [](nlohmann::json& s) {
             four_wide(s);
             // The last two destinations are 26 and 38, the pitches of oscillators 3 and 4.
             routes(s, {route(SRC_LFO1, OSC1_PITCH, 0.05), route(SRC_LFO1, OSC2_PITCH, 0.05),
                        route(SRC_LFO1, OSC2_PITCH + 12, 0.05), route(SRC_LFO1, OSC2_PITCH + 24, 0.05)});
         },
         {{"lfo1-on", "On"}, {"lfo1-shape", "Sine"}, {"lfo1-rate", "5.5"}},
         wide_chord()},
        {"wide chord, oscillator 2 modulating 1's frequency and 4 ring-modulating 3",
         [](nlohmann::json& s) {
             four_wide(s);
             osc(s, 0)["osc_mod_mode"] = {1, 0, 1, 1};
             osc(s, 0)["osc_mod_amount"] = {0.0, 0.3, 0.0, 0.0};
             osc(s, 2)["osc_mod_mode"] = {1, 1, 1, 1};
             osc(s, 2)["osc_mod_amount"] = {0.0, 0.0, 0.0, 1.0};
         },
         {},
         wide_chord()},
        {"wide chord of fixed oscillators gliding between two frequencies",
         [](nlohmann::json& s) {
             four_wide(s);
             for (int i = 0; i < 4; ++i) {
                 osc(s, i)["fixed"] = true;
                 osc(s, i)["frequency_override"] = 220.0;
             }
         },
         {},
         [] {
             std::vector<Step> steps = wide_chord();
             // The first element spells out std::pair because the element type is deduced from it;
             // the bare braces that follow could not be deduced alone. Its int block number is
             // what makes the cast below necessary.
             for (const auto& [block, hz] : {std::pair{3, "330"}, {13, "220"}, {23, "330"}}) {
                 for (const char* id : {"osc-freq_1", "osc-freq_2", "osc-freq_3", "osc-freq_4"}) {
                     steps.push_back(set(static_cast<std::size_t>(block), id, hz, 200));
                 }
             }
             return steps;
         }()},
        {"a played performance: chords, bend, mod wheel and cutoff moving, drift at 30 %",
         [](nlohmann::json& s) {
             for (int i = 0; i < 4; ++i) {
                 wave(s, i, i);
                 osc(s, i)["unison_voices"] = 3;
                 osc(s, i)["gain"] = 0.1;
             }
         },
         {{"viva-drift", "30"}, {"filter-on", "On"}},
         {},
         nullptr,
         true},
    };
    return table;
}

// Gives resolve_performance a plain function that takes a std::string, forwarding to host_id.
std::uint32_t host_id_text(const std::string& id) { return host_id(id); }

class ReferenceRender : public test_support::PluginHost {
protected:
    // Produces the saved-state bytes for load_state(), both at the start of a patch and for a
    // Reload step. A null edit gives the default state unchanged.
    std::string blob_of(const StateEdit& edit) {
        // Made once per fixture object, from a throwaway instance, and then reused for later
        // patches.
        if (!default_blob_) default_blob_ = *make()->save_state();
        if (!edit) return *default_blob_;
        return test_support::blob_with_engine_state(*default_blob_, edit);
    }

    // Turns typed text into a parameter value through the plug-in itself. Refused text fails the
    // test without stopping it; callers then leave that event out, so a sound mismatch for the
    // same patch may be only a consequence.
    std::optional<double> value_of(PluginInstance& instance, const char* id, const char* text) {
        const std::optional<double> v = instance.text_to_value(host_id(id), text);
        EXPECT_TRUE(v) << id << " refuses " << text;
        return v;
    }

    // The kept frames of one patch: every KEEP_EVERY-th frame, left and right.
    std::vector<float> render(const Patch& patch) {
        // A new instance for each patch, so no tails, held notes or settings carry over from the
        // one before.
        auto instance = make();
        EXPECT_TRUE(instance->load_state(blob_of(patch.edit)));
        EventList settings;
        for (const auto& [id, text] : patch.settings) {
            if (const auto v = value_of(*instance, id, text)) settings.param(0, host_id(id), *v);
        }
        // Sent before activation, on top of the loaded state, so the first block already starts
        // from these values.
        instance->flush(settings);
        // Offline, so that no block is ever judged too slow and its tails shed.
        const auto* render_ext = instance->extension<clap_plugin_render_t>(CLAP_EXT_RENDER);
        // The null check comes first because the extension may be absent. A failure is reported,
        // but rendering carries on.
        EXPECT_TRUE(render_ext != nullptr && render_ext->set(instance->clap(), CLAP_RENDER_OFFLINE));
        EXPECT_TRUE(instance->activate(test_support::HOST_RATE, 1, BLOCK));
        EXPECT_TRUE(instance->start_processing());

        std::optional<test_support::Performance> performance;
        if (patch.played) {
            performance = test_support::read_performance(TSL2_TEST_DATA "/played_performance.txt");
            // If the file cannot be read the optional stays empty, this check fails, and the
            // blocks below run without its events.
            EXPECT_TRUE(performance && test_support::resolve_performance(*performance, *instance, host_id_text));
        }

        std::vector<float> kept;
        kept.reserve(2 * KEPT_FRAMES);
        for (std::size_t block = 0; block < BLOCKS; ++block) {
            EventList events;
            // Performance events go in before the patch's own steps. The host interface wants
            // events in time order, so a patch with both would need its steps to come after them;
            // the played patch has no steps.
            if (performance) test_support::add_performance_block(events, *performance, block * BLOCK, BLOCK);
            // Steps of one block are listed in time order.
            for (const Step& s : patch.steps) {
                // The whole list is scanned for every block, so steps need to be ordered only
                // within a block, not across blocks.
                if (s.block != block) continue;
                switch (s.kind) {
                    case Step::NoteOn: events.note_on(s.time, static_cast<std::int16_t>(s.a), s.b / 100.0); break;
                    case Step::NoteOff: events.note_off(s.time, static_cast<std::int16_t>(s.a), 0.0); break;
                    case Step::Midi:
                        events.midi(s.time, static_cast<std::uint8_t>(s.a), static_cast<std::uint8_t>(s.b),
                                    static_cast<std::uint8_t>(s.c));
                        break;
                    case Step::Param:
                        if (const auto v = value_of(*instance, s.id, s.text)) events.param(s.time, host_id(s.id), *v);
                        break;
                    // Acts at once rather than through the event list: the state is replaced
                    // before this block is processed, ahead of all its events wherever the step is
                    // listed, and its time is ignored.
                    case Step::Reload: EXPECT_TRUE(instance->load_state(blob_of(patch.reload_edit))); break;
                }
            }
            instance->process(BLOCK, events);
            // Picks samples without filtering, which is enough for comparing values but is not a
            // resampled signal. Both channels are copied before the next process() call.
            for (std::size_t i = 0; i < BLOCK; i += KEEP_EVERY) {
                kept.push_back(instance->output(0)[i]);
                kept.push_back(instance->output(1)[i]);
            }
        }
        return kept;
    }

    std::optional<std::string> default_blob_;
};

std::string fixture_path() { return TSL2_TEST_DATA "/reference_render.f32"; }

// A file that cannot be opened gives an empty vector, which the caller's size check turns into a
// failure naming the path. Leftover bytes short of a whole float are dropped.
std::vector<float> read_fixture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / sizeof(float));
    // Copied rather than cast, so the floats are aligned and no aliasing rule is broken.
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// Renders the whole table first, then either writes the results or compares them, so both modes go
// through identical rendering.
TEST_F(ReferenceRender, EveryPatchSoundsAsTheStoredRender) {
    std::vector<std::vector<float>> renders;
    for (const Patch& p : patches()) {
        renders.push_back(render(p));
        // Equal lengths are what let a patch be found in the file by its index alone.
        ASSERT_EQ(renders.back().size(), 2 * KEPT_FRAMES) << p.name;
    }

    // Being set is enough, whatever the value. The skip at the end leaves the test, so a run that
    // writes the file compares nothing.
    if (const char* out_path = std::getenv("TSL2_WRITE_REFERENCE")) {
        std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
        for (const std::vector<float>& r : renders) {
            out.write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size() * sizeof(float)));
        }
        ASSERT_TRUE(out.good()) << "cannot write " << out_path;
        GTEST_SKIP() << "wrote " << renders.size() << " patches to " << out_path;
    }

    const std::vector<float> stored = read_fixture(fixture_path());
    // Must stop the test, not just note a failure: the pointers below reach into `stored` on the
    // strength of this size.
    ASSERT_EQ(stored.size(), patches().size() * 2 * KEPT_FRAMES) << fixture_path();
    std::size_t differing_patches = 0;
    for (std::size_t p = 0; p < renders.size(); ++p) {
        // Patch 3, for example, starts at float 3 * 4096 = 12288.
        const float* expected = stored.data() + p * 2 * KEPT_FRAMES;
        const std::vector<float>& got = renders[p];
        double worst = 0.0;
        std::size_t worst_at = 0;
        std::size_t differing = 0;
        double peak = 0.0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Taken before the equality shortcut, so that matching samples count towards the peak
            // too.
            peak = std::fmax(peak, std::fabs(static_cast<double>(expected[i])));
            // Compares bits, not values, so 0.0 against -0.0 counts as differing although the
            // distance is 0.
            if (std::memcmp(&got[i], &expected[i], sizeof(float)) == 0) continue;
            ++differing;
            // A NaN on either side is an infinite difference.
            double d = std::fabs(static_cast<double>(got[i]) - static_cast<double>(expected[i]));
            if (std::isnan(d)) d = INFINITY;
            // With >= even a difference of 0 records its position, so worst_at points at a sample
            // that really differs. Among equal differences the last one is kept.
            if (d >= worst) {
                worst = d;
                worst_at = i;
            }
        }
        const char* name = patches()[p].name;
        EXPECT_GT(peak, 1e-3) << name << ": the stored render is silent, so it shows nothing";
        // Converts the index back to a frame of the full render: index 4095 is kept frame 2047,
        // that is frame 16376, channel 1 (right).
        EXPECT_LE(worst, TOLERANCE) << name << ": frame " << worst_at / 2 * KEEP_EVERY << ", channel " << worst_at % 2
                                    << " is " << got[worst_at] << ", stored " << expected[worst_at];
        // Differences within the tolerance are reported but do not fail the test. If only signs of
        // zero differ, the level printed is minus infinity.
        if (differing > 0) {
            ++differing_patches;
            std::cout << "[ not exact ] " << name << ": " << differing << " samples differ, worst by "
                      << 20.0 * std::log10(worst) << " dB of full scale\n";
        }
    }
    // Goes into the test report, so small drifts can be seen even when the test passes.
    RecordProperty("patches_not_bit_identical", static_cast<int>(differing_patches));
    // A change that keeps the order of every operation must keep every bit.
    if (std::getenv("TSL2_REFERENCE_EXACT") != nullptr) {
        EXPECT_EQ(differing_patches, 0u);
    }
}

}  // namespace
