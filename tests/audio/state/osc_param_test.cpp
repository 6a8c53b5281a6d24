// Single oscillator field changes: the clamping of each variant, that a
// change touches its own field only, and the field groups a key reverts.
#include "audio/state/osc_param.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "record/json_writer.h"

namespace audio::state {

// Failure messages show the record as its text.
static void PrintTo(const OscConfig& c, std::ostream* os) { *os << record::to_json(c, record::Style::Compact); }

namespace {

using follow_engine::FollowMode;
using follow_engine::MathOp;

// Every ordered comparison with NaN is false, so a plain clamp does not catch it, while an
// infinity would clamp to a bound. The refusal cases below therefore try both kinds.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
// Double versions for the frequency override and the follow constant, the two changes below that
// take a double.
constexpr double NaN64 = std::numeric_limits<double>::quiet_NaN();
constexpr double INF64 = std::numeric_limits<double>::infinity();

// A key's own setting: every field differs from the quick set's default and
// sits inside its range, so both a write and a missed write show.
OscConfig own_setting() {
    // Starts from a default config and overwrites it, so a field left out here keeps its default
    // and a missed copy of it would go unseen. A new field needs a line here too.
    OscConfig c;
    c.enabled = false;
    c.gain = 0.8f;
    c.pan = -0.3f;
    c.phase = 0.25f;
    c.phase_target = ChannelTarget::Both;
    // The two delays differ and the link is off, so a Delay change that also wrote the right side
    // would turn -0.2 into -0.9 and fail the comparison.
    c.delay = 0.1f;
    c.delay_r = -0.2f;
    c.delay_linked = false;
    c.wavetable_idx = 5;
    c.octave = 2;
    c.fine_tuning = 12.5f;
    c.pitch_offset = -700.0f;
    // The integers 1, 2 and 3 all differ, so a change that mixed up the target, the numerator and
    // the denominator would show.
    c.follow = {FollowMode::Math, 1, MathOp::Sub, 5.0, 2, 3, 1.5f};
    c.cymatics_source = CymaticsSource::Left;
    // Holds a value, where a new state has none, so that both replacing it (440.0) and clearing it
    // are visible changes.
    c.frequency_override = 300.0;
    c.fixed = true;
    c.unison_voices = 4;
    c.unison_detune = 20.0f;
    c.unison_spread = 0.5f;
    c.wt_pos = 0.5f;
    // Elements 1 and 3 equal the default of 1, so only the array as a whole differs from it. The
    // cases below write 3 to element 2 and 0 to element 3, which differ from the values here.
    c.osc_mod_mode = {0, 1, 2, 1};
    // Four different amounts, so a write to the wrong element cannot pass as the right one.
    c.osc_mod_amount = {0.1f, 0.2f, 0.3f, 0.4f};
    c.osc_mod_bypass = true;
    c.env_src = 1;
    return c;
}

// One change and its hand-written effect. The test applies param to one config and write to
// another that starts out the same, then compares the two as whole records.
struct ApplyCase {
    std::string name;
    OscParam param;
    std::function<void(OscConfig&)> write;  // the expected write, by hand; none when nothing changes
};

// Pins which values pass through and which are clamped. Gain, octave and follow target keep what
// they are given; voices end up in 1 to 7, detune in 0 to 50, spread and table position in 0 to 1,
// modulation amounts in -1 to 1, and modulation mode and envelope source at 3 or less. An element
// index of 4 or more is ignored, not clamped to the last element.
std::vector<ApplyCase> apply_cases() {
    std::vector<ApplyCase> cases = {
        {"Enabled", OscParam::Enabled{true}, [](OscConfig& c) { c.enabled = true; }},
        {"Gain 2.0 not clamped", OscParam::Gain{2.0f}, [](OscConfig& c) { c.gain = 2.0f; }},
        {"Pan", OscParam::Pan{0.75f}, [](OscConfig& c) { c.pan = 0.75f; }},
        {"Phase", OscParam::Phase{0.5f}, [](OscConfig& c) { c.phase = 0.5f; }},
        {"PhaseTarget", OscParam::PhaseTarget{ChannelTarget::Right},
         [](OscConfig& c) { c.phase_target = ChannelTarget::Right; }},
        {"Delay leaves the right delay", OscParam::Delay{-0.9f}, [](OscConfig& c) { c.delay = -0.9f; }},
        {"DelayR", OscParam::DelayR{0.6f}, [](OscConfig& c) { c.delay_r = 0.6f; }},
        {"DelayLinked", OscParam::DelayLinked{true}, [](OscConfig& c) { c.delay_linked = true; }},
        {"Octave 12 not clamped", OscParam::Octave{12}, [](OscConfig& c) { c.octave = 12; }},
        {"Octave negative", OscParam::Octave{-4}, [](OscConfig& c) { c.octave = -4; }},
        {"FineTuning", OscParam::FineTuning{-100.0f}, [](OscConfig& c) { c.fine_tuning = -100.0f; }},
        {"PitchOffset", OscParam::PitchOffset{2400.0f}, [](OscConfig& c) { c.pitch_offset = 2400.0f; }},
        {"FrequencyOverride set", OscParam::FrequencyOverride{440.0},
         [](OscConfig& c) { c.frequency_override = 440.0; }},
        {"FrequencyOverride none clears", OscParam::FrequencyOverride{std::nullopt},
         [](OscConfig& c) { c.frequency_override.reset(); }},
        {"Fixed", OscParam::Fixed{false}, [](OscConfig& c) { c.fixed = false; }},
        {"FollowTarget", OscParam::FollowTarget{3}, [](OscConfig& c) { c.follow.target = 3; }},
        {"FollowTarget out of range kept", OscParam::FollowTarget{-7}, [](OscConfig& c) { c.follow.target = -7; }},
        {"FollowMode", OscParam::FollowMode{FollowMode::Bwe}, [](OscConfig& c) { c.follow.mode = FollowMode::Bwe; }},
        {"FollowRatio 0 and 5", OscParam::FollowRatio{0, 5},
         [](OscConfig& c) {
             // Both halves of the ratio travel in one change, and a numerator of 0 is stored as
             // given.
             c.follow.ratio_num = 0;
             c.follow.ratio_den = 5;
         }},
        {"FollowMath", OscParam::FollowMath{MathOp::Div, 0.5},
         [](OscConfig& c) {
             // Operation and constant are one change. Their order of meaning matters, since the
             // limits of the constant depend on the new operation, as the next two cases show.
             c.follow.math_op = MathOp::Div;
             c.follow.math_constant = 0.5;
         }},
        {"FollowMath shift 1e30 becomes 20000 Hz", OscParam::FollowMath{MathOp::Add, 1e30},
         [](OscConfig& c) {
             // 1e30 is finite, so it is clamped and not refused: with Add the constant is a shift
             // and stops at 20000.
             c.follow.math_op = MathOp::Add;
             c.follow.math_constant = 20000.0;
         }},
        {"FollowMath factor -1e30 becomes 0", OscParam::FollowMath{MathOp::Mul, -1e30},
         [](OscConfig& c) {
             // With Mul the constant is a factor and the lower limit is 0, so -1e30 ends there.
             // Minus infinity, in the next test, is refused and leaves 5.0 in place.
             c.follow.math_op = MathOp::Mul;
             c.follow.math_constant = 0.0;
         }},
        {"FollowBweDelta", OscParam::FollowBweDelta{7.0f}, [](OscConfig& c) { c.follow.bwe_delta_hz = 7.0f; }},
        {"WavetableIdx", OscParam::WavetableIdx{8}, [](OscConfig& c) { c.wavetable_idx = 8; }},
        {"CymaticsSource", OscParam::CymaticsSource{CymaticsSource::None},
         [](OscConfig& c) { c.cymatics_source = CymaticsSource::None; }},
        {"UnisonVoices 0 becomes 1", OscParam::UnisonVoices{0}, [](OscConfig& c) { c.unison_voices = 1; }},
        {"UnisonVoices 7", OscParam::UnisonVoices{7}, [](OscConfig& c) { c.unison_voices = 7; }},
        {"UnisonVoices 8 becomes 7", OscParam::UnisonVoices{8}, [](OscConfig& c) { c.unison_voices = 7; }},
        {"UnisonVoices u32 max becomes 7", OscParam::UnisonVoices{4294967295u},
         [](OscConfig& c) { c.unison_voices = 7; }},
        {"UnisonDetune -3 becomes 0", OscParam::UnisonDetune{-3.0f}, [](OscConfig& c) { c.unison_detune = 0.0f; }},
        {"UnisonDetune 50.5 becomes 50", OscParam::UnisonDetune{50.5f}, [](OscConfig& c) { c.unison_detune = 50.0f; }},
        {"UnisonDetune inside", OscParam::UnisonDetune{35.5f}, [](OscConfig& c) { c.unison_detune = 35.5f; }},
        {"UnisonSpread -0.1 becomes 0", OscParam::UnisonSpread{-0.1f}, [](OscConfig& c) { c.unison_spread = 0.0f; }},
        {"UnisonSpread 1.5 becomes 1", OscParam::UnisonSpread{1.5f}, [](OscConfig& c) { c.unison_spread = 1.0f; }},
        {"WtPos 1.2 becomes 1", OscParam::WtPos{1.2f}, [](OscConfig& c) { c.wt_pos = 1.0f; }},
        {"WtPos -0.5 becomes 0", OscParam::WtPos{-0.5f}, [](OscConfig& c) { c.wt_pos = 0.0f; }},
        {"WtPos inside", OscParam::WtPos{0.25f}, [](OscConfig& c) { c.wt_pos = 0.25f; }},
        {"OscModMode index 4 changes nothing", OscParam::OscModMode{4, 0}, nullptr},
        {"OscModMode index u64 max changes nothing", OscParam::OscModMode{std::numeric_limits<std::uint64_t>::max(), 0},
         nullptr},
        {"OscModMode 200 becomes 3 in element 2", OscParam::OscModMode{2, 200},
         [](OscConfig& c) { c.osc_mod_mode[2] = 3; }},
        {"OscModMode element 3", OscParam::OscModMode{3, 0}, [](OscConfig& c) { c.osc_mod_mode[3] = 0; }},
        {"OscModAmount -1.5 becomes -1 in element 0", OscParam::OscModAmount{0, -1.5f},
         [](OscConfig& c) { c.osc_mod_amount[0] = -1.0f; }},
        {"OscModAmount 2 becomes 1 in element 3", OscParam::OscModAmount{3, 2.0f},
         [](OscConfig& c) { c.osc_mod_amount[3] = 1.0f; }},
        {"OscModAmount element 1", OscParam::OscModAmount{1, -0.5f}, [](OscConfig& c) { c.osc_mod_amount[1] = -0.5f; }},
        {"OscModAmount index 4 changes nothing", OscParam::OscModAmount{4, 0.9f}, nullptr},
        {"OscModBypass", OscParam::OscModBypass{false}, [](OscConfig& c) { c.osc_mod_bypass = false; }},
        {"EnvSrc 9 becomes 3", OscParam::EnvSrc{9}, [](OscConfig& c) { c.env_src = 3; }},
        {"EnvSrc 255 becomes 3", OscParam::EnvSrc{255}, [](OscConfig& c) { c.env_src = 3; }},
        {"EnvSrc 2", OscParam::EnvSrc{2}, [](OscConfig& c) { c.env_src = 2; }},
        {"EnvSrc 0", OscParam::EnvSrc{0}, [](OscConfig& c) { c.env_src = 0; }},
        {"RevertToQuick Enabled", OscParam::RevertToQuick{OscField::Enabled}, nullptr},
        {"RevertToQuick Delay", OscParam::RevertToQuick{OscField::Delay}, nullptr},
        {"RevertToQuick FollowMath", OscParam::RevertToQuick{OscField::FollowMath}, nullptr},
        {"RevertToQuick CymaticsSource", OscParam::RevertToQuick{OscField::CymaticsSource}, nullptr},
    };
    // Fills in the voice counts that pass unchanged. With the listed 0, 7, 8 and u32 max, both
    // edges of the range 1 to 7 are covered.
    for (std::uint32_t n = 1; n <= 6; ++n) {
        // The lambda captures n by value because it runs after the loop has ended; a reference
        // would dangle by then.
        cases.push_back({"UnisonVoices " + std::to_string(n) + " kept", OscParam::UnisonVoices{n},
                         [n](OscConfig& c) { c.unison_voices = n; }});
    }
    return cases;
}

// Comparing the whole record, and not just the changed field, is what reveals a stray write to a
// neighbouring field.
TEST(OscParamApply, WritesOnlyItsOwnFieldWithItsClamping) {
    for (const ApplyCase& k : apply_cases()) {
        OscConfig expected = own_setting();
        // Calling an empty std::function throws, hence the check. Without a write the expected
        // record stays at the own setting, so the change must do nothing. That holds for the
        // RevertToQuick cases as well: apply() gets no config to copy from, and the copying is
        // tested through copy_field_group below.
        if (k.write) k.write(expected);
        // A fresh config for each case keeps the result of one change out of the next.
        OscConfig c = own_setting();
        k.param.apply(c);
        EXPECT_EQ(c, expected) << k.name;
    }
}

// Non-finite input is dropped, not clamped. An infinite detune must leave 20.0 in place, where a
// clamp would give 50.0.
TEST(OscParamApply, NonFiniteValueLeavesFieldUnchanged) {
    struct Case {
        std::string name;
        OscParam param;
    };
    // The element cases use the valid indices 1 and 2, so the value alone must cause the refusal.
    // FollowMath NaN comes with Div while the config holds Sub, which exposes a write that stores
    // the operation before checking the constant.
    const std::vector<Case> cases = {
        {"Gain NaN", OscParam::Gain{NaN}},
        {"Gain inf", OscParam::Gain{INF}},
        {"Pan -inf", OscParam::Pan{-INF}},
        {"Phase NaN", OscParam::Phase{NaN}},
        {"Delay inf", OscParam::Delay{INF}},
        {"DelayR NaN", OscParam::DelayR{NaN}},
        {"FineTuning NaN", OscParam::FineTuning{NaN}},
        {"PitchOffset -inf", OscParam::PitchOffset{-INF}},
        {"FollowBweDelta NaN", OscParam::FollowBweDelta{NaN}},
        {"UnisonDetune NaN", OscParam::UnisonDetune{NaN}},
        {"UnisonDetune inf", OscParam::UnisonDetune{INF}},
        {"UnisonSpread NaN", OscParam::UnisonSpread{NaN}},
        {"UnisonSpread -inf", OscParam::UnisonSpread{-INF}},
        {"WtPos NaN", OscParam::WtPos{NaN}},
        {"WtPos inf", OscParam::WtPos{INF}},
        {"OscModAmount NaN", OscParam::OscModAmount{1, NaN}},
        {"OscModAmount inf", OscParam::OscModAmount{2, INF}},
        {"FrequencyOverride NaN", OscParam::FrequencyOverride{NaN64}},
        {"FrequencyOverride inf", OscParam::FrequencyOverride{INF64}},
        {"FollowMath NaN changes neither op nor constant", OscParam::FollowMath{MathOp::Div, NaN64}},
        {"FollowMath -inf", OscParam::FollowMath{MathOp::Mul, -INF64}},
    };
    for (const Case& k : cases) {
        OscConfig c = own_setting();
        k.param.apply(c);
        EXPECT_EQ(c, own_setting()) << k.name;
    }
}

// Completes the case above, where the refused value met an existing 300.0. Here a refused NaN must
// not create an override, nor count as the "none" that clears one.
TEST(OscParamApply, NonFiniteOverrideLeavesNoOverrideAbsent) {
    OscConfig c = own_setting();
    // Needed because own_setting() fills the override.
    c.frequency_override.reset();
    OscParam{OscParam::FrequencyOverride{NaN64}}.apply(c);
    EXPECT_FALSE(c.frequency_override.has_value());
}

// The tag is the position of the variant counted from 0, whatever its payload. Inserting or moving
// a variant shifts the later numbers and fails here.
TEST(OscParamTag, NumbersVariantsInDeclaredOrder) {
    struct Case {
        const char* name;
        OscParam param;
        std::uint8_t tag;
    };
    // These numbers are not the OscField numbers. CymaticsSource is tag 19 here but group 16
    // below, partly because Delay, DelayR and DelayLinked are three variants and only one group.
    const std::vector<Case> cases = {
        {"Enabled", OscParam::Enabled{false}, 0},
        {"Gain", OscParam::Gain{0.0f}, 1},
        {"PhaseTarget", OscParam::PhaseTarget{ChannelTarget::Left}, 4},
        {"DelayLinked", OscParam::DelayLinked{true}, 7},
        {"Octave", OscParam::Octave{0}, 8},
        {"FrequencyOverride", OscParam::FrequencyOverride{std::nullopt}, 11},
        {"FollowTarget", OscParam::FollowTarget{0}, 13},
        {"FollowRatio", OscParam::FollowRatio{1, 1}, 15},
        {"FollowMath", OscParam::FollowMath{MathOp::Add, 0.0}, 16},
        {"CymaticsSource", OscParam::CymaticsSource{CymaticsSource::Mix}, 19},
        {"UnisonVoices", OscParam::UnisonVoices{1}, 20},
        {"WtPos", OscParam::WtPos{0.0f}, 23},
        {"OscModMode", OscParam::OscModMode{0, 1}, 24},
        {"OscModAmount", OscParam::OscModAmount{0, 0.0f}, 25},
        {"EnvSrc", OscParam::EnvSrc{0}, 27},
        {"RevertToQuick", OscParam::RevertToQuick{OscField::Gain}, 28},
    };
    for (const Case& k : cases) EXPECT_EQ(k.param.tag(), k.tag) << k.name;
}

// The conversion accepts any byte and reports no error, so a caller cannot tell an unknown byte
// from a real 0: both give Enabled.
TEST(OscFieldFromByte, NamesGroupsOneToSixteenAndEnabledOtherwise) {
    struct Case {
        std::uint8_t byte;
        OscField field;
    };
    // 17 is the first byte past the last group; 128 and 255 check bytes with the top bit set.
    const std::vector<Case> cases = {
        {0, OscField::Enabled},
        {1, OscField::Gain},
        {2, OscField::Pan},
        {3, OscField::Phase},
        {4, OscField::PhaseTarget},
        {5, OscField::Delay},
        {6, OscField::Octave},
        {7, OscField::FineTuning},
        {8, OscField::PitchOffset},
        {9, OscField::FrequencyOverride},
        {10, OscField::FollowTarget},
        {11, OscField::FollowMode},
        {12, OscField::FollowRatio},
        {13, OscField::FollowMath},
        {14, OscField::FollowBweDelta},
        {15, OscField::WavetableIdx},
        {16, OscField::CymaticsSource},
        {17, OscField::Enabled},
        {128, OscField::Enabled},
        {255, OscField::Enabled},
    };
    for (const Case& k : cases) {
        // Converted to int because a uint8_t streams as a character, which would make the failure
        // message unreadable.
        EXPECT_EQ(osc_field_from_byte(k.byte), k.field) << "byte " << int{k.byte};
    }
    // Checks the numeric values of the enumerators themselves, so that casting a field to a byte
    // and reading it back gives the same field.
    for (int b = 0; b <= 16; ++b) {
        EXPECT_EQ(static_cast<int>(osc_field_from_byte(static_cast<std::uint8_t>(b))), b) << "byte " << b;
    }
}

// The expected record is built by the hand-written copy, and the comparison covers the whole
// config, so a group that copies too much fails like one that copies too little.
TEST(CopyFieldGroup, CopiesExactlyTheGroupsFields) {
    struct Case {
        const char* name;
        OscField group;
        // The destination comes first here, while copy_field_group takes the group, then the
        // source, then the destination. Both are config references, so swapped arguments may well
        // compile.
        std::function<void(OscConfig& into, const OscConfig& from)> copy;  // by hand
    };
    const std::vector<Case> cases = {
        {"Enabled", OscField::Enabled, [](OscConfig& i, const OscConfig& f) { i.enabled = f.enabled; }},
        {"Gain", OscField::Gain, [](OscConfig& i, const OscConfig& f) { i.gain = f.gain; }},
        {"Pan", OscField::Pan, [](OscConfig& i, const OscConfig& f) { i.pan = f.pan; }},
        {"Phase", OscField::Phase, [](OscConfig& i, const OscConfig& f) { i.phase = f.phase; }},
        {"PhaseTarget", OscField::PhaseTarget,
         [](OscConfig& i, const OscConfig& f) { i.phase_target = f.phase_target; }},
        {"Delay", OscField::Delay,
         [](OscConfig& i, const OscConfig& f) {
             // One group covers three fields that are changed singly through Delay, DelayR and
             // DelayLinked, so reverting it restores the left delay, the right delay and the link
             // together.
             i.delay = f.delay;
             i.delay_r = f.delay_r;
             i.delay_linked = f.delay_linked;
         }},
        {"Octave", OscField::Octave, [](OscConfig& i, const OscConfig& f) { i.octave = f.octave; }},
        {"FineTuning", OscField::FineTuning, [](OscConfig& i, const OscConfig& f) { i.fine_tuning = f.fine_tuning; }},
        {"PitchOffset", OscField::PitchOffset,
         [](OscConfig& i, const OscConfig& f) { i.pitch_offset = f.pitch_offset; }},
        {"FrequencyOverride", OscField::FrequencyOverride,
         [](OscConfig& i, const OscConfig& f) { i.frequency_override = f.frequency_override; }},
        {"FollowTarget", OscField::FollowTarget,
         [](OscConfig& i, const OscConfig& f) { i.follow.target = f.follow.target; }},
        {"FollowMode", OscField::FollowMode, [](OscConfig& i, const OscConfig& f) { i.follow.mode = f.follow.mode; }},
        {"FollowRatio", OscField::FollowRatio,
         [](OscConfig& i, const OscConfig& f) {
             // The ratio reverts as a pair, as it is also set.
             i.follow.ratio_num = f.follow.ratio_num;
             i.follow.ratio_den = f.follow.ratio_den;
         }},
        {"FollowMath", OscField::FollowMath,
         [](OscConfig& i, const OscConfig& f) {
             // The constant belongs to its operation, so the two are copied together and a group
             // copy never leaves one without the other.
             i.follow.math_op = f.follow.math_op;
             i.follow.math_constant = f.follow.math_constant;
         }},
        {"FollowBweDelta", OscField::FollowBweDelta,
         [](OscConfig& i, const OscConfig& f) { i.follow.bwe_delta_hz = f.follow.bwe_delta_hz; }},
        {"WavetableIdx", OscField::WavetableIdx,
         [](OscConfig& i, const OscConfig& f) { i.wavetable_idx = f.wavetable_idx; }},
        {"CymaticsSource", OscField::CymaticsSource,
         [](OscConfig& i, const OscConfig& f) { i.cymatics_source = f.cymatics_source; }},
    };
    // Both directions: the quick default into a key's own setting (a revert) and back.
    const OscConfig quick = OscConfig::for_oscillator(0);
    // The two configs must differ in each group, or a copy that did nothing would pass. Optional
    // fields get both directions from this pair: the override is cleared going one way and filled
    // going the other.
    const OscConfig own = own_setting();
    for (const Case& k : cases) {
        OscConfig expected = own;
        k.copy(expected, quick);
        OscConfig into = own;
        copy_field_group(k.group, quick, into);
        EXPECT_EQ(into, expected) << k.name << " into own";

        // Both records are reset before the second direction, or the result of the first would
        // carry over.
        expected = quick;
        k.copy(expected, own);
        into = quick;
        copy_field_group(k.group, own, into);
        EXPECT_EQ(into, expected) << k.name << " into quick";
    }
}

}  // namespace
}  // namespace audio::state
