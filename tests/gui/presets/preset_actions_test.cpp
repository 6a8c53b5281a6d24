// The editor's preset actions: applying a file fills the mailboxes and moves
// the revision last; quick save writes the loaded file on a worker and
// posts "PRESET_JUST_SAVED"; the thumbnail is a 64 x 64 PNG inside the file;
// the load dialog runs zenity with an argument vector.
#include "gui/presets/preset_actions.h"
#include "liquid_plateau/liquid_lab.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "gui/state/editor_home.h"
#include "preset/base64.h"
#include "preset/load.h"
#include "preset/save.h"

namespace {

namespace fs = std::filesystem;

// Returns the bytes unchanged; a file that cannot be opened reads as an empty string, so a missing
// file shows up as a failed comparison.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PresetActions : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the state and its workers go before the
    // parameters and the home folder they may still be using.
    gui_test::EditorHome home;
    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
    gui::GuiState state;

    // Writes a preset with a few recognisable values into the home folder and returns its path.
    // 0.375 and 0.25 are exact in binary, so the tests can compare the floats with plain equality.
    // No liquid settings are written; the test that needs them adds them itself.
    fs::path saved_preset(const std::string& name, bool with_host) {
        audio::state::TesseluneState engine;
        engine.quick[0].gain = 0.375f;
        engine.base_note = 57;
        preset::HostSnapshot host;
        host.plate_shape = 2;
        params::VisualSettings visual;
        visual.lissajous_glow = 0.25f;
        preset::PresetMeta meta;
        meta.name = name;
        meta.author = "A. Author";
        const fs::path path = home.path / (name + ".tsl2");
        EXPECT_TRUE(preset::save(engine, visual, with_host ? std::optional(host) : std::nullopt, std::nullopt, path,
                                 meta));
        return path;
    }
};

TEST_F(PresetActions, ApplyingFillsTheMailboxesAndMovesTheRevision) {
    const fs::path path = saved_preset("Tide", true);
    gui::Mailboxes& boxes = *state.mailboxes;
    // Marks left by an earlier preset. Applying a file must replace them with an empty set, not
    // merely leave the box alone, or the old marks would show on the new preset's slots.
    boxes.preset_missing_marks.put(gui::MissingMarks{std::string("old")});
    gui::apply_preset_file(*params, boxes, path);
    EXPECT_EQ(params->state_revision.load(), 1u);
    EXPECT_EQ(params->state.read().quick[0].gain, 0.375f);
    EXPECT_EQ(params->state.read().base_note, 57);
    EXPECT_EQ(params->visual_settings.read().lissajous_glow, 0.25f);
    const auto host = boxes.preset_host_pending.take();
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(host->plate_shape, 2u);
    const auto applied = boxes.preset_loaded.take();
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(applied->path, path);
    EXPECT_EQ(applied->meta, preset::peek_meta(path));
    EXPECT_EQ(boxes.preset_missing_marks.take(), gui::MissingMarks{});

    // Without a host record the host box is emptied.
    boxes.preset_host_pending.put(preset::HostSnapshot{});
    // The second apply moves the revision from 1 to 2. The box was filled just before, so finding
    // it empty shows that the apply cleared it.
    gui::apply_preset_file(*params, boxes, saved_preset("Bare", false));
    EXPECT_FALSE(boxes.preset_host_pending.has_value());
    EXPECT_EQ(params->state_revision.load(), 2u);
}

// The liquid settings travel with the preset: applying one takes them,
// saving one writes the current ones, so a load and a save keep them.
TEST_F(PresetActions, LiquidSettingsAreAppliedAndSavedWithThePreset) {
    // The liquid settings are reached through free functions and belong to the whole process, not
    // to this fixture. They are kept here and put back at the end so that later tests start from
    // the same values.
    const record::Value before = liquid_plateau::to_json();
    // A copy: changing it leaves the live settings alone until the preset is applied, so the
    // values seen afterwards can only have come from the file.
    liquid_plateau::LiquidLabState changed = liquid_plateau::snapshot();
    changed.pattern = 3;
    changed.persistence = 0.5f;
    const fs::path path = saved_preset("Tide", true);
    {
        // The helper saved no liquid settings, so the file is read and written again with them
        // added, keeping its engine, visual, host and metadata parts.
        const auto loaded = preset::load(path);
        ASSERT_TRUE(loaded.has_value());
        ASSERT_TRUE(preset::save(loaded->engine, loaded->visual, loaded->host, liquid_plateau::state_to_json(changed),
                                 path, preset::peek_meta(path).value_or(preset::PresetMeta{})));
    }
    gui::apply_preset_file(*params, *state.mailboxes, path);
    EXPECT_EQ(liquid_plateau::snapshot().pattern, 3u);
    EXPECT_EQ(liquid_plateau::snapshot().persistence, 0.5f);

    state.loaded_preset = std::pair{path, std::string("Tide")};
    // The file still says pattern 3 while the live setting becomes 4. Reading 4 back therefore
    // proves that the quick save took the live value and did not carry over the file's old one.
    liquid_plateau::LiquidLabState now = liquid_plateau::snapshot();
    now.pattern = 4;
    liquid_plateau::apply_json(liquid_plateau::state_to_json(now));
    gui::quick_save_preset(state, params);
    // The file is written on a worker, so it must be joined before the file is read back.
    state.workers.join_all();
    const auto resaved = preset::load(path);
    ASSERT_TRUE(resaved.has_value());
    ASSERT_TRUE(resaved->liquid_lab.has_value());
    liquid_plateau::LiquidLabState read_back;
    // Decoded into a separate object, so the check reads the file's values and not the live ones.
    liquid_plateau::apply_json_to(read_back, *resaved->liquid_lab);
    EXPECT_EQ(read_back.pattern, 4u) << "the quick save writes the current settings";
    EXPECT_EQ(read_back.persistence, 0.5f);
    liquid_plateau::apply_json(before);
}

TEST_F(PresetActions, FailuresChangeNothing) {
    struct Case {
        const char* name;
        fs::path path;
        const char* prefix;
    };
    // Valid V2 content under an old-format name in capitals: the V1 prefix expected below shows
    // that the extension picks the importer, without regard to case, and the content does not.
    const fs::path v2_as_tlj = home.path / "Mask.TLJ";
    fs::copy_file(saved_preset("Mask", true), v2_as_tlj);
    const fs::path broken = home.path / "broken.tsl2";
    std::ofstream(broken) << "{ not json";
    const Case cases[] = {
        {"missing file", home.path / "gone.tsl2", "Load preset failed: "},
        {"not JSON", broken, "Load preset failed: "},
        {"a V2 file named .TLJ goes through the old import", v2_as_tlj, "Load V1 preset failed: "},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        gui::apply_preset_file(*params, *state.mailboxes, c.path);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // Searching backwards from position 0 can match only at the start, so this is a "begins
        // with" test. The rest of the message is left open because it depends on the cause.
        EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << c.name << ": " << err;
        // The mailbox holds the same text as the console but without the line end, hence the added
        // newline. Taking the message also empties the box for the next case.
        EXPECT_EQ(state.mailboxes->failure.take().value_or("(none)") + "\n", err) << c.name << ": the window is told";
        // The parameters are shared by the three cases, so the revision staying at 0 also shows
        // that no earlier case moved it.
        EXPECT_EQ(params->state_revision.load(), 0u) << c.name;
        EXPECT_FALSE(state.mailboxes->preset_loaded.has_value()) << c.name;
    }
}

TEST_F(PresetActions, QuickSaveWritesTheLoadedFileAndPostsIt) {
    gui::quick_save_preset(state, params);
    EXPECT_TRUE(state.save_open) << "nothing loaded: the SAVE PRESET window opens";
    // No worker was started, so the save was turned over to the window and nothing is being
    // written behind it.
    EXPECT_EQ(state.workers.running(), 0u);
    state.save_open = false;
    state.loaded_preset = std::pair{home.path / "Old.tlj", std::string("Old")};
    gui::quick_save_preset(state, params);
    EXPECT_TRUE(state.save_open) << "a previous-generation file is never overwritten";
    state.save_open = false;

    const fs::path path = saved_preset("Harbour", true);
    state.loaded_preset = std::pair{path, std::string("Harbour")};
    // These edits are made in the editor's state and not in the parameters or the file, so finding
    // both in the saved file shows that a quick save collects them from there.
    state.engine.quick[2].gain = 0.0625f;
    state.view_zoom = 1.5f;
    gui::quick_save_preset(state, params);
    EXPECT_FALSE(state.save_open);
    state.workers.join_all();
    EXPECT_EQ(state.mailboxes->preset_just_saved.take(), path);
    const auto loaded = preset::load(path);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->engine.quick[2].gain, 0.0625f);
    ASSERT_TRUE(loaded->host && loaded->host->view);
    EXPECT_EQ(loaded->host->view->zoom, 1.5f);
    const auto meta = preset::peek_meta(path);
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->name, "Harbour");
    // The author is set nowhere in the editor state here; it can only come from the metadata
    // already in the file, which the save has to read before it overwrites it.
    EXPECT_EQ(meta->author, "A. Author") << "the file's metadata is kept";
}

// The loaded preset's folder replaced by a regular file (which stops root
// as it stops a user): the file is not written, the console and the window
// are told why, and nothing is posted as saved.
TEST_F(PresetActions, QuickSaveThatFailsSaysWhy) {
    const fs::path folder = home.path / "Mine";
    fs::create_directories(folder);
    const fs::path path = folder / "Pad.tsl2";
    fs::copy_file(saved_preset("Pad", true), path);
    // Moving the folder away frees its name for the regular file below. The loaded path then runs
    // through something that is not a folder, and the system answers ENOTDIR.
    fs::rename(folder, home.path / "Mine.away");
    std::ofstream(folder) << "a file where the folder was";
    state.loaded_preset = std::pair{path, std::string("Pad")};
    ::testing::internal::CaptureStderr();
    gui::quick_save_preset(state, params);
    state.workers.join_all();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Only the start is compared; the system's own reason is looked for separately in the next
    // check.
    EXPECT_EQ(err.rfind("Save preset failed: cannot create " + folder.string() + "/", 0), 0u) << err;
    EXPECT_NE(err.find(std::strerror(ENOTDIR)), std::string::npos) << err;
    EXPECT_EQ(state.mailboxes->preset_save_failed.take().value_or("(none)") + "\n", err);
    EXPECT_FALSE(state.mailboxes->preset_just_saved.has_value());
    // The file standing in the folder's place must keep its content: a failed save may not replace
    // it to make room for a folder.
    EXPECT_EQ(read_all(folder), "a file where the folder was");
}

TEST_F(PresetActions, ThumbnailIsA64PixelPngInsideTheFile) {
    // 512 / 64 = 8, so each thumbnail pixel is the mean of an 8 x 8 block, 64 canvas pixels.
    const std::uint32_t n = 512;
    std::vector<std::uint8_t> canvas(static_cast<std::size_t>(n) * n * 4, 0);
    for (std::uint32_t y = 0; y < n; ++y) {
        for (std::uint32_t x = 0; x < n; ++x) {
            std::uint8_t* px = &canvas[(static_cast<std::size_t>(y) * n + x) * 4];
            px[0] = static_cast<std::uint8_t>((x + y) % 2);  // 0 and 1 in equal numbers: mean 0.5, truncated to 0
            // The bright strip is exactly one block wide: the first thumbnail pixel averages to
            // 200 and its right neighbour to 10. A block boundary off by one column would mix the
            // two values.
            px[1] = static_cast<std::uint8_t>(x < 8 ? 200 : 10);
            // Full blue in all 64 pixels sums to 16320, which must be added up in more than 8 bits
            // to average back to 255.
            px[2] = 255;
            // A low alpha must not darken the colours; the thumbnail has three bytes a pixel and
            // drops it.
            px[3] = 7;
        }
    }
    const auto rgb = gui::thumbnail_rgb(canvas, n);
    ASSERT_EQ(rgb.size(), 64u * 64u * 3u);
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[1], 200);
    EXPECT_EQ(rgb[3 + 1], 10);
    EXPECT_EQ(rgb[2], 255);

    const fs::path path = saved_preset("Shore", true);
    gui::save_preset_thumb(state, canvas, path, n);
    state.workers.join_all();
    EXPECT_EQ(state.mailboxes->thumb_embedded.take(), path);
    const auto meta = preset::peek_meta(path);
    ASSERT_TRUE(meta && meta->thumb);
    const auto png = preset::base64_decode(*meta->thumb);
    ASSERT_TRUE(png.has_value());
    // A PNG opens with an 8-byte signature, then the header chunk's length and type, 4 bytes each.
    // Width is thus at 16, height at 20, bit depth at 24 and colour type at 25, so 26 bytes are
    // needed for the checks below.
    ASSERT_GE(png->size(), 26u);
    EXPECT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG");
    // PNG numbers are stored high byte first: 00 00 00 40 reads as 64. The bytes are widened
    // before shifting so that a high byte cannot run into the sign bit of an int.
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t{(*png)[at]} << 24) | (std::uint32_t{(*png)[at + 1]} << 16) |
               (std::uint32_t{(*png)[at + 2]} << 8) | (*png)[at + 3];
    };
    EXPECT_EQ(be32(16), 64u) << "width";
    EXPECT_EQ(be32(20), 64u) << "height";
    EXPECT_EQ((*png)[24], 8) << "bit depth";
    EXPECT_EQ((*png)[25], 2) << "RGB";
}

TEST_F(PresetActions, LoadDialogRunsZenityWithAnArgumentVector) {
    const char* old_path = std::getenv("PATH");
    // Copied at once, because the setenv calls below may invalidate the pointer that getenv
    // returned.
    const std::string saved_path = old_path ? old_path : "";
    // Stays empty for the first half of the test: with PATH naming only this folder, no zenity can
    // be found, even where one is installed.
    const fs::path bin = home.path / "bin";
    fs::create_directories(bin);

    // Without zenity the editor says so.
    ::setenv("PATH", bin.c_str(), 1);
    gui::open_load_dialog(state, params);
    EXPECT_EQ(state.toast_request, gui::NO_DIALOG_TOAST);
    // The flag must be clear after a failed start too, not only after a dialog has finished.
    EXPECT_FALSE(gui::DIALOG_OPEN.load());

    // A stand-in that records its arguments and picks a preset.
    const fs::path preset = saved_preset("Dune; rm -rf x", true);
    const fs::path args_file = home.path / "args.txt";
    {
        std::ofstream script(bin / "zenity");
        // Quoting "$@" keeps each argument whole, so one with spaces still fills a single line in
        // the file. The script then prints the chosen path on standard output, the way zenity
        // reports a selection.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << args_file.string() << "'; done\n"
               << "printf '%s\\n' '" << preset.string() << "'\n";
    }
    ::chmod((bin / "zenity").c_str(), 0755);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    gui::open_load_dialog(state, params);
    // The dialog's result is handled on a worker. Joining it first means the script has run and
    // its pick is applied before PATH is put back and the results are read.
    state.workers.join_all();
    ::setenv("PATH", saved_path.c_str(), 1);
    EXPECT_FALSE(gui::DIALOG_OPEN.load());
    EXPECT_EQ(read_all(args_file),
              "--file-selection\n--title=Load a Tesselune V2 preset\n--file-filter=Tesselune Preset | *.tsl2\n"
              "--filename=" + (home.path / "Orvenmark" / "Tesselune V2" / "Presets").string() + "/\n");
    // The space and the semicolon in the name come back as plain characters of a single path.
    EXPECT_EQ(state.mailboxes->preset_loaded.take()->path, preset);
    EXPECT_EQ(params->state_revision.load(), 1u);
}

}  // namespace
