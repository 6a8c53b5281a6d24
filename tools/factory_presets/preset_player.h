// One instance of the instrument with a preset file applied the way the
// editor applies it (engine state, look, then the host values through the
// editor's own writer), played note by note offline at 48 kHz.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "lib/tesselune_plugin.h"
#include "preset/content_places.h"
#include "preset/load.h"

namespace factory_presets {

inline constexpr float RATE_HZ = 48'000.0f;
inline constexpr std::uint32_t BLOCK = 512;

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

class PresetPlayer {
public:
    // Fails when the file does not load, or loads with a warning or a table
    // found nowhere: a factory preset must load whole.
    static record::Result<std::unique_ptr<PresetPlayer>> open(const std::filesystem::path& path,
                                                               const preset::ContentPlaces& places,
                                                               bool limiter_on = true);

    void note_on(std::uint8_t key, float velocity);
    void note_off(std::uint8_t key);
    void mod_wheel(float value);
    // Renders `frames` more frames (whole blocks) and appends them to `out`.
    void render(std::size_t frames, Stereo& out);
    // The same without keeping the samples, for benchmarks.
    void run(std::size_t frames);

    lib::TesselunePlugin& plugin() { return plugin_; }
    const preset::LoadedPreset& loaded() const { return loaded_; }

private:
    PresetPlayer() = default;
    void block(float* left, float* right);

    lib::TesselunePlugin plugin_;
    preset::LoadedPreset loaded_;
    std::vector<framework::NoteEvent> pending_;
    std::vector<float> scratch_left_ = std::vector<float>(BLOCK);
    std::vector<float> scratch_right_ = std::vector<float>(BLOCK);
};


}  // namespace factory_presets
