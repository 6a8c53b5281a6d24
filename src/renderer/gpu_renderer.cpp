/*
 * Turns FrameInputs into images by driving a GpuState and reading its output back through three
 * staging slots. ensure_initialized_at has to build the state first; render_frame gives nothing
 * without one. A frame collects finished readbacks, encodes either the plate/liquid simulation or
 * the scope, submits, and hands back the newest image collected, which may belong to an earlier
 * submission. An exception or a long silence drops the state, and a later ensure_initialized_at
 * rebuilds it after a delay. render_photo_at runs the same path on a temporary state swapped into
 * the members, so it must not overlap with live rendering.
 */
#include "renderer/gpu_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "renderer/frame_rules.h"
#include "renderer/grain_seed.h"
#include "renderer/scope_plan.h"

namespace renderer {

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

float seconds_between(TimePoint earlier, TimePoint later) {
    return std::chrono::duration<float>(later - earlier).count();
}

// Float to u32 with saturation; NaN gives 0.
std::uint32_t saturating_u32(double value) {
    // Negated so that NaN, which fails every comparison, also leaves here instead of reaching the
    // cast.
    if (!(value > 0.0)) return 0;
    // Casting a double outside the target range is undefined behaviour, so large values stop here.
    if (value >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(value);
}

// The count is read before it is incremented, so the first retry waits 2 s, then 4, 8, and 15 for
// all later ones.
float backoff_seconds(std::uint32_t recovery_count) {
    switch (recovery_count) {
        case 0: return 2.0f;
        case 1: return 4.0f;
        case 2: return 8.0f;
        default: return 15.0f;
    }
}

}  // namespace

GpuRenderer::GpuRenderer()
    : GpuRenderer([](std::uint32_t size) { return make_gl_state(size); },
                  [] { return std::chrono::steady_clock::now(); }) {}

// last_progress_ calls clock_, and members initialize in declaration order, so clock_ must stay
// declared before it in the class.
GpuRenderer::GpuRenderer(GpuStateFactory factory, Clock clock)
    : factory_(std::move(factory)), clock_(std::move(clock)), last_progress_(clock_()) {}

// Failure can come back as an error string or as an exception from the factory; both callers
// handle the two.
std::expected<std::unique_ptr<GpuState>, std::string> GpuRenderer::try_init(std::uint32_t size) {
    return factory_(size);
}

// Cheap to call repeatedly: once a state exists it returns early, so a different size passed later
// does not rebuild anything.
void GpuRenderer::ensure_initialized_at(std::uint32_t size) {
    // gpu_disabled_ marks an exception or a recover() call; an attempted init without a state
    // marks one that returned an error.
    if (gpu_disabled_ || (init_attempted_ && !state_)) {
        const float delay = backoff_seconds(recovery_count_);
        if (last_failure_ && seconds_between(*last_failure_, clock_()) < delay) return;
        ++recovery_count_;
        std::fprintf(stderr, "GpuRenderer: recupero #%u — re-init dopo device perso/init fallito\n", recovery_count_);
        init_attempted_ = false;
        gpu_disabled_ = false;
        // Simulation buffers go with the old state, so the bookkeeping about them is cleared too.
        // Otherwise the next frame could skip reseeding grains that the new state never received.
        state_.reset();
        pending_ = {};
        latest_frame_.reset();
        grains_seeded = false;
        prev_substance_ = prev_shape_ = liquid_prev_shape_ = liquid_prev_flags_ = -1;
        prev_rotation_.reset();
        frame_counter = 0;
        last_failure_ = last_progress_ = clock_();
    }
    if (init_attempted_) return;
    // Set before trying, so a failure leads into the backoff branch above rather than a new
    // attempt on each call.
    init_attempted_ = true;
    try {
        auto made = try_init(size);
        if (made) {
            state_ = std::move(*made);
            init_failure_.clear();
            last_progress_ = clock_();
        } else {
            std::fprintf(stderr, "GpuRenderer init failed: %s\n", made.error().c_str());
            init_failure_ = made.error();
            last_failure_ = clock_();
        }
    } catch (...) {
        std::fprintf(stderr, "GpuRenderer init panicked, disabling GPU (retry con backoff)\n");
        init_failure_ = "the GPU state could not be built";
        gpu_disabled_ = true;
        last_failure_ = clock_();
    }
}

// Only drops the state and its pending readbacks; the rebuild waits for ensure_initialized_at once
// the backoff has passed.
void GpuRenderer::recover(TimePoint now) {
    gpu_disabled_ = true;
    last_failure_ = now;
    state_.reset();
    pending_ = {};
}

std::optional<ReadbackFrame> GpuRenderer::render_frame(const FrameInputs& inputs) {
    if (gpu_disabled_ || !state_) return std::nullopt;
    const TimePoint now = clock_();
    // A caller that paused (a hidden editor) must not trip the watchdog.
    if (!last_frame_call_ || seconds_between(*last_frame_call_, now) > 1.0f) last_progress_ = now;
    last_frame_call_ = now;
    // A changed sequence number after the inner call is the sign that a new readback arrived,
    // whatever frame was returned.
    const std::uint64_t before = latest_seq_;
    std::optional<ReadbackFrame> result;
    try {
        result = render_frame_inner(inputs);
    } catch (...) {
        std::fprintf(stderr, "GpuRenderer: render_frame panicked — GPU giù, recupero con backoff\n");
        recover(now);
        return std::nullopt;
    }
    // A lost device may throw nothing and simply stop delivering, so five seconds of regular calls
    // without a new readback count as a failure.
    if (latest_seq_ == before && seconds_between(last_progress_, now) > 5.0f) {
        std::fprintf(stderr,
                     "GpuRenderer: nessun readback da >5 s — device morto senza panic, passo al recupero\n");
        recover(now);
        return std::nullopt;
    }
    if (latest_seq_ != before) {
        last_progress_ = now;
        // Cleared by a delivered readback, not by a successful init, so a device that initializes
        // but never delivers keeps lengthening its backoff.
        recovery_count_ = 0;
    }
    return result;
}

std::optional<ReadbackFrame> GpuRenderer::render_frame_inner(const FrameInputs& inputs) {
    if (!state_) return std::nullopt;
    GpuState& state = *state_;
    collect_readbacks(state, pending_, latest_frame_, latest_seq_, false);
    const bool all_busy = std::ranges::all_of(pending_, [](const auto& slot) { return slot.has_value(); });
    // With all slots in flight, live rendering repeats the last image and encodes nothing, so the
    // simulation does not advance on that call.
    if (all_busy) {
        if (wait_for_readback)
            collect_readbacks(state, pending_, latest_frame_, latest_seq_, true);
        else if (latest_frame_)
            return latest_frame_;
    }

    state.begin_frame();
    if (inputs.world == 0)
        encode_plate_liquid(inputs);
    else
        encode_scope(inputs);

    collect_readbacks(state, pending_, latest_frame_, latest_seq_, false);
    std::optional<int> free_slot;
    // Round robin from the cursor: with slot_cursor_ at 2 the order is 2, 0, 1.
    for (std::uint64_t k = 0; k < 3; ++k) {
        const auto i = static_cast<int>((slot_cursor_ + k) % 3);
        if (!pending_[static_cast<std::size_t>(i)]) {
            free_slot = i;
            break;
        }
    }
    if (!free_slot) {
        // Still submitted without a slot, so the encoded simulation steps are not lost; only this
        // image goes unread.
        state.submit(std::nullopt);
        return latest_frame_;
    }
    state.submit(*free_slot);
    auto channel = std::make_shared<MapChannel>();
    state.map_staging(*free_slot, channel);
    // The slot shares the channel with the mapping request and keeps the submission number, which
    // tells later which frame the data belongs to.
    pending_[static_cast<std::size_t>(*free_slot)] = PendingReadback{channel, submit_seq_};
    ++submit_seq_;
    slot_cursor_ = static_cast<std::uint64_t>((*free_slot + 1) % 3);
    collect_readbacks(state, pending_, latest_frame_, latest_seq_, false);
    if (!wait_for_readback) {
        // Before the first image exists there is nothing older to show, so this one time the
        // collection is asked to wait.
        if (!latest_frame_) collect_readbacks(state, pending_, latest_frame_, latest_seq_, true);
        if (!latest_frame_) return std::nullopt;
    } else {
        // submit_seq_ was already advanced, so the frame just submitted is one less. After eight
        // attempts an older image is accepted.
        const std::uint64_t target = submit_seq_ - 1;
        for (int attempt = 0; attempt < 8 && (!latest_frame_ || latest_seq_ != target); ++attempt)
            collect_readbacks(state, pending_, latest_frame_, latest_seq_, true);
        if (!latest_frame_) return std::nullopt;
    }
    return latest_frame_;
}

// Works out the CPU side of one step (time, smoothing, reseeds, substep counts) and passes it on
// as a plan. inputs.uniforms is dereferenced unchecked, so it must be set when world is 0.
void GpuRenderer::encode_plate_liquid(const FrameInputs& inputs) {
    const cymatics::FieldUniforms& input = *inputs.uniforms;
    // Time step.
    const float t = input.time;
    float dt = 1.0f / 60.0f;
    // A first, non-finite or non-increasing time falls back to 1/60 s. The clamp keeps a pause
    // from becoming one huge step: a 1 s jump counts as 1/30 s.
    if (prev_input_time_ && std::isfinite(t) && t > *prev_input_time_)
        dt = std::clamp(t - *prev_input_time_, 1.0f / 240.0f, 1.0f / 30.0f);
    prev_input_time_ = t;
    const float step = frozen_ ? 0.0f : dt;
    renderer_time += step;
    scope_drawn_ = false;

    cymatics::FieldUniforms u = input;
    u.time = renderer_time;
    u.frame = frame_counter;
    const auto substance = static_cast<std::int32_t>(u.substance);
    const auto shape = static_cast<std::int32_t>(u.shape);
    // Must be computed before the previous values are overwritten just below.
    const bool unchanged = substance == prev_substance_ && shape == prev_shape_;
    prev_substance_ = substance;
    prev_shape_ = shape;
    const std::uint32_t flags = liquid_flags(input.sh_flags);

    bool liquid_reset = false;
    float gap = 0.0f;
    if (substance == 1) {
        // Only the low five flag bits restart the liquid: bit 0, the legacy bit 1 and the pattern
        // in bits 2 to 4. Changes in higher bits leave it running.
        const auto key = static_cast<std::int32_t>(flags & 31u);
        if (shape != liquid_prev_shape_ || key != liquid_prev_flags_) {
            liquid_prev_shape_ = shape;
            liquid_prev_flags_ = key;
            liquid_clock_ = 0.0f;
            liquid_substep_carry_ = 0.0f;
            pattern_substep_carry_ = 0.0f;
            liquid_reset = true;
        } else {
            liquid_clock_ += step;
        }
        // Smoothstep that brings the drive in from zero after a restart: at half of 0.8333 s, a is
        // 0.5 and fade is (3 - 1) * 0.25 = 0.5.
        const float a = std::min(liquid_clock_ / 0.8333333f, 1.0f);
        const float fade = (3.0f - 2.0f * a) * a * a;
        u.drive_gain *= fade;
        u.excitation *= fade;
        const float target = input.sh_arg;
        // Jumps straight to the target after a restart or when the stored value is not positive;
        // otherwise it closes 8% of the distance per frame, so 10 heading for 20 becomes 10.8.
        if (liquid_reset || !(smoothed_sh_arg_ > 0.0f))
            smoothed_sh_arg_ = target;
        else if (!frozen_)
            smoothed_sh_arg_ += (target - smoothed_sh_arg_) * 0.08f;
        u.sh_arg = smoothed_sh_arg_;
        gap = std::fabs(target - smoothed_sh_arg_);
    }

    const float c = input.rot_cos;
    const float s = input.rot_sin;
    const auto [pc, ps] = prev_rotation_.value_or(std::array<float, 2>{c, s});
    // Angle-difference identities: going from 30 to 40 degrees gives the cosine and sine of 10. On
    // the first frame the previous pair equals the current one, so there is no rotation.
    u.rot_delta_cos = pc * c + ps * s;
    u.rot_delta_sin = pc * s - ps * c;
    prev_rotation_ = std::array<float, 2>{c, s};
    // For liquid the rotation delta is not passed on, and its sine field carries the smoothing gap
    // instead. prev_rotation_ was still updated above, so returning to sand brings no accumulated
    // turn.
    if (substance == 1) {
        u.rot_delta_cos = 1.0f;
        u.rot_delta_sin = gap;
    }

    PlateLiquidPlan plan;
    // A view of the local u, valid only until this function returns, so the state must consume it
    // during the encode call.
    plan.uniforms = std::as_bytes(std::span(&u, 1));
    field_modes_ = field_mode_table(u);
    plan.field_modes = &field_modes_;
    // Sizes off the multiples of 16 (older preferences hold some) are covered whole.
    plan.output_tiles = (state_->size() + 15) / 16;
    plan.sand = substance == 0;
    if (plan.sand) {
        // Leaving sand and coming back also reseeds, because the substance then differs from the
        // previous frame's.
        if (!(grains_seeded && unchanged)) {
            ++reseed_count;
            // Adding the running count keeps a fixed seed repeatable while giving each reseed its
            // own layout: seed 7 yields 8, then 9.
            const std::optional<std::uint64_t> value =
                seed ? std::optional<std::uint64_t>(reseed_count + *seed) : std::nullopt;
            seeded_ = seed_grains(value, u);
            plan.reseed = &seeded_;
            grains_seeded = true;
        }
        if (!frozen_) {
            // Jitter up to 0.5 gives k = 0.4, 1.25 gives 0.7, and 2.0 or more gives 1.0. With a
            // sand amount of 1.5, k = 0.7 makes 1.05, capped to 1.
            const float j = std::max((input.grain_jitter - 0.5f) / 1.5f, 0.0f);
            const float k = j > 1.0f ? 1.0f : 0.4f + 0.6f * j;
            const float sand_amount = inputs.settings ? inputs.settings->sand_amount : 1.0f;
            const float target = std::min(std::clamp(sand_amount, 0.5f, 1.5f) * k, 1.0f);
            // Moves 3% of the way per frame, so the grain count drifts to a new setting instead of
            // jumping.
            sand_fill += (target - sand_fill) * 0.03f;
        }
        plan.grains = std::min(saturating_u32(sand_fill * static_cast<float>(PARTICLE_COUNT)), PARTICLE_COUNT);
        if (plan.grains == 0) plan.grains = 1;
        plan.sand_update = !frozen_;
        plan.shading = shading_grain_uniforms(state_->size());
    } else {
        plan.liquid_reset = liquid_reset;
        if (liquid_reset) liquid_substep_index_ = 0;
        const float q = quality_multiplier(flags);
        const bool legacy = (flags & 2u) != 0;
        const std::uint32_t pattern = (flags >> 2) & 7u;
        plan.legacy = legacy;
        if ((flags & 1u) == 0 && (pattern == 0 || pattern == 6 || pattern == 7) && !frozen_) {
            if (legacy) {
                plan.pattern_substeps = 12;
            } else {
                // The fraction is carried over so the average rate holds at any frame time. With q
                // = 1 and dt = 1/100, 3.6 gives 3 and carries 0.6, then 4.2 gives 4.
                const float sum = q * 6.0f * (dt * 60.0f) + pattern_substep_carry_;
                const std::uint32_t m = saturating_u32(std::floor(sum));
                pattern_substep_carry_ = sum - static_cast<float>(m);
                // Doubling keeps the count even; above 0x7FFFFFFF it would wrap, so the largest
                // even u32 is used.
                plan.pattern_substeps = m > 0x7FFFFFFFu ? 0xFFFFFFFEu : 2 * m;
            }
        }
        // Taken before the index advances, so the substeps number on from the previous frame.
        plan.liquid_first_index = liquid_substep_index_;
        if (!frozen_) {
            if (legacy) {
                plan.liquid_substeps = 3;
            } else {
                // Same carry scheme at half the base rate: with q = 1 and dt = 1/120, 1.5 gives
                // one substep and the next frame two.
                const float sum = q * 3.0f * (dt * 60.0f) + liquid_substep_carry_;
                const std::uint32_t m = saturating_u32(std::floor(sum));
                liquid_substep_carry_ = sum - static_cast<float>(m);
                plan.liquid_substeps = m;
            }
        }
        liquid_substep_index_ += plan.liquid_substeps;
        // Follows the index after this frame's substeps: starting at 0, three substeps give (3 +
        // 1) % 3 = 1. A frozen frame leaves the index alone and so selects the same set again.
        plan.shade_set = (liquid_substep_index_ + 1) % 3;
    }
    state_->encode_plate_liquid(plan);
    // Advanced after encoding, so the first frame carries 0; frozen frames count as well.
    ++frame_counter;
}

// Leaves renderer_time, frame_counter and the grain and liquid bookkeeping alone, so the plate
// simulation stands still while the scope is shown.
void GpuRenderer::encode_scope(const FrameInputs& inputs) {
    const ScopePlan plan = plan_scope(inputs, state_->size(), scope_drawn_, conus_vertices_);
    state_->encode_scope(plan);
}

std::vector<Particle> GpuRenderer::seed_grains(std::optional<std::uint64_t> seed_value,
                                               const cymatics::FieldUniforms& u) {
    GrainGeometry geometry{u.rot_cos, u.rot_sin, u.rot_fit, static_cast<std::int32_t>(u.shape), u.aspect_y};
    // A given seed makes the layout repeatable; without one the random words come from
    // ThreadWords.
    return seed_value ? seed_layout(ChaCha12(*seed_value), geometry) : seed_layout(ThreadWords(), geometry);
}

// Pairs the GPU buffers with the counters that describe them, since a restored buffer set is only
// meaningful with its matching substep index. A field added to SimState must be copied here and in
// both save_fields and load_fields.
std::optional<SimState> GpuRenderer::capture_sim_state() {
    if (!state_) return std::nullopt;
    auto buffers = state_->capture_simulation();
    if (!buffers) return std::nullopt;
    SimState captured;
    captured.buffers = std::move(*buffers);
    captured.prev_input_time = prev_input_time_;
    captured.prev_rotation = prev_rotation_;
    captured.frame_counter = frame_counter;
    captured.liquid_substep_index = liquid_substep_index_;
    captured.liquid_clock = liquid_clock_;
    captured.liquid_substep_carry = liquid_substep_carry_;
    captured.pattern_substep_carry = pattern_substep_carry_;
    captured.renderer_time = renderer_time;
    captured.sand_fill = sand_fill;
    captured.prev_substance = prev_substance_;
    captured.prev_shape = prev_shape_;
    captured.smoothed_sh_arg = smoothed_sh_arg_;
    captured.liquid_prev_shape = liquid_prev_shape_;
    captured.liquid_prev_flags = liquid_prev_flags_;
    captured.grains_seeded = grains_seeded;
    captured.scope_drawn = scope_drawn_;
    return captured;
}

// With sim, redraws that captured moment frozen; without it, evolves a fresh simulation for the
// given number of frames. A stop request during the loop ends it early but still returns the
// latest image.
std::optional<ReadbackFrame> GpuRenderer::render_photo_at(std::uint32_t size, std::uint32_t frames,
                                                          const SimState* sim, const FrameInputs& inputs,
                                                          const std::atomic<bool>* stop) {
    const auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_acquire); };
    if (gpu_disabled_ || stopped()) return std::nullopt;
    std::unique_ptr<GpuState> photo_state;
    try {
        // Built before any member is touched, so a failed init returns with the live state still
        // in place.
        auto made = try_init(std::max(size, 64u));
        if (!made) {
            std::fprintf(stderr, "Photo render init failed: %s\n", made.error().c_str());
            return std::nullopt;
        }
        photo_state = std::move(*made);
    } catch (...) {
        std::fprintf(stderr, "Photo render init panicked\n");
        return std::nullopt;
    }

    // Everything a frame touches is saved and put back afterwards.
    struct Saved {
        std::unique_ptr<GpuState> state;
        ReadbackSlots pending;
        bool wait_for_readback;
        std::uint64_t slot_cursor, submit_seq, latest_seq;
        std::optional<ReadbackFrame> latest_frame;
        SimState fields;
    } saved{std::move(state_), std::move(pending_), wait_for_readback, slot_cursor_, submit_seq_, latest_seq_,
            std::move(latest_frame_), {}};
    auto save_fields = [&](SimState& f) {
        f.prev_input_time = prev_input_time_;
        f.prev_rotation = prev_rotation_;
        f.frame_counter = frame_counter;
        f.liquid_substep_index = liquid_substep_index_;
        f.liquid_clock = liquid_clock_;
        f.liquid_substep_carry = liquid_substep_carry_;
        f.pattern_substep_carry = pattern_substep_carry_;
        f.renderer_time = renderer_time;
        f.sand_fill = sand_fill;
        f.prev_substance = prev_substance_;
        f.prev_shape = prev_shape_;
        f.smoothed_sh_arg = smoothed_sh_arg_;
        f.liquid_prev_shape = liquid_prev_shape_;
        f.liquid_prev_flags = liquid_prev_flags_;
        f.grains_seeded = grains_seeded;
        f.scope_drawn = scope_drawn_;
    };
    auto load_fields = [&](const SimState& f) {
        prev_input_time_ = f.prev_input_time;
        prev_rotation_ = f.prev_rotation;
        frame_counter = f.frame_counter;
        liquid_substep_index_ = f.liquid_substep_index;
        liquid_clock_ = f.liquid_clock;
        liquid_substep_carry_ = f.liquid_substep_carry;
        pattern_substep_carry_ = f.pattern_substep_carry;
        renderer_time = f.renderer_time;
        sand_fill = f.sand_fill;
        prev_substance_ = f.prev_substance;
        prev_shape_ = f.prev_shape;
        smoothed_sh_arg_ = f.smoothed_sh_arg;
        liquid_prev_shape_ = f.liquid_prev_shape;
        liquid_prev_flags_ = f.liquid_prev_flags;
        grains_seeded = f.grains_seeded;
        scope_drawn_ = f.scope_drawn;
    };
    // Has to run before load_fields below replaces the live values with defaults.
    save_fields(saved.fields);

    state_ = std::move(photo_state);
    pending_ = {};
    // Makes each photo frame wait for its own readback, so the result is the final step and not a
    // lagging one.
    wait_for_readback = true;
    slot_cursor_ = submit_seq_ = latest_seq_ = 0;
    latest_frame_.reset();
    load_fields(SimState{});
    if (sim) {
        state_->restore_simulation(sim->buffers);
        load_fields(*sim);
    }
    // Freezing stops time, grain updates and substeps, so repeated frames keep the captured pose.
    frozen_ = sim != nullptr;

    std::optional<ReadbackFrame> result;
    // Counts from 1 and tests after rendering, so at least one frame is drawn even when frames is
    // 0.
    for (std::uint32_t i = 1;; ++i) {
        result = render_frame(inputs);
        if (!result || i >= frames || stopped()) break;
    }
    // The state is gone if render_frame had to recover; the result then stays empty.
    if (state_) {
        collect_readbacks(*state_, pending_, latest_frame_, latest_seq_, true);
        result = latest_frame_;
    }

    frozen_ = false;
    // Replacing the pointer destroys the photo state, and the live one returns together with its
    // slots and sequence numbers, which only make sense as a set.
    state_ = std::move(saved.state);
    pending_ = std::move(saved.pending);
    wait_for_readback = saved.wait_for_readback;
    slot_cursor_ = saved.slot_cursor;
    submit_seq_ = saved.submit_seq;
    latest_seq_ = saved.latest_seq;
    latest_frame_ = std::move(saved.latest_frame);
    load_fields(saved.fields);
    return result;
}

}  // namespace renderer
