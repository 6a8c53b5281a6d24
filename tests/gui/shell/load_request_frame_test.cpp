// A preset asked for through the load mailbox reaches the editor the way a
// preset from the library does: once, as host values and one whole state.
#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "frame_rig.h"
#include "gui/presets/preset_actions.h"
#include "lab_genesis/load_request.h"
#include "paths/paths.h"
#include "preset/host_snapshot_base.h"
#include "preset/save.h"

namespace {

namespace fs = std::filesystem;
using audio::state::MetaTuningMessage;

// Counts the messages whose payload is a full state reload. When `gain` is given it ends up with
// quick slot 0's gain from the last such message, and keeps its old value if there is none; null
// means count only.
std::size_t whole_states(const std::vector<MetaTuningMessage>& sent, float* gain) {
    std::size_t n = 0;
    for (const MetaTuningMessage& m : sent) {
        if (const auto* reload = std::get_if<MetaTuningMessage::ReloadFullState>(&m.payload)) {
            ++n;
            if (gain != nullptr) *gain = reload->state->quick[0].gain;
        }
    }
    return n;
}

TEST(FrameLoadRequest, APresetAskedForIsTakenOnceAndArrivesAsHostValuesAndOneWholeState) {
    gui_test::FrameRig rig;
    rig.frame();
    // Work started by the first frame has to finish, and the next frame runs after it, so that the
    // idle check below sees no leftover worker.
    rig.state->workers.join_all();
    rig.frame();
    const auto presets = paths::product("Presets");
    ASSERT_TRUE(presets);
    const fs::path file = *presets / "Asked.tsl2";
    audio::state::TesseluneState engine = rig.state->engine;
    // 0.125 is exact in binary, so the test can compare the gain with plain equality after the
    // save and load.
    engine.quick[0].gain = 0.125f;
    preset::HostSnapshot host = preset::host_snapshot_base(rig.params());
    host.plate_rotation = 90.0f;
    preset::PresetMeta meta;
    meta.name = "Asked";
    ASSERT_TRUE(preset::save(engine, std::nullopt, host, std::nullopt, file, meta));

    // Nothing waits: frames start no worker and send nothing.
    rig.sent();
    rig.frame();
    EXPECT_EQ(rig.state->workers.running(), 0u);

    rig.setter.calls.clear();
    lab_genesis::request_preset_load(file);
    rig.frame();
    EXPECT_FALSE(lab_genesis::take_load_request()) << "the frame took the request";
    // Joining the workers before the next frames keeps the result independent of thread timing.
    rig.state->workers.join_all();
    rig.frame();
    rig.frame();

    float gain = 0.0f;
    const auto sent = rig.sent();
    EXPECT_EQ(whole_states(sent, &gain), 1u);
    EXPECT_EQ(gain, 0.125f);
    bool rotation_written = false;
    for (const auto& g : rig.setter.gestures()) {
        // Host values are normalised: 90 / 360 = 0.25. Plain assignment lets the last gesture on
        // this parameter decide.
        if (g.param == &rig.params().plate_rotation) rotation_written = g.value == 0.25f;
    }
    EXPECT_TRUE(rotation_written) << "90° arrives as one host-value gesture";
    ASSERT_TRUE(rig.state->loaded_preset);
    EXPECT_EQ(rig.state->loaded_preset->first, file);

    // Taken once: later frames load nothing more.
    rig.setter.calls.clear();
    // A request still pending would start its worker here; the join and extra frame then give its
    // result time to show.
    for (int i = 0; i < 3; ++i) rig.frame();
    rig.state->workers.join_all();
    rig.frame();
    EXPECT_EQ(whole_states(rig.sent(), nullptr), 0u);
    EXPECT_TRUE(rig.setter.calls.empty());
}

}  // namespace
