/*
 * Checks that host_snapshot_base copies plug-in parameters into the right fields of a
 * HostSnapshot. A table pairs a parameter with the field that should carry it; for each row a
 * fresh parameter set has that one parameter changed, a snapshot is taken, and the field is
 * compared with the expected value. The snapshot must also differ from one of untouched
 * parameters. A second test covers what the table cannot: which blocks are present, and that the
 * first envelope is on.
 */
#include "preset/host_snapshot_base.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using params::TesseluneParams;
using preset::HostSnapshot;

// Each case moves one parameter off its default and reads one field: a
// field taken from the wrong parameter, or dropped, shows as a mismatch.
// A float moved to 12.3% of its range; the expected field is its plain value.
constexpr float ANYWHERE = -1e30f;

// Both accessors are functions, so one loop can serve every type. The first must return a
// reference into the parameters it is given, or the change would land on a copy; the second widens
// booleans, choices and floats to double, so a single comparison fits them all.
struct Case {
    const char* name;
    std::function<framework::Param&(TesseluneParams&)> param;
    float plain;
    std::function<double(const HostSnapshot&)> field;
    double expected;
};

TEST(HostSnapshotBase, EveryFieldComesFromItsOwnParameter) {
    // Parameter names count from 1 and the arrays from 0: lfo2_shape is read back from lfo[1], and
    // env4_on from env[3]. Most values differ from their neighbours' so that a swapped field is
    // noticed.
    const Case cases[] = {
        {"fixed mode", [](auto& p) -> auto& { return p.fixed_mode; }, 1, [](auto& s) { return s.fixed_mode; }, 1},
        {"meta mode", [](auto& p) -> auto& { return p.meta_mode; }, 1, [](auto& s) { return s.meta_mode; }, 1},
        {"substance", [](auto& p) -> auto& { return p.substance_type; }, 1, [](auto& s) { return double(s.substance); }, 1},
        {"plate shape", [](auto& p) -> auto& { return p.plate_shape; }, 4, [](auto& s) { return double(s.plate_shape); }, 4},
        {"container shape", [](auto& p) -> auto& { return p.container_shape; }, 3,
         [](auto& s) { return double(s.container_shape); }, 3},
        {"membrane tension", [](auto& p) -> auto& { return p.membrane_tension; }, ANYWHERE,
         [](auto& s) { return s.membrane_tension; }, 0},
        {"liquid depth", [](auto& p) -> auto& { return p.liquid_depth; }, ANYWHERE, [](auto& s) { return s.liquid_depth; }, 0},
        {"plate rig", [](auto& p) -> auto& { return p.plate_rig; }, 0, [](auto& s) { return double(s.plate_rig); }, 0},
        {"excite y", [](auto& p) -> auto& { return p.excite_y; }, 0.25f, [](auto& s) { return s.excite_y; }, 0.25},
        {"lfo 2 shape", [](auto& p) -> auto& { return p.lfo2_shape; }, 3,
         [](auto& s) { return double(s.motus->lfo[1].shape); }, 3},
        {"lfo 3 den", [](auto& p) -> auto& { return p.lfo3_den; }, 16, [](auto& s) { return double(s.motus->lfo[2].den); }, 16},
        {"lfo 1 note", [](auto& p) -> auto& { return p.lfo1_note; }, 2, [](auto& s) { return double(s.motus->lfo[0].note); }, 2},
        {"env 3 release", [](auto& p) -> auto& { return p.env3_release; }, 1234.0f,
         [](auto& s) { return s.motus->env[2].release_ms; }, 1234.0},
        {"env 4 on", [](auto& p) -> auto& { return p.env4_on; }, 0, [](auto& s) { return s.motus->env[3].on; }, 0},
        {"filter kind", [](auto& p) -> auto& { return p.filter_kind; }, 11,
         [](auto& s) { return double(s.motus->filter_kind); }, 11},
        {"chorus pre-visuals", [](auto& p) -> auto& { return p.chorus_previs; }, 0,
         [](auto& s) { return s.motus->chorus_pre_visuals; }, 0},
        {"reverb move", [](auto& p) -> auto& { return p.reverb_move; }, 0.75f, [](auto& s) { return s.reverb->movement; }, 0.75},
        {"delay den", [](auto& p) -> auto& { return p.delay_den; }, 7, [](auto& s) { return double(s.delay->den); }, 7},
        {"delay offset", [](auto& p) -> auto& { return p.delay_offset; }, -0.5f, [](auto& s) { return s.delay->offset; }, -0.5},
        {"delay pre-visuals", [](auto& p) -> auto& { return p.delay_previs; }, 0,
         [](auto& s) { return s.delay->pre_visuals; }, 0},
    };
    for (const Case& c : cases) {
        // New parameters for each case keep an earlier change from hiding a field that was not
        // copied.
        TesseluneParams p;
        framework::Param& param = c.param(p);
        double expected = c.expected;
        // The marker is copied from the constant unchanged, so the exact comparison holds. The 0
        // in such a row's last column is not used; the expected value is read from the parameter
        // instead.
        if (c.plain == ANYWHERE) {
            param.set_normalized(0.123f);
            expected = param.plain();
        } else {
            param.set_plain(c.plain);
            // Reading the value back catches a row whose number the parameter did not take as
            // given. Being fatal, it ends the whole test and not just this case.
            ASSERT_EQ(param.plain(), c.plain) << c.name << ": the value must be inside the parameter's range";
        }
        EXPECT_EQ(c.field(preset::host_snapshot_base(p)), expected) << c.name;
        // Against a snapshot of untouched parameters, exactly this field moved.
        EXPECT_NE(preset::host_snapshot_base(p), preset::host_snapshot_base(TesseluneParams{})) << c.name;
    }
}

TEST(HostSnapshotBase, BlocksArePresentEnvelopeOneIsOnAndTheViewIsLeftToTheCaller) {
    TesseluneParams p;
    const HostSnapshot s = preset::host_snapshot_base(p);
    // The checks below reach through these blocks, so a missing one must stop the test here.
    ASSERT_TRUE(s.motus && s.reverb && s.delay);
    EXPECT_FALSE(s.view);
    EXPECT_TRUE(s.motus->env[0].on);
    EXPECT_EQ(s.motus->env[0].attack_ms, p.env_attack.plain());
    EXPECT_EQ(s.reverb->size, p.reverb_size.plain());
    EXPECT_EQ(preset::host_snapshot_base(p), s) << "two reads of unchanged parameters are equal";
}

}  // namespace
