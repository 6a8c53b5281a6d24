// A live recording: the editor thread pushes the shown frames without ever
// waiting; a writer thread encodes them into the MP4, moves the captured
// sound from the visual-data block into the MP4 and the take's sample
// files, and writes the take description at the end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/dsp/gpu_data.h"

namespace video {

// Frames waiting for the writer; more are dropped.
inline constexpr std::size_t RECORDER_CHANNEL_FRAMES = 4;

// What `finish` gives for a recording that never got a picture (no GPU, or
// stopped in the frame it started): its MP4, a header without streams, is
// removed.
inline constexpr std::string_view NO_PICTURE_ERROR = "no picture was recorded";

class RecorderHandle {
public:
    // Starts the writer thread; RECORD passes 512 for both sizes. Without a
    // take folder only the MP4 is written.
    static std::expected<std::unique_ptr<RecorderHandle>, std::string> start(
        std::filesystem::path mp4, std::uint32_t frame_size, std::uint32_t video_size,
        std::shared_ptr<audio::dsp::GpuData> gpu, std::optional<std::filesystem::path> take_folder, double sample_rate,
        double quality);
    ~RecorderHandle();
    RecorderHandle(const RecorderHandle&) = delete;
    RecorderHandle& operator=(const RecorderHandle&) = delete;

    // frame_size² RGBA at t seconds since RECORD; dropped when 4 frames wait
    // or the writer has ended.
    void push(std::vector<std::uint8_t> rgba, double t);
    // The same without a copy: the picture is only read.
    void push(std::shared_ptr<const std::vector<std::uint8_t>> rgba, double t);

    // Closes the channel and waits for the writer: the MP4's path, or why
    // the recording failed.
    std::expected<std::filesystem::path, std::string> finish();
    const std::filesystem::path& path() const { return path_; }
    // The take's clock, `elapsed` seconds of GUI time after RECORD: the
    // sound taken off the capture queues so far once some has come, the GUI
    // clock before; it never goes back. Pictures placed by it stay with the
    // sound they were drawn from when the audio thread falls behind the wall
    // clock (a loaded machine) or runs ahead of it. Editor thread.
    double take_seconds(double elapsed);

    struct Channel;

private:
    RecorderHandle() = default;
    std::shared_ptr<Channel> channel_;
    std::filesystem::path path_;
    double sample_rate_ = 0.0;
    double last_take_seconds_ = 0.0;
    std::thread worker_;
    std::shared_ptr<std::expected<void, std::string>> result_;
};

}  // namespace video
