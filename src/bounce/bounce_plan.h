// The arithmetic of an offline bounce: which sizes it tries, where the
// output goes and what it is called, the grain seed of a take, and the
// frame, audio and progress counts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bounce {

// The bit-rate factor of the video quality preference: 0 LOW, 1 MEDIUM,
// anything else HIGH.
double quality_factor(std::uint8_t video_quality);

// The requested size, then 2048 and 1024 below it: an encoder that refuses
// a large picture still gets a smaller one.
std::vector<std::uint32_t> sizes_to_try(std::uint32_t size);

// "tesselune_5.take" gives "tesselune_5"; "take" when the name is missing
// or not valid UTF-8.
std::string output_base(const std::filesystem::path& take_folder);
// The take folder's grandparent (the Snapshots folder for a take in its
// Takes folder), or the take folder itself when it has none.
std::filesystem::path output_folder(const std::filesystem::path& take_folder);
// output_folder / "<base>_<size>.mp4"
std::filesystem::path output_path(const std::filesystem::path& take_folder, std::uint32_t size);

// 64-bit FNV-1a of the take folder's path as text: the same take renders
// the same grains.
std::uint64_t take_seed(const std::filesystem::path& take_folder);

// ⌈duration × fps⌉, 0 for a negative or NaN product.
std::uint64_t frame_count(double duration, std::uint32_t fps);
// Stereo frames of audio up to time t: r × t rounded toward zero.
std::uint64_t audio_target(double sample_rate, double t);
// Stereo frames of sound a bounce takes from a file holding `file_frames`:
// all of them, the sound the recorder still drained after the last picture
// included, but no more than the duration and the capture it can hold behind
// that picture (five seconds): a sparse file of any size ends there.
std::uint64_t sound_frames(std::uint64_t file_frames, double sample_rate, double duration);
// Video frames of a bounce: ⌈duration × fps⌉, more while the sound lasts, so
// the picture runs as long as the sound.
std::uint64_t video_frames(double duration, std::uint64_t sound_frames, double sample_rate, std::uint32_t fps);
// Thousandths done after frame i of `frames`.
std::uint32_t progress_after(std::uint64_t i, std::uint64_t frames);
// Seconds left after frame i, from the time spent so far, rounded up.
std::uint32_t eta_after(std::uint64_t i, std::uint64_t frames, double elapsed_seconds);
// The pace after frame i at `fps`: seconds spent per second of video, in
// thousandths, rounded to nearest and saturating; 0 for no time or no fps.
std::uint32_t pace_after(std::uint64_t i, std::uint32_t fps, double elapsed_seconds);

}  // namespace bounce
