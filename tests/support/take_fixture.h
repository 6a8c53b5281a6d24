// A take folder written by a test with the take format's own writers: a
// steady square-plate mode (or a given block) over a few frames, a sine on
// both channels and a slow circle as the visual signal.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "cymatics/field_uniforms.h"
#include "lab_genesis/take_format.h"
#include "lib/params/visual_settings.h"

namespace test_support {

// The (2, 3) mode of a square plate, steady, as the renderer's tests use it.
inline cymatics::FieldUniforms plate_block() {
    cymatics::FieldUniforms u{};
    u.shape = 1;
    u.substance = 0;
    u.aspect_y = 1.0f;
    u.rot_cos = 1.0f;
    u.rot_fit = 1.0f;
    u.rot_delta_cos = 1.0f;
    u.bench_pulse = 1.0f;
    u.excite_sigma = 0.16f;
    u.sand_tint = {0.9f, 0.855f, 0.74f, -0.35f};
    u.fluid_tint = {0.55f, 0.75f, 0.9f, -0.45f};
    u.fx = {1.0f, 1.0f, 1.0f, 0.0f};
    u.light_tint = {1.0f, 0.97f, 0.92f, 1.0f};
    u.num_modes = 1;
    u.excitation = 0.6f;
    u.grain_jitter = 0.5f;
    u.mode_a[0] = {2.0f, 3.0f, 1.0f, 3.0f};
    u.mode_b[0] = {1.0f, 0.0f, 0.0f, 0.0f};
    return u;
}

struct TakeOptions {
    double duration = 1.0;  // take.json's "duration"
    double sound_after = 0.0;  // seconds of sound the recorder drained after the last picture
    double sample_rate = 48000.0;
    double frame_step = 1.0 / 30.0;  // GUI frames recorded every this many seconds
    double first_frame = 0.0;
    std::uint8_t world = 0;
    double tone_hz = 440.0;
    float level = 0.25f;
    bool write_take_json = true;
    cymatics::FieldUniforms block = plate_block();
};

// The time of the k-th frame record.
inline double record_time(const TakeOptions& options, std::size_t k) {
    return options.first_frame + static_cast<double>(k) * options.frame_step;
}

inline void write_bytes(const std::filesystem::path& path, const void* data, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

// Writes `folder` (created) as a take of options.duration seconds; the sound
// and the visual signal run the whole duration and options.sound_after
// seconds more.
inline void write_take(const std::filesystem::path& folder, const TakeOptions& options = {}) {
    std::filesystem::create_directories(folder);
    std::string timeline = lab_genesis::timeline_header(options.sample_rate);
    params::VisualSettings look;
    look.sand_amount = 0.5f;
    lab_genesis::append_settings_record(timeline, look);
    const std::array<float, 16> view_proj{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0.5f, 1};
    for (std::size_t k = 0; record_time(options, k) <= options.duration + 1e-9; ++k) {
        const double t = record_time(options, k);
        cymatics::FieldUniforms u = options.block;
        u.time = static_cast<float>(t);
        // An unused mode slot names the record, for tests that follow it.
        u.mode_a[cymatics::MAX_FIELD_MODES - 1] = {static_cast<float>(k), 0.0f, 0.0f, 0.0f};
        lab_genesis::append_frame_record(timeline, t, view_proj, options.world, 1024, u);
    }
    write_bytes(folder / lab_genesis::TIMELINE_FILE, timeline.data(), timeline.size());

    const auto frames = static_cast<std::size_t>((options.duration + options.sound_after) * options.sample_rate);
    std::vector<float> audio(frames * 2);
    std::vector<float> cym(frames * 3);
    for (std::size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * std::numbers::pi * options.tone_hz * static_cast<double>(i) / options.sample_rate;
        audio[2 * i] = audio[2 * i + 1] = options.level * static_cast<float>(std::sin(phase));
        const double slow = 2.0 * std::numbers::pi * 3.0 * static_cast<double>(i) / options.sample_rate;
        cym[3 * i] = 0.5f * static_cast<float>(std::cos(slow));
        cym[3 * i + 1] = 0.5f * static_cast<float>(std::sin(slow));
        cym[3 * i + 2] = 0.0f;
    }
    write_bytes(folder / lab_genesis::AUDIO_FILE, audio.data(), audio.size() * sizeof(float));
    write_bytes(folder / lab_genesis::CYM_FILE, cym.data(), cym.size() * sizeof(float));
    if (options.write_take_json) {
        const std::string json = lab_genesis::take_json_text(options.duration, folder.stem().string() + ".mp4",
                                                             options.sample_rate);
        write_bytes(folder / lab_genesis::TAKE_FILE, json.data(), json.size());
    }
}

}  // namespace test_support
