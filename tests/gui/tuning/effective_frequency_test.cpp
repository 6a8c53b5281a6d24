// Every frequency readout of the editor comes from gui::effective_frequency;
// here it is checked against what the engine's voices play for the same
// state: follow chains, the followed oscillator's octave, cycles, Osc Fixed
// on and off, FIXED mode (one drone, whatever key is selected) and keys
// with settings of their own.
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/dsp/engine.h"
#include "audio/dsp/engine_take.h"
#include "audio/dsp/voices.h"
#include "audio/state/tesselune_state.h"
#include "gui/codex/link_graph.h"

namespace {

using audio::state::OscConfig;
using audio::state::TesseluneState;
using audio::state::TuningTable;
using follow_engine::FollowMode;
using follow_engine::MathOp;

TuningTable edo(double n, double a4) {
    TuningTable t;
    for (std::size_t k = 0; k < 128; ++k) t.hz[k] = a4 * std::exp2((static_cast<double>(k) - 69.0) / n);
    return t;
}

void follow(OscConfig& c, std::int32_t target, FollowMode mode, std::uint32_t num = 1, std::uint32_t den = 1) {
    c.follow.mode = mode;
    c.follow.target = target;
    c.follow.ratio_num = num;
    c.follow.ratio_den = den;
}

struct Case {
    const char* what;
    std::function<void(TesseluneState&)> set_up;
    bool fixed_mode = false;
};

// What the editor shows for `osc` at `key`: the key's own set when it has
// one (and FIXED mode is off), else the quick set.
std::pair<double, double> shown(const TesseluneState& s, std::uint8_t key, std::size_t osc, bool fixed_mode) {
    const auto own = s.custom_keys.find(key);
    const bool has_own = !fixed_mode && own != s.custom_keys.end();
    return gui::effective_frequency(has_own ? own->second : s.quick, s.tuning, key, osc, {fixed_mode, has_own});
}

TEST(EffectiveFrequency, ShowsWhatTheVoicesPlay) {
    const std::vector<Case> cases{
        {"plain tables", [](TesseluneState& s) { s.tuning = {edo(12, 432), edo(19, 440), edo(5, 300), edo(31, 432)}; }},
        {"a chain with octaves and cents",
         [](TesseluneState& s) {
             s.quick[0].octave = 1;  // the followed oscillator's octave reaches the followers
             follow(s.quick[1], 0, FollowMode::Ratio, 3, 2);
             s.quick[1].fine_tuning = 10.0f;
             follow(s.quick[2], 1, FollowMode::Math);
             s.quick[2].follow.math_op = MathOp::Add;
             s.quick[2].follow.math_constant = 5.0;
             s.quick[2].octave = -1;
             s.quick[2].pitch_offset = -7.0f;
             follow(s.quick[3], 2, FollowMode::Ratio, 5, 4);
         }},
        {"a cycle",
         [](TesseluneState& s) {
             s.tuning[1] = edo(19, 440);
             follow(s.quick[0], 1, FollowMode::Ratio, 2, 1);
             follow(s.quick[1], 0, FollowMode::Ratio, 3, 1);
             s.quick[1].octave = 1;
         }},
        {"a binaural follower",
         [](TesseluneState& s) {
             follow(s.quick[1], 0, FollowMode::Bwe);
             s.quick[1].follow.bwe_delta_hz = 6.0f;
         }},
        {"Osc Fixed on a leader",
         [](TesseluneState& s) {
             s.quick[0].frequency_override = 300.0;
             s.quick[0].fixed = true;
             follow(s.quick[1], 0, FollowMode::Ratio, 2, 1);
         }},
        {"a stored, unlocked frequency",
         [](TesseluneState& s) {
             s.quick[0].frequency_override = 300.0;
             follow(s.quick[1], 0, FollowMode::Ratio, 2, 1);
         }},
        {"FIXED mode plays every stored frequency",
         [](TesseluneState& s) {
             s.quick[0].frequency_override = 300.0;
             follow(s.quick[1], 0, FollowMode::Ratio, 2, 1);
             s.custom_keys[64] = s.quick;
             s.custom_keys[64][2].frequency_override = 900.0;
         },
         true},
        {"FIXED mode without a stored frequency plays the drone's own key",
         [](TesseluneState& s) {
             s.tuning = {edo(12, 432), edo(19, 440), edo(5, 300), edo(31, 432)};
             follow(s.quick[1], 0, FollowMode::Ratio, 3, 2);
         },
         true},
        {"keys with their own sets",
         [](TesseluneState& s) {
             s.quick[0].frequency_override = 300.0;  // unlocked in the quick set
             follow(s.quick[1], 0, FollowMode::Ratio, 2, 1);
             s.custom_keys[64] = s.quick;  // a key's own frequency always sounds
             s.custom_keys[64][3].frequency_override = 900.0;
             s.custom_keys[65] = s.quick;
             s.custom_keys[65][0].octave = -1;
             s.custom_keys[65][0].frequency_override.reset();
         }},
    };
    const std::vector<std::uint8_t> keys{21, 60, 64, 65, 69, 100};
    for (const Case& c : cases) {
        TesseluneState s;
        for (auto& o : s.quick) o.enabled = true;
        c.set_up(s);
        for (auto& [key, set] : s.custom_keys) {
            for (auto& o : set) o.enabled = true;
        }
        auto e = std::make_unique<audio::dsp::DspEngine>();
        e->set_sample_rate(48000.0f);
        e->set_mod_params(audio::dsp::ModParams{});
        e->apply_full_state(s);
        // FIXED mode plays one drone on the engine's own key, whatever key
        // the editor has selected; its stored frequencies glide in.
        e->set_fixed_mode(c.fixed_mode);
        if (c.fixed_mode) test_support::skip_frames(*e, 9600);
        for (const std::uint8_t key : keys) {
            if (!c.fixed_mode) {
                e->note_on(key, 1.0f);
                test_support::skip_frames(*e, 64);
            }
            const std::uint8_t sounding = c.fixed_mode ? e->fixed_key : key;
            for (std::size_t o = 0; o < 4; ++o) {
                const auto [hz, half] = shown(s, key, o, c.fixed_mode);
                double played = 0.0;
                double played_half = 0.0;
                const auto& v = e->key_slots()[sounding].osc[o][0];
                ASSERT_TRUE(v.active) << c.what << " key " << int(sounding) << " osc " << o;
                // A binaural pair renders outside the batch path: there the
                // resolver the voices call.
                if (std::isnan(v.batch_key.hz_l)) {
                    const OscConfig& cfg = s.quick[o];
                    played = audio::dsp::resolve_freq_v1(audio::dsp::freq_view(*e, sounding), o) *
                             std::exp2(static_cast<double>(cfg.fine_tuning + cfg.pitch_offset) / 1200.0);
                    played_half = cfg.follow.mode == FollowMode::Bwe ? cfg.follow.bwe_delta_hz / 2.0 : 0.0;
                } else {
                    played = (v.batch_key.hz_l + v.batch_key.hz_r) / 2.0;
                    played_half = (v.batch_key.hz_r - v.batch_key.hz_l) / 2.0;
                }
                EXPECT_NEAR(hz, played, 1e-9 * played) << c.what << ": key " << int(key) << ", OSC " << o + 1;
                EXPECT_NEAR(half, played_half, 1e-9) << c.what << ": key " << int(key) << ", OSC " << o + 1;
            }
        }
    }
}

}  // namespace
