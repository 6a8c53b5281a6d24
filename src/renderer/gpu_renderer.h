// The offscreen renderer of the visual field: one GPU state at one square
// size, the per-frame simulation bookkeeping of the plate, liquid and scope
// worlds, the readback ring with its watchdog, and the back-off that rebuilds
// a lost or failed GPU state.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cymatics/field_uniforms.h"
#include "lib/params/visual_settings.h"
#include "renderer/gpu_state.h"
#include "renderer/readback.h"

namespace renderer {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// A captured simulation, moved from the live renderer to a photo worker.
struct SimState {
    SimBuffers buffers;
    std::optional<float> prev_input_time;
    std::optional<std::array<float, 2>> prev_rotation;
    std::uint32_t frame_counter = 0;
    std::uint32_t liquid_substep_index = 0;
    float liquid_clock = 0.0f;
    float liquid_substep_carry = 0.0f;
    float pattern_substep_carry = 0.0f;
    float renderer_time = 0.0f;
    float sand_fill = 0.6f;
    std::int32_t prev_substance = -1;
    std::int32_t prev_shape = -1;
    float smoothed_sh_arg = 0.0f;
    std::int32_t liquid_prev_shape = -1;
    std::int32_t liquid_prev_flags = -1;
    bool grains_seeded = false;
    bool scope_drawn = false;
};

// The inputs of one frame.
struct FrameInputs {
    std::span<const float> points;  // 4096 (x, y, z) triples, oldest first
    std::array<float, 16> view_projection{};
    std::uint8_t world = 0;
    std::uint32_t count = 0;
    const cymatics::FieldUniforms* uniforms = nullptr;
    const params::VisualSettings* settings = nullptr;
};

class GpuRenderer {
public:
    // The real renderer: OpenGL through EGL, the steady clock.
    GpuRenderer();
    // Tests: any state factory and clock.
    GpuRenderer(GpuStateFactory factory, Clock clock);

    // Builds the GPU state at `size` on first use, and again after a failure
    // once the back-off (2, 4, 8, then every 15 s) has run out.
    void ensure_initialized_at(std::uint32_t size);
    // The whole construction, with no back-off.
    std::expected<std::unique_ptr<GpuState>, std::string> try_init(std::uint32_t size);

    // One frame; the picture of this or an earlier frame, or none.
    std::optional<ReadbackFrame> render_frame(const FrameInputs& inputs);

    std::optional<SimState> capture_sim_state();
    // Renders `frames` frames (at least one) at max(size, 64) on a state of
    // its own, frozen on `state` when given; leaves the renderer as it was.
    // Once `stop` is set no further frame is begun (the result is then not
    // the photo).
    std::optional<ReadbackFrame> render_photo_at(std::uint32_t size, std::uint32_t frames, const SimState* state,
                                                 const FrameInputs& inputs, const std::atomic<bool>* stop = nullptr);

    bool has_state() const { return state_ != nullptr; }
    const GpuState* state() const { return state_.get(); }
    bool gpu_disabled() const { return gpu_disabled_; }
    std::uint32_t recovery_count() const { return recovery_count_; }
    // Why the last start of the GPU state failed; empty once one succeeded.
    const std::string& init_failure() const { return init_failure_; }

    // Fields the view panel, the bounce and the tests set or read.
    std::optional<std::uint64_t> seed;
    std::uint64_t reseed_count = 0;
    bool grains_seeded = false;
    bool wait_for_readback = false;
    float sand_fill = 0.6f;
    std::uint32_t frame_counter = 0;
    float renderer_time = 0.0f;

    // The grain layout a seed gives (400,000 records); exposed for tests.
    static std::vector<Particle> seed_grains(std::optional<std::uint64_t> seed_value, const cymatics::FieldUniforms& u);

private:
    std::optional<ReadbackFrame> render_frame_inner(const FrameInputs& inputs);
    void encode_plate_liquid(const FrameInputs& inputs);
    void encode_scope(const FrameInputs& inputs);
    void recover(std::chrono::steady_clock::time_point now);

    GpuStateFactory factory_;
    Clock clock_;
    std::unique_ptr<GpuState> state_;
    bool init_attempted_ = false;
    bool gpu_disabled_ = false;
    std::string init_failure_;
    std::uint32_t recovery_count_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_failure_;
    std::chrono::steady_clock::time_point last_progress_;

    ReadbackSlots pending_;
    std::optional<ReadbackFrame> latest_frame_;
    std::uint64_t latest_seq_ = 0;
    std::uint64_t slot_cursor_ = 0;
    std::uint64_t submit_seq_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_frame_call_;

    std::optional<float> prev_input_time_;
    std::int32_t prev_substance_ = -1;
    std::int32_t prev_shape_ = -1;
    std::optional<std::array<float, 2>> prev_rotation_;
    std::int32_t liquid_prev_shape_ = -1;
    std::int32_t liquid_prev_flags_ = -1;
    float liquid_clock_ = 0.0f;
    std::uint32_t liquid_substep_index_ = 0;
    float liquid_substep_carry_ = 0.0f;
    float pattern_substep_carry_ = 0.0f;
    float smoothed_sh_arg_ = 0.0f;
    bool frozen_ = false;
    bool scope_drawn_ = false;
    std::vector<float> conus_vertices_;
    std::vector<Particle> seeded_;  // storage reused across reseedings
    FieldModeTable field_modes_;     // the latest plate or liquid frame's, which its plan points at
};

// How grains reach the sand density: added by a compute pass in fixed point
// (the renderer's), or drawn as quads into half-float targets (the earlier
// way, kept as the reference the tests compare against).
enum class SandSplat { atomic, raster };

// The EGL/OpenGL state (gl_state.cpp).
std::expected<std::unique_ptr<GpuState>, std::string> make_gl_state(std::uint32_t size,
                                                                     SandSplat splat = SandSplat::atomic);

}  // namespace renderer
