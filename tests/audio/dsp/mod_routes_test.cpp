// Modulation routes: polarity, sums per destination, the oscillator frames
// read from them, the FM/AM pair flags, the drift walk and the pitch bend.
#include "audio/dsp/mod_routes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "support/alloc_counter.h"

namespace audio::dsp {
namespace {

using modulation::ModMatrix;
using modulation::ModRouting;

constexpr std::uint8_t LFO_1 = 1;
constexpr std::uint8_t LFO_2 = 2;
constexpr std::uint8_t LFO_3 = 3;
constexpr std::uint8_t ENV_2 = 4;
constexpr std::uint8_t ENV_1 = 7;
constexpr std::uint8_t VELOCITY = 8;
constexpr std::uint8_t KEYTRACK = 9;
constexpr std::uint8_t MOD_WHEEL = 11;
constexpr std::uint8_t EXPRESSION = 13;

constexpr std::uint8_t NATIVE = 0;
constexpr std::uint8_t MIRROR = 1;
constexpr std::uint8_t UNIPOLAR = 2;

using Sources = std::array<float, LAST_SOURCE_ID>;

Sources one_source(std::uint8_t id, float value) {
    Sources s{};
    s[id - 1] = value;
    return s;
}

Sources all_sources(float value) {
    Sources s;
    s.fill(value);
    return s;
}

ModRouting route(std::uint8_t source, std::uint16_t dest, float depth, std::uint8_t pol = NATIVE,
                 bool enabled = true) {
    return ModRouting{source, dest, depth, enabled, pol};
}

ModMatrix with_routes(std::initializer_list<ModRouting> routes) {
    ModMatrix m{};
    std::size_t slot = 0;
    for (const ModRouting& r : routes) m[slot++] = r;
    return m;
}

// One full source routed at depth 1: the destination's sum is `sum`.
DestSums single_sum(std::uint16_t dest, float sum) {
    return evaluate_routes(with_routes({route(LFO_1, dest, sum)}), one_source(LFO_1, 1.0f));
}

void expect_neutral(const OscModFrame& f, double bend_ratio, const std::string& why) {
    for (std::size_t j = 0; j < f.cross_amount.size(); ++j) EXPECT_EQ(f.cross_amount[j], 0.0f) << why << ", cross " << j;
    EXPECT_EQ(f.pitch_ratio, bend_ratio) << why;
    EXPECT_EQ(f.gain_scale, 1.0f) << why;
    EXPECT_EQ(f.wt_pos_add, 0.0f) << why;
    EXPECT_EQ(f.delay_add, 0.0f) << why;
    EXPECT_EQ(f.phase_add, 0.0f) << why;
    EXPECT_EQ(f.pan_add, 0.0f) << why;
    EXPECT_EQ(f.detune_add_cents, 0.0f) << why;
    EXPECT_EQ(f.spread_add, 0.0f) << why;
    EXPECT_EQ(f.fm_scale, 1.0f) << why;
    EXPECT_EQ(f.am_scale, 1.0f) << why;
}

TEST(ModRoutes, PolarityConvertsOnlyTheOtherKindOfSource) {
    struct Case {
        const char* name;
        std::uint8_t source;
        std::uint8_t pol;
        float value;
        float converted;
    };
    const Case cases[] = {
        {"LFO 1 unipolar at -1", LFO_1, UNIPOLAR, -1.0f, 0.0f},
        {"LFO 1 unipolar at +1", LFO_1, UNIPOLAR, 1.0f, 1.0f},
        {"LFO 3 unipolar at -0.5", LFO_3, UNIPOLAR, -0.5f, 0.25f},
        {"key tracking unipolar at 0.5", KEYTRACK, UNIPOLAR, 0.5f, 0.75f},
        {"velocity mirror at 0", VELOCITY, MIRROR, 0.0f, -1.0f},
        {"velocity mirror at 0.75", VELOCITY, MIRROR, 0.75f, 0.5f},
        {"ENV 1 mirror at 1", ENV_1, MIRROR, 1.0f, 1.0f},
        {"mod wheel mirror at 0.5", MOD_WHEEL, MIRROR, 0.5f, 0.0f},
        {"ENV 2 mirror at 0.25", ENV_2, MIRROR, 0.25f, -0.5f},
        {"key tracking native", KEYTRACK, NATIVE, -0.4f, -0.4f},
        {"LFO 2 native", LFO_2, NATIVE, -0.7f, -0.7f},
        {"velocity native", VELOCITY, NATIVE, 0.3f, 0.3f},
        {"LFO 1 mirror stays bipolar", LFO_1, MIRROR, -0.3f, -0.3f},
        {"key tracking mirror stays bipolar", KEYTRACK, MIRROR, -0.6f, -0.6f},
        {"velocity unipolar stays unipolar", VELOCITY, UNIPOLAR, 0.3f, 0.3f},
        {"expression unipolar stays unipolar", EXPRESSION, UNIPOLAR, 0.9f, 0.9f},
        {"unknown polarity 3 passes through", LFO_1, 3, -0.5f, -0.5f},
        {"unknown polarity 255 passes through", VELOCITY, 255, 0.2f, 0.2f},
    };
    for (const Case& c : cases) {
        const DestSums sums =
            evaluate_routes(with_routes({route(c.source, DEST_FILTER_CUTOFF, -0.5f, c.pol)}), one_source(c.source, c.value));
        EXPECT_FLOAT_EQ(sums[DEST_FILTER_CUTOFF], -0.5f * c.converted) << c.name;
    }
}

TEST(ModRoutes, RoutesToOneDestinationAdd) {
    Sources s{};
    s[LFO_1 - 1] = 0.5f;
    s[VELOCITY - 1] = 0.8f;
    s[MOD_WHEEL - 1] = 1.0f;
    const ModMatrix m = with_routes({
        route(LFO_1, DEST_MASTER_VOLUME, 0.5f),
        route(MOD_WHEEL, DEST_FILTER_RESONANCE, 1.0f),
        route(VELOCITY, DEST_MASTER_VOLUME, -0.25f),
        route(LFO_1, DEST_MASTER_VOLUME, 1.0f, UNIPOLAR),
    });
    const DestSums sums = evaluate_routes(m, s);
    // 0.5 x 0.5 - 0.25 x 0.8 + 1 x (0.5 + 1) / 2
    EXPECT_FLOAT_EQ(sums[DEST_MASTER_VOLUME], 0.8f);
    EXPECT_EQ(sums[DEST_FILTER_RESONANCE], 1.0f);
    for (std::size_t d = 0; d < DEST_COUNT; ++d) {
        if (d != DEST_MASTER_VOLUME && d != DEST_FILTER_RESONANCE) {
            EXPECT_EQ(sums[d], 0.0f) << "destination " << d;
        }
    }
}

TEST(ModRoutes, EverySlotOfTheMatrixCounts) {
    ModMatrix m{};
    m.fill(route(LFO_2, DEST_DELAY_MIX, 1.0f / 64.0f));
    EXPECT_EQ(evaluate_routes(m, all_sources(1.0f))[DEST_DELAY_MIX], 1.0f);
}

TEST(ModRoutes, RoutesThatCannotActChangeNothing) {
    struct Case {
        const char* name;
        ModRouting r;
    };
    const Case cases[] = {
        {"disabled", route(LFO_1, DEST_FILTER_CUTOFF, 1.0f, NATIVE, false)},
        {"depth 0", route(LFO_1, DEST_FILTER_CUTOFF, 0.0f)},
        {"depth -0", route(LFO_1, DEST_FILTER_CUTOFF, -0.0f)},
        {"no source", route(0, DEST_FILTER_CUTOFF, 1.0f)},
        {"no source, mirrored", route(0, DEST_FILTER_CUTOFF, 1.0f, MIRROR)},
        {"destination 103", route(LFO_1, 103, 1.0f)},
        {"destination 65535", route(VELOCITY, 65535, 1.0f, MIRROR)},
        {"source 14", route(14, DEST_FILTER_CUTOFF, 1.0f)},
        {"source 255 unipolar", route(255, DEST_FILTER_CUTOFF, 1.0f, UNIPOLAR)},
    };
    for (const Case& c : cases) {
        const DestSums sums = evaluate_routes(with_routes({c.r}), all_sources(1.0f));
        for (std::size_t d = 0; d < DEST_COUNT; ++d) EXPECT_EQ(sums[d], 0.0f) << c.name << ", destination " << d;
        EXPECT_EQ(cross_route_flags(with_routes({c.r})), CrossRouteFlags{}) << c.name;
    }
}

// An unknown source reads 0 and is then treated as a 0..1 source, so the
// mirror moves it to -1.
TEST(ModRoutes, UnknownSourceContributesNothingWhateverItsPolarity) {
    for (const std::uint8_t pol : {std::uint8_t{0}, MIRROR, std::uint8_t{2}}) {
        const DestSums sums = evaluate_routes(
            with_routes({route(14, DEST_CHORUS_MIX, 0.5f, pol), route(255, DEST_CHORUS_MIX, 0.5f, pol)}), all_sources(1.0f));
        EXPECT_EQ(sums[DEST_CHORUS_MIX], 0.0f) << "polarity " << int{pol};
    }
}

TEST(ModRoutes, SoundDestinationsCarryTheirNames) {
    struct Case {
        std::uint16_t id;
        const char* name;
    };
    const Case cases[] = {
        {DEST_FILTER_CUTOFF, "Filter · Cutoff"}, {DEST_FILTER_RESONANCE, "Filter · Resonance"},
        {DEST_MASTER_VOLUME, "Master Volume"},   {DEST_MIX, "Mix dry/wet"},
        {DEST_REVERB_MIX, "Reverb · Mix"},       {DEST_DELAY_TIME, "Delay · Time"},
        {DEST_DELAY_FEEDBACK, "Delay · Feedback"}, {DEST_DELAY_MIX, "Delay · Mix"},
        {DEST_DELAY_DIFFUSION, "Delay · Diffusion"}, {DEST_CHORUS_RATE, "Chorus · Rate"},
        {DEST_CHORUS_DEPTH, "Chorus · Depth"},   {DEST_CHORUS_MIX, "Chorus · Mix"},
        {DEST_FIRST_DELAYED, "LFO 1 · Rate"},    {DEST_FIRST_DELAYED + DELAYED_LFO_DEPTH + 2, "LFO 3 · Depth"},
        {DEST_FIRST_DELAYED + DELAYED_ENV_DEPTH, "ENV 2 · Depth"},
        {DEST_FIRST_DELAYED + DELAYED_DEST_COUNT - 1, "ENV 4 · Depth"},
    };
    for (const Case& c : cases) EXPECT_EQ(modulation::dest_name(c.id), c.name) << "id " << c.id;
}

TEST(ModRoutes, LfoAndEnvelopeDestinationsAreKeptForTheNextFrame) {
    const ModMatrix m = with_routes({
        route(LFO_1, 78, 0.125f),  // LFO 1 · Rate
        route(LFO_1, 82, 0.25f),   // LFO 2 · Depth
        route(LFO_1, 86, -0.5f),   // ENV 4 · Depth
        route(LFO_1, 77, 0.75f),   // Chorus · Mix, used this frame only
        route(LFO_1, 87, 0.75f),
    });
    const DelayedDests kept = delayed_dests(evaluate_routes(m, one_source(LFO_1, 1.0f)));
    EXPECT_EQ(kept, (DelayedDests{0.125f, 0.0f, 0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f, -0.5f}));
}

TEST(ModRoutes, OscillatorDestinationsScaleAndOffsetTheirFields) {
    struct Case {
        const char* name;  // the destination's display name
        std::uint16_t dest;
        float sum;
        std::size_t osc;
        float OscModFrame::*field;
        float expected;
    };
    const Case cases[] = {
        {"Osc 1 · Gain", 0, -1.0f, 0, &OscModFrame::gain_scale, 0.0f},
        {"Osc 1 · Gain", 0, -0.25f, 0, &OscModFrame::gain_scale, 0.75f},
        {"Osc 1 · Gain", 0, 2.0f, 0, &OscModFrame::gain_scale, 2.0f},
        {"Osc 1 · Gain", 0, -3.0f, 0, &OscModFrame::gain_scale, 0.0f},
        {"Osc 2 · WT Pos", 13, 0.6f, 1, &OscModFrame::wt_pos_add, 0.3f},
        {"Osc 3 · Delay", 27, -0.4f, 2, &OscModFrame::delay_add, -0.2f},
        {"Osc 4 · Phase", 40, 1.0f, 3, &OscModFrame::phase_add, 0.5f},
        {"Osc 1 · Pan", 5, -0.7f, 0, &OscModFrame::pan_add, -0.7f},
        {"Osc 2 · Detune", 18, 0.5f, 1, &OscModFrame::detune_add_cents, 12.5f},
        {"Osc 4 · Detune", 42, -1.0f, 3, &OscModFrame::detune_add_cents, -25.0f},
        {"Osc 3 · Spread", 31, 0.8f, 2, &OscModFrame::spread_add, 0.4f},
        {"Osc 4 · FM depth", 45, 0.5f, 3, &OscModFrame::fm_scale, 1.5f},
        {"Osc 1 · FM depth", 9, -1.5f, 0, &OscModFrame::fm_scale, 0.0f},
        {"Osc 2 · AM depth", 22, 1.25f, 1, &OscModFrame::am_scale, 2.0f},
        {"Osc 3 · AM depth", 34, -0.3f, 2, &OscModFrame::am_scale, 0.7f},
    };
    for (const Case& c : cases) {
        const std::string why = std::string(c.name) + " at " + std::to_string(c.sum);
        ASSERT_EQ(modulation::dest_name(c.dest), c.name) << why;
        const auto frames = osc_mod_frames(single_sum(c.dest, c.sum), 1.0);
        EXPECT_FLOAT_EQ(frames[c.osc].*c.field, c.expected) << why;
        for (std::size_t o = 0; o < frames.size(); ++o) {
            if (o != c.osc) expect_neutral(frames[o], 1.0, why + ", oscillator " + std::to_string(o + 1));
        }
    }
}

TEST(ModRoutes, UnusedOscillatorDestinationLeavesTheFramesAlone) {
    for (std::uint16_t dest : {11, 23, 35, 47}) {
        ASSERT_TRUE(modulation::dest_name(dest).ends_with(" · ?")) << dest;
        const auto frames = osc_mod_frames(single_sum(dest, 1.0f), 1.0);
        for (std::size_t o = 0; o < frames.size(); ++o) {
            expect_neutral(frames[o], 1.0, "destination " + std::to_string(dest) + ", oscillator " + std::to_string(o + 1));
        }
    }
}

// Frames kept and followed, one input moving at a time, against frames made
// anew from the same sums: the same bits, -0 and +0 told apart.
TEST(ModRoutes, FollowedFramesAreTheFramesMadeAnew) {
    DestSums sums{};
    double bend = 1.0;
    std::array<OscModFrame, state::OSC_COUNT> kept{};
    std::array<OscFrameInputs, state::OSC_COUNT> inputs{};
    const auto check = [&](const std::string& why) {
        follow_osc_mod_frames(kept, inputs, sums, bend);
        const auto fresh = osc_mod_frames(sums, bend);
        for (std::size_t o = 0; o < state::OSC_COUNT; ++o) {
            EXPECT_EQ(std::memcmp(&kept[o], &fresh[o], sizeof(OscModFrame)), 0) << why << ", oscillator " << o + 1;
        }
    };
    check("no sums");
    std::vector<std::uint16_t> dests;
    for (std::uint16_t d = 0; d < OSC_DEST_STRIDE * state::OSC_COUNT; ++d) dests.push_back(d);
    for (std::uint16_t d = DEST_FIRST_PAIR; d < DEST_COUNT; ++d) dests.push_back(d);
    dests.push_back(DEST_MIX);
    for (const std::uint16_t d : dests) {
        for (const float x : {0.3f, -0.0f, 0.0f}) {
            sums[d] = x;
            check("destination " + std::to_string(d) + " at " + std::to_string(x));
        }
        sums[d] = 0.25f;
    }
    bend = 1.125;
    check("the bend moved");
    check("nothing moved");
}

TEST(ModRoutes, PitchMovesSemitonesAndOffsetMovesOctaves) {
    const double semitone = std::pow(2.0, 1.0 / 12.0);
    const double bend_up = std::pow(2.0, 1.0 / 6.0);
    struct Case {
        const char* name;
        ModMatrix routes;
        std::size_t osc;
        double bend_ratio;
        double expected;
    };
    const Case cases[] = {
        {"Osc 1 · Pitch +1", with_routes({route(LFO_1, 2, 1.0f)}), 0, 1.0, semitone},
        {"Osc 1 · Offset +1", with_routes({route(LFO_1, 8, 1.0f)}), 0, 1.0, 2.0},
        {"Osc 2 · Offset -1", with_routes({route(LFO_1, 20, -1.0f)}), 1, 1.0, 0.5},
        {"Osc 3 · Pitch +1 and Offset -1", with_routes({route(LFO_1, 26, 1.0f), route(LFO_1, 32, -1.0f)}), 2, 1.0,
         semitone / 2.0},
        {"Osc 4 · Pitch -1 under a full bend", with_routes({route(LFO_1, 38, -1.0f)}), 3, bend_up, semitone},
        {"Osc 1 · Pitch routes cancelling", with_routes({route(LFO_1, 2, 0.5f), route(LFO_1, 2, -0.5f)}), 0, 1.5, 1.5},
        {"no pitch route", ModMatrix{}, 0, bend_up, bend_up},
    };
    for (const Case& c : cases) {
        const auto frames = osc_mod_frames(evaluate_routes(c.routes, one_source(LFO_1, 1.0f)), c.bend_ratio);
        EXPECT_NEAR(frames[c.osc].pitch_ratio, c.expected, c.expected * 1e-15) << c.name;
    }
    // 432 Hz one semitone up.
    const auto frames = osc_mod_frames(single_sum(2, 1.0f), 1.0);
    EXPECT_NEAR(432.0 * frames[0].pitch_ratio, 457.69, 0.005);
    EXPECT_EQ(osc_mod_frames(single_sum(8, 1.0f), 1.0)[0].pitch_ratio, 2.0) << "an octave is exact";
    EXPECT_EQ(osc_mod_frames(DestSums{}, bend_up)[2].pitch_ratio, bend_up) << "no cents leaves the bend exact";
}

TEST(ModRoutes, PairDestinationsFeedTheTargetOscillatorFromItsSource) {
    for (std::uint16_t dest = 87; dest <= 102; ++dest) {
        const std::size_t to = (dest - 87) / 4;
        const std::size_t from = (dest - 87) % 4;
        const std::string why = "destination " + std::to_string(dest);
        ASSERT_EQ(modulation::dest_name(dest), "Osc " + std::to_string(to + 1) + " · FM/AM ← Osc " + std::to_string(from + 1)) << why;
        ASSERT_EQ(pair_dest(to, from), dest) << why;

        const ModMatrix m = with_routes({route(LFO_1, dest, 0.75f)});
        const auto frames = osc_mod_frames(evaluate_routes(m, one_source(LFO_1, 1.0f)), 1.0);
        for (std::size_t o = 0; o < frames.size(); ++o) {
            for (std::size_t j = 0; j < frames[o].cross_amount.size(); ++j) {
                const float expected = (o == to && j == from) ? 0.75f : 0.0f;
                EXPECT_EQ(frames[o].cross_amount[j], expected) << why << ", oscillator " << o + 1 << " from " << j + 1;
            }
        }
        const CrossRouteFlags flags = cross_route_flags(m);
        for (std::size_t i = 0; i < flags.size(); ++i) {
            EXPECT_EQ(flags[i], i == 4 * to + from) << why << ", flag " << i;
        }
    }
}

TEST(ModRoutes, PairFlagsMarkLiveRoutesWhateverTheirSum) {
    struct Case {
        const char* name;
        ModRouting r;
        bool flagged;
    };
    const Case cases[] = {
        {"live route", route(LFO_1, 90, 0.5f), true},
        {"unknown source", route(14, 90, 0.5f), true},
        {"disabled", route(LFO_1, 90, 0.5f, NATIVE, false), false},
        {"depth 0", route(LFO_1, 90, 0.0f), false},
        {"no source", route(0, 90, 0.5f), false},
    };
    for (const Case& c : cases) {
        const CrossRouteFlags flags = cross_route_flags(with_routes({c.r}));
        EXPECT_EQ(flags[90 - 87], c.flagged) << c.name;
    }
    // Neighbours of the pair range set nothing.
    EXPECT_EQ(cross_route_flags(with_routes({route(LFO_1, 86, 1.0f), route(LFO_1, 103, 1.0f)})), CrossRouteFlags{});
}

// The drift follows the published walk: per oscillator one step of the
// generator from 13091206342165455529, t = ((s >> 33) x 2^-30 - 1) x 0.5,
// walk += (t - walk) x 1e-5, ratio = 2^(walk x 316 x viva_drift x 20 / 1200).
// The values of the first three frames at viva_drift 0.5 are worked out by hand.
TEST(ModRoutes, DriftWalksFromFourDrawsPerFrame) {
    struct Frame {
        std::array<double, 4> walk;
        std::array<double, 4> ratio;
        std::uint64_t rng;
    };
    const Frame frames[] = {
        {{4.504455249e-06, -1.523411456e-06, 1.724217837e-06, 4.805257623e-06},
         {1.000008221960000, 0.999997219339864, 1.000003147198347, 1.000008771015501},
         18087507802439750893ULL},
        {{8.157573919e-06, -1.913665452e-06, -3.166353827e-06, 3.432626551e-06},
         {1.000014890029175, 0.999996507016328, 0.999994220510401, 1.000006265550223},
         6691403271944987505ULL},
        {{7.343539491e-06, -6.204333892e-06, 8.026154105e-07, 5.210570932e-06},
         {1.000013404161228, 0.999988675370557, 1.000001465005010, 1.000009510835611},
         12503163858495050293ULL},
    };
    OscDrift drift;
    std::uint64_t rng = 13091206342165455529ULL;
    int frame = 0;
    for (const Frame& f : frames) {
        ++frame;
        advance_drift(drift, rng, 0.5f);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(drift.walk[i], f.walk[i], 1e-12) << "frame " << frame << ", oscillator " << i + 1;
            EXPECT_NEAR(drift.ratio[i], f.ratio[i], 1e-10) << "frame " << frame << ", oscillator " << i + 1;
        }
        EXPECT_EQ(rng, f.rng) << "frame " << frame << ": four steps of the generator";
    }
}

TEST(ModRoutes, DriftOffResetsTheRatiosAndFreezesTheWalk) {
    for (float viva_drift : {0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN()}) {
        OscDrift drift;
        drift.walk = {0.01f, -0.02f, 0.03f, -0.04f};
        drift.ratio = {1.01, 0.99, 1.02, 0.98};
        std::uint64_t rng = 42;
        advance_drift(drift, rng, viva_drift);
        EXPECT_EQ(drift.ratio, (std::array<double, 4>{1.0, 1.0, 1.0, 1.0})) << viva_drift;
        EXPECT_EQ(drift.walk, (std::array<float, 4>{0.01f, -0.02f, 0.03f, -0.04f})) << viva_drift;
        EXPECT_EQ(rng, 42u) << viva_drift;
    }
}

TEST(ModRoutes, PitchBendSmoothsAndCachesItsRatio) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float target;
        float range;
        float coef;
        float smoothed;     // before
        float range_used;   // before
        double ratio;       // before
        float expected_smoothed;
        float expected_range;
        double expected_ratio;
    };
    const Case cases[] = {
        {"full bend up, range 2", 1.0f, 2.0f, 1.0f, 0.0f, 2.0f, 1.0, 1.0f, 2.0f, std::pow(2.0, 1.0 / 6.0)},
        {"NaN range counts as 2", 1.0f, nan, 1.0f, 0.0f, 7.0f, 1.0, 1.0f, 2.0f, std::pow(2.0, 1.0 / 6.0)},
        {"infinite range counts as 2", 1.0f, inf, 1.0f, 0.0f, 7.0f, 1.0, 1.0f, 2.0f, std::pow(2.0, 1.0 / 6.0)},
        {"range above 24 counts as 24", -1.0f, 30.0f, 1.0f, 0.0f, 2.0f, 1.0, -1.0f, 24.0f, 0.25},
        {"negative range counts as 0", 1.0f, -5.0f, 1.0f, 0.0f, 2.0f, 1.0, 1.0f, 0.0f, 1.0},
        {"half way", 1.0f, 2.0f, 0.5f, 0.0f, 2.0f, 1.0, 0.5f, 2.0f, std::pow(2.0, 1.0 / 12.0)},
        {"snaps within 1e-4", 1.0f, 12.0f, 0.5f, 0.99985f, 12.0f, 1.0, 1.0f, 12.0f, 2.0},
        {"back to 0 is exactly 1", 0.0f, 2.0f, 0.1f, 0.00005f, 2.0f, 1.5, 0.0f, 2.0f, 1.0},
        {"settled bend keeps the cache", 0.5f, 2.0f, 0.5f, 0.5f, 2.0f, 123.0, 0.5f, 2.0f, 123.0},
        {"new range alone recomputes", 0.5f, 12.0f, 0.5f, 0.5f, 2.0f, 123.0, 0.5f, 12.0f, std::sqrt(2.0)},
    };
    for (const Case& c : cases) {
        float smoothed = c.smoothed;
        float range_used = c.range_used;
        double ratio = c.ratio;
        advance_pitch_bend(c.target, c.range, c.coef, smoothed, range_used, ratio);
        EXPECT_EQ(smoothed, c.expected_smoothed) << c.name;
        EXPECT_EQ(range_used, c.expected_range) << c.name;
        EXPECT_NEAR(ratio, c.expected_ratio, c.expected_ratio * 1e-15) << c.name;
    }
}

TEST(ModRoutes, OneFrameAllocatesNothing) {
    ModMatrix m{};
    for (std::size_t i = 0; i < m.size(); ++i) {
        m[i] = route(static_cast<std::uint8_t>(1 + i % 13), static_cast<std::uint16_t>(i * 13 % 110), 0.3f,
                     static_cast<std::uint8_t>(i % 3));
    }
    const Sources s = all_sources(0.4f);
    OscDrift drift;
    std::uint64_t rng = 1;
    float smoothed = 0.0f;
    float range_used = 2.0f;
    double bend = 1.0;

    const auto before = test_support::thread_alloc_count();
    const DestSums sums = evaluate_routes(m, s);
    [[maybe_unused]] const DelayedDests kept = delayed_dests(sums);
    [[maybe_unused]] const CrossRouteFlags flags = cross_route_flags(m);
    advance_drift(drift, rng, 0.7f);
    advance_pitch_bend(0.3f, 2.0f, 0.01f, smoothed, range_used, bend);
    [[maybe_unused]] const auto frames = osc_mod_frames(sums, bend);
    const auto after = test_support::thread_alloc_count();

    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.frees, before.frees);
}

}  // namespace
}  // namespace audio::dsp
