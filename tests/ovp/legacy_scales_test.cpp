// The move of the product's legacy scale folder into the shared one.
#include "ovp/legacy_scales.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ovp/package_fixture.h"
#include "ovp/receipts.h"
#include "paths/paths.h"
#include "support/scratch.h"

namespace ovp {
namespace {

namespace fs = std::filesystem;
using ovp_test::read_file;
using ovp_test::write_file;

// Gives each test a company folder with a legacy scale folder in it. The process-wide roots are
// left to the tests, since one of them needs to run without a home folder.
class LegacyScales : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        base_ = test_support::scratch_path(std::string("tsl2_legacy_") + info->name());
        // Removes what an interrupted run may have left, as the path is built from the test's name
        // and can come up again.
        fs::remove_all(base_);
        company_ = base_ / "data" / "Orvenmark";
        legacy_ = company_ / "Tesselune V2" / "Scales";
        shared_ = company_ / "Scales";
        // The shared folder is not created here, so in the first test the move has to create it.
        fs::create_directories(legacy_);
    }
    void TearDown() override { fs::remove_all(base_); }

    fs::path base_, company_, legacy_, shared_;
};

TEST_F(LegacyScales, UserScalesMoveAndPackageScalesAreDropped) {
    const paths::ScopedTestRoots roots({base_ / "data", base_ / "system"});
    write_file(legacy_ / "user.scl", "mine");
    write_file(legacy_ / "pkg.scl", "from a package");
    write_file(legacy_ / "sub" / "sys.scl", "from a machine package");
    // Package "p.s" owns a file in the legacy folder, while "p.keep" owns one elsewhere and must
    // come through untouched.
    write_file(company_ / "Packages" / USER_RECEIPTS_FILE,
               "{\"packs\":{\"p.s\":{\"version\":\"1\",\"files\":[\"" + (legacy_ / "pkg.scl").string() +
                   "\"]},\"p.keep\":{\"version\":\"1\",\"files\":[\"/elsewhere/a.tsl2\"]}}}");
    // The machine receipts name a file in a subfolder, so dropping package files has to reach
    // below the top level.
    write_file(company_ / "Tesselune V2" / SYSTEM_RECEIPTS_FILE,
               "{\"packs\":{\"p.sys\":{\"version\":\"1\",\"files\":[\"" + (legacy_ / "sub" / "sys.scl").string() +
                   "\"]}}}");

    migrate_scales_once();

    EXPECT_EQ(read_file(shared_ / "user.scl"), "mine");
    EXPECT_FALSE(fs::exists(shared_ / "pkg.scl"));
    EXPECT_FALSE(fs::exists(shared_ / "sub" / "sys.scl"));
    // Nothing is left in it after the move and the drops, so the folder itself has to go.
    EXPECT_FALSE(fs::exists(legacy_));
    const auto user = parse_receipts(read_file(company_ / "Packages" / USER_RECEIPTS_FILE));
    ASSERT_TRUE(user.has_value());
    EXPECT_FALSE(user->contains("p.s"));
    EXPECT_TRUE(user->contains("p.keep"));
    const auto system = parse_receipts(read_file(company_ / "Tesselune V2" / SYSTEM_RECEIPTS_FILE));
    ASSERT_TRUE(system.has_value());
    // The receipts file stays and still parses, with its single entry removed.
    EXPECT_TRUE(system->empty());
}

TEST_F(LegacyScales, TakenNamesStayAndLinksAreNotWalked) {
    const paths::ScopedTestRoots roots({base_ / "data", base_ / "system"});
    write_file(shared_ / "taken.scl", "shared");
    write_file(legacy_ / "taken.scl", "legacy");
    const fs::path outside = base_ / "outside";
    write_file(outside / "keep.scl", "outside");
    // If the move walked through this link, "keep.scl" would be taken out of a folder that is not
    // part of the legacy one.
    fs::create_directory_symlink(outside, legacy_ / "link");

    migrate_scales_once();

    EXPECT_EQ(read_file(shared_ / "taken.scl"), "shared");
    // The shared file wins, and the legacy one stays where it was, so neither text is lost.
    EXPECT_EQ(read_file(legacy_ / "taken.scl"), "legacy");
    EXPECT_TRUE(fs::is_symlink(shared_ / "link"));  // moved as a link
    EXPECT_EQ(read_file(outside / "keep.scl"), "outside");
    // Without a legacy folder a second run changes nothing.
    fs::remove_all(legacy_);
    migrate_scales_once();
    EXPECT_EQ(read_file(shared_ / "taken.scl"), "shared");
}

TEST_F(LegacyScales, NoHomeFolderTouchesNothing) {
    write_file(legacy_ / "user.scl", "mine");
    // Without a home folder the legacy folder cannot be located, so the call must return and leave
    // the files alone.
    const paths::ScopedTestRoots roots({std::nullopt, base_ / "system"});
    migrate_scales_once();
    EXPECT_EQ(read_file(legacy_ / "user.scl"), "mine");
}

}  // namespace
}  // namespace ovp
