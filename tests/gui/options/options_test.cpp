// The Options window: sizes shown and typed in centimetres and inches, the
// tabs of each deliverable, preference writes (one per change, the frame
// divider set before the write) and the GENERAL page's frame.
#include "gui/options/options.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <functional>

#include <imgui.h>

#include "options_rig.h"
#include "framework/editor.h"
#include "gui/shell/overlays.h"
#include "gui/top_bar/top_bar.h"
#include "midi_live/fake_midi_backend.h"
#include "midi_live/live_midi.h"
#include "gui_theme/theme.h"
#include "platform/headless_host.h"
#include "window/window.h"

namespace {

using options_test::OptionsEditor;
using options_test::OptionsRig;

// 40 cm is 15.748 in, shown as 15.7; a whole number loses its decimal part. The inch factor is
// 2.54 as a float, widened to double, so that the product, narrowed once, matches the parser bit
// for bit.
TEST(OptionsSizes, ShownAndTypedInBothUnits) {
    EXPECT_EQ(gui::size_text(40.0f, true), "15.7");
    EXPECT_EQ(gui::size_text(40.0f, false), "40");
    EXPECT_EQ(gui::size_text(37.5f, false), "37.5");
    EXPECT_EQ(gui::parse_size_text(" 16 ", true), std::optional<float>(static_cast<float>(16.0 * 2.5399999618530273)));
    EXPECT_EQ(gui::parse_size_text("37.5", false), std::optional<float>(37.5f));
    // A size must be a whole finite number: a numeric prefix ("12cm"), a decimal comma and the
    // words a C number parser accepts ("nan", "infinity") all count as no value.
    for (const char* bad : {"", "abc", "12cm", "1,5", " ", "nan", "-inf", "infinity"}) EXPECT_FALSE(gui::parse_size_text(bad, false)) << bad;
}



// A hub on the in-memory MIDI system, with its control at hand for the
// dropped-event count.
struct FakeHub {
    std::shared_ptr<midi_live::testing::FakeSystem> system = std::make_shared<midi_live::testing::FakeSystem>();
    std::shared_ptr<midi_live::MidiRtControl> control = std::make_shared<midi_live::MidiRtControl>();
    // Declared last because its initialiser uses system and control, and members are built in
    // declaration order. Both stay shared, so a test can add ports or set the dropped count after
    // the hub has taken them.
    std::shared_ptr<midi_live::SharedMidiHub> hub = std::make_shared<midi_live::SharedMidiHub>(
        std::make_unique<midi_live::testing::FakeMidiBackend>(system), std::make_shared<midi_live::MidiProducer>(),
        control);

    void select(const std::string& name) {
        // The hub's state is reached under this mutex here and in the tests that read it back.
        const std::lock_guard lock(hub->mutex);
        // After a selection made with false the hub still reports started() as false, which the
        // reopening test checks before it clicks.
        hub->hub.apply_selection(name, false);
    }
};

// A newer release with notes and an installer, as the check reports it.
updates::Snapshot newer_release(std::string url = "https://orvenmark.example/tesselune/2.3.0",
                                std::string installer = "https://downloads.orvenmark.example/tesselune-2.3.0.tar.gz") {
    updates::Snapshot s;
    s.phase = updates::Phase::Done;
    // The check lies one minute back on the system clock, and last_ok_ms equals it, so the latest
    // check is also the latest successful one.
    s.last_check_ms = updates::system_now_ms() - 60'000;
    s.last_ok_ms = s.last_check_ms;
    // The addresses are parameters so that the link tests can pass an empty or a non-https one;
    // they are taken by value and moved in.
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
    // The rig has already drawn six passes with an empty snapshot, so the new one needs further
    // passes before the picture is saved.
    rig.editor.update_snapshot = newer_release();
    rig.tick(3);
    rig.save("options_general.png");
    EXPECT_TRUE(rig.editor.saves.empty()) << "drawing alone writes nothing";
}

// "Sand" at its default 1 × rests its grab on the value it prints: the
// value's strokes show through the grab.
TEST(OptionsWindow, TheSandSlidersValueShowsThroughItsGrab) {
    OptionsRig rig(true, TALL);
    rig.tick(2);
    rig.save("options_sand_value.png");
    const gui::ImageRgba image = rig.host->read_pixels();
    // The grab's inside at the slider's centre, on the TALL page.
    int lo = 255, hi = 0;
    // Eleven rows by eight columns, small enough to stay within the grab, so a grab painted over
    // its value would give a nearly even patch.
    for (int y = 237; y <= 247; ++y) {
        for (int x = 448; x <= 455; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
            // The brightest of red, green and blue stands for the pixel; the fourth byte, alpha,
            // is left out.
            const int b = std::max({image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]});
            lo = std::min(lo, b);
            hi = std::max(hi, b);
        }
    }
    // Compares the extremes and not fixed colours: a patch running from 90 to 200 passes with 110,
    // while a plain one stays near 0.
    EXPECT_GE(hi - lo, 60) << "the value's ink against the grab";
}

// The standalone's page on a hub connected to "Keys A", a name two ports share.
struct AudioMidiRig : OptionsRig {
    // Built after the OptionsRig base, whose constructor has by then drawn six passes without a
    // hub. It is also destroyed first, but the state's shared pointer keeps the hub alive until
    // the editor goes.
    FakeHub midi;

    AudioMidiRig() : OptionsRig(true) {
        midi.system->add("Keys A");
        midi.system->add("Keys A");
        midi.system->add("Pads");
        // The ports must be in the fake system before the selection, so that there is something to
        // connect to.
        midi.select("Keys A");
        gui::GuiState& state = editor.state;
        state.midi_hub = midi.hub;
        state.prefs.midi_input = "Keys A";
        state.prefs.audio_sample_rate = 48000;
        state.prefs.audio_output = "hw:Loopback,0";
        state.prefs.audio_input = "hw:Gone,0";  // stored, no longer listed
        // Outputs, inputs and MIDI ports, in the order the tests index them with std::get. They
        // must be filled before the click below, because the lists are fetched when the page is
        // first drawn and then kept.
        editor.devices = {{"default", "hw:Loopback,0", "hw:PCH,0"}, {"default", "hw:PCH,0"}, {"Keys A", "Keys A", "Pads"}};
        click(229.0f, 211.0f);  // the AUDIO & MIDI tab
        EXPECT_EQ(editor.state.options_tab, 1);
    }
};

TEST(OptionsWindow, AudioAndMidiPageInTheStandalone) {
    AudioMidiRig rig;
    // Written straight into the control block that was handed to the hub, so no MIDI events need
    // to be sent.
    rig.midi.control->dropped = 3;
    rig.tick(2);
    rig.save("options_audio_midi.png");
    rig.click(484.0f, 205.0f);  // opens the Output list
    rig.save("options_audio_midi_lists.png");
    EXPECT_TRUE(rig.editor.saves.empty());
    // One listing serves the tab click, the later passes and the opening of a list.
    EXPECT_EQ(rig.editor.enumerations, 1);
}

// Button centres at 1180 x 760, as the frame above shows them.
TEST(OptionsWindow, EachChoiceWritesThePreferencesOnceAndTheDividerComesFirst) {
    OptionsRig rig(false);
    auto& saves = rig.editor.saves;
    rig.click(813.0f, 512.0f);  // 30 FPS
    // An ASSERT, as the next lines index saves and must not run when the write is missing.
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_TRUE(saves[0].first.render_half_rate);
    // The save callback records the divider at the moment it is called, so setting it after the
    // write would leave the old value in the pair.
    EXPECT_EQ(saves[0].second, 2u) << "the divider is set before the write";
    rig.click(765.0f, 512.0f);  // 60 FPS
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_FALSE(saves[1].first.render_half_rate);
    // The divider is global to the process; this second click also puts it back to 1 for the tests
    // that follow.
    EXPECT_EQ(saves[1].second, 1u);
    rig.click(765.0f, 161.0f);  // AUREO, already chosen: written again, nothing else
    ASSERT_EQ(saves.size(), 3u);
    // Compares the whole preference record, so a click on the current choice may not disturb
    // another field.
    EXPECT_EQ(saves[2].first, saves[1].first);
    rig.click(808.0f, 185.0f);  // 3 decimals
    ASSERT_EQ(saves.size(), 4u);
    EXPECT_EQ(saves[3].first.freq_decimals, 3);
    // The pointer still rests on the decimals button, so these passes cover hovering as well as
    // drawing.
    rig.tick(10);
    EXPECT_EQ(saves.size(), 4u) << "hovering and drawing write nothing";
}

TEST(OptionsWindow, TypedSizesAreReadInTheChosenUnitHeldToTheRangeAndTextThatIsNoNumberIsRefused) {
    struct Case {
        bool imperial;
        const char* typed;
        float cm;
    };
    // Every case starts from 40 cm, so a result of 40 means the text was refused. Typed 16 in
    // gives 40.64 cm; 1e9 and -5 are numbers and are held to the ends, 100 and 20; "nan" and "inf"
    // are refused and not clamped.
    const Case cases[] = {
        {true, "16", static_cast<float>(16.0 * 2.5399999618530273)},
        {false, " 37.5 ", 37.5f},
        {true, "12cm", 40.0f},
        {false, "abc", 40.0f},
        // The slider's range holds typed values too; a size travels with
        // presets and projects.
        {false, "nan", 40.0f},
        {false, "inf", 40.0f},
        {false, "1e9", 100.0f},
        {false, "-5", 20.0f},
    };
    for (const Case& c : cases) {
        // A fresh rig for each case, so no slider edit or focus carries over to the next.
        OptionsRig rig(false);
        // The unit is a process-wide setting and not part of the rig, which is why it is stored
        // for each case and put back to false after the loop.
        prefs::UNITS_IMPERIAL.store(c.imperial);
        rig.editor.params.visual_settings.with_write([](params::VisualSettings& v) { v.max_sand_size_cm = 40.0f; });
        rig.tick(2);
        rig.type_into_slider(437.0f, 159.0f, c.typed);  // Max sand
        const float cm = rig.editor.params.visual_settings.with_read(
            [](const params::VisualSettings& v) { return v.max_sand_size_cm; });
        // Exact float equality: the typed value has to arrive without a detour through rounded
        // display text.
        EXPECT_EQ(cm, c.cm) << c.typed;
        EXPECT_TRUE(rig.editor.saves.empty()) << "visual settings are not preferences";
    }
    prefs::UNITS_IMPERIAL.store(false);
}

// Typed into the Preset transition slider (Ctrl+click): held to 0..500 ms,
// and text the toolkit reads as not-a-number leaves the value as it was.
constexpr float PRESET_FADE_X = 881.0f;  // in the TALL frame
constexpr float PRESET_FADE_Y = 418.0f;

TEST(OptionsWindow, TypedPresetTransitionStaysWithinItsRange) {
    struct Case {
        const char* typed;
        float ms;
    };
    // The start value of 100 ms lies inside the range and differs from the other results, so "nan"
    // giving 100 shows that the value was kept and not clamped to 0 or 500.
    const Case cases[] = {{"250", 250.0f}, {"9999", 500.0f}, {"-20", 0.0f}, {"nan", 100.0f}};
    for (const Case& c : cases) {
        OptionsRig rig(false, TALL);
        // Set directly in the state, then drawn for two passes so that the slider holds 100 before
        // the text is typed.
        rig.editor.state.prefs.preset_fade_ms = 100.0f;
        rig.tick(2);
        rig.type_into_slider(PRESET_FADE_X, PRESET_FADE_Y, c.typed);
        EXPECT_EQ(rig.editor.state.prefs.preset_fade_ms, c.ms) << c.typed;
    }
}

// Lit pixels of the third tab's place: its outline and text.
int third_tab_ink(const gui::ImageRgba& image) {
    int n = 0;
    // A patch of 80 by 23 pixels at 1180 x 760; another frame size or tab layout would need new
    // bounds.
    for (std::uint32_t y = 200; y < 223; ++y) {
        for (std::uint32_t x = 190; x < 270; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
            // The red channel alone decides: the background there stays at 60 or below, which the
            // plugin's count of exactly 0 relies on.
            if (image.pixels[i] > 60) ++n;
        }
    }
    return n;
}

TEST(OptionsWindow, ThePluginShowsOnlyItsTwoTabs) {
    // Both rigs differ in the standalone flag alone, so the same patch can be compared between
    // them.
    OptionsRig standalone(true);
    OptionsRig plugin(false);
    EXPECT_GT(third_tab_ink(standalone.host->read_pixels()), 50);
    EXPECT_EQ(third_tab_ink(plugin.host->read_pixels()), 0);
    plugin.save("options_plugin.png");
}

TEST(OptionsWindow, EscapeClosesItWithoutWriting) {
    OptionsRig rig(false);
    ASSERT_TRUE(rig.editor.state.options_open);
    // Escape is held for two passes and then released, as a real key press would span several
    // frames.
    rig.host->key(gui::Key::Escape, true);
    rig.tick(2);
    rig.host->key(gui::Key::Escape, false);
    rig.tick(2);
    EXPECT_FALSE(rig.editor.state.options_open);
    EXPECT_TRUE(rig.editor.saves.empty());
}

// Positions in the TALL frame (options_general.png).
constexpr float STATUS_LEFT = 700.0f;
constexpr float STATUS_ROW_Y = 901.0f;
// The button follows the status text, so this position holds for that wording alone; another
// version, date or font moves it.
constexpr float CHECK_NOW_X = 924.0f;  // after "2.3.0 available (released 2026-11-02)  ·  you have 2.2.4b"
constexpr float WHATS_NEW_X = 742.0f;
constexpr float DOWNLOAD_X = 854.0f;
constexpr float RELEASE_ROW_Y = 933.0f;

TEST(OptionsUpdates, CheckNowIsHiddenWhileACheckRunsAndTheRowIsRepaintedWithinFourTenths) {
    OptionsRig rig(false, TALL);
    // The veil's fade could ask for repaints of its own and hide whether the status row asks for
    // one.
    rig.editor.without_veil = true;
    float checking_width = 0.0f;
    float spacing = 0.0f;
    // Text width and spacing are measured inside a pass, where the fonts are at hand and the
    // theme's style has just been applied. The captured locals must outlive the last pass that
    // runs with this probe.
    rig.editor.probe = [&](gui::Context& c) {
        checking_width = c.fonts().text_size({9.5f, gui::PROPORTIONAL}, "Checking\u2026").x;
        spacing = ImGui::GetStyle().ItemSpacing.x;
    };
    rig.editor.update_snapshot = newer_release();
    rig.tick(2);
    // Passes when no repaint is asked for and also when one is due later than 0.4 s.
    EXPECT_FALSE(rig.host->repaint_after_s().has_value() && *rig.host->repaint_after_s() <= 0.4)
        << "no repaint asked for while no check runs";
    updates::Snapshot checking = newer_release();
    // The newer release stays in the snapshot, so the phase is the one thing that differs from the
    // state before.
    checking.phase = updates::Phase::Checking;
    rig.editor.update_snapshot = checking;
    rig.tick(2);
    ASSERT_TRUE(rig.host->repaint_after_s().has_value());
    EXPECT_LE(*rig.host->repaint_after_s(), 0.4);
    // Where the button would stand after "Checking…".
    rig.click(STATUS_LEFT + checking_width + spacing + 20.0f, STATUS_ROW_Y);
    EXPECT_EQ(rig.editor.checks_started, 0);

    rig.editor.update_snapshot = newer_release();
    // No extra passes are needed after the snapshot changes: click() draws three with the pointer
    // in place before it presses, so the button is back by then.
    rig.click(CHECK_NOW_X, STATUS_ROW_Y);
    EXPECT_EQ(rig.editor.checks_started, 1);
    EXPECT_TRUE(rig.editor.saves.empty());
}

TEST(OptionsUpdates, WhatsNewOnlyForANewerVersionAndOnlyHttpsLinksOpen) {
    struct Case {
        const char* what;
        updates::Snapshot snapshot;
        std::vector<std::string> whats_new_opens;
        std::vector<std::string> download_opens;
    };
    const std::string page = "https://orvenmark.example/tesselune/2.3.0";
    const std::string installer = "https://downloads.orvenmark.example/tesselune-2.3.0.tar.gz";
    // A copy of the newer release with the running program's version put in: its links are good
    // https ones, so the version alone must hide the buttons.
    updates::Snapshot same = newer_release(page, installer);
    same.latest->version = "2.2.4b";
    // Each case lists the links expected from the two button positions. An empty list means the
    // click opened nothing, whether the button is absent or its address is refused.
    const std::vector<Case> cases = {
        {"the program's own version: no buttons", same, {}, {}},
        {"newer with its page, no installer", newer_release(page, ""), {page}, {}},
        {"newer without a page: the release page", newer_release("", installer), {std::string(gui::RELEASE_PAGE)},
         {installer}},
        {"addresses that are not https stay closed",
         newer_release("http://orvenmark.example/tesselune/2.3.0", "ftp://downloads.orvenmark.example/t.tar.gz"), {},
         {}},
    };
    for (const Case& c : cases) {
        OptionsRig rig(false, TALL);
        rig.editor.update_snapshot = c.snapshot;
        rig.tick(2);
        // Both positions are clicked in every case, even where no button is drawn; such a click
        // falls on the window itself and must leave it open.
        EXPECT_EQ(rig.click(WHATS_NEW_X, RELEASE_ROW_Y), c.whats_new_opens) << c.what;
        EXPECT_EQ(rig.click(DOWNLOAD_X, RELEASE_ROW_Y), c.download_opens) << c.what;
        EXPECT_TRUE(rig.editor.state.options_open) << c.what;
    }
}

TEST(OptionsWindow, ReplayingTheTourClosesItAndItFadesOut) {
    OptionsRig rig(false, TALL);
    // Step and mode start away from 0, so the zeros checked below prove that the replay has reset
    // them.
    rig.editor.state.tour_step = 3;
    rig.editor.state.tour_mode = 2;
    rig.click(757.0f, 801.0f);  // REPLAY THE GUIDED TOUR
    const gui::GuiState& state = rig.editor.state;
    EXPECT_FALSE(state.options_open);
    EXPECT_EQ(state.tour_step, 0);
    EXPECT_EQ(state.tour_mode, 0);
    EXPECT_EQ(state.tour_elapsed, 0.0);
    // Still drawn while the veil fades (0.18 s), then no more.
    const int drawn = rig.editor.drawn;
    rig.tick(1);
    EXPECT_GT(rig.editor.drawn, drawn);
    // Together with the passes before, 16 in all or about 0.27 s since the release, this outlasts
    // the fade.
    rig.tick(12);
    const int faded = rig.editor.drawn;
    rig.tick(5);
    // The count standing still shows that the window's draw callback is no longer called, not just
    // that it draws transparently.
    EXPECT_EQ(rig.editor.drawn, faded);
    EXPECT_TRUE(rig.editor.saves.empty());
}

// The sum of the pixels in [x0, x1) × [y0, y1).
std::uint64_t pixel_sum(const gui::ImageRgba& image, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                        std::uint32_t y1) {
    // Adds up the three colour channels and skips alpha. The rectangle must lie inside the image,
    // as nothing is clipped. The tests compare sums taken before and after a step, to see whether
    // the patch has changed.
    std::uint64_t sum = 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
            sum += image.pixels[i] + image.pixels[i + 1] + image.pixels[i + 2];
        }
    }
    return sum;
}

// Under the UNITS help dot, where its text pops up.
std::uint64_t below_the_units_dot(const gui::ImageRgba& image) { return pixel_sum(image, 900, 1000, 575, 620); }

TEST(OptionsWindow, AHelpTextShowsAboveTheWindow) {
    OptionsRig rig(false);
    // Taken before the click, as the picture to differ from once the text is up.
    const std::uint64_t closed = below_the_units_dot(rig.host->read_pixels());
    rig.click(966.0f, 557.0f);  // the UNITS help dot
    rig.tick(5);
    EXPECT_NE(below_the_units_dot(rig.host->read_pixels()), closed);
    EXPECT_TRUE(rig.editor.state.options_open);
}

// The UNITS dot sits near the window's right edge: its text is moved left
// to stay on screen, a click on the part past the window's frame does not
// close the window; Escape closes both.
TEST(OptionsWindow, AHelpTextStaysOnScreenAndAClickOnItKeepsTheWindow) {
    OptionsRig rig(false);
    // Reads the pixels afresh on each call. The patch reaches from 880 to 950, further left than
    // the one under the dot, so it changes when the text is shifted that way.
    const auto left_of_the_dot = [&] { return pixel_sum(rig.host->read_pixels(), 880, 950, 575, 620); };
    const std::uint64_t closed = below_the_units_dot(rig.host->read_pixels());
    const std::uint64_t left_closed = left_of_the_dot();
    rig.click(966.0f, 557.0f);
    rig.tick(5);
    EXPECT_NE(left_of_the_dot(), left_closed);
    // Lies past the frame, where a click would otherwise count as outside and close the window.
    rig.click(1150.0f, 590.0f);  // on the text, right of the window's frame
    rig.tick(5);
    EXPECT_TRUE(rig.editor.state.options_open);
    // Still different from the closed picture, so the click has left the text standing too.
    EXPECT_NE(below_the_units_dot(rig.host->read_pixels()), closed);
    rig.host->key(gui::Key::Escape, true);
    rig.tick(1);
    rig.host->key(gui::Key::Escape, false);
    // A third of a second without a second key press: one Escape has to be enough for both.
    rig.tick(20);
    EXPECT_FALSE(rig.editor.state.options_open);
}

TEST(OptionsWindow, AClickOutsideClosesIt) {
    OptionsRig rig(false);
    // Shows that a click on an empty part of the window is not taken for one outside it.
    rig.click(600.0f, 400.0f);  // inside, on nothing
    EXPECT_TRUE(rig.editor.state.options_open);
    rig.click(20.0f, 20.0f);
    EXPECT_FALSE(rig.editor.state.options_open);
}

TEST(OptionsAudioMidi, SampleRateAndBufferChoicesAreStoredAndSaved) {
    AudioMidiRig rig;
    auto& saves = rig.editor.saves;
    rig.click(410.0f, 161.0f);  // sample rate Auto
    ASSERT_EQ(saves.size(), 1u);
    // Auto is stored as 0; the rig started at 48000, so the click must have changed it.
    EXPECT_EQ(saves[0].first.audio_sample_rate, 0u);
    rig.click(560.0f, 185.0f);  // buffer 1024
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves[1].first.audio_period, 1024u);
    // Each write carries the whole record, so the second one must still hold the rate chosen
    // before.
    EXPECT_EQ(saves[1].first.audio_sample_rate, 0u);
}

TEST(OptionsAudioMidi, ChoosingTheChosenMidiInputReopensItAndTheStartUpChoiceNoLongerApplies) {
    AudioMidiRig rig;
    // Counted from here because setting up the rig may already have connected; the test looks at
    // the difference.
    const int connects = rig.midi.system->connects;
    {
        // The inner scope gives the mutex back before the clicks below run passes that work on the
        // same hub.
        const std::lock_guard lock(rig.midi.hub->mutex);
        ASSERT_FALSE(rig.midi.hub->hub.started());
    }
    rig.click(484.0f, 259.0f);  // opens the MIDI list
    rig.click(430.0f, 301.0f);  // "Keys A", already chosen
    EXPECT_EQ(rig.midi.system->connects, connects + 1);
    ASSERT_EQ(rig.editor.saves.size(), 1u);
    EXPECT_EQ(rig.editor.saves[0].first.midi_input, "Keys A");
    // Held to the end of the test. It is declared after the rig, so it is released before the rig
    // and its hub are destroyed.
    const std::lock_guard lock(rig.midi.hub->mutex);
    EXPECT_TRUE(rig.midi.hub->hub.started());
    EXPECT_EQ(rig.midi.hub->hub.connected(), std::optional<std::string>("Keys A"));
}

TEST(OptionsAudioMidi, ChoosingNoMidiInputClosesItAndOutputChoicesOnlySave) {
    AudioMidiRig rig;
    rig.click(484.0f, 259.0f);
    rig.click(430.0f, 283.0f);  // "No MIDI input"
    ASSERT_EQ(rig.editor.saves.size(), 1u);
    EXPECT_EQ(rig.editor.saves[0].first.midi_input, "");
    {
        // The status is read back from the hub itself, so the choice must have reached it and not
        // just the preferences.
        const std::lock_guard lock(rig.midi.hub->mutex);
        EXPECT_EQ(rig.midi.hub->hub.snapshot().status, midi_live::MidiStatus{midi_live::MidiStatus::NoInput{}});
    }
    rig.click(484.0f, 211.0f);  // the Output list
    rig.click(430.0f, 235.0f);  // "System default"
    ASSERT_EQ(rig.editor.saves.size(), 2u);
    EXPECT_EQ(rig.editor.saves[1].first.audio_output, "");
    EXPECT_EQ(rig.editor.saves[1].first.audio_input, "hw:Gone,0") << "a stored name that is not listed stays";
}

// Orange pixels below the device choices: the warnings' colour.
int orange_below_the_choices(const gui::ImageRgba& image) {
    int n = 0;
    for (std::uint32_t y = 270; y < 360; ++y) {
        for (std::uint32_t x = 290; x < 700; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
            const int r = image.pixels[i], g = image.pixels[i + 1], b = image.pixels[i + 2];
            // Orange means strong red well above green, with little blue: (230, 140, 40) counts,
            // with 90 between red and green, while a yellower (230, 170, 40) does not, with 60.
            if (r > 150 && r - g > 70 && b < 100) ++n;
        }
    }
    return n;
}

TEST(OptionsAudioMidi, DroppedEventsAndSharedPortNamesAreSaid) {
    struct Case {
        const char* what;
        std::uint64_t dropped;
        std::vector<std::string> ports;
        std::string midi_input;
        bool warned;
    };
    // A doubled port name is worth a warning just when it is the chosen one. The last two cases
    // guard against counting all doubles, and against matching unnamed ports with an input that
    // was never chosen.
    const std::vector<Case> cases = {
        {"nothing to say", 0, {"Keys A", "Pads"}, "Keys A", false},
        {"three dropped events", 3, {"Keys A", "Pads"}, "Keys A", true},
        {"two ports named like the choice", 0, {"Keys A", "Keys A", "Pads"}, "Keys A", true},
        {"two ports share a name nobody chose", 0, {"Pads", "Pads"}, "Keys A", false},
        {"no MIDI input chosen, two unnamed ports", 0, {"", "", "Keys A"}, "", false},
    };
    for (const Case& c : cases) {
        AudioMidiRig rig;
        rig.midi.control->dropped = c.dropped;
        rig.editor.state.prefs.midi_input = c.midi_input;
        // Preference and hub are changed together, so that the page does not see a choice the hub
        // has not been given.
        rig.midi.select(c.midi_input);
        // Replaces the port names in the lists already fetched; they exist because the rig's
        // constructor opened this page. The fake system keeps its own ports.
        std::get<2>(*rig.editor.state.midi_device_lists) = c.ports;
        rig.tick(2);
        const int orange = orange_below_the_choices(rig.host->read_pixels());
        EXPECT_EQ(orange > 0, c.warned) << c.what << " (" << orange << " orange pixels)";
    }
    // The count is part of the text: 3 and 8 draw differently.
    AudioMidiRig three, eight;
    three.midi.control->dropped = 3;
    eight.midi.control->dropped = 8;
    three.tick(2);
    eight.tick(2);
    // The two rigs are set up alike except for the count, so a difference in the pictures comes
    // from the printed number.
    EXPECT_NE(three.host->read_pixels().pixels, eight.host->read_pixels().pixels);
}

TEST(OptionsAudioMidi, OnlyRescanBuildsTheDeviceListsAgain) {
    AudioMidiRig rig;
    rig.tick(30);
    EXPECT_EQ(rig.editor.enumerations, 1) << "listed when the page was first drawn";
    // Changes what the next listing would return, not the copy that the page already holds.
    std::get<0>(rig.editor.devices).push_back("hw:USB,0");
    rig.tick(30);
    EXPECT_EQ(std::get<0>(*rig.editor.state.midi_device_lists).size(), 3u) << "an open page does not list again";
    rig.click(430.0f, 277.0f);  // Rescan
    // The count shows one listing for the click, although it spans nine passes.
    EXPECT_EQ(rig.editor.enumerations, 2);
    EXPECT_EQ(std::get<0>(*rig.editor.state.midi_device_lists).back(), "hw:USB,0");
    EXPECT_TRUE(rig.editor.saves.empty());
}

TEST(OptionsAudioMidi, ReconnectReopensTheChosenInput) {
    AudioMidiRig rig;
    const int connects = rig.midi.system->connects;
    rig.click(383.0f, 277.0f);  // Reconnect
    EXPECT_EQ(rig.midi.system->connects, connects + 1);
    // Reopening the port leaves the device lists alone: the one listing is from the page's first
    // drawing.
    EXPECT_EQ(rig.editor.enumerations, 1);
    EXPECT_TRUE(rig.editor.saves.empty());
}

TEST(LiveMidiRescan, AtMostOncePerSecondUnlessForcedAndABackwardClockWaits) {
    FakeHub midi;
    gui::GuiState state;
    state.midi_hub = midi.hub;
    // Present but empty: a rescan stores the port names only where lists already exist, as the
    // last part of this test shows.
    state.midi_device_lists = gui::DeviceLists{};
    const auto ports = [&] { return std::get<2>(*state.midi_device_lists); };
    using std::chrono::milliseconds;
    // An hour past the clock's epoch, so that the step 5 s backwards still gives a time after it.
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
    // All times count from t0, the last rescan. A refused call must not move that mark: if the
    // backward step did, 999 ms would be almost 6 s later and due; if the 999 ms step did, the
    // whole second would be only 1 ms later and refused.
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
    // One millisecond after the rescan at 1000 ms, so force alone lets it through.
    gui::refresh_live_midi_at(state, true, t0 + milliseconds(1001));
    EXPECT_EQ(ports().size(), 3u) << "forced";
    // A forced rescan moves the mark too, so the next unforced one is measured from here.
    EXPECT_EQ(state.midi_last_refresh, t0 + milliseconds(1001));

    // Without lists the names are dropped; the hub still follows the ports.
    state.midi_device_lists.reset();
    // Chosen before its port exists, so the connection has to come from the rescan, which runs
    // 1999 ms after the last one and is due.
    midi.select("Cello");
    midi.system->add("Cello");
    gui::refresh_live_midi_at(state, false, t0 + milliseconds(3000));
    EXPECT_FALSE(state.midi_device_lists.has_value());
    const std::lock_guard lock(midi.hub->mutex);
    EXPECT_EQ(midi.hub->hub.connected(), std::optional<std::string>("Cello"));
}

TEST(OptionsText, FirstCharactersCountsCodePointsNotBytes) {
    EXPECT_EQ(gui::first_characters("abc", 2), "ab");
    // An accented e takes two bytes in UTF-8: cutting after two bytes would keep just the first
    // letter, while two characters are three bytes here.
    EXPECT_EQ(gui::first_characters("\u00E9t\u00E9", 2), "\u00E9t");
    // Three stars are nine bytes; asking for as many characters as there are returns the text
    // whole.
    EXPECT_EQ(gui::first_characters("\u2605\u2605\u2605", 3), "\u2605\u2605\u2605");
    EXPECT_EQ(gui::first_characters("", 300), "");
    const std::string long_notes(400, 'n');
    EXPECT_EQ(gui::first_characters(long_notes, 300).size(), 300u);
}

}  // namespace

