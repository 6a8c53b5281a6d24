/*
 * Works out the numbers and paths of a bounce without touching any file. Counts are computed in
 * double and brought to integers by clamping, so negative, NaN or huge products give 0 or the
 * largest value. The progress functions take a zero-based index of the frame just finished and
 * therefore count i + 1 frames as done.
 */
#include "bounce/bounce_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "audio/dsp/gpu_data.h"
#include "record/utf8.h"

namespace bounce {

double quality_factor(std::uint8_t video_quality) {
    switch (video_quality) {
        case 0: return 10.0;
        case 1: return 22.0;
        default: return 40.0;
    }
}

// The strict comparisons avoid repeats: 4096 gives 4096, 2048, 1024, while 2048 gives 2048, 1024
// and 800 only itself.
std::vector<std::uint32_t> sizes_to_try(std::uint32_t size) {
    std::vector<std::uint32_t> sizes{size};
    if (size > 2048) sizes.push_back(2048);
    if (size > 1024) sizes.push_back(1024);
    return sizes;
}

namespace {

// A trailing separator names the folder before it.
std::filesystem::path without_trailing_separator(const std::filesystem::path& p) {
    if (p.has_relative_path() && !p.has_filename()) return p.parent_path();
    return p;
}

std::optional<std::filesystem::path> parent(const std::filesystem::path& p) {
    if (!p.has_relative_path()) return std::nullopt;  // the root, or nothing
    return p.parent_path();
}

}  // namespace

std::string output_base(const std::filesystem::path& take_folder) {
    const std::string stem = without_trailing_separator(take_folder).stem().string();
    if (stem.empty() || !record::is_valid_utf8(stem)) return "take";
    // stem() has already removed one extension; the loop below removes further ones, so
    // "a.take.take" ends as "a".
    std::string base = stem;
    while (base.ends_with(".take")) base.resize(base.size() - 5);
    return base;
}

// For "/s/Takes/x.take" this is "/s". A bare "x.take" has an empty parent and no grandparent, so
// it is returned itself.
std::filesystem::path output_folder(const std::filesystem::path& take_folder) {
    const std::filesystem::path folder = without_trailing_separator(take_folder);
    const auto up = parent(folder);
    if (!up) return take_folder;
    const auto up2 = parent(*up);
    if (!up2) return take_folder;
    return *up2;
}

std::filesystem::path output_path(const std::filesystem::path& take_folder, std::uint32_t size) {
    return output_folder(take_folder) / (output_base(take_folder) + "_" + std::to_string(size) + ".mp4");
}

std::uint64_t take_seed(const std::filesystem::path& take_folder) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : record::to_utf8_lossy(take_folder.string())) {
        // Through unsigned char, since a signed char above 127 would extend its sign into the
        // upper bits of the hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

namespace {

// The negated test also catches NaN. Casting a double of 2^64 or more would be undefined, hence
// the clamp.
std::uint64_t to_u64(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

}  // namespace

std::uint64_t frame_count(double duration, std::uint32_t fps) { return to_u64(std::ceil(duration * fps)); }

std::uint64_t audio_target(double sample_rate, double t) { return to_u64(sample_rate * t); }

std::uint64_t sound_frames(std::uint64_t file_frames, double sample_rate, double duration) {
    const std::uint64_t most = to_u64(std::ceil(sample_rate * (duration + audio::dsp::CAPTURE_RESERVE_S)));
    return std::min(file_frames, most);
}

// Ten seconds at 30 fps need 300 pictures; 504000 sound frames at 48000 Hz last 10.5 seconds and
// raise that to 315.
std::uint64_t video_frames(double duration, std::uint64_t sound_frames, double sample_rate, std::uint32_t fps) {
    const std::uint64_t pictures = frame_count(duration, fps);
    if (!(sample_rate > 0.0)) return pictures;
    return std::max(pictures, to_u64(std::ceil(static_cast<double>(sound_frames) * fps / sample_rate)));
}

std::uint32_t progress_after(std::uint64_t i, std::uint64_t frames) {
    if (frames == 0) return 1000;
    return static_cast<std::uint32_t>((i + 1) * 1000 / frames);
}

// Needs i < frames, as the unsigned subtraction would wrap. After frame 99 of 300 in 20 seconds,
// 200 frames remain at 0.2 seconds each, giving 40.
std::uint32_t eta_after(std::uint64_t i, std::uint64_t frames, double elapsed_seconds) {
    const double left = static_cast<double>(frames - i - 1) * elapsed_seconds / static_cast<double>(i + 1);
    const double up = std::ceil(left);
    if (!(up > 0.0)) return 0;
    if (up >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(up);
}

// Frame 59 at 30 fps completes 2 seconds of video; if that took 3 seconds, the pace is 1500.
std::uint32_t pace_after(std::uint64_t i, std::uint32_t fps, double elapsed_seconds) {
    if (fps == 0) return 0;
    const double video_seconds = static_cast<double>(i + 1) / fps;
    const double milli = std::round(elapsed_seconds / video_seconds * 1000.0);
    if (!(milli > 0.0)) return 0;
    if (milli >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(milli);
}

}  // namespace bounce
