// What the visual field's physics costs per editor frame: the whole uniform
// block of one frame (modal synthesis, then the ring-down for plates or the
// Liquid Plateau for liquids) for 16 held keys with rich partials, in each
// shape, rig and substance. "frame_%" is the share of a 16.7 ms frame at
// 60 Hz; the goal is under 5 %.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/dsp/gpu_data.h"
#include "cymatics/field_inputs.h"
#include "cymatics/field_synthesis.h"
#include "liquid_next/liquid_next.h"
#include "liquid_plateau/liquid_lab.h"

namespace {

using audio::dsp::Partial;
using cymatics::PhysicalParams;

// The length of one frame at 60 Hz: run() moves the scene's time on by this much per iteration and
// divides the measured time by it for "frame_%".
constexpr double FRAME_SECONDS = 1.0 / 60.0;

// The engine's summary of 16 held saw-like keys: five harmonics each,
// 1/v, the loudest eight kept, as the view panel receives them.
std::vector<Partial> held_keys_summary(std::size_t keep) {
    std::vector<Partial> all;
    for (int i = 0; i < 16; ++i) {
        const int key = 36 + 3 * i;
        // Equal temperament with key 69 at 432 Hz. The keys climb in steps of three from 36 to 81,
        // so f0 runs from about 64 Hz to 864 Hz.
        const float f0 = 432.0f * std::exp2(static_cast<float>(key - 69) / 12.0f);
        const float level = 0.3f + 0.04f * static_cast<float>(i % 7);
        for (int v = 1; v <= 5; ++v) {
            const float f = f0 * static_cast<float>(v);
            if (f > 12000.0f) break;
            all.push_back({f, level / static_cast<float>(v)});
        }
    }
    // Sorting loudest first lets the resize below drop the quietest. Levels repeat every seven
    // keys (i = 0, 7 and 14 all give 0.3), and the stable sort leaves such ties in key order, so
    // the same partials are kept on each run.
    std::stable_sort(all.begin(), all.end(), [](const Partial& a, const Partial& b) { return a.level > b.level; });
    if (all.size() > keep) all.resize(keep);
    return all;
}

struct Scene {
    const char* name;
    cymatics::FieldHostValues host;
    std::uint8_t lab_engine = liquid_plateau::ENGINE_INHERIT;
};

// Writes the shape to both the plate and the container, so one number sets the outline whichever
// substance is drawn. Values not set here keep the defaults of FieldHostValues.
cymatics::FieldHostValues host_with(std::uint32_t shape, std::uint32_t rig, float elasticity_gpa,
                                    std::uint32_t substance = 0) {
    cymatics::FieldHostValues h;
    h.plate_shape = shape;
    h.container_shape = shape;
    h.plate_rig = rig;
    h.membrane_elasticity = elasticity_gpa;
    h.substance_type = substance;
    h.excite_x = 0.3f;
    h.excite_y = -0.2f;
    h.excite_focus = 0.6f;
    return h;
}

// The array has static storage because register_all() hands the benchmarks references to its
// elements, which are read later, when the benchmarks run.
const Scene SCENES[] = {
    {"defaults_circle_excitator_0GPa", cymatics::FieldHostValues{}},
    {"circle_excitator_70GPa", host_with(0, 1, 70.0f)},
    {"circle_perno", host_with(0, 0, 0.0f)},
    {"square_excitator_70GPa", host_with(1, 1, 70.0f)},
    {"square_perno", host_with(1, 0, 0.0f)},
    {"rectangle", host_with(2, 0, 5.0f)},
    {"hexagon", host_with(3, 0, 5.0f)},
    {"triangle", host_with(4, 0, 5.0f)},
    {"liquid_natura_circle", host_with(0, 0, 0.0f, 1)},
    {"liquid_figura_hexagon", host_with(3, 0, 0.0f, 1), liquid_plateau::ENGINE_FIGURA},
};

// Partials, settings and physical parameters are made once, before the clock starts, so the loop
// pays for the uniform block alone.
void run(benchmark::State& state, const Scene& scene, std::size_t partial_count) {
    const std::vector<Partial> partials = held_keys_summary(partial_count);
    liquid_plateau::LiquidLabState lab;
    lab.engine = scene.lab_engine;
    const params::VisualSettings look;
    const PhysicalParams p = cymatics::field_params(scene.host, cymatics::FieldModulation{}, lab,
                                                    look.max_sand_size_cm, look.max_liquid_size_cm);
    // `held` and `block` outlive the iterations: each frame goes on from what the frame before
    // left in them, as in a running editor, instead of starting from an empty field.
    cymatics::HeldField held;
    cymatics::FieldUniforms block;
    float time = 0.0f;
    std::uint32_t modes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The block must be built first, since the liquid and plate steps below work on the same
        // block. The time passed in differs per iteration, so successive frames are not the same
        // picture.
        cymatics::build_field_uniforms(block, partials, p, look, 0, time);
        if (p.liquid) {
            liquid_next::apply_to_uniforms(block, p.engine == cymatics::LiquidEngine::Figura, lab, p);
            cymatics::finish_liquid_frame(block, held, true);
        } else {
            cymatics::finish_plate_frame(block, p, held, true);
        }
        modes = block.num_modes;
        benchmark::DoNotOptimize(block);
        time += static_cast<float>(FRAME_SECONDS);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["modes"] = static_cast<double>(modes);
    // For example, 0.5 s over 1000 iterations is 0.5 ms a frame, which is 3 % of 16.7 ms.
    state.counters["frame_%"] = 100.0 * seconds / static_cast<double>(state.iterations()) / FRAME_SECONDS;
}

void register_all() {
    for (const Scene& scene : SCENES) {
        benchmark::RegisterBenchmark((std::string("FieldFrame/") + scene.name).c_str(),
                                     [&scene](benchmark::State& s) { run(s, scene, audio::dsp::PARTIAL_SLOTS); })
            ->Unit(benchmark::kMicrosecond);
    }
    // Beyond what the panel passes: all 80 partials of the 16 keys at once.
    for (const Scene& scene : SCENES) {
        // 1000 is above the 80 partials that held_keys_summary() makes (16 keys of five), so its
        // cut does nothing and the whole list reaches run().
        benchmark::RegisterBenchmark((std::string("FieldFrameAllPartials/") + scene.name).c_str(),
                                     [&scene](benchmark::State& s) { run(s, scene, 1000); })
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    // Initialize() has taken out the flags it knows, so whatever is left is a mistyped one, and
    // the program stops before timing anything.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
