/*
 * Brings a WAV file into an oscillator slot or an LFO table without holding up the frame. The
 * caller's side marks in GuiState what is awaited and starts a worker; the worker reads the file
 * and writes to the shared parameters, and failures travel back through the mailboxes. The marks
 * are set before the worker starts and taken back if it cannot start.
 */
#include "gui/library/wt_import.h"

#include <cstdio>
#include <utility>

#include "gui/library/text.h"
#include "gui/library/wave_labels.h"
#include "gui/state/gui_state.h"
#include "gui/state/wav_import.h"
#include "gui/state/worker_failure.h"
#include "preset/wav_table.h"
#include "record/utf8.h"

namespace gui {

namespace fs = std::filesystem;

namespace {

// "PADS/Warm.wav" gives "Warm"; a path without a stem gives "custom".
std::string display_name_of(const fs::path& file) {
    return file.has_stem() ? record::to_utf8_lossy(file.stem().string()) : std::string("custom");
}

}  // namespace

void start_slot_import(GuiState& state, std::shared_ptr<params::TesseluneParams> params, fs::path file,
                       std::uint32_t slot, std::optional<std::string> stored_ref, std::string_view origin) {
    // Slots 4..7 map to bits 0..3, so slot 6 gives 1 << 2 = 4. A slot below 4 would wrap the
    // subtraction.
    const auto bit = static_cast<std::uint8_t>(1u << (slot - 4));
    state.wt_slots_in_flight |= bit;
    state.wt_labels[slot - 4].reset();
    auto boxes = state.mailboxes;
    // The worker owns copies of all it needs and never touches GuiState, which belongs to the
    // frame.
    const bool started = state.workers.start([params = std::move(params), boxes, file = std::move(file), slot, bit,
                                              stored_ref = std::move(stored_ref), origin = std::string(origin)] {
        std::optional<std::string> reference = stored_ref ? stored_ref : wavetable_library_rel_path(file);
        store_wav_import(*params, *boxes, file, slot, std::move(reference), "Import wavetable (" + origin + ") failed: ");
    });
    // Without this the slot would stay marked as loading and the oscillator would wait for a table
    // that never comes.
    if (!started) {
        state.wt_slots_in_flight &= static_cast<std::uint8_t>(~bit);
        state.pending_wt_assign[slot - 4].reset();
    }
}

void start_wavetable_import(GuiState& state, std::shared_ptr<params::TesseluneParams> params,
                            audio::state::MetaTuningQueue& ring, std::size_t osc, const fs::path& file,
                            std::optional<std::string> stored_ref, bool quick_only, bool meta_mode) {
    // The reader takes WAV only: an AIFF is refused before any slot is taken.
    if (has_extension(file, "aiff")) {
        const std::string line = "Import wavetable (browser) failed: not a WAV file";
        std::fprintf(stderr, "%s\n", line.c_str());
        state.toast_request = line;
        return;
    }
    // Formed the same way as the reference the worker stores, so a slot that already holds this
    // file can be recognised.
    const std::optional<std::string> key = stored_ref ? stored_ref : wavetable_library_rel_path(file);
    const WtSlotClaim claim = state.claim_wt_slot(osc, meta_mode && !quick_only, key);
    if (claim.kind == WtSlotClaim::Kind::Holds) {
        state.modify(osc, OscParam{OscParam::WavetableIdx{claim.slot}}, ring, quick_only, meta_mode);
    } else if (claim.kind == WtSlotClaim::Kind::Load) {
        // Set before the start, because start_slot_import clears it again when no worker can run.
        // Oscillator indices above 3 count as 3.
        state.pending_wt_assign[claim.slot - 4] = std::min<std::size_t>(osc, 3);
        start_slot_import(state, std::move(params), file, claim.slot, std::move(stored_ref), "browser");
    }
}

void start_lfo_wavetable_import(GuiState& state, std::shared_ptr<params::TesseluneParams> params, std::size_t lfo,
                                const fs::path& file, std::optional<std::string> stored_ref) {
    if (lfo >= 3) return;
    state.pending_lfo_wt_mode = static_cast<std::uint8_t>(lfo);
    // A failure reported by an earlier import of this LFO is old news.
    const auto failed_bit = static_cast<std::uint8_t>(1u << (4 + lfo));
    // Must come before the start, or it could wipe out a failure the new worker has just reported.
    state.mailboxes->wt_imports_failed.fetch_and(static_cast<std::uint8_t>(~failed_bit), std::memory_order_acq_rel);
    const bool started = state.workers.start([params = std::move(params), boxes = state.mailboxes, file, lfo,
                                              failed_bit, stored_ref = std::move(stored_ref)] {
        // Read before the write lock is taken, so the lock is held only for the moves below.
        auto samples = preset::load_wavetable_wav(file);
        if (!samples) {
            report_failure(*boxes, "Import wavetable (LFO) failed: " + samples.error());
            // The frame withdraws the mode this import was to switch on.
            boxes->wt_imports_failed.fetch_or(failed_bit, std::memory_order_acq_rel);
            return;
        }
        std::string name = display_name_of(file);
        const std::optional<std::string> reference = stored_ref ? stored_ref : wavetable_library_rel_path(file);
        params->state.with_write([&](audio::state::TesseluneState& s) {
            s.lfo_wavetables[lfo] = std::move(*samples);
            s.lfo_wavetable_names[lfo] = std::move(name);
            s.lfo_wavetable_paths[lfo] = reference;
        });
        // Raised after the write, so a frame that sees the new number also finds the new table.
        params->state_revision.fetch_add(1, std::memory_order_acq_rel);
    });
    if (!started) state.pending_lfo_wt_mode.reset();
}

}  // namespace gui
