// Open host gestures by the widget holding them, ended when it stops being drawn.
#include "gui/widgets/held_gestures.h"

#include <algorithm>
#include <vector>

#include "gui/context.h"
#include "gui/memory.h"

namespace gui {
namespace {

// Holds a bare pointer to the parameter, which must outlive the entry.
struct HeldGesture {
    ImGuiID id = 0;
    framework::Param* param = nullptr;
    ImGuiID record_key = 0;
    int pass = 0;  // the ImGui frame that last held it
};

std::vector<HeldGesture>& held(Context& context) {
    return context.memory().get_or_insert<std::vector<HeldGesture>>(make_id("held_gestures"), {});
}

}  // namespace

// The first call adds the entry; later ones only refresh its pass, so the parameter and record key
// of the first call stay in force.
void hold_gesture(Context& context, ImGuiID id, framework::Param& param, ImGuiID record_key) {
    std::vector<HeldGesture>& all = held(context);
    const int pass = ImGui::GetFrameCount();
    for (HeldGesture& g : all) {
        if (g.id == id) {
            g.pass = pass;
            return;
        }
    }
    all.push_back({id, &param, record_key, pass});
}

// Goes with the widget's own end call; an entry left behind would be ended a second time by
// end_dropped_gestures.
void let_go_gesture(Context& context, ImGuiID id) {
    std::erase_if(held(context), [id](const HeldGesture& g) { return g.id == id; });
}

void end_dropped_gestures(Context& context, framework::ParamSetter& setter) {
    std::vector<HeldGesture>& all = held(context);
    const int pass = ImGui::GetFrameCount();
    std::erase_if(all, [&](const HeldGesture& g) {
        if (g.pass == pass) return false;
        setter.end_set_parameter(*g.param);
        // The entry does not say which type the record has, so both are removed; a leftover flag
        // would make the widget believe its gesture is still open.
        context.memory().remove<bool>(g.record_key);
        context.memory().remove<float>(g.record_key);
        return true;
    });
}

}  // namespace gui
