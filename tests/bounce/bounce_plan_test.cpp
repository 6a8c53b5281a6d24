/*
 * Checks the rules a bounce is planned by: which sizes are tried, where the output goes, how the
 * seed is formed, how many pictures and sound frames there are, and what progress is shown. Each
 * test compares calls with literal results worked out by hand, and the edge inputs sit beside the
 * ordinary ones. No test keeps state, so they can run in any order.
 */
#include "bounce/bounce_plan.h"

#include <gtest/gtest.h>

#include <cmath>

namespace bounce {
namespace {

TEST(BouncePlan, SizesToTry) {
    EXPECT_EQ(sizes_to_try(4096), (std::vector<std::uint32_t>{4096, 2048, 1024}));
    EXPECT_EQ(sizes_to_try(2048), (std::vector<std::uint32_t>{2048, 1024}));
    EXPECT_EQ(sizes_to_try(1024), (std::vector<std::uint32_t>{1024}));
    // A size between the steps is tried first as asked, then the steps below it follow.
    EXPECT_EQ(sizes_to_try(3000), (std::vector<std::uint32_t>{3000, 2048, 1024}));
}

TEST(BouncePlan, OutputNamesAndFolders) {
    struct Case {
        const char* take;
        const char* path;  // at 1024
    };
    // The output goes to the folder above the one that holds the take. Where the path names no
    // such folder, as in /x.take, it goes inside the take. The last extension is dropped, then a
    // remaining .take, so a.take.take gives a.
    const Case cases[] = {
        {"/home/u/Snapshots/Takes/tesselune_1700000000.take", "/home/u/Snapshots/tesselune_1700000000_1024.mp4"},
        {"/home/u/Snapshots/Takes/tesselune_5.take/", "/home/u/Snapshots/tesselune_5_1024.mp4"},
        {"/s/t/a.take.take", "/s/a_1024.mp4"},
        {"/s/t/clip.v2", "/s/clip_1024.mp4"},
        {"/s/t/.take", "/s/_1024.mp4"},  // a hidden name has no extension
        {"/x.take", "/x.take/x_1024.mp4"},
        {"t/x.take", "x_1024.mp4"},
        {"x.take", "x.take/x_1024.mp4"},
        {"/s/t/\xff.take", "/s/take_1024.mp4"},
    };
    for (const Case& c : cases) EXPECT_EQ(output_path(c.take, 1024).string(), c.path) << c.take;
}

TEST(BouncePlan, SeedIsFnv1aOfThePath) {
    // The FNV-1a test vectors: the empty text and "a".
    EXPECT_EQ(take_seed(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(take_seed("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(take_seed("/t/tesselune_1.take"), take_seed("/t/tesselune_1.take"));
    EXPECT_NE(take_seed("/t/tesselune_1.take"), take_seed("/t/tesselune_2.take"));
    // An invalid byte hashes as U+FFFD.
    EXPECT_EQ(take_seed("\xff"), take_seed("\xef\xbf\xbd"));
}

TEST(BouncePlan, CountsTable) {
    EXPECT_EQ(frame_count(1.0, 30), 30u);
    // Pictures round up, 1.01 × 30 = 30.3 to 31, so the end of a take keeps its picture. Sound
    // rounds down: 44100 × 0.99999 = 44099.559 gives 44099.
    EXPECT_EQ(frame_count(1.01, 30), 31u);
    EXPECT_EQ(frame_count(0.2, 60), 12u);
    EXPECT_EQ(frame_count(-1.0, 30), 0u);
    EXPECT_EQ(frame_count(NAN, 30), 0u);
    EXPECT_EQ(audio_target(48000.0, 1.0 / 30.0), 1600u);
    EXPECT_EQ(audio_target(44100.0, 1.0 / 30.0), 1470u);
    EXPECT_EQ(audio_target(44100.0, 0.99999), 44099u);
    EXPECT_EQ(audio_target(48000.0, -1.0), 0u);
    // Thousandths, counting the frame just finished: index 0 of 30 gives 1000 / 30 = 33, and index
    // 29 gives the full 1000.
    EXPECT_EQ(progress_after(0, 30), 33u);
    EXPECT_EQ(progress_after(29, 30), 1000u);
    EXPECT_EQ(progress_after(2, 3000), 1u);
    EXPECT_EQ(eta_after(12, 30, 6.5), 9u);  // 17 × 6.5 / 13 = 8.5
    EXPECT_EQ(eta_after(29, 30, 10.0), 0u);
    // A figure too large for 32 bits stops at the highest value and does not wrap.
    EXPECT_EQ(eta_after(12, 1'000'000'000'000ull, 1e9), 4294967295u);
    // Seconds spent per second of video, in thousandths.
    EXPECT_EQ(pace_after(12, 30, 4.94), 11400u);   // 13 frames at 30 fps: 0.4333 s of video
    EXPECT_EQ(pace_after(29, 30, 0.5), 500u);
    EXPECT_EQ(pace_after(59, 60, 0.0), 0u);
    EXPECT_EQ(pace_after(12, 0, 4.0), 0u);
    EXPECT_EQ(pace_after(0, 30, NAN), 0u);
    EXPECT_EQ(pace_after(0, 60, 1e12), 4294967295u);
}

// The sound a bounce takes is what the file holds, at most five seconds past
// the last picture; the video lasts as long as that sound.
TEST(BouncePlan, SoundAndVideoLengths) {
    struct Case {
        const char* name;
        std::uint64_t file_frames;
        double rate;
        double duration;
        std::uint64_t sound;
        std::uint64_t video;  // at 30 fps
    } cases[] = {
        {"the sound of the pictures", 48000, 48000.0, 1.0, 48000, 30},
        {"sound drained after the last picture", 72000, 48000.0, 1.0, 72000, 45},
        {"a short sound file", 24000, 48000.0, 1.0, 24000, 30},
        {"no sound", 0, 48000.0, 1.0, 0, 30},
        {"a sparse file far longer than the take", std::uint64_t{1} << 40, 48000.0, 1.0, 288000, 180},
        {"the longest take at the highest rate", std::uint64_t{1} << 62, 768000.0, 86400.0, 66359040000ull, 2592150},
    };
    // The sparse file is cut to (1 + 5) × 48000 = 288000 frames, six seconds, hence 180 pictures.
    for (const Case& c : cases) {
        EXPECT_EQ(sound_frames(c.file_frames, c.rate, c.duration), c.sound) << c.name;
        EXPECT_EQ(video_frames(c.duration, c.sound, c.rate, 30), c.video) << c.name;
    }
}

}  // namespace
}  // namespace bounce
