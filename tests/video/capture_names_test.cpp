/*
 * Checks how names for recordings and photos are claimed on a real folder. A claim starts at the
 * second it is given and moves on until the names for that second are free, and it creates the
 * files it returns, so the next claim sees them as taken. The tests build on this: later calls
 * depend on what earlier ones left in the folder. Each test works in its own scratch folder and
 * removes it at the end.
 */
#include "video/capture_names.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace video {
namespace {

namespace fs = std::filesystem;

// Clears what an aborted run may have left; an old file would shift the expected numbers.
fs::path fresh(const std::string& name) {
    const fs::path folder = test_support::scratch_path(name);
    fs::remove_all(folder);
    fs::create_directories(folder / "Takes");
    return folder;
}

TEST(CaptureNames, TwoRecordingsInOneSecondGetTwoStems) {
    const fs::path snapshots = fresh("capture_names_recording");
    const fs::path takes = snapshots / "Takes";
    const auto first = claim_recording(snapshots, takes, true, 100);
    const auto second = claim_recording(snapshots, takes, true, 100);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->stamp, 100u);
    EXPECT_EQ(second->stamp, 101u);
    EXPECT_EQ(second->mp4, snapshots / "tesselune_101.mp4");
    EXPECT_EQ(second->take, takes / "tesselune_101.take");
    EXPECT_TRUE(fs::is_regular_file(second->mp4));
    EXPECT_TRUE(fs::is_directory(*second->take));

    // A second whose take folder alone is taken is skipped, with or without
    // a new take folder; its MP4 name stays free.
    fs::create_directory(takes / "tesselune_102.take");
    std::ofstream(snapshots / "tesselune_103.mp4");
    // From 102: the take folder blocks 102 and the MP4 blocks 103, so 104 is claimed. With the
    // flag false only the MP4 is made.
    const auto third = claim_recording(snapshots, takes, false, 102);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->stamp, 104u);
    EXPECT_EQ(third->take, std::nullopt);
    EXPECT_FALSE(fs::exists(takes / "tesselune_104.take"));
    EXPECT_FALSE(fs::exists(snapshots / "tesselune_102.mp4"));
    // Starts from 102 again, but the third claim now holds 104, so this one gets 105.
    const auto fourth = claim_recording(snapshots, takes, true, 102);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->stamp, 105u);
    EXPECT_FALSE(fs::exists(snapshots / "tesselune_102.mp4"));
    fs::remove_all(snapshots);
}

TEST(CaptureNames, PhotosInOneSecondGetTwoFiles) {
    const fs::path snapshots = fresh("capture_names_photo");
    EXPECT_EQ(claim_photo(snapshots, 7), snapshots / "tesselune_7.png");
    EXPECT_EQ(claim_photo(snapshots, 7), snapshots / "tesselune_8.png");
    // Asked for 8, which the call before took although it had asked for 7.
    EXPECT_EQ(claim_photo(snapshots, 8), snapshots / "tesselune_9.png");
    const auto missing = claim_photo(snapshots / "missing", 7);
    ASSERT_FALSE(missing);
    // A missing folder is reported at once; only a name already taken leads to the next number.
    EXPECT_EQ(missing.error(), std::strerror(ENOENT));
    fs::remove_all(snapshots);
}

TEST(CaptureNames, NameAndClock) {
    EXPECT_EQ(capture_name(1700000000, ".png"), "tesselune_1700000000.png");
    EXPECT_GT(unix_seconds(), 1'600'000'000u);
}

}  // namespace
}  // namespace video
