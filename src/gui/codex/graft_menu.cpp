/*
 * Draws the contents of a popup that copies settings from one oscillator to another, and carries
 * out the copy. The chosen source and scope live in GuiState between frames, so each frame checks
 * them again before offering the final button. That button hands over to the commit function,
 * which rewrites the GUI's own engine state, pushes matching messages to the ring and raises the
 * flags for sync, undo and preset. The popup's override count and the commit's key list come from
 * the same comparison, so the number shown is the number copied.
 */
#include "gui/codex/graft_menu.h"

#include <string>

#include <imgui.h>

#include "gui/context.h"
#include "gui/codex/link_graph.h"
#include "gui/state/gui_state.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/response.h"
#include "gui_theme/theme.h"

namespace gui {

using audio::state::MetaTuningMessage;

namespace {

// A follower grafted onto its own leader would follow itself.
void repair_self_follow(OscConfig& config, std::size_t target) {
    // If OSC 1 follows OSC 2 and is grafted onto OSC 2, the copy would name index 1 as the leader
    // of index 1. Mode and target are then both cleared.
    if (config.follow.target == static_cast<std::int32_t>(target)) {
        config.follow.mode = follow_engine::FollowMode::None;
        config.follow.target = -1;
    }
}

void line(Context& context, const std::string& text, float size, Color32 c) {
    // The font and colour pushes must be matched by the pops below, or they would leak into
    // whatever is drawn next.
    ImGui::PushFont(context.fonts().font({size, PROPORTIONAL}));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(IM_COL32(c.r, c.g, c.b, c.a)));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

}  // namespace

// A key that has a stored set still does not count when its entry for this oscillator equals the
// quick one. An index of 4 or more gives an empty list.
std::vector<std::uint8_t> keys_overriding(const audio::state::TesseluneState& engine, std::size_t osc) {
    std::vector<std::uint8_t> out;
    if (osc >= 4) return out;
    for (const auto& [key, set] : engine.custom_keys)
        if (!(set[osc] == engine.quick[osc])) out.push_back(key);
    return out;
}

void graft_commit(GuiState& state, MetaTuningQueue& ring, std::size_t source, std::size_t target,
                  std::uint8_t what, bool fixed_mode, bool meta_mode, double now) {
    if (source >= 4 || target >= 4 || source == target) return;
    // FIXED mode switches per-key grafting off even while the keyboard is in META.
    const bool meta_scope = meta_mode && !fixed_mode;
    const std::vector<std::uint8_t> keys = keys_overriding(state.engine, source);
    if (what == GRAFT_QUICK || what == GRAFT_BOTH) {
        // Works on a copy, so repairing the follow setting leaves the source oscillator as it was.
        OscConfig copy = state.engine.quick[source];
        repair_self_follow(copy, target);
        state.engine.quick[target] = copy;
        ring.push(MetaTuningMessage{MetaTuningMessage::SetQuickAll{state.engine.quick}});
        state.push_quick_to_host = true;
    }
    if ((what == GRAFT_META || what == GRAFT_BOTH) && meta_scope) {
        for (const std::uint8_t key : keys) {
            // The key comes from the map itself, so this lookup inserts nothing. Only the target's
            // entry changes, but the message carries the key's whole set.
            auto& set = state.engine.custom_keys[key];
            OscConfig copy = set[source];
            repair_self_follow(copy, target);
            set[target] = copy;
            ring.push(MetaTuningMessage{MetaTuningMessage::SetKeyAll{key, set}});
        }
    }
    state.sync_pending = true;
    state.undo_check_engine = true;
    state.preset_modified = true;
    state.reload_osc_edit(meta_scope);
    // Starts the spark that the link graph runs along the target's thread.
    state.nexus_pulse = std::pair{target, now};
}

bool graft_menu_ui(Context& context, GuiState& state, MetaTuningQueue& ring, std::size_t target, bool fixed_mode,
                   bool meta_mode) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    const bool meta_scope = meta_mode && !fixed_mode;
    section_label(context, "GRAFT INTO OSC " + std::to_string(target + 1), pal.gold);
    line(context, "Pull another oscillator's character into this one.", 8.5f, pal.ink);
    ImGui::Dummy({0.0f, 3.0f});
    line(context, "FROM", 9.0f, pal.ink_dim);
    for (std::size_t i = 0; i < 4; ++i) {
        if (i == target) continue;
        ImGui::SameLine();
        ImGui::PushID(static_cast<int>(i));
        if (outline_button(context, "OSC " + std::to_string(i + 1), state.graft_source == i, pal.gold).clicked)
            state.graft_source = i;
        ImGui::PopID();
    }
    // The remembered source may stem from a popup opened for another oscillator and can equal this
    // target, so it is checked before use.
    if (!state.graft_source || *state.graft_source >= 4 || *state.graft_source == target) {
        ImGui::Dummy({0.0f, 2.0f});
        line(context, "Pick a source oscillator.", 8.5f, pal.ink_dim);
        return false;
    }
    const std::size_t s = *state.graft_source;
    const std::size_t n = keys_overriding(state.engine, s).size();
    const bool meta_possible = n > 0 && meta_scope;
    // A remembered META or BOTH falls back to QUICK once there are no overrides to copy or the
    // keyboard leaves META. The commit is thus not asked for a scope that has nothing in it.
    if (!meta_possible && state.graft_meta != GRAFT_QUICK) state.graft_meta = GRAFT_QUICK;
    ImGui::Dummy({0.0f, 4.0f});
    line(context, "WHAT", 9.0f, pal.ink_dim);
    ImGui::SameLine();
    if (outline_button(context, "QUICK", state.graft_meta == GRAFT_QUICK, pal.gold).clicked) state.graft_meta = GRAFT_QUICK;
    ImGui::SameLine();
    // Unavailable choices stay visible but dimmed; their clicks are ignored below and the hover
    // text gives the reason.
    const Color32 meta_accent = meta_possible ? pal.gold : pal.ink_dim;
    const Response meta = outline_button(context, "META", state.graft_meta == GRAFT_META, meta_accent);
    if (meta_possible && meta.clicked) state.graft_meta = GRAFT_META;
    if (!meta_possible)
        hover_text(context, meta,
                   meta_scope ? "This source oscillator has no META overrides"
                              : "Switch the keyboard to META to graft per-key overrides");
    ImGui::SameLine();
    const Response both = outline_button(context, "BOTH", state.graft_meta == GRAFT_BOTH, meta_accent);
    if (meta_possible && both.clicked) state.graft_meta = GRAFT_BOTH;
    if (!meta_possible) hover_text(context, both, "META overrides aren't available to graft here");
    ImGui::Dummy({0.0f, 2.0f});
    const std::string count = std::to_string(n);
    const std::string what =
        state.graft_meta == GRAFT_QUICK ? std::string("Sound only: wavetable, pitch, unison, follow, pan, delay\u2026")
        : state.graft_meta == GRAFT_META
            ? "Only the " + count + " per-key META override(s) of OSC " + std::to_string(s + 1)
            : "Sound + " + count + " per-key META override(s)";
    line(context, what, 8.5f, pal.ink_dim);
    if (state.graft_meta != GRAFT_META) {
        const OscConfig& src = state.engine.quick[s];
        const auto mode = src.follow.mode;
        // The mask holds the index into the names within 0 to 3.
        const std::string follow = mode == follow_engine::FollowMode::None ? "free"
                                                                           : std::string(follow_engine::FOLLOW_MODE_NAMES[static_cast<std::size_t>(mode) & 3]);
        line(context,
             "  \u00b7 wavetable #" + std::to_string(src.wavetable_idx + 1) + ", " +
                 std::to_string(src.unison_voices) + " voice(s), follow: " + follow,
             8.0f, pal.ink_dim.linear_multiply(0.85f));
    }
    ImGui::Dummy({0.0f, 6.0f});
    // Normal, hovered and pressed share one gold, so the button does not change under the pointer.
    // Four colours are pushed here and popped together below.
    ImGui::PushStyleColor(ImGuiCol_Button, ImGui::ColorConvertU32ToFloat4(IM_COL32(pal.gold.r, pal.gold.g, pal.gold.b, 255)));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::ColorConvertU32ToFloat4(IM_COL32(pal.gold.r, pal.gold.g, pal.gold.b, 255)));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImGui::ColorConvertU32ToFloat4(IM_COL32(pal.gold.r, pal.gold.g, pal.gold.b, 255)));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(IM_COL32(24, 17, 6, 255)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    ImGui::PushFont(context.fonts().font({10.5f, PROPORTIONAL}));
    const std::string label = "GRAFT \u2192 OSC " + std::to_string(target + 1);
    const bool graft = ImGui::Button(label.c_str());
    ImGui::PopFont();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Copies now \u2014 one Cmd/Ctrl+Z undoes the whole graft");
    if (graft) {
        graft_commit(state, ring, s, target, state.graft_meta, fixed_mode, meta_mode, context.time());
        return true;
    }
    ImGui::SameLine();
    // Cancelling also returns true, which closes the popup without touching the engine state.
    return outline_button(context, "Cancel", false, pal.gold).clicked;
}

}  // namespace gui
