// The frame driver: one GUI pass's steps in their fixed order, then the
// main layout. Panels that are not built yet stand as the foundation's
// plaques in their regions.
#include "gui/shell/frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include <imgui.h>

#include "audio/dsp/bandlimit.h"
#include "gui/context.h"
#include "gui/shell/dev_switches.h"
#include "gui/shell/main_layout.h"
#include "gui/shell/native_window.h"
#include "gui/options/options.h"
#include "gui/shell/overlays.h"
#include "gui/presets/preset_actions.h"
#include "lab_genesis/load_request.h"
#include "gui/shell/qwerty.h"
#include "gui/codex/right_panel.h"
#include "gui/keyboard/key_strip.h"
#include "gui/keyboard/keyboard_panel.h"
#include "gui/oscillators/osc_panel.h"
#include "gui/library/missing_modal.h"
#include "gui/library/wave_labels.h"
#include "gui/library/wt_import.h"
#include "gui/presets/save_window.h"
#include "gui/top_bar/top_bar.h"
#include "gui/tour/tour.h"
#include "gui/tuning/studium.h"
#include "gui/tuning/tables.h"
#include "gui/view/view_panel.h"
#include "gui/view/recording.h"
#include "gui/state/host_sync.h"
#include "gui/state/undo.h"
#include "gui/state/wav_import.h"
#include "gui/state/worker_failure.h"
#include "gui/widgets/held_gestures.h"
#include "gui_theme/theme.h"
#include "lib/params/param_groups.h"
#include "midi_live/standalone_midi.h"
#include "paths/paths.h"
#include "preset/load.h"
#include "updates/updates.h"

namespace gui {

namespace {

namespace fs = std::filesystem;
using audio::state::MetaTuningMessage;
using Msg = MetaTuningMessage;
using framework::Param;

constexpr std::string_view UPDATE_NOTICE =
    "Tesselune checks for updates once a day  \u00B7  OPTIONS \u2192 GENERAL \u2192 UPDATES to turn it off";

bool has_wav_extension(const fs::path& p) {
    const std::string ext = p.extension().string();
    if (ext.size() != 4) return false;
    std::string lower;
    for (char c : ext) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lower == ".wav";
}

// A value the parameter already holds is not written again (the host would
// see the project changed); another is written as it is stored, never
// through its normalised form, which is not exact for every range.
void put(framework::ParamSetter& setter, Param& p, float plain) {
    if (p.plain() == p.range().clamp(plain)) return;
    setter.set_plain_with_gesture(p, plain);
}
void put(framework::ParamSetter& setter, Param& p, bool on) {
    if (p.is_on() == on) return;
    setter.set_with_gesture(p, on ? 1.0f : 0.0f);
}
void put_index(framework::ParamSetter& setter, Param& p, std::uint64_t index) {
    put(setter, p, static_cast<float>(index));
}

std::string stem_text(const fs::path& p) {
    // Invalid UTF-8 is replaced by the path's own conversion rules.
    return p.stem().string();
}

// Whole-state reload: the working copy and the engine follow the shared
// state, then the host's oscillator values follow the working copy.
// Oscillators waiting for import slots whose import has just ended (bits of
// `landed`, slot - 4) switch to them when the table is there; a failed
// import's wait ends with nothing changed.
void assign_landed_tables(GuiState& state, audio::state::MetaTuningQueue& ring, std::uint8_t landed, bool fixed_mode,
                          bool meta_scope) {
    bool reloaded_edit = false;
    for (std::uint32_t i = 0; i < 4; ++i) {
        if ((landed & (1u << i)) == 0) continue;
        const auto osc = std::exchange(state.pending_wt_assign[i], std::nullopt);
        if (state.engine.custom_wavetables[i]) state.wt_labels[i].reset();
        if (!osc || !state.engine.custom_wavetables[i]) continue;
        if (!reloaded_edit) state.reload_osc_edit(meta_scope);
        reloaded_edit = true;
        state.modify(*osc, OscParam{OscParam::WavetableIdx{4 + i}}, ring, fixed_mode, meta_scope);
    }
}

void reload(GuiState& state, framework::ParamSetter& setter, const FrameShared& shared, std::uint64_t revision,
            bool fixed_mode, bool meta_scope, std::uint8_t landed) {
    params::TesseluneParams& params = *shared.params;
    audio::state::MetaTuningQueue& ring = *shared.ring;
    state.sync_pending = false;
    state.last_state_revision = revision;
    // A new whole state (a reset, a preset, an import) is an undo step of
    // its own even when no host value moved with it.
    state.undo_check_engine = true;
    audio::state::TesseluneState to_send = params.state.read();
    state.engine = to_send.clone();

    if (const auto lfo = std::exchange(state.pending_lfo_wt_mode, std::nullopt)) {
        if (*lfo < 3 && state.engine.lfo_wavetables[*lfo]) {
            state.engine.lfo_mode[*lfo] = 4;
            to_send.lfo_mode[*lfo] = 4;
            ring.push(Msg{Msg::SetLfoMode{*lfo, 4}});
            state.sync_pending = true;
            state.undo_check_engine = true;
            state.preset_modified = true;
        }
    }
    if (state.nexus_demo) apply_nexus_demo(state.engine.quick);
    // The assignments whose tables this reload brings travel with it.
    if (landed != 0) {
        assign_landed_tables(state, ring, landed, fixed_mode, meta_scope);
        to_send.quick = state.engine.quick;
        to_send.custom_keys = state.engine.custom_keys;
    }
    // Imported tables reach the engine only through their own messages.
    for (auto& t : to_send.custom_wavetables) t.reset();
    for (auto& t : to_send.lfo_wavetables) t.reset();
    ring.push(Msg{Msg::ReloadFullState{std::make_unique<audio::state::TesseluneState>(std::move(to_send))}});
    // Band-limiting four full tables takes several frames' time, so a worker
    // builds them; the frame sends them, in slot order and then LFO order,
    // once they are ready (a newer reload makes them stale).
    const auto sendable = [](const std::optional<audio::state::SampleBuffer>& t) {
        return t && !t->empty() && t->size() % 2048 == 0;
    };
    std::vector<std::pair<std::size_t, audio::state::SampleBuffer>> slots;
    std::vector<std::pair<std::size_t, audio::state::SampleBuffer>> lfos;
    for (std::size_t i = 0; i < 4; ++i) {
        if (sendable(state.engine.custom_wavetables[i])) slots.emplace_back(4 + i, *state.engine.custom_wavetables[i]);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (sendable(state.engine.lfo_wavetables[i])) lfos.emplace_back(i, *state.engine.lfo_wavetables[i]);
    }
    const std::uint64_t generation = ++state.frame_set_generation;
    if (!slots.empty() || !lfos.empty()) {
        state.workers.start([boxes = state.mailboxes, generation, slots = std::move(slots), lfos = std::move(lfos)] {
            FrameSetBatch batch;
            batch.generation = generation;
            for (const auto& [slot, samples] : slots) batch.slots.emplace_back(slot, audio::dsp::build_frame_set(samples));
            for (const auto& [lfo, samples] : lfos) batch.lfos.emplace_back(lfo, audio::dsp::build_frame_set(samples));
            std::lock_guard lock(boxes->frame_sets_mutex);
            boxes->frame_sets.push_back(std::move(batch));
        });
    }
    sync_osc_params_to_host(setter, params.osc, state.engine.quick);
    state.applied_host_values = host_records(params.osc);
}

// The current reload's tables, when their worker has built them; batches
// of older reloads are dropped here (on the editor thread).
void send_ready_frame_sets(GuiState& state, audio::state::MetaTuningQueue& ring) {
    std::vector<FrameSetBatch> ready;
    {
        std::lock_guard lock(state.mailboxes->frame_sets_mutex);
        ready.swap(state.mailboxes->frame_sets);
    }
    for (FrameSetBatch& batch : ready) {
        if (batch.generation != state.frame_set_generation) continue;
        for (auto& [slot, frames] : batch.slots) ring.push(Msg{Msg::SetOscWavetable{slot, std::move(frames)}});
        for (auto& [lfo, frames] : batch.lfos) ring.push(Msg{Msg::SetLfoWavetable{lfo, std::move(frames)}});
    }
}

// The edited parts of the working copy into the shared state.
void sync_into_shared(GuiState& state, params::TesseluneParams& params) {
    state.sync_pending = false;
    state.undo_check_engine = true;
    params.state.with_write([&](audio::state::TesseluneState& shared) {
        shared.quick = state.engine.quick;
        shared.custom_keys = state.engine.custom_keys;
        shared.tuning = state.engine.tuning;
        shared.base_freq = state.engine.base_freq;
        shared.base_note = state.engine.base_note;
        shared.mod_matrix = state.engine.mod_matrix;
        shared.lfo_mode = state.engine.lfo_mode;
        shared.tuning_label = state.engine.tuning_label;
    });
}

void exchange_with_gpu_data(GuiState& state, audio::dsp::GpuData& gpu, bool meta_scope) {
    for (std::size_t i = 0; i < state.mod_source_values.size(); ++i) {
        state.mod_source_values[i] = gpu.source_values[i].load(std::memory_order_relaxed);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint8_t mode = state.engine.lfo_mode[i];
        if (mode < 1 || mode > 3) continue;
        LfoTrace& trace = state.lfo_trace[i];
        trace.values[trace.pos] = state.mod_source_values[i];
        trace.pos = (trace.pos + 1) % trace.values.size();
    }
    state.roughness_lamp += (gpu.roughness.load(std::memory_order_relaxed) - state.roughness_lamp) * 0.12f;
    gpu.note_stack.store(state.prefs.note_stack, std::memory_order_relaxed);
    gpu.note_choke.store(state.prefs.note_choke, std::memory_order_relaxed);
    gpu.bend_range.store(static_cast<float>(state.prefs.bend_range), std::memory_order_relaxed);
    gpu.choke_fade_ms.store(20.0f, std::memory_order_relaxed);
    gpu.glide_ms.store(20.0f, std::memory_order_relaxed);
    gpu.preset_fade_ms.store(state.prefs.preset_fade_ms, std::memory_order_relaxed);
    state.limiter_gr_db = gpu.gain_reduction_db.load(std::memory_order_relaxed);
    state.keys_sounding = gpu.held_key_flags();
    const std::uint32_t word = gpu.last_note_on.load(std::memory_order_relaxed);
    if (word != state.last_played_key) {
        state.last_played_key = word;
        if (state.pick_key_armed) {
            state.selected_meta_key = audio::dsp::note_on_word_key(word);
            state.reload_osc_edit(meta_scope);
            state.pick_key_armed = false;
        }
    }
}

}  // namespace

void write_host_snapshot(framework::ParamSetter& setter, params::TesseluneParams& p, GuiState& state,
                         const preset::HostSnapshot& s) {
    // Two-valued selections take 1 only for a stored 1; shapes above 4 are 0.
    const auto two = [](std::uint64_t v) -> std::uint64_t { return v == 1 ? 1 : 0; };
    const auto shape = [](std::uint64_t v) -> std::uint64_t { return v < 5 ? v : 0; };
    put(setter, p.fixed_mode, s.fixed_mode);
    put(setter, p.meta_mode, s.meta_mode);
    put(setter, p.plate_rotation, s.plate_rotation);
    put(setter, p.excite_x, s.excite_x);
    put(setter, p.excite_y, s.excite_y);
    put(setter, p.excite_focus, s.excite_focus);
    put_index(setter, p.liquid_engine, two(s.liquid_engine));
    put_index(setter, p.liquid_rheology, two(s.liquid_rheology));
    put_index(setter, p.plate_rig, two(s.plate_rig));
    if (s.view) {
        state.view_lissajous = s.view->lissajous_mode;
        state.view_conus = s.view->conus;
        state.view_yaw = s.view->yaw;
        state.view_pitch = s.view->pitch;
        state.view_zoom = s.view->zoom;
        state.view_roll = s.view->roll;
    }
    put_index(setter, p.substance_type, two(s.substance));
    put_index(setter, p.plate_shape, shape(s.plate_shape));
    put_index(setter, p.container_shape, shape(s.container_shape));
    put(setter, p.size_scale, s.sand_size);
    put(setter, p.size_liquid, s.liquid_size);
    put(setter, p.membrane_density, s.membrane_density);
    put(setter, p.membrane_thickness, s.membrane_thickness);
    put(setter, p.membrane_tension, s.membrane_tension);
    put(setter, p.membrane_elasticity, s.membrane_elasticity);
    put(setter, p.liquid_density, s.liquid_density);
    put(setter, p.liquid_viscosity, s.liquid_viscosity);
    put(setter, p.liquid_surface_tension, s.liquid_surface_tension);
    put(setter, p.liquid_refraction_index, s.liquid_refraction_index);
    put(setter, p.liquid_depth, s.liquid_depth);
    if (s.reverb) {
        const preset::ReverbSnapshot& r = *s.reverb;
        put(setter, p.reverb_on, r.on);
        put(setter, p.reverb_size, r.size);
        put(setter, p.reverb_damp, r.damp);
        put(setter, p.reverb_width, r.width);
        put(setter, p.reverb_mix, r.mix);
        put(setter, p.reverb_predelay, r.predelay_ms);
        put(setter, p.reverb_move, r.movement);
        put(setter, p.reverb_lowcut, r.lowcut_hz);
        put(setter, p.reverb_previs, r.pre_visuals);
    }
    if (s.delay) {
        const preset::DelaySnapshot& d = *s.delay;
        put(setter, p.delay_on, d.on);
        put(setter, p.delay_mix, d.mix);
        put(setter, p.delay_time, d.time_ms);
        put(setter, p.delay_sync, d.sync);
        put(setter, p.delay_den, static_cast<float>(d.den));
        put_index(setter, p.delay_note, d.note);
        put(setter, p.delay_feedback, d.feedback);
        put(setter, p.delay_pingpong, d.pingpong);
        put(setter, p.delay_width, d.width);
        put(setter, p.delay_offset, d.offset);
        put(setter, p.delay_color, d.color);
        put(setter, p.delay_diffusion, d.diffusion);
        put(setter, p.delay_freeze, d.freeze);
        put(setter, p.delay_duck, d.duck);
        put(setter, p.delay_mod_rate, d.mod_rate);
        put(setter, p.delay_mod_depth, d.mod_depth);
        put(setter, p.delay_inertia, d.inertia);
        put(setter, p.delay_repitch, d.repitch);
        put(setter, p.delay_previs, d.pre_visuals);
    }
    if (s.motus) {
        const preset::MotusSnapshot& m = *s.motus;
        for (std::size_t k = 0; k < params::LFOS.size(); ++k) {
            const auto& g = params::LFOS[k].param;
            const preset::LfoSnapshot& l = m.lfo[k];
            put(setter, p.*g.on, l.on);
            put_index(setter, p.*g.shape, l.shape);
            put(setter, p.*g.rate, l.rate_hz);
            put(setter, p.*g.sync, l.sync);
            put(setter, p.*g.num, static_cast<float>(l.num));
            put(setter, p.*g.den, static_cast<float>(l.den));
            put_index(setter, p.*g.note, l.note);
            put(setter, p.*g.phase, l.phase);
            put(setter, p.*g.retrig, l.retrig);
            put(setter, p.*g.invert, l.invert);
        }
        // The first envelope has no on switch.
        for (std::size_t k = 1; k < params::ENVELOPES.size(); ++k) {
            put(setter, p.*params::ENVELOPES[k].param.on, m.env[k].on);
        }
        for (std::size_t k = 0; k < params::ENVELOPES.size(); ++k) {
            const auto& g = params::ENVELOPES[k].param;
            const preset::EnvSnapshot& e = m.env[k];
            put(setter, p.*g.attack, e.attack_ms);
            put(setter, p.*g.decay, e.decay_ms);
            put(setter, p.*g.sustain, e.sustain);
            put(setter, p.*g.release, e.release_ms);
            put(setter, p.*g.curve_a, e.curve_a);
            put(setter, p.*g.curve_d, e.curve_d);
            put(setter, p.*g.curve_r, e.curve_r);
        }
        put(setter, p.filter_on, m.filter_on);
        put_index(setter, p.filter_kind, m.filter_kind);
        put(setter, p.filter_cutoff, m.filter_cutoff);
        put(setter, p.filter_res, m.filter_res);
        put(setter, p.chorus_on, m.chorus_on);
        put(setter, p.chorus_previs, m.chorus_pre_visuals);
        put(setter, p.chorus_rate, m.chorus_rate);
        put(setter, p.chorus_depth, m.chorus_depth);
        put(setter, p.chorus_mix, m.chorus_mix);
    }
}

namespace {

// Every step but the missing-content dialog, which a pass draws last.
void steps_before_layout(Context& context, framework::ParamSetter& setter, GuiState& state, const FrameShared& shared) {
    params::TesseluneParams& params = *shared.params;
    audio::state::MetaTuningQueue& ring = *shared.ring;
    Mailboxes& boxes = *state.mailboxes;
    const double now = context.time();
    state.workers.reap();
    // The steps that exist only in the standalone program run while its
    // window is there; the plug-in never has one.
    const bool standalone = standalone_ns_window() != nullptr;

    // 2. Quit shortcut (standalone): the program's main loop ends after
    // this pass and shuts down in order.
    quit_on_shortcut(context);

    // 1. Live MIDI ports (standalone): rescanned about once a second. An
    // idle window asks for no frame for it: the editor rescans between
    // passes too, and a pass follows when the ports changed.
    if (midi_live::standalone_midi_enabled()) refresh_live_midi(state, false);

    // Recordings finished by a worker since the last pass are reported.
    take_recording_outcomes(state);

    // 3. Retired frame sets are freed here, never on the audio thread.
    while (shared.frame_set_returns->pop()) {
    }

    // 4. The drop overlay while files hover over the window.
    drop_overlay(context);

    // 5. A dropped WAV (the first one; other files are ignored).
    const bool meta_mode_now = params.meta_mode.is_on();
    for (const std::string& dropped : context.dropped_files()) {
        const fs::path file = dropped;
        if (!has_wav_extension(file)) continue;
        const bool fixed = params.fixed_mode.is_on();
        const bool meta_scope = meta_mode_now && !fixed;
        const WtSlotClaim claim = state.claim_wt_slot(state.selected_osc, meta_scope, wavetable_library_rel_path(file));
        if (claim.kind == WtSlotClaim::Kind::Holds) {
            state.modify(state.selected_osc, OscParam{OscParam::WavetableIdx{claim.slot}}, ring, fixed, meta_mode_now);
        } else if (claim.kind == WtSlotClaim::Kind::Load) {
            state.pending_wt_assign[claim.slot - 4] = std::min<std::size_t>(state.selected_osc, 3);
            start_slot_import(state, shared.params, file, claim.slot, std::nullopt, "drop");
        }
        break;
    }

    // 6. The edit scope of this frame.
    const bool fixed_mode = params.fixed_mode.is_on();
    const bool meta_scope = params.meta_mode.is_on() && !fixed_mode;

    // 7. Host values of an applied preset or an undo step.
    boxes.preset_host_pending.take_with(
        [&](const preset::HostSnapshot& snapshot) { write_host_snapshot(setter, params, state, snapshot); });

    // 8. Every host value of an undo step.
    if (auto values = std::exchange(state.pending_param_values, std::nullopt)) {
        const std::vector<framework::ParamEntry> map = params.param_map();
        const std::size_t n = std::min(map.size(), values->size());
        for (std::size_t i = 0; i < n; ++i) {
            Param* p = map[i].param;
            // Unchanged values stay as they are (see `put`).
            if (p != nullptr && !(p->normalized() == (*values)[i])) setter.set_with_gesture(*p, (*values)[i]);
        }
    }

    // 9. A preset just applied.
    boxes.preset_loaded.take_with([&](const AppliedPreset& applied) {
        const fs::path& path = applied.path;
        const preset::PresetMeta& meta = applied.meta;
        state.preset_flash = now;
        state.tabs_lit_at = now;
        const std::string stem = stem_text(path);
        if (state.picked_preset && state.picked_preset->first == path) state.picked_preset->second = meta;
        state.save_name = meta.name.empty() ? stem : meta.name;
        // A package's preset is the maker's; what is saved from it is the user's.
        const std::optional<fs::path> presets = paths::product("Presets");
        state.save_author = presets && is_package_preset(path, *presets) ? state.prefs.author : meta.author;
        std::string tags;
        for (const std::string& t : meta.tags) tags += (tags.empty() ? "" : ", ") + t;
        state.save_tags = tags;
        state.save_description = meta.description;
        state.loaded_preset = std::pair{path, stem};
        state.library_pick = false;
        state.preset_modified = false;
    });
    // A preset just written is the loaded one from now on, so the next quick
    // save goes to it; the library's lists are read again.
    if (auto saved = boxes.preset_just_saved.take()) {
        state.loaded_preset = std::pair{*saved, stem_text(*saved)};
        state.preset_modified = false;
        state.preset_tree_cache.reset();
        state.preset_category_cache.reset();
        // Its thumbnail waits for the view panel's next picture.
        queue_preset_thumbnail(state, *saved);
    }
    // A save that failed says why, and what is shown is still not in a file.
    if (auto failed = boxes.preset_save_failed.take()) {
        state.toast_request = std::move(*failed);
        state.preset_modified = true;
    }
    if (auto failed = boxes.failure.take()) state.toast_request = std::move(*failed);
    state.take_packages_synced();

    // 10 to 12.
    if (auto marks = boxes.preset_missing_marks.take()) state.wt_labels = std::move(*marks);
    if (auto held = boxes.preset_missing_pending.take()) state.pending_missing = std::move(*held);
    if (auto viva = boxes.viva_saved.take()) {
        if (viva->status) state.toast = std::pair{now, std::move(*viva->status)};
        if (viva->rescan) state.scale_files_cache.reset();
    }

    // 13. Reconcile the working copy with the shared state.
    // An import's done bit follows its revision, so a frame that sees the
    // bit reloads now or has reloaded its table already.
    const std::uint8_t imports_done = boxes.wt_imports_done.exchange(0, std::memory_order_acq_rel);
    const std::uint8_t imports_failed =
        boxes.wt_imports_failed.fetch_and(static_cast<std::uint8_t>(~imports_done), std::memory_order_acq_rel) &
        imports_done;
    const auto landed = static_cast<std::uint8_t>(imports_done & ~imports_failed);
    for (std::uint32_t i = 0; i < 4; ++i) {
        if ((imports_failed & (1u << i)) != 0) state.pending_wt_assign[i].reset();
    }
    // A failed LFO import leaves no mode waiting for a later reload.
    constexpr std::uint8_t LFO_FAILED_BITS = 0x70;
    const auto lfos_failed = static_cast<std::uint8_t>(
        boxes.wt_imports_failed.fetch_and(static_cast<std::uint8_t>(~LFO_FAILED_BITS), std::memory_order_acq_rel) >> 4);
    if (state.pending_lfo_wt_mode && *state.pending_lfo_wt_mode < 3 &&
        (lfos_failed & (1u << *state.pending_lfo_wt_mode)) != 0) {
        state.pending_lfo_wt_mode.reset();
    }
    const std::uint64_t revision = params.state_revision.load(std::memory_order_acquire);
    const bool reloading = revision != state.last_state_revision;
    if (reloading) {
        reload(state, setter, shared, revision, fixed_mode, meta_scope, landed);
    } else if (landed != 0) {
        assign_landed_tables(state, ring, landed, fixed_mode, meta_scope);
    }
    // An assignment is written back at once: the next frame may reload for
    // another import and start again from the shared state.
    if (state.sync_pending && (!reloading || landed != 0)) sync_into_shared(state, params);
    state.wt_slots_in_flight &= static_cast<std::uint8_t>(~imports_done);
    send_ready_frame_sets(state, ring);
    send_owed_tables(state, ring);

    // 14. Quick values to the host.
    if (state.push_quick_to_host) {
        state.push_quick_to_host = false;
        sync_osc_params_to_host(setter, params.osc, state.engine.quick);
        state.applied_host_values = host_records(params.osc);
    }

    // 15. Host automation into the working copy.
    mirror_host_osc_params(state, params);

    // 16. The configurations the panels show.
    state.reload_osc_edit(meta_scope);

    // 17. Text focus: typing into a field plays nothing.
    const bool text_focus = ImGui::GetIO().WantTextInput;

    // 18. Key log.
    if (env_switch("TSL2_DEBUG_KEYS")) log_key_events(context, KEY_LOG_PATH, state.qwerty_on, fixed_mode, text_focus);

    // 19. Computer-keyboard playing.
    play_computer_keyboard(context, state, ring, fixed_mode, meta_scope, text_focus);
    // The on-screen strip's owed note-offs; FIXED releases what it holds.
    strip_upkeep(state, ring, fixed_mode);

    // 20. Undo and redo shortcuts, then the commit step. Shortcuts match
    // logically, so each Shift variant is taken before its plain form.
    const bool redo = context.consume_shortcut({.shift = true, .command = true}, Key::Z);
    const bool undo = !redo && context.consume_shortcut({.command = true}, Key::Z);
    if (redo) {
        redo_step(state, params);
    } else if (undo) {
        undo_step(state, params);
    }
    undo_commit(state, params, ImGui::IsAnyMouseDown());

    // 21. Save, load and Options shortcuts.
    if (context.consume_shortcut({.shift = true, .command = true}, Key::S)) {
        state.save_open = true;
    } else if (context.consume_shortcut({.command = true}, Key::S)) {
        quick_save_preset(state, shared.params);
    }
    if (context.consume_shortcut({.command = true}, Key::O)) open_load_dialog(state, shared.params);
    if (context.consume_shortcut({.command = true}, Key::Comma) ||
        context.consume_shortcut({.command = true}, Key::Semicolon)) {
        state.options_open = !state.options_open;
    }

    if (standalone) {
        // 22. The window stays able to go full screen.
        ensure_fullscreen_capable();
        // 23. Pinned test sound and the window resize.
        debug_fuzz(context, setter, params);
        debug_resize(context);
        // 24. Full screen: Ctrl+Alt+F here, Command being Ctrl.
        if (context.consume_shortcut({.alt = true, .command = true}, Key::F)) toggle_native_fullscreen();
    }

    // 25. Start-up developer actions.
    developer_actions(context, setter, state, params, ring);

    // 26. A preset some thread asked for is loaded like one from the library.
    if (auto requested = lab_genesis::take_load_request()) {
        start_preset_apply(state, shared.params, std::move(*requested));
    }

    // 27. The tuning room window while it is open.
    studium_window_step(context, state, ring, fixed_mode);

    // 28. The bounce toast: a finished bounce's outcome, a request, the
    // bounce's progress or the prompt after a recording.
    state.bounce_threads.reap();
    bounce_toast(context, state);
    // The hand-over of a preset held back for missing content comes last in
    // the pass (see `render`).

    // 29. Key pick blink.
    if (state.pick_key_armed) {
        state.pick_blink = std::fmod(state.pick_blink + 0.04f, 1.0f);
        context.request_repaint();
    }

    // 31. Live values in and out of the visual-data block.
    exchange_with_gpu_data(state, *shared.gpu_data, meta_scope);

    // The oscillator tabs light up on a window's first pass.
    bool& window_lit = context.memory().get_or_insert<bool>(make_id("##tabs_lit_marker"), false);
    if (!window_lit) {
        window_lit = true;
        state.tabs_lit_at = now;
    }

    // 32. First run and the update notice.
    bool& first_run_marker = context.memory().get_or_insert<bool>(make_id("##first_run_marker"), false);
    if (!state.prefs.first_run_done && !first_run_marker) {
        first_run_marker = true;
        state.preset_flash = now;
        state.tour_elapsed = 0.0;
        state.tour_last_time = now;
        state.tour_step = 0;
        state.tour_mode = 0;
        state.prefs.first_run_done = true;
        prefs::save(state.prefs);
    }
    if (!state.prefs.update_notice_shown && state.tour_mode == 2) {
        state.prefs.update_notice_shown = true;
        prefs::save(state.prefs);
        if (state.prefs.update_check) state.toast = std::pair{now, std::string(UPDATE_NOTICE)};
    }
    updates::start_if_due(state.prefs);

    // 34. Forced plate shape and rotation. The tour (33) runs after this
    // pass's steps and touches neither.
    shape_switches(context, setter, params);
}

}  // namespace

void run_frame_steps(Context& context, framework::ParamSetter& setter, GuiState& state, const FrameShared& shared) {
    steps_before_layout(context, setter, state, shared);
    missing_content_frame_step(context, state, *shared.params);
}

void render(Context& context, framework::ParamSetter& setter, GuiState& state, const FrameShared& shared) {
    // 30. The style first, so the toasts and the tour draw in this pass's
    // palette like everything after them.
    gui_theme::apply_style(context);
    steps_before_layout(context, setter, state, shared);
    // 33. The guided tour, over the targets the panels recorded last frame.
    render_tour(context, state, setter, shared.params->fixed_mode);
    // 35. The main layout with the panels built so far, then the windows
    // above it.
    const bool fixed_mode = shared.params->fixed_mode.is_on();
    const LayoutInputs inputs{fixed_mode, shared.params->meta_mode.is_on() && !fixed_mode, shared.gpu_data.get()};
    const TopBarShared top{shared.params, shared.gpu_data.get(), midi_live::standalone_midi_enabled()};
    LayoutPanels panels;
    panels.top_bar = [&](Context& c, const Rect& area) { render_top_bar(c, area, setter, state, top); };
    panels.left_panel = [&](Context& c, const Rect& area) {
        render_left_panel(c, area, setter, state, shared.params, {shared.meter_left.get(), shared.meter_right.get()},
                          *shared.ring, fixed_mode, inputs.meta_scope);
    };
    panels.keyboard = [&](Context& c, const Rect&) {
        render_keyboard_panel(c, setter, state, *shared.params, *shared.ring, fixed_mode, inputs.meta_scope);
    };
    panels.right_panel = right_panel_slot(setter, state, shared.params, *shared.ring, fixed_mode, inputs.meta_scope);
    const ViewShared view{setter,
                          *shared.params,
                          *shared.gpu_data,
                          *shared.renderer,
                          *shared.ring,
                          shared.view_captures ? *shared.view_captures : no_view_captures(),
                          standalone_ns_window() != nullptr ? std::function<void()>(toggle_native_fullscreen)
                                                            : std::function<void()>()};
    panels.centre = [&](Context& c, const Rect& area, bool plate_only) {
        render_center_panel(c, area, state, view, plate_only);
    };
    std::optional<framework::WindowSize> requested_size;
    render_main_layout(context, state.plate_only, inputs, panels, requested_size);
    // The corner's size goes to the editor size state; the window host
    // applies it.
    params::EditorWindowState& window_state = *shared.window_state;
    if (requested_size && (requested_size->width != window_state.width() || requested_size->height != window_state.height())) {
        window_state.request_size(requested_size->width, requested_size->height);
    }
    // 36. The Options window behind its veil, also while the veil fades out.
    OptionsEnv options_env{.standalone = standalone_from_environment()};
    options_env.reveal = [boxes = state.mailboxes](fs::path p) { paths::reveal(std::move(p), failure_teller(boxes)); };
    options_env.gpu_facts = [renderer = shared.renderer]() -> std::optional<renderer::AdapterSummary> {
        const renderer::LiveFacts facts = renderer->facts();
        if (!facts.has_state) return std::nullopt;
        return facts.adapter;
    };
    options_window_step(context, state.options_open, [&](Context& c, const Rect& rect, float t, bool& open) {
        options_window(c, state, rect, t, open, *shared.params, options_env);
    });
    // 37. The SAVE PRESET window and its save step.
    render_save_window(context, state, shared.params);
    // 38. The about window, above the others.
    render_about_window(context, state);
    // The bounce toast stays above them all.
    raise_bounce_toast(context);
    // The missing-content dialog is modal and goes after every other window:
    // the toolkit aborts when a window first shows after a modal in that
    // modal's first pass (it finds no modal to put the window behind).
    missing_content_frame_step(context, state, *shared.params);
    // A slider whose row went away mid-drag still closes its gesture.
    end_dropped_gestures(context, setter);
    ++state.passes_drawn;
}

}  // namespace gui
