// The wave browsers driven through the frame's steps with the pointer: a
// pick goes through the import worker to the engine, a pack pick stores its
// package reference, a file already in a slot switches without a worker,
// two quick picks claim two slots, the LFO's shapes and chaos modes send
// what they must, and an AIFF pick changes nothing.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "framework/editor.h"
#include "gui/library/wt_browser.h"
#include "gui_theme/theme.h"
#include "platform/headless_host.h"
#include "gui/library/preset_library.h"
#include "gui/library/wt_library.h"
#include "library_fixture.h"
#include "../shell/frame_rig.h"

namespace {

namespace fs = std::filesystem;
using Msg = audio::state::MetaTuningMessage;

struct BrowserRig {
    gui_test::FrameRig rig;
    ovp_test::TempDir tmp;
    std::unique_ptr<gui::ScopedWtSources> sources;
    enum class Kind { Osc, Lfo } kind = Kind::Osc;
    std::size_t index = 0;
    bool picked = false;

    BrowserRig() {
        const fs::path user = tmp.path() / "Wavetables";
        for (const char* f : {"Solo.wav", "Duo.wav", "Pads/Glass.wav"}) library_test::touch(user / f, library_test::square_wav(4096));
        const fs::path packs = tmp.path() / "Packages";
        fs::create_directories(packs);
        library_test::signed_pack(packs, "reeds.ovp", "orvenmark.reeds", "Reeds",
                                  {{"Oboe/Reed.wav", library_test::square_wav(2048)}, {"Horn.aiff", "FORM"}});
        sources = std::make_unique<gui::ScopedWtSources>(
            gui::WtSources{user, std::nullopt, ovp::InPlaceSetup{{packs}, {ovp_test::keys().trusted.public_hex}}});
        rig.state->reload_osc_edit(false);
    }
    framework::Param& shape() { return rig.params().lfo1_shape; }
    // The LFO's mode as a reload brings it.
    void set_lfo_mode(std::uint8_t mode) {
        rig.params().state.with_write([&](audio::state::TesseluneState& s) { s.lfo_mode[0] = mode; });
        rig.params().state_revision.fetch_add(1);
        frame();
        rig.sent();
    }
    gui::FullOutput frame(gui::RawInput input = {}) {
        rig.time += 1.0 / 60.0;
        input.time_s = rig.time;
        input.screen_size_points = {400.0f, 600.0f};
        return rig.context.run(input, [&](gui::Context& c) {
            gui::run_frame_steps(c, rig.setter, *rig.state, rig.shared);
            ImGui::SetNextWindowPos({0.0f, 0.0f});
            gui::wave_popup_constraints();
            ImGui::Begin("##wave_popup", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
            if (kind == Kind::Osc) {
                picked = gui::wt_browser_ui(c, *rig.state, rig.shared.params, *rig.shared.ring, index, false, false) || picked;
            } else {
                picked = gui::lfo_wave_browser_ui(c, *rig.state, rig.shared.params, rig.setter, *rig.shared.ring, index,
                                                  shape()) || picked;
            }
            ImGui::End();
        });
    }
    static gui::RawInput pointer(ImVec2 at, std::optional<bool> pressed = std::nullopt) {
        gui::RawInput input;
        gui::InputEvent e;
        e.type = gui::InputEvent::Type::PointerMoved;
        e.pos = at;
        input.events.push_back(e);
        if (pressed) {
            e.type = gui::InputEvent::Type::PointerButton;
            e.pressed = *pressed;
            input.events.push_back(e);
        }
        return input;
    }
    // The hoverable controls below the search row, from the top, one point each.
    std::vector<ImVec2> controls() {
        frame();
        frame();
        std::vector<ImVec2> out;
        ImGuiID last = 0;
        for (float y = 2.0f; y < 400.0f; y += 2.0f) {
            frame(pointer({60.0f, y}));
            rig.context.make_current();
            const ImGuiID id = ImGui::GetCurrentContext()->HoveredIdPreviousFrame;
            if (id != 0 && id != last && y > 28.0f) out.push_back({60.0f, y + 2.0f});
            last = id;
        }
        frame(pointer({390.0f, 590.0f}));
        return out;
    }
    void click(ImVec2 at) {
        frame(pointer(at));
        frame(pointer(at, true));
        frame(pointer(at, false));
    }
    // Searches for `query` and clicks the `n`-th control below the search row.
    void pick(const std::string& query, std::size_t n = 0) {
        rig.state->wt_search = query;
        const auto points = controls();
        ASSERT_GT(points.size(), n) << query;
        picked = false;
        click(points[n]);
    }
    // Lets the workers finish and the frames take their results.
    void settle() {
        rig.state->workers.join_all();
        for (int i = 0; i < 4; ++i) {
            frame();
            rig.state->workers.join_all();
        }
    }
};

template <class T>
std::size_t count(const std::vector<Msg>& msgs) {
    return static_cast<std::size_t>(std::count_if(msgs.begin(), msgs.end(), [](const Msg& m) { return std::holds_alternative<T>(m.payload); }));
}

TEST(WaveBrowserRig, LibraryPickReachesTheEngineAndAHeldFileSwitchesAtOnce) {
    ASSERT_FALSE(ovp_test::keys().trusted.public_hex.empty());
    BrowserRig b;
    b.pick("solo");
    EXPECT_TRUE(b.picked);
    b.settle();
    const auto sent = b.rig.sent();
    EXPECT_EQ(b.rig.state->engine.quick[0].wavetable_idx, 4u);
    EXPECT_EQ(b.rig.state->engine.custom_wavetable_paths[0], "Solo.wav");
    EXPECT_EQ(b.rig.state->engine.custom_wavetable_names[0], "Solo");
    EXPECT_GE(count<Msg::ReloadFullState>(sent), 1u);
    EXPECT_GE(count<Msg::SetOscWavetable>(sent), 1u);
    EXPECT_GE(count<Msg::SetQuick>(sent), 1u);

    // Oscillator 2 picks the same file: slot 5 is not taken, no worker runs.
    b.index = 1;
    b.pick("solo");
    EXPECT_EQ(b.rig.state->workers.running(), 0u);
    EXPECT_EQ(b.rig.state->osc_edit[1].wavetable_idx, 4u);
    EXPECT_EQ(b.rig.state->wt_slots_in_flight, 0u);
}

TEST(WaveBrowserRig, PackPicksStoreTheirReferenceAndAiffChangesNothing) {
    BrowserRig b;
    b.pick("reed", 1);  // the package's header, then its file
    b.settle();
    EXPECT_EQ(b.rig.state->engine.custom_wavetable_paths[0], "pack:orvenmark.reeds/Oboe/Reed.wav");
    b.rig.sent();

    const std::string before = b.rig.state->engine.custom_wavetable_paths[0].value_or("");
    b.pick("horn", 1);
    EXPECT_TRUE(b.picked);
    const gui::GuiState& st = *b.rig.state;
    EXPECT_EQ(st.toast_request ? *st.toast_request : st.toast ? st.toast->second : std::string("(none)"),
              "Import wavetable (browser) failed: not a WAV file")
        << "the window says why nothing changes";
    b.settle();
    EXPECT_EQ(b.rig.state->engine.custom_wavetable_paths[0].value_or(""), before);
    EXPECT_EQ(b.rig.state->wt_slots_in_flight, 0u);
    EXPECT_TRUE(b.rig.sent().empty());
}

TEST(WaveBrowserRig, TwoQuickPicksClaimTwoSlots) {
    BrowserRig b;
    b.rig.state->wt_search = "o";  // NOISE, then the files Duo and Solo
    const auto points = b.controls();
    ASSERT_GE(points.size(), 3u);
    // The second pick comes while the first table is still loading: the
    // shared record is held for reading, so the first worker cannot store
    // its table, however fast it reads the file.
    b.rig.params().state.with_read([&](const audio::state::TesseluneState&) {
        b.click(points[1]);
        b.click(points[2]);
        EXPECT_EQ(b.rig.state->wt_slots_in_flight, 0b11u);
        EXPECT_EQ(b.rig.state->pending_wt_assign[0], 0u);
        EXPECT_EQ(b.rig.state->pending_wt_assign[1], 0u);
    });
    b.settle();
    EXPECT_TRUE(b.rig.state->engine.custom_wavetables[0]);
    EXPECT_TRUE(b.rig.state->engine.custom_wavetables[1]);
    EXPECT_NE(b.rig.state->engine.custom_wavetable_paths[0], b.rig.state->engine.custom_wavetable_paths[1]);
}

TEST(WaveBrowserRig, LfoShapesChaosAndFiles) {
    BrowserRig b;
    b.kind = BrowserRig::Kind::Lfo;
    b.set_lfo_mode(3);  // LORENZ
    b.pick("triangle");
    EXPECT_TRUE(b.picked);
    const auto gestures = b.rig.setter.gestures();
    ASSERT_EQ(gestures.size(), 1u);
    EXPECT_EQ(gestures[0].param, &b.shape());
    EXPECT_FLOAT_EQ(gestures[0].value, 0.25f);
    auto sent = b.rig.sent();
    ASSERT_EQ(count<Msg::SetLfoMode>(sent), 1u);
    for (const Msg& m : sent) {
        if (const auto* mode = std::get_if<Msg::SetLfoMode>(&m.payload)) {
            EXPECT_EQ(mode->mode, 0);
        }
    }

    // The active chaos mode sends nothing but still counts as a pick.
    b.set_lfo_mode(2);
    b.rig.setter.calls.clear();
    b.pick("perlin");
    EXPECT_TRUE(b.picked);
    EXPECT_EQ(count<Msg::SetLfoMode>(b.rig.sent()), 0u);
    EXPECT_TRUE(b.rig.setter.calls.empty());

    // A file: the table arrives, mode 4 and the table are sent.
    b.pick("duo");
    b.settle();
    sent = b.rig.sent();
    EXPECT_EQ(b.rig.state->engine.lfo_mode[0], 4);
    EXPECT_EQ(b.rig.state->engine.lfo_wavetable_paths[0], "Duo.wav");
    bool mode4 = false;
    for (const Msg& m : sent) {
        if (const auto* mode = std::get_if<Msg::SetLfoMode>(&m.payload)) mode4 = mode4 || (mode->lfo == 0 && mode->mode == 4);
    }
    EXPECT_TRUE(mode4);
    EXPECT_GE(count<Msg::SetLfoWavetable>(sent), 1u);
}

TEST(WaveTrackRig, OscillatorAndLfoSteps) {
    BrowserRig b;
    b.frame();
    gui::GuiState& s = *b.rig.state;
    auto& ring = *b.rig.shared.ring;
    // Track: Duo, Solo, Pads/Glass, then the package's Reed (its AIFF is not on it).
    ASSERT_EQ(gui::wave_track_files(s).size(), 4u);
    gui::osc_wave_track_step(s, b.rig.shared.params, ring, 0, -1, false, false);
    b.settle();
    EXPECT_EQ(s.engine.quick[0].wavetable_idx, 4u);
    EXPECT_EQ(s.engine.custom_wavetable_paths[0], "pack:orvenmark.reeds/Oboe/Reed.wav");
    // From the last file a step forward wraps to SINE, and back from SINE to the last file again.
    gui::osc_wave_track_step(s, b.rig.shared.params, ring, 0, 1, false, false);
    EXPECT_EQ(s.osc_edit[0].wavetable_idx, 0u);
    gui::osc_wave_track_step(s, b.rig.shared.params, ring, 0, 4, false, false);
    EXPECT_EQ(s.osc_edit[0].wavetable_idx, 8u);  // SINE + 4 is NOISE
    gui::osc_wave_track_step(s, b.rig.shared.params, ring, 0, 1, false, false);
    b.settle();
    EXPECT_EQ(s.engine.custom_wavetable_paths[s.osc_edit[0].wavetable_idx - 4], "Duo.wav");

    // LFO on S&H steps to DRUNK without touching the shape; DRUNK steps back to S&H.
    b.rig.setter.set_with_gesture(b.shape(), 1.0f);
    b.rig.setter.calls.clear();
    b.rig.sent();
    gui::lfo_wave_track_step(s, b.rig.shared.params, b.rig.setter, ring, 0, 1, b.shape());
    EXPECT_EQ(s.engine.lfo_mode[0], 1);
    EXPECT_TRUE(b.rig.setter.calls.empty());
    EXPECT_EQ(count<Msg::SetLfoMode>(b.rig.sent()), 1u);
    gui::lfo_wave_track_step(s, b.rig.shared.params, b.rig.setter, ring, 0, -1, b.shape());
    EXPECT_EQ(s.engine.lfo_mode[0], 0);
    ASSERT_EQ(b.rig.setter.gestures().size(), 1u);
    EXPECT_FLOAT_EQ(b.rig.setter.gestures()[0].value, 1.0f);
    EXPECT_EQ(count<Msg::SetLfoMode>(b.rig.sent()), 1u);
}

struct PopupEditor final : framework::Editor {
    framework::WindowSize window_size() const override { return {260, 420}; }
    void window_resized(framework::WindowSize) override {}
    void window_opened(gui::Context& context) override { gui_theme::install_fonts(context); }
    void update(gui::Context& context) override {
        gui_theme::apply_style(context);
        ImGui::SetNextWindowPos({10.0f, 10.0f});
        gui::wave_popup_constraints();
        ImGui::Begin("##wave_popup_frame", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
        if (lfo) {
            gui::lfo_wave_browser_ui(context, *b->rig.state, b->rig.shared.params, b->rig.setter, *b->rig.shared.ring, 0,
                                     b->shape());
        } else {
            gui::wt_browser_ui(context, *b->rig.state, b->rig.shared.params, *b->rig.shared.ring, 0, false, false);
        }
        ImGui::End();
    }
    void window_closed() override {}
    BrowserRig* b = nullptr;
    bool lfo = false;
};

TEST(WaveBrowserFrames, OscillatorAndLfoPopups) {
    BrowserRig b;
    b.frame();
    for (const bool lfo : {false, true}) {
        PopupEditor editor;
        editor.b = &b;
        editor.lfo = lfo;
        b.rig.state->wt_search = lfo ? "" : "sq";
        b.rig.state->engine.lfo_mode[0] = 3;
        auto host = platform::HeadlessHost::create(editor, {260.0f, 420.0f, 1.0f});
        ASSERT_TRUE(host) << host.error();
        for (int i = 0; i < 4; ++i) {
            (*host)->advance_clock(1.0 / 60.0);
            (*host)->tick();
        }
        const fs::path folder = TSL2_ARTEFACT_DIR;
        fs::create_directories(folder);
        const auto saved = (*host)->save_png((folder / (lfo ? "wt_browser_lfo.png" : "wt_browser_osc.png")).string());
        EXPECT_TRUE(saved) << (saved ? "" : saved.error());
    }
}

// Without the factory tables both browsers end their list with a line naming
// the package folders searched; with them, the line is gone.
TEST(WaveBrowserRig, MissingFactoryTablesAreToldWithTheFoldersSearched) {
    for (const BrowserRig::Kind kind : {BrowserRig::Kind::Osc, BrowserRig::Kind::Lfo}) {
        BrowserRig b;
        b.kind = kind;
        const auto popup_height = [&] {
            b.frame();
            b.frame();
            b.rig.context.make_current();
            // The scrolled list's whole content, however much of it shows.
            float height = 0.0f;
            for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
                if (w->ParentWindow != nullptr && std::string(w->ParentWindow->Name) == "##wave_popup") {
                    height = std::max(height, w->ContentSize.y);
                }
            }
            return height;
        };
        const float with_note = popup_height();
        const fs::path packs = b.tmp.path() / "Packages";
        EXPECT_EQ(gui::wt_factory_note(*b.rig.state), gui::factory_missing_text("wavetables", {packs}));

        const fs::path factory = b.tmp.path() / "factory";
        library_test::touch(factory / "Basic" / "Saw.wav", library_test::square_wav(2048));
        b.sources.reset();
        b.sources = std::make_unique<gui::ScopedWtSources>(gui::WtSources{
            b.tmp.path() / "Wavetables", factory, ovp::InPlaceSetup{{packs}, {ovp_test::keys().trusted.public_hex}}});
        gui::drop_wt_caches(*b.rig.state);
        const float without_note = popup_height();
        EXPECT_EQ(gui::wt_factory_note(*b.rig.state), std::nullopt);
        // The factory folder adds a row; the note took more than that.
        EXPECT_LT(without_note, with_note);
    }
}

}  // namespace
