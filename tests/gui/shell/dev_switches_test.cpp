// The developer switches the frame reads, through the frame rig with the
// recording setter: the start-up random preset and META demonstration with
// their one shared first-frame flag, the pinned test sound written back
// every frame, the standalone window's resize, the delay drawer, the forced
// plate shape, and the key log's lines and file.
#include "gui/shell/dev_switches.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

#include "gui/shell/fake_standalone_window.h"
#include "gui/shell/frame_rig.h"
#include "support/env_guard.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using Msg = audio::state::MetaTuningMessage;
using test_support::EnvGuard;

// A switch left set in the developer's shell would change what a frame does, so the tests unset
// these names first. A name missing from this list keeps whatever value the shell gave it.
const char* const SWITCHES[] = {"TSL2_FORGE", "TSL2_META_DEMO", "TSL2_DEBUG_FUZZ", "TSL2_DEBUG_RESIZE",
                                "TSL2_DRAWER", "TSL2_SHAPE", "TSL2_ROT", "TSL2_DEBUG_KEYS"};

// Every switch off unless a test sets it.
void clear_switches(EnvGuard& env) {
    for (const char* name : SWITCHES) env.unset(name);
}

// Lists the values written to one parameter, in order, taken from the setter's gestures.
// Parameters are matched by address, so p must belong to the same rig as the setter. An empty
// result means the parameter was not written.
std::vector<float> values_written(const test_support::RecordingParamSetter& setter, const framework::Param& p) {
    std::vector<float> out;
    for (const auto& w : setter.gestures()) {
        if (w.param == &p) out.push_back(w.value);
    }
    return out;
}

std::size_t set_key_count(const std::vector<Msg>& sent) {
    std::size_t n = 0;
    for (const Msg& m : sent) n += std::holds_alternative<Msg::SetKey>(m.payload) ? 1 : 0;
    return n;
}

// Both switches hang on one flag, and the random preset is looked at first. A set TSL2_FORGE uses
// the flag up even when its kind is not recognised: "weave " with its trailing space forges
// nothing and still keeps the demo from running.
TEST(DevSwitches, ForgeWinsOverTheMetaDemoAndBothActOnlyOnTheFirstFrame) {
    struct Case {
        const char* name;
        // None leaves the variable unset, which is different from a set but unrecognised kind.
        std::optional<std::string> forge;
        bool meta_demo;
        bool forged;
        bool demo_ran;
        const char* description = "";  // how the forged preset's text begins
    };
    const Case cases[] = {
        {"both set: only the random preset", "weave", true, true, false, "Forged weave"},
        {"unrecognised kind: neither", "weave ", true, false, false},
        {"figure", "figure", false, true, false, "Forged figure"},
        {"entrain", "entrain", false, true, false, "Forged drone"},
        {"cure is entrain", "cure", false, true, false, "Forged drone"},
        {"demo alone", std::nullopt, true, false, true},
        {"neither", std::nullopt, false, false, false},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        clear_switches(env);
        if (c.forge) env.set("TSL2_FORGE", *c.forge);
        if (c.meta_demo) env.set("TSL2_META_DEMO", "1");
        gui_test::FrameRig rig;
        rig.frame();
        // A forged preset is published as a new whole state, which raises the revision from 0 to
        // 1. The demo works through key messages and leaves the revision at 0.
        const std::uint64_t after_first = rig.params().state_revision.load();
        EXPECT_EQ(after_first, c.forged ? 1u : 0u) << c.name;
        // The flag is cleared as soon as either switch is set, whatever came of it. With neither
        // set it stays pending.
        EXPECT_EQ(rig.state->dev_switches_pending, !(c.forge || c.meta_demo)) << c.name;
        if (c.forged) {
            EXPECT_TRUE(rig.state->save_description.starts_with(c.description))
                << c.name << ": " << rig.state->save_description;
        }
        // Reading the messages also drains the ring, so the count after the later frames covers
        // those frames alone.
        const auto sent = rig.sent();
        EXPECT_EQ(rig.state->engine.custom_keys.contains(60), c.demo_ran) << c.name;
        EXPECT_EQ(values_written(rig.setter, rig.params().meta_mode), c.demo_ran ? std::vector<float>{1.0f}
                                                                                   : std::vector<float>{})
            << c.name;
        if (c.demo_ran) {
            EXPECT_EQ(set_key_count(sent), 4u) << c.name;
            EXPECT_EQ(rig.state->selected_meta_key, 60);
            const audio::state::OscConfig& o = rig.state->engine.custom_keys.at(60)[0];
            EXPECT_FLOAT_EQ(o.gain, 0.35f);
            EXPECT_FLOAT_EQ(o.fine_tuning, 18.0f);
            EXPECT_FLOAT_EQ(o.phase, 0.25f);
            EXPECT_FLOAT_EQ(o.delay, 0.3f);
            EXPECT_FLOAT_EQ(rig.state->osc_edit[0].gain, 0.35f) << "the panels show key 60's set";
        }
        // Later frames do neither again.
        for (int i = 0; i < 3; ++i) rig.frame();
        EXPECT_EQ(rig.params().state_revision.load(), after_first) << c.name;
        EXPECT_EQ(set_key_count(rig.sent()), 0u) << c.name;
    }
}

// The same switch is tried without a registered window and then with one, because the window is
// what tells the standalone program from a plug-in. The pinned values must return after each
// change by the user.
TEST(DevSwitches, FuzzPinsTheSoundEveryFrameInTheStandaloneOnly) {
    EnvGuard env;
    clear_switches(env);
    env.set("TSL2_DEBUG_FUZZ", "1");
    {
        gui_test::FrameRig plugin;
        plugin.frame();
        EXPECT_TRUE(values_written(plugin.setter, plugin.params().chorus_depth).empty()) << "no window: no fuzz";
    }
    // Registers itself on construction, so it must come after the plug-in case above and live as
    // long as the rig's frames.
    gui_test::FakeStandaloneWindow window;
    gui_test::FrameRig rig;
    auto& p = rig.params();
    const gui::FullOutput out = rig.frame();
    EXPECT_EQ(out.repaint_after_s, std::optional<double>(0.0)) << "asks for the next frame";
    EXPECT_TRUE(p.chorus_on.is_on());
    EXPECT_TRUE(p.filter_on.is_on());
    EXPECT_FALSE(p.fixed_mode.is_on()) << "not before 1 s";
    // The tolerances widen with the size of the value, from 1e-6 below 1 to 0.05 at 138. The
    // filter kind is a whole step and has to match exactly.
    EXPECT_NEAR(p.chorus_depth.plain(), 0.31659353f, 1e-6f);
    EXPECT_NEAR(p.chorus_mix.plain(), 0.875707f, 1e-6f);
    EXPECT_NEAR(p.chorus_rate.plain(), 3.8767352f, 1e-4f);
    EXPECT_NEAR(p.filter_cutoff.plain(), 138.18584f, 0.05f);
    EXPECT_NEAR(p.filter_res.plain(), 9.042611f, 1e-3f);
    EXPECT_EQ(p.filter_kind.plain(), 11.0f);
    ASSERT_FALSE(rig.setter.gestures().empty()) << "complete gestures only";

    // The user moves them; the next frame puts them back.
    rig.setter.set_with_gesture(p.chorus_depth, 0.9f);
    rig.setter.set_with_gesture(p.filter_kind, 0.0f);
    rig.setter.set_with_gesture(p.chorus_on, 0.0f);
    rig.frame();
    EXPECT_NEAR(p.chorus_depth.plain(), 0.31659353f, 1e-6f);
    EXPECT_EQ(p.filter_kind.plain(), 11.0f);
    EXPECT_TRUE(p.chorus_on.is_on());

    // The frame adds 1/60 s and runs at about 1.52 s, past the 1 s mark.
    rig.time = 1.5;
    rig.frame();
    EXPECT_TRUE(p.fixed_mode.is_on());
}

// The counter and the done flag belong to the process, not to an editor, so a second rig carries
// on from where the first one stopped.
TEST(DevSwitches, ResizePrintsEverySixtiethFrameAndResizesTheWindowOncePerProcess) {
    EnvGuard env;
    clear_switches(env);
    env.set("TSL2_DEBUG_RESIZE", "1");
    // Other tests in this process may have moved both globals. Without the reset the first frame
    // might not print, or the resize might count as done.
    gui::RESIZE_TICK = 0;
    gui::RESIZED = false;
    gui_test::FakeStandaloneWindow window;
    gui_test::FrameRig rig;

    testing::internal::CaptureStderr();
    rig.frame();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[resize-app] t=0.0s screen_rect [1180.0 760.0] ppp 1.0\n");

    testing::internal::CaptureStderr();
    // The first frame printed at count 0, so counts 1 to 59 stay silent and the next frame, count
    // 60, prints. That is the 61st frame, at 61/60 s, shown as 1.0.
    for (int i = 0; i < 59; ++i) rig.frame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    rig.frame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[resize-app] t=1.0s screen_rect [1180.0 760.0] ppp 1.0\n");
    EXPECT_EQ(window.frames_set, 0) << "not before 4 s";

    // The frame runs at about 4.22 s, past the 4 s mark. Its count is 61, so no size line is
    // printed and the setFrame line stands alone.
    rig.time = 4.2;
    testing::internal::CaptureStderr();
    rig.frame();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[resize-app] setFrame 1500x980 NOW\n");
    ASSERT_EQ(window.frames_set, 1);
    EXPECT_EQ(*window.frame, (std::array<double, 4>{60.0, 60.0, 1500.0, 980.0}));

    // Another editor window of the same process does not resize again.
    gui_test::FrameRig again;
    // Past the 4 s mark from its first frame, so only the process-wide flag holds the resize back.
    again.time = 5.0;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) again.frame();
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(window.frames_set, 1);
}

TEST(DevSwitches, DelayDrawerTurnsTheDelayOnOnce) {
    // The plain drawer must leave the repitch setting alone, shown by an empty list; "delay-clean"
    // writes 0 to it.
    struct Case {
        const char* drawer;
        std::vector<float> repitch;
    };
    const Case cases[] = {{"delay-clean", {0.0f}}, {"delay", {}}};
    for (const Case& c : cases) {
        EnvGuard env;
        clear_switches(env);
        env.set("TSL2_DRAWER", c.drawer);
        // The switch has to be set before this line, because the state reads it while it is being
        // built.
        gui_test::FrameRig rig;  // its editor state reads the drawer switch
        // Starting from 1 makes the write of 0 a real change. The log is cleared afterwards so
        // this set-up write is not counted.
        rig.setter.set_with_gesture(rig.params().delay_repitch, 1.0f);
        rig.setter.calls.clear();
        // Two frames with one expected write show that the drawer switch acts once.
        rig.frame();
        rig.frame();
        EXPECT_EQ(values_written(rig.setter, rig.params().delay_on), std::vector<float>{1.0f}) << c.drawer;
        EXPECT_EQ(values_written(rig.setter, rig.params().delay_repitch), c.repitch) << c.drawer;
        EXPECT_TRUE(rig.state->drawer_switch_done);
    }
}

// The shape name sets the plate and its container alike. A rotation is written only when the text
// gives a usable number: "+90" becomes 90, while "abc" and "nan" leave the parameter untouched and
// the shape still applies.
TEST(DevSwitches, ShapeAndRotationOncePerGuiContext) {
    struct Case {
        const char* shape;
        std::optional<const char*> rot;
        float index;
        std::optional<float> rotation;  // none: not written
    };
    const Case cases[] = {
        {"hex", "45.5", 3.0f, 45.5f},
        {"square", "+90", 1.0f, 90.0f},
        {"tri", "abc", 4.0f, std::nullopt},
        {"rect", "nan", 2.0f, std::nullopt},
        {"circle", std::nullopt, 0.0f, std::nullopt},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        clear_switches(env);
        env.set("TSL2_SHAPE", c.shape);
        if (c.rot) env.set("TSL2_ROT", *c.rot);
        gui_test::FrameRig rig;
        rig.setter.set_with_gesture(rig.params().plate_shape, 1.0f);
        rig.setter.calls.clear();
        rig.frame();
        EXPECT_EQ(rig.params().plate_shape.plain(), c.index) << c.shape;
        EXPECT_EQ(rig.params().container_shape.plain(), c.index) << c.shape;
        const auto rotations = values_written(rig.setter, rig.params().plate_rotation);
        EXPECT_EQ(rotations.size(), c.rotation ? 1u : 0u) << c.shape;
        if (c.rotation) {
            EXPECT_FLOAT_EQ(rig.params().plate_rotation.plain(), *c.rotation) << c.shape;
        }

        // Clears the first frame's writes, so anything found after the next frame would be a
        // second application.
        rig.setter.calls.clear();
        rig.frame();
        EXPECT_TRUE(values_written(rig.setter, rig.params().plate_shape).empty()) << "once per context";
    }
    // A new window's context applies it again.
    EnvGuard env;
    clear_switches(env);
    env.set("TSL2_SHAPE", "hex");
    gui_test::FrameRig rig;
    rig.frame();
    // Moves the shape away from hex, so that index 3 at the end can only come from the new context
    // applying the switch again.
    rig.setter.set_with_gesture(rig.params().plate_shape, 0.0f);
    // The same state and setter are used with a fresh context. This shows that the done mark lives
    // with the context and not with the GuiState.
    gui::Context second;
    gui::RawInput input;
    // Kept later than the rig's last frame, so time does not run backwards for the shared state.
    input.time_s = rig.time + 0.02;
    input.screen_size_points = {1180.0f, 760.0f};
    (void)second.run(input, [&](gui::Context& c) { gui::run_frame_steps(c, rig.setter, *rig.state, rig.shared); });
    EXPECT_EQ(rig.params().plate_shape.plain(), 3.0f);
}

// The demonstration follow links replace the whole follow settings of
// oscillators 2 and 4 in the working copy after every whole-state reload;
// the shared state and the copy the engine receives keep the stored ones.
TEST(DevSwitches, NexusDemoOverwritesTheFollowSettingsAfterEveryReload) {
    using follow_engine::FollowConfig;
    using follow_engine::FollowMode;
    using follow_engine::MathOp;
    EnvGuard env;
    clear_switches(env);
    // Set before the rig is built: nexus_demo is already true before any frame has run.
    env.set("TSL2_NEXUS_DEMO", "1");
    gui_test::FrameRig rig;
    ASSERT_TRUE(rig.state->nexus_demo);
    // Differs from both demonstration links in each field, so a replacement that missed one field
    // would fail the comparison.
    const FollowConfig stored{FollowMode::Math, 2, MathOp::Mul, 5.0, 7, 5, 3.0f};
    rig.params().state.with_write([&](audio::state::TesseluneState& s) {
        s.quick[1].follow = stored;
        s.quick[3].follow = stored;
    });
    const FollowConfig osc2{FollowMode::Ratio, 0, MathOp::Add, 0.0, 3, 2, 0.0f};
    const FollowConfig osc4{FollowMode::Bwe, 1, MathOp::Add, 0.0, 1, 1, 7.83f};
    // The first round is the first frame's own reload; the second is forced by raising the
    // revision.
    for (int reload = 0; reload < 2; ++reload) {
        if (reload == 1) rig.params().state_revision.fetch_add(1);
        rig.frame();
        EXPECT_EQ(rig.state->engine.quick[1].follow, osc2) << reload;
        EXPECT_EQ(rig.state->engine.quick[3].follow, osc4) << reload;
        EXPECT_EQ(rig.state->engine.quick[0].follow, FollowConfig{}) << reload;
        // The overwrite must not mark the working copy as edited, or the next sync would carry the
        // demonstration links into the shared state.
        EXPECT_FALSE(rig.state->sync_pending) << reload;
        bool reloaded = false;
        for (const Msg& m : rig.sent()) {
            if (const auto* r = std::get_if<Msg::ReloadFullState>(&m.payload)) {
                reloaded = true;
                EXPECT_EQ(r->state->quick[1].follow, stored) << reload;
            }
        }
        EXPECT_TRUE(reloaded) << reload;
        // Gives a wrongly scheduled sync the frame it would need, before the shared state is
        // checked.
        rig.frame();
        EXPECT_EQ(rig.params().state.read().quick[1].follow, stored) << reload;
    }
}

class KeyLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the path must be a writable string and is copied
        // to dir_ only after the call.
        std::string folder = (test_support::run_temp_root() / "tsl2_keylog_XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        dir_ = folder;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the logger once inside a GUI pass. The three flags are the qwerty, fixed and textfocus
    // fields of the line, so lines written through here end in true, false, false.
    void pass(const std::vector<gui::InputEvent>& events, const fs::path& path) {
        gui::RawInput input;
        input.events = events;
        time_ += 0.02;
        input.time_s = time_;
        input.screen_size_points = {400.0f, 300.0f};
        (void)context_.run(input, [&](gui::Context& c) { gui::log_key_events(c, path, true, false, false); });
    }
    // No physical key is filled in, which is why the expected lines say phys=None.
    static gui::InputEvent key(gui::Key k, bool pressed) {
        gui::InputEvent e;
        e.type = gui::InputEvent::Type::Key;
        e.key = k;
        e.pressed = pressed;
        return e;
    }
    // A file that cannot be opened reads as an empty string, so a missing log shows up as a text
    // mismatch.
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
    // Kept across the passes of a test, so the second press of A arrives while the context already
    // holds it down, as an auto-repeat does.
    gui::Context context_;
    double time_ = 0.0;
};

// Four passes append to one file, and the repeated press of A gets its own line. Within a pass the
// lines follow the order of the events, not the order of the keys.
TEST_F(KeyLogTest, EveryKeyEventIsOneLineInInputOrderInAnOwnerOnlyFile) {
    const fs::path log = dir_ / "keys.log";
    pass({key(gui::Key::A, true)}, log);
    pass({key(gui::Key::A, true), key(gui::Key::Comma, true)}, log);  // an auto-repeat, then a new key
    pass({key(gui::Key::A, false), key(gui::Key::Comma, false)}, log);
    pass({key(gui::Key::Num7, true), key(gui::Key::ArrowLeft, true)}, log);
    EXPECT_EQ(read(log),
              "key=A phys=None pressed=true qwerty=true fixed=false textfocus=false\n"
              "key=A phys=None pressed=true qwerty=true fixed=false textfocus=false\n"
              "key=Comma phys=None pressed=true qwerty=true fixed=false textfocus=false\n"
              "key=A phys=None pressed=false qwerty=true fixed=false textfocus=false\n"
              "key=Comma phys=None pressed=false qwerty=true fixed=false textfocus=false\n"
              "key=Num7 phys=None pressed=true qwerty=true fixed=false textfocus=false\n"
              "key=ArrowLeft phys=None pressed=true qwerty=true fixed=false textfocus=false\n");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KeyLogTest, APlantedLinkIsNotFollowedAndAnUnwritablePlaceIsSkipped) {
    const fs::path target = dir_ / "victim";
    std::ofstream(target) << "kept\n";
    const fs::path log = dir_ / "keys.log";
    fs::create_symlink(target, log);
    pass({key(gui::Key::B, true)}, log);
    EXPECT_EQ(read(target), "kept\n");
    // The link itself must survive too: the logger neither writes through it nor replaces it with
    // a file of its own.
    EXPECT_TRUE(fs::is_symlink(log));

    pass({key(gui::Key::B, false)}, dir_ / "no_such_folder" / "keys.log");  // skipped quietly
    // The logger does not create missing folders on its way to the file.
    EXPECT_FALSE(fs::exists(dir_ / "no_such_folder"));
}

TEST(DevSwitches, KeyNamesAndLineText) {
    // The three flags after the event are qwerty, fixed and textfocus, in the order they are
    // printed. Without a physical key the field reads None; with one it is wrapped as Some(Y).
    EXPECT_EQ(gui::key_log_line({gui::Key::Z, false, false, {}}, false, true, true),
              "key=Z phys=None pressed=false qwerty=false fixed=true textfocus=true");
    // A German layout's Z sits where a US keyboard has its Y.
    EXPECT_EQ(gui::key_log_line({gui::Key::Z, true, false, {}, gui::Key::Y}, true, false, false),
              "key=Z phys=Some(Y) pressed=true qwerty=true fixed=false textfocus=false");
    EXPECT_EQ(gui::key_name(gui::Key::Semicolon), "Semicolon");
    EXPECT_EQ(gui::key_name(gui::Key::F12), "F12");
    EXPECT_EQ(gui::key_name(gui::Key::Escape), "Escape");
}

}  // namespace
