// Undo history: capture, the once-per-frame commit, and apply.
#include "gui/state/undo.h"

#include <utility>

#include "preset/host_snapshot_base.h"

namespace gui {

namespace {

// The tables' samples are large and undo never changes them, so entries
// hold only their names and paths.
audio::state::TesseluneState without_samples(const audio::state::TesseluneState& s) {
    audio::state::TesseluneState out = s;
    for (auto& t : out.custom_wavetables) t.reset();
    for (auto& t : out.lfo_wavetables) t.reset();
    return out;
}

// The camera is no part of undo.
preset::HostSnapshot host_without_view(const params::TesseluneParams& params) {
    preset::HostSnapshot h = preset::host_snapshot_base(params);
    h.view.reset();
    return h;
}

bool equals_entry(const GuiState& state, params::TesseluneParams& params, const UndoSnapshot& entry) {
    if (state.undo_check_engine && !(without_samples(state.engine) == entry.state)) return false;
    if (!(host_without_view(params) == entry.host)) return false;
    return params.visual_settings.read() == entry.visual;
}

void apply_at_cursor(GuiState& state, params::TesseluneParams& params) {
    undo_apply(state, params, state.undo_history[state.undo_cursor]);
}

}  // namespace

std::vector<float> snapshot_all_params(const std::vector<framework::ParamEntry>& map) {
    std::vector<float> values;
    values.reserve(map.size());
    for (const framework::ParamEntry& e : map) values.push_back(e.param != nullptr ? e.param->normalized() : 0.0f);
    return values;
}

UndoSnapshot undo_current(const GuiState& state, params::TesseluneParams& params) {
    UndoSnapshot s;
    s.state = without_samples(state.engine);
    s.host = host_without_view(params);
    s.visual = params.visual_settings.read();
    s.param_values = snapshot_all_params(params.param_map());
    return s;
}

void undo_apply(GuiState& state, params::TesseluneParams& params, UndoSnapshot snapshot) {
    params.state.with_write([&](audio::state::TesseluneState& shared) {
        auto tables = std::move(shared.custom_wavetables);
        auto names = std::move(shared.custom_wavetable_names);
        auto paths = std::move(shared.custom_wavetable_paths);
        auto lfo_tables = std::move(shared.lfo_wavetables);
        auto lfo_names = std::move(shared.lfo_wavetable_names);
        auto lfo_paths = std::move(shared.lfo_wavetable_paths);
        shared = std::move(snapshot.state);
        shared.custom_wavetables = std::move(tables);
        shared.custom_wavetable_names = std::move(names);
        shared.custom_wavetable_paths = std::move(paths);
        shared.lfo_wavetables = std::move(lfo_tables);
        shared.lfo_wavetable_names = std::move(lfo_names);
        shared.lfo_wavetable_paths = std::move(lfo_paths);
    });
    params.visual_settings.replace(std::move(snapshot.visual));
    state.mailboxes->preset_host_pending.put(std::move(snapshot.host));
    state.pending_param_values = std::move(snapshot.param_values);
    params.state_revision.fetch_add(1, std::memory_order_acq_rel);
    state.undo_countdown = UNDO_SETTLE_FRAMES;
    state.preset_modified = true;
}

void undo_step(GuiState& state, params::TesseluneParams& params) {
    if (state.undo_cursor == 0 || state.undo_history.empty()) return;
    --state.undo_cursor;
    apply_at_cursor(state, params);
}

void redo_step(GuiState& state, params::TesseluneParams& params) {
    if (state.undo_cursor + 1 >= state.undo_history.size()) return;
    ++state.undo_cursor;
    apply_at_cursor(state, params);
}

void undo_commit(GuiState& state, params::TesseluneParams& params, bool pointer_held) {
    if (state.undo_countdown != 0) {
        --state.undo_countdown;
        if (state.undo_countdown == 0 && state.undo_cursor < state.undo_history.size()) {
            state.undo_history[state.undo_cursor] = undo_current(state, params);
            state.undo_check_engine = false;
        }
        return;
    }
    if (pointer_held) return;
    if (state.undo_history.empty()) {
        state.undo_history.push_back(undo_current(state, params));
        state.undo_cursor = 0;
        state.undo_check_engine = false;
        return;
    }
    const bool equal = equals_entry(state, params, state.undo_history[state.undo_cursor]);
    if (!equal) {
        UndoSnapshot capture = undo_current(state, params);
        state.undo_history.resize(state.undo_cursor + 1);
        state.undo_history.push_back(std::move(capture));
        if (state.undo_history.size() > UNDO_LIMIT) {
            state.undo_history.erase(state.undo_history.begin(),
                                     state.undo_history.begin() +
                                         static_cast<std::ptrdiff_t>(state.undo_history.size() - UNDO_LIMIT));
        }
        state.undo_cursor = state.undo_history.size() - 1;
    }
    state.undo_check_engine = false;
}

}  // namespace gui
