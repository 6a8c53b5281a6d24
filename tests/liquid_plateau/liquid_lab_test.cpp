// The Liquid Plateau settings: defaults, the JSON object's order and words,
// clamps and the members that leave a field unchanged, the round trip.
#include "liquid_plateau/liquid_lab.h"

#include <gtest/gtest.h>

#include <string>

#include "record/json_writer.h"

namespace liquid_plateau {
namespace {

// A text that does not parse is reported with its content, and the test goes on with a default
// Value instead of reading an empty result.
record::Value parse(const std::string& text) {
    auto v = record::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v.value_or(record::Value{});
}

// Compact style leaves no space after a colon, which the searched parts of the text below rely on.
std::string text_of(const record::Value& v) {
    record::Writer w(record::Style::Compact);
    w.value(v);
    return w.take();
}

TEST(LiquidLab, DefaultsWriteTheDocumentedObject) {
    const record::Value v = state_to_json(LiquidLabState{});
    // Ends the test here if it fails, as the keys mean something only for an object.
    ASSERT_EQ(v.kind, record::Value::Kind::Object);
    const std::vector<std::string> keys = {
        "aperture", "approach", "bloom", "boundary_loss", "calibration_strength", "contact_angle", "dispersion",
        "engine", "focus", "intent", "light_size", "look", "multi_ring", "nonlinearity", "optics", "pattern",
        "persistence", "quality", "reference", "reference_defect", "reference_order", "reference_scale",
        "reference_tint", "ripple_strength", "source_blur", "spectral", "streaming", "strobe_hz",
        "suspension_concentration", "topology", "vessel_fidelity"};
    // Comparing vectors checks the order too, so a new member must be written at its alphabetical
    // place and added to this list.
    EXPECT_EQ(v.keys, keys);
    const std::string text = text_of(v);
    // Whole-number settings are written without a decimal point and floats with one. Persistence
    // shows the float 0.88 widened to double, with the digits that reproduce it exactly.
    for (const char* part : {"\"pattern\":0", "\"strobe_hz\":12.0", "\"reference_tint\":[1.0,1.0,1.0]",
                             "\"approach\":\"next\"", "\"engine\":\"inherit\"", "\"look\":\"inherit\"",
                             "\"persistence\":0.8799999952316284"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
}

TEST(LiquidLab, ClampsAndIgnoredMembers) {
    struct Case {
        const char* json;
        // A null check means the JSON must leave the whole record as it was. The lambdas capture
        // nothing, so they convert to this plain function pointer.
        void (*check)(const LiquidLabState&);
    };
    const Case cases[] = {
        {R"({})", nullptr},      // changes nothing
        {R"([1, 2])", nullptr},  // not an object: changes nothing
        {R"({"strobe_hz": 0.5, "persistence": 2, "reference_order": 30, "dispersion": -1})",
         [](const LiquidLabState& s) {
             // Numbers beyond a limit move to the nearest one: 0.5 rises to 1, 2 falls to 0.985,
             // 30 to 24 and -1 rises to 0.
             EXPECT_EQ(s.strobe_hz, 1.0f);
             EXPECT_EQ(s.persistence, 0.985f);
             EXPECT_EQ(s.reference_order, 24.0f);
             EXPECT_EQ(s.dispersion, 0.0f);
         }},
        {R"({"pattern": 7})", [](const LiquidLabState& s) { EXPECT_EQ(s.pattern, 0u); }},
        {R"({"pattern": -1})", [](const LiquidLabState& s) { EXPECT_EQ(s.pattern, 3u); }},
        {R"({"pattern": 2.5})", [](const LiquidLabState& s) { EXPECT_EQ(s.pattern, 3u); }},
        {R"({"pattern": "4"})", [](const LiquidLabState& s) { EXPECT_EQ(s.pattern, 3u); }},
        {R"({"optics": 2, "intent": 3, "quality": 1, "reference": 9})",
         [](const LiquidLabState& s) {
             EXPECT_EQ(s.optics, 2u);
             EXPECT_EQ(s.intent, 0u);
             EXPECT_EQ(s.quality, 1u);
             EXPECT_EQ(s.reference, 0u);
         }},
        {R"({"approach": "Legacy", "engine": "figura", "look": "photo"})",
         [](const LiquidLabState& s) {
             // Words are matched with their case, so "Legacy" does not select the legacy approach.
             EXPECT_EQ(s.approach, APPROACH_NEXT);
             EXPECT_EQ(s.engine, ENGINE_FIGURA);
             EXPECT_EQ(s.look, LOOK_PHOTO);
         }},
        {R"({"approach": "legacy", "engine": 1, "look": "other"})",
         [](const LiquidLabState& s) {
             EXPECT_EQ(s.approach, APPROACH_LEGACY);
             EXPECT_EQ(s.engine, ENGINE_NATURA);  // not a string: unchanged
             EXPECT_EQ(s.look, LOOK_INHERIT);
         }},
        {R"({"reference_tint": [0.2, "x", 3]})",
         [](const LiquidLabState& s) {
             // Each element is judged alone: 0.2 is taken, the string keeps the earlier 0.5 and 3
             // is clamped to 1.
             EXPECT_FLOAT_EQ(s.reference_tint[0], 0.2f);
             EXPECT_EQ(s.reference_tint[1], 0.5f);
             EXPECT_EQ(s.reference_tint[2], 1.0f);
         }},
        {R"({"reference_tint": [0.1, 0.1]})",
         [](const LiquidLabState& s) { EXPECT_EQ(s.reference_tint, (std::array<float, 3>{0.3f, 0.5f, 0.7f})); }},
        {R"({"focus": "0.2", "bloom": null, "unknown": 5})",
         [](const LiquidLabState& s) {
             // Neither a number in quotes nor null counts as a number, so both members keep their
             // defaults.
             EXPECT_EQ(s.focus, 0.7f);
             EXPECT_EQ(s.bloom, 0.1f);
         }},
    };
    for (const Case& c : cases) {
        LiquidLabState s;
        // Values unlike the defaults tell "unchanged" from "reset". With 3 in place, pattern 7 is
        // seen to become 0, while -1, 2.5 and "4" leave the 3.
        s.pattern = 3;
        s.engine = ENGINE_NATURA;
        // An array of two elements must leave all three of these, although a bad element within a
        // full array spoils only itself.
        s.reference_tint = {0.3f, 0.5f, 0.7f};
        LiquidLabState expected_base = s;
        apply_json_to(s, parse(c.json));
        if (c.check == nullptr) {
            EXPECT_EQ(s, expected_base) << c.json;
            continue;
        }
        // Names the JSON in failures raised inside the check, which does not know its case.
        SCOPED_TRACE(c.json);
        c.check(s);
    }
}

// Passes through real text, so it covers the digits written as well as the members. The values
// must lie within the clamps, or reading would alter them; fractions such as 0.33333334 would show
// a loss of precision.
TEST(LiquidLab, RoundTripReproducesTheRecord) {
    LiquidLabState s;
    s.optics = 2;
    s.intent = 1;
    s.quality = 2;
    s.pattern = 5;
    s.reference = 8;
    s.dispersion = 0.0312345f;
    s.persistence = 0.9f;
    s.strobe_hz = 29.99f;
    s.reference_order = 13.3f;
    s.reference_tint = {0.1f, 0.2f, 0.33333334f};
    s.approach = APPROACH_LEGACY;
    s.engine = ENGINE_FIGURA;
    s.look = LOOK_CLASSIC;
    // Starts from the defaults, so a member set above but lost on the way shows as a difference.
    LiquidLabState back;
    apply_json_to(back, parse(text_of(state_to_json(s))));
    EXPECT_EQ(back, s);
}

// Works on the record shared by the whole process, so the state found is saved first and put back
// at the end. The checks between are EXPECTs, which do not leave the test early and so cannot skip
// the restoring.
TEST(LiquidLab, ProcessRecordAppliesWholeObjects) {
    const LiquidLabState before = snapshot();
    apply_json(parse(R"({"pattern": 4, "multi_ring": 0.5})"));
    const LiquidLabState after = snapshot();
    EXPECT_EQ(after.pattern, 4u);
    EXPECT_EQ(after.multi_ring, 0.5f);
    // The shared record must be written just as its snapshot is.
    EXPECT_EQ(text_of(to_json()), text_of(state_to_json(after)));
    apply_json(state_to_json(before));  // leave the process record as found
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace liquid_plateau
