// Effect delay lines: reverb and delay sizes per sample rate (8000 Hz floor),
// and clearing that silences every line without allocating.
#include "audio/dsp/effect_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "support/alloc_counter.h"

namespace audio::dsp {
namespace {

constexpr std::array<std::size_t, 8> COMBS_44K{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::array<std::size_t, 4> ALLPASSES_44K{556, 441, 341, 225};
constexpr std::array<std::size_t, 2> DIFFUSION_44K{142, 107};
constexpr std::array<std::size_t, 4> DELAY_ALLPASSES_44K{223, 431, 293, 521};

bool all_zero(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

void scribble(std::vector<float>& v) { std::fill(v.begin(), v.end(), 0.25f); }

void scribble(ReverbState& r) {
    for (auto* bank : {&r.comb_l, &r.comb_r}) {
        for (ReverbComb& c : *bank) {
            scribble(c.line);
            c.index = 3;
            c.damp_state = 0.5f;
        }
    }
    for (auto* chain : {&r.allpass_l, &r.allpass_r}) {
        for (ReverbAllpass& a : *chain) {
            scribble(a.line);
            a.index = 2;
        }
    }
    for (ReverbAllpass& a : r.diffusion) {
        scribble(a.line);
        a.index = 1;
    }
    scribble(r.predelay_l);
    scribble(r.predelay_r);
    r.predelay_index = 9;
    r.feedback_smoothed = 0.8f;
}

void scribble(DelayState& d) {
    scribble(d.line_l);
    scribble(d.line_r);
    for (ReverbAllpass& a : d.diffusion) {
        scribble(a.line);
        a.index = 2;
    }
    d.write_index = 77;
    d.read_l = 12.5f;
    d.read_r = 13.5f;
}

// Every line empty, every index back at 0, the first block recomputing.
void expect_silent(const ReverbState& r, const std::string& where) {
    for (std::size_t i = 0; i < 8; ++i) {
        for (const ReverbComb* c : {&r.comb_l[i], &r.comb_r[i]}) {
            EXPECT_TRUE(all_zero(c->line)) << where << ", comb " << i;
            EXPECT_EQ(c->index, 0u) << where << ", comb " << i;
            EXPECT_EQ(c->damp_state, 0.0f) << where << ", comb " << i;
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
        for (const ReverbAllpass* a : {&r.allpass_l[i], &r.allpass_r[i]}) {
            EXPECT_TRUE(all_zero(a->line)) << where << ", allpass " << i;
            EXPECT_EQ(a->index, 0u) << where << ", allpass " << i;
        }
    }
    for (const ReverbAllpass& a : r.diffusion) {
        EXPECT_TRUE(all_zero(a.line)) << where << ", diffusion";
        EXPECT_EQ(a.index, 0u) << where << ", diffusion";
    }
    EXPECT_TRUE(all_zero(r.predelay_l) && all_zero(r.predelay_r)) << where << ", pre-delay";
    EXPECT_EQ(r.predelay_index, 0u) << where;
    EXPECT_EQ(r.feedback_smoothed, -1.0f) << where;
}

void expect_silent(const DelayState& d, const std::string& where) {
    EXPECT_TRUE(all_zero(d.line_l) && all_zero(d.line_r)) << where;
    for (const ReverbAllpass& a : d.diffusion) {
        EXPECT_TRUE(all_zero(a.line)) << where << ", diffusion";
        EXPECT_EQ(a.index, 0u) << where << ", diffusion";
    }
    EXPECT_EQ(d.write_index, 0u) << where;
    EXPECT_EQ(d.read_l, 0.0f) << where;
    EXPECT_EQ(d.read_r, 0.0f) << where;
}

TEST(ReverbSizing, At44100TheLinesHaveTheirNominalLengths) {
    const ReverbState r;  // a new reverb is sized for 44.1 kHz
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(r.comb_l[i].line.size(), COMBS_44K[i]) << "left comb " << i;
        EXPECT_EQ(r.comb_r[i].line.size(), COMBS_44K[i] + 23) << "right comb " << i;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r.allpass_l[i].delay_samples, static_cast<float>(ALLPASSES_44K[i])) << "left allpass " << i;
        EXPECT_EQ(r.allpass_l[i].line.size(), ALLPASSES_44K[i] + 9 + 4) << "left allpass " << i;
        EXPECT_EQ(r.allpass_r[i].line.size(), ALLPASSES_44K[i] + 23 + 9 + 4) << "right allpass " << i;
    }
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(r.diffusion[i].line.size(), DIFFUSION_44K[i] + 9 + 4) << "diffusion " << i;
    }
    EXPECT_EQ(r.predelay_l.size(), 8824u);
    EXPECT_EQ(r.predelay_r.size(), 8824u);
    EXPECT_EQ(r.sample_rate, 44100.0f);
    EXPECT_EQ(r.feedback_smoothed, -1.0f);
    expect_silent(r, "new reverb");
}

TEST(ReverbSizing, At48000TheFirstCombsHold1214And1239) {
    ReverbState r;
    r.resize(48000.0f);
    EXPECT_EQ(r.comb_l[0].line.size(), 1214u);
    EXPECT_EQ(r.comb_r[0].line.size(), 1239u);
    EXPECT_EQ(r.predelay_l.size(), 9604u);
    EXPECT_EQ(r.sample_rate, 48000.0f);
}

TEST(ReverbSizing, EveryLineScalesWithTheRateAndStopsAt8000) {
    const float cases[] = {8000.0f,  11025.0f, 22050.0f, 32000.0f,  44100.0f,  48000.0f, 88200.0f,
                           96000.0f, 192000.0f, 384000.0f, 44100.5f, 12345.678f, 7999.0f, 1.0f, 0.0f, -48000.0f};
    ReverbState r;
    for (float sr : cases) {
        r.resize(sr);
        const std::string name = "rate " + std::to_string(sr);
        const double s = std::max(static_cast<double>(sr), 8000.0);
        const double scale = s / 44100.0;
        const auto room = static_cast<std::size_t>(9.0 * scale);
        EXPECT_EQ(r.sample_rate, static_cast<float>(s)) << name;
        for (std::size_t i = 0; i < 8; ++i) {
            const auto left = std::max<std::size_t>(static_cast<std::size_t>(static_cast<double>(COMBS_44K[i]) * scale), 4);
            const auto right = std::max<std::size_t>(static_cast<std::size_t>(static_cast<double>(COMBS_44K[i] + 23) * scale), 4);
            EXPECT_EQ(r.comb_l[i].line.size(), left) << name << ", left comb " << i;
            EXPECT_EQ(r.comb_r[i].line.size(), right) << name << ", right comb " << i;
        }
        for (std::size_t i = 0; i < 4; ++i) {
            const float d = static_cast<float>(static_cast<double>(ALLPASSES_44K[i]) * scale);
            EXPECT_FLOAT_EQ(r.allpass_l[i].delay_samples, d) << name << ", left allpass " << i;
            EXPECT_EQ(r.allpass_l[i].line.size(), static_cast<std::size_t>(d) + room + 4) << name << ", left allpass " << i;
            const float dr = static_cast<float>(static_cast<double>(ALLPASSES_44K[i] + 23) * scale);
            EXPECT_FLOAT_EQ(r.allpass_r[i].delay_samples, dr) << name << ", right allpass " << i;
        }
        for (std::size_t i = 0; i < 2; ++i) {
            const float d = static_cast<float>(static_cast<double>(DIFFUSION_44K[i]) * scale);
            EXPECT_EQ(r.diffusion[i].line.size(), static_cast<std::size_t>(d) + room + 4) << name << ", diffusion " << i;
        }
        EXPECT_EQ(r.predelay_l.size(), static_cast<std::size_t>(0.2 * s) + 4) << name;
        // Room for the modulated read past the nominal delay, and the pre-delay's 3-sample minimum.
        EXPECT_GE(r.allpass_l[3].line.size(), static_cast<std::size_t>(r.allpass_l[3].delay_samples) + 4) << name;
        EXPECT_GE(r.predelay_l.size(), 3u) << name;
    }
}

TEST(ReverbSizing, RatesAtOrBelow8000AllGiveThe8000Sizes) {
    ReverbState at8000;
    at8000.resize(8000.0f);
    EXPECT_EQ(at8000.comb_l[0].line.size(), 202u);  // trunc(1116 x 8000 / 44100)
    EXPECT_EQ(at8000.predelay_l.size(), 1604u);
    for (float sr : {7999.0f, 4000.0f, 1.0f, 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        ReverbState r;
        r.resize(sr);
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(r.comb_l[i].line.size(), at8000.comb_l[i].line.size()) << "rate " << sr << ", comb " << i;
            EXPECT_EQ(r.comb_r[i].line.size(), at8000.comb_r[i].line.size()) << "rate " << sr << ", comb " << i;
        }
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(r.allpass_r[i].line.size(), at8000.allpass_r[i].line.size()) << "rate " << sr << ", allpass " << i;
        }
        EXPECT_EQ(r.predelay_r.size(), at8000.predelay_r.size()) << "rate " << sr;
        EXPECT_EQ(r.sample_rate, 8000.0f) << "rate " << sr;
    }
}

TEST(DelaySizing, LinesHoldAlittleOverThreeSecondsAtEveryRate) {
    struct Case {
        float rate;
        std::size_t line;                         // trunc(3.028 x max(rate, 8000)) + 8, by hand
        std::array<std::size_t, 4> allpass_lines;  // trunc(L x s / 44100) + 4, by hand
    };
    const Case cases[] = {
        {44100.0f, 133542, {227, 435, 297, 525}},
        {48000.0f, 145352, {246, 473, 322, 571}},
        {8000.0f, 24232, {44, 82, 57, 98}},
        {2000.0f, 24232, {44, 82, 57, 98}},
    };
    for (const Case& c : cases) {
        DelayState d;
        d.resize(c.rate);
        EXPECT_EQ(d.line_l.size(), c.line) << "rate " << c.rate;
        EXPECT_EQ(d.line_r.size(), c.line) << "rate " << c.rate;
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(d.diffusion[i].line.size(), c.allpass_lines[i]) << "rate " << c.rate << ", allpass " << i;
            EXPECT_FLOAT_EQ(d.diffusion[i].delay_samples,
                            static_cast<float>(DELAY_ALLPASSES_44K[i] * std::max(c.rate, 8000.0f) / 44100.0))
                << "rate " << c.rate << ", allpass " << i;
        }
        EXPECT_EQ(d.sample_rate, std::max(c.rate, 8000.0f)) << "rate " << c.rate;
        expect_silent(d, "rate " + std::to_string(c.rate));
    }
    EXPECT_EQ(DelayState().line_l.size(), 133542u) << "a new delay is sized for 44.1 kHz";
}

TEST(EffectClearing, ClearSilencesReverbAndDelayWithoutAllocating) {
    ReverbState r;
    r.resize(48000.0f);
    DelayState d;
    d.resize(96000.0f);
    scribble(r);
    scribble(d);
    const auto before = test_support::thread_alloc_count();
    r.clear();
    d.clear();
    const auto after = test_support::thread_alloc_count();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.frees, before.frees);
    expect_silent(r, "cleared reverb");
    expect_silent(d, "cleared delay");
    EXPECT_EQ(r.comb_l[0].line.size(), 1214u) << "clear keeps the sizes";
    EXPECT_EQ(r.sample_rate, 48000.0f);
    EXPECT_EQ(d.sample_rate, 96000.0f);
}

TEST(EffectClearing, ResizeStartsWithSilentLines) {
    ReverbState r;
    DelayState d;
    scribble(r);
    scribble(d);
    r.resize(96000.0f);
    d.resize(96000.0f);
    expect_silent(r, "resized reverb");
    expect_silent(d, "resized delay");
    scribble(r);
    scribble(d);
    r.resize(96000.0f);  // the same rate again still rebuilds
    d.resize(96000.0f);
    expect_silent(r, "re-resized reverb");
    expect_silent(d, "re-resized delay");
}

TEST(EffectClearing, CombAndChorusHaveFixedLinesAndClearToSilence) {
    CombState comb;
    ChorusState chorus;
    ASSERT_EQ(comb.line.size(), 8192u);
    EXPECT_TRUE(all_zero(comb.line));
    for (const auto& l : chorus.lines) {
        ASSERT_EQ(l.size(), 4096u);
        EXPECT_TRUE(all_zero(l));
    }
    scribble(comb.line);
    comb.write_index = 4000;
    for (auto& l : chorus.lines) scribble(l);
    chorus.write_index = 17;
    chorus.fill_count = 99;

    const auto before = test_support::thread_alloc_count();
    comb.clear();
    chorus.clear();
    const auto after = test_support::thread_alloc_count();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.frees, before.frees);

    EXPECT_EQ(comb.line.size(), 8192u);
    EXPECT_TRUE(all_zero(comb.line));
    EXPECT_EQ(comb.write_index, 0u);
    for (std::size_t lane = 0; lane < chorus.lines.size(); ++lane) {
        EXPECT_EQ(chorus.lines[lane].size(), 4096u) << "lane " << lane;
        EXPECT_TRUE(all_zero(chorus.lines[lane])) << "lane " << lane;
    }
    EXPECT_EQ(chorus.write_index, 0u);
    EXPECT_EQ(chorus.fill_count, 0u);
}

}  // namespace
}  // namespace audio::dsp
