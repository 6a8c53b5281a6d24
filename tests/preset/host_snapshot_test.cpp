/*
 * Checks how host snapshot records are read from JSON text and written back, down to exact default
 * values and exact error messages. Most cases start from one constant set of required members,
 * change or drop a single key, join the result into an object text and pass it to the reader. What
 * comes back is either a record, whose fields are compared, or an error string. The other
 * direction starts from a filled record, writes it as compact text, inspects that text and reads
 * it again. The cases share only constants and helpers, so they can run in any order.
 */
#include "preset/host_snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/record_text.h"

namespace {

using preset::DelaySnapshot;
using preset::EnvSnapshot;
using preset::HostSnapshot;
using preset::LfoSnapshot;
using preset::MotusSnapshot;
using preset::ReverbSnapshot;
using preset::ViewSnapshot;
using test_support::Members;
using test_support::object_text;
using test_support::with;
using test_support::without;

// The 13 keys a host object cannot do without, with values unlike every default.
const Members REQUIRED_HOST{
    {"fixed_mode", "true"},          {"meta_mode", "true"},         {"substance", "1"},
    {"plate_shape", "3"},            {"container_shape", "4"},      {"sand_size", "0.75"},
    {"liquid_size", "0.25"},         {"membrane_density", "1.5"},   {"membrane_thickness", "2.5"},
    {"membrane_tension", "3.5"},     {"liquid_density", "4.5"},     {"liquid_viscosity", "5.5"},
    {"liquid_depth", "6.5"},
};

// T appears only in the return type, so callers must name it: the same text can be valid for one
// record and an error for another. A failed read comes back in the Result as text, which the tests
// print or compare.
template <class T>
record::Result<T> read(const std::string& text) {
    return record::from_json<T>(text);
}

// Every key absent from the required set must fall back to its own default, which need not be
// zero: surface tension gives 72 and the refraction index 1.333. The four nested blocks stay empty
// rather than becoming blocks of defaults.
TEST(HostSnapshot, RequiredKeysAloneGiveTheTableDefaults) {
    auto h = read<HostSnapshot>(object_text(REQUIRED_HOST));
    ASSERT_TRUE(h) << h.error();
    EXPECT_TRUE(h->fixed_mode);
    EXPECT_TRUE(h->meta_mode);
    EXPECT_EQ(h->substance, 1u);
    EXPECT_EQ(h->plate_shape, 3u);
    EXPECT_EQ(h->container_shape, 4u);
    EXPECT_EQ(h->sand_size, 0.75f);
    EXPECT_EQ(h->liquid_depth, 6.5f);
    EXPECT_EQ(h->membrane_elasticity, 0.0f);
    EXPECT_EQ(h->liquid_surface_tension, 72.0f);
    EXPECT_EQ(h->liquid_refraction_index, 1.333f);
    EXPECT_FALSE(h->motus);
    EXPECT_FALSE(h->reverb);
    EXPECT_FALSE(h->delay);
    EXPECT_FALSE(h->view);
    EXPECT_EQ(h->plate_rotation, 0.0f);
    EXPECT_EQ(h->liquid_engine, 0u);
    EXPECT_EQ(h->liquid_rheology, 0u);
    EXPECT_EQ(h->plate_rig, 0u);
    EXPECT_EQ(h->excite_x, 0.0f);
    EXPECT_EQ(h->excite_y, 0.0f);
    EXPECT_EQ(h->excite_focus, 0.0f);
}

// One bad input and the whole message it must give. The text is an owned string because most cases
// build it at run time; the name only labels a failure.
struct Rejection {
    const char* name;
    std::string text;
    const char* error;
};

TEST(HostSnapshot, RejectionsCarryTheReaderMessage) {
    const Members delay_required{{"mix", "0.3"}, {"time_ms", "250"}, {"feedback", "0.4"}};
    // Several cases also fix which error wins. With both substance and fixed_mode gone, fixed_mode
    // is named because it comes first in the table, whatever the order of removal. The reverb text
    // has no damp, yet the wrong type of size is reported. The repeated key is reported although
    // nearly all required keys are absent. In the long motus array the first 11 elements match the
    // 11 fields, so the twelfth is the fault. 4294967296 is one more than a u32 can hold.
    const std::vector<Rejection> cases{
        {"each required key is named", object_text(without(REQUIRED_HOST, "membrane_tension")),
         "missing field `membrane_tension`"},
        {"the first missing in table order", object_text(without(without(REQUIRED_HOST, "substance"), "fixed_mode")),
         "missing field `fixed_mode`"},
        {"lfo empty", object_text(with(REQUIRED_HOST, "motus", R"({"lfo": []})")),
         "invalid length 0, expected an array of length 3"},
        {"lfo too long", object_text(with(REQUIRED_HOST, "motus", R"({"lfo": [{},{},{},{}]})")),
         "invalid length 4, expected fewer elements in array"},
        {"env short", object_text(with(REQUIRED_HOST, "motus", R"({"env": [[1,2,3,4],[1,2,3,4]]})")),
         "invalid length 2, expected an array of length 4"},
        {"index with a fraction", object_text(with(REQUIRED_HOST, "plate_shape", "2.0")),
         "invalid type: floating point `2.0`, expected usize"},
        {"negative index", object_text(with(REQUIRED_HOST, "substance", "-1")),
         "invalid value: integer `-1`, expected usize"},
        {"type before missing", object_text(with(REQUIRED_HOST, "reverb", R"({"size": "big", "width": 1, "mix": 0})")),
         "invalid type: string \"big\", expected f32"},
        {"not a record", object_text(with(REQUIRED_HOST, "view", "7")),
         "invalid type: integer `7`, expected struct ViewSnapshot"},
        {"host itself", "\"x\"", "invalid type: string \"x\", expected struct HostSnapshot"},
        {"short host array", "[true, false, 0]", "invalid length 3, expected struct HostSnapshot with 27 elements"},
        {"long motus array", object_text(with(REQUIRED_HOST, "motus", "[null,null,false,0,1,1,false,true,1,1,1,1]")),
         "invalid length 12, expected fewer elements in array"},
        {"short delay array", object_text(with(REQUIRED_HOST, "delay", "[true, 0.5]")),
         "invalid length 2, expected struct DelaySnapshot with 19 elements"},
        {"null in a bool", object_text(with(REQUIRED_HOST, "fixed_mode", "null")),
         "invalid type: null, expected a boolean"},
        {"lfo den above u32", object_text(with(REQUIRED_HOST, "motus", R"({"lfo": [{"shape":0,"rate_hz":1,"den":4294967296},{"shape":0,"rate_hz":1},{"shape":0,"rate_hz":1}]})")),
         "invalid value: integer `4294967296`, expected u32"},
        {"repeated key", R"({"fixed_mode": true, "fixed_mode": false})", "duplicate field `fixed_mode`"},
        {"delay without feedback", object_text(with(REQUIRED_HOST, "delay", object_text(without(delay_required, "feedback")))),
         "missing field `feedback`"},
    };
    for (const Rejection& c : cases) {
        auto h = read<HostSnapshot>(c.text);
        // An accepted text has no error to look at, so this ends the test. A wrong message only
        // records a failure and the remaining cases still run.
        ASSERT_FALSE(h) << c.name;
        EXPECT_EQ(h.error(), c.error) << c.name;
    }
}

// An empty object is not the same as an absent key: the block exists afterwards, with each field
// at its default.
TEST(HostSnapshot, EmptyMotusReadsAsTheDefaultBlock) {
    auto h = read<HostSnapshot>(object_text(with(REQUIRED_HOST, "motus", "{}")));
    ASSERT_TRUE(h) << h.error();
    ASSERT_TRUE(h->motus);
    const MotusSnapshot& m = *h->motus;
    for (const LfoSnapshot& l : m.lfo) {
        EXPECT_TRUE(l.on);
        EXPECT_EQ(l.shape, 0u);
        EXPECT_EQ(l.rate_hz, 1.0f);
        EXPECT_FALSE(l.sync);
        EXPECT_EQ(l.num, 1u);
        EXPECT_EQ(l.den, 4u);
        EXPECT_EQ(l.note, 0u);
        EXPECT_EQ(l.phase, 0.0f);
        EXPECT_FALSE(l.retrig);
        EXPECT_FALSE(l.invert);
    }
    // The default of an envelope depends on its position: the first has decay 1, sustain 1 and
    // release 80, the other three 300, 0.6 and 200. One default shared by all four elements would
    // fail here.
    const EnvSnapshot first{true, 5.0f, 1.0f, 1.0f, 80.0f, 0.0f, 0.0f, 0.0f};
    const EnvSnapshot other{true, 5.0f, 300.0f, 0.6f, 200.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(m.env[0], first);
    EXPECT_EQ(m.env[1], other);
    EXPECT_EQ(m.env[2], other);
    EXPECT_EQ(m.env[3], other);
    EXPECT_FALSE(m.filter_on);
    EXPECT_EQ(m.filter_kind, 0u);
    EXPECT_EQ(m.filter_cutoff, 2000.0f);
    EXPECT_EQ(m.filter_res, 0.71f);
    EXPECT_FALSE(m.chorus_on);
    EXPECT_TRUE(m.chorus_pre_visuals);
    EXPECT_EQ(m.chorus_rate, 0.35f);
    EXPECT_EQ(m.chorus_depth, 0.5f);
    EXPECT_EQ(m.chorus_mix, 0.5f);
}

TEST(HostSnapshot, NestedRecordsFillTheirDefaults) {
    auto r = read<ReverbSnapshot>(R"({"size": 0.5, "damp": 0.5, "width": 1.0, "mix": 0.3, "colour": 3})");
    ASSERT_TRUE(r) << r.error();
    // The outer parentheses are needed: the preprocessor would otherwise split the braced list at
    // its commas into extra macro arguments.
    EXPECT_EQ(*r, (ReverbSnapshot{false, 0.5f, 0.5f, 1.0f, 0.3f, 0.0f, 0.0f, 80.0f, true}));

    auto d = read<DelaySnapshot>(R"({"mix": 0.3, "time_ms": 250, "feedback": 0.4})");
    ASSERT_TRUE(d) << d.error();
    EXPECT_TRUE(d->sync);
    EXPECT_TRUE(d->repitch);
    EXPECT_TRUE(d->pre_visuals);
    EXPECT_EQ(d->den, 4);
    EXPECT_EQ(d->width, 1.0f);
    EXPECT_EQ(d->color, 0.42f);
    EXPECT_EQ(d->mod_rate, 0.4f);
    EXPECT_EQ(d->mod_depth, 0.12f);
    EXPECT_EQ(d->inertia, 0.5f);
    // The delay's den is signed, unlike the LFO's, which is held to the u32 range, so a negative
    // value must survive reading.
    auto signed_den = read<DelaySnapshot>(R"({"mix": 0.3, "time_ms": 250, "feedback": 0.4, "den": -3})");
    ASSERT_TRUE(signed_den) << signed_den.error();
    EXPECT_EQ(signed_den->den, -3);

    auto lfo = read<LfoSnapshot>(R"({"shape": 4, "rate_hz": 2})");
    ASSERT_TRUE(lfo) << lfo.error();
    EXPECT_TRUE(lfo->on);
    EXPECT_EQ(lfo->rate_hz, 2.0f);
    auto env = read<EnvSnapshot>(R"({"attack_ms": 1, "decay_ms": 2, "sustain": 0.5, "release_ms": 3})");
    ASSERT_TRUE(env) << env.error();
    EXPECT_TRUE(env->on);

    // In array form values are matched by position, and only trailing fields with a default may be
    // left out. Five values suffice because the sixth defaults to false; four do not, and the
    // message then gives the full count of 6, not the minimum of 5.
    auto v = read<ViewSnapshot>("[true, 0.1, 0.2, 1.5, 0.3]");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(*v, (ViewSnapshot{true, 0.1f, 0.2f, 1.5f, 0.3f, false}));
    auto short_view = read<ViewSnapshot>("[true, 0.1, 0.2, 1.5]");
    ASSERT_FALSE(short_view);
    EXPECT_EQ(short_view.error(), "invalid length 4, expected struct ViewSnapshot with 6 elements");
}

TEST(HostSnapshot, ShortArraysAndOddValuesRead) {
    // A motus has no required field: any short array reads.
    auto m = read<MotusSnapshot>("[]");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(*m, MotusSnapshot{});
    // A whole number reads into a float field; an unknown key is skipped.
    auto h = read<HostSnapshot>(object_text(with(with(REQUIRED_HOST, "sand_size", "2"), "colour", "3")));
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->sand_size, 2.0f);
    // null gives no view, and writes back as null.
    auto nv = read<HostSnapshot>(object_text(with(REQUIRED_HOST, "view", "null")));
    ASSERT_TRUE(nv) << nv.error();
    EXPECT_FALSE(nv->view);
    EXPECT_NE(record::to_json(*nv, record::Style::Compact).find("\"view\":null"), std::string::npos);
}

// Changes elements past the first in the LFO and envelope arrays, so a reader that repeated or
// mixed up elements would break equality. Values such as 0.1f have no exact binary form and test
// that the written digits restore the same float. Motus, reverb, delay and view are all filled;
// the equality test dereferences two of them without checking.
HostSnapshot rich_snapshot() {
    HostSnapshot h;
    h.fixed_mode = true;
    h.substance = 1;
    h.plate_shape = 2;
    h.sand_size = 0.1f;
    h.membrane_tension = 1e-7f;
    h.liquid_refraction_index = 1.5f;
    MotusSnapshot m;
    m.lfo[1].num = 7;
    m.lfo[2].phase = 0.3f;
    m.env[3].curve_r = -0.25f;
    m.filter_kind = 11;
    h.motus = m;
    h.reverb = ReverbSnapshot{true, 0.9f, 0.1f, 0.2f, 0.3f, 12.0f, 0.5f, 120.0f, false};
    DelaySnapshot d;
    d.den = -2;
    d.time_ms = 333.3f;
    h.delay = d;
    h.excite_focus = 0.8f;
    h.view = ViewSnapshot{true, 0.1f, -0.2f, 3.0f, 0.4f, true};
    return h;
}

TEST(HostSnapshot, WrittenRecordReadsBackEqualInTableOrder) {
    const HostSnapshot h = rich_snapshot();
    const std::string text = record::to_json(h, record::Style::Compact);
    auto back = read<HostSnapshot>(text);
    ASSERT_TRUE(back) << back.error();
    // Equality alone would miss two keys swapped in both writer and reader, so the text itself is
    // searched next.
    EXPECT_EQ(*back, h);
    // Keys in table order: a few anchors are enough to catch a swapped pair.
    const std::vector<std::string> order{"\"fixed_mode\"", "\"meta_mode\"", "\"substance\"", "\"liquid_depth\"",
                                         "\"motus\"",      "\"reverb\"",    "\"delay\"",     "\"plate_rotation\"",
                                         "\"excite_focus\"", "\"view\""};
    std::size_t at = 0;
    for (const std::string& key : order) {
        // Each search starts where the previous key was found, so a key written too early is not
        // found again. With delay ahead of reverb, for example, the search for delay from reverb's
        // position would give npos.
        const std::size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    // The float nearest 1e-7 is about 1.00000001e-7. The short form must be written, not the
    // longer digits that appear when the value is widened to double.
    EXPECT_NE(text.find("\"membrane_tension\":1e-7"), std::string::npos);
    EXPECT_NE(text.find("\"den\":-2"), std::string::npos);
}

TEST(HostSnapshot, EqualityIsExact) {
    const HostSnapshot a = rich_snapshot();
    HostSnapshot b = a;
    EXPECT_EQ(a, b);
    // Moves yaw to the adjacent float, the smallest change possible, so a comparison with any
    // tolerance would fail this check.
    b.view->yaw = std::nextafter(b.view->yaw, 1.0f);
    EXPECT_NE(a, b);
    HostSnapshot no_view = a;
    no_view.view.reset();
    EXPECT_NE(a, no_view);
    // NaN is unequal to itself, so a copy with the same contents still compares unequal. A
    // comparison of raw bytes would not behave this way.
    HostSnapshot nan = a;
    nan.motus->lfo[0].rate_hz = std::numeric_limits<float>::quiet_NaN();
    const HostSnapshot copy = nan;
    EXPECT_FALSE(nan == copy);
}

// Null stands for the field's own default, not for zero, as 72 shows. This holds for a float and
// an index here; a null in the boolean fixed_mode is an error, as the rejection cases show.
TEST(HostSnapshot, NullInANumberReadsAsItsDefault) {
    auto h = read<HostSnapshot>(object_text(with(with(REQUIRED_HOST, "liquid_surface_tension", "null"), "plate_rig", "null")));
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->liquid_surface_tension, 72.0f);
    EXPECT_EQ(h->plate_rig, 0u);
}

}  // namespace
