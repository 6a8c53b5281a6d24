// Runs of frames rendered key by key against the same frames one at a time:
// every frame's five lanes and the mix value before it are the same bits,
// and a run covers many frames unless a state fade or a noise wave needs
// frame by frame. The frames one at a time take the x86-64 baseline's
// paths (unison voices one by one where the pitch moves), the runs the
// vector paths where the processor has them, so the table also sets the
// lanes that follow a moving frequency against the voices worked out one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/dsp/engine.h"
#include "audio/dsp/engine_take.h"
#include "audio/dsp/mod_routes.h"
#include "audio/dsp/unison_batch.h"
#include "audio/dsp/wave_reader.h"
#include "audio/state/tesselune_state.h"
#include "framework/note_event.h"
#include "lib/modulation/mod_routing.h"

namespace audio::dsp {
namespace {

using Kind = framework::NoteEvent::Kind;

constexpr float RATE = 48000.0f;
constexpr std::size_t FRAMES = 6000;

struct Event {
    std::size_t frame;
    Kind kind;
    std::uint8_t number;
    float value;
    std::function<void(DspEngine&)> change = nullptr;  // instead of the note event, when set
};

struct RunCase {
    std::string name;
    std::function<void(DspEngine&)> patch;
    std::vector<Event> events;  // in frame order
    bool has_long_runs;         // whether some run covers more than one frame
    float rate = RATE;
};

// Four oscillators of seven unison voices, as a thick patch plays them.
void four_wide(DspEngine& e) {
    for (std::size_t osc = 0; osc < OSC_COUNT; ++osc) {
        e.quick[osc].enabled = true;
        e.quick[osc].unison_voices = 7;
        e.quick[osc].unison_detune = 20.0f;
        e.quick[osc].wavetable_idx = static_cast<std::uint32_t>(osc);
        e.quick[osc].gain = 0.2f;
    }
}

std::vector<Event> chord_at(std::size_t frame) {
    std::vector<Event> ev;
    for (std::uint8_t k : {48, 55, 60, 64}) ev.push_back({frame, Kind::NoteOn, k, 0.8f});
    return ev;
}

// A held chord, then releases that end inside runs, then another note.
std::vector<Event> chord_and_releases() {
    std::vector<Event> ev = chord_at(0);
    ev.push_back({1999, Kind::NoteOff, 48, 0.0f});
    ev.push_back({2003, Kind::NoteOff, 60, 0.0f});
    ev.push_back({3517, Kind::NoteOn, 72, 1.0f});
    return ev;
}

// A square LFO on the pitch jumps back to the exact frequency the voices
// were last worked out one by one for; in that very frame the detune moves,
// so they are worked out one by one again.
RunCase square_flip_case() {
    const auto patch = [](DspEngine& e) {
        four_wide(e);
        ModParams p;
        p.lfo[0].rate_hz = 16.0f;
        p.lfo[0].shape = 3;  // square
        e.set_mod_params(p);
        modulation::ModRouting& r = e.mod_matrix[0];
        r.source = 1;
        r.dest = 2;  // oscillator 1's pitch
        r.depth = 0.1f;
        r.enabled = true;
        e.routes_replaced();
    };
    // The frame where the pitch first returns to where it started.
    auto probe = test_support::make_engine(RATE);
    patch(*probe);
    probe->begin_block();
    for (const Event& ev : chord_at(0)) test_support::send_event(*probe, ev.kind, ev.number, ev.value);
    std::size_t back = 0;
    bool has_left = false;
    double first = 0.0;
    for (std::size_t s = 0; s < FRAMES && back == 0; ++s) {
        probe->render_sample();
        const double ratio = probe->osc_frames[0].pitch_ratio;
        if (s == 0) first = ratio;
        if (ratio != first) has_left = true;
        if (has_left && ratio == first) back = s + 1;  // the events of a frame come before it
    }
    std::vector<Event> ev = chord_at(0);
    if (back > 0) {
        ev.push_back({back - 1, Kind::NoteOn, 0, 0.0f, [](DspEngine& e) { e.quick[0].unison_detune = 31.0f; }});
        ev.push_back({back, Kind::NoteOn, 0, 0.0f, [](DspEngine& e) { e.quick[0].unison_detune = 20.0f; }});
    }
    return {"a square vibrato jumps back as the detune moves", patch, ev, true};
}

std::vector<RunCase> run_cases() {
    std::vector<RunCase> cases;
    cases.push_back({"a held chord of four wide oscillators", four_wide, chord_and_releases(), true});
    cases.push_back({"oscillator 2 frequency-modulates oscillator 1",
                     [](DspEngine& e) {
                         four_wide(e);
                         e.quick[0].osc_mod_mode[1] = 0;
                         e.quick[0].osc_mod_amount[1] = 0.4f;
                     },
                     chord_and_releases(), true});
    cases.push_back({"oscillator 3 ring-modulates oscillator 4 from behind",
                     [](DspEngine& e) {
                         four_wide(e);
                         e.quick[2].enabled = false;  // kept running as a source
                         e.quick[3].osc_mod_mode[2] = 1;
                         e.quick[3].osc_mod_amount[2] = 1.0f;
                     },
                     chord_and_releases(), true});
    cases.push_back({"a chain, 4 into 2 into 1, under drift, while 3 plays alone",
                     [](DspEngine& e) {
                         four_wide(e);
                         e.quick[0].osc_mod_mode[1] = 0;
                         e.quick[0].osc_mod_amount[1] = 0.3f;
                         e.quick[1].osc_mod_mode[3] = 2;  // frequency and ring
                         e.quick[1].osc_mod_amount[3] = 0.5f;
                         ModParams p;
                         p.viva_drift = 0.6f;
                         e.set_mod_params(p);
                     },
                     chord_and_releases(), true});
    cases.push_back({"oscillators 1 and 2 modulate each other in a ring",
                     [](DspEngine& e) {
                         four_wide(e);
                         e.quick[0].osc_mod_mode[1] = 0;
                         e.quick[0].osc_mod_amount[1] = 0.2f;
                         e.quick[1].osc_mod_mode[0] = 1;
                         e.quick[1].osc_mod_amount[0] = 0.7f;
                     },
                     chord_and_releases(), true});
    // Imported tables, three frames each, on the first two oscillators: one
    // standing between two frames (its settled frames read in runs), one
    // swept by an LFO.
    const auto imported = [](DspEngine& e, bool is_swept) {
        four_wide(e);
        std::uint32_t seed = 3;
        for (std::size_t slot = 0; slot < 2; ++slot) {
            auto set = std::make_unique<WtFrameSet>();
            for (std::size_t f = 0; f < 3; ++f) {
                std::vector<float> frame(WT_LEVELS * WT_SAMPLES);
                for (float& x : frame) {
                    seed = seed * 1664525u + 1013904223u;
                    x = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
                }
                set->frames.push_back(std::move(frame));
            }
            e.wave_slot_sets[slot] = std::move(set);
            e.quick[slot].wavetable_idx = 4 + static_cast<std::uint32_t>(slot);
            e.quick[slot].wt_pos = 0.3f + 0.4f * static_cast<float>(slot);
        }
        if (is_swept) {
            ModParams p;
            p.lfo[0].rate_hz = 2.0f;
            e.set_mod_params(p);
            modulation::ModRouting& r = e.mod_matrix[0];
            r.source = 1;  // LFO 1 to oscillator 1's table position
            r.dest = OSC_DEST_WT_POS;
            r.depth = 0.4f;
            r.enabled = true;
            e.routes_replaced();
        }
    };
    cases.push_back({"imported tables held", [=](DspEngine& e) { imported(e, false); }, chord_and_releases(), true});
    cases.push_back({"an imported table swept by an LFO", [=](DspEngine& e) { imported(e, true); }, chord_and_releases(),
                     true});
    // The first oscillator's position moved by an LFO (or the first
    // envelope) of `depth` from 0.3: within 0.05 it stays between the
    // table's first two frames, beyond that it crosses into the next pair.
    const auto position_moved = [=](DspEngine& e, std::uint8_t source, float depth) {
        imported(e, false);
        ModParams p;
        p.lfo[0].rate_hz = 3.0f;
        p.env[0].attack_ms = 40.0f;
        p.env[0].decay_ms = 90.0f;
        p.env[0].sustain = 0.5f;
        e.set_mod_params(p);
        modulation::ModRouting& r = e.mod_matrix[0];
        r.source = source;
        r.dest = OSC_DEST_WT_POS;
        r.depth = depth;
        r.enabled = true;
        e.routes_replaced();
    };
    cases.push_back({"a wide stack's position swept within one pair of frames",
                     [=](DspEngine& e) { position_moved(e, 1, 0.05f); }, chord_and_releases(), true});
    cases.push_back({"a wide stack's position swept across frames",
                     [=](DspEngine& e) { position_moved(e, 1, 0.7f); }, chord_and_releases(), true});
    cases.push_back({"a three-voice stack's position raised by the envelope",
                     [=](DspEngine& e) {
                         position_moved(e, 7, 0.6f);
                         e.quick[0].unison_voices = 3;
                     },
                     chord_and_releases(), true});
    // A stack that breathes: one LFO moves its position and its gain.
    const auto breathing = [=](DspEngine& e, std::uint32_t voices) {
        position_moved(e, 1, 0.6f);
        e.quick[0].unison_voices = voices;
        modulation::ModRouting& r = e.mod_matrix[1];
        r.source = 1;  // LFO 1 to oscillator 1's gain
        r.dest = 0;
        r.depth = 0.2f;
        r.enabled = true;
        e.routes_replaced();
    };
    cases.push_back({"a three-voice stack's position and gain swept together",
                     [=](DspEngine& e) { breathing(e, 3); }, chord_and_releases(), true});
    cases.push_back({"a lone voice's position and gain swept together", [=](DspEngine& e) { breathing(e, 1); },
                     chord_and_releases(), true});
    cases.push_back({"a lone voice's position swept", [=](DspEngine& e) {
                         position_moved(e, 1, 0.7f);
                         e.quick[0].unison_voices = 1;
                     },
                     chord_and_releases(), true});
    // A stepped LFO on the position and the pan: between its jumps the
    // inputs stand while each instance's position glides to where they
    // put it.
    const auto stepped = [=](DspEngine& e, std::uint32_t voices) {
        position_moved(e, 1, 0.6f);
        e.quick[0].unison_voices = voices;
        ModParams p = e.params;
        p.lfo[0].shape = 4;  // sample and hold
        p.lfo[0].rate_hz = 40.0f;
        e.set_mod_params(p);
        modulation::ModRouting& r = e.mod_matrix[1];
        r.source = 1;  // LFO 1 to oscillator 1's pan
        r.dest = OSC_DEST_PAN;
        r.depth = 0.5f;
        r.enabled = true;
        e.routes_replaced();
    };
    cases.push_back({"a three-voice stack's position glides after a stepped LFO's jumps",
                     [=](DspEngine& e) { stepped(e, 3); }, chord_and_releases(), true});
    cases.push_back({"a lone voice's position glides after a stepped LFO's jumps",
                     [=](DspEngine& e) { stepped(e, 1); }, chord_and_releases(), true});
    // High keys read levels that fade towards the richer one, and a table
    // change fades one table into the other while the position moves.
    std::vector<Event> high_swapped = {{0, Kind::NoteOn, 100, 0.8f}, {0, Kind::NoteOn, 91, 0.8f}};
    high_swapped.push_back({2500, Kind::NoteOn, 0, 0.0f, [](DspEngine& e) { e.quick[0].wavetable_idx = 5; }});
    cases.push_back({"high keys swept while the table changes",
                     [=](DspEngine& e) {
                         position_moved(e, 1, 0.7f);
                         e.quick[0].octave = 1;
                     },
                     high_swapped, true});
    cases.push_back({"a wide stack swept across frames at 96 kHz",
                     [=](DspEngine& e) { position_moved(e, 1, 0.7f); }, chord_and_releases(), true, 96000.0f});
    cases.push_back({"a noise oscillator shares its draws across keys",
                     [](DspEngine& e) {
                         four_wide(e);
                         e.quick[1].wavetable_idx = WAVE_NOISE;
                     },
                     chord_at(0), false});
    cases.push_back({"drift walks every frame",
                     [](DspEngine& e) {
                         four_wide(e);
                         ModParams p;
                         p.viva_amount = 0.5f;
                         p.viva_drift = 0.5f;
                         e.set_mod_params(p);
                     },
                     chord_and_releases(), true});
    // Held notes settle, then drift comes on: the pitch walk must have
    // stepped through the settled frames as it does frame by frame.
    std::vector<Event> drift_later = chord_at(0);
    drift_later.push_back({4500, Kind::NoteOn, 0, 0.0f, [](DspEngine& e) {
                               ModParams p;
                               p.viva_amount = 0.5f;
                               p.viva_drift = 1.0f;
                               e.set_mod_params(p);
                           }});
    cases.push_back({"drift comes on after the notes settled", four_wide, drift_later, true});
    cases.push_back({"per-note spread without drift",
                     [](DspEngine& e) {
                         four_wide(e);
                         ModParams p;
                         p.viva_amount = 1.0f;
                         e.set_mod_params(p);
                     },
                     chord_and_releases(), true});
    const auto lfo_route = [](DspEngine& e, std::uint16_t dest) {
        modulation::ModRouting& r = e.mod_matrix[0];
        r.source = 1;  // LFO 1
        r.dest = dest;
        r.depth = 0.3f;
        r.enabled = true;
        e.routes_replaced();
    };
    cases.push_back({"a live route from the first LFO to the pitch",
                     [=](DspEngine& e) {
                         four_wide(e);
                         lfo_route(e, 2);  // oscillator 1's pitch
                     },
                     chord_and_releases(), true});
    cases.push_back({"a live route that reaches only the filter",
                     [=](DspEngine& e) {
                         four_wide(e);
                         ModParams p;
                         p.filter_on = true;
                         e.set_mod_params(p);
                         lfo_route(e, DEST_FILTER_CUTOFF);
                     },
                     chord_and_releases(), true});
    cases.push_back({"a live route opens frequency modulation from oscillator 2 to 1",
                     [=](DspEngine& e) {
                         four_wide(e);
                         e.quick[0].osc_mod_mode[1] = 0;
                         lfo_route(e, pair_dest(0, 1));
                     },
                     chord_and_releases(), true});
    std::vector<Event> glide = chord_at(0);
    glide.push_back({1000, Kind::NoteOn, 0, 0.0f, [](DspEngine& e) { e.quick[0].frequency_override = 440.0; }});
    cases.push_back({"in fixed mode the frequency glides, then rests",
                     [](DspEngine& e) {
                         four_wide(e);
                         e.set_fixed_mode(true);
                         e.glide_coef = 0.005;
                         e.quick[0].fixed = true;
                         e.quick[0].frequency_override = 220.0;
                     },
                     glide, true});
    const auto every_effect = [](DspEngine& e) {
        four_wide(e);
        ModParams p;
        p.reverb_on = true;
        p.delay_on = true;
        p.chorus_on = true;
        p.filter_on = true;
        p.env[0].release_ms = 5.0f;
        e.set_mod_params(p);
    };
    std::vector<Event> short_notes = chord_at(0);
    for (std::uint8_t k : {48, 55, 60, 64}) short_notes.push_back({300, Kind::NoteOff, k, 0.0f});
    cases.push_back({"effect tails ring on after the last note", every_effect, short_notes, true});
    cases.push_back({"silence through every effect", every_effect, {}, true});
    std::vector<Event> bend = chord_at(0);
    bend.push_back({700, Kind::PitchBend, 0, 0.9f});
    bend.push_back({2400, Kind::PitchBend, 0, 0.5f});
    cases.push_back({"the pitch bend moves and settles", four_wide, bend, true});
    // A chord whose voices follow a moving pitch while their own settings
    // move too: the detune (not smoothed) and the spread (smoothed).
    std::vector<Event> shape_moves = chord_and_releases();
    shape_moves.push_back({2500, Kind::NoteOn, 0, 0.0f, [](DspEngine& e) { e.quick[1].unison_detune = 35.0f; }});
    shape_moves.push_back({2501, Kind::NoteOn, 0, 0.0f, [](DspEngine& e) { e.quick[1].unison_detune = 20.0f; }});
    shape_moves.push_back({3000, Kind::NoteOn, 0, 0.0f, [](DspEngine& e) { e.quick[2].unison_spread = 0.1f; }});
    shape_moves.push_back({3300, Kind::NoteOn, 0, 0.0f, [](DspEngine& e) { e.quick[3].unison_voices = 4; }});
    shape_moves.push_back({4100, Kind::NoteOn, 0, 0.0f, [](DspEngine& e) {
                               e.quick[0].gain = 0.5f;
                               e.quick[1].pan = 0.4f;
                               e.quick[2].phase = 0.2f;
                           }});
    std::sort(shape_moves.begin(), shape_moves.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
    cases.push_back({"drift while the detune, the spread and the voice count move",
                     [](DspEngine& e) {
                         four_wide(e);
                         ModParams p;
                         p.viva_drift = 1.0f;
                         e.set_mod_params(p);
                     },
                     shape_moves, true});
    // An octave above key 126 sits just below half the rate: the taper moves
    // with the bend, and the upper voices leave the ladder's top levels.
    std::vector<Event> high = {{0, Kind::NoteOn, 126, 0.8f}, {0, Kind::NoteOn, 103, 0.8f}};
    high.push_back({400, Kind::PitchBend, 0, 0.2f});
    high.push_back({2600, Kind::PitchBend, 0, 0.8f});
    cases.push_back({"a key near half the rate bends down and up",
                     [](DspEngine& e) {
                         four_wide(e);
                         for (std::size_t osc = 0; osc < OSC_COUNT; ++osc) e.quick[osc].octave = 1;
                     },
                     high, true});
    // The first LFO at 5.5 Hz on the pitch of the first `count` oscillators.
    const auto vibrato = [](DspEngine& e, std::size_t count, float depth) {
        ModParams p;
        p.lfo[0].rate_hz = 5.5f;
        e.set_mod_params(p);
        for (std::size_t osc = 0; osc < count; ++osc) {
            modulation::ModRouting& r = e.mod_matrix[osc];
            r.source = 1;
            r.dest = static_cast<std::uint16_t>(2 + 12 * osc);
            r.depth = depth;
            r.enabled = true;
        }
        e.routes_replaced();
    };
    cases.push_back({"vibrato on every oscillator's pitch",
                     [=](DspEngine& e) {
                         four_wide(e);
                         vibrato(e, OSC_COUNT, 0.05f);
                     },
                     chord_and_releases(), true});
    cases.push_back(square_flip_case());
    cases.push_back({"vibrato and tremolo on the first oscillator",
                     [](DspEngine& e) {
                         four_wide(e);
                         ModParams p;
                         p.lfo[0].rate_hz = 5.5f;
                         p.lfo[1].rate_hz = 3.0f;
                         e.set_mod_params(p);
                         const auto route = [&](std::size_t slot, std::uint8_t source, std::uint16_t dest) {
                             modulation::ModRouting& r = e.mod_matrix[slot];
                             r.source = source;
                             r.dest = dest;
                             r.depth = 0.3f;
                             r.enabled = true;
                         };
                         route(0, 1, 2);  // LFO 1 to oscillator 1's pitch
                         route(1, 2, 0);  // LFO 2 to its gain
                         e.routes_replaced();
                     },
                     chord_and_releases(), true});
    // Notes that never sustain: their envelopes move in every frame of
    // every run, curved, while the reads stand; some end inside a run.
    const auto decaying = [](DspEngine& e, std::uint32_t voices) {
        four_wide(e);
        for (std::size_t osc = 0; osc < OSC_COUNT; ++osc) e.quick[osc].unison_voices = voices;
        ModParams p;
        p.env[0].attack_ms = 2.0f;
        p.env[0].decay_ms = 60.0f;
        p.env[0].sustain = 0.0f;
        p.env[0].curve_d = -0.5f;
        p.env[0].release_ms = 30.0f;
        p.env[0].curve_r = 0.4f;
        e.set_mod_params(p);
    };
    cases.push_back({"wide notes that decay without sustain", [=](DspEngine& e) { decaying(e, 7); }, chord_and_releases(),
                     true});
    cases.push_back({"lone voices that decay without sustain, imported tables among them",
                     [=](DspEngine& e) {
                         imported(e, false);
                         decaying(e, 1);
                     },
                     chord_and_releases(), true});
    // The pitch of one oscillator moves while the others' inputs stand.
    cases.push_back({"a vibrato on one oscillator, the others held",
                     [=](DspEngine& e) {
                         imported(e, false);
                         e.quick[0].unison_voices = 1;
                         e.quick[1].unison_voices = 1;
                         lfo_route(e, 2 + 12 * 3);  // oscillator 4's pitch
                     },
                     chord_and_releases(), true});
    // A vibrato on imported tables standing between two frames: a lone
    // voice, as a formant voice plays it, and a wide stack; and on a lone
    // voice of a built-in table. A high key fades towards richer levels as
    // the pitch moves.
    std::vector<Event> low_and_high = chord_and_releases();
    low_and_high.push_back({1200, Kind::NoteOn, 113, 0.8f});
    std::sort(low_and_high.begin(), low_and_high.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
    cases.push_back({"a vibrato on lone voices and a wide stack, of imported tables and built in",
                     [=](DspEngine& e) {
                         imported(e, false);
                         e.quick[0].unison_voices = 1;
                         e.quick[2].unison_voices = 1;
                         vibrato(e, 3, 0.08f);
                     },
                     low_and_high, true});
    // A lone voice of an imported table whose position is moved by a
    // standing route: the smoothing stops short of its target in float
    // arithmetic and stays there.
    cases.push_back({"a lone voice at a position the smoothing never reaches",
                     [=](DspEngine& e) {
                         imported(e, false);
                         e.quick[0].unison_voices = 1;
                         modulation::ModRouting& r = e.mod_matrix[0];
                         r.source = 8;  // the velocity
                         r.dest = OSC_DEST_WT_POS;
                         r.depth = 0.26f;
                         r.enabled = true;
                         e.routes_replaced();
                     },
                     chord_and_releases(), true});
    // What an oscillator hears moves its pitch (frequency modulation, read
    // as a moving pitch) or only its mix (ring modulation, read as settled).
    const auto hears = [](DspEngine& e, std::size_t osc, std::size_t from, std::uint8_t mode, float amount) {
        e.quick[osc].osc_mod_mode[from] = mode;
        e.quick[osc].osc_mod_amount[from] = amount;
    };
    cases.push_back({"deep frequency modulation holds the carrier at 0 Hz",
                     [=](DspEngine& e) {
                         four_wide(e);
                         hears(e, 0, 1, 0, 1.0f);
                     },
                     chord_and_releases(), true});
    // A key struck again while its note rings out sounds two instances of
    // every oscillator, the modulators' among them.
    std::vector<Event> restruck = chord_at(0);
    restruck.push_back({1500, Kind::NoteOff, 48, 0.0f});
    restruck.push_back({1700, Kind::NoteOn, 48, 0.9f});
    restruck.push_back({1750, Kind::NoteOff, 55, 0.0f});
    restruck.push_back({1800, Kind::NoteOn, 55, 0.7f});
    cases.push_back({"keys struck again as they ring out, 2 frequency-modulating 1 and 4 ring-modulating 3",
                     [=](DspEngine& e) {
                         four_wide(e);
                         ModParams p;
                         p.env[0].release_ms = 400.0f;
                         e.set_mod_params(p);
                         hears(e, 0, 1, 0, 0.3f);
                         hears(e, 2, 3, 1, 1.0f);
                     },
                     restruck, true});
    cases.push_back({"frequency and ring modulation of a lone voice of an imported table under vibrato",
                     [=](DspEngine& e) {
                         imported(e, false);
                         e.quick[0].unison_voices = 1;
                         hears(e, 0, 1, 2, 0.3f);
                         vibrato(e, 1, 0.05f);
                     },
                     low_and_high, true});
    // A square vibrato flips the pitch inside some runs whose first frame
    // moved only the phases.
    cases.push_back({"a square vibrato on oscillators 1 and 2 while 4 ring-modulates 2 and 3",
                     [=](DspEngine& e) {
                         four_wide(e);
                         vibrato(e, 2, 0.05f);
                         ModParams p;
                         p.lfo[0].rate_hz = 5.5f;
                         p.lfo[0].shape = 3;  // square
                         e.set_mod_params(p);
                         hears(e, 1, 3, 1, 0.8f);
                         hears(e, 2, 3, 1, 1.0f);
                     },
                     chord_and_releases(), true});
    cases.push_back({"oscillator 4 ring-modulates 3 and 2 frequency-modulates 1 as the notes decay",
                     [=](DspEngine& e) {
                         decaying(e, 7);
                         hears(e, 2, 3, 1, 1.0f);
                         hears(e, 0, 1, 0, 0.3f);
                     },
                     chord_and_releases(), true});
    cases.push_back({"an imported table swept by an LFO while oscillator 2 ring-modulates it",
                     [=](DspEngine& e) {
                         imported(e, true);
                         hears(e, 0, 1, 1, 0.7f);
                     },
                     chord_and_releases(), true});
    cases.push_back({"a whole state fades in while keys sound",
                     [](DspEngine& e) {
                         four_wide(e);
                         e.pending_state = std::make_unique<state::TesseluneState>();
                         e.fade_step = 1.0f / 1500.0f;
                     },
                     chord_at(0), true});
    return cases;
}

std::array<std::uint32_t, 5> bits(const OutputFrame& f) {
    return {std::bit_cast<std::uint32_t>(f.left), std::bit_cast<std::uint32_t>(f.right),
            std::bit_cast<std::uint32_t>(f.visual_x), std::bit_cast<std::uint32_t>(f.visual_y),
            std::bit_cast<std::uint32_t>(f.visual_z)};
}

void send(DspEngine& e, const Event& ev) {
    if (ev.change) {
        ev.change(e);
    } else {
        test_support::send_event(e, ev.kind, ev.number, ev.value);
    }
}

// A failed frame ends only its own case.
void check_case(const RunCase& c) {
    auto one = test_support::make_engine(c.rate);
    auto runs = test_support::make_engine(c.rate);
    c.patch(*one);
    c.patch(*runs);
    one->begin_block();
    runs->begin_block();

    // Frame by frame, as the plug-in's loop did before runs, with the
    // baseline's paths.
    std::vector<OutputFrame> expected;
    std::vector<float> expected_mix;
    std::size_t next = 0;
    use_vector_lanes(false);
    for (std::size_t s = 0; s < FRAMES; ++s) {
        while (next < c.events.size() && c.events[next].frame == s) send(*one, c.events[next++]);
        expected_mix.push_back(one->mix_mod);
        expected.push_back(one->render_sample());
        one->advance_state_fade();
    }
    use_vector_lanes(true);

    // In runs up to the next event.
    std::array<OutputFrame, RUN_FRAMES> out;
    std::array<float, RUN_FRAMES> mix;
    std::size_t longest = 0;
    next = 0;
    for (std::size_t s = 0; s < FRAMES;) {
        while (next < c.events.size() && c.events[next].frame == s) send(*runs, c.events[next++]);
        std::size_t until = FRAMES;
        if (next < c.events.size()) until = c.events[next].frame;
        const std::size_t n = std::min(until - s, RUN_FRAMES);
        const std::size_t got = runs->render_run(std::span(out).first(n), std::span(mix).first(n));
        ASSERT_GE(got, 1u);
        ASSERT_LE(got, n);
        longest = std::max(longest, got);
        for (std::size_t k = 0; k < got; ++k, ++s) {
            runs->advance_state_fade();
            ASSERT_EQ(bits(out[k]), bits(expected[s])) << "frame " << s;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(mix[k]), std::bit_cast<std::uint32_t>(expected_mix[s]))
                << "mix before frame " << s;
        }
    }
    if (c.has_long_runs) {
        EXPECT_EQ(longest, RUN_FRAMES);
    } else {
        EXPECT_EQ(longest, 1u);
    }
}

TEST(RenderRun, RunsSoundAsFramesOneAtATime) {
    for (const RunCase& c : run_cases()) {
        SCOPED_TRACE(c.name);
        check_case(c);
    }
}

TEST(RenderRun, EmptyRunRendersNothing) {
    auto e = test_support::make_engine(RATE);
    std::array<OutputFrame, 4> out;
    std::array<float, 4> mix;
    EXPECT_EQ(e->render_run(std::span(out).first(0), std::span(mix).first(0)), 0u);
    EXPECT_EQ(e->render_run(std::span(out), std::span(mix).first(2)), 2u) << "the shorter span bounds the run";
}

}  // namespace
}  // namespace audio::dsp
