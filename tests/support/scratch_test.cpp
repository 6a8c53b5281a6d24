// The tests' scratch names: inside the run's own folder, never one name twice.
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/env_guard.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;

// A case's folder under a run's root, as two runs side by side each have.
class ScratchRoots : public ::testing::Test {
protected:
    void SetUp() override {
        for (int run = 0; run < 2; ++run) {
            std::string pattern = (fs::temp_directory_path() / "tsl2_scratch_run_XXXXXX").string();
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
            roots_.emplace_back(pattern);
        }
    }
    void TearDown() override {
        for (const fs::path& root : roots_) fs::remove_all(root);
    }
    std::vector<fs::path> roots_;
};

TEST_F(ScratchRoots, TheRunsFolderComesFromTheTestCommandThenTmpdirThenTmp) {
    const struct {
        const char* name;
        std::optional<std::string> run_folder, tmpdir;
        fs::path expected;
    } cases[] = {
        {"the run's folder", roots_[0].string(), roots_[1].string(), roots_[0]},
        {"TMPDIR without a run's folder", std::nullopt, roots_[1].string(), roots_[1]},
        {"an empty run's folder", std::string(), roots_[1].string(), roots_[1]},
        {"a relative run's folder", std::string("relative"), roots_[1].string(), roots_[1]},
        {"neither", std::nullopt, std::nullopt, "/tmp"},
    };
    for (const auto& c : cases) {
        EnvGuard env;
        c.run_folder ? env.set("TSL2_TEST_TMP", *c.run_folder) : env.unset("TSL2_TEST_TMP");
        c.tmpdir ? env.set("TMPDIR", *c.tmpdir) : env.unset("TMPDIR");
        EXPECT_EQ(run_temp_root(), c.expected) << c.name;
        EXPECT_EQ(scratch_path("x").parent_path(), c.expected) << c.name;
    }
}

// Two runs use one case's name at once, and one run uses it twice: each use
// has a folder of its own, so removing one leaves the others' files.
TEST_F(ScratchRoots, OneNameGivesEveryUseItsOwnFolder) {
    EnvGuard env;
    std::set<fs::path> seen;
    std::vector<fs::path> folders;
    for (const fs::path& root : roots_) {
        env.set("TSL2_TEST_TMP", root.string());
        for (int use = 0; use < 2; ++use) {
            const fs::path dir = scratch_dir("bounce_gl_tesselune_1765000000");
            EXPECT_EQ(dir.parent_path(), root);
            EXPECT_TRUE(fs::is_directory(dir));
            EXPECT_TRUE(fs::is_empty(dir));
            EXPECT_TRUE(seen.insert(dir).second) << dir << " given twice";
            std::ofstream(dir / "take.mp4") << "frames";
            folders.push_back(dir);
        }
    }
    fs::remove_all(folders.front());
    for (std::size_t i = 1; i < folders.size(); ++i) EXPECT_TRUE(fs::exists(folders[i] / "take.mp4")) << folders[i];
}

TEST_F(ScratchRoots, NamesKeepTheirExtensionAndStayOneLevelDeep) {
    EnvGuard env;
    env.set("TSL2_TEST_TMP", roots_[0].string());
    const fs::path file = scratch_path("image_test.png");
    EXPECT_EQ(file.extension(), ".png");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(file.stem().string().starts_with("image_test_")) << file;
    const fs::path param = scratch_path("tsl2_sync_Cases/3");
    EXPECT_EQ(param.parent_path(), roots_[0]) << param;
    EXPECT_TRUE(param.filename().string().starts_with("tsl2_sync_Cases_3_")) << param;
}

}  // namespace
}  // namespace test_support
