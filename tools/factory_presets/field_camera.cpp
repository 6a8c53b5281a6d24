/*
 * Steps a sounding preset and its picture forward together. Each frame plays the player up to the
 * frame's end, gathers the engine's partials and modulation into one uniform block, and draws it;
 * a kept frame comes back as tight RGBA rows, which the figure functions reduce to cells and
 * compare. The frame count, the audio count and the held field carry over between calls, so one
 * camera belongs to one player for its whole life.
 */
#include "field_camera.h"

#include <algorithm>
#include <cmath>

#include "cymatics/field_synthesis.h"
#include "gui/view/view_geometry.h"
#include "liquid_next/liquid_next.h"
#include "liquid_plateau/liquid_lab.h"
#include "renderer/live_thread.h"

namespace factory_presets {
namespace {

constexpr std::uint32_t N = renderer::LIVE_SIZE;
// The same grains for the same preset: a fixed seed.
constexpr std::uint64_t GRAIN_SEED = 0x7e55e1u;

}  // namespace

std::expected<std::unique_ptr<FieldCamera>, std::string> FieldCamera::open() {
    // The constructor is private, so make_unique can't reach it; the pointer frees the camera
    // again if opening fails.
    std::unique_ptr<FieldCamera> camera(new FieldCamera());
    // Seed and readback mode are set before the renderer is initialised, so its first state is
    // already made with them.
    camera->gpu_.seed = GRAIN_SEED;
    camera->gpu_.wait_for_readback = true;
    camera->gpu_.ensure_initialized_at(N);
    if (!camera->gpu_.has_state()) return std::unexpected("no renderer: " + camera->gpu_.init_failure());
    return camera;
}

std::expected<std::vector<std::uint8_t>, std::string> FieldCamera::frame(PresetPlayer& player, bool keep) {
    // Counted from the first frame rather than added up frame by frame, so rounding to whole
    // samples never builds up into drift.
    const auto due = static_cast<std::size_t>(std::lround(static_cast<double>(frame_ + 1) * FRAME_S * RATE_HZ));
    // Whole blocks are run, rounded up, so the audio may already be past this frame's end; the
    // test also keeps the unsigned subtraction from wrapping. Were BLOCK 64 and 100 samples due, 2
    // blocks would play 128, and the next frame would owe 28 fewer.
    if (due > audio_done_) {
        const std::size_t blocks = (due - audio_done_ + BLOCK - 1) / BLOCK;
        player.run(blocks * BLOCK);
        audio_done_ += blocks * BLOCK;
    }

    // What the view panel reads in a pass (its read_field).
    params::TesseluneParams& params = *player.plugin().param_set;
    audio::dsp::GpuData& gpu = *player.plugin().engine().gpu_data();
    const cymatics::FieldHostValues host = cymatics::field_host_values(params);
    cymatics::SourceValues sources{};
    for (std::size_t i = 0; i < sources.size(); ++i) sources[i] = gpu.source_values[i].load(std::memory_order_relaxed);
    const modulation::ModMatrix routes = params.state.read().mod_matrix;
    const cymatics::FieldModulation mod = cymatics::field_modulation(routes, sources);
    const liquid_plateau::LiquidLabState lab{};
    const params::VisualSettings stored = params.visual_settings.read();
    bool look_moved = false;
    const params::VisualSettings look = cymatics::frame_look(stored, lab, routes, sources, look_moved);
    const cymatics::PhysicalParams physical =
        cymatics::field_params(host, mod, lab, stored.max_sand_size_cm, stored.max_liquid_size_cm);
    std::vector<audio::dsp::Partial> partials(gpu.partials.size());
    for (std::size_t i = 0; i < partials.size(); ++i) {
        partials[i] = audio::dsp::unpack_partial(gpu.partials[i].load(std::memory_order_relaxed));
    }

    // The picture's time is the frame's start while the audio has reached its end: frame 0 is
    // drawn at t = 0 after 1/30 s of sound, frame 30 at t = 1.
    const float t = static_cast<float>(frame_) * FRAME_S;
    cymatics::FieldUniforms block;
    cymatics::build_field_uniforms(block, partials, physical, look, frame_, t);
    // Liquid and plate finish the block differently, but both work on the same held field, which
    // lasts from frame to frame.
    if (physical.liquid) {
        liquid_next::apply_to_uniforms(block, physical.engine == cymatics::LiquidEngine::Figura, lab, physical);
        cymatics::finish_liquid_frame(block, held_, true);
    } else {
        cymatics::finish_plate_frame(block, physical, held_, true);
    }
    // Stored and counted before drawing, so a frame whose picture fails has still moved the count
    // and the audio on.
    excitation_ = block.excitation;
    ++frame_;

    const std::vector<float> points(renderer::LIVE_POINT_FLOATS, 0.0f);
    renderer::FrameInputs inputs;
    inputs.points = points;
    inputs.view_projection = gui::view_projection(0.0f, 0.0f, 1.0f, 0.0f);
    inputs.world = 0;
    // The look and the block are passed by address: both locals must live until render_frame
    // returns.
    inputs.settings = &look;
    inputs.uniforms = &block;
    const std::optional<renderer::ReadbackFrame> drawn = gpu_.render_frame(inputs);
    // An unwanted frame is still rendered first, because the next one builds on the step it makes.
    if (!keep) return std::vector<std::uint8_t>{};
    if (!drawn || drawn->padded_bytes_per_row < N * 4 ||
        drawn->bytes.size() < std::size_t{drawn->padded_bytes_per_row} * N) {
        return std::unexpected(std::string("the renderer gave no picture"));
    }
    std::vector<std::uint8_t> rgba(std::size_t{N} * N * 4);
    // Readback rows may be longer than the picture's; only the first N * 4 bytes of each are
    // copied.
    for (std::uint32_t y = 0; y < N; ++y) {
        std::copy_n(drawn->bytes.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * drawn->padded_bytes_per_row),
                    N * 4, rgba.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * N * 4));
    }
    return rgba;
}

std::expected<std::vector<std::uint8_t>, std::string> FieldCamera::until(PresetPlayer& player, std::uint32_t count) {
    // Stops one short, so the last frame is the kept one: from 5 drawn with a count of 20, 14 go
    // unkept and the 20th is returned. A count already reached still draws one more frame.
    while (frame_ + 1 < count) {
        if (auto drawn = frame(player); !drawn) return drawn;
    }
    return frame(player, true);
}

Figure figure_of(const std::vector<std::uint8_t>& rgba) {
    Figure f{};
    // Too small a picture, such as the empty one of an unkept frame, gives an all-black figure.
    if (rgba.size() < std::size_t{N} * N * 4) return f;
    // The middle 60 %: 306 pixels from 103, cells of 10.2 pixels.
    constexpr std::uint32_t FROM = N / 5, SPAN = N - 2 * (N / 5);
    std::array<float, FIGURE_CELLS * FIGURE_CELLS> count{};
    for (std::uint32_t y = FROM; y < FROM + SPAN; ++y) {
        // Multiplying before dividing maps offset 0 to cell 0 and SPAN - 1 to cell 29, never 30.
        const std::size_t cy = std::size_t{y - FROM} * FIGURE_CELLS / SPAN;
        for (std::uint32_t x = FROM; x < FROM + SPAN; ++x) {
            const std::size_t cx = std::size_t{x - FROM} * FIGURE_CELLS / SPAN;
            const std::uint8_t* p = rgba.data() + (std::size_t{y} * N + x) * 4;
            // The weights add up to 1, so a white pixel counts 1.0; alpha is ignored.
            f[cy * FIGURE_CELLS + cx] += (0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) / 255.0f;
            count[cy * FIGURE_CELLS + cx] += 1.0f;
        }
    }
    // Cells can hold unequal numbers of pixels when SPAN is no multiple of 30, so each is divided
    // by its own count.
    for (std::size_t i = 0; i < f.size(); ++i) f[i] /= std::max(count[i], 1.0f);
    return f;
}

float brightness(const Figure& f) {
    double sum = 0.0;
    for (const float v : f) sum += v;
    return static_cast<float>(sum / static_cast<double>(f.size()));
}

float contrast(const Figure& f) {
    const double mean = brightness(f);
    double sum = 0.0;
    // Half the cells at 0 and half at 1 give a mean of 0.5 and a contrast of 0.5.
    for (const float v : f) sum += (v - mean) * (v - mean);
    return static_cast<float>(std::sqrt(sum / static_cast<double>(f.size())));
}

float distance(const Figure& a, const Figure& b) {
    double sum = 0.0;
    // Two figures 0.1 apart in every cell give 0.1, and equal ones give 0.
    for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return static_cast<float>(std::sqrt(sum / static_cast<double>(a.size())));
}

}  // namespace factory_presets
