/*
 * Loads a WAV file into one of the shared state's four imported wavetable slots and tells the
 * editor how it went through atomic bit masks. The file is read before the state lock is taken, so
 * the lock covers only three moves.
 */
#include "gui/state/wav_import.h"

#include <system_error>

#include "gui/state/worker_failure.h"
#include "preset/wav_table.h"
#include "record/utf8.h"

namespace gui {

namespace fs = std::filesystem;

void store_wav_import(params::TesseluneParams& params, Mailboxes& boxes, const fs::path& file, std::uint32_t slot,
                      std::optional<std::string> reference, std::string_view failure) {
    // One bit per slot: slot 4 gives 1 and slot 7 gives 8. A slot below 4 would wrap the unsigned
    // subtraction.
    const auto bit = static_cast<std::uint8_t>(1u << (slot - 4));
    auto samples = preset::load_wavetable_wav(file);
    if (!samples) {
        report_failure(boxes, std::string(failure) + samples.error());
        boxes.wt_imports_failed.fetch_or(bit, std::memory_order_acq_rel);
    } else {
        std::string name = file.has_stem() ? record::to_utf8_lossy(file.stem().string()) : std::string("custom");
        params.state.with_write([&](audio::state::TesseluneState& s) {
            s.custom_wavetables[slot - 4] = std::move(*samples);
            s.custom_wavetable_names[slot - 4] = std::move(name);
            s.custom_wavetable_paths[slot - 4] = std::move(reference);
        });
        // After the lock: a frame that sees the revision finds the table.
        params.state_revision.fetch_add(1, std::memory_order_acq_rel);
    }
    // Set last, so whoever sees the done bit finds the table or the failed bit already in place.
    boxes.wt_imports_done.fetch_or(bit, std::memory_order_acq_rel);
}

}  // namespace gui
