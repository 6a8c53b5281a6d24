// Undo history: capture, the once-per-frame commit, and apply.
#include "gui/state/undo.h"

#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "preset/host_snapshot_base.h"

namespace gui {

namespace {

using audio::state::SampleBuffer;
using audio::state::TesseluneState;
template <std::size_t N>
using Tables = std::array<std::optional<SampleBuffer>, N>;
template <std::size_t N>
using SharedTables = std::array<SharedSamples, N> UndoSnapshot::*;

// An entry's state leaves the samples out; the entry keeps them apart, shared.
TesseluneState without_samples(const TesseluneState& s) {
    TesseluneState out = s;
    for (auto& t : out.custom_wavetables) t.reset();
    for (auto& t : out.lfo_wavetables) t.reset();
    return out;
}

// Bit for bit, so a table holding a NaN is still the same table.
bool same_bits(const SampleBuffer& a, const SampleBuffer& b) {
    // The `empty` test comes before memcmp because an empty buffer's data may be null, which
    // memcmp must not be given even for zero bytes.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

bool same_samples(const std::optional<SampleBuffer>& present, const SharedSamples& kept) {
    // Two empty slots match; an empty slot and a filled one differ, even when the filled one holds
    // zero samples.
    if (!present || !kept) return !present && !kept;
    return same_bits(*present, *kept);
}

template <std::size_t N>
bool same_tables(const Tables<N>& present, const std::array<SharedSamples, N>& kept) {
    for (std::size_t i = 0; i < N; ++i) {
        if (!same_samples(present[i], kept[i])) return false;
    }
    return true;
}

// The shared buffer of `samples`: one an entry already keeps (the entry at
// the cursor first, the likeliest), else a new one. Comparing costs a pass
// over the samples, and only a capture does it.
template <std::size_t N>
SharedSamples share(const GuiState& state, SharedTables<N> tables, std::size_t slot,
                    const std::optional<SampleBuffer>& samples) {
    if (!samples) return nullptr;
    const std::vector<UndoSnapshot>& history = state.undo_history;
    if (state.undo_cursor < history.size()) {
        const SharedSamples& kept = (history[state.undo_cursor].*tables)[slot];
        if (same_samples(samples, kept)) return kept;
    }
    // Remembers the last buffer compared, so a run of entries sharing one table costs one pass
    // over its samples and the rest are skipped by pointer.
    const SampleBuffer* compared = nullptr;
    for (const UndoSnapshot& entry : history) {
        const SharedSamples& kept = (entry.*tables)[slot];
        if (!kept || kept.get() == compared) continue;
        compared = kept.get();
        if (same_bits(*kept, *samples)) return kept;
    }
    return std::make_shared<const SampleBuffer>(*samples);
}

template <std::size_t N>
Tables<N> copies_of(const std::array<SharedSamples, N>& kept) {
    Tables<N> out;
    for (std::size_t i = 0; i < N; ++i) {
        if (kept[i]) out[i] = *kept[i];
    }
    return out;
}

// The camera is no part of undo.
preset::HostSnapshot host_without_view(const params::TesseluneParams& params) {
    preset::HostSnapshot h = preset::host_snapshot_base(params);
    // Cleared in the entry and in the present alike, so turning the camera adds no undo step.
    h.view.reset();
    return h;
}

// The working copy's tables are set aside for the comparison, not copied.
bool engine_equals_entry(GuiState& state, const UndoSnapshot& entry) {
    TesseluneState& engine = state.engine;
    const bool same_samples_as_entry = same_tables(engine.custom_wavetables, entry.custom_wavetables) &&
                                       same_tables(engine.lfo_wavetables, entry.lfo_wavetables);
    if (!same_samples_as_entry) return false;
    // The entry's state has empty table slots, so the engine's must be empty too for == to match.
    // The tables were compared above and have to go back before the return, or the working copy
    // would lose its samples.
    auto tables = std::exchange(engine.custom_wavetables, {});
    auto lfo_tables = std::exchange(engine.lfo_wavetables, {});
    const bool same = engine == entry.state;
    engine.custom_wavetables = std::move(tables);
    engine.lfo_wavetables = std::move(lfo_tables);
    return same;
}

bool equals_entry(GuiState& state, params::TesseluneParams& params, const UndoSnapshot& entry) {
    // Comparing the engine can cost a pass over every table, so it runs only while
    // `undo_check_engine` is set.
    if (state.undo_check_engine && !engine_equals_entry(state, entry)) return false;
    if (!(host_without_view(params) == entry.host)) return false;
    return params.visual_settings.read() == entry.visual;
}

void apply_at_cursor(GuiState& state, params::TesseluneParams& params) {
    // `undo_apply` takes its snapshot by value and moves the parts out of that copy, so the
    // history entry stays whole for the next undo or redo.
    undo_apply(state, params, state.undo_history[state.undo_cursor]);
}

}  // namespace

std::vector<float> snapshot_all_params(const std::vector<framework::ParamEntry>& map) {
    std::vector<float> values;
    values.reserve(map.size());
    // A null parameter still gets a value, which keeps each index in line with the map.
    for (const framework::ParamEntry& e : map) values.push_back(e.param != nullptr ? e.param->normalized() : 0.0f);
    return values;
}

UndoSnapshot undo_current(const GuiState& state, params::TesseluneParams& params) {
    UndoSnapshot s;
    s.state = without_samples(state.engine);
    for (std::size_t i = 0; i < s.custom_wavetables.size(); ++i) {
        s.custom_wavetables[i] =
            share(state, &UndoSnapshot::custom_wavetables, i, state.engine.custom_wavetables[i]);
    }
    for (std::size_t i = 0; i < s.lfo_wavetables.size(); ++i) {
        s.lfo_wavetables[i] = share(state, &UndoSnapshot::lfo_wavetables, i, state.engine.lfo_wavetables[i]);
    }
    s.host = host_without_view(params);
    s.visual = params.visual_settings.read();
    s.param_values = snapshot_all_params(params.param_map());
    return s;
}

void undo_apply(GuiState& state, params::TesseluneParams& params, UndoSnapshot snapshot) {
    // The tables the entry's oscillators pointed at come back with it, names
    // and paths included; the next frame's reload sends them to the engine.
    // The copies are made, and the replaced state freed, outside the lock.
    TesseluneState restored = std::move(snapshot.state);
    restored.custom_wavetables = copies_of(snapshot.custom_wavetables);
    restored.lfo_wavetables = copies_of(snapshot.lfo_wavetables);
    params.state.with_write([&](TesseluneState& shared) { std::swap(shared, restored); });
    params.visual_settings.replace(std::move(snapshot.visual));
    state.mailboxes->preset_host_pending.put(std::move(snapshot.host));
    state.pending_param_values = std::move(snapshot.param_values);
    // Raised after the state is swapped in and the host values are posted, so a reader that sees
    // the new revision finds both.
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
    // Written as cursor + 1 because size() - 1 would wrap round on an empty history.
    if (state.undo_cursor + 1 >= state.undo_history.size()) return;
    ++state.undo_cursor;
    apply_at_cursor(state, params);
}

void undo_commit(GuiState& state, params::TesseluneParams& params, bool pointer_held) {
    // After an undo or redo the countdown starts at 6: six calls return early here, and the sixth
    // overwrites the entry at the cursor with the present. Small differences picked up on the way
    // through the host then become part of that entry instead of a new step that would cut off the
    // redo entries.
    if (state.undo_countdown != 0) {
        --state.undo_countdown;
        if (state.undo_countdown == 0 && state.undo_cursor < state.undo_history.size()) {
            state.undo_history[state.undo_cursor] = undo_current(state, params);
            state.undo_check_engine = false;
        }
        return;
    }
    // Returns with `undo_check_engine` untouched, so an engine change made during a drag is still
    // compared once the button is released.
    if (pointer_held) return;
    if (state.undo_history.empty()) {
        state.undo_history.push_back(undo_current(state, params));
        state.undo_cursor = 0;
        state.undo_check_engine = false;
        return;
    }
    const bool equal = equals_entry(state, params, state.undo_history[state.undo_cursor]);
    if (!equal) {
        // Captured before the redo entries go, so `share` can still reuse a table that only they
        // keep.
        UndoSnapshot capture = undo_current(state, params);
        // A new step drops everything after the cursor. With five entries and the cursor at 2,
        // entries 3 and 4 go, the capture becomes entry 3 and the cursor moves there.
        state.undo_history.resize(state.undo_cursor + 1);
        state.undo_history.push_back(std::move(capture));
        // The oldest entries go first: at 65 entries one is erased from the front, and the cursor
        // is set from the new size afterwards.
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
