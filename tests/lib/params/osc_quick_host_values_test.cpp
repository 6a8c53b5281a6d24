// One oscillator's host value snapshots: which changes two snapshots report,
// and when they count as the same within tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "audio/state/osc_param.h"
#include "lib/params/osc_quick_params.h"

namespace params {
namespace {

using audio::state::OscParam;

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

// Tags of the changes, as the engine numbers them.
constexpr std::uint8_t ENABLED = 0;
constexpr std::uint8_t GAIN = 1;
constexpr std::uint8_t PAN = 2;
constexpr std::uint8_t PHASE = 3;
constexpr std::uint8_t DELAY = 5;
constexpr std::uint8_t OCTAVE = 8;
constexpr std::uint8_t FINE_TUNING = 9;
constexpr std::uint8_t PITCH_OFFSET = 10;
constexpr std::uint8_t FREQUENCY_OVERRIDE = 11;
constexpr std::uint8_t UNISON_VOICES = 20;
constexpr std::uint8_t UNISON_DETUNE = 21;
constexpr std::uint8_t UNISON_SPREAD = 22;
constexpr std::uint8_t WT_POS = 23;

// A reported change as (tag, value); a frequency change must carry a value.
struct Reported {
    std::uint8_t tag;
    double value;
};

std::vector<Reported> changes(const OscQuickHostValues& next, const OscQuickHostValues& previous) {
    std::vector<Reported> out;
    next.for_each_changed(previous, [&](const OscParam& p) {
        const double value = std::visit(
            [](const auto& c) -> double {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, OscParam::FrequencyOverride>) {
                    return c.value ? *c.value : -1.0e300;  // absent: never expected
                } else if constexpr (requires { c.value; }) {
                    if constexpr (std::is_arithmetic_v<decltype(c.value)>) {
                        return static_cast<double>(c.value);
                    } else {
                        return -2.0e300;  // a variant this snapshot never reports
                    }
                } else {
                    return -2.0e300;
                }
            },
            p.change);
        out.push_back({p.tag(), value});
    });
    return out;
}

bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

std::string describe(const std::vector<Reported>& list) {
    std::string s = "[";
    for (const auto& r : list) s += " (" + std::to_string(r.tag) + ", " + std::to_string(r.value) + ")";
    return s + " ]";
}

// A fresh first oscillator as the host has it.
OscQuickHostValues base() {
    OscQuickHostValues v;
    v.on = true;
    v.gain = 0.5f;
    v.pan = 0.0f;
    v.octave = 0;
    v.fine = 0.0f;
    v.offset = 0.0f;
    v.phase = 0.0f;
    v.wavedelay = 0.0f;
    v.morph = 0.0f;
    v.uni_voices = 1;
    v.uni_detune = 12.0f;
    v.uni_spread = 0.7f;
    v.freq = 432.0f;
    return v;
}

struct ChangeCase {
    const char* name;
    std::function<void(OscQuickHostValues& previous, OscQuickHostValues& next)> edit;
    std::vector<Reported> expected;
};

TEST(OscQuickHostValuesTest, ReportsChangedFieldsInTheEngineOrder) {
    const double f440_1 = static_cast<double>(440.1f);  // widened, not re-rounded
    const ChangeCase cases[] = {
        {"nothing changed", [](auto&, auto&) {}, {}},
        {"on", [](auto&, auto& n) { n.on = false; }, {{ENABLED, 0.0}}},
        {"gain", [](auto&, auto& n) { n.gain = 0.25f; }, {{GAIN, 0.25}}},
        {"pan", [](auto&, auto& n) { n.pan = -0.5f; }, {{PAN, -0.5}}},
        {"octave", [](auto&, auto& n) { n.octave = -2; }, {{OCTAVE, -2.0}}},
        {"fine", [](auto&, auto& n) { n.fine = 12.5f; }, {{FINE_TUNING, 12.5}}},
        {"offset", [](auto&, auto& n) { n.offset = -1200.0f; }, {{PITCH_OFFSET, -1200.0}}},
        {"phase", [](auto&, auto& n) { n.phase = 0.75f; }, {{PHASE, 0.75}}},
        {"wave delay", [](auto&, auto& n) { n.wavedelay = -0.25f; }, {{DELAY, -0.25}}},
        {"morph", [](auto&, auto& n) { n.morph = 0.125f; }, {{WT_POS, 0.125}}},
        {"unison voices", [](auto&, auto& n) { n.uni_voices = 3; }, {{UNISON_VOICES, 3.0}}},
        {"unison detune", [](auto&, auto& n) { n.uni_detune = 20.0f; }, {{UNISON_DETUNE, 20.0}}},
        {"unison spread", [](auto&, auto& n) { n.uni_spread = 0.25f; }, {{UNISON_SPREAD, 0.25}}},
        {"frequency widened", [](auto&, auto& n) { n.freq = 440.1f; }, {{FREQUENCY_OVERRIDE, f440_1}}},
        {"phase and gain: gain first",
         [](auto&, auto& n) {
             n.phase = 0.5f;
             n.gain = 0.75f;
         },
         {{GAIN, 0.75}, {PHASE, 0.5}}},
        {"every field, in the fixed order",
         [](auto&, auto& n) {
             n.freq = 1000.0f;
             n.uni_spread = 0.0f;
             n.uni_detune = 0.0f;
             n.uni_voices = 7;
             n.morph = 1.0f;
             n.wavedelay = 1.0f;
             n.phase = 1.0f;
             n.offset = 2400.0f;
             n.fine = -100.0f;
             n.octave = 4;
             n.pan = 1.0f;
             n.gain = 0.0f;
             n.on = false;
         },
         {{ENABLED, 0.0},
          {GAIN, 0.0},
          {PAN, 1.0},
          {OCTAVE, 4.0},
          {FINE_TUNING, -100.0},
          {PITCH_OFFSET, 2400.0},
          {PHASE, 1.0},
          {DELAY, 1.0},
          {WT_POS, 1.0},
          {UNISON_VOICES, 7.0},
          {UNISON_DETUNE, 0.0},
          {UNISON_SPREAD, 0.0},
          {FREQUENCY_OVERRIDE, 1000.0}}},
        {"unison voices 3 to 0 reports one voice",
         [](auto& p, auto& n) {
             p.uni_voices = 3;
             n.uni_voices = 0;
         },
         {{UNISON_VOICES, 1.0}}},
        {"unison voices 3 to -5 reports one voice",
         [](auto& p, auto& n) {
             p.uni_voices = 3;
             n.uni_voices = -5;
         },
         {{UNISON_VOICES, 1.0}}},
        {"unison voices 0 to 1 is a change",
         [](auto& p, auto& n) {
             p.uni_voices = 0;
             n.uni_voices = 1;
         },
         {{UNISON_VOICES, 1.0}}},
        {"frequency absent to 440",
         [](auto& p, auto& n) {
             p.freq.reset();
             n.freq = 440.0f;
         },
         {{FREQUENCY_OVERRIDE, 440.0}}},
        {"frequency 440 to absent reports nothing",
         [](auto& p, auto& n) {
             p.freq = 440.0f;
             n.freq.reset();
         },
         {}},
        {"frequency absent on both sides",
         [](auto& p, auto& n) {
             p.freq.reset();
             n.freq.reset();
         },
         {}},
        {"frequency NaN on both sides",
         [](auto& p, auto& n) {
             p.freq = NAN_F;
             n.freq = NAN_F;
         },
         {{FREQUENCY_OVERRIDE, NAN_F}}},
        {"NaN gain on both sides",
         [](auto& p, auto& n) {
             p.gain = NAN_F;
             n.gain = NAN_F;
         },
         {{GAIN, NAN_F}}},
        {"NaN gain to a number", [](auto& p, auto&) { p.gain = NAN_F; }, {{GAIN, 0.5}}},
        {"negative zero equals zero", [](auto&, auto& n) { n.pan = -0.0f; }, {}},
        {"smallest float step counts", [](auto&, auto& n) { n.fine = std::nextafter(0.0f, 1.0f); },
         {{FINE_TUNING, static_cast<double>(std::nextafter(0.0f, 1.0f))}}},
    };
    for (const auto& c : cases) {
        OscQuickHostValues previous = base();
        OscQuickHostValues next = base();
        c.edit(previous, next);
        const std::vector<Reported> got = changes(next, previous);
        bool same = got.size() == c.expected.size();
        for (std::size_t i = 0; same && i < got.size(); ++i) {
            same = got[i].tag == c.expected[i].tag && same_value(got[i].value, c.expected[i].value);
        }
        EXPECT_TRUE(same) << c.name << ": got " << describe(got) << ", expected " << describe(c.expected);
    }
}

TEST(OscQuickHostValuesTest, NanGainIsReportedEvenAgainstItself) {
    OscQuickHostValues v = base();
    v.gain = NAN_F;
    for (int round = 0; round < 3; ++round) {
        const std::vector<Reported> got = changes(v, v);
        ASSERT_EQ(got.size(), 1u) << "round " << round << ": " << describe(got);
        EXPECT_EQ(got[0].tag, GAIN);
        EXPECT_TRUE(std::isnan(got[0].value));
    }
}

// One float field of a snapshot, with its tolerance and a value to compare around.
struct ToleranceCase {
    const char* name;
    float OscQuickHostValues::*field;
    float at;
    float inside;   // within the tolerance of `at`, on both sides
    float outside;  // beyond it, on both sides
};

TEST(OscQuickHostValuesTest, ApproxEqUsesEachFieldsTolerance) {
    using V = OscQuickHostValues;
    const ToleranceCase cases[] = {
        {"gain", &V::gain, 0.5f, 0.00009f, 0.00011f},
        {"pan", &V::pan, 0.0f, 0.00009f, 0.00011f},
        {"phase", &V::phase, 0.25f, 0.00009f, 0.00011f},
        {"wave delay", &V::wavedelay, -0.5f, 0.00009f, 0.00011f},
        {"morph", &V::morph, 0.75f, 0.00009f, 0.00011f},
        {"unison spread", &V::uni_spread, 0.7f, 0.00009f, 0.00011f},
        {"fine", &V::fine, 10.0f, 0.004f, 0.006f},
        {"unison detune", &V::uni_detune, 12.0f, 0.0045f, 0.0055f},
        {"offset", &V::offset, 100.0f, 0.04f, 0.06f},
        {"offset large", &V::offset, -2400.0f, 0.045f, 0.055f},
    };
    for (const auto& c : cases) {
        for (const float sign : {1.0f, -1.0f}) {
            V a = base();
            V b = base();
            a.*c.field = c.at;
            b.*c.field = c.at + sign * c.inside;
            EXPECT_TRUE(V::approx_eq(a, b)) << c.name << " inside, sign " << sign;
            EXPECT_TRUE(V::approx_eq(b, a)) << c.name << " inside, swapped, sign " << sign;
            b.*c.field = c.at + sign * c.outside;
            EXPECT_FALSE(V::approx_eq(a, b)) << c.name << " outside, sign " << sign;
            EXPECT_FALSE(V::approx_eq(b, a)) << c.name << " outside, swapped, sign " << sign;
        }
    }
}

TEST(OscQuickHostValuesTest, ApproxEqScalesTheFrequencyToleranceAboveOne) {
    using V = OscQuickHostValues;
    struct Case {
        const char* name;
        std::optional<float> a;
        std::optional<float> b;
        bool equal;
    };
    const Case cases[] = {
        {"1000 vs 1000.09 (tolerance 0.1)", 1000.0f, 1000.09f, true},
        {"1000 vs 1000.11", 1000.0f, 1000.11f, false},
        {"1000 vs 999.91", 1000.0f, 999.91f, true},
        {"20000 vs 20001.9 (tolerance 2)", 20000.0f, 20001.9f, true},
        {"20000 vs 20002.1", 20000.0f, 20002.1f, false},
        {"0.5 vs 0.50009 (tolerance 0.0001)", 0.5f, 0.50009f, true},
        {"0.5 vs 0.50011", 0.5f, 0.50011f, false},
        {"both absent", std::nullopt, std::nullopt, true},
        {"only the first present", 432.0f, std::nullopt, false},
        {"only the second present", std::nullopt, 432.0f, false},
        {"NaN against a number", NAN_F, 1000.0f, false},
        {"NaN against NaN", NAN_F, NAN_F, false},
    };
    for (const auto& c : cases) {
        V a = base();
        V b = base();
        a.freq = c.a;
        b.freq = c.b;
        EXPECT_EQ(V::approx_eq(a, b), c.equal) << c.name;
        EXPECT_EQ(V::approx_eq(b, a), c.equal) << c.name << ", swapped";
    }
}

TEST(OscQuickHostValuesTest, ApproxEqNeedsWholeFieldsToMatchExactly) {
    using V = OscQuickHostValues;
    struct Case {
        const char* name;
        std::function<void(V&)> edit;
    };
    const Case cases[] = {
        {"on", [](V& v) { v.on = false; }},
        {"octave", [](V& v) { v.octave = 1; }},
        {"unison voices", [](V& v) { v.uni_voices = 2; }},
    };
    for (const auto& c : cases) {
        V a = base();
        V b = base();
        c.edit(b);
        EXPECT_FALSE(V::approx_eq(a, b)) << c.name;
    }
    EXPECT_TRUE(V::approx_eq(base(), base()));
}

TEST(OscQuickHostValuesTest, NanFieldIsNeverApproximatelyEqual) {
    using V = OscQuickHostValues;
    struct Case {
        const char* name;
        float V::*field;
    };
    const Case cases[] = {
        {"gain", &V::gain},         {"pan", &V::pan},       {"fine", &V::fine},
        {"offset", &V::offset},     {"phase", &V::phase},   {"wave delay", &V::wavedelay},
        {"morph", &V::morph},       {"detune", &V::uni_detune}, {"spread", &V::uni_spread},
    };
    for (const auto& c : cases) {
        V v = base();
        v.*c.field = NAN_F;
        EXPECT_FALSE(V::approx_eq(v, v)) << c.name << " against itself";
        EXPECT_FALSE(V::approx_eq(v, base())) << c.name;
        EXPECT_FALSE(V::approx_eq(base(), v)) << c.name << ", swapped";
    }
}

TEST(OscQuickParamsTest, SnapshotReflectsTheParameters) {
    OscQuickParams osc(1);
    osc.on.set_plain(0.0f);
    osc.gain.set_plain(0.25f);
    osc.pan.set_plain(-0.5f);
    osc.octave.set_plain(-2.0f);
    osc.fine.set_plain(12.5f);
    osc.offset.set_plain(-1200.0f);
    osc.phase.set_plain(0.75f);
    osc.wavedelay.set_plain(-0.5f);
    osc.morph.set_plain(0.3f);
    osc.uni_voices.set_plain(5.0f);
    osc.uni_detune.set_plain(20.0f);
    osc.uni_spread.set_plain(0.1f);
    osc.freq.set_plain(1000.0f);

    const OscQuickHostValues v = osc.values();
    EXPECT_FALSE(v.on);
    EXPECT_EQ(v.gain, 0.25f);
    EXPECT_EQ(v.pan, -0.5f);
    EXPECT_EQ(v.octave, -2);
    EXPECT_EQ(v.fine, 12.5f);
    EXPECT_EQ(v.offset, -1200.0f);
    EXPECT_EQ(v.phase, 0.75f);
    EXPECT_EQ(v.wavedelay, -0.5f);
    EXPECT_EQ(v.morph, 0.3f);
    EXPECT_EQ(v.uni_voices, 5);
    EXPECT_EQ(v.uni_detune, 20.0f);
    EXPECT_EQ(v.uni_spread, 0.1f);
    ASSERT_TRUE(v.freq.has_value());
    EXPECT_EQ(*v.freq, 1000.0f);
}

TEST(OscQuickParamsTest, SnapshotOfFreshGroupsHasTheDefaults) {
    for (int n = 1; n <= 4; ++n) {
        const OscQuickHostValues v = OscQuickParams(n).values();
        OscQuickHostValues expected = base();
        expected.on = n == 1;  // only the first oscillator starts on
        EXPECT_EQ(v, expected) << "oscillator " << n;
        EXPECT_TRUE(v.freq.has_value()) << "oscillator " << n;
    }
}

TEST(OscQuickParamsTest, SnapshotChangesOnlyWhatTheHostMoved) {
    OscQuickParams osc(2);
    const OscQuickHostValues before = osc.values();
    osc.uni_voices.set_normalized(0.5f);  // 1..7 -> 4
    osc.freq.set_plain(440.0f);
    const std::vector<Reported> got = changes(osc.values(), before);
    ASSERT_EQ(got.size(), 2u) << describe(got);
    EXPECT_EQ(got[0].tag, UNISON_VOICES);
    EXPECT_EQ(got[0].value, 4.0);
    EXPECT_EQ(got[1].tag, FREQUENCY_OVERRIDE);
    EXPECT_EQ(got[1].value, 440.0);
}

}  // namespace
}  // namespace params
