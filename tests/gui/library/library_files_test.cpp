// The library's file operations on a fixture Presets folder, checked on
// disk: drops, the move confirmation's buttons and the metadata save.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "gui/library/bibliotheca_panel.h"
#include "gui/library/library_jobs.h"
#include "gui/library/preset_library.h"
#include "gui/presets/preset_actions.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "library_fixture.h"
#include "paths/paths.h"
#include "preset/load.h"
#include "preset/save.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using library_test::touch;
using ovp_test::read_file;

// Runs the library's file operations, row building, preset loads and thumbnails against real files
// under the fixture's home and compares what is left on disk and in GuiState. Most tests follow
// one path: write presets with preset_file, call the gui function, then read files and metadata
// back. Table-driven tests that change the folder empty Presets before a case, so a case starts
// from its own files alone. Work handed to background threads is awaited with
// state->workers.join_all(), after which the result is fetched by another build call or read from
// its mailbox or queue.
struct PresetsFolder : ::testing::Test {
    gui_test::EditorHome home;
    fs::path presets;
    std::unique_ptr<gui::GuiState> state;

    void SetUp() override {
        // The home member is constructed before SetUp runs, so the Presets path is looked up only
        // once that home is in place.
        presets = *paths::product("Presets");
        state = std::make_unique<gui::GuiState>();
    }
    // A V2 preset with a name and a category.
    fs::path preset_file(const std::string& rel, const std::string& name = "N", const std::string& category = "") {
        const fs::path p = presets / rel;
        // Creates the subfolders named in rel and also brings Presets itself back after a test has
        // removed it, so callers can call this straight after fs::remove_all.
        fs::create_directories(p.parent_path());
        preset::PresetMeta meta;
        meta.name = name;
        meta.category = category;
        // An EXPECT, because gtest's ASSERT macros need a function returning void. A failed save
        // is reported here, but the caller still receives the path and goes on.
        EXPECT_TRUE(preset::save(audio::state::TesseluneState{}, std::nullopt, std::nullopt, std::nullopt, p, meta));
        return p;
    }
};

// The picture has to travel with the preset, and the loaded path has to follow both, or the state
// would name a file that is no longer there.
TEST_F(PresetsFolder, DropsMoveWithTheirPictureAndKeepTheLoadedPath) {
    const fs::path bass = preset_file("Bass.tsl2");
    touch(presets / "Bass.png", "picture");
    state->loaded_preset = std::pair{bass, std::string("Bass")};
    // An empty cache serves as a marker: it has to survive the drops that do nothing and be gone
    // after the real move, which makes the old tree wrong.
    state->preset_tree_cache.emplace();

    // Same folder and "· ALL ·": nothing happens.
    gui::drop_preset(*state, presets, gui::PRESETS_KEY, bass);
    gui::drop_preset(*state, presets, gui::ALL_KEY, bass);
    EXPECT_TRUE(fs::exists(bass));
    EXPECT_TRUE(state->preset_tree_cache);

    // A package row drops into the user folder of that name, made by the move.
    gui::drop_preset(*state, presets, "Dusk/Pads", bass);
    const fs::path moved = presets / "Dusk" / "Pads" / "Bass.tsl2";
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_FALSE(fs::exists(bass));
    EXPECT_EQ(read_file(presets / "Dusk" / "Pads" / "Bass.png"), "picture");
    // Only the path half of the pair changes; the label "Bass" stays, since the file keeps its
    // name.
    EXPECT_EQ(state->loaded_preset->first, moved);
    EXPECT_EQ(state->loaded_preset->second, "Bass");
    EXPECT_FALSE(state->preset_tree_cache);
    // The target folder held no Bass.tsl2, so the move went through without leaving a question
    // open.
    EXPECT_FALSE(state->library_pending_move);
}

// A drop onto a taken name moves nothing and only records library_pending_move. The overwrite or
// the cancel call then settles it, and both have to clear that record.
TEST_F(PresetsFolder, OccupiedDropsAskAndOverwriteOrCancel) {
    struct Case {
        const char* name;
        bool dragged_png;
        bool existing_png;
        bool overwrite;
    };
    const std::vector<Case> cases{
        {"overwrite, both pictures", true, true, true},   {"overwrite, only the replaced one's", false, true, true},
        {"overwrite, only the dragged one's", true, false, true}, {"cancel, both pictures", true, true, false},
        {"cancel, no pictures", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The state object is shared by the cases, but the folder is not: files left by an
        // overwrite would otherwise decide the next case.
        fs::remove_all(presets);
        // Both files are called Bass.tsl2, so the names inside their metadata are what tells them
        // apart once one has replaced the other.
        const fs::path dragged = preset_file("Bass.tsl2", "dragged");
        const fs::path existing = preset_file("Pads/Bass.tsl2", "existing");
        if (c.dragged_png) touch(presets / "Bass.png", "dragged png");
        if (c.existing_png) touch(presets / "Pads" / "Bass.png", "existing png");
        const std::string existing_bytes = read_file(existing);

        gui::drop_preset(*state, presets, "Pads", dragged);
        // An ASSERT, since the next check dereferences the pending move. Its second path is the
        // occupied target, which is why the text names Pads and not the folder the preset came
        // from.
        ASSERT_TRUE(state->library_pending_move);
        EXPECT_EQ(gui::move_confirm_text(state->library_pending_move->second, presets),
                  "\"Bass.tsl2\" already exists in Pads.");
        EXPECT_TRUE(fs::exists(dragged));
        EXPECT_EQ(read_file(existing), existing_bytes);

        if (c.overwrite) {
            gui::overwrite_pending_move(*state);
            EXPECT_FALSE(fs::exists(dragged));
            // Reading "dragged" from the target path shows that the content was replaced, not
            // merely that the source file vanished.
            EXPECT_EQ(preset::peek_meta(existing)->name, "dragged");
            if (c.dragged_png) {
                EXPECT_EQ(read_file(presets / "Pads" / "Bass.png"), "dragged png");
            } else {
                // The replaced preset's picture does not stay on as the new one's.
                EXPECT_FALSE(fs::exists(presets / "Pads" / "Bass.png"));
            }
        } else {
            gui::cancel_pending_move(*state);
            EXPECT_TRUE(fs::exists(dragged));
            EXPECT_EQ(read_file(existing), existing_bytes);
            // Pictures are compared with what the case set up, so in the case without any, a
            // cancel must not have produced one either.
            EXPECT_EQ(fs::exists(presets / "Bass.png"), c.dragged_png);
            EXPECT_EQ(fs::exists(presets / "Pads" / "Bass.png"), c.existing_png);
        }
        EXPECT_FALSE(state->library_pending_move);
    }
    // The text names the folder relative to Presets. A target directly in Presets, or outside it
    // altogether as on the next line, gets the root row's label instead.
    EXPECT_EQ(gui::move_confirm_text(presets / "Bass.tsl2", presets), "\"Bass.tsl2\" already exists in \u00b7 Presets \u00b7.");
    EXPECT_EQ(gui::move_confirm_text("/elsewhere/Bass.tsl2", presets), "\"Bass.tsl2\" already exists in \u00b7 Presets \u00b7.");
}

// One save can do three things: rename the file from the "File" field, rewrite the metadata, and
// file the preset into its category's folder. The cases combine these and give the one place where
// the preset must end up.
TEST_F(PresetsFolder, MetadataSaveRenamesWritesAndFiles) {
    struct Case {
        const char* name;
        std::string start;      // relative to Presets
        std::string file;       // the "File" field
        std::string category;
        std::string tags;
        std::string occupied;   // a file already there, relative to Presets
        std::string saved;      // expected final place, relative; "" = not saved
        std::string error;
        std::vector<std::string> tag_list;
    };
    const std::string conflict =
        "\"Taken.tsl2\" already exists in this folder \u2014 pick another name (e.g. \"Taken-2\")";
    // A category stands for a single folder directly under Presets, so the slash in "Pads/Soft"
    // becomes a dash and gives Pads-Soft. Presets two folders down stay put whatever their
    // category, and an occupied or dotted category skips the filing while the save still succeeds.
    // For tags, "  a, ,b,, c " splits at the commas, is trimmed, and loses its empty parts,
    // leaving a, b and c.
    const std::vector<Case> cases{
        {"unchanged name, empty category moves to Presets", "Pads/P.tsl2", "P", "", "", "", "P.tsl2", "", {}},
        {"empty file field keeps the name", "Pads/P.tsl2", "  ", "Pads", "", "", "Pads/P.tsl2", "", {}},
        {"a/b:c", "P.tsl2", "a/b:c", "", "", "", "a-b-c.tsl2", "", {}},
        {"name taken", "P.tsl2", "Taken", "", "", "Taken.tsl2", "", conflict, {}},
        {"tags trimmed, empties dropped", "P.tsl2", "P", "", "  a, ,b,, c ", "", "P.tsl2", "", {"a", "b", "c"}},
        {"category files into its folder", "Pads/P.tsl2", "P", "Bass", "", "", "Bass/P.tsl2", "", {}},
        {"collection category", "P.tsl2", "P", "\u2605 Live", "", "", "\u2605 Live/P.tsl2", "", {}},
        {"slashes in the category", "P.tsl2", "P", "Pads/Soft", "", "", "Pads-Soft/P.tsl2", "", {}},
        {"deeper presets never move", "Pads/Soft/P.tsl2", "P", "Bass", "", "", "Pads/Soft/P.tsl2", "", {}},
        {"occupied category folder", "Pads/P.tsl2", "P", "Bass", "", "Bass/P.tsl2", "Pads/P.tsl2", "", {}},
        {"a dotted category files nothing", "Pads/P.tsl2", "P", "..", "", "", "Pads/P.tsl2", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(presets);
        const fs::path start = preset_file(c.start, "Old", "Old");
        touch(gui::png_sibling(start), "png");
        // The occupying preset is named "other" and has no picture of its own.
        if (!c.occupied.empty()) preset_file(c.occupied, "other");
        gui::MetaEditState edit = gui::open_meta_edit(start);
        // Confirms that the editor starts from the metadata on disk before the test overwrites its
        // fields.
        EXPECT_EQ(edit.name, "Old");
        edit.file = c.file;
        // Padded on purpose: the saved name is expected to be "New", without the spaces.
        edit.name = "  New  ";
        edit.category = c.category;
        edit.tags = c.tags;
        const gui::MetaSaveOutcome out = gui::save_meta_edit(edit, presets);
        if (c.saved.empty()) {
            EXPECT_FALSE(out.saved);
            EXPECT_FALSE(out.close);
            // save_meta_edit reports the reason through the edit it was given, not through its
            // return value. An unset error would also fail here, because an empty optional equals
            // no string.
            EXPECT_EQ(edit.error, c.error);
            EXPECT_EQ(preset::peek_meta(start)->name, "Old");
            continue;
        }
        ASSERT_TRUE(out.saved);
        EXPECT_TRUE(out.close);
        EXPECT_EQ(*out.saved, presets / c.saved);
        // Read again from the final path, so the check covers what was written to disk and not
        // what the edit still holds in memory.
        const auto meta = preset::peek_meta(*out.saved);
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->name, "New");
        EXPECT_EQ(meta->tags, c.tag_list);
        // The picture follows, never over another preset's.
        if (c.occupied.empty() || c.occupied != c.saved) {
            EXPECT_EQ(read_file(gui::png_sibling(*out.saved)), "png");
        }
    }
}

// A preset file carries engine state beside its metadata, and an edit of the words must leave that
// state exactly as it was.
TEST_F(PresetsFolder, MetadataRewriteChangesOnlyMetaAndRefusesOtherFiles) {
    const fs::path p = preset_file("P.tsl2", "Old");
    const nlohmann::json before = nlohmann::json::parse(read_file(p));
    gui::MetaEditState edit = gui::open_meta_edit(p);
    edit.description = "new words";
    edit.author = "me";
    ASSERT_TRUE(gui::save_meta_edit(edit, presets).saved);
    nlohmann::json after = nlohmann::json::parse(read_file(p));
    EXPECT_EQ(after["meta"]["description"], "new words");
    EXPECT_EQ(after["meta"]["author"], "me");
    nlohmann::json a = before;
    // The meta block is meant to differ, so it is taken out of both documents; whatever remains
    // has to be equal as JSON.
    a.erase("meta");
    after.erase("meta");
    EXPECT_EQ(a, after);

    // A bare engine state with the preset extension is not a V2 preset.
    touch(presets / "bare.tsl2", "{\"quick\": []}");
    gui::MetaEditState bare = gui::open_meta_edit(presets / "bare.tsl2");
    // Opening the editor on such a file is allowed; the refusal comes only when the save is tried.
    EXPECT_FALSE(gui::save_meta_edit(bare, presets).saved);
    EXPECT_EQ(bare.error, "Metadata can only be edited on V2 presets");
}

// A file the metadata write refuses keeps its name and its picture, so the
// loaded preset's path still names it and a quick save makes no second file.
TEST_F(PresetsFolder, ARefusedMetadataEditRenamesNothing) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;  // empty: any message
    };
    // The first two cases are valid JSON of the wrong shape and get the fixed message. The last
    // two do not parse at all, so their error only has to be present, whatever its wording.
    const std::vector<Case> cases{
        {"bare engine state", "{\"quick\": []}", "Metadata can only be edited on V2 presets"},
        {"a list, not a preset", "[1, 2, 3]", "Metadata can only be edited on V2 presets"},
        {"no JSON at all", "\x89PNG\r\n\x1a\n", ""},
        {"cut short", "{\"format\": ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(presets);
        const fs::path file = presets / "Old.tsl2";
        touch(file, c.bytes);
        touch(gui::png_sibling(file), "png");
        state->loaded_preset = std::pair{file, std::string("Old")};
        gui::MetaEditState edit = gui::open_meta_edit(file);
        // Asks for a rename and a metadata change together. If the rename ran before the write was
        // refused, Renamed.tsl2 would be left behind and the checks below would find it.
        edit.file = "Renamed";
        edit.name = "New";
        const gui::MetaSaveOutcome out = gui::save_meta_edit(edit, presets);
        EXPECT_FALSE(out.saved);
        EXPECT_FALSE(out.close);
        // Stops here when no error was set, because the comparison below dereferences it.
        ASSERT_TRUE(edit.error);
        if (!c.error.empty()) {
            EXPECT_EQ(*edit.error, c.error);
        }
        EXPECT_EQ(read_file(file), c.bytes) << "the refused file is untouched where it was";
        EXPECT_EQ(read_file(gui::png_sibling(file)), "png");
        EXPECT_FALSE(fs::exists(presets / "Renamed.tsl2"));
        EXPECT_FALSE(fs::exists(presets / "Renamed.png"));
        EXPECT_EQ(edit.path, file);
        // save_meta_edit is not given the state and so cannot correct this path; it stays valid
        // only because the file was not renamed.
        EXPECT_TRUE(fs::exists(state->loaded_preset->first)) << "the loaded preset still names its file";
    }
}

// A rename into a folder the user may not change reports that reason, not a
// later lookup's. Root may write anywhere, so then a child process drops to
// an unprivileged user first.
TEST_F(PresetsFolder, ARenameInAReadOnlyFolderSaysPermissionDenied) {
    const fs::path file = preset_file("Locked/P.tsl2", "Old");
    // Another user needs search permission on each folder leading to the file. The loop climbs
    // from Locked up to and including the home folder; the line after it then takes the write
    // permission from Locked alone.
    for (fs::path p = file.parent_path(); p != home.path.parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
    ::chmod(file.parent_path().c_str(), 0555);
    // The lambda may run in a child process, where a failed EXPECT would not count in this one. It
    // therefore returns its findings as bits: 5, for instance, means the save claimed success (1)
    // and the file was moved (4).
    const auto check = [&] {
        gui::MetaEditState edit = gui::open_meta_edit(file);
        edit.file = "Renamed";
        edit.name = "New";
        int faults = 0;
        if (gui::save_meta_edit(edit, presets).saved) faults |= 1;
        // Only the end of the message is fixed: the system's reason must be the one for the
        // refused rename, not "No such file or directory" from a lookup made afterwards.
        if (!edit.error || !edit.error->ends_with(": Permission denied")) faults |= 2;
        if (!fs::exists(file) || fs::exists(file.parent_path() / "Renamed.tsl2")) faults |= 4;
        const auto meta = preset::peek_meta(file);
        if (!meta || meta->name != "Old") faults |= 8;
        return faults;
    };
    // The folder gets its write permission back afterwards, since an ordinary user could not
    // remove its entries without it.
    EXPECT_EQ(test_support::run_unprivileged(check), 0) << "fault bits";
    ::chmod(file.parent_path().c_str(), 0755);
}

// An edit a step of which would be refused is refused before anything is
// written: the file keeps its bytes, its name, its place and its picture.
TEST_F(PresetsFolder, AnEditRefusedAtAnyStepLeavesTheFileAsItWas) {
    struct Case {
        const char* name;
        std::string file;      // the "File" field
        std::string category;
        // Puts an obstacle in place before the save; left empty where the name alone causes the
        // refusal.
        std::function<void()> plant;
        std::string error;
    };
    // The 251 letters plus the five bytes of ".tsl2" make 256, one more than the usual limit of
    // 255 bytes for a name, so the extension has to be counted in. In the last case the rename to
    // Q would succeed by itself, which shows that the category's folder is checked before the
    // rename is carried out.
    const std::vector<Case> cases{
        {"a file name longer than the file system takes", std::string(300, 'n'), "Pads", {},
         "Rename failed: File name too long"},
        {"a file name one byte too long with its extension", std::string(251, 'n'), "Pads", {},
         "Rename failed: File name too long"},
        {"a file where the category's folder belongs", "P", "Locked", [&] { touch(presets / "Locked", "a file"); },
         "Cannot move into \u201cLocked\u201d: Not a directory"},
        {"a category name longer than the file system takes", "P", std::string(300, 'c'), {},
         "Cannot move into \u201c" + std::string(300, 'c') + "\u201d: File name too long"},
        {"a new name and a blocked category", "Q", "Locked", [&] { touch(presets / "Locked", "a file"); },
         "Cannot move into \u201cLocked\u201d: Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(presets);
        const fs::path start = preset_file("Pads/P.tsl2", "Old", "Pads");
        touch(gui::png_sibling(start), "png");
        if (c.plant) c.plant();
        // Taken after planting and before the edit, so that any later difference comes from the
        // save.
        const std::string bytes = read_file(start);
        gui::MetaEditState edit = gui::open_meta_edit(start);
        edit.file = c.file;
        edit.name = "Edited";
        edit.category = c.category;
        const gui::MetaSaveOutcome out = gui::save_meta_edit(edit, presets);
        EXPECT_FALSE(out.saved);
        EXPECT_FALSE(out.close) << "the editor stays open to say why";
        EXPECT_EQ(edit.error, c.error);
        EXPECT_EQ(read_file(start), bytes) << "the refused file keeps its bytes";
        EXPECT_EQ(read_file(gui::png_sibling(start)), "png");
        EXPECT_EQ(edit.path, start);
        // Counts files and folders at every depth, which also catches leftovers the other checks
        // would miss, such as a temporary file or a newly made, empty category folder.
        EXPECT_EQ(std::distance(fs::recursive_directory_iterator(presets), fs::recursive_directory_iterator()),
                  c.plant ? 4 : 3) << "Pads, P.tsl2 and P.png, and what was planted";
    }
}

// A category whose folder the user may not write is refused before the
// write, not written into a file that then stays where it was. Root may
// write anywhere, so a child process drops to an unprivileged user first.
TEST_F(PresetsFolder, ACategoryFolderTheUserCannotWriteIsRefusedBeforeTheWrite) {
    const fs::path file = preset_file("Pads/P.tsl2", "Old", "Pads");
    fs::create_directories(presets / "Locked");
    // As in the rename test, the folders up to the home are opened for the other user. Pads then
    // becomes writable for everyone, so that Locked is the only place left that can cause a
    // refusal.
    for (fs::path p = file.parent_path(); p != home.path.parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
    ::chmod(file.parent_path().c_str(), 0777);
    ::chmod((presets / "Locked").c_str(), 0555);
    const std::string bytes = read_file(file);
    // Again returns bits for the child process. A result of 4 alone would mean that the new
    // category was written into the file although the preset could not be moved.
    const auto check = [&] {
        gui::MetaEditState edit = gui::open_meta_edit(file);
        edit.name = "Edited";
        edit.category = "Locked";
        int faults = 0;
        const gui::MetaSaveOutcome out = gui::save_meta_edit(edit, presets);
        if (out.saved || out.close) faults |= 1;
        if (edit.error != "Cannot move into \u201cLocked\u201d: Permission denied") faults |= 2;
        if (read_file(file) != bytes) faults |= 4;
        if (fs::exists(presets / "Locked" / "P.tsl2")) faults |= 8;
        return faults;
    };
    EXPECT_EQ(test_support::run_unprivileged(check), 0) << "fault bits";
    ::chmod((presets / "Locked").c_str(), 0755);
}

// A preset the user made read-only, or private, keeps that mode through a
// metadata edit: the rewrite does not hand it back as 0644.
TEST_F(PresetsFolder, AMetadataEditKeepsTheFilesPermissions) {
    // 0444 and 0400 lack even the owner's write bit, yet the save is expected to succeed and leave
    // the mode alone. The trace prints the mode in decimal, so 0444 appears as 292.
    for (const ::mode_t mode : {0444, 0400, 0600, 0640, 0664}) {
        SCOPED_TRACE(mode);
        fs::remove_all(presets);
        const fs::path p = preset_file("P.tsl2", "Old");
        // Set explicitly because the mode of a newly created file depends on the umask.
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        gui::MetaEditState edit = gui::open_meta_edit(p);
        edit.name = "New";
        // A changed description forces new content into the file; an edit that wrote nothing would
        // keep the permissions without proving anything.
        edit.description = "kept as it was";
        const gui::MetaSaveOutcome out = gui::save_meta_edit(edit, presets);
        ASSERT_TRUE(out.saved) << edit.error.value_or("");
        EXPECT_EQ(preset::peek_meta(*out.saved)->description, "kept as it was");
        struct stat st {};
        ASSERT_EQ(::stat(out.saved->c_str(), &st), 0);
        // st_mode also holds the file type, so the mask keeps just the permission bits for the
        // comparison.
        EXPECT_EQ(st.st_mode & 0777, mode);
    }
}

// A picture already lying under the new name would show as the renamed
// preset's, and its own could not follow: the rename is refused like a
// taken name, and the category filing skips a folder holding one.
TEST_F(PresetsFolder, APictureAlreadyUnderTheNewNameRefusesTheRename) {
    struct Case {
        const char* name;
        std::string file;     // the "File" field
        std::string category;
        std::string stray;    // a picture already there, relative to Presets
        std::string saved;    // "" = refused
        std::string error;
    };
    // The two clashes end differently: a rename onto a stray picture is refused as a whole, while
    // a category folder holding one is merely skipped, so the edit is saved and the preset stays
    // at P.tsl2.
    const std::vector<Case> cases{
        {"a rename onto a stray picture", "Stray", "", "Stray.png", "",
         "\"Stray.png\" already exists in this folder \u2014 pick another name (e.g. \"Stray-2\")"},
        {"filing into a folder with a picture of its name", "P", "Bass", "Bass/P.png", "P.tsl2", ""},
        {"a picture of another name is no obstacle", "Fresh", "", "Other.png", "Fresh.tsl2", ""},
    };
    // A preset without a picture has nothing that could collide on disk, but after the rename it
    // would show the stray one as its own, so the rule has to hold for it too.
    for (const bool own_picture : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (own_picture ? ", with its own picture" : ", without a picture"));
            fs::remove_all(presets);
            const fs::path start = preset_file("P.tsl2", "Old");
            if (own_picture) touch(gui::png_sibling(start), "own");
            touch(presets / c.stray, "stray");
            const std::string bytes = read_file(start);
            gui::MetaEditState edit = gui::open_meta_edit(start);
            edit.file = c.file;
            edit.category = c.category;
            edit.name = "New";
            const gui::MetaSaveOutcome out = gui::save_meta_edit(edit, presets);
            // Checked before the branch, because neither a refusal nor a successful save may touch
            // the stray picture.
            EXPECT_EQ(read_file(presets / c.stray), "stray") << "the stray picture stays as it was";
            if (c.saved.empty()) {
                EXPECT_FALSE(out.saved);
                EXPECT_EQ(edit.error, c.error);
                EXPECT_EQ(read_file(start), bytes);
                if (own_picture) {
                    EXPECT_EQ(read_file(gui::png_sibling(start)), "own");
                }
                continue;
            }
            ASSERT_TRUE(out.saved) << edit.error.value_or("");
            EXPECT_EQ(*out.saved, presets / c.saved);
            // What its row shows: its own picture, or none, never the stray.
            const auto shown = gui::thumbnail_bytes(*out.saved, std::nullopt);
            // With no metadata passed in, the picture beside the file is the only source, so the
            // result reads "own", "stray" or "none" and a failure says which picture was shown.
            const std::string picture = shown ? std::string(shown->begin(), shown->end()) : std::string("none");
            EXPECT_EQ(picture, own_picture ? "own" : "none");
        }
    }
}

// after_meta_save receives the state and the new path but not the old one. Both directions are
// tried: an unrelated loaded preset must stay, and the renamed one must be followed.
TEST_F(PresetsFolder, RenamingTheLoadedPresetMovesTheLoadedPath) {
    const fs::path p = preset_file("P.tsl2");
    const fs::path other = preset_file("Q.tsl2");
    state->loaded_preset = std::pair{other, std::string("Q")};
    gui::MetaEditState edit = gui::open_meta_edit(p);
    edit.file = "P2";
    gui::after_meta_save(*state, *gui::save_meta_edit(edit, presets).saved);
    EXPECT_EQ(state->loaded_preset->first, other);
    // The renamed preset becomes the selected row even though another one is loaded.
    EXPECT_EQ(state->picked_preset->first, presets / "P2.tsl2");

    state->loaded_preset = std::pair{presets / "P2.tsl2", std::string("P2")};
    edit = gui::open_meta_edit(presets / "P2.tsl2");
    edit.file = "P3";
    gui::after_meta_save(*state, *gui::save_meta_edit(edit, presets).saved);
    EXPECT_EQ(state->loaded_preset->first, presets / "P3.tsl2");
    // Unlike a move between folders, a rename also changes the label shown for the loaded preset.
    EXPECT_EQ(state->loaded_preset->second, "P3");
}

}  // namespace

namespace {

// When two loads overlap, the one started last has to win with both its path and its state; a
// mixture of the two presets is the failure looked for here.
TEST_F(PresetsFolder, TwoLoadsTogetherLeaveOnePresetWhole) {
    const fs::path a = preset_file("A.tsl2", "A");
    const fs::path b = preset_file("B.tsl2", "B");
    {
        audio::state::TesseluneState s;
        // B gets a base note of its own while A keeps the default, so the engine state alone tells
        // which preset was applied.
        s.base_note = 40;
        preset::PresetMeta meta;
        meta.name = "B";
        ASSERT_TRUE(preset::save(s, std::nullopt, std::nullopt, std::nullopt, b, meta));
    }
    auto params = std::make_shared<params::TesseluneParams>();
    // The library's loads and the top bar's (Ctrl+O, the load dialog) share one turn.
    const auto library = [&](const fs::path& p) { gui::load_library_preset(*state, params, p); };
    const auto top_bar = [&](const fs::path& p) { gui::start_preset_apply(*state, params, p); };
    // The order alternates by round % 2 and the pair of entry points changes by round % 3, which
    // gives six combinations, run four times each in 24 rounds. Round 5, for example, loads B
    // through the library and then A through the top bar.
    for (int round = 0; round < 24; ++round) {
        const fs::path first = round % 2 == 0 ? a : b;
        const fs::path last = round % 2 == 0 ? b : a;
        switch (round % 3) {
            case 0: library(first), library(last); break;
            case 1: top_bar(first), library(last); break;
            default: library(first), top_bar(last); break;
        }
        // Both loads must have finished before the mailbox is read, otherwise a late result could
        // slip into the next round.
        state->workers.join_all();
        // take() also empties the mailbox, so the second take further down would reveal a result
        // posted by the overtaken load.
        const auto applied = state->mailboxes->preset_loaded.take();
        ASSERT_TRUE(applied);
        EXPECT_EQ(applied->path, last);
        EXPECT_EQ(params->state.read().base_note, last == b ? 40 : audio::state::TesseluneState{}.base_note);
        EXPECT_FALSE(state->mailboxes->preset_loaded.take()) << "the overtaken load applied nothing";
        // The top bar's load does not change the selection, so when it comes last the row picked
        // by the library load before it stays.
        EXPECT_EQ(state->picked_preset->first, round % 3 == 2 ? first : last) << "a library load selects";
    }
}

}  // namespace

namespace {

// The Folders tab's rows are built once per scan and search, not every frame:
// a large tree costs more than a frame to walk and merge.
TEST_F(PresetsFolder, FolderRowsAreBuiltAgainOnlyWhenTheScanOrSearchChanges) {
    preset_file("Pads/A.tsl2", "A");
    preset_file("Bass/B.tsl2", "B");
    state->library_by_category = false;
    const gui::GroupRowsResult first = gui::build_group_rows(*state);
    ASSERT_EQ(first.rows->size(), 3u);  // "· ALL ·", "Bass", "Pads"
    // rows is compared as a pointer, so equality means that the very same list was handed back and
    // not one rebuilt with equal content.
    EXPECT_EQ(gui::build_group_rows(*state).rows, first.rows) << "a frame without change builds nothing";
    state->library_folder = "Pads";
    const gui::GroupRowsResult picked = gui::build_group_rows(*state);
    // Selecting a row leaves the list alone; the selection travels in its own field of the result.
    EXPECT_EQ(picked.rows, first.rows);
    EXPECT_EQ(picked.selected, "Pads");

    state->library_search = "b";
    const gui::GroupRowsResult searched = gui::build_group_rows(*state);
    EXPECT_NE(searched.rows, first.rows);
    // The search "b" keeps "· ALL ·" and "Bass". Pads holds only A and drops out, which is why the
    // selection falls back to "· ALL ·".
    EXPECT_EQ(searched.rows->size(), 2u);
    EXPECT_EQ(searched.selected, "\u00b7 ALL \u00b7") << "the remembered row is gone from the list";

    state->library_search.clear();
    preset_file("Keys/C.tsl2", "C");
    // Keys/C.tsl2 is already on disk, but clearing the search only filters the kept scan anew, so
    // three rows come back. Dropping the scans brings in the fourth.
    EXPECT_EQ(gui::build_group_rows(*state).rows->size(), 3u) << "the scan is kept until dropped";
    gui::drop_preset_scans(*state);
    EXPECT_EQ(gui::build_group_rows(*state).rows->size(), 4u);
}

// The Categories tab's rows too: with 100,000 presets a build costs more
// than a frame, so a frame whose listing and search are unchanged reuses them.
TEST_F(PresetsFolder, CategoryRowsAreBuiltAgainOnlyWhenTheListingOrSearchChanges) {
    // Both files lie directly in Presets; their rows come from the category in the metadata, not
    // from a folder.
    preset_file("A.tsl2", "A", "Pads");
    preset_file("B.tsl2", "B", "Bass");
    state->library_by_category = true;
    gui::GroupRowsResult rows = gui::build_group_rows(*state);
    // The listing is read by a worker and picked up by the build call after it has finished. The
    // limit of three tries makes a scan that does not settle fail at the ASSERT below instead of
    // looping forever.
    for (int i = 0; i < 3 && rows.scanning; ++i) {
        state->workers.join_all();
        rows = gui::build_group_rows(*state);
    }
    ASSERT_FALSE(rows.scanning);
    ASSERT_EQ(rows.rows->size(), 3u);  // "· ALL ·", "Bass", "Pads"
    const auto first = rows.rows;
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(gui::build_group_rows(*state).rows, first) << "frame " << frame << " builds nothing";
    }
    state->library_category = "Pads";
    const gui::GroupRowsResult picked = gui::build_group_rows(*state);
    EXPECT_EQ(picked.rows, first);
    EXPECT_EQ(picked.selected, "Pads");

    state->library_search = "b";
    const gui::GroupRowsResult searched = gui::build_group_rows(*state);
    EXPECT_NE(searched.rows, first);
    EXPECT_EQ(searched.rows->size(), 2u);
    // A searched list is kept as well, so a search left standing costs one build and not one per
    // frame.
    EXPECT_EQ(gui::build_group_rows(*state).rows, searched.rows);
    state->library_search.clear();
    // Kept as the list that has to stay on show during the rescan below.
    const auto unsearched = gui::build_group_rows(*state).rows;

    // A rescan: the old rows show, unbuilt, until the new listing arrives.
    preset_file("C.tsl2", "C", "Keys");
    gui::drop_preset_scans(*state);
    rows = gui::build_group_rows(*state);
    EXPECT_TRUE(rows.scanning);
    // The same list object is returned while scanning, so the view neither empties nor pays for a
    // build.
    EXPECT_EQ(rows.rows, unsearched);
    for (int i = 0; i < 3 && rows.scanning; ++i) {
        state->workers.join_all();
        rows = gui::build_group_rows(*state);
    }
    ASSERT_FALSE(rows.scanning);
    EXPECT_EQ(rows.rows->size(), 4u) << "the new listing's rows";
    EXPECT_EQ(gui::build_group_rows(*state).rows, rows.rows);

    // The Folders tab keeps rows of its own.
    state->library_by_category = false;
    EXPECT_EQ(gui::build_group_rows(*state).rows->size(), 2u);  // "· ALL ·", "· Presets ·"
    state->library_by_category = true;
    // Coming back from the Folders tab returns the earlier list, so the two tabs do not push each
    // other's rows out.
    EXPECT_EQ(gui::build_group_rows(*state).rows, rows.rows);
}

TEST_F(PresetsFolder, CategoryScanRunsOnAWorkerAndTheOldListingShows) {
    preset_file("A.tsl2", "A", "Pads");
    state->library_by_category = true;
    state->library_category = "Pads";
    // The first call only starts the scan and returns at once with what is known so far.
    gui::GroupRowsResult rows = gui::build_group_rows(*state);
    EXPECT_TRUE(rows.scanning);
    EXPECT_EQ(rows.rows->size(), 1u);  // nothing read yet: "· ALL ·" alone
    EXPECT_EQ(state->library_category, "Pads") << "the remembered key waits for the listing";
    state->workers.join_all();
    rows = gui::build_group_rows(*state);
    EXPECT_FALSE(rows.scanning);
    ASSERT_EQ(rows.rows->size(), 2u);
    EXPECT_EQ(rows.selected, "Pads");

    // A change while the cache is emptied: the old listing shows until the new one is read.
    preset_file("B.tsl2", "B", "Bass");
    // Clears just the cached listing, where the tests above drop the scans as a whole; the effect
    // on the rows has to be the same.
    state->preset_category_cache.reset();
    rows = gui::build_group_rows(*state);
    EXPECT_TRUE(rows.scanning);
    EXPECT_EQ(rows.rows->size(), 2u);
    // Emptied again while that scan runs: its result is not taken.
    state->workers.join_all();
    // The joined worker has finished, but its listing of A and B has not been fetched yet.
    // Dropping the scans now makes that listing stale.
    gui::drop_preset_scans(*state);
    preset_file("C.tsl2", "C", "Keys");
    // Builds first and joins only while a scan is still running, for at most three rounds.
    for (int i = 0; i < 3 && (rows = gui::build_group_rows(*state)).scanning; ++i) state->workers.join_all();
    EXPECT_FALSE(rows.scanning);
    // "· ALL ·", "Bass", "Keys" and "Pads". Taking the stale listing would have given three rows,
    // without Keys.
    EXPECT_EQ(rows.rows->size(), 4u);
}

}  // namespace

#include "gui/library/thumbnails.h"
#include "preset/base64.h"
#include "support/bounded_child.h"

namespace {

// Makes a picture of a single value, so any pixel of the result is predictable even after scaling
// down. The width is cast first so that the product is computed in size_t and not in 32 bits.
std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
    return gui::encode_rgb_png(std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3, value), w, h);
}

TEST_F(PresetsFolder, ThumbnailSourcesAndLimits) {
    const fs::path p = preset_file("P.tsl2");
    const auto sibling = png_of(8, 8, 200);
    touch(gui::png_sibling(p), std::string(sibling.begin(), sibling.end()));
    // Differs from the sibling in size and value, so the returned bytes show which source was
    // used.
    const auto embedded = png_of(16, 16, 50);
    struct Case {
        const char* name;
        std::optional<std::string> thumb;
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    // The embedded thumbnail comes first and the sibling stands in only if it is absent or not
    // valid Base64. Whether the decoded bytes are a picture is not asked here, so three arbitrary
    // bytes still count as the source.
    const std::vector<Case> cases{
        {"embedded", preset::base64_encode(embedded), embedded},
        {"invalid Base64 falls back to the sibling", std::string("not base64!"), sibling},
        {"no embedded thumbnail", std::nullopt, sibling},
        {"Base64 of something else is still the source", preset::base64_encode(std::vector<std::uint8_t>{1, 2, 3}),
         std::vector<std::uint8_t>{1, 2, 3}},
    };
    for (const Case& c : cases) {
        preset::PresetMeta meta;
        meta.thumb = c.thumb;
        EXPECT_EQ(gui::thumbnail_bytes(p, meta), c.bytes) << c.name;
    }
    EXPECT_EQ(gui::thumbnail_bytes(presets / "none.tsl2", std::nullopt), std::nullopt);
    // Not a PNG: no image, and no second source is tried.
    EXPECT_FALSE(gui::decode_thumbnail(std::vector<std::uint8_t>{1, 2, 3}));
    // Kept within 128 a side; a header declaring more than 4096 is refused unread.
    const auto big = gui::decode_thumbnail(png_of(512, 256, 90));
    // 512 x 256 is reduced by four on both sides to 128 x 64, which keeps the proportions.
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width, 128u);
    EXPECT_EQ(big->height, 64u);
    EXPECT_EQ(big->pixels[0], 90);
    // The limit is inclusive and applies to width and height separately. The other side is just 2,
    // so the pictures stay small in memory although one dimension is at or over the limit.
    EXPECT_TRUE(gui::decode_thumbnail(png_of(4096, 2, 7)));
    EXPECT_FALSE(gui::decode_thumbnail(png_of(4097, 2, 7)));
    EXPECT_FALSE(gui::decode_thumbnail(png_of(2, 4097, 7)));
}

// What can sit beside a preset under its picture's name: a folder, a named
// pipe, a link to an endless device, a file of 300 MB. None is fatal, none
// holds the caller, none is read.
TEST_F(PresetsFolder, PlantedPicturesAreNeitherFatalNorRead) {
    const fs::path bass = preset_file("Bass.tsl2");
    const fs::path png = gui::png_sibling(bass);
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    // Each kind would trap a plain read in its own way: a folder is no file, opening a pipe waits
    // for a writer, /dev/zero has no end, and the last is simply too large.
    const std::vector<Case> cases{
        {"a folder", [&] { fs::create_directories(png / "inside"); }},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(png.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", png); }},
        {"300 MB", [&] {
             touch(png, "");
             // Extends the empty file to 314,572,800 bytes without writing them, so the size is
             // real to whoever asks for it while the test stays quick.
             fs::resize_file(png, std::uint64_t{300} << 20);
         }},
    };
    for (const Case& c : cases) {
        // Removes a folder with its content, but for a symlink only the link and not the device it
        // points to.
        fs::remove_all(png);
        c.plant();
        // The lookup runs in a bounded child, so a hang or a crash shows up as the way the child
        // ended instead of stopping the whole test run.
        const auto o = bounded::run(
            [&] { return gui::thumbnail_bytes(bass, std::nullopt) ? std::string("bytes") : std::string("none"); },
            std::chrono::seconds(10), 32);
        EXPECT_EQ(o.end, bounded::End::Exited) << c.name << ": " << bounded::describe(o);
        EXPECT_EQ(o.out, "none") << c.name;
    }
}

// A picture at the 4096 limit is decoded at the size shown, never held
// whole, and on a worker: asking for it returns at once.
TEST_F(PresetsFolder, ThumbnailsDecodeAtTheShownSizeOnAWorker) {
    const fs::path p = preset_file("Wide.tsl2");
    // Encoded here, outside the bounded child, so the limits below apply to the decoding alone.
    const auto png = png_of(4096, 4096, 120);
    touch(gui::png_sibling(p), std::string(png.begin(), png.end()));
    // Whole, the picture is 48 MiB of rows and 64 MiB of pixels.
    const auto o = bounded::run(
        [&] {
            const auto image = gui::decode_thumbnail(png);
            if (!image) return std::string("none");
            return std::to_string(image->width) + "x" + std::to_string(image->height) + " of " +
                   std::to_string(image->pixels[0]);
        },
        std::chrono::seconds(20), bounded::UNDER_ASAN ? 96 : 24);
    EXPECT_EQ(o.end, bounded::End::Exited) << bounded::describe(o);
    // 4096 divided by 32 is 128 on both sides, and the uniform value 120 survives the scaling.
    EXPECT_EQ(o.out, "128x128 of 120");

    gui::request_thumbnail(*state, p);
    gui::request_thumbnail(*state, p);  // asked again while on its way: once
    // The request has put nothing into the cache yet; the picture arrives through the queue in the
    // jobs object, which is examined below.
    EXPECT_FALSE(state->thumb_cache.contains(p));
    const auto jobs = gui::library_jobs(*state);
    EXPECT_TRUE(jobs->thumb_pending.contains(p));
    state->workers.join_all();
    // thumb_done is filled from the worker's side, so it is read under its mutex.
    std::lock_guard lock(jobs->thumb_mutex);
    // One entry for two requests: the path was already pending when the second one came.
    ASSERT_EQ(jobs->thumb_done.size(), 1u);
    EXPECT_EQ(jobs->thumb_done[0].first, p);
    ASSERT_TRUE(jobs->thumb_done[0].second);
    EXPECT_EQ(jobs->thumb_done[0].second->width, 128u);
}

}  // namespace
