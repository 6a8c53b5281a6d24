// The field as the view panel draws it while a preset sounds: before each
// frame the instrument plays on by the frame's time, then the panel's inputs
// are read from it (partials, routes, look, host values) and drawn by the
// field's own renderer at the live size. The sand moves one step a frame,
// so pictures are compared by frame count.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "cymatics/field_inputs.h"
#include "preset_player.h"
#include "renderer/gpu_renderer.h"

namespace factory_presets {

// Frames 1/30 s apart: the longest step the renderer takes, as on a slow
// machine (a software renderer draws 9 to 20 frames a second).
inline constexpr float FRAME_S = 1.0f / 30.0f;

class FieldCamera {
public:
    // Fails when no renderer can be made here.
    static std::expected<std::unique_ptr<FieldCamera>, std::string> open();

    // Plays `player` on by one frame's time and draws the frame; the RGBA
    // rows (LIVE_SIZE square) when `keep`, else an empty picture.
    std::expected<std::vector<std::uint8_t>, std::string> frame(PresetPlayer& player, bool keep = false);
    // Draws frames until `count` have been drawn; the last one's picture.
    std::expected<std::vector<std::uint8_t>, std::string> until(PresetPlayer& player, std::uint32_t count);

    std::uint32_t frames() const { return frame_; }
    // The excitation of the last frame drawn (0..1): how hard the field is driven.
    float excitation() const { return excitation_; }

private:
    FieldCamera() = default;

    renderer::GpuRenderer gpu_;
    cymatics::HeldField held_;
    std::uint32_t frame_ = 0;
    std::size_t audio_done_ = 0;
    float excitation_ = 0.0f;
};

// The field's figure as the measure reads it: the central region of the
// picture (the middle 60 %, inside every plate and vessel) reduced to 30 x 30
// grey cells, 0 black to 1 white.
inline constexpr std::size_t FIGURE_CELLS = 30;
using Figure = std::array<float, FIGURE_CELLS * FIGURE_CELLS>;
Figure figure_of(const std::vector<std::uint8_t>& rgba);
// Standard deviation of the cells: uniform sand reads about 0.01, a flat
// liquid 0.001, a clear plate figure 0.07 or more.
float contrast(const Figure& f);
// Mean of the cells.
float brightness(const Figure& f);
// Root-mean-square difference of two figures, cell by cell.
float distance(const Figure& a, const Figure& b);

}  // namespace factory_presets
