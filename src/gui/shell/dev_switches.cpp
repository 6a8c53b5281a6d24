/*
 * Turns named developer switches, looked up through env_switch, into parameter writes, state
 * edits, key log lines and window changes. The frame driver calls the entry points once per pass
 * in a fixed order, after the working copy has been reconciled with the shared state, and without
 * its switch set a step leaves everything alone. Some effects repeat on each pass, while others
 * run once behind a marker: the process-wide atomics here, flags in GuiState, or an entry in the
 * context's memory. Parameters are written through the setter as complete gestures.
 */
#include "gui/shell/dev_switches.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "gui/top_bar/forge.h"
#include "gui/shell/native_window.h"

namespace gui {

std::atomic<std::uint32_t> RESIZE_TICK{0};
std::atomic<bool> RESIZED{false};

namespace {

using framework::Param;

// Takes the value in the parameter's own units and normalises it over its range, because
// set_with_gesture expects the normalised form.
void write_plain(framework::ParamSetter& setter, Param& p, float plain) {
    setter.set_with_gesture(p, p.range().normalize(plain));
}
void write_on(framework::ParamSetter& setter, Param& p, bool on) { setter.set_with_gesture(p, on ? 1.0f : 0.0f); }

// Indexed by the numeric value of Key, so the order must follow the enumerators exactly. The size
// comes from Key::Z, which therefore has to stay the last one.
constexpr std::array<std::string_view, static_cast<std::size_t>(Key::Z) + 1> KEY_NAMES{
    "None",  "Escape", "Enter", "Tab",  "Backspace", "Delete",    "Insert",  "Home",       "End",
    "PageUp", "PageDown", "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Space", "Comma", "Semicolon",
    "Period", "Minus", "Plus", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "Num0", "Num1", "Num2", "Num3", "Num4", "Num5", "Num6", "Num7", "Num8", "Num9",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U",
    "V", "W", "X", "Y", "Z",
};

// A forgotten name would leave the last entry empty and fail the first test; Num0 pins a point in
// the middle. Two neighbouring names swapped would still pass.
static_assert(KEY_NAMES.back() == "Z" && KEY_NAMES[static_cast<std::size_t>(Key::Num0)] == "Num0");

const char* text_of(bool b) { return b ? "true" : "false"; }

// A float as the toolkit's debug text shows it: shortest form, with ".0"
// on whole numbers.
std::string debug_float(float v) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    std::string s(text, end);
    // 2 becomes "2.0" while 1.5 and 1e+20 stay as they are. The "n" in the set keeps "inf" and
    // "nan" from getting a suffix.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::optional<std::uint8_t> forge_kind(std::string_view v) {
    if (v == "weave") return 0;
    if (v == "figure") return 1;
    if (v == "entrain" || v == "cure") return 2;
    return std::nullopt;
}

// Text that matches no name gives 0 instead of a failure, unlike forge_kind, which returns none.
std::uint64_t shape_index(std::string_view v) {
    if (v == "square") return 1;
    if (v == "rect") return 2;
    if (v == "hex") return 3;
    if (v == "tri") return 4;
    return 0;
}

}  // namespace

std::string_view key_name(Key key) {
    const auto i = static_cast<std::size_t>(key);
    return i < KEY_NAMES.size() ? KEY_NAMES[i] : "None";
}

// An A press with both other modes off reads "key=A phys=Some(A) pressed=true qwerty=false
// fixed=false textfocus=false"; without a physical key the second field is a bare "phys=None".
std::string key_log_line(const KeyEventRecord& e, bool qwerty_on, bool fixed_mode, bool text_focus) {
    std::string line = "key=";
    line += key_name(e.key);
    line += " phys=";
    if (e.physical == Key::None) {
        line += "None";
    } else {
        line += "Some(";
        line += key_name(e.physical);
        line += ")";
    }
    line += " pressed=";
    line += text_of(e.pressed);
    line += " qwerty=";
    line += text_of(qwerty_on);
    line += " fixed=";
    line += text_of(fixed_mode);
    line += " textfocus=";
    line += text_of(text_focus);
    return line;
}

void log_key_events(const Context& context, const std::filesystem::path& path, bool qwerty_on, bool fixed_mode,
                    bool text_focus) {
    for (const KeyEventRecord& e : context.key_events()) {
        // A world-writable file in a shared folder, opened by name: never
        // through a link someone planted there, and private to its owner.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        const std::string line = key_log_line(e, qwerty_on, fixed_mode, text_focus) + "\n";
        // Line and line end go out in a single write, so with O_APPEND they land together at the
        // end of the file. A short or failed write is not retried.
        [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
}

void debug_fuzz(Context& context, framework::ParamSetter& setter, params::TesseluneParams& p) {
    if (!env_switch("TSL2_DEBUG_FUZZ")) return;
    // FIXED is left alone for the first second of context time. The is_on tests here and below
    // avoid opening a new gesture on each pass for a switch that is already on.
    if (context.time() > 1.0 && !p.fixed_mode.is_on()) write_on(setter, p.fixed_mode, true);
    if (!p.chorus_on.is_on()) write_on(setter, p.chorus_on, true);
    if (!p.filter_on.is_on()) write_on(setter, p.filter_on, true);
    // Written back every frame, so nothing else can move them.
    write_plain(setter, p.chorus_depth, 0.31659353f);
    write_plain(setter, p.chorus_mix, 0.875707f);
    write_plain(setter, p.chorus_rate, 3.8767352f);
    write_plain(setter, p.filter_cutoff, 138.18584f);
    write_plain(setter, p.filter_res, 9.042611f);
    write_plain(setter, p.filter_kind, 11.0f);
    // An idle window would otherwise stop drawing passes, and the values would no longer be
    // written back.
    context.request_repaint();
}

void debug_resize(Context& context) {
    if (!env_switch("TSL2_DEBUG_RESIZE")) return;
    // fetch_add returns the count before the increment, so passes 0, 60, 120 and so on print a
    // line. Relaxed order is enough because no other data depends on the counter.
    if (RESIZE_TICK.fetch_add(1, std::memory_order_relaxed) % 60 == 0) {
        const ImVec2 size = context.screen_size();
        std::fprintf(stderr, "[resize-app] t=%.1fs screen_rect [%.1f %.1f] ppp %s\n", context.time(),
                     static_cast<double>(size.x), static_cast<double>(size.y),
                     debug_float(context.pixels_per_point()).c_str());
    }
    // The time test comes first, so the exchange cannot use up the one attempt before four seconds
    // have passed.
    if (context.time() > 4.0 && !RESIZED.exchange(true)) {
        // Looked up once; a missing window is not tried again.
        if (window::StandaloneWindow* w = standalone_ns_window()) {
            std::fputs("[resize-app] setFrame 1500x980 NOW\n", stderr);
            w->set_frame(60.0, 60.0, 1500.0, 980.0);
        }
    }
}

void developer_actions(Context& context, framework::ParamSetter& setter, GuiState& state,
                       params::TesseluneParams& p, audio::state::MetaTuningQueue& ring) {
    // The done flag limits this to one write, so the delay can be switched off again afterwards
    // even though the drawer bit stays set.
    if ((state.drawer_force & drawer_bit::DELAY) != 0 && !state.drawer_switch_done) {
        state.drawer_switch_done = true;
        write_on(setter, p.delay_on, true);
        if (env_switch("TSL2_DRAWER") == "delay-clean") write_on(setter, p.delay_repitch, false);
    }
    // Both act on the first frame only, after its reload; the random
    // preset, when asked for, is the one that runs.
    const bool first_frame = state.dev_switches_pending && state.last_state_revision != UINT64_MAX;
    // The pending flag is cleared before the name is checked, so an unknown name forges nothing
    // and still keeps the META demonstration below from running.
    if (const auto forge = env_switch("TSL2_FORGE"); forge && first_frame) {
        state.dev_switches_pending = false;
        if (const auto kind = forge_kind(*forge)) forge_preset(p, state, context.time(), *kind);
    }
    // Tested afresh because the forge branch may just have cleared the flag.
    const bool still_first = state.dev_switches_pending && state.last_state_revision != UINT64_MAX;
    if (env_switch("TSL2_META_DEMO") && still_first) {
        state.dev_switches_pending = false;
        write_on(setter, p.meta_mode, true);
        state.selected_meta_key = 60;
        // The key is selected before the reload so that the edits below work on that key's
        // configuration. The scope is passed as a literal true because the frame worked out its
        // own scope before meta_mode was switched on here.
        state.reload_osc_edit(true);
        state.modify(0, OscParam{OscParam::Gain{0.35f}}, ring, false, true);
        state.modify(0, OscParam{OscParam::FineTuning{18.0f}}, ring, false, true);
        state.modify(0, OscParam{OscParam::Phase{0.25f}}, ring, false, true);
        state.modify(0, OscParam{OscParam::Delay{0.3f}}, ring, false, true);
    }
}

void shape_switches(Context& context, framework::ParamSetter& setter, params::TesseluneParams& p) {
    const auto shape = env_switch("TSL2_SHAPE");
    if (!shape) return;
    // The marker is set only once TSL2_SHAPE is present, so TSL2_ROT on its own has no effect.
    // Later passes return early and leave the shape free to be changed by hand.
    bool& done = context.memory().get_or_insert<bool>(make_id("##dev_shape_marker"), false);
    if (done) return;
    done = true;
    const auto index = static_cast<float>(shape_index(*shape));
    // Plate and container get the same index: "hex" writes 3 to both.
    write_plain(setter, p.plate_shape, index);
    write_plain(setter, p.container_shape, index);
    if (const auto rot = env_switch("TSL2_ROT")) {
        std::string_view text = *rot;
        // from_chars accepts a minus sign but no leading plus, so "+45" is cut to "45" first. The
        // whole text must then be consumed: "45deg" stops at the "d" and is ignored, leaving the
        // rotation as it was.
        if (text.starts_with('+')) text.remove_prefix(1);
        float value = 0.0f;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // A non-finite angle would reach the stored state.
        if (!text.empty() && ec == std::errc{} && ptr == text.data() + text.size() && std::isfinite(value)) {
            write_plain(setter, p.plate_rotation, value);
        }
    }
}

}  // namespace gui
