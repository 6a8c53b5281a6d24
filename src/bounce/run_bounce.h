// The body of an offline bounce: reads a take, renders every output frame
// through a private renderer at the chosen size and writes the frames with
// the take's audio into "<base>_<size>.mp4". The file is written as
// "….mp4.part" and renamed once complete, so a cancelled or failed bounce
// never replaces an earlier one of the same take and size.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "renderer/gpu_state.h"

namespace bounce {

// What a bounce writes its frames and sound to (the MP4 writer, or a test's).
class BounceWriter {
public:
    virtual ~BounceWriter() = default;
    virtual std::expected<void, std::string> push_frame(std::span<const std::uint8_t> rgba, double t) = 0;
    virtual std::expected<void, std::string> push_audio(std::span<const float> samples) = 0;
    virtual std::expected<void, std::string> finish() = 0;
};

using WriterFactory = std::function<std::expected<std::unique_ptr<BounceWriter>, std::string>(
    const std::filesystem::path& path, std::uint32_t size, double sample_rate, double quality)>;

// Tests replace the GPU state and the writer; empty members mean the real ones.
struct BounceSeams {
    renderer::GpuStateFactory gpu;
    WriterFactory writer;
    std::function<void(std::filesystem::path)> reveal;  // paths::reveal when empty
};

// The MP4 writer of recordings.
WriterFactory mp4_writer();

struct BounceProgress {
    std::atomic<bool>& cancel;
    std::atomic<std::uint32_t>& progress;
    std::atomic<std::uint32_t>& eta_secs;
    std::atomic<std::uint32_t>& actual_size;
    // Thousandths of a second spent per second of video (`pace_after`), from
    // the same frames as the estimate; 0 until it is known.
    std::atomic<std::uint32_t>& pace_milli;
};

inline constexpr std::string_view CANCELLED = "cancelled";

// The path of the new MP4, or why there is none ("cancelled" when asked to
// stop).
std::expected<std::filesystem::path, std::string> run_bounce(const std::filesystem::path& take_folder,
                                                            std::uint32_t size, std::uint32_t fps, bool fresh_grain,
                                                            double quality, const BounceProgress& out,
                                                            const BounceSeams& seams = {});

}  // namespace bounce
