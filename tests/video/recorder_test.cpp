/*
 * Runs RecorderHandle from start to finish on a GpuData filled by hand and judges the result by
 * the files on disk. feed plays the producer: it pops a buffer from a free queue, fills it and
 * pushes it onto the matching full queue for the recorder to drain, while video frames go in
 * through push. finish ends the recording and returns the mp4 path or an error text, so files are
 * read and buffers counted only after it. Each test wipes its own scratch folder first, and
 * ffprobe must be on the PATH.
 */
#include "video/recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "lab_genesis/take_format.h"
#include "support/scratch.h"

namespace video {
namespace {

namespace fs = std::filesystem;

// Captures standard output only. A command that cannot start gives an empty text, which then fails
// the caller's comparison.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// -count_frames makes ffprobe decode the stream and count, so the number does not rest on what the
// container's header says.
std::string video_frames(const fs::path& mp4) {
    return run("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of "
               "default=nw=1 '" + mp4.string() + "'");
}

// Clearing first matters because the tests count what is in the folder; a leftover of an aborted
// run would be counted too.
fs::path fresh_folder(const std::string& name) {
    const fs::path folder = test_support::scratch_path(name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Hands one full chunk over as the audio thread does; returns its bytes.
std::string feed(audio::dsp::GpuData& gpu, bool audio_stream, float seed) {
    auto& free_queue = audio_stream ? gpu.audio_capture_free : gpu.visual_capture_free;
    auto& full_queue = audio_stream ? gpu.audio_capture_full : gpu.visual_capture_full;
    auto chunk = free_queue.pop();
    if (!chunk) {
        ADD_FAILURE() << "no free capture buffer";
        return {};
    }
    const std::uint32_t frames = audio_stream ? audio::dsp::AUDIO_CHUNK_FRAMES : audio::dsp::VISUAL_CHUNK_FRAMES;
    const std::size_t floats = std::size_t{frames} * (audio_stream ? 2 : 3);
    // The seed shifts the phase, so chunks differ and a lost, repeated or swapped one changes the
    // file's bytes.
    for (std::size_t i = 0; i < floats; ++i) (**chunk)[i] = 0.3f * std::sin(seed + 0.01f * static_cast<float>(i));
    // Copied before the push: afterwards the buffer belongs to the queue and the writer may
    // already be using it.
    std::string bytes(reinterpret_cast<const char*>((*chunk)->data()), floats * 4);
    EXPECT_TRUE(full_queue.push({std::move(*chunk), frames}));
    return bytes;
}

std::vector<std::uint8_t> grey(std::uint8_t level) { return std::vector<std::uint8_t>(32 * 32 * 4, level); }

TEST(Recorder, TakeFilesHoldTheFedChunksAndTheLargestTime) {
    const fs::path folder = fresh_folder("recorder_take");
    const fs::path take = folder / "tesselune_1.take";
    fs::create_directories(take);
    const fs::path mp4 = folder / "tesselune_1.mp4";
    auto gpu = std::make_shared<audio::dsp::GpuData>();
    std::string audio_bytes, cym_bytes;
    // These chunks wait in the full queues before the recorder exists, and the take files must
    // still begin with them.
    for (int i = 0; i < 3; ++i) {
        audio_bytes += feed(*gpu, true, static_cast<float>(i));
        cym_bytes += feed(*gpu, false, static_cast<float>(i) + 0.5f);
    }
    auto handle = RecorderHandle::start(mp4, 32, 32, gpu, take, 48000.0, 10.0);
    ASSERT_TRUE(handle) << handle.error();
    (*handle)->push(grey(10), 0.0);
    (*handle)->push(grey(20), 0.5);
    for (int i = 3; i < 5; ++i) audio_bytes += feed(*gpu, true, static_cast<float>(i));
    (*handle)->push(grey(30), 0.3);
    cym_bytes += feed(*gpu, false, 9.0f);
    const auto path = (*handle)->finish();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, mp4);

    EXPECT_EQ(read_all(take / "audio.f32"), audio_bytes);
    EXPECT_EQ(read_all(take / "cym.f32"), cym_bytes);
    // The times pushed were 0.0, 0.5 and 0.3, so 0.5 proves that the largest is kept and not the
    // last. The late frame is still encoded, hence three frames below.
    EXPECT_EQ(read_all(take / "take.json"), lab_genesis::take_json_text(0.5, "tesselune_1.mp4", 48000.0));
    EXPECT_EQ(video_frames(mp4), "nb_read_frames=3\n");
    // Every buffer went back to its free queue, and the take made room for
    // two seconds of sound before it started.
    std::size_t free_audio = 0;
    while (gpu->audio_capture_free.pop()) ++free_audio;
    EXPECT_EQ(free_audio, gpu->audio_capture_boxes());
    // Two seconds are 96000 frames; with chunks of 1024 that takes at least 94 buffers.
    EXPECT_GE(free_audio * audio::dsp::AUDIO_CHUNK_FRAMES, 2 * 48000);
    fs::remove_all(folder);
}

TEST(Recorder, FourQueuedFramesAreEncodedAndAudioReachesTheMp4WithoutATake) {
    const fs::path folder = fresh_folder("recorder_no_take");
    const fs::path mp4 = folder / "tesselune_2.mp4";
    auto gpu = std::make_shared<audio::dsp::GpuData>();
    for (int i = 0; i < 30; ++i) feed(*gpu, true, static_cast<float>(i));
    auto handle = RecorderHandle::start(mp4, 16, 32, gpu, std::nullopt, 48000.0, 10.0);
    ASSERT_TRUE(handle) << handle.error();
    for (int i = 0; i < 4; ++i) (*handle)->push(grey(static_cast<std::uint8_t>(40 * i)), i / 30.0);
    const auto path = (*handle)->finish();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(video_frames(mp4), "nb_read_frames=4\n");
    // Frames of 16 were scaled up to the video's 32.
    EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=width -of default=nw=1 '" + mp4.string() + "'"),
              "width=32\n");
    const std::string audio = run("ffprobe -v error -select_streams a -show_entries stream=duration -of default=nw=1 '" +
                                  mp4.string() + "'");
    ASSERT_TRUE(audio.starts_with("duration=")) << audio;
    // 30 chunks of 1024 frames last 0.64 s. AAC stores whole blocks of 1024 samples, about 21 ms
    // each, so the length is only near that.
    EXPECT_NEAR(std::stod(audio.substr(9)), 30.0 * 1024.0 / 48000.0, 0.05);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    fs::remove_all(folder);
}

TEST(Recorder, ACreationFailureEndsTheWriterAndComesBackFromFinish) {
    const fs::path folder = fresh_folder("recorder_failure");
    auto gpu = std::make_shared<audio::dsp::GpuData>();
    // The parent folder does not exist, yet start succeeds: opening the output fails later in the
    // writer, and finish hands that error over.
    auto handle = RecorderHandle::start(folder / "missing" / "x.mp4", 32, 32, gpu, folder, 48000.0, 10.0);
    ASSERT_TRUE(handle) << handle.error();
    // The test gets past this loop only if push returns even when the writer has ended.
    for (int i = 0; i < 10; ++i) (*handle)->push(grey(1), i / 30.0);
    const auto path = (*handle)->finish();
    ASSERT_FALSE(path);
    EXPECT_TRUE(path.error().starts_with("avio_open = ")) << path.error();
    // No sample files, no description.
    EXPECT_TRUE(fs::is_empty(folder));
    fs::remove_all(folder);
}

}  // namespace
}  // namespace video
