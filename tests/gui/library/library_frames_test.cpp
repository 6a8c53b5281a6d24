// The Bibliotheca page drawn headless on the right panel and driven with
// the pointer: the frames kept as artefacts, row clicks, a double-click
// load, a drag that moves a file, an occupied drop answered with OVERWRITE,
// and the metadata editor renaming a file.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/panel_window_editor.h"
#include "framework/editor.h"
#include "gui/codex/right_panel.h"
#include "gui/context.h"
#include "gui/library/library_jobs.h"
#include "gui/library/missing_modal.h"
#include "gui/library/preset_library.h"
#include "gui/presets/preset_actions.h"
#include "gui/presets/save_window.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"
#include "library_fixture.h"
#include "ovp/in_place.h"
#include "ovp/receipts.h"
#include "paths/paths.h"
#include "platform/headless_host.h"
#include "preset/load.h"
#include "preset/save.h"
#include "support/alloc_counter.h"
#include "support/recording_param_setter.h"
#include "support/scratch.h"
#include "gui/text_contrast.h"

namespace {

namespace fs = std::filesystem;

struct LibraryEditor final : gui_test::PanelWindowEditor {
    LibraryEditor() : PanelWindowEditor({300, 640}, ImVec2{6.0f, 6.0f}) {}
    void draw(gui::Context& context) override {
        const gui::Rect area{{0.0f, 0.0f}, context.screen_size()};
        gui::render_right_panel(context, area, setter, *state, params, ring, false, false, {});
    }
    void after(gui::Context& context) override {
        gui::missing_content_frame_step(context, *state, *params);
        gui::render_save_window(context, *state, params);
        // Where the two columns were laid out, for the pointer.
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            const std::string name = w->Name;
            if (name.find("##library_groups") != std::string::npos) {
                groups = w->Pos;
                groups_scroll = w->ScrollbarY;
                groups_right = w->DC.CursorMaxPos.x;
                groups_visible_right = w->InnerClipRect.Max.x;
            }
            if (name.find("##library_entries") != std::string::npos) {
                entries = w->Pos;
                entries_right = w->InnerClipRect.Max.x;
            }
        }
        spacing = ImGui::GetStyle().ItemSpacing.y;
    }

    std::unique_ptr<gui::GuiState> state;
    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
    test_support::RecordingParamSetter setter;
    audio::state::MetaTuningQueue ring;
    ImVec2 groups{};
    bool groups_scroll = false;
    float groups_right = 0.0f;          // the right end of the widest group row
    float groups_visible_right = 0.0f;  // where the scroll bar begins, when there is one
    ImVec2 entries{};
    float entries_right = 0.0f;  // where the rows' clip ends
    float spacing = 4.0f;
};

class LibraryFrames : public ::testing::Test {
protected:
    void SetUp() override {
        presets = *paths::product("Presets");
        for (const char* p : {"Init.tsl2", "Pads/Warm Pad.tsl2", "Pads/Glass.tsl2", "Bass/Sub.tsl2", "\u2605 Live/Show.tsl2"}) {
            save(p);
        }
        // One embedded thumbnail and one ".png" sibling.
        std::vector<std::uint8_t> rgb(64 * 64 * 3);
        for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
        ASSERT_TRUE(preset::embed_thumb(presets / "Pads/Glass.tsl2", gui::encode_rgb_png(rgb, 64, 64)));
        for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 220;
        library_test::touch(presets / "Pads/Warm Pad.png", [&] {
            const auto png = gui::encode_rgb_png(rgb, 64, 64);
            return std::string(png.begin(), png.end());
        }());
        // NAVY for the frames kept, AUREO for the one named after it.
        gui_theme::THEME_ACTIVE.store(1);
        editor.state = std::make_unique<gui::GuiState>();
        editor.state->right_tab = 1;
        auto made = platform::HeadlessHost::create(editor, {300.0f, 640.0f, 1.0f});
        ASSERT_TRUE(made) << made.error();
        host = std::move(*made);
        tick();
    }
    void TearDown() override { gui_theme::THEME_ACTIVE.store(0); }
    void save(const std::string& rel, const std::string& category = "") {
        fs::create_directories((presets / rel).parent_path());
        preset::PresetMeta meta;
        meta.name = fs::path(rel).stem().string();
        meta.category = category;
        meta.author = "Tess";
        meta.tags = {"warm", "soft"};
        ASSERT_TRUE(preset::save(audio::state::TesseluneState{}, std::nullopt, std::nullopt, std::nullopt, presets / rel, meta));
    }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            host->advance_clock(1.0 / 60.0);
            host->tick();
        }
    }
    ImVec2 group_row(std::size_t i) const {
        return {editor.groups.x + 30.0f, editor.groups.y + 9.0f + static_cast<float>(i) * (18.0f + editor.spacing)};
    }
    ImVec2 entry_row(std::size_t i) const {
        return {editor.entries.x + 30.0f, editor.entries.y + 8.0f + static_cast<float>(i) * (16.0f + editor.spacing)};
    }
    void click(ImVec2 at, int clicks = 1) {
        host->pointer_move(at.x, at.y);
        tick();
        for (int c = 0; c < clicks; ++c) {
            host->pointer_button(at.x, at.y, gui::PointerButton::Primary, true);
            tick();
            host->pointer_button(at.x, at.y, gui::PointerButton::Primary, false);
            tick();
        }
        tick();
    }
    void drag(ImVec2 from, ImVec2 to) {
        host->pointer_move(from.x, from.y);
        tick();
        host->pointer_button(from.x, from.y, gui::PointerButton::Primary, true);
        tick();
        for (int s = 1; s <= 4; ++s) {
            const float t = static_cast<float>(s) / 4.0f;
            host->pointer_move(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
            tick();
        }
        host->pointer_button(to.x, to.y, gui::PointerButton::Primary, false);
        tick(2);
    }
    void keep(const char* name) {
        const fs::path folder = TSL2_ARTEFACT_DIR;
        fs::create_directories(folder);
        if (auto saved = host->save_png((folder / name).string()); !saved) ADD_FAILURE() << saved.error();
    }

    gui_test::EditorHome home;
    fs::path presets;
    LibraryEditor editor;
    std::unique_ptr<platform::HeadlessHost> host;
};

// Rows: "✦ ALL", "★ Live", "· Presets ·", "Bass", "Pads".
TEST_F(LibraryFrames, RowsSelectLoadAndFeedSave) {
    gui::GuiState& s = *editor.state;
    click(group_row(4));
    EXPECT_EQ(s.library_folder, "Pads");
    EXPECT_TRUE(s.library_pick);
    click(entry_row(0));
    ASSERT_TRUE(s.picked_preset);
    EXPECT_EQ(s.picked_preset->first, presets / "Pads/Glass.tsl2");
    tick(2);
    keep("library_folders_list.png");

    gui_theme::THEME_ACTIVE.store(0);
    tick(2);
    keep("library_aureo.png");
    gui_theme::THEME_ACTIVE.store(1);

    // SAVE proposes the picked group's folder.
    s.save_open = true;
    tick(2);
    EXPECT_EQ(s.save_folder, "Pads");
    s.save_open = false;
    tick();

    // A double click loads it: the worker applies it and the frame names it.
    click(entry_row(1), 2);
    s.workers.join_all();
    auto loaded = s.mailboxes->preset_loaded.take();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->path, presets / "Pads/Warm Pad.tsl2");

    // Searching narrows the rows to those holding a match.
    s.library_search = "sub";
    tick(2);
    EXPECT_EQ(s.library_folder, "\u00b7 ALL \u00b7");
}

// A large library (20,000 presets in 100 folders): a key typed in the search
// box, or taken back, costs the pass about what a quiet frame costs. The
// rows were built again, every name lower-cased and every matching preset
// drawn, at each key: hundreds of milliseconds a key at 100,000 presets.
TEST_F(LibraryFrames, AKeyInTheSearchCostsLittleInALargeLibrary) {
    for (int f = 0; f < 100; ++f) {
        const fs::path folder = presets / ("Folder " + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < 200; ++i) {
            library_test::touch(folder / ("Evolving warm pad number " + std::to_string(f * 200 + i) + ".tsl2"), "");
        }
    }
    gui::GuiState& s = *editor.state;
    gui::drop_preset_scans(s);
    tick(3);
    ASSERT_EQ(gui::build_group_rows(s).rows->front().presets.size(), 20005u);
    const auto allocations = [&] {
        const std::size_t before = test_support::thread_alloc_count().allocations;
        tick();
        return test_support::thread_alloc_count().allocations - before;
    };
    const std::size_t quiet = allocations();
    // Each search, typed or taken back, matches thousands: all but "q".
    for (const char* search : {"e", "ev", "evo", "evolving warm pad number 1", "ev", "q", "", "pad"}) {
        SCOPED_TRACE(search);
        s.library_search = search;
        const std::size_t key = allocations();
        EXPECT_LT(key, quiet + 2000) << "a quiet frame makes " << quiet;
        EXPECT_LT(allocations(), quiet + 200) << "the frame after the key";
    }
    tick();
    keep("library_large_search.png");
}

TEST_F(LibraryFrames, GroupCountsStayClearOfTheScrollBar) {
    for (int i = 0; i < 40; ++i) save("Folder " + std::to_string(100 + i) + "/One.tsl2");
    editor.state->preset_tree_cache.reset();
    tick(3);
    ASSERT_TRUE(editor.groups_scroll) << "enough folders for a scroll bar";
    EXPECT_LE(editor.groups_right, editor.groups_visible_right + 0.5f) << "a row runs under the scroll bar";
    keep("library_groups_scrolled.png");
}

// Each folder's count in its badge at the row's right end, in both
// palettes: digits as tall as the folder names' (5 rows of ink at this
// size, 4 before) and at least 4.5:1 against the badge, measured on the frame.
TEST_F(LibraryFrames, GroupCountsAreLegible) {
    for (const std::uint8_t theme : {0, 1}) {
        gui_theme::THEME_ACTIVE.store(theme);
        tick(2);
        keep(theme == 1 ? "library_counts_navy.png" : "library_counts_aureo.png");
        const gui::ImageRgba image = host->read_pixels();
        // "Bass" and "Pads", neither selected: one preset and two.
        for (const std::size_t row : {3u, 4u}) {
            const ImVec2 centre = group_row(row);
            const int right = static_cast<int>(editor.groups_right);
            const int y = static_cast<int>(centre.y);
            const gui_test::TextMeasure m = gui_test::measure_text(image, right - 11, right - 1, y - 6, y + 6);
            const std::string name = std::string(theme == 1 ? "navy" : "aureo") + " row " + std::to_string(row);
            ASSERT_GT(m.ink_pixels, 0) << name << ": the count is drawn";
            EXPECT_GE(m.ink_rows, 5) << name << ": the digit's height";
            EXPECT_GE(m.contrast, 4.5) << name;
        }
    }
}

// A preset name longer than its row ends in "…", as the top bar cuts one,
// not through a letter at the row's edge: the row's last five inked
// columns are the ellipsis's dots, two rows at most, low on the line; a
// letter cut there is as tall as the text. In both palettes.
TEST_F(LibraryFrames, ALongPresetNameEndsInAnEllipsis) {
    save("Pads/Wide Warm Waves Wander Where Winds Whisper Westward.tsl2");
    editor.state->preset_tree_cache.reset();
    tick(3);
    click(group_row(4));  // Pads: Glass, Warm Pad, then the long one
    for (const std::uint8_t theme : {0, 1}) {
        gui_theme::THEME_ACTIVE.store(theme);
        tick(2);
        keep(theme == 1 ? "library_long_name_navy.png" : "library_long_name_aureo.png");
        const gui::ImageRgba image = host->read_pixels();
        const auto bright = [&](int x, int y) {
            const std::size_t i = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
            return static_cast<int>(std::max({image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]}));
        };
        const int y0 = static_cast<int>(entry_row(2).y) - 8, y1 = y0 + 16;
        const int x0 = static_cast<int>(editor.entries.x), x1 = static_cast<int>(editor.entries_right);
        const int fill = bright(x0 + 1, y0 + 1);
        const auto inked = [&](int x, int y) { return bright(x, y) > fill + 30; };
        int text_top = y1, last = -1;
        for (int x = x0; x < x1; ++x) {
            for (int y = y0; y < y1; ++y) {
                if (!inked(x, y)) continue;
                text_top = std::min(text_top, y);
                last = x;
            }
        }
        const char* palette = theme == 1 ? "navy" : "aureo";
        ASSERT_GT(last, x0 + 100) << palette << ": the name is drawn";
        int top = y1, bottom = y0 - 1;
        for (int x = last - 4; x <= last; ++x) {
            for (int y = y0; y < y1; ++y) {
                if (!inked(x, y)) continue;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        EXPECT_LE(bottom - top + 1, 2) << palette << ": the rows of the last five inked columns, to x " << last;
        EXPECT_GE(top, text_top + 3) << palette << ": they sit low on the line";
    }
}

TEST_F(LibraryFrames, DragsMoveFilesAndOccupiedDropsAsk) {
    gui::GuiState& s = *editor.state;
    save("Bass/Zed.tsl2");  // listed after Sub: the drag carries the row it began on
    s.preset_tree_cache.reset();
    tick(2);
    click(group_row(3));  // Bass
    ASSERT_EQ(s.library_folder, "Bass");
    drag(entry_row(0), group_row(4));  // Sub onto Pads
    EXPECT_TRUE(fs::exists(presets / "Pads/Sub.tsl2"));
    EXPECT_FALSE(fs::exists(presets / "Bass/Sub.tsl2"));
    EXPECT_TRUE(fs::exists(presets / "Bass/Zed.tsl2"));

    // An occupied destination asks first.
    save("Bass/Glass.tsl2");
    s.preset_tree_cache.reset();
    tick(2);
    click(group_row(3));
    drag(entry_row(0), group_row(4));  // Glass onto Pads, where Glass lies
    ASSERT_TRUE(s.library_pending_move);
    tick(2);
    keep("library_move_confirm.png");
    s.library_pending_move.reset();
}

// Two names that differ only in a byte that is not UTF-8 look alike on
// screen; the drag still carries the row it began on.
TEST_F(LibraryFrames, ADragCarriesItsOwnRowWhenNamesDifferInAnInvalidByte) {
    gui::GuiState& s = *editor.state;
    const std::vector<fs::path> twins{presets / "Bass" / "Caf\xe9.tsl2", presets / "Bass" / "Caf\xe8.tsl2"};
    for (const fs::path& twin : twins) {
        preset::PresetMeta meta;
        meta.name = "Cafe";
        ASSERT_TRUE(preset::save(audio::state::TesseluneState{}, std::nullopt, std::nullopt, std::nullopt, twin, meta));
    }
    for (const bool grid : {false, true}) {
        SCOPED_TRACE(grid ? "tiles" : "rows");
        s.prefs.library_grid = grid;
        s.preset_tree_cache.reset();
        tick(2);
        click(group_row(3));  // Bass
        ASSERT_EQ(s.library_folder, "Bass");
        const auto shared_rows = gui::build_group_rows(s).rows;
        const auto& rows = *shared_rows;
        const auto bass = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.key == "Bass"; });
        ASSERT_NE(bass, rows.end());
        ASSERT_GE(bass->presets.size(), 2u);
        const fs::path first = bass->presets[0].second;
        ASSERT_TRUE(first == twins[0] || first == twins[1]) << "the look-alikes come first";
        const fs::path other = first == twins[0] ? twins[1] : twins[0];
        const ImVec2 at = grid ? ImVec2{editor.entries.x + 40.0f, editor.entries.y + 30.0f} : entry_row(0);
        drag(at, group_row(4));  // onto Pads
        EXPECT_TRUE(fs::exists(presets / "Pads" / first.filename())) << "the dragged file moved";
        EXPECT_TRUE(fs::exists(other)) << "its look-alike stayed";
        // Back for the next pass.
        fs::rename(presets / "Pads" / first.filename(), first);
    }
    s.prefs.library_grid = false;
}

TEST_F(LibraryFrames, GridAndMetadataEditor) {
    gui::GuiState& s = *editor.state;
    s.library_by_category = true;
    s.prefs.library_grid = true;
    tick();
    s.workers.join_all();  // the category scan runs on a worker
    tick(12);
    s.workers.join_all();  // the pictures are decoded on a worker too
    tick(2);
    keep("library_categories_grid.png");
    EXPECT_EQ(s.thumb_cache.size(), 5u);
    std::size_t with_picture = 0;
    for (const auto& [path, tex] : s.thumb_cache) with_picture += tex ? 1 : 0;
    EXPECT_EQ(with_picture, 2u);

    s.library_by_category = false;
    s.prefs.library_grid = false;
    gui::select_preset(s, presets / "Init.tsl2");
    s.meta_edit = std::make_shared<gui::MetaEditState>(gui::open_meta_edit(presets / "Init.tsl2"));
    save("Taken.tsl2");
    s.meta_edit->file = "Taken";
    *s.meta_edit = *s.meta_edit;
    const gui::MetaSaveOutcome out = gui::save_meta_edit(*s.meta_edit, presets);
    EXPECT_FALSE(out.saved);
    tick(3);
    keep("library_meta_editor.png");
}

TEST_F(LibraryFrames, AGridFillsFourThumbnailsAFrame) {
    for (int i = 0; i < 35; ++i) save("Many/m" + std::to_string(i) + ".tsl2");
    gui::GuiState& s = *editor.state;
    s.library_folder = "Many";
    s.prefs.library_grid = true;
    s.preset_tree_cache.reset();
    s.thumb_cache.clear();
    tick();
    // Asked for four a frame (decoded on a worker, so held or on their way).
    const auto jobs = gui::library_jobs(s);
    std::vector<std::size_t> asked;
    for (int frame = 0; frame < 11; ++frame) {
        asked.push_back(s.thumb_cache.size() + jobs->thumb_pending.size());
        tick();
    }
    EXPECT_EQ(asked.front(), 4u);
    EXPECT_EQ(asked[4], 20u);
    EXPECT_EQ(asked[9], 35u);
    EXPECT_EQ(asked.back(), 35u);
    s.workers.join_all();
    tick();
    EXPECT_EQ(s.thumb_cache.size(), 35u);
    EXPECT_TRUE(jobs->thumb_pending.empty());
}

TEST_F(LibraryFrames, MissingContentDialog) {
    gui::PendingMissingPreset held;
    held.path = presets / "Pads/Glass.tsl2";
    held.missing = {{"orvenmark.dusk", "Bell", 5}, {"orvenmark.dusk", "Wind", 6}, {"orvenmark.reeds", "Reed", 7}};
    editor.state->pending_missing = std::move(held);
    tick(3);
    keep("library_missing_content.png");
    EXPECT_TRUE(editor.state->pending_missing);
    host->key(gui::Key::Escape, true);
    tick();
    host->key(gui::Key::Escape, false);
    tick();
    EXPECT_FALSE(editor.state->pending_missing);
}

// Orange ink (a warning's text) in the entries column.
int orange_ink(const gui::ImageRgba& image, ImVec2 from) {
    int n = 0;
    for (std::uint32_t y = static_cast<std::uint32_t>(from.y); y < image.height; ++y) {
        for (std::uint32_t x = static_cast<std::uint32_t>(from.x); x < image.width; ++x) {
            const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
            // Orange's hue at any strength of the text's antialiasing; gold is greener.
            n += p[0] > 120 && p[1] * 4 < p[0] * 3 && p[1] * 4 > p[0] && p[2] * 2 < p[0] ? 1 : 0;
        }
    }
    return n;
}

// Without the factory presets the page says so below the list, naming the
// package folders it looked in; once the package is installed the line goes.
TEST_F(LibraryFrames, MissingFactoryPresetsAreToldWithTheFoldersSearched) {
    // Said only once the start's synchronisation has ended.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!editor.state->packages_synced && std::chrono::steady_clock::now() < until) {
        editor.state->take_packages_synced();  // the whole window's frame does this
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(editor.state->packages_synced);
    editor.state->preset_tree_cache.reset();
    tick(2);
    const std::vector<fs::path> roots = paths::package_folders_searched();
    ASSERT_FALSE(roots.empty());
    const std::string expected = gui::factory_missing_text("presets", roots);
    EXPECT_EQ(gui::library_jobs(*editor.state)->presets_factory_note, expected);
    EXPECT_NE(expected.find(roots.front().string()), std::string::npos) << expected;
    EXPECT_GT(orange_ink(host->read_pixels(), editor.entries), 40);
    keep("library_factory_missing.png");

    ovp::save_receipts(roots.front() / ovp::SYSTEM_RECEIPTS_FILE,
                       ovp::Receipts{{std::string(ovp::FACTORY_PRESETS_ID), ovp::Receipt{"1.0.0", {}, {}}}});
    editor.state->preset_tree_cache.reset();
    tick(2);
    EXPECT_EQ(gui::library_jobs(*editor.state)->presets_factory_note, std::nullopt);
    EXPECT_EQ(orange_ink(host->read_pixels(), editor.entries), 0);
}

// A factory presets package that lies in a searched folder but is not
// installed (refused, or its copy stopped) is not called missing.
TEST(FactoryPresetsNote, MissingOnlyWhenNoFolderHoldsThePackage) {
    const fs::path base = test_support::scratch_dir("factory-note");
    const fs::path user = base / "Packages", machine = base / "machine" / "Packages";
    fs::create_directories(user);
    const std::vector<fs::path> roots{user, machine};
    EXPECT_EQ(gui::factory_presets_note(user, roots), gui::factory_missing_text("presets", roots));

    fs::create_directories(machine / (std::string(ovp::FACTORY_PRESETS_ID) + ".ovp"));
    const std::optional<std::string> refused = gui::factory_presets_note(user, roots);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->find("missing"), std::string::npos) << *refused;
    EXPECT_NE(refused->find("not installed because their package in " + machine.string()), std::string::npos) << *refused;

    ovp::save_receipts(user / ovp::SYSTEM_RECEIPTS_FILE,
                       ovp::Receipts{{std::string(ovp::FACTORY_PRESETS_ID), ovp::Receipt{"1.0.0", {}, {}}}});
    EXPECT_EQ(gui::factory_presets_note(user, roots), std::nullopt);
    fs::remove_all(base);
}

TEST(FactoryMissingText, NamesEveryFolderInOrder) {
    EXPECT_EQ(gui::factory_missing_text("wavetables", {"/h/Packages", "/b/factory", "/usr/share/Orvenmark/Packages"}),
              "The factory wavetables are missing. Looked for them in /h/Packages, /b/factory and "
              "/usr/share/Orvenmark/Packages.");
    EXPECT_EQ(gui::factory_missing_text("presets", {"/h/Packages"}),
              "The factory presets are missing. Looked for them in /h/Packages.");
    EXPECT_EQ(gui::factory_missing_text("presets", {}),
              "The factory presets are missing. There is no package folder to look in: HOME is not set.");
}

}  // namespace
