// The SAVE PRESET window: the name and folder sanitising tables, the tags,
// the folder preselection, a save read back equal, and the window drawn
// headless with its overwrite warning, Escape keeping the texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <imgui.h>

#include "framework/editor.h"
#include "gui/context.h"
#include "gui/presets/save_window.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"
#include "paths/paths.h"
#include "platform/headless_host.h"
#include "preset/load.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;

// Slashes, backslashes and colons become hyphens, and dots and spaces are trimmed from both ends
// together, in any mixture. A dot inside stays, as in "v1.2". A name made of nothing else gives an
// empty stem, which later means that there is nothing to save.
TEST(SavePreset, NameSanitisingTable) {
    struct Case {
        const char* typed;
        const char* stem;
    };
    const Case cases[] = {
        {"Glass Bell", "Glass Bell"},
        {"  a/b\\c:d  ", "a-b-c-d"},
        {"..hidden..", "hidden"},
        {" . dots and spaces . ", "dots and spaces"},
        {"...", ""},
        {"   ", ""},
        {"v1.2", "v1.2"},
    };
    for (const Case& c : cases) EXPECT_EQ(gui::save_file_stem(c.typed), c.stem) << '"' << c.typed << '"';
}

// A typed folder beats the chosen one unless it is blank. "/" is not blank: it yields no folder
// names and so means the top level, not "Pads". Only forward slashes separate folders; each part
// is cleaned like a name, empty parts are dropped and at most two levels are kept, so
// "One/Two/Three" becomes "One/Two".
TEST(SavePreset, FolderSanitisingTable) {
    struct Case {
        const char* typed;
        const char* chosen;
        const char* folder;
        const char* category;
    };
    const Case cases[] = {
        {"", "Pads/Warm", "Pads/Warm", "Warm"},
        {"   ", "Pads", "Pads", "Pads"},
        {"Keys", "Pads", "Keys", "Keys"},
        {"One/Two/Three", "", "One/Two", "Two"},
        {" a:b / c\\d ", "", "a-b/c-d", "c-d"},
        {"/", "Pads", "", ""},
        {"//x//", "", "x", "x"},
        {"..Dot../", "", "Dot", "Dot"},
    };
    for (const Case& c : cases) {
        const std::string folder = gui::save_folder_of(c.typed, c.chosen);
        EXPECT_EQ(folder, c.folder) << '"' << c.typed << '"';
        // The category is worked out from the cleaned folder, not from the typed text: it is the
        // last part, "Two" for "One/Two", and empty at the top level.
        EXPECT_EQ(gui::save_category(folder), c.category) << '"' << c.typed << '"';
    }
    // Tags are split at commas and trimmed, and those left blank are dropped; their order is kept.
    EXPECT_EQ(gui::split_tags(" warm, ,bright,,  , dark  "), (std::vector<std::string>{"warm", "bright", "dark"}));
    EXPECT_TRUE(gui::split_tags("").empty());
    EXPECT_EQ(gui::save_target("/p", "", "x"), fs::path("/p/x.tsl2"));
    EXPECT_EQ(gui::save_target("/p", "A/B", "x"), fs::path("/p/A/B/x.tsl2"));
}

TEST(SavePreset, FolderPreselection) {
    const fs::path presets = "/tmp/tsl2_presel/Presets";
    // Without a loaded preset, or with one outside the presets folder, nothing is preselected.
    // Otherwise it is the file's folder relative to the presets folder.
    EXPECT_EQ(gui::preselected_save_folder(std::nullopt, presets), "");
    EXPECT_EQ(gui::preselected_save_folder(presets / "A" / "B" / "x.tsl2", presets), "A/B");
    EXPECT_EQ(gui::preselected_save_folder(presets / "x.tsl2", presets), "");
    EXPECT_EQ(gui::preselected_save_folder("/tmp/elsewhere/x.tsl2", presets), "");
    // An installed package's preset: the user's own folder of its name.
    const fs::path factory = presets / "\u27e1 FACTORY";
    // A first folder that begins with the sign marks a package, and that folder is left out of the
    // result: "Dusk/Pads" remains of the Glass Pads path. The plain "FACTORY" folder lacks the
    // sign and is treated as the user's own, and the sign counts for nothing outside the presets
    // folder.
    for (const auto& [loaded, folder, of_package] : std::vector<std::tuple<fs::path, std::string, bool>>{
             {factory / "Bass" / "Acid Worm.tsl2", "Bass", true},
             {factory / "x.tsl2", "", true},
             {presets / "\u27e1 Glass Pads" / "Dusk" / "Pads" / "x.tsl2", "Dusk/Pads", true},
             {presets / "FACTORY" / "Bass" / "x.tsl2", "FACTORY/Bass", false},
             {presets / "A" / "x.tsl2", "A", false},
             {"/tmp/elsewhere/\u27e1 FACTORY/x.tsl2", "", false}}) {
        EXPECT_EQ(gui::preselected_save_folder(loaded, presets), folder) << loaded;
        EXPECT_EQ(gui::is_package_preset(loaded, presets), of_package) << loaded;
    }
    EXPECT_FALSE(gui::is_package_preset(std::nullopt, presets));
    // Library entries set between middle dots are groupings and not folders, so they give the top
    // level; a star is just part of a folder's name. Keys that climb out with ".." or start at the
    // root are turned down, which keeps the save below the presets folder.
    for (const auto& [key, folder] : std::vector<std::pair<std::string, std::string>>{
             {"Pads", "Pads"}, {"Dusk/Pads", "Dusk/Pads"}, {"\u2605 Live", "\u2605 Live"},
             {"\u00b7 ALL \u00b7", ""}, {"\u00b7 Presets \u00b7", ""}, {"\u00b7 uncategorised \u00b7", ""},
             {"\u00b7 Tesselune V1 \u00b7", ""}, {"..", ""}, {"a/../..", ""}, {"/etc", ""}, {"", ""}}) {
        EXPECT_EQ(gui::library_save_folder(key), folder) << key;
    }
    preset::FolderNode root;
    root.children.push_back({"A", "/p/A", {}, {{"B", "/p/A/B", {}, {}}}});
    root.children.push_back({"C", "/p/C", {}, {}});
    // A parent comes before its children, and a child is listed with its path from the top, so
    // "A/B" follows "A" and precedes "C".
    EXPECT_EQ(gui::save_folder_entries(root), (std::vector<std::string>{"A", "A/B", "C"}));
}

TEST(SavePreset, SavedFileReadsBackEqual) {
    gui_test::EditorHome home;
    gui::GuiState state;
    params::TesseluneParams params;
    params.state.with_write([](audio::state::TesseluneState& s) {
        s.quick[1].enabled = true;
        s.quick[1].follow.target = 0;
        s.quick[1].follow.mode = follow_engine::FollowMode::Ratio;
        s.quick[1].follow.ratio_num = 3;
        s.quick[1].follow.ratio_den = 2;
    });
    // The typed name is used in two ways. Trimmed of spaces only, it becomes the metadata name
    // "Bell/Glass: one."; cleaned for the file system, it becomes the stem "Bell-Glass- one",
    // which loses the final dot.
    state.save_name = "  Bell/Glass: one. ";
    state.save_author = " Ada ";
    state.save_tags = "warm, , bright";
    state.save_description = " two lines\nof text ";
    // Three levels typed, two kept: the file lands in Keys/Bells and the category is "Bells".
    state.save_new_folder = "Keys/Bells/Deep";
    const auto presets = paths::product("Presets");
    ASSERT_TRUE(presets);
    // Saving has two steps: this one gathers the editor's texts and the engine into a payload, and
    // write_saved_preset puts it on disk. The test calls the second step directly, so there is no
    // worker to join before reading the file.
    auto payload = gui::prepare_save(state, params, *presets);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->path, *presets / "Keys" / "Bells" / "Bell-Glass- one.tsl2");
    EXPECT_EQ(payload->meta.name, "Bell/Glass: one.");
    EXPECT_EQ(payload->meta.category, "Bells");
    ASSERT_TRUE(gui::write_saved_preset(*payload, *state.mailboxes));
    EXPECT_EQ(state.mailboxes->preset_just_saved.take(), payload->path);
    const auto loaded = preset::load(payload->path);
    ASSERT_TRUE(loaded) << loaded.error();
    // Compares the whole array, so the ratio 3:2 and the follow target set above have to survive
    // the file along with the untouched entries.
    EXPECT_EQ(loaded->engine.quick, payload->engine.quick);
    const auto meta = preset::peek_meta(payload->path);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->name, "Bell/Glass: one.");
    EXPECT_EQ(meta->author, "Ada");
    EXPECT_EQ(meta->tags, (std::vector<std::string>{"warm", "bright"}));
    EXPECT_EQ(meta->description, "two lines\nof text");
    EXPECT_EQ(meta->category, "Bells");

    // Only dots and spaces, so the stem is empty and no payload is made.
    state.save_name = " ... ";
    EXPECT_FALSE(gui::prepare_save(state, params, *presets)) << "no name, no save";
}

// What the window refuses before it closes, so that it can say why: a name
// or a folder too long for the file system, a folder that cannot be made or
// written. A name that fits, in a folder made on the way, is taken.
TEST(SavePreset, UnwritableSavesAreRefusedBeforeTheWindowCloses) {
    // Set up before the presets folder is looked up, which then lies below this home; the
    // permission loop further down climbs from one to the other.
    gui_test::EditorHome home;
    const auto presets = paths::product("Presets");
    ASSERT_TRUE(presets);
    fs::create_directories(*presets / "Pads");
    { std::ofstream(*presets / "Blocked") << "a file where a folder belongs"; }
    const std::string too_long = "Save preset failed: File name too long";
    // The limit is 255 bytes for one name, extension included. 250 letters and the 5 of ".tsl2"
    // just fit; 251 make 256 and are refused. A folder has no extension, so there 256 letters are
    // the first length refused.
    const struct {
        const char* name;
        std::string folder;
        std::string stem;
        std::optional<std::string> refusal;
    } cases[] = {
        {"a name that fits with its extension", "Pads", std::string(250, 'n'), std::nullopt},
        {"one byte more", "Pads", std::string(251, 'n'), too_long},
        {"far too long", "", std::string(300, 'n'), too_long},
        {"a folder made on the way", "Keys/Bells", "Bell", std::nullopt},
        {"a folder name too long", std::string(256, 'f'), "Bell", too_long},
        {"a file where the folder belongs", "Blocked", "Bell", "Save preset failed: Not a directory"},
        {"below that file", "Blocked/Deep", "Bell", "Save preset failed: Not a directory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gui::save_refusal(*presets, c.folder, c.stem), c.refusal) << c.name;
    }
    // "Keys/Bells" was accepted above although it does not exist. The question must leave the disk
    // as it was, since the user may still cancel.
    EXPECT_FALSE(fs::exists(*presets / "Keys")) << "asking makes no folder";

    // A folder the user may not write; root may, so a child drops to an
    // unprivileged user first.
    for (fs::path p = *presets / "Pads"; p != home.path.parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
    ::chmod((*presets / "Pads").c_str(), 0555);
    // The comparison happens inside the child, which hands back only a number: 0 when the refusal
    // has the expected text, 1 otherwise.
    EXPECT_EQ(test_support::run_unprivileged([&] {
                  return gui::save_refusal(*presets, "Pads", "Bell") == "Save preset failed: Permission denied" ? 0 : 1;
              }),
              0);
    ::chmod((*presets / "Pads").c_str(), 0755);
}

// Draws the save window alone, in a window of the same size as the headless host the test creates.
struct SaveEditor final : framework::Editor {
    framework::WindowSize window_size() const override { return {520, 420}; }
    void window_resized(framework::WindowSize) override {}
    void window_opened(gui::Context& context) override { gui_theme::install_fonts(context); }
    void update(gui::Context& context) override {
        gui_theme::apply_style(context);
        gui::render_save_window(context, *state, params);
    }
    void window_closed() override {}
    // Empty until the test fills it, which must happen before the first frame because `update`
    // dereferences it.
    std::unique_ptr<gui::GuiState> state;
    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
};

TEST(SavePreset, WindowWarnsOverwritesAndEscapeKeepsTexts) {
    gui_test::EditorHome home;
    SaveEditor editor;
    editor.state = std::make_unique<gui::GuiState>();
    auto& state = *editor.state;
    const auto presets = paths::product("Presets");
    ASSERT_TRUE(presets);
    fs::create_directories(*presets / "Pads");
    { std::ofstream(*presets / "Pads" / "Warm Pad.tsl2") << "old"; }
    state.loaded_preset = std::pair{*presets / "Pads" / "Warm Pad.tsl2", std::string("Warm Pad")};
    state.save_name = "Warm Pad";
    state.save_author = "Ada";
    state.save_tags = "warm, soft";
    state.save_description = "A pad.";
    state.save_open = true;

    // Created last and so destroyed first, while the editor it draws is still alive.
    auto host = platform::HeadlessHost::create(editor, {520.0f, 420.0f, 1.0f});
    ASSERT_TRUE(host) << host.error();
    // Each round moves the clock by a sixtieth of a second and draws one frame. ImGui bases some
    // of its layout on sizes measured in the frame before, so the first frame alone may not be
    // settled.
    for (int i = 0; i < 3; ++i) {
        (*host)->advance_clock(1.0 / 60.0);
        (*host)->tick();
    }
    const fs::path folder = TSL2_ARTEFACT_DIR;
    fs::create_directories(folder);
    // The picture is kept for people to look at. A failure to write it is reported, but the
    // remaining checks still run.
    if (auto saved = (*host)->save_png((folder / "save_preset.png").string()); !saved) ADD_FAILURE() << saved.error();
    ASSERT_TRUE(state.save_open);
    EXPECT_EQ(state.save_folder, "Pads") << "the loaded preset's folder is preselected";
    // The folder list exists while the window is open and is dropped on closing, as checked after
    // Escape.
    ASSERT_TRUE(state.save_folder_list);
    // The overwrite warning and the OVERWRITE… button are drawn in orange.
    const auto image = (*host)->read_pixels();
    const auto orange = gui_theme::palette().orange;
    int orange_pixels = 0;
    // Walks the pixels four bytes at a time and counts those within 5 levels of the palette's
    // orange in each colour channel. Blended edges of letters mostly fall outside that range.
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4)
        if (std::abs(image.pixels[i] - orange.r) < 6 && std::abs(image.pixels[i + 1] - orange.g) < 6 &&
            std::abs(image.pixels[i + 2] - orange.b) < 6)
            ++orange_pixels;
    EXPECT_GT(orange_pixels, 300) << "the existing file is warned about";

    // Filled in just before closing, so that the empty text afterwards shows it was cleared.
    state.save_new_folder = "left over";

    (*host)->key(gui::Key::Escape, true);
    (*host)->advance_clock(1.0 / 60.0);
    (*host)->tick();
    (*host)->key(gui::Key::Escape, false);
    // Escape closes the window and clears what belongs to this one opening, the folder list and
    // the new folder's name. The name, author, tags and description stay for the next time it is
    // opened.
    EXPECT_FALSE(state.save_open);
    EXPECT_FALSE(state.save_folder_list);
    EXPECT_EQ(state.save_new_folder, "");
    EXPECT_EQ(state.save_name, "Warm Pad");
    EXPECT_EQ(state.save_author, "Ada");
    EXPECT_EQ(state.save_tags, "warm, soft");
    EXPECT_EQ(state.save_description, "A pad.");
}

}  // namespace
