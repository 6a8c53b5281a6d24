// Value texts of the host parameters, both ways: the text shown for a plain
// value and the plain value a typed text gives, clamped into the range.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "framework/param.h"
#include "lib/params/osc_quick_params.h"
#include "lib/params/tesselune_params.h"
#include "prefs/units.h"

namespace params {
namespace {

using framework::Param;

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

// Sets the two process-wide display preferences for one test and puts the
// previous values back afterwards, so no other test sees them.
class DisplayPrefs {
public:
    DisplayPrefs(bool imperial, std::uint8_t freq_decimals)
        : imperial_(prefs::UNITS_IMPERIAL.load()), decimals_(FREQ_READOUT_DECIMALS.load()) {
        prefs::UNITS_IMPERIAL.store(imperial);
        FREQ_READOUT_DECIMALS.store(freq_decimals);
    }
    ~DisplayPrefs() {
        prefs::UNITS_IMPERIAL.store(imperial_);
        FREQ_READOUT_DECIMALS.store(decimals_);
    }
    DisplayPrefs(const DisplayPrefs&) = delete;
    DisplayPrefs& operator=(const DisplayPrefs&) = delete;

private:
    bool imperial_;
    std::uint8_t decimals_;
};

struct TextCase {
    const char* name;
    const Param& param;
    float plain;
    const char* text;  // with the unit suffix
};

struct ParseCase {
    const char* name;
    const Param& param;
    const char* input;
    std::optional<float> plain;  // nullopt: the text is refused
    float tolerance = 0.0f;
};

class ValueTextTest : public ::testing::Test {
protected:
    // Metric lengths and the start value of the frequency decimals.
    DisplayPrefs prefs_{false, 2};
    TesseluneParams p_;

    static void check_texts(std::initializer_list<TextCase> cases) {
        for (const auto& c : cases) {
            EXPECT_EQ(c.param.text(c.plain), c.text) << c.name;
        }
    }
    static void check_parses(std::initializer_list<ParseCase> cases) {
        for (const auto& c : cases) {
            const std::optional<float> got = c.param.parse(c.input);
            if (!c.plain) {
                EXPECT_FALSE(got.has_value()) << c.name << ": \"" << c.input << "\" gave " << got.value_or(0.0f);
                continue;
            }
            ASSERT_TRUE(got.has_value()) << c.name << ": \"" << c.input << "\" was refused";
            EXPECT_NEAR(*got, *c.plain, c.tolerance) << c.name << ": \"" << c.input << "\"";
        }
    }
};

TEST(FixedDecimalsTest, RoundsHalvesAwayFromZeroAndNeverShowsMinusZero) {
    struct Case {
        double x;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {0.125, 2, "0.13"},   {-0.125, 2, "-0.13"}, {0.375, 2, "0.38"},  {0.5, 0, "1"},
        {-0.5, 0, "-1"},      {2.5, 0, "3"},        {-2.5, 0, "-3"},     {1.5, 0, "2"},
        {-0.001, 2, "0.00"},  {-0.004, 2, "0.00"},  {-0.4, 0, "0"},      {-0.0, 1, "0.0"},
        {0.0, 3, "0.000"},    {432.0, 2, "432.00"}, {1.0, 3, "1.000"},   {-12.34, 1, "-12.3"},
        {1234567.0, 0, "1234567"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(framework::text::fixed(c.x, c.decimals), c.text) << c.x << " with " << c.decimals << " decimals";
    }
}

TEST_F(ValueTextTest, FixedDecimalTextsCarryTheUnit) {
    check_texts({
        {"fine 1 dec half rounds up", p_.osc[0].fine, 12.25f, "12.3 ct"},
        {"fine 1 dec negative half", p_.osc[0].fine, -12.25f, "-12.3 ct"},
        {"offset 0 dec", p_.osc[0].offset, -1200.0f, "-1200 ct"},
        {"curve 2 dec just below zero", p_.env_curve_a, -0.001f, "0.00"},
        {"curve 2 dec negative", p_.env_curve_a, -0.125f, "-0.13"},
        {"phase 2 dec", p_.osc[0].phase, 0.5f, "0.50"},
        {"wave delay unit", p_.osc[0].wavedelay, -0.25f, "-0.25 cyc"},
        {"rotation 0 dec", p_.plate_rotation, 90.5f, "91 \u00b0"},
        {"refraction 3 dec", p_.liquid_refraction_index, 1.333f, "1.333"},
        {"attack 1 dec", p_.env_attack, 5.0f, "5.0 ms"},
    });
}

TEST_F(ValueTextTest, DefaultFloatParserTakesTheUnitAsWritten) {
    check_parses({
        {"number with unit", p_.env_attack, "5 ms", 5.0f},
        {"bare number", p_.env_attack, "5", 5.0f},
        {"unit without its space", p_.env_attack, "5ms", std::nullopt},
        {"unit in other case", p_.env_attack, "5 MS", std::nullopt},
        {"repeated unit", p_.env_attack, "5 ms ms", 5.0f},
        {"surrounding white space", p_.env_attack, "  12.5 ms  ", 12.5f},
        {"fraction", p_.env_attack, "0.75", 0.75f},
        {"above max clamps", p_.env_attack, "20000 ms", 15000.0f},
        {"below min clamps", p_.env_attack, "0.1", 0.5f},
        {"not a number", p_.env_attack, "fast", std::nullopt},
        {"empty", p_.env_attack, "", std::nullopt},
        {"only the unit", p_.env_attack, " ms", std::nullopt},
        {"trailing junk", p_.env_attack, "5 s", std::nullopt},
        {"negative curve", p_.env_curve_a, "-0.25", -0.25f},
        {"two signs", p_.env_curve_a, "+-0.25", std::nullopt},
        {"cents", p_.osc[0].fine, "-12.5 ct", -12.5f},
        {"frequency with unit", p_.osc[0].freq, "440 Hz", 440.0f},
        {"frequency glued unit", p_.osc[0].freq, "440Hz", std::nullopt},
        {"frequency below range clamps", p_.osc[0].freq, "10", 20.0f},
    });
}

TEST_F(ValueTextTest, PercentShowsHundredsWithoutItsOwnSign) {
    check_texts({
        {"gain half", p_.osc[0].gain, 0.5f, "50"},
        {"gain full", p_.osc[0].gain, 1.0f, "100"},
        {"gain zero", p_.osc[0].gain, 0.0f, "0"},
        {"feedback at its 1.1 max", p_.delay_feedback, 1.1f, "110"},
        {"offset negative", p_.delay_offset, -0.25f, "-25"},
        {"offset just below zero", p_.delay_offset, -0.004f, "0"},
        {"focus with % unit", p_.excite_focus, 0.5f, "50%"},
        {"tone with % unit", p_.tone, 0.5f, "50%"},
        {"mix with % unit", p_.mix, 0.5f, "50%"},
    });
    EXPECT_EQ(p_.mix.text(0.5f, false), "50");
}

TEST_F(ValueTextTest, PercentParserDropsTrailingSignsAndSpaces) {
    check_parses({
        {"focus with spaced sign", p_.excite_focus, "50 %", 0.5f, 1e-6f},
        {"focus with sign", p_.excite_focus, "50%", 0.5f, 1e-6f},
        {"focus bare", p_.excite_focus, "50", 0.5f, 1e-6f},
        {"tone with sign", p_.tone, "50 %", 0.5f, 1e-6f},
        {"mix with sign", p_.mix, "50%", 0.5f, 1e-6f},
        {"gain without % unit takes a sign too", p_.osc[0].gain, "25%", 0.25f, 1e-6f},
        {"repeated signs", p_.osc[0].gain, "25 % %", 0.25f, 1e-6f},
        {"feedback above 100", p_.delay_feedback, "110", 1.1f, 1e-6f},
        {"feedback above its max clamps", p_.delay_feedback, "150", 1.1f, 1e-6f},
        {"negative offset", p_.delay_offset, "-25%", -0.25f, 1e-6f},
        {"gain above max clamps", p_.osc[0].gain, "150", 1.0f, 0.0f},
        {"only a sign", p_.osc[0].gain, "%", std::nullopt},
        {"not a number", p_.osc[0].gain, "half", std::nullopt},
        {"leading sign", p_.osc[0].gain, "%50", std::nullopt},
    });
}

TEST_F(ValueTextTest, DecibelTextOfGain) {
    check_texts({
        {"unity", p_.volume, 1.0f, "0.00 dB"},
        {"half", p_.volume, 0.5f, "-6.02 dB"},
        {"range min", p_.volume, 0.001f, "-60.00 dB"},
        {"range max", p_.volume, 1.9952624f, "6.00 dB"},
        {"just below unity is not -0.00", p_.volume, 0.99999f, "0.00 dB"},
        {"just above the floor", p_.volume, 2e-5f, "-93.98 dB"},
        {"below the floor", p_.volume, 9e-6f, "-inf dB"},
        {"silence", p_.volume, 0.0f, "-inf dB"},
        {"excite unity", p_.excite, 1.0f, "0.00 dB"},
    });
}

TEST_F(ValueTextTest, DecibelParserTakesUnitsAndMinusInfinity) {
    const float minus_6_db = 0.50118723f;
    check_parses({
        {"minus infinity clamps to the range min", p_.volume, "-inf", 0.001f, 1e-7f},
        {"minus infinity in capitals", p_.volume, "-INF", 0.001f, 1e-7f},
        {"minus infinity with unit", p_.volume, "-inf dB", 0.001f, 1e-7f},
        {"dB unit", p_.volume, "-6 dB", minus_6_db, 1e-6f},
        {"dBFS unit glued", p_.volume, "-6dBFS", minus_6_db, 1e-6f},
        {"lower-case unit", p_.volume, "-6 db", minus_6_db, 1e-6f},
        {"bare number", p_.volume, "-6", minus_6_db, 1e-6f},
        {"zero dB", p_.volume, "0", 1.0f, 1e-6f},
        {"fraction of a dB", p_.volume, "-0.5 dB", 0.94406088f, 1e-6f},
        {"at -100 dB and below is silence, clamped", p_.volume, "-100", 0.001f, 1e-7f},
        {"far below, clamped", p_.volume, "-120", 0.001f, 1e-7f},
        {"above the range clamps", p_.volume, "12 dB", 1.9952624f, 1e-6f},
        {"excite unity", p_.excite, "0 dB", 1.0f, 1e-6f},
        {"excite min", p_.excite, "-24", 0.063095726f, 1e-6f},
        {"excite below range clamps", p_.excite, "-30 dB", 0.063095726f, 1e-7f},
        {"plus infinity is not a number", p_.volume, "inf", std::nullopt},
        {"only a unit", p_.volume, "dB", std::nullopt},
        {"not a number", p_.volume, "loud", std::nullopt},
    });
}

TEST_F(ValueTextTest, PanTextNamesTheSide) {
    const Param& pan = p_.osc[0].pan;
    check_texts({
        {"centre", pan, 0.0f, "C"},
        {"negative zero is centre", pan, -0.0f, "C"},
        {"half right", pan, 0.5f, "50R"},
        {"quarter left", pan, -0.25f, "25L"},
        {"full right", pan, 1.0f, "100R"},
        {"full left", pan, -1.0f, "100L"},
        {"a hair right of centre is still right", pan, 0.004f, "0R"},
        {"not a number", pan, NAN_F, "NaN"},
    });
}

TEST_F(ValueTextTest, PanParserNeedsASideLetter) {
    const Param& pan = p_.osc[0].pan;
    check_parses({
        {"centre", pan, "C", 0.0f},
        {"lower-case centre", pan, "c", 0.0f},
        {"right", pan, "50R", 0.5f, 1e-6f},
        {"lower-case right", pan, "50r", 0.5f, 1e-6f},
        {"left", pan, "25L", -0.25f, 1e-6f},
        {"left with space, lower case", pan, "50 l", -0.5f, 1e-6f},
        {"surrounding white space", pan, " 75 R ", 0.75f, 1e-6f},
        {"beyond full right clamps", pan, "150R", 1.0f},
        {"number without a side", pan, "50", std::nullopt},
        {"side without a number", pan, "R", std::nullopt},
        {"other last letter", pan, "50X", std::nullopt},
        {"empty", pan, "", std::nullopt},
    });
}

TEST_F(ValueTextTest, FrequencyReadoutFollowsTheDecimalsPreference) {
    const Param& freq = p_.osc[0].freq;
    EXPECT_EQ(freq.text(432.0f), "432.00 Hz");
    EXPECT_EQ(freq.text(432.0f, false), "432.00");
    {
        DisplayPrefs whole(false, 0);
        EXPECT_EQ(freq.text(432.0f), "432 Hz");
        EXPECT_EQ(p_.osc[3].freq.text(1000.0f), "1000 Hz");
        EXPECT_EQ(freq_formatter()(440.0f), "440");
    }
    {
        DisplayPrefs three(false, 3);
        EXPECT_EQ(freq.text(432.0f), "432.000 Hz");
    }
    EXPECT_EQ(FREQ_READOUT_DECIMALS.load(), 2);
    EXPECT_EQ(freq.text(20.0f), "20.00 Hz");
}

TEST_F(ValueTextTest, LengthTextsInMetricAndImperial) {
    check_texts({
        {"size metric", p_.size_scale, 24.0f, "24.0 cm"},
        {"size metric half rounds up", p_.size_scale, 24.25f, "24.3 cm"},
        {"vessel metric", p_.size_liquid, 5.0f, "5.0 cm"},
        {"thickness metric", p_.membrane_thickness, 1.48f, "1.48 mm"},
        {"depth metric", p_.liquid_depth, 15.6f, "15.60 mm"},
    });
    DisplayPrefs imperial(true, 2);
    check_texts({
        {"size imperial", p_.size_scale, 24.0f, "9.45 in"},
        {"size max imperial", p_.size_scale, 100.0f, "39.37 in"},
        {"thickness imperial", p_.membrane_thickness, 1.48f, "0.058 in"},
        {"depth imperial", p_.liquid_depth, 25.4f, "1.000 in"},
    });
}

TEST_F(ValueTextTest, LengthParserReadsUnitsOrThePreference) {
    const Param& size = p_.size_scale;
    const Param& thickness = p_.membrane_thickness;
    // Texts that give the same length whichever preference is set.
    const auto either_way = [&] {
        check_parses({
            {"cm glued", size, "24cm", 24.0f, 1e-5f},
            {"cm spaced", size, "24 cm", 24.0f, 1e-5f},
            {"upper-case cm", size, "24 CM", std::nullopt},
            {"inch mark", size, "10\"", 25.4f, 1e-4f},
            {"inch mark spaced", size, "10 \"", 25.4f, 1e-4f},
            {"in glued", size, "10in", 25.4f, 1e-4f},
            {"in spaced", size, "10 in", 25.4f, 1e-4f},
            {"upper-case in", size, "10 IN", std::nullopt},
            {"the other metric unit", size, "3 mm", std::nullopt},
            {"lone inch mark", size, "\"", std::nullopt},
            {"cm above range clamps", size, "200 cm", 100.0f, 1e-4f},
            {"mm glued", thickness, "1.48mm", 1.48f, 1e-6f},
            {"mm spaced", thickness, "1.48 mm", 1.48f, 1e-6f},
            {"inches into mm", thickness, "0.058 in", 1.4732f, 1e-5f},
            {"cm into a mm parameter", thickness, "0.1 cm", std::nullopt},
            {"inch mark into mm", p_.liquid_depth, "0.5\"", 12.7f, 1e-5f},
            {"empty", size, "", std::nullopt},
            {"not a number", size, "big", std::nullopt},
        });
    };
    {
        SCOPED_TRACE("metric");
        either_way();
        check_parses({
            {"bare number is cm", size, "24", 24.0f, 1e-5f},
            {"single digit is cm", size, "7", 7.0f, 1e-5f},
            {"bare number is mm", thickness, "2", 2.0f, 1e-6f},
        });
    }
    {
        SCOPED_TRACE("imperial");
        DisplayPrefs imperial(true, 2);
        either_way();
        check_parses({
            {"shown inches read back", size, "9.45", 24.003f, 1e-4f},
            {"bare number is inches", size, "24", 60.96f, 1e-4f},
            {"single digit is inches", size, "7", 17.78f, 1e-4f},
            {"bare number into mm is inches", thickness, "0.1", 2.54f, 1e-5f},
        });
    }
}

TEST(LengthParserTest, ParsersDoNotClampAndKeepTheirOwnUnit) {
    DisplayPrefs metric(false, 2);
    EXPECT_EQ(cm_parser()("2"), std::optional<float>(2.0f));
    EXPECT_EQ(mm_parser()("3 mm"), std::optional<float>(3.0f));
    EXPECT_EQ(cm_parser()("3 mm"), std::nullopt);
    EXPECT_EQ(mm_parser()("3 cm"), std::nullopt);
    EXPECT_EQ(cm_formatter()(24.0f), "24.0 cm");
    EXPECT_EQ(mm_formatter()(1.48f), "1.48 mm");
}

// An integer parameter with a unit, to see the suffix handled both ways.
Param make_semitones() {
    Param::Definition desc;
    desc.kind = framework::ParamKind::Integer;
    desc.name = "Transpose";
    desc.range = framework::Range::integer(-24, 24);
    desc.unit = " st";
    return Param(std::move(desc));
}

TEST_F(ValueTextTest, IntegerTextIsTheWholeNumberAndUnit) {
    const Param semitones = make_semitones();
    check_texts({
        {"octave positive", p_.osc[0].octave, 3.0f, "3"},
        {"octave negative", p_.osc[0].octave, -4.0f, "-4"},
        {"voices", p_.osc[0].uni_voices, 7.0f, "7"},
        {"with unit", semitones, -12.0f, "-12 st"},
    });
}

TEST_F(ValueTextTest, IntegerParserTakesASignedWholeNumber) {
    const Param semitones = make_semitones();
    const Param& octave = p_.osc[0].octave;
    check_parses({
        {"plus sign", octave, "+3", 3.0f},
        {"minus sign", octave, "-4", -4.0f},
        {"surrounding white space", octave, " 2 ", 2.0f},
        {"above range clamps", octave, "9", 4.0f},
        {"largest 32-bit value clamps", octave, "2147483647", 4.0f},
        {"smallest 32-bit value clamps", octave, "-2147483648", -4.0f},
        {"32-bit overflow", octave, "2147483648", std::nullopt},
        {"32-bit underflow", octave, "-2147483649", std::nullopt},
        {"far overflow", octave, "99999999999999999999", std::nullopt},
        {"fraction", octave, "3.5", std::nullopt},
        {"two signs", octave, "+-3", std::nullopt},
        {"not a number", octave, "three", std::nullopt},
        {"empty", octave, "", std::nullopt},
        {"unit removed", semitones, "-12 st", -12.0f},
        {"unit with trailing space", semitones, "7 st ", 7.0f},
        {"bare number with unit param", semitones, "7", 7.0f},
        {"unit glued without its space", semitones, "7st", std::nullopt},
        {"numerator", p_.lfo1_num, "32", 32.0f},
    });
}

TEST_F(ValueTextTest, SwitchTextAndParser) {
    const Param& on = p_.osc[0].on;
    check_texts({
        {"on", on, 1.0f, "On"},
        {"off", on, 0.0f, "Off"},
        {"bypass off", p_.fx_bypass, 0.0f, "Off"},
    });
    check_parses({
        {"On", on, "On", 1.0f},
        {"ON", on, "ON", 1.0f},
        {"on", on, "on", 1.0f},
        {"true", on, "true", 1.0f},
        {"TRUE", on, "TRUE", 1.0f},
        {"True", p_.fx_bypass, "True", 1.0f},
        {"spaced on", on, " on ", 1.0f},
        {"yes gives off", on, "yes", 0.0f},
        {"1 gives off", on, "1", 0.0f},
        {"Off", on, "Off", 0.0f},
        {"empty gives off", on, "", 0.0f},
    });
}

TEST_F(ValueTextTest, ChoiceTextAndParserUseExactNames) {
    const Param& kind = p_.filter_kind;
    check_texts({
        {"first filter", kind, 0.0f, "LP 12"},
        {"comb minus sign", kind, 10.0f, "Comb \u2212"},
        {"last filter", kind, 11.0f, "Formant"},
        {"rig second", p_.plate_rig, 1.0f, "Excitator"},
        {"lfo sample and hold", p_.lfo1_shape, 4.0f, "S&H"},
    });
    check_parses({
        {"comb minus with U+2212", kind, "Comb \u2212", 10.0f},
        {"comb plus", kind, "Comb +", 9.0f},
        {"formant", kind, "Formant", 11.0f},
        {"first", kind, "LP 12", 0.0f},
        {"surrounding white space", kind, " Formant ", 11.0f},
        {"comb minus with hyphen", kind, "Comb -", std::nullopt},
        {"lower case", kind, "comb +", std::nullopt},
        {"lower-case formant", kind, "formant", std::nullopt},
        {"index number", kind, "3", std::nullopt},
        {"empty", kind, "", std::nullopt},
        {"rig", p_.plate_rig, "Excitator", 1.0f},
        {"note", p_.delay_note, "Dotted", 2.0f},
        {"sample and hold", p_.lfo2_shape, "S&H", 4.0f},
    });
}

}  // namespace
}  // namespace params
