// The hand-over of a preset held back for missing package content: the
// dialog's inputs and, on "Load anyway", the load as if nothing were
// missing; on close the preset is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "audio/state/tesselune_state.h"
#include "gui/state/mailboxes.h"
#include "lib/params/visual_settings.h"
#include "record/json_value.h"

namespace gui {

class Context;
class GuiState;

struct MissingDialogInputs {
    std::string preset_stem;
    std::map<std::string, std::vector<std::string>> names_by_pack;  // package id → entry names, list order
    std::vector<std::string> open_urls;  // the dialog's requests, opened in order
    bool load_anyway = false;
    bool close = false;
};

// The dialog itself (the library's missing-content modal).
using MissingDialog = std::function<void(Context&, MissingDialogInputs&)>;

// Where a load anyway writes, each under its own lock, one after another.
struct LoadAnywayTargets {
    std::function<void(audio::state::TesseluneState)> store_engine;
    std::function<void(params::VisualSettings)> store_visual;
    std::function<void(const record::Value&)> apply_liquid_lab;
    Mailboxes* mailboxes = nullptr;
    std::atomic<std::uint64_t>* state_revision = nullptr;
};

// Slots 4..7 of the missing entries mark wavetable slots 0..3 with their
// package id; a later entry for a slot wins.
MissingMarks missing_marks(const std::vector<preset::MissingContent>& missing);

void missing_content_step(Context& context, GuiState& state, const MissingDialog& dialog,
                          const LoadAnywayTargets& targets);

}  // namespace gui
