// Everything the host sees of the instrument's settings: 187 automatable
// parameters in a fixed order, three persisted records and a revision counter.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "audio/state/tesselune_state.h"
#include "framework/param.h"
#include "framework/state_blob.h"
#include "lib/params/choices.h"
#include "lib/params/osc_quick_params.h"
#include "lib/params/visual_settings.h"

namespace params {

// A record behind a reader-writer lock; never taken on the audio thread.
template <class T>
class Locked {
public:
    T read() const {
        std::shared_lock lock(mutex_);
        return value_;
    }
    template <class Fn>
    auto with_read(Fn&& fn) const {
        std::shared_lock lock(mutex_);
        return fn(value_);
    }
    void replace(T value) {
        std::unique_lock lock(mutex_);
        value_ = std::move(value);
    }
    template <class Fn>
    auto with_write(Fn&& fn) {
        std::unique_lock lock(mutex_);
        return fn(value_);
    }

private:
    mutable std::shared_mutex mutex_;
    T value_{};
};

// The editor window's size, persisted as "editor-state"; one atomic cell.
class EditorWindowState {
public:
    static constexpr std::uint32_t DEFAULT_WIDTH = 1180;
    static constexpr std::uint32_t DEFAULT_HEIGHT = 760;
    // The largest side a window can have; a restored size outside 1 to this
    // is refused and the size stays as it was.
    static constexpr std::uint32_t MAX_SIDE = 32767;

    std::uint32_t width() const { return static_cast<std::uint32_t>(size_.load() >> 32); }
    std::uint32_t height() const { return static_cast<std::uint32_t>(size_.load()); }
    void set_size(std::uint32_t width, std::uint32_t height) {
        size_.store((static_cast<std::uint64_t>(width) << 32) | height);
    }

    // Whether an editor window is open now; never persisted. The block
    // processing runs the meters only while it is.
    bool is_open() const { return open_.load(std::memory_order_relaxed); }
    void set_open(bool open) { open_.store(open, std::memory_order_relaxed); }

    std::string to_json() const;  // {"size":[w,h]}
    // "size" is required, other keys ignored; a failure (a side of 0 or above
    // MAX_SIDE too) leaves the size as it was.
    record::Status restore(std::string_view json);

private:
    std::atomic<std::uint64_t> size_{(static_cast<std::uint64_t>(DEFAULT_WIDTH) << 32) | DEFAULT_HEIGHT};
    std::atomic<bool> open_{false};
};

inline constexpr std::string_view EDITOR_STATE_KEY = "editor-state";
inline constexpr std::string_view PLUGIN_STATE_KEY = "plugin-state";
inline constexpr std::string_view VISUAL_SETTINGS_KEY = "visual-settings";

using framework::PersistedFields;

// The three LFO morph parameters and the sustain of envelopes 2 to 4.
framework::Param::Definition lfo_morph_param(std::string name);
framework::Param::Definition env_sustain_param(std::string name);

class TesseluneParams final : public framework::Persistable {
public:
    TesseluneParams();
    TesseluneParams(const TesseluneParams&) = delete;
    TesseluneParams& operator=(const TesseluneParams&) = delete;

    // All 187 parameters in host order: the oscillator groups first, then
    // the top-level ones. Allocates; never on the audio thread.
    std::vector<ParamEntry> param_map() override;

    // The three persisted records as compact JSON texts, by key.
    PersistedFields serialize_fields() const override;
    // Restores each entry that parses; an entry that fails is skipped and
    // its record keeps its value. Unknown keys are ignored.
    void deserialize_fields(const PersistedFields& fields) override;

    std::array<OscQuickParams, 4> osc;

    framework::Param volume;
    framework::Param env_attack;
    framework::Param env_decay;
    framework::Param env_sustain;
    framework::Param env_release;
    framework::Param env_curve_a;
    framework::Param env_curve_d;
    framework::Param env_curve_r;
    framework::Param env2_on;
    framework::Param env2_attack;
    framework::Param env2_decay;
    framework::Param env2_sustain;
    framework::Param env2_release;
    framework::Param env2_curve_a;
    framework::Param env2_curve_d;
    framework::Param env2_curve_r;
    framework::Param env3_on;
    framework::Param env3_attack;
    framework::Param env3_decay;
    framework::Param env3_sustain;
    framework::Param env3_release;
    framework::Param env3_curve_a;
    framework::Param env3_curve_d;
    framework::Param env3_curve_r;
    framework::Param env4_on;
    framework::Param env4_attack;
    framework::Param env4_decay;
    framework::Param env4_sustain;
    framework::Param env4_release;
    framework::Param env4_curve_a;
    framework::Param env4_curve_d;
    framework::Param env4_curve_r;
    framework::Param lfo1_on;
    framework::Param lfo1_shape;
    framework::Param lfo1_rate;
    framework::Param lfo1_sync;
    framework::Param lfo1_num;
    framework::Param lfo1_den;
    framework::Param lfo1_note;
    framework::Param lfo1_phase;
    framework::Param lfo1_retrig;
    framework::Param lfo1_invert;
    framework::Param lfo2_on;
    framework::Param lfo2_shape;
    framework::Param lfo2_rate;
    framework::Param lfo2_sync;
    framework::Param lfo2_num;
    framework::Param lfo2_den;
    framework::Param lfo2_note;
    framework::Param lfo2_phase;
    framework::Param lfo2_retrig;
    framework::Param lfo2_invert;
    framework::Param lfo3_on;
    framework::Param lfo3_shape;
    framework::Param lfo3_rate;
    framework::Param lfo3_sync;
    framework::Param lfo3_num;
    framework::Param lfo3_den;
    framework::Param lfo3_note;
    framework::Param lfo3_phase;
    framework::Param lfo3_retrig;
    framework::Param lfo3_invert;
    framework::Param fx_bypass;
    framework::Param filter_on;
    framework::Param filter_kind;
    framework::Param filter_cutoff;
    framework::Param filter_res;
    framework::Param chorus_on;
    framework::Param chorus_previs;
    framework::Param chorus_rate;
    framework::Param chorus_depth;
    framework::Param chorus_mix;
    framework::Param reverb_on;
    framework::Param reverb_size;
    framework::Param reverb_damp;
    framework::Param reverb_width;
    framework::Param reverb_mix;
    framework::Param reverb_predelay;
    framework::Param reverb_move;
    framework::Param reverb_lowcut;
    framework::Param reverb_previs;
    framework::Param delay_on;
    framework::Param delay_mix;
    framework::Param delay_time;
    framework::Param delay_sync;
    framework::Param delay_den;
    framework::Param delay_note;
    framework::Param delay_feedback;
    framework::Param delay_pingpong;
    framework::Param delay_width;
    framework::Param delay_offset;
    framework::Param delay_color;
    framework::Param delay_diffusion;
    framework::Param delay_freeze;
    framework::Param delay_duck;
    framework::Param delay_mod_rate;
    framework::Param delay_mod_depth;
    framework::Param delay_inertia;
    framework::Param delay_repitch;
    framework::Param delay_previs;
    framework::Param size_scale;
    framework::Param size_liquid;
    framework::Param plate_shape;
    framework::Param container_shape;
    framework::Param plate_rotation;
    framework::Param excite_x;
    framework::Param excite_y;
    framework::Param excite_focus;
    framework::Param substance_type;
    framework::Param liquid_engine;
    framework::Param liquid_rheology;
    framework::Param plate_rig;
    framework::Param membrane_density;
    framework::Param membrane_thickness;
    framework::Param membrane_tension;
    framework::Param membrane_elasticity;
    framework::Param liquid_density;
    framework::Param liquid_viscosity;
    framework::Param liquid_surface_tension;
    framework::Param liquid_refraction_index;
    framework::Param liquid_depth;
    framework::Param tone_on;
    framework::Param tone;
    framework::Param mix;
    framework::Param excite;
    framework::Param audio_mute;
    framework::Param out_limiter;
    framework::Param fixed_mode;
    framework::Param meta_mode;
    framework::Param lfo1_morph;
    framework::Param lfo2_morph;
    framework::Param lfo3_morph;
    framework::Param viva_amount;
    framework::Param viva_on;
    framework::Param viva_drift;

    std::shared_ptr<EditorWindowState> editor_state = std::make_shared<EditorWindowState>();
    Locked<audio::state::TesseluneState> state;
    std::atomic<std::uint64_t> state_revision{0};  // bumped by whoever replaces `state` as a whole
    Locked<VisualSettings> visual_settings;
};

}  // namespace params
