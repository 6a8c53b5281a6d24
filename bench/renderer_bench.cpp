// Frames per second of the GPU renderer for each world at 512 x 512, headless
// (EGL; llvmpipe without a GPU). Run by hand:
//   LP_NUM_THREADS=2 build/bench/renderer_bench [frames [world name part]]
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "renderer/gpu_renderer.h"

namespace {

cymatics::FieldUniforms block(std::uint32_t shape, std::uint32_t substance) {
    cymatics::FieldUniforms u{};
    u.shape = shape;
    u.substance = substance;
    u.aspect_y = 1.0f;
    u.rot_cos = 1.0f;
    u.rot_fit = 1.0f;
    u.rot_delta_cos = 1.0f;
    u.bench_pulse = 1.0f;
    u.excite_sigma = 0.16f;
    u.excitation = 0.6f;
    u.grain_jitter = 0.8f;
    u.sand_tint = {0.9f, 0.855f, 0.74f, -0.35f};
    u.fluid_tint = {0.55f, 0.75f, 0.9f, -0.45f};
    u.fx = {1.0f, 1.0f, 1.0f, 0.0f};
    u.light_tint = {1.0f, 0.97f, 0.92f, 1.0f};
    return u;
}

cymatics::FieldUniforms plate() {
    auto u = block(1, 0);
    u.num_modes = 1;
    u.mode_a[0] = {2.0f, 3.0f, 1.0f, 3.0f};
    u.mode_b[0] = {1.0f, 0.0f, 0.0f, 0.0f};
    return u;
}

cymatics::FieldUniforms liquid(bool figura) {
    auto u = block(0, 1);
    u.num_modes = 1;
    u.wave_speed2 = 0.2f;
    u.damping = 0.02f;
    u.drive_gain = 0.01f;
    u.sh_eps = 0.2f;
    u.sh_q = 0.3f;
    u.sh_arg = 40.0f;
    u.sh_noise = 3e-5f;
    u.sh_dt = 0.009f;
    u.sh_omega = 6.0f;
    u.sh_amp = 0.5f;
    u.sh_breath = 0.7f;
    u.sh_flags = figura ? 1.0f : 0.0f;
    u.mode_a[0] = {11.79f, 0.0f, 0.3f, 6.0f};
    u.mode_b[0] = {0.0f, 0.0f, 0.0f, 0.0f};
    return u;
}

struct World {
    const char* name;
    cymatics::FieldUniforms uniforms;
    std::uint8_t world;
    std::function<void(renderer::GpuRenderer&)> before_frame;
};

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
    std::vector<float> points(4096 * 3);
    for (std::size_t i = 0; i < 4096; ++i) {
        const float t = static_cast<float>(i) * 0.01f;
        points[3 * i] = 0.6f * std::sin(3.0f * t);
        points[3 * i + 1] = 0.6f * std::sin(2.0f * t);
        points[3 * i + 2] = 0.3f * std::cos(t);
    }
    auto conus = block(0, 0);
    auto tag = [](std::uint32_t bits) { return std::bit_cast<float>(bits); };
    conus.mode_a[126] = {tag(0x434F4E56), 0.0f, 1.0f, 0.0f};
    conus.mode_a[127] = {1.0f, 1.0f, 96.0f, 0.35f};
    conus.mode_b[126] = {tag(0x434C454C), 40.0f, 0.4f, 0.6f};
    conus.mode_b[127] = {tag(0x54534C32), 0.0f, 1.0f, 1.0f};

    auto fixed_fill = [](float fill) { return [fill](renderer::GpuRenderer& r) { r.sand_fill = fill; }; };
    const World worlds[] = {
        {"plate, 240,000 grains (fill 0.6, a new renderer)", plate(), 0, fixed_fill(0.6f)},
        {"plate, 400,000 grains (fill 1.0, the most)", plate(), 0, fixed_fill(1.0f)},
        {"plate, 100,000 grains (fill 0.25)", plate(), 0, fixed_fill(0.25f)},
        {"plate, 1 grain (field, shading and readback only)", plate(), 0, fixed_fill(0.0f)},
        {"liquid Natura (approach next)", liquid(false), 0, nullptr},
        {"liquid Figura (approach next)", liquid(true), 0, nullptr},
        {"Lissajous", block(0, 0), 1, nullptr},
        {"Conus", conus, 1, nullptr},
    };
    const char* threads = std::getenv("LP_NUM_THREADS");
    std::printf("renderer at 512 x 512, LP_NUM_THREADS=%s, %d frames per world\n", threads ? threads : "(default)",
                frames);
    const std::string only = argc > 2 ? argv[2] : "";
    for (const World& world : worlds) {
        if (std::string(world.name).find(only) == std::string::npos) continue;
        renderer::GpuRenderer r;
        r.ensure_initialized_at(512);
        if (!r.has_state()) {
            std::fprintf(stderr, "no GPU state\n");
            return 1;
        }
        params::VisualSettings settings{};
        renderer::FrameInputs inputs;
        inputs.settings = &settings;
        inputs.world = world.world;
        inputs.count = 4096;
        inputs.points = points;
        inputs.view_projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0.5f, 1};
        cymatics::FieldUniforms u = world.uniforms;
        inputs.uniforms = &u;
        // Every frame waits for its own picture, so the time is the whole frame's.
        r.wait_for_readback = true;
        auto step = [&](int i) {
            if (world.before_frame) world.before_frame(r);
            u.time = static_cast<float>(i) / 60.0f;
            return r.render_frame(inputs).has_value();
        };
        for (int i = 0; i < 5; ++i) step(i);
        const auto start = std::chrono::steady_clock::now();
        int shown = 0;
        for (int i = 0; i < frames; ++i) shown += step(5 + i) ? 1 : 0;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("  %-52s %7.2f fps  (%6.1f ms a frame, %d/%d frames)\n", world.name, frames / seconds,
                    1000.0 * seconds / frames, shown, frames);
        std::fflush(stdout);
    }
    return 0;
}
