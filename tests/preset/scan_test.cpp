/*
 * Builds small preset trees on disk and checks what two scans report: a folder tree with its
 * files, and a flat listing grouped by category. The fixture points the path lookup at a temporary
 * folder, so its tests write files through put first and scan afterwards. The boolean argument
 * decides whether .tlj presets are included. The last test needs a home that is unset, so it stays
 * outside the fixture.
 */
#include "preset/scan.h"

#include <gtest/gtest.h>

#include "paths/paths.h"
#include "preset/preset_fixture.h"

namespace {

using namespace preset_test;

// The category goes into the JSON unescaped, so callers must pass text without quotes or
// backslashes.
std::string v2_with_category(const std::string& category) {
    return R"({"format": "tesselune-preset", "version": 1, "meta": {"category": ")" + category + R"("}})";
}

std::vector<std::string> names_of(const std::vector<std::pair<std::string, fs::path>>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.first);
    return out;
}

std::vector<std::string> child_names(const preset::FolderNode& node) {
    std::vector<std::string> out;
    for (const auto& c : node.children) out.push_back(c.name);
    return out;
}

class PresetScans : public ::testing::Test {
protected:
    void SetUp() override { presets = tmp.path() / "Orvenmark" / "Tesselune V2" / "Presets"; }

    void put(const std::string& rel, const std::string& text = v2_with_category("")) { write_file(presets / rel, text); }

    // tmp must stay above roots: members are initialised in declaration order and roots reads
    // tmp.path(). Destruction runs in reverse, so roots goes before the folder does.
    TempDir tmp;
    paths::ScopedTestRoots roots{paths::TestRoots{tmp.path(), tmp.path() / "machine"}};
    fs::path presets;
};

TEST_F(PresetScans, TreeListsPresetFilesSortedAndSkipsEmptyFolders) {
    put("Lead.TSL2");
    put("Old.tlj", "{}");
    // This name and the three after it are decoys that the expected lists leave out; .tsl2 is a
    // bare dot name, which has no extension.
    put("x.tsl");
    put("x.tsl2.bak");
    put(".tsl2");
    put("noext");
    put("beta.tsl2");
    put("Alpha.tsl2");
    put("b/one.tsl2");
    put("A/one.tsl2");
    put("a/one.tsl2");
    put("Only Junk/readme.txt");
    fs::create_directories(presets / "Empty" / "Deeper");
    put("1/2/3/4/5/6/six.tsl2");
    put("1/2/3/4/5/6/7/seven.tsl2");
    put(".hidden/h.tsl2");

    const preset::FolderNode plain = preset::scan_folders(false);
    EXPECT_EQ(plain.path, presets);
    EXPECT_EQ(plain.name, "Presets");
    EXPECT_EQ(names_of(plain.files), (std::vector<std::string>{"Alpha", "beta", "Lead"}));
    // Byte order would give this same folder list; it is the file list above, with beta before
    // Lead, that shows case being ignored. Only Junk and Empty are missing because no preset lies
    // beneath them.
    EXPECT_EQ(child_names(plain), (std::vector<std::string>{".hidden", "1", "A", "a", "b"}));
    EXPECT_EQ(plain.files[2].second, presets / "Lead.TSL2");

    const preset::FolderNode with_v1 = preset::scan_folders(true);
    EXPECT_EQ(names_of(with_v1.files), (std::vector<std::string>{"Alpha", "beta", "Lead", "Old"}));

    // Six folders down is listed, seven is not.
    const preset::FolderNode* node = &plain.children[1];
    EXPECT_EQ(node->name, "1");
    for (const char* level : {"2", "3", "4", "5", "6"}) {
        ASSERT_EQ(node->children.size(), 1u) << level;
        node = &node->children.front();
        EXPECT_EQ(node->name, level);
    }
    EXPECT_EQ(names_of(node->files), std::vector<std::string>{"six"});
    EXPECT_TRUE(node->children.empty());
}

TEST_F(PresetScans, EqualNamesAfterLowerCasingKeepListingOrder) {
    put("alpha.tsl2");
    // Needs a file system that tells case apart: otherwise both names are one file and four names
    // come back instead of five.
    put("Alpha.tsl2");
    put("beta.tsl2");
    put("\u00c9clair.tsl2");   // É lower-cases to é, which sorts after every ASCII name
    put("zeta.tsl2");
    const auto names = names_of(preset::scan_folders(false).files);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_TRUE((names[0] == "alpha" && names[1] == "Alpha") || (names[0] == "Alpha" && names[1] == "alpha"));
    EXPECT_EQ(names[2], "beta");
    EXPECT_EQ(names[3], "zeta");
    EXPECT_EQ(names[4], "\u00c9clair");
}

TEST_F(PresetScans, CategoriesGroupByMetadata) {
    put("p1.tsl2", v2_with_category("Pads"));
    put("sub/p2.tsl2", v2_with_category("pads"));
    put("blank.tsl2", v2_with_category("   "));
    put("lead space.tsl2", v2_with_category(" Pads"));
    put("broken.tsl2", "{");
    put("bare.tsl2", "{\"quick\": []}");
    put("Old.tlj", R"({"meta": {"category": "Pads"}, "format": "tesselune-preset"})");
    put("b/A.tsl2", v2_with_category("Keys"));
    put("a.tsl2", v2_with_category("Keys"));

    const preset::CategoryListing listing = preset::scan_categories(true);
    std::vector<std::string> categories;
    for (const auto& [category, files] : listing) categories.push_back(category);
    // Pads, pads and " Pads" stay apart, while a category of blanks alone counts as none. Old.tlj
    // names Pads but lands in the V1 group, which comes last.
    EXPECT_EQ(categories, (std::vector<std::string>{"", " Pads", "Keys", "Pads", "pads", std::string(preset::V1_CATEGORY)}));
    EXPECT_EQ(names_of(listing[0].second), (std::vector<std::string>{"bare", "blank", "broken"}));
    EXPECT_EQ(names_of(listing[2].second), (std::vector<std::string>{"a", "A"}));  // pre-order keeps a before b/A
    EXPECT_EQ(names_of(listing[5].second), std::vector<std::string>{"Old"});
    EXPECT_EQ(preset::V1_CATEGORY.size(), 18u);
}

TEST(PresetScansWithoutHome, GiveAnEmptyRoot) {
    const paths::ScopedTestRoots roots{paths::TestRoots{std::nullopt, "/nonexistent-machine"}};
    EXPECT_EQ(preset::scan_folders(true), preset::FolderNode{});
    EXPECT_TRUE(preset::scan_categories(true).empty());
}

}  // namespace
