// The GPU side of a renderer at one square size: every object a frame, a
// capture or a restore uses. `GpuRenderer` decides what a frame does (its
// clock, counts and uniform values, as plain plans); a state carries the plans
// out. The OpenGL state is the real one; tests drive the renderer's
// bookkeeping through states of their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "renderer/field_modes.h"
#include "renderer/readback.h"

namespace renderer {

inline constexpr std::uint32_t PARTICLE_COUNT = 400000;
inline constexpr std::size_t PARTICLE_BYTES = std::size_t{PARTICLE_COUNT} * 16;
inline constexpr std::size_t LIQUID_TEX_BYTES = 512 * 512 * 8;
inline constexpr std::size_t PATTERN_TEX_BYTES = 256 * 256 * 4;
inline constexpr std::size_t CAUSTIC_BYTES = 3 * 512 * 512 * 4;

// What the export tab shows of the GPU in use.
struct AdapterSummary {
    std::string name;
    std::uint32_t max_texture_2d = 0;
    bool not_discrete = false;
};

// The grain block of the sand shaders, eight f32.
struct GrainUniforms {
    float grow = 1.0f;
    float soft = 0.0f;
    float round = 0.0f;
    float scale = 1.0f;
    float relief_fine = 0.0f;
    float glint_size = 0.4f;
    float p0 = 0.0f;
    float p1 = 0.0f;
};
static_assert(sizeof(GrainUniforms) == 32);

struct Particle {
    float pos[2];
    float vel[2];
};
static_assert(sizeof(Particle) == 16);

// One plate or liquid frame, decided by the renderer.
struct PlateLiquidPlan {
    std::span<const std::byte> uniforms;  // the 4304-byte block to upload
    const FieldModeTable* field_modes = nullptr;  // the field pass's modes, at the block's time
    std::uint32_t output_tiles = 32;      // shading dispatch per axis
    bool sand = true;
    // Sand.
    const std::vector<Particle>* reseed = nullptr;  // a fresh layout to upload
    std::uint32_t grains = 1;
    bool sand_update = true;
    GrainUniforms shading{};
    // Liquid.
    bool liquid_reset = false;
    std::uint32_t pattern_substeps = 0;
    std::uint32_t liquid_first_index = 0;  // bind group of the first substep is this mod 3
    std::uint32_t liquid_substeps = 0;
    std::uint32_t shade_set = 0;
    bool legacy = false;
};

// One scope frame (Lissajous or Conus), decided by the renderer.
struct ScopePlan {
    std::span<const float> points;  // uploaded to the point buffer as they are
    std::array<float, 24> liss{};   // mvp, color, params
    std::array<float, 24> conus{};
    std::array<float, 24> bead{};
    std::array<float, 4> blur_a{}, blur_b{}, composite{}, fade{};
    bool is_conus = false;
    bool bloom = false;
    std::uint32_t blur_pairs = 0;
    bool keep = false;  // fade over the previous picture instead of clearing
    std::uint32_t core_first = 0;
    std::uint32_t core_count = 0;  // body instances
    std::uint32_t rulings = 0;
    std::uint32_t beads = 0;
};

// The simulation buffers of a capture, in the order they are read back.
struct SimBuffers {
    std::array<std::vector<std::uint8_t>, 3> liquid;
    std::array<std::vector<std::uint8_t>, 2> pattern;
    std::vector<std::uint8_t> caustic_history;
    std::vector<std::uint8_t> particles;
};

class GpuState {
public:
    virtual ~GpuState() = default;
    virtual std::uint32_t size() const = 0;
    virtual const AdapterSummary& adapter() const = 0;

    // Starts the frame's command sequence ("Gpu encoder").
    virtual void begin_frame() = 0;
    virtual void encode_plate_liquid(const PlateLiquidPlan& plan) = 0;
    virtual void encode_scope(const ScopePlan& plan) = 0;
    // Ends the frame: copies "Output" into staging buffer `copy_slot` when
    // given, then submits.
    virtual void submit(std::optional<int> copy_slot) = 0;
    // Asks for staging buffer `slot` to be mapped; the outcome lands in
    // `channel` while the owner polls.
    virtual void map_staging(int slot, std::shared_ptr<MapChannel> channel) = 0;
    // Delivers finished map outcomes; with `wait`, after all submitted work.
    virtual void poll(bool wait) = 0;
    // Copies the mapped staging buffer out and unmaps it.
    virtual std::vector<std::uint8_t> read_staging(int slot) = 0;

    // Reads the simulation back (blocking); none on a failed readback.
    virtual std::optional<SimBuffers> capture_simulation() = 0;
    virtual void restore_simulation(const SimBuffers& buffers) = 0;
};

// Where the OpenGL states' frames spend their time, pass by pass: the
// milliseconds of each pass summed over the frames drawn, in the order the
// passes first ran. For benchmarks: while a tally is set every pass waits
// for its work to finish, which a live frame must never do.
struct PassTimes {
    std::vector<std::pair<std::string, double>> ms;
    void add(std::string_view pass, double milliseconds);
};
// Sets the tally every OpenGL state in the process adds to (nullptr stops).
// Meant for one renderer drawing on one thread.
void time_passes(PassTimes* times);

// Builds the state at a size, or gives the failure text.
using GpuStateFactory = std::function<std::expected<std::unique_ptr<GpuState>, std::string>(std::uint32_t size)>;

}  // namespace renderer
