#include "thumbnail.h"

#include <algorithm>

#include "cymatics/field_inputs.h"
#include "cymatics/field_synthesis.h"
#include "gui/presets/preset_actions.h"
#include "gui/view/view_geometry.h"
#include "liquid_next/liquid_next.h"
#include "liquid_plateau/liquid_lab.h"
#include "renderer/gpu_renderer.h"
#include "renderer/live_thread.h"

namespace factory_presets {
namespace {

constexpr std::uint32_t N = renderer::LIVE_SIZE;
// Frames 1/30 s apart, the longest step the renderer takes: the sand has
// gathered on its nodal lines after a quarter of a second, a liquid's pattern
// has grown out of its seeding noise after 0.4 s. A frame costs a tenth of a
// second of a processor or more, so no more are drawn.
constexpr std::uint32_t SAND_FRAMES = 8;
constexpr std::uint32_t LIQUID_FRAMES = 12;
constexpr float STEP_S = 1.0f / 30.0f;
constexpr std::uint64_t GRAIN_SEED = 0x7e55e1u;

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> field_picture(PresetPlayer& player) {
    params::TesseluneParams& params = *player.plugin().param_set;
    audio::dsp::GpuData& gpu = *player.plugin().engine().gpu_data();
    // What the view panel reads in a pass (its read_field).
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

    renderer::GpuRenderer gpu_renderer;
    gpu_renderer.seed = GRAIN_SEED;
    gpu_renderer.wait_for_readback = true;
    gpu_renderer.ensure_initialized_at(N);
    if (!gpu_renderer.has_state()) return std::unexpected("no renderer: " + gpu_renderer.init_failure());

    const std::vector<float> points(renderer::LIVE_POINT_FLOATS, 0.0f);
    renderer::FrameInputs inputs;
    inputs.points = points;
    inputs.view_projection = gui::view_projection(0.0f, 0.0f, 1.0f, 0.0f);
    inputs.world = 0;
    inputs.settings = &look;
    cymatics::HeldField held;
    const std::uint32_t frames = physical.liquid ? LIQUID_FRAMES : SAND_FRAMES;
    std::optional<renderer::ReadbackFrame> last;
    cymatics::FieldUniforms block;
    for (std::uint32_t f = 0; f < frames; ++f) {
        const float t = static_cast<float>(f) * STEP_S;
        cymatics::build_field_uniforms(block, partials, physical, look, f, t);
        if (physical.liquid) {
            liquid_next::apply_to_uniforms(block, physical.engine == cymatics::LiquidEngine::Figura, lab, physical);
            cymatics::finish_liquid_frame(block, held, true);
        } else {
            cymatics::finish_plate_frame(block, physical, held, true);
        }
        block.time = t;
        inputs.uniforms = &block;
        last = gpu_renderer.render_frame(inputs);
    }
    if (!last || last->padded_bytes_per_row < N * 4 || last->bytes.size() < std::size_t{last->padded_bytes_per_row} * N) {
        return std::unexpected(std::string("the renderer gave no picture"));
    }
    std::vector<std::uint8_t> rgba(std::size_t{N} * N * 4);
    for (std::uint32_t y = 0; y < N; ++y) {
        std::copy_n(last->bytes.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * last->padded_bytes_per_row),
                    N * 4, rgba.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * N * 4));
    }
    return rgba;
}

std::expected<std::vector<std::uint8_t>, std::string> field_thumbnail(PresetPlayer& player) {
    auto rgba = field_picture(player);
    if (!rgba) return std::unexpected(rgba.error());
    std::vector<std::uint8_t> png = gui::encode_rgb_png(gui::thumbnail_rgb(*rgba, N), 64, 64);
    if (png.empty()) return std::unexpected(std::string("the thumbnail could not be encoded"));
    return png;
}

}  // namespace factory_presets
