// The Options window: sizes shown and typed in centimetres and inches, the
// tabs of each deliverable, preference writes (one per change, the frame
// divider set before the write) and the GENERAL page's frame.
#include "gui/shell/options.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../state/editor_home.h"
#include "framework/editor.h"
#include "gui/shell/overlays.h"
#include "midi_live/fake_midi_backend.h"
#include "midi_live/live_midi.h"
#include "gui_theme/theme.h"
#include "platform/headless_host.h"
#include "window/window.h"

namespace {

// Sizes are held in centimetres, and the flag chooses inches. 40 / 2.54 = 15.748 is shown as
// "15.7", while a whole number such as 40 loses its decimal.
TEST(OptionsSizes, ShownAndTypedInBothUnits) {
    EXPECT_EQ(gui::size_text(40.0f, true), "15.7");
    EXPECT_EQ(gui::size_text(40.0f, false), "40");
    EXPECT_EQ(gui::size_text(37.5f, false), "37.5");
    // The factor is 2.54 as a float, widened to double. The product is taken in double and
    // narrowed once at the end, because the comparison is exact and another order of rounding
    // could differ in the last bit. The blanks around the number are accepted.
    EXPECT_EQ(gui::parse_size_text(" 16 ", true), std::optional<float>(static_cast<float>(16.0 * 2.5399999618530273)));
    EXPECT_EQ(gui::parse_size_text("37.5", false), std::optional<float>(37.5f));
    // The whole text has to be a number: a unit after it, a decimal comma or nothing but blanks
    // gives no value, instead of the part that could be read.
    for (const char* bad : {"", "abc", "12cm", "1,5", " "}) EXPECT_FALSE(gui::parse_size_text(bad, false)) << bad;
}

// A small editor that draws only the Options window and records what the window asks of its
// surroundings: preference writes, update checks and device enumerations. Tests change its public
// fields between ticks, and the next update() reads them.
struct OptionsEditor final : framework::Editor {
    framework::WindowSize window_size() const override { return {1180, 760}; }
    void window_resized(framework::WindowSize) override {}
    void window_opened(gui::Context& context) override { gui_theme::install_fonts(context); }
    void update(gui::Context& context) override {
        gui_theme::apply_style(context);
        if (without_veil) {
            // The window alone, fully faded in, so only its own repaint requests count.
            bool open = state.options_open;
            if (open) {
                gui::options_window(context, state, gui::options_window_rect(context.screen_size()), 1.0f, open,
                                    params, env);
            }
            if (!open) state.options_open = false;
            return;
        }
        // As the frame driver draws it: behind its veil, fading.
        gui::options_window_step(context, state.options_open,
                                 [&](gui::Context& c, const gui::Rect& rect, float t, bool& open) {
                                     ++drawn;
                                     gui::options_window(c, state, rect, t, open, params, env);
                                 });
    }
    void window_closed() override {}

    params::TesseluneParams params;
    gui::GuiState state;
    bool without_veil = false;
    int drawn = 0;
    // The divider is read inside the save callback itself. Reading it after the click would not
    // show whether it was set before or after the write.
    std::vector<std::pair<prefs::Prefs, std::uint32_t>> saves;  // with the divider at the time
    updates::Snapshot update_snapshot;
    int checks_started = 0;
    gui::DeviceLists devices;
    int enumerations = 0;
    // The callbacks capture `this`, so the editor must stay where it was built; a copy would go on
    // recording into the original. They return the fields as they are at the time of the call, so
    // a test may fill `devices` or `update_snapshot` later.
    gui::OptionsEnv env{
        .standalone = false,
        .save = [this](const prefs::Prefs& p) { saves.emplace_back(p, window::FRAME_DIVIDER.load()); },
        .update_snapshot = [this] { return update_snapshot; },
        .check_now = [this] { ++checks_started; },
        .enumerate_devices =
            [this] {
                // Counted so that a test can tell one listing of the devices from a listing in
                // every frame.
                ++enumerations;
                return devices;
            },
    };
};

// The order of the members matters: they are destroyed from last to first, so the host goes before
// the editor it drives, and the home goes last.
struct OptionsRig {
    gui_test::EditorHome home;
    OptionsEditor editor;
    std::unique_ptr<platform::HeadlessHost> host;

    explicit OptionsRig(bool standalone, platform::HeadlessOptions size = {1180.0f, 760.0f, 1.0f}) {
        // Both flags are set before the host exists, so its first frame already sees the right
        // deliverable and an open window.
        editor.env.standalone = standalone;
        editor.state.options_open = true;
        auto made = platform::HeadlessHost::create(editor, size);
        EXPECT_TRUE(made) << made.error();
        host = std::move(*made);
        // Six ticks are a tenth of a second on the host's clock, for the window to open before a
        // test touches it.
        tick(6);
    }
    void tick(int n) {
        for (int i = 0; i < n; ++i) {
            // Time moves only here, by a sixtieth of a second per tick, so fades and timers run
            // the same on a slow machine.
            host->advance_clock(1.0 / 60.0);
            host->tick();
        }
    }
    // A click; the links the passes asked to open meanwhile.
    std::vector<std::string> click(float x, float y) {
        std::vector<std::string> opened;
        // The open requests are read after each tick, not once at the end, so a link asked for in
        // any of the nine passes is collected.
        const auto pass = [&] {
            tick(1);
            for (const gui::OpenRequest& r : host->platform_output().open) opened.push_back(r.target);
        };
        // Move, press and release each get three passes, so the window sees the pointer resting
        // before the press and the button held before the release.
        host->pointer_move(x, y);
        for (int i = 0; i < 3; ++i) pass();
        host->pointer_button(x, y, gui::PointerButton::Primary, true);
        for (int i = 0; i < 3; ++i) pass();
        host->pointer_button(x, y, gui::PointerButton::Primary, false);
        for (int i = 0; i < 3; ++i) pass();
        return opened;
    }
    void save(const std::string& name) {
        const std::filesystem::path folder = TSL2_ARTEFACT_DIR;
        std::filesystem::create_directories(folder);
        const auto saved = host->save_png((folder / name).string());
        // ASSERT in a helper leaves only this function: the test is marked as failed but goes on
        // after the call.
        ASSERT_TRUE(saved) << saved.error();
    }
};

// A hub on the in-memory MIDI system, with its control at hand for the
// dropped-event count.
struct FakeHub {
    // `system` and `control` must stay above `hub`, whose initialiser uses both. Keeping the
    // shared pointers lets a test add ports or set the dropped count after the hub has been built.
    std::shared_ptr<midi_live::testing::FakeSystem> system = std::make_shared<midi_live::testing::FakeSystem>();
    std::shared_ptr<midi_live::MidiRtControl> control = std::make_shared<midi_live::MidiRtControl>();
    std::shared_ptr<midi_live::SharedMidiHub> hub = std::make_shared<midi_live::SharedMidiHub>(
        std::make_unique<midi_live::testing::FakeMidiBackend>(system), std::make_shared<midi_live::MidiProducer>(),
        control);

    void select(const std::string& name) {
        // The hub is shared, so its mutex is held for as long as the selection is changed.
        const std::lock_guard lock(hub->mutex);
        hub->hub.apply_selection(name, false);
    }
};

// A newer release with notes and an installer, as the check reports it.
updates::Snapshot newer_release(std::string url = "https://orvenmark.example/tesselune/2.3.0",
                                std::string installer = "https://downloads.orvenmark.example/tesselune-2.3.0.tar.gz") {
    updates::Snapshot s;
    s.phase = updates::Phase::Done;
    // The check is dated one minute before now, and the last success at the same moment, so the
    // snapshot describes a check that has just succeeded.
    s.last_check_ms = updates::system_now_ms() - 60'000;
    s.last_ok_ms = s.last_check_ms;
    s.latest = updates::Latest{"2.3.0", "2026-11-02",
                               "Liquid membranes ring longer; the die forges gentler envelopes; the library scans "
                               "large folders on a worker and never stalls the editor.",
                               std::move(url), std::move(installer)};
    return s;
}

// Tall enough for the whole GENERAL page, UPDATES at its foot.
constexpr platform::HeadlessOptions TALL{1280.0f, 1120.0f, 1.0f};

TEST(OptionsWindow, GeneralPageFrame) {
    OptionsRig rig(true, TALL);
    rig.editor.update_snapshot = newer_release();
    // The snapshot is set after the constructor's six ticks, so further ticks are needed to draw
    // it before the picture is taken. The picture is saved for viewing and is not compared with
    // anything.
    rig.tick(3);
    rig.save("options_general.png");
    EXPECT_TRUE(rig.editor.saves.empty()) << "drawing alone writes nothing";
}

// The standalone's page on a hub connected to "Keys A", a name two ports share.
struct AudioMidiRig : OptionsRig {
    FakeHub midi;

    AudioMidiRig() : OptionsRig(true) {
        midi.system->add("Keys A");
        // The second port of the same name is intended: a list that tells entries apart by name
        // alone has to cope with it.
        midi.system->add("Keys A");
        midi.system->add("Pads");
        midi.select("Keys A");
        gui::GuiState& state = editor.state;
        state.midi_hub = midi.hub;
        state.prefs.midi_input = "Keys A";
        state.prefs.audio_sample_rate = 48000;
        state.prefs.audio_output = "hw:Loopback,0";
        state.prefs.audio_input = "hw:Gone,0";  // stored, no longer listed
        // The lists hold the outputs, the audio inputs and the MIDI inputs, in that order. They
        // are filled before the click below, because opening the page is what enumerates the
        // devices.
        editor.devices = {{"default", "hw:Loopback,0", "hw:PCH,0"}, {"default", "hw:PCH,0"}, {"Keys A", "Keys A", "Pads"}};
        click(229.0f, 211.0f);  // the AUDIO & MIDI tab
        // Checks that the fixed coordinates really hit the tab; if the layout moves, this fails
        // before the page's own tests mislead.
        EXPECT_EQ(editor.state.options_tab, 1);
    }
};

TEST(OptionsWindow, AudioAndMidiPageInTheStandalone) {
    AudioMidiRig rig;
    rig.midi.control->dropped = 3;
    rig.tick(2);
    rig.save("options_audio_midi.png");
    rig.click(484.0f, 205.0f);  // opens the Output list
    rig.save("options_audio_midi_lists.png");
    EXPECT_TRUE(rig.editor.saves.empty());
    // One listing must serve the opening of the tab, all the ticks since and the opened Output
    // list.
    EXPECT_EQ(rig.editor.enumerations, 1);
}

// Button centres at 1180 x 760, as the frame above shows them.
TEST(OptionsWindow, EachChoiceWritesThePreferencesOnceAndTheDividerComesFirst) {
    OptionsRig rig(false);
    auto& saves = rig.editor.saves;
    // 30 FPS is chosen first so that the next click is a real change back; the divider goes to 2
    // and then to 1.
    rig.click(813.0f, 456.0f);  // 30 FPS
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_TRUE(saves[0].first.render_half_rate);
    EXPECT_EQ(saves[0].second, 2u) << "the divider is set before the write";
    rig.click(765.0f, 456.0f);  // 60 FPS
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_FALSE(saves[1].first.render_half_rate);
    EXPECT_EQ(saves[1].second, 1u);
    rig.click(765.0f, 156.0f);  // AUREO, already chosen: written again, nothing else
    ASSERT_EQ(saves.size(), 3u);
    // Comparing the whole preferences shows that a click on the choice already made alters no
    // other field either.
    EXPECT_EQ(saves[2].first, saves[1].first);
    rig.click(808.0f, 177.0f);  // 3 decimals
    ASSERT_EQ(saves.size(), 4u);
    EXPECT_EQ(saves[3].first.freq_decimals, 3);
    rig.tick(10);
    EXPECT_EQ(saves.size(), 4u) << "hovering and drawing write nothing";
}

// Lit pixels of the third tab's place: its outline and text.
int third_tab_ink(const gui::ImageRgba& image) {
    // Counts pixels with a red value above 60 in a field of 92 by 25, so a dark background counts
    // as nothing. Each pixel has four bytes, hence the index (y * width + x) * 4.
    int n = 0;
    for (std::uint32_t y = 205; y < 230; ++y) {
        for (std::uint32_t x = 228; x < 320; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
            if (image.pixels[i] > 60) ++n;
        }
    }
    return n;
}

TEST(OptionsWindow, ThePluginShowsOnlyItsTwoTabs) {
    OptionsRig standalone(true);
    OptionsRig plugin(false);
    // The standalone serves as the control: without it, a zero for the plugin could also mean that
    // the probed place was wrong.
    EXPECT_GT(third_tab_ink(standalone.host->read_pixels()), 50);
    EXPECT_EQ(third_tab_ink(plugin.host->read_pixels()), 0);
    plugin.save("options_plugin.png");
}

TEST(OptionsWindow, EscapeClosesItWithoutWriting) {
    OptionsRig rig(false);
    // The window must be open after the first ticks, or the check below would pass without Escape
    // doing anything.
    ASSERT_TRUE(rig.editor.state.options_open);
    rig.host->key(gui::Key::Escape, true);
    rig.tick(2);
    rig.host->key(gui::Key::Escape, false);
    rig.tick(2);
    EXPECT_FALSE(rig.editor.state.options_open);
    EXPECT_TRUE(rig.editor.saves.empty());
}

TEST(LiveMidiRescan, AtMostOncePerSecondUnlessForcedAndABackwardClockWaits) {
    FakeHub midi;
    gui::GuiState state;
    state.midi_hub = midi.hub;
    // The lists must be present, even if empty: ports() dereferences them, and a refresh without
    // them stores no names.
    state.midi_device_lists = gui::DeviceLists{};
    const auto ports = [&] { return std::get<2>(*state.midi_device_lists); };
    using std::chrono::milliseconds;
    // An hour past the clock's zero point leaves room for the step that goes five seconds back.
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);

    midi.system->add("Keys A");
    gui::refresh_live_midi_at(state, false, t0);  // never rescanned: due
    EXPECT_EQ(ports(), std::vector<std::string>{"Keys A"});

    midi.system->add("Pads");
    struct Step {
        const char* what;
        std::chrono::steady_clock::duration at;
        bool force;
        std::size_t ports_after;
    };
    // The steps share one state, and a refused rescan must not move the time of the last one. Had
    // the step at -5000 ms been stored, 999 ms would already be due; had 999 ms been stored, 1000
    // ms would come only 1 ms later and be refused.
    for (const Step& step : {
             Step{"half a second later", milliseconds(500), false, 1},
             Step{"a clock gone backwards counts as no time", -milliseconds(5000), false, 1},
             Step{"999 ms later", milliseconds(999), false, 1},
             Step{"a whole second later", milliseconds(1000), false, 2},
         }) {
        gui::refresh_live_midi_at(state, step.force, t0 + step.at);
        EXPECT_EQ(ports().size(), step.ports_after) << step.what;
    }
    midi.system->add("Drums");
    // Only 1 ms after the rescan at 1000 ms, so nothing but the force flag can let it through. It
    // also becomes the new time of the last rescan.
    gui::refresh_live_midi_at(state, true, t0 + milliseconds(1001));
    EXPECT_EQ(ports().size(), 3u) << "forced";
    EXPECT_EQ(state.midi_last_refresh, t0 + milliseconds(1001));

    // Without lists the names are dropped; the hub still follows the ports.
    state.midi_device_lists.reset();
    // The name is selected before its port exists. The refresh at 3000 ms, 1999 ms after the
    // forced one, is due and has to find the port and connect it.
    midi.select("Cello");
    midi.system->add("Cello");
    gui::refresh_live_midi_at(state, false, t0 + milliseconds(3000));
    EXPECT_FALSE(state.midi_device_lists.has_value());
    const std::lock_guard lock(midi.hub->mutex);
    EXPECT_EQ(midi.hub->hub.connected(), std::optional<std::string>("Cello"));
}

TEST(OptionsText, FirstCharactersCountsCodePointsNotBytes) {
    EXPECT_EQ(gui::first_characters("abc", 2), "ab");
    // Each accented letter takes two bytes, so two characters are three bytes here; cutting at two
    // bytes would lose the "t". The stars below take three bytes each, so three characters are
    // nine bytes.
    EXPECT_EQ(gui::first_characters("\u00E9t\u00E9", 2), "\u00E9t");
    EXPECT_EQ(gui::first_characters("\u2605\u2605\u2605", 3), "\u2605\u2605\u2605");
    EXPECT_EQ(gui::first_characters("", 300), "");
    const std::string long_notes(400, 'n');
    EXPECT_EQ(gui::first_characters(long_notes, 300).size(), 300u);
}

}  // namespace

