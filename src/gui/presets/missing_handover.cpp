/*
 * Shows the missing-content dialog for as long as the state holds a preset back, opens the links
 * it asks for, then loads or drops the preset as the answer says. On a load the revision counter
 * goes up after the other writes, so a reader that sees the new number finds the mailboxes filled.
 * Without an answer the preset stays held and the next call shows the dialog again.
 */
#include "gui/presets/missing_handover.h"

#include <utility>

#include "gui/context.h"
#include "gui/state/gui_state.h"

namespace gui {

MissingMarks missing_marks(const std::vector<preset::MissingContent>& missing) {
    MissingMarks marks;
    for (const preset::MissingContent& m : missing) {
        // An entry for slot 5 lands in marks[1]; slots outside 4 to 7 leave no mark.
        if (m.slot >= 4 && m.slot <= 7) marks[m.slot - 4] = m.pack_id;
    }
    return marks;
}

void missing_content_step(Context& context, GuiState& state, const MissingDialog& dialog,
                          const LoadAnywayTargets& targets) {
    if (!state.pending_missing) return;
    MissingDialogInputs inputs;
    {
        const PendingMissingPreset& pending = *state.pending_missing;
        inputs.preset_stem = pending.path.stem().string();
        for (const preset::MissingContent& m : pending.missing) inputs.names_by_pack[m.pack_id].push_back(m.name);
    }
    dialog(context, inputs);
    for (std::string& url : inputs.open_urls) context.open_link(std::move(url));

    if (inputs.load_anyway) {
        // Taken out and reset first, so the state does not hold a half-emptied preset while the
        // targets run.
        PendingMissingPreset preset = std::move(*state.pending_missing);
        state.pending_missing.reset();
        const MissingMarks marks = missing_marks(preset.missing);
        if (targets.store_engine) targets.store_engine(std::move(preset.engine));
        if (preset.visual && targets.store_visual) targets.store_visual(std::move(*preset.visual));
        if (preset.liquid_lab && targets.apply_liquid_lab) targets.apply_liquid_lab(*preset.liquid_lab);
        if (targets.mailboxes != nullptr) {
            if (preset.host)
                targets.mailboxes->preset_host_pending.put(std::move(*preset.host));
            else
                targets.mailboxes->preset_host_pending.clear();
            targets.mailboxes->preset_loaded.put(AppliedPreset{preset.path, std::move(preset.meta)});
            targets.mailboxes->preset_missing_marks.put(marks);
        }
        if (targets.state_revision != nullptr) targets.state_revision->fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    if (inputs.close) state.pending_missing.reset();
}

}  // namespace gui
