// The top bar: its symbol's turn, Reset through the recording setter, the
// tempo box, the die's PICK on a library fixture and its FORGE menu, and the
// frames of both deliverables and of the about window.
#include "gui/top_bar/top_bar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <set>

#include <imgui.h>
#include <imgui_internal.h>

#include "../state/editor_home.h"
#include "../widgets/widget_harness.h"
#include "audio/dsp/gpu_data.h"
#include "framework/editor.h"
#include "gui/shell/main_layout.h"
#include "gui/state/brand_textures.h"
#include "gui_theme/theme.h"
#include "paths/paths.h"
#include "platform/headless_host.h"
#include "platform/png_file.h"
#include "support/recording_param_setter.h"
#include "updates/updates.h"

namespace {

using test_support::RecordingParamSetter;

// The angle is the time's share of 240 s times a full turn, and it wraps: 300 s leaves 60 s, a
// quarter of the turn, so π/2. At exactly 240 s the result has to be 0 and not 2π, which the
// tolerance would not forgive.
TEST(TopBar, SymbolTurnsOnceEvery240SecondsClockwise) {
    EXPECT_NEAR(gui::sigillum_angle(0.0), 0.0f, 1e-6f);
    EXPECT_NEAR(gui::sigillum_angle(60.0), std::numbers::pi_v<float> / 2.0f, 1e-5f);
    EXPECT_NEAR(gui::sigillum_angle(120.0), std::numbers::pi_v<float>, 1e-5f);
    EXPECT_NEAR(gui::sigillum_angle(240.0), 0.0f, 1e-5f);
    EXPECT_NEAR(gui::sigillum_angle(300.0), std::numbers::pi_v<float> / 2.0f, 1e-4f);
}

// Each address is checked twice: by the returned flag and by the requests left in the pass's
// output. A refused address must leave no request behind, so five calls produce one entry. The
// refused ones are plain http, a local file, text shaped like a command-line option, and an empty
// string.
TEST(TopBar, LinksOpenOnlyForHttpsAddresses) {
    widget_test::Harness h;
    std::vector<bool> opened;
    const gui::FullOutput out = h.pass([&](gui::Context& c) {
        for (const char* url : {"https://orvenmark.example/x", "http://orvenmark.example", "file:///etc/passwd",
                                "-e rm", ""}) {
            opened.push_back(gui::open_https_link(c, url));
        }
    });
    EXPECT_EQ(opened, (std::vector<bool>{true, false, false, false, false}));
    ASSERT_EQ(out.platform.open.size(), 1u);
    EXPECT_EQ(out.platform.open[0].target, "https://orvenmark.example/x");
}

// A changed sound: a few host parameters off their defaults, an edited
// oscillator and tuning, a loaded preset and a filled SAVE form.
struct ResetRig {
    // Members are built in this order and destroyed in reverse, so home is there before the
    // parameters and the GUI state and outlives them.
    gui_test::EditorHome home;
    params::TesseluneParams params;
    gui::GuiState state;
    RecordingParamSetter setter;

    ResetRig() {
        // Set on the parameters directly and not through the setter, so the setter's record starts
        // empty and later holds only what the reset wrote.
        params.reverb_mix.set_normalized(0.9f);
        params.fixed_mode.set_normalized(1.0f);
        params.filter_cutoff.set_normalized(0.1f);
        params.state.with_write([](audio::state::TesseluneState& s) {
            s.quick[0].gain = 0.123f;
            s.quick[2].enabled = true;
            // base_freq and the modulation slot lie outside the oscillators. They tell the two
            // resets apart: the full one clears them, the Alt one has to leave them alone.
            s.base_freq = 440.0;
            s.mod_matrix[0] = {1, 0, 0.5f, true, 0};
        });
        params.visual_settings.with_write([](params::VisualSettings& v) { v = params::VisualSettings{}; });
        state.loaded_preset = std::pair{std::filesystem::path("/x/Dawn.tlp"), std::string("Dawn")};
        state.save_name = "Dawn";
        state.save_author = "A";
        state.save_category = "C";
        state.save_tags = "t";
        state.save_description = "d";
    }
};

TEST(TopBarReset, FactoryResetWritesEachChangedParameterInItsOwnGesture) {
    ResetRig rig;
    const std::uint64_t revision = rig.params.state_revision.load();
    gui::reset_to_defaults(rig.setter, rig.params, rig.state, false);

    // gestures() gives the complete gestures, so a write without its begin or end would be missing
    // from the count.
    const std::vector<RecordingParamSetter::Write> writes = rig.setter.gestures();
    ASSERT_EQ(writes.size(), 3u) << "one complete gesture per changed parameter, nothing else";
    // Compared as a set first, so that a wrong parameter and a wrong order fail in different
    // places; the order is checked further down.
    std::set<const framework::Param*> touched;
    for (const auto& w : writes) touched.insert(w.param);
    EXPECT_EQ(touched, (std::set<const framework::Param*>{&rig.params.reverb_mix, &rig.params.fixed_mode,
                                                          &rig.params.filter_cutoff}));
    // Goes over the whole map, not only the three changed ones, so a parameter that the reset
    // moved away from its default would fail too.
    for (const framework::ParamEntry& e : rig.params.param_map()) {
        EXPECT_EQ(e.param->normalized(), e.param->default_normalized()) << e.id;
    }
    // In parameter-map order.
    std::vector<const framework::Param*> order;
    // Filtering the map by the touched parameters gives the expected order without writing it out,
    // so the test still holds when parameters are added or moved in the map.
    for (const framework::ParamEntry& e : rig.params.param_map()) {
        if (touched.contains(e.param)) order.push_back(e.param);
    }
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(writes[i].param, order[i]);

    EXPECT_EQ(rig.params.state.read(), audio::state::TesseluneState{});
    // One step only: the whole state is replaced in a single write, and not field by field.
    EXPECT_EQ(rig.params.state_revision.load(), revision + 1);
    EXPECT_FALSE(rig.state.loaded_preset);
    EXPECT_FALSE(rig.state.preset_modified);
    for (const std::string* s : {&rig.state.save_name, &rig.state.save_author, &rig.state.save_category,
                                 &rig.state.save_tags, &rig.state.save_description}) {
        EXPECT_TRUE(s->empty());
    }
}

TEST(TopBarReset, AltResetTouchesOnlyTheFourOscillators) {
    ResetRig rig;
    const audio::state::TesseluneState before = rig.params.state.read();
    const std::uint64_t revision = rig.params.state_revision.load();
    gui::reset_to_defaults(rig.setter, rig.params, rig.state, true);

    EXPECT_TRUE(rig.setter.calls.empty()) << "host parameters stay";
    // The expected state is the old one with nothing but quick put back to its defaults. Comparing
    // whole states then proves that every other compared field was left alone.
    audio::state::TesseluneState expected = before.clone();
    expected.quick = audio::state::TesseluneState{}.quick;
    EXPECT_EQ(rig.params.state.read(), expected);
    EXPECT_EQ(rig.params.state.read().base_freq, 440.0);
    EXPECT_EQ(rig.params.state_revision.load(), revision + 1);
    EXPECT_TRUE(rig.state.loaded_preset) << "the name stays and gains the modified mark";
    EXPECT_TRUE(rig.state.preset_modified);
    EXPECT_EQ(rig.state.save_name, "Dawn");
    // The exact comparison with 0.9f holds because no write came near the value since the rig set
    // it.
    EXPECT_EQ(rig.params.reverb_mix.normalized(), 0.9f);
}

// The bar alone in a headless pass at 1180 x 760: its area is the main
// layout's top strip less the margins, (32, 4)-(1148, 36).
struct BarRig {
    gui_test::EditorHome home;
    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
    audio::dsp::GpuData gpu;
    gui::GuiState state;
    RecordingParamSetter setter;
    // The harness has the size of the full window, so the bar's coordinates here are the ones it
    // has in the editor.
    widget_test::Harness h{{1180.0f, 760.0f}};
    bool standalone = true;

    const gui::Rect AREA{{32.0f, 4.0f}, {1148.0f, 36.0f}};

    // Draws the bar once with the rig's current input. Input set on h before the call is seen by
    // this pass, so each step of a gesture needs its own frame().
    void frame() {
        h.pass([&](gui::Context& c) {
            gui::render_top_bar(c, AREA, setter, state, {params, &gpu, standalone});
        });
    }
    // The pointer gets a pass to arrive before the button goes down, and press and release get one
    // each, since a widget sees a click as a change between passes. The modifiers are set after
    // the move, held through the release, and then cleared for the next click.
    void click(ImVec2 p, gui::Modifiers mods = {}) {
        h.move(p);
        frame();
        h.modifiers = mods;
        h.button(true);
        frame();
        h.button(false);
        frame();
        h.modifiers = {};
    }
};

TEST(TopBarTempo, DragsByAThirdOfABeatPerPointWithinItsRangeAndSavesOnRelease) {
    BarRig rig;
    rig.frame();
    // The box is 86 wide, 8 points in from the right edge.
    const ImVec2 centre{1148.0f - 8.0f - 43.0f, 20.0f};
    rig.h.move(centre);
    rig.frame();
    rig.h.button(true);
    rig.frame();
    // Ten steps of 10 points move the pointer 100 points left of the centre at x = 1097. At 0.3
    // beats a point that takes the tempo from 120 to 90.
    for (int i = 1; i <= 10; ++i) {
        rig.h.move({centre.x - 10.0f * static_cast<float>(i), centre.y});
        rig.frame();
    }
    EXPECT_NEAR(rig.state.prefs.bpm, 90.0f, 0.01f) << "100 points to the left lower it by 30";
    // The engine's copy follows during the drag, whereas the preferences file waits for the
    // release.
    EXPECT_NEAR(rig.gpu.manual_bpm.load(), 90.0f, 0.01f);
    EXPECT_FALSE(std::filesystem::exists(*prefs::prefs_path())) << "nothing saved while dragging";
    // The leg to the left is 500 points, worth 150 beats, so from 90 it would reach -60 if nothing
    // held the tempo at 20. The pointer also leaves the bar, 420 being far below its lower edge at
    // 36, with the button still held.
    for (int i = 0; i < 40; ++i) {
        rig.h.move({centre.x - 500.0f, centre.y + 400.0f});
        rig.frame();
        rig.h.move(centre);
        rig.frame();
    }
    EXPECT_GE(rig.state.prefs.bpm, 20.0f);
    rig.h.button(false);
    rig.frame();
    // The tempo is compared exactly, so it must come back from the file as the same float.
    EXPECT_EQ(prefs::load().bpm, rig.state.prefs.bpm) << "the end of a drag saves";

    // With the file gone, its existence afterwards tells whether the next click saved anything.
    std::filesystem::remove(*prefs::prefs_path());
    rig.h.move(centre);
    rig.frame();
    rig.h.button(true);
    rig.frame();
    rig.h.button(false);
    rig.frame();
    EXPECT_FALSE(std::filesystem::exists(*prefs::prefs_path())) << "a click that moves nothing saves nothing";
    // The pointer has not moved since the last click, so this one makes it a double click, which
    // puts the tempo back to 120 and saves it.
    rig.h.button(true);
    rig.frame();
    rig.h.button(false);
    rig.frame();
    EXPECT_EQ(rig.state.prefs.bpm, 120.0f);
    EXPECT_EQ(prefs::load().bpm, 120.0f);
}

TEST(TopBarTempo, PluginShowsTheHostTempoAndWritesNothing) {
    BarRig rig;
    rig.standalone = false;
    // Three different tempos are in play, 97.5 from the host, 111 by hand and 120 in the
    // preferences, so a value copied from one to another would show.
    rig.gpu.tempo_bpm = 97.5f;
    rig.gpu.manual_bpm = 111.0f;
    rig.frame();
    rig.h.move({1097.0f, 20.0f});
    rig.frame();
    rig.h.button(true);
    rig.frame();
    // The same 100 points to the left that lower the tempo by 30 in the standalone must change
    // nothing here.
    rig.h.move({997.0f, 20.0f});
    rig.frame();
    rig.h.button(false);
    rig.frame();
    EXPECT_EQ(rig.state.prefs.bpm, 120.0f);
    EXPECT_EQ(rig.gpu.manual_bpm.load(), 111.0f);
    EXPECT_FALSE(std::filesystem::exists(*prefs::prefs_path()));
}

TEST(TopBar, SymbolTogglesAboutAndLeverWritesFixedModeWithoutGesture) {
    BarRig rig;
    rig.frame();
    // The symbol's square is 16 points wide from (34, 12), so (42, 20) is its middle.
    rig.click({42.0f, 20.0f});
    EXPECT_TRUE(rig.state.about_open);
    rig.click({42.0f, 20.0f});
    EXPECT_FALSE(rig.state.about_open);

    // The bar records where it drew the lever as the first tour target. Taking the click position
    // from there keeps the test independent of the title's width.
    ASSERT_TRUE(rig.state.tour_targets[0].present);
    const gui::Rect lever = rig.state.tour_targets[0].rect;
    // Six points in from the right end hits the lever's right side, which stands for fixed mode
    // on.
    rig.click({lever.max.x - 6.0f, lever.center().y});
    ASSERT_EQ(rig.setter.calls.size(), 1u);
    // The only call is a Set, with no begin or end around it; calls is read here and not
    // gestures(), which would pass over such a bare write.
    EXPECT_EQ(rig.setter.calls[0].op, RecordingParamSetter::Op::Set);
    EXPECT_EQ(rig.setter.calls[0].param, &rig.params->fixed_mode);
    EXPECT_EQ(rig.setter.calls[0].value, 1.0f);
    rig.click({lever.max.x - 6.0f, lever.center().y});
    EXPECT_EQ(rig.setter.calls.size(), 1u) << "the selected side writes nothing";
}

// FORGE mode: a click on the die opens its menu; a second click on the die
// closes it, and so does a click in the menu between its entries.
TEST(TopBarDie, ForgeMenuClosesOnASecondClickOnTheDieAndOnAnyClickInIt) {
    BarRig rig;
    rig.state.prefs.dice_forge = true;
    bool open = false;
    // BarRig's own frame() is not enough, because the popup has to be asked about inside the pass,
    // in the window where the bar opened it. The answer is kept in open for use after the pass.
    const auto frame = [&] {
        rig.h.pass([&](gui::Context& c) {
            gui::render_top_bar(c, rig.AREA, rig.setter, rig.state, {rig.params, &rig.gpu, rig.standalone});
            open = ImGui::IsPopupOpen(gui::make_id("top_bar_die_forge"), 0);
        });
    };
    // Runs one pass more after the release than BarRig's click, so open is read once the popup has
    // settled, and returns whether the menu is now open.
    const auto click = [&](ImVec2 p) {
        rig.h.move(p);
        frame();
        rig.h.button(true);
        frame();
        rig.h.button(false);
        frame();
        frame();
        return open;
    };
    // The row settles once the first pass has measured its buttons.
    frame();
    frame();
    ASSERT_TRUE(rig.state.tour_targets[3].present);
    // The tour's target spans Load and the die; the die (26 wide) is its
    // right end.
    const gui::Rect target = rig.state.tour_targets[3].rect;
    const gui::Rect die{{target.max.x - 26.0f, target.min.y}, target.max};
    EXPECT_TRUE(click(die.center()));
    // ImGui closes a popup on a press outside it, so a die that simply opened its menu on release
    // would bring it straight back. The menu has to stay closed.
    EXPECT_FALSE(click(die.center()));
    EXPECT_TRUE(click(die.center()));
    EXPECT_FALSE(click({die.min.x + 3.0f, die.max.y + 3.0f})) << "the menu's own margin";
}

// A library with a signed collection, another folder and a root file.
void touch(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "{}";
}

// A name counts when the whole of it matches in either case, or when it starts with the star. A
// suffix such as " 2" breaks the match, and a star further along does not help.
TEST(TopBarDie, CollectionNames) {
    struct Case {
        const char* name;
        bool collection;
    };
    const Case cases[] = {{"REROROR", true},     {"Varovurid", true},  {"vespera", true},
                          {"\u2605", true},      {"\u2605 mine", true}, {"vespera 2", false},
                          {"my \u2605", false},  {"Other", false},     {"", false}};
    for (const Case& c : cases) EXPECT_EQ(gui::is_collection(c.name), c.collection) << c.name;
}

TEST(TopBarDie, PickPrefersCollectionsAndFallsBackToTheWholeLibrary) {
    preset::FolderNode root{"presets", "/p", {{"root", "/p/root.tlp"}}, {}};
    root.children.push_back({"Other", "/p/Other", {{"o", "/p/Other/o.tlp"}}, {}});
    preset::FolderNode signed_one{"\u2605 VESPERA", "/p/v", {{"a", "/p/v/a.tlp"}}, {}};
    // This subfolder's own name is no collection, yet its preset must count because the folder
    // above is one. It has to be added before signed_one is pushed into root, as push_back takes a
    // copy.
    signed_one.children.push_back({"deep", "/p/v/deep", {{"b", "/p/v/deep/b.tlp"}}, {}});
    root.children.push_back(signed_one);
    root.children.push_back({"reroror", "/p/r", {{"c", "/p/r/c.tlp"}}, {}});
    // The order is part of the check: a folder's own presets come before those of its subfolders,
    // and folders follow in the order of the tree. The presets of the root and of Other are left
    // out.
    EXPECT_EQ(gui::pick_candidates(root),
              (std::vector<std::filesystem::path>{"/p/v/a.tlp", "/p/v/deep/b.tlp", "/p/r/c.tlp"}));
    // Keeps only the first child, Other, so no collection is left and the candidates become the
    // whole library, the root's own preset first.
    root.children.erase(root.children.begin() + 1, root.children.end());
    EXPECT_EQ(gui::pick_candidates(root), (std::vector<std::filesystem::path>{"/p/root.tlp", "/p/Other/o.tlp"}));
}

TEST(TopBarDie, PickOnALibraryFixtureAndTheEmptyLibraryToast) {
    gui_test::EditorHome home;
    auto params = std::make_shared<params::TesseluneParams>();
    gui::GuiState state;
    state.prefs.dice_forge = false;
    // The library is still empty here, so the pick ends in a toast and picked_preset stays unset.
    gui::pick_random_preset(state, params, 5.0);
    ASSERT_TRUE(state.toast);
    EXPECT_EQ(state.toast->second, "No presets in the library to pick from \u2014 switch the die to FORGE in Options");
    EXPECT_FALSE(state.picked_preset);

    const std::filesystem::path lib = *paths::product("Presets");
    touch(lib / "\u2605 VESPERA" / "Aurora.tsl2");
    touch(lib / "\u2605 VESPERA" / "Nox.tsl2");
    touch(lib / "Mine" / "Scratch.tsl2");
    // Cleared so that the last check can show that none of the successful picks raised a toast.
    state.toast.reset();
    std::set<std::string> picked;
    // Two files qualify, and 40 even, independent draws would miss one of them with a chance of
    // only 1 in 2^39. Scratch lies outside the collection and must never come up.
    for (int i = 0; i < 40; ++i) {
        gui::pick_random_preset(state, params, 6.0);
        ASSERT_TRUE(state.picked_preset);
        picked.insert(state.picked_preset->first.filename().string());
    }
    // Picks may leave work running in the background; it has to be finished before the toast is
    // checked and the test's objects go away.
    state.workers.join_all();
    EXPECT_EQ(picked, (std::set<std::string>{"Aurora.tsl2", "Nox.tsl2"}));
    EXPECT_FALSE(state.toast);
}

// The whole editor strip drawn through the main layout, as an artefact.
struct BarEditor final : framework::Editor {
    framework::WindowSize window_size() const override { return {1180, 760}; }
    void window_resized(framework::WindowSize) override {}
    void window_opened(gui::Context& context) override { gui_theme::install_fonts(context); }
    void update(gui::Context& context) override {
        gui_theme::apply_style(context);
        // Only the top bar is filled in, so the other panels of the layout have nothing to draw.
        gui::LayoutPanels panels;
        panels.top_bar = [&](gui::Context& c, const gui::Rect& r) {
            gui::render_top_bar(c, r, setter, state, {params, &gpu, standalone});
        };
        gui::render_main_layout(context, plate_only, {}, panels, requested);
        // Done on every update, after the bar and before the about window, so the window finds no
        // images even if the bar has just loaded them.
        if (!with_textures) {
            state.tex_brand_symbol = {};
            state.tex_brand_wordmark = {};
        }
        gui::render_about_window(context, state);
    }
    void window_closed() override {}

    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
    audio::dsp::GpuData gpu;
    gui::GuiState state;
    RecordingParamSetter setter;
    bool standalone = true;
    bool with_textures = true;
    bool plate_only = false;
    std::optional<framework::WindowSize> requested;
};

// The host lives only in this call while the editor belongs to the caller, who can read its state
// afterwards. ASSERT cannot be used in a function that returns a value, so a failed start is
// recorded and gives an empty image, whose width of 0 then stops the caller's own ASSERT.
gui::ImageRgba run_editor(BarEditor& editor, int passes) {
    auto host = platform::HeadlessHost::create(editor, {1180.0f, 760.0f, 1.0f});
    if (!host) {
        ADD_FAILURE() << host.error();
        return {};
    }
    for (int i = 0; i < passes; ++i) {
        (*host)->advance_clock(1.0 / 60.0);
        (*host)->tick();
    }
    return (*host)->read_pixels();
}

// Nothing is clipped, so the rectangle has to lie inside the image; fractions of a point are cut
// off. An ASSERT in here ends only this function, and the calling test goes on.
void save_crop(const gui::ImageRgba& image, gui::Rect r, const std::string& name) {
    const auto x0 = static_cast<std::uint32_t>(r.min.x);
    const auto y0 = static_cast<std::uint32_t>(r.min.y);
    const auto w = static_cast<std::uint32_t>(r.width());
    const auto h = static_cast<std::uint32_t>(r.height());
    gui::ImageRgba crop;
    crop.width = w;
    crop.height = h;
    crop.pixels.resize(static_cast<std::size_t>(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        // Four bytes a pixel, rows without padding: in an image 1180 wide, column 10 of row 2
        // starts at (2 * 1180 + 10) * 4 = 9480.
        const std::size_t from = ((static_cast<std::size_t>(y0 + y) * image.width) + x0) * 4;
        std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(from), w * 4,
                    crop.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * w * 4));
    }
    const std::filesystem::path folder = TSL2_ARTEFACT_DIR;
    std::filesystem::create_directories(folder);
    const auto saved = platform::write_png((folder / name).string(), crop);
    ASSERT_TRUE(saved) << saved.error();
}

// Bright gold-ish pixels in a column range of the strip: something drawn.
int lit_pixels(const gui::ImageRgba& image, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
    int n = 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
            if (image.pixels[i] > 120 && image.pixels[i + 1] > 90) ++n;
        }
    }
    return n;
}

TEST(TopBarFrames, StandaloneAndPlugin) {
    gui_test::EditorHome home;
    const gui::Rect strip{{0.0f, 0.0f}, {1180.0f, 40.0f}};
    BarEditor standalone;
    standalone.state.loaded_preset = std::pair{std::filesystem::path("/x/Dawn Chorus.tlp"), std::string("Dawn Chorus")};
    standalone.state.preset_modified = true;
    standalone.state.prefs.bpm = 96.5f;
    const gui::ImageRgba a = run_editor(standalone, 6);
    ASSERT_EQ(a.width, 1180u);
    save_crop(a, strip, "top_bar_standalone.png");
    // Nobody touched the tempo box in this run: drawing the bar is enough to pass the stored tempo
    // on.
    EXPECT_FLOAT_EQ(standalone.gpu.manual_bpm.load(), 96.5f) << "the standalone's tempo reaches the engine";

    BarEditor plugin;
    plugin.standalone = false;
    plugin.gpu.tempo_bpm = 128.0f;
    const gui::ImageRgba b = run_editor(plugin, 6);
    ASSERT_EQ(b.width, 1180u);
    save_crop(b, strip, "top_bar_plugin.png");
    // The keyboard button stands right after the lever in the standalone
    // only: its outline lights the columns there.
    const gui::Rect lever = standalone.state.tour_targets[0].rect;
    const auto kx = static_cast<std::uint32_t>(lever.max.x + 8.0f);
    // Both frames are measured in the same 30 columns and compared with each other, so the test
    // needs no fixed count of lit pixels.
    EXPECT_GT(lit_pixels(a, kx, kx + 30, 8, 32), lit_pixels(b, kx, kx + 30, 8, 32));
}

// A 240-byte preset name, of two-byte letters among one-byte ones: cut in
// the room between the die and Save as, it leaves the symbol, the title, the
// lever, the keyboard button, Load and the die as a short name has them.
TEST(TopBarFrames, ALongPresetNameKeepsToItsOwnRoom) {
    gui_test::EditorHome home;
    std::string long_name;
    while (long_name.size() < 240) long_name += "Crépuscule d'été ";
    // Cuts to 240 bytes and then drops a lead byte left without its second half: é is C3 A9, and
    // C3 & C0 is C0 while A9 & C0 is 80. This phrase takes 20 bytes, so twelve copies make exactly
    // 240 and nothing is cut; another phrase may need it.
    while (long_name.size() > 240 || (static_cast<unsigned char>(long_name.back()) & 0xC0) == 0xC0) {
        long_name.pop_back();
    }
    for (const bool standalone : {true, false}) {
        const char* deliverable = standalone ? "standalone" : "plug-in";
        // Each call runs a new editor for the same six passes, so the clock and the turn of the
        // symbol agree between the images and the name is the only difference. The modified mark
        // is set even without a name for the same reason.
        const auto frame = [&](const std::optional<std::string>& name, gui::Rect& die_and_load) {
            BarEditor editor;
            editor.standalone = standalone;
            if (name) editor.state.loaded_preset = std::pair{std::filesystem::path("/x/p.tsl2"), *name};
            editor.state.preset_modified = true;
            const gui::ImageRgba image = run_editor(editor, 6);
            die_and_load = editor.state.tour_targets[3].rect;
            return std::pair{image, editor.state.tour_targets[0].rect};
        };
        gui::Rect no_name_load, short_load, long_load;
        // The frame without a name is the reference. There Load and the die stand directly before
        // Save as; a name pushes them to the left to make its room.
        const auto [bare, lever] = frame(std::nullopt, no_name_load);
        const auto [short_frame, short_lever] = frame(std::string("Dawn"), short_load);
        const auto [long_frame, long_lever] = frame(long_name, long_load);
        ASSERT_EQ(long_frame.width, 1180u);
        if (standalone) save_crop(long_frame, {{0.0f, 0.0f}, {1180.0f, 40.0f}}, "top_bar_long_name.png");

        // The left part: symbol, title, lever and, in the standalone, the
        // keyboard button 26 points wide after the lever.
        const float left_end = lever.max.x + (standalone ? 8.0f + 6.0f + 26.0f : 0.0f);
        ASSERT_GE(long_load.min.x, left_end) << deliverable << ": Load and the die right of " << left_end;
        // Counts the pixels of the strip's 40 rows whose red, green or blue differs at all; x1 is
        // exclusive and alpha is ignored.
        const auto changed_pixels = [](const gui::ImageRgba& a, const gui::ImageRgba& b, float x0, float x1) {
            int n = 0;
            for (std::uint32_t y = 0; y < 40; ++y) {
                for (auto x = static_cast<std::uint32_t>(x0); x < static_cast<std::uint32_t>(x1); ++x) {
                    const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 4;
                    n += a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] ||
                         a.pixels[i + 2] != b.pixels[i + 2];
                }
            }
            return n;
        };
        EXPECT_EQ(changed_pixels(bare, long_frame, 0.0f, left_end + 1.0f), 0) << deliverable << ": pixels changed left of Load";
        // Save as and what follows it stand where they stand without a name.
        const float save_as = no_name_load.max.x + 8.0f;
        EXPECT_EQ(changed_pixels(bare, long_frame, save_as, 1180.0f), 0) << deliverable << ": pixels changed from Save as on";

        // Load and the die look as beside a short name: no letters over them.
        ASSERT_EQ(long_load.width(), short_load.width());
        int over = 0;
        // Load stands at a different x in the two frames, so the columns are matched by their
        // distance dx from its left edge and not by their place in the image.
        for (int y = 8; y < 32; ++y) {
            for (int dx = 0; dx < static_cast<int>(long_load.width()); ++dx) {
                const std::size_t a = (static_cast<std::size_t>(y) * 1180 + static_cast<std::size_t>(long_load.min.x) + dx) * 4;
                const std::size_t b = (static_cast<std::size_t>(y) * 1180 + static_cast<std::size_t>(short_load.min.x) + dx) * 4;
                int d = 0;
                for (int c = 0; c < 3; ++c) d += std::abs(long_frame.pixels[a + c] - short_frame.pixels[b + c]);
                // d adds up three channels: a difference of 30 in each makes 90 and passes, 31 in
                // each makes 93 and counts. This leaves room for edges smoothed differently when
                // Load starts at another fraction of a pixel.
                over += d > 90;
            }
        }
        EXPECT_LE(over, 4) << deliverable << ": pixels of Load and the die differ from beside a short name";
        // The name is drawn in its room, cut rather than gone.
        EXPECT_GT(changed_pixels(bare, long_frame, long_load.max.x + 1.0f, save_as), 300) << deliverable;
    }
}

TEST(AboutWindow, WithAndWithoutTheBrandImages) {
    gui_test::EditorHome home;
    for (const bool textures : {true, false}) {
        BarEditor editor;
        editor.with_textures = textures;
        editor.state.about_open = true;
        const gui::ImageRgba image = run_editor(editor, 6);
        ASSERT_EQ(image.width, 1180u);
        if (textures) {
            EXPECT_TRUE(editor.state.tex_brand_symbol) << "the embedded symbol loads";
            save_crop(image, {{0.0f, 0.0f}, {700.0f, 420.0f}}, "about.png");
        } else {
            save_crop(image, {{0.0f, 0.0f}, {700.0f, 420.0f}}, "about_no_textures.png");
        }
        // The window must stay open through all six passes, also when it has no images to show.
        EXPECT_TRUE(editor.state.about_open);
    }
}

}  // namespace

namespace {

TEST(TopBarFrames, ResetClickedInTheWholeLayout) {
    gui_test::EditorHome home;
    BarEditor editor;
    editor.standalone = false;
    // The only parameter off its default, so the reset has exactly one gesture to make.
    editor.params->reverb_mix.set_normalized(0.9f);
    auto host = platform::HeadlessHost::create(editor, {1180.0f, 760.0f, 1.0f});
    ASSERT_TRUE(host) << host.error();
    const auto tick = [&](int n) {
        for (int i = 0; i < n; ++i) {
            (*host)->advance_clock(1.0 / 60.0);
            (*host)->tick();
        }
    };
    // The first ticks let the row settle. The pointer then goes to a fixed place, (993, 20), which
    // hits Reset only as long as the bar's right-hand buttons keep their widths.
    tick(4);
    (*host)->pointer_move(993.0f, 20.0f);
    tick(2);
    (*host)->pointer_button(993.0f, 20.0f, gui::PointerButton::Primary, true);
    tick(2);
    (*host)->pointer_button(993.0f, 20.0f, gui::PointerButton::Primary, false);
    tick(2);
    // Shows that the click reached the button through the whole layout, with nothing drawn over it
    // taking the press.
    EXPECT_EQ(editor.setter.gestures().size(), 1u);
    EXPECT_EQ(editor.params->reverb_mix.normalized(), editor.params->reverb_mix.default_normalized());
}

}  // namespace

namespace {

// With its image loaded the symbol asks for no frames of its own, so a
// settled bar asks for none; it turns on a frame drawn for another reason.
TEST(TopBarFrames, SettledBarAsksForNoFrameAndTheSymbolTurnsOnOthers) {
    gui_test::EditorHome home;
    BarEditor editor;
    auto host = platform::HeadlessHost::create(editor, {1180.0f, 760.0f, 1.0f});
    ASSERT_TRUE(host) << host.error();
    // The symbol's square, 10 + 2 points in from the bar's corner.
    const auto symbol_pixels = [&] {
        // Copies 16 rows of 16 pixels from (34, 12), 64 bytes a row, so the result stays
        // comparable after later frames.
        const gui::ImageRgba image = (*host)->read_pixels();
        std::vector<std::uint8_t> square;
        for (std::uint32_t y = 12; y < 28; ++y) {
            const auto row = image.pixels.begin() + static_cast<std::ptrdiff_t>((y * image.width + 34) * 4);
            square.insert(square.end(), row, row + 16 * 4);
        }
        return square;
    };
    // Eight passes give the image time to load and the layout time to settle; before that the bar
    // may still ask for frames.
    for (int i = 0; i < 8; ++i) {
        (*host)->advance_clock(1.0 / 60.0);
        (*host)->tick();
    }
    ASSERT_TRUE(editor.state.tex_brand_symbol) << "the embedded symbol loads";
    EXPECT_FALSE((*host)->repaint_after_s().has_value())
        << "asks for a frame in " << (*host)->repaint_after_s().value_or(0.0) << " s";
    const std::vector<std::uint8_t> at_rest = symbol_pixels();

    (*host)->advance_clock(10.0);
    (*host)->tick();
    // Asked again after the late frame: turning the symbol must not have started a chain of
    // repaints.
    EXPECT_FALSE((*host)->repaint_after_s().has_value());
    EXPECT_NE(symbol_pixels(), at_rest) << "turned by 15 degrees on a frame drawn 10 s later";
}

}  // namespace
