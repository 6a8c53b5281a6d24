// Square RGBA frames with their times and interleaved stereo f32 audio into
// an MP4 of one H.264 track (yuv420p, the source alpha dropped) and one AAC
// track (stereo, 192 kb/s). Encoding is synchronous: every call returns
// once its data is in the encoder, so nothing is dropped here. One thread
// owns a recorder from creation to finish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace video::platform {

// Video presentation times are in 1/600 s.
inline constexpr int VIDEO_TIME_SCALE = 600;
inline constexpr std::int64_t AUDIO_BIT_RATE = 192'000;
// What a rate the AAC encoder refuses is resampled to, for the MP4 only.
inline constexpr int FALLBACK_AUDIO_RATE = 48'000;

// quality × megapixels × 1 Mbit/s, within 1.5 … 240 Mbit/s; NaN gives 0.
std::int64_t video_bit_rate(double quality, std::size_t width, std::size_t height);

// t seconds in 1/600 s, halves away from zero, saturated (NaN gives 0), and
// always after `last` (−1 before the first frame) so a burst of equal
// times keeps every frame.
std::int64_t presentation_time(double t, std::int64_t last);

// The rate of the MP4's audio track: the engine's rate when the AAC
// encoder takes it as it is, else 48 kHz.
int mp4_audio_rate(double sample_rate);

class VideoRecorder {
public:
    using Status = std::expected<void, std::string>;

    // Opens `path` for writing (an existing file is replaced when the
    // header goes out); quality is 10, 22 or 40 by the video preference.
    static std::expected<std::unique_ptr<VideoRecorder>, std::string> create(const std::filesystem::path& path,
                                                                             std::size_t width, std::size_t height,
                                                                             double sample_rate, double quality);
    ~VideoRecorder();
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    // At least width × height × 4 bytes, rows top to bottom, R G B A.
    Status push_frame(std::span<const std::uint8_t> rgba, double t);
    // Interleaved left/right; an odd trailing value is ignored.
    Status push_audio(std::span<const float> samples);
    // Drains both encoders and completes the file. A recorder dropped
    // without it leaves an unfinished file.
    Status finish();

    std::int64_t last_video_time() const;
    int audio_rate() const;

    struct Impl;

private:
    explicit VideoRecorder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace video::platform
