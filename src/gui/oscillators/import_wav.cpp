// IMPORT WAV: the system's file dialog on one of the instance's workers,
// then the same store as a dropped file.
#include <string>
#include <vector>

#include "gui/oscillators/drawers.h"
#include "gui/presets/preset_actions.h"
#include "gui/library/wave_labels.h"
#include "gui/state/wav_import.h"
#include "paths/paths.h"

namespace gui {

// Runs on the caller's thread up to the worker start; the dialog and the store happen on the
// worker, which reports back through the mailboxes. True means only that the worker started, not
// that a file was picked.
bool start_import_wav(GuiState& state, const std::shared_ptr<params::TesseluneParams>& params, std::size_t osc,
                      bool meta_scope) {
    const std::size_t o = std::min<std::size_t>(osc, 3);
    const WtSlotClaim claim = state.claim_wt_slot(o, meta_scope, std::nullopt);
    if (claim.kind != WtSlotClaim::Kind::Load) return false;
    // exchange sets the flag and returns its old value in one step, so of two calls only one goes
    // on. Every exit below has to clear it.
    if (DIALOG_OPEN.exchange(true)) return false;
    state.dialog_child->store(0);
    const auto program = find_program("zenity");
    if (!program) {
        DIALOG_OPEN.store(false);
        state.toast_request = "No file dialog here  \u00B7  install zenity to import wavetables";
        return false;
    }
    std::vector<std::string> args{"--file-selection", "--title=Import wavetable (.wav)", "--file-filter=Wave | *.wav"};
    // Joining an empty name leaves a trailing separator, so zenity opens inside the folder instead
    // of preselecting it.
    if (auto dir = paths::wavetables_dir()) args.push_back("--filename=" + (*dir / "").string());
    const std::uint32_t slot = claim.slot;
    // Slots count from 4 here: slot 6 gives bit 1 << 2 = 4 and pending index 2.
    const auto bit = static_cast<std::uint8_t>(1u << (slot - 4));
    state.pending_wt_assign[slot - 4] = o;
    state.wt_slots_in_flight |= bit;
    // The job can outlive this call, so it captures copies, not state.
    const bool started = state.workers.start([program = *program, args = std::move(args), params, slot, bit,
                                              boxes = state.mailboxes, child = state.dialog_child] {
        if (const auto picked = run_dialog(program, args, *child)) {
            store_wav_import(*params, *boxes, *picked, slot, wavetable_library_rel_path(*picked), "Import wavetable failed: ");
        } else {
            // Cancelled: the slot's wait ends with nothing stored.
            boxes->wt_imports_failed.fetch_or(bit, std::memory_order_acq_rel);
            boxes->wt_imports_done.fetch_or(bit, std::memory_order_acq_rel);
        }
        DIALOG_OPEN.store(false);
    });
    // No worker will report, so the flag, bit and pending oscillator are undone here.
    if (!started) {
        DIALOG_OPEN.store(false);
        state.wt_slots_in_flight &= static_cast<std::uint8_t>(~bit);
        state.pending_wt_assign[slot - 4].reset();
    }
    return started;
}

}  // namespace gui
