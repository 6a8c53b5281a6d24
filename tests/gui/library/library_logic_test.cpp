// The library's logic on small fixtures: names and places of waves, the
// wavetable scans and the track, the preset group rows and the texts.
#include <gtest/gtest.h>

#include "gui/library/preset_library.h"
#include "gui/library/text.h"
#include "gui/library/wave_labels.h"
#include "gui/library/wt_library.h"
#include "gui/state/gui_state.h"
#include "gui/state/editor_home.h"
#include "library_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace library_test;
using gui::WtCategory;

// User folder: Pads/{Air,Glass}.wav, FACTORY/Keys/k.wav, top.wav, a b.wav,
// a.wav, Loop.WAV, pad.wave, x.aif, x.aiff, deep 6 levels, too deep 7.
// Factory: Pads/{Glass,Zinc}.wav, Pads/glass.WAV, saw.WAV, top.wav, Keys/f.wav.
struct WaveFixture : ::testing::Test {
    // Declared first, so destroyed last: the state, the home and the sources are gone before the
    // temporary folder object is.
    ovp_test::TempDir tmp;
    fs::path user;
    fs::path factory;
    gui::WtSources sources;
    gui_test::EditorHome home;
    std::unique_ptr<gui::GuiState> state;

    void SetUp() override {
        user = tmp.path() / "Wavetables";
        factory = tmp.path() / "factory";
        // The names are picked to clash with the factory tree below. saw.wav meets saw.WAV and
        // Saw.wav, top.wav and Pads/Glass.wav exist in both trees, and FACTORY/Keys shadows the
        // factory's own Keys. Adding or removing a WAV here changes the exact listings the tests
        // expect.
        for (const char* f : {"Pads/Air.wav", "Pads/Glass.wav", "FACTORY/Keys/k.wav", "top.wav", "a b.wav", "a.wav",
                              "Loop.WAV", "pad.wave", "x.aif", "x.aiff", "saw.wav", "Empty/Sub/readme.txt",
                              "d1/d2/d3/d4/d5/d6/deep.wav", "e1/e2/e3/e4/e5/e6/e7/too_deep.wav"}) {
            touch(user / f);
        }
        // saw.WAV and Saw.wav differ only in case, so this fixture needs a case-sensitive file
        // system to hold them as two files.
        for (const char* f : {"Pads/Glass.wav", "Pads/Zinc.wav", "saw.WAV", "Saw.wav", "top.wav", "Keys/f.wav"}) {
            touch(factory / f);
        }
        // Only the package test fills in sources.setup; the other tests see just these two
        // folders.
        sources = gui::WtSources{user, factory, {}};
        state = std::make_unique<gui::GuiState>();
    }
    // Takes a wave id, not an array index: the custom slots start at id 4, so id 5 writes element
    // 1. An id below 4 would wrap around in the unsigned subtraction, which is why callers pass
    // only ids 4 to 7. The 2048 zeros make the slot count as filled; the tests never look at the
    // samples.
    void set_slot(std::uint32_t slot, std::optional<std::string> name, std::optional<std::string> stored) {
        state->engine.custom_wavetable_names[slot - 4] = std::move(name);
        state->engine.custom_wavetable_paths[slot - 4] = std::move(stored);
        state->engine.custom_wavetables[slot - 4] = std::vector<float>(2048, 0.0f);
    }
};

// Collects the first half of each file pair, the shown name without its extension; the second half
// is the path.
std::vector<std::string> file_names(const preset::FolderNode& n) {
    std::vector<std::string> out;
    for (const auto& f : n.files) out.push_back(f.first);
    return out;
}
std::vector<std::string> child_names(const preset::FolderNode& n) {
    std::vector<std::string> out;
    for (const auto& c : n.children) out.push_back(c.name);
    return out;
}

TEST(LibraryText, CaseMappingAndTheNameCut) {
    // One letter becomes two here, so the result can have more characters than the input and a
    // letter-by-letter mapping would not do.
    EXPECT_EQ(gui::upper_full("stra\u00dfe"), "STRASSE");
    EXPECT_EQ(gui::lower_full("\u00c9T\u00c9"), "\u00e9t\u00e9");
    const std::string thirty(30, 'x');
    EXPECT_EQ(gui::shorten_name(thirty, 30), thirty);
    // The limit counts the ellipsis too: 31 characters become 29 plus the ellipsis, which makes
    // 30. Exactly 30 characters pass unchanged, as the line above checks.
    EXPECT_EQ(gui::shorten_name(thirty + "y", 30), std::string(29, 'x') + "\u2026");
    // Characters, not bytes: 31 two-byte letters are cut to 29 of them.
    std::string wide;
    for (int i = 0; i < 31; ++i) wide += "\u00e9";
    // 29 letters of two bytes each are 58 bytes. A cut by bytes could split a letter in half and
    // leave invalid UTF-8.
    EXPECT_EQ(gui::shorten_name(wide, 30), wide.substr(0, 58) + "\u2026");
}

TEST_F(WaveFixture, DisplayNamesAndCategories) {
    // Slots 5 and 4 name the same place in two ways, as a plain library path and as a reference
    // into the factory package, and both must come out as the folder Pads. Slot 7 refers to
    // another package, which gives no folder even though the rest of its path is the same.
    set_slot(5, "glass pad", "Pads/Glass.wav");
    set_slot(4, "stra\u00dfe", "pack:orvenmark.wavetables.factory/Pads/Glass.wav");
    set_slot(7, "other", "pack:someone.tables/Pads/Glass.wav");
    const auto& e = state->engine;
    struct Case {
        std::uint32_t id;
        const char* name;
        WtCategory category;
    };
    // Slot 6 has not been filled yet, and its text counts from one, so id 6 reads "EMPTY 7". Id 9
    // lies past the last wave and gets "?" instead of an array access.
    const std::vector<Case> cases{
        {0, "SINE", {WtCategory::Kind::Basic, {}}},     {1, "SAW", {WtCategory::Kind::Basic, {}}},
        {8, "NOISE", {WtCategory::Kind::Basic, {}}},    {9, "?", {}},
        {6, "EMPTY 7", {}},                             {5, "GLASS PAD", {WtCategory::Kind::Folder, "Pads"}},
        {4, "STRASSE", {WtCategory::Kind::Folder, "Pads"}}, {7, "OTHER", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gui::wavetable_display_name(c.id, e), c.name) << c.id;
        EXPECT_EQ(gui::wt_category(e, c.id), c.category) << c.id;
    }
    // Stored references are outside input: absolute and climbing ones have no place.
    for (const char* stored : {"/etc/passwd.wav", "../up.wav", "Pads/../../x.wav",
                               "pack:orvenmark.wavetables.factory/../x.wav"}) {
        // Slot 6 is reused only now, because the table above needs it empty. "Pads/../../x.wav"
        // goes one folder down and two up, so looking at the first part of a path alone would not
        // catch it.
        set_slot(6, "x", stored);
        EXPECT_EQ(gui::wt_category(e, 6).kind, WtCategory::Kind::Other) << stored;
    }
    set_slot(6, "bare", "top.wav");
    // A file directly in the library root has a place, the folder with the empty name, which is
    // not the same as having none. The extra parentheses keep the macro from splitting the braces
    // at their comma.
    EXPECT_EQ(gui::wt_category(e, 6), (WtCategory{WtCategory::Kind::Folder, ""}));
}

TEST_F(WaveFixture, LibraryRelativePaths) {
    // "Wavetables2" begins with the text "Wavetables", so a plain string prefix test would wrongly
    // take its files for library files. The comparison has to go by whole path parts.
    fs::create_directories(tmp.path() / "Wavetables2");
    touch(tmp.path() / "Wavetables2" / "s.wav");
    EXPECT_EQ(gui::wavetable_library_rel_path(user / "top.wav", sources), "top.wav");
    EXPECT_EQ(gui::wavetable_library_rel_path(user / "Pads" / "Air.wav", sources), "Pads/Air.wav");
    EXPECT_EQ(gui::wavetable_library_rel_path(factory / "Pads" / "Zinc.wav", sources), "Pads/Zinc.wav");
    EXPECT_EQ(gui::wavetable_library_rel_path(tmp.path() / "Wavetables2" / "s.wav", sources), std::nullopt);
    EXPECT_EQ(gui::wavetable_library_rel_path(tmp.path() / "elsewhere.wav", sources), std::nullopt);
    // By its parts this path starts inside the user folder, but the two ".." lead from Pads to the
    // folder above the library. It must be resolved before it is compared.
    EXPECT_EQ(gui::wavetable_library_rel_path(user / "Pads" / ".." / ".." / "elsewhere.wav", sources), std::nullopt);
    // The root itself gives an empty relative path, which callers must keep apart from nullopt,
    // the answer for a path outside the library.
    EXPECT_EQ(gui::wavetable_library_rel_path(user, sources), "");
    // A link inside the library pointing out of it leads outside.
    fs::create_directory_symlink(tmp.path() / "Wavetables2", user / "link");
    // By its text alone this path is inside the library; only following the link shows that the
    // file lies in Wavetables2.
    EXPECT_EQ(gui::wavetable_library_rel_path(user / "link" / "s.wav", sources), std::nullopt);
}

TEST_F(WaveFixture, FolderListingsAndContextLabels) {
    // Both trees have Pads/Glass.wav, so four files give three names, in one order across the two
    // trees.
    EXPECT_EQ(gui::wt_folder_files("Pads", sources), (std::vector<std::string>{"Air.wav", "Glass.wav", "Zinc.wav"}));
    // "FACTORY/Keys" reads the user's FACTORY/Keys, the factory's FACTORY/Keys and Keys.
    EXPECT_EQ(gui::wt_folder_files("FACTORY/Keys", sources), (std::vector<std::string>{"f.wav", "k.wav"}));
    // Library roots: both roots' top-level WAVs, a shared name once, b/B both.
    const auto top = gui::wt_folder_files("", sources);
    EXPECT_EQ(std::count(top.begin(), top.end(), "top.wav"), 1);
    EXPECT_NE(std::find(top.begin(), top.end(), "Loop.WAV"), top.end());
    // File names are compared here with their extension and their case, so saw.WAV and saw.wav
    // both stay. The merged library tree further down goes by the name without extension and shows
    // them as one.
    EXPECT_NE(std::find(top.begin(), top.end(), "saw.WAV"), top.end());
    EXPECT_NE(std::find(top.begin(), top.end(), "saw.wav"), top.end());
    EXPECT_EQ(std::find(top.begin(), top.end(), "pad.wave"), top.end());

    struct Case {
        std::uint32_t wave;
        std::optional<std::string> stored;
        std::optional<std::string> label;
    };
    // Positions count from one within the merged folder. Wave 8 is the fifth basic shape because
    // ids 4 to 7 are the custom slots. Glass is second of Air, Glass and Zinc. There is no label
    // when the stored file is not in its folder's listing (Gone.wav), when the reference names
    // another package, or when the slot is empty.
    const std::vector<Case> cases{
        {1, std::nullopt, "BASIC SHAPES \u00b7 2/5"},
        {8, std::nullopt, "BASIC SHAPES \u00b7 5/5"},
        {5, "Pads/Glass.wav", "PADS \u00b7 2/3"},
        {5, "pack:orvenmark.wavetables.factory/Pads/Zinc.wav", "PADS \u00b7 3/3"},
        {5, "FACTORY/Keys/k.wav", "FACTORY/KEYS \u00b7 2/2"},
        {5, "top.wav", "WAVETABLES \u00b7 " + std::to_string(std::find(top.begin(), top.end(), "top.wav") - top.begin() + 1) + "/" + std::to_string(top.size())},
        {5, "pack:someone.tables/Pads/Glass.wav", std::nullopt},
        {5, "Pads/Gone.wav", std::nullopt},
        {6, std::nullopt, std::nullopt},
        {9, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Only the cases with a stored path may call set_slot, since waves 1, 8 and 9 have no
        // custom slot. Slots keep their content from case to case; the cases without a path use
        // waves that no earlier case has filled.
        if (c.stored) set_slot(c.wave, "n", c.stored);
        state->osc_edit[2].wavetable_idx = c.wave;
        EXPECT_EQ(gui::wt_context_label(*state, 2, sources), c.label) << (c.stored ? *c.stored : "");
    }
    // The folder's listing is kept while the same folder is asked for.
    set_slot(5, "n", "Pads/Air.wav");
    state->osc_edit[2].wavetable_idx = 5;
    // This call puts the Pads listing into the cache. The checks below mean nothing without it, so
    // a failure ends the test here.
    ASSERT_EQ(gui::wt_context_label(*state, 2, sources), "PADS \u00b7 1/3");
    // "A0.wav" sorts before "Air.wav", so a fresh listing moves Air from 1/3 to 2/4. The label
    // therefore shows which of the two listings was used.
    touch(user / "Pads" / "A0.wav");
    EXPECT_EQ(gui::wt_context_label(*state, 2, sources), "PADS \u00b7 1/3");
    // Dropping the cache is what makes a new file on disk show up while the same folder stays
    // selected.
    state->wt_folder_cache.reset();
    EXPECT_EQ(gui::wt_context_label(*state, 2, sources), "PADS \u00b7 2/4");
}

TEST_F(WaveFixture, LibraryScanDepthMergeAndOrder) {
    const preset::FolderNode plain = gui::scan_wavetable_dir(user, 0);
    // Unmerged: by ASCII-lower-cased file name, so "a b.wav" before "a.wav".
    EXPECT_EQ(file_names(plain), (std::vector<std::string>{"a b", "a", "Loop", "saw", "top"}));
    // Letter case does not count in the order, so FACTORY stands between d1 and Pads. Empty holds
    // only a text file and e1 holds only a WAV that lies too deep, so neither folder appears.
    EXPECT_EQ(child_names(plain), (std::vector<std::string>{"d1", "FACTORY", "Pads"}));

    // No FACTORY folder at the top: the factory merges into the root.
    fs::rename(user / "FACTORY", user / "factory");
    preset::FolderNode merged = gui::build_wt_library(sources);
    // The merged order goes by the name without extension, so "a" now precedes "a b"; in the
    // unmerged scan the space sorted before the dot of "a.wav". The user's saw.wav and the
    // factory's saw.WAV share the name "saw" and give one entry, while "Saw" differs in case and
    // keeps its own.
    EXPECT_EQ(file_names(merged), (std::vector<std::string>{"a", "a b", "Loop", "saw", "Saw", "top"}));
    EXPECT_EQ(child_names(merged), (std::vector<std::string>{"d1", "factory", "Keys", "Pads"}));
    const auto pads = std::find_if(merged.children.begin(), merged.children.end(), [](auto& c) { return c.name == "Pads"; });
    EXPECT_EQ(file_names(*pads), (std::vector<std::string>{"Air", "Glass", "Zinc"}));
    EXPECT_EQ(pads->files[1].second, user / "Pads" / "Glass.wav");  // the user's file wins

    // With a top-level FACTORY folder the factory content goes inside it.
    fs::rename(user / "factory", user / "FACTORY");
    merged = gui::build_wt_library(sources);
    // The same disk content as at the start of the test, now merged: Keys has left the top level,
    // and the user's Pads no longer takes in the factory's files.
    EXPECT_EQ(child_names(merged), (std::vector<std::string>{"d1", "FACTORY", "Pads"}));
    const auto fac = std::find_if(merged.children.begin(), merged.children.end(), [](auto& c) { return c.name == "FACTORY"; });
    EXPECT_EQ(child_names(*fac), (std::vector<std::string>{"Keys", "Pads"}));
    // Six levels down is listed, seven is not; empty folders are not.
    std::vector<gui::WaveTrackEntry> flat;
    // The track lists files without their folders, so a file's depth shows only in whether its
    // name turns up at all.
    gui::flatten_wave_track(merged, flat);
    std::vector<std::string> names;
    for (const auto& e : flat) names.push_back(e.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "deep"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "too_deep"), names.end());
    const auto top_folders = child_names(merged);
    EXPECT_EQ(std::find(top_folders.begin(), top_folders.end(), "Empty"), top_folders.end());
}

TEST_F(WaveFixture, PackageCategoriesTrackAndPositions) {
    // The packages below are signed with these keys, and the setup trusts their public half.
    // Without them the later checks would fail for a reason that has nothing to do with the
    // library.
    ASSERT_FALSE(ovp_test::keys().trusted.public_hex.empty()) << "openssl could not make the test keys";
    const fs::path packs = tmp.path() / "Packages";
    fs::create_directories(packs);
    // Packages have a shallower limit than folders: a file four folders down is listed, one five
    // down is not. The mixed-case extension of y.Wav must still count as a WAV.
    signed_pack(packs, "dusk.ovp", "dusk.tables", "Dusk Tables",
                {{"b/y.Wav", "w"}, {"x.aiff", "a"}, {"1/2/3/4/deep.wav", "w"}, {"1/2/3/4/5/too.wav", "w"}});
    signed_pack(packs, "factory.ovp", "orvenmark.wavetables.factory", "Factory", {{"f.wav", "w"}});
    signed_pack(packs, "none.ovp", "none.tables", "Nothing", {{"readme.txt", "t"}});
    sources.setup = ovp::InPlaceSetup{{packs}, {ovp_test::keys().trusted.public_hex}};
    const auto cats = gui::build_pack_wavetables(sources);
    // Three packages give one category. The factory package gets none of its own, and neither does
    // the one without audio. A different count must stop the test before cats[0] is read.
    ASSERT_EQ(cats.size(), 1u);
    EXPECT_EQ(cats[0].id, "dusk.tables");
    std::vector<std::string> rels;
    for (const auto& f : cats[0].files) rels.push_back(f.relative);
    // The order goes by file name, not by whole path: deep, x, y. Sorting by path would put
    // "b/y.Wav" before "x.aiff".
    EXPECT_EQ(rels, (std::vector<std::string>{"1/2/3/4/deep.wav", "x.aiff", "b/y.Wav"}));

    // wave_track_files receives only the state, so the fixture's sources have to be put in place
    // for it first, and stay so while this object lives.
    gui::ScopedWtSources scoped(sources);
    const auto track = gui::wave_track_files(*state);
    // The track holds WAVs only: the package's AIFF is not on it.
    ASSERT_GE(track.size(), 2u);
    // Package files come after all the folder files, so they are checked from the end of the
    // track, whatever number of fixture files comes before them.
    EXPECT_EQ(track[track.size() - 2].pack_ref, "pack:dusk.tables/1/2/3/4/deep.wav");
    EXPECT_EQ(track.back().pack_ref, "pack:dusk.tables/b/y.Wav");
    EXPECT_EQ(gui::wave_track_position(track, "pack:dusk.tables/b/y.Wav", sources), track.size() - 1);
    EXPECT_EQ(gui::wave_track_position(track, "pack:dusk.tables/x.aiff", sources), std::nullopt);
    // Looks up the expected index in the track itself, so the checks below hold no fixed positions
    // that a new fixture file would shift.
    const auto at = [&](const fs::path& p) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < track.size(); ++i) {
            if (track[i].path == p) return i;
        }
        return std::nullopt;
    };
    EXPECT_EQ(gui::wave_track_position(track, "FACTORY/Keys/k.wav", sources), at(user / "FACTORY/Keys/k.wav"));
    // The user folder has no Keys of its own, so the reference is found under FACTORY/Keys and
    // gives the same position as the full path on the line above.
    EXPECT_EQ(gui::wave_track_position(track, "Keys/k.wav", sources), at(user / "FACTORY/Keys/k.wav"));
    // A reference into the factory package stands for the file in the factory folder, not for an
    // entry with a package reference.
    EXPECT_EQ(gui::wave_track_position(track, "pack:orvenmark.wavetables.factory/Pads/Zinc.wav", sources),
              at(factory / "Pads/Zinc.wav"));
    // Both this path and the absolute one below would lead to top.wav, which exists in the
    // library. They are refused for their form, before it matters where they lead.
    EXPECT_EQ(gui::wave_track_position(track, "../Wavetables/top.wav", sources), std::nullopt);
    EXPECT_EQ(gui::wave_track_position(track, (user / "top.wav").string(), sources), std::nullopt);
}

TEST(WaveRing, StepsWrapAndOffRingEnds) {
    struct Case {
        std::optional<std::size_t> current;
        std::int32_t step;
        std::size_t size;
        std::size_t next;
    };
    // The index is unsigned, so a step back from 0 must wrap to size - 1 and not below zero.
    // Without a current place the ring is entered at its near end: forward gives 0, and backward
    // gives the last index, 7 of 8 or 4 of 5.
    const std::vector<Case> cases{
        {0, -1, 8, 7}, {0, -1, 5, 4}, {4, 1, 8, 5}, {4, 1, 5, 0}, {7, 1, 8, 0},
        {std::nullopt, 1, 8, 0}, {std::nullopt, -1, 8, 7}, {std::nullopt, -1, 5, 4}, {3, 1, 11, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(gui::ring_step(c.current, c.step, c.size), c.next);
}

// Builds a folder in memory and touches no disk. The path comes from the folder's own name without
// its parents, so every "Pads" here shares "/P/Pads". Presets in folders of the same name need
// different names, or they would count as the same file in "· ALL ·".
preset::FolderNode folder(std::string name, std::vector<std::string> presets, std::vector<preset::FolderNode> children = {}) {
    preset::FolderNode n;
    n.name = std::move(name);
    n.path = "/P/" + n.name;
    for (const std::string& p : presets) n.files.emplace_back(p, n.path / (p + ".tsl2"));
    n.children = std::move(children);
    return n;
}

std::vector<std::string> keys_of(const std::vector<gui::LibraryGroupRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.key);
    return out;
}

TEST(LibraryGroupRows, FolderWalkPackagesCollectionsAndSearch) {
    // The tree holds one folder for each rule. A package's mark is dropped from its key, so its
    // folder merges with a user folder of the same name. Subfolders of FACTORY lose their parent's
    // name, while Dusk/Pads keeps it. A has no presets of its own and gives only the row A/B.
    // "varovurid2" is close to a collection's name but stays among the ordinary folders.
    preset::FolderNode root = folder("Presets", {"Root One"});
    root.children = {
        folder("Bass", {"Bass"}),
        folder("\u27e1 Dusk", {"Dusk Lead"}, {folder("Pads", {"Dusk Pad"})}),
        folder("\u27e1 FACTORY", {"Factory Init"}, {folder("Pads", {"Warm PAD"}), folder("Keys", {"Ep"})}),
        folder("Dusk", {"My Dusk"}),
        folder("Pads", {"Mine"}),
        folder("A", {}, {folder("B", {"Deep"})}),
        folder("\u2605 Live", {"Live"}),
        folder("Varovurid", {"V"}),
        folder("REROROR", {"R"}),
        folder("vespera", {"Ve"}),
        folder("varovurid2", {"V2"}),
    };
    // No row has this key. finish_group_rows changes the variable it is given, and a remembered
    // group without a row falls back to "· ALL ·".
    std::optional<std::string> remembered = "Gone";
    auto rows = gui::finish_group_rows(gui::folder_rows(root), "", remembered);
    EXPECT_EQ(keys_of(rows), (std::vector<std::string>{"\u00b7 ALL \u00b7", "\u2605 Live", "Varovurid", "REROROR", "vespera",
                                                        "\u00b7 Presets \u00b7", "Bass", "Dusk", "Dusk/Pads", "FACTORY",
                                                        "Pads", "Keys", "A/B", "varovurid2"}));
    EXPECT_EQ(remembered, "\u00b7 ALL \u00b7");
    const auto dusk = std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.key == "Dusk"; });
    EXPECT_EQ(dusk->presets.size(), 2u);  // the package's and the user's folder merged
    const auto pads = std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.key == "Pads"; });
    // Warm PAD from the FACTORY package and the user's Mine. Dusk Pad is not among them, since its
    // row is Dusk/Pads.
    EXPECT_EQ(pads->presets.size(), 2u);
    // "· ALL ·" lists every preset once, by lower-cased name.
    EXPECT_EQ(rows[0].presets.size(), 15u);
    EXPECT_EQ(rows[0].presets.front().first, "Bass");

    remembered = "Bass";
    rows = gui::finish_group_rows(gui::folder_rows(root), "pad", remembered);
    // Groups without a match disappear, and with them the remembered Bass, so the selection falls
    // back again. Warm PAD keeps the Pads row because case does not count in the search.
    EXPECT_EQ(keys_of(rows), (std::vector<std::string>{"\u00b7 ALL \u00b7", "Dusk/Pads", "Pads"}));
    EXPECT_EQ(remembered, "\u00b7 ALL \u00b7");
    const auto shown = gui::filter_entries(rows[2].presets, "pad");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->first, "Warm PAD");
    // A needle of one space keeps only names holding a space.
    rows = gui::finish_group_rows(gui::folder_rows(root), " ", remembered);
    // Root One, Dusk Lead, Dusk Pad, Factory Init, Warm PAD and My Dusk. Trimming the needle would
    // turn it into an empty search and list all 15.
    EXPECT_EQ(gui::filter_entries(rows[0].presets, " ").size(), 6u);

    // An empty Presets folder gives "· ALL ·" alone.
    rows = gui::finish_group_rows(gui::folder_rows(folder("Presets", {})), "", remembered);
    EXPECT_EQ(keys_of(rows), (std::vector<std::string>{"\u00b7 ALL \u00b7"}));
    EXPECT_TRUE(rows[0].presets.empty());
}

TEST(LibraryGroupRows, CategoriesAndTheSamePathOnce) {
    // U stands in two categories with the same path, so four listed entries give three presets in
    // "· ALL ·". The category with the empty name becomes "· uncategorised ·" and comes after the
    // starred row.
    preset::CategoryListing listing{{"", {{"U", "/P/u.tsl2"}}},
                                    {"Bass", {{"B", "/P/b.tsl2"}, {"U", "/P/u.tsl2"}}},
                                    {"\u2605 Live", {{"L", "/P/l.tsl2"}}}};
    std::optional<std::string> remembered = "Bass";
    const auto rows = gui::finish_group_rows(gui::category_rows(listing), "", remembered);
    EXPECT_EQ(keys_of(rows), (std::vector<std::string>{"\u00b7 ALL \u00b7", "\u2605 Live", "\u00b7 uncategorised \u00b7", "Bass"}));
    EXPECT_EQ(rows[0].presets.size(), 3u);
    // Bass still has a row, so the remembered choice is left alone.
    EXPECT_EQ(remembered, "Bass");
}

TEST(LibraryTexts, GroupTextsBadgesAndAges) {
    EXPECT_EQ(gui::shown_group_text("\u00b7 ALL \u00b7"), "\u2726 ALL");
    EXPECT_EQ(gui::shown_group_text("\u2605 Live"), "\u2605 Live");
    // The folder's name has no star; it is added for display only, so the key stays "vespera".
    EXPECT_EQ(gui::shown_group_text("vespera"), "\u2605 vespera");
    EXPECT_EQ(gui::shown_group_text("Pads"), "Pads");
    // The width depends on the number of digits, 5 for each plus 3: 99 has two digits and gives
    // 13, 100 has three and gives 18. Zero counts as one digit.
    for (auto [n, w] : std::vector<std::pair<std::size_t, float>>{{0, 8}, {1, 8}, {9, 8}, {10, 13}, {99, 13}, {100, 18}, {999, 18}, {1000, 23}}) {
        EXPECT_EQ(gui::badge_width(n), w) << n;
    }
    // Each limit still belongs to the shorter text, and the next second starts the following one.
    // Values are rounded, not cut off: 91 s is about 1.5 minutes and reads "2 min ago", and 5401 s
    // is just over 1.5 hours and reads "2 h ago".
    const std::vector<std::pair<std::uint64_t, const char*>> ages{
        {0, "just now"},      {90, "just now"},     {91, "2 min ago"},  {5400, "90 min ago"}, {5401, "2 h ago"},
        {129600, "36 h ago"}, {129601, "yesterday"}, {172800, "yesterday"}, {172801, "2 days ago"}};
    for (const auto& [s, text] : ages) EXPECT_EQ(gui::human_age(s), text) << s;
}

}  // namespace

namespace {

TEST(LibraryEntries, AnEmptyListSaysWhyItIsEmpty) {
    struct Case {
        const char* name;
        std::size_t group_presets;
        std::string_view search;
        bool is_scanning;
        std::string expected;
    };
    const std::string empty_library(gui::EMPTY_LIBRARY_TEXT);
    // The group's own count decides first. With presets in the group, the search is what came up
    // empty, even during a scan. With none, the search text is not mentioned, and the scan flag
    // chooses between the sorting text and the empty library text.
    const Case cases[] = {
        {"a search that matches nothing", 3, "zzz", false, "No preset matches \u201czzz\u201d."},
        {"a search while an old listing shows", 3, "zzz", true, "No preset matches \u201czzz\u201d."},
        {"categories still being sorted", 0, "", true, std::string(gui::SORTING_CATEGORIES_TEXT)},
        {"a search before the categories are sorted", 0, "pad", true, std::string(gui::SORTING_CATEGORIES_TEXT)},
        {"an empty library", 0, "", false, empty_library},
        {"a search in an empty library", 0, "pad", false, empty_library},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gui::empty_entries_text(c.group_presets, c.search, c.is_scanning), c.expected) << c.name;
    }
}

}  // namespace
