/*
 * Draws the Options window in immediate mode: options_window opens it, lays out the tab buttons
 * and, in the same frame, hands control to the page whose number is in state.options_tab. Controls
 * edit their values in place. Preferences live in state.prefs and are written through env.save
 * when something changes, while the left column of the general page edits the visual settings
 * through with_write and does not call save. The audio and MIDI page works from device lists
 * cached in the state and reaches the shared MIDI hub under its mutex, for short stretches, so a
 * choice, a refresh and the status line are separate locked steps. The small helpers at the top
 * lay out text and rows; most reserve room with an ImGui item and then paint at the position read
 * beforehand.
 */
#include "gui/options/options.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <type_traits>
#include <variant>

#include <imgui.h>
#include <imgui_internal.h>

#include "framework/audio_devices.h"
#include "gui/context.h"
#include "gui/memory.h"
#include "gui/top_bar/top_bar.h"
#include "gui/options/export_tab.h"
#include "gui/options/update_status.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/drawer_slider.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/response.h"
#include "gui_theme/theme.h"
#include "midi_live/live_midi.h"
#include "midi_live/standalone_midi.h"
#include "window/window.h"

namespace gui {
namespace {

// Centimetres in an inch. Sizes are stored in centimetres whatever the unit shown, and are
// converted for display and on entry: 40 cm is shown as 15.7 in.
constexpr float INCH = 2.54f;
// Used on top of a gold fill (a chosen tab, the button of a newer version), where the palette's
// gold text would not be readable.
constexpr Color32 TEXT_ON_GOLD = gui_theme::DARK_INK;
// One width for the labels made by row_label, so the controls of successive rows start at the same
// x.
constexpr float ROW_LABEL_WIDTH = 96.0f;

constexpr std::string_view UPDATES_HELP =
    "Once a day Tesselune asks the update server whether a newer version exists. The request carries only the "
    "product and its version, the operating system and the processor architecture \u2014 nothing about your "
    "projects or your playing. CHECK NOW always works, even with the daily check off.";

// One line of text at `size` points, laid out as an item.
void text_item(Context& context, std::string_view text, float size, Color32 colour) {
    const FontId font{size, PROPORTIONAL};
    // Read before Dummy, which moves the cursor on. Dummy reserves the room in the layout and the
    // text is then painted into it.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(context.fonts().text_size(font, text));
    Painter::current(context).text(at, Align2::LEFT_TOP(), text, font, colour);
}

// One line of text centred on the height of the buttons beside it.
void row_text(Context& context, std::string_view text, float size, Color32 colour) {
    const FontId font{size, PROPORTIONAL};
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 extent = context.fonts().text_size(font, text);
    // At least as tall as a framed button: a 12-point line beside 20-point buttons gets a 20-point
    // item with its middle at 10, and a taller text keeps its own height.
    const float height = std::max(extent.y, ImGui::GetFrameHeight());
    ImGui::Dummy({extent.x, height});
    Painter::current(context).text({at.x, at.y + height * 0.5f}, Align2::LEFT_CENTER(), text, font, colour);
}

// Text that wraps at the right edge of the current column.
void wrapped_text(Context& context, std::string_view text, float size, Color32 colour) {
    ImGui::PushFont(context.fonts().font({size, PROPORTIONAL}));
    ImGui::PushStyleColor(ImGuiCol_Text, colour.to_vec4());
    // To ImGui a wrap position of 0 means the right end of the window or column, so the text
    // follows the column's width.
    ImGui::PushTextWrapPos(0.0f);
    // Passing both ends means the view needs no terminating zero, and the unformatted call leaves
    // a "%" in the text as it is.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// Looks at the last item submitted, so it has to be called straight after its widget. A null text
// shows nothing, and the "%s" keeps percent signs in the help literal.
void tooltip_on_item(const char* hover) {
    if (hover != nullptr && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover);
}

// The left part of a row. It reserves a fixed width and ends with SameLine, so whatever the caller
// submits next becomes the control on the same line; a caller that submits nothing would pull the
// next row up.
void row_label(Context& context, std::string_view text, const char* hover = nullptr) {
    // As tall as the controls that follow, so the label sits on their middle.
    const float height = std::max(16.0f, ImGui::GetFrameHeight());
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // A real item and not just paint, because the hover text below needs its response.
    const Response r = allocate_hover(context, {ROW_LABEL_WIDTH, height});
    Painter::current(context).text({at.x, at.y + height * 0.5f}, Align2::LEFT_CENTER(), text, {9.5f, PROPORTIONAL},
                                   gui_theme::palette().ink_dim);
    if (hover != nullptr) hover_text(context, r, hover);
    ImGui::SameLine();
}

// Both pointers are borrowed and must outlive the call that draws the row; string literals do. A
// null hover means the button has no help text.
struct Choice {
    const char* text;
    const char* hover;
};

// A row of outline buttons; the clicked index, also for the current one.
template <std::size_t N>
std::optional<std::size_t> choices(Context& context, std::size_t current, const std::array<Choice, N>& list) {
    std::optional<std::size_t> clicked;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) ImGui::SameLine();
        // The index keeps the buttons of one row apart. Rows repeat the same indices, so a caller
        // whose button texts also occur in another row pushes an id of its own around the call.
        ImGui::PushID(static_cast<int>(i));
        // A `current` that matches no index lights no button. Callers rely on this for a stored
        // value that is not among the choices: they pass the list's size.
        const Response r = outline_button(context, list[i].text, current == i, gui_theme::palette().gold);
        ImGui::PopID();
        if (list[i].hover != nullptr) hover_text(context, r, list[i].hover);
        if (r.clicked) clicked = i;
    }
    return clicked;
}

// A bool preference as two buttons, in the given order.
void bool_row(Context& context, GuiState& state, const OptionsEnv& env, const char* label, bool& field,
              Choice first, bool first_value, Choice second) {
    // Separates this row from the others, which also number their two buttons 0 and 1.
    ImGui::PushID(label);
    row_label(context, label);
    // The lit button is found by comparing with first_value, so either order works. With
    // first_value false, a field of true lights button 1; a click on button 0 stores false and a
    // click on button 1 stores true. Clicking the lit button stores the same value and saves
    // again.
    if (const auto c = choices<2>(context, field == first_value ? 0 : 1, {first, second})) {
        field = *c == 0 ? first_value : !first_value;
        env.save(state.prefs);
    }
    ImGui::PopID();
}

// A zero-width item, so ImGui adds its usual item spacing to the points given here.
void space(float points) { ImGui::Dummy({0.0f, points}); }

// The shortest decimal form with at most `decimals` decimals.
std::string trimmed_decimal(float value, int decimals) {
    char buf[32];
    // snprintf cuts a number too long for the buffer and still terminates it.
    std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(value));
    std::string s = buf;
    // Zeros are stripped only behind a decimal point, so "100" keeps its own. With two decimals
    // 1.5 gives "1.50" and then "1.5", and 1 gives "1.00", then "1.", then "1".
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    // A small negative value rounds to "-0.00" and is stripped to "-0"; the sign is dropped here.
    if (s == "-0") s = "0";
    return s;
}

// ImGui reads a slider's text as a format; a literal percent sign must be doubled.
std::string as_format(std::string_view text) {
    // "50%" becomes "50%%", which the slider prints as "50%" again.
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// The size slider. Ctrl+click types a value instead; the
// text is read when the field is left (Enter or focus elsewhere), and text
// that is not a number leaves the size as it was.
void size_slider(Context& context, float& cm, float max_cm, bool imperial, const char* hover) {
    // The state of a typed entry, kept between frames in the context's temporary memory. Its
    // presence under typing_id is what switches size_slider from the slider to the text field, and
    // removing it switches back.
    struct Typing {
        std::string text;
        bool focused = false;
    };
    // Built from the current id stack, so two sliders have separate entries only because their
    // callers push different ids around them.
    const ImGuiID typing_id = ImGui::GetID("##size_typing");
    if (Typing* typing = context.memory().get_temp<Typing>(typing_id)) {
        char buf[64];
        // At most 63 bytes are copied, which leaves room for the terminating zero that the text
        // field needs.
        const std::size_t n = std::min(typing->text.size(), sizeof buf - 1);
        typing->text.copy(buf, n);
        buf[n] = '\0';
        // Focus is asked for until the field has been active once. Asking after that would take
        // the keyboard back when the user leaves.
        if (!typing->focused) ImGui::SetKeyboardFocusHere();
        ImGui::SetNextItemWidth(160.0f);
        ImGui::InputText("##size_text", buf, sizeof buf, ImGuiInputTextFlags_AutoSelectAll);
        typing->text = buf;
        // `focused` records that the field has been active. Without it, a frame before the focus
        // arrives would look like the user leaving, and the entry would end at once.
        if (ImGui::IsItemActive()) typing->focused = true;
        if (typing->focused && !ImGui::IsItemActive()) {
            // The typed number is in the unit on display; parse_size_text returns centimetres, and
            // the clamp is in centimetres too. "60" typed in inches is 152.4 cm and ends at 100
            // for the sand limit.
            if (const auto typed = parse_size_text(typing->text, imperial)) cm = std::clamp(*typed, 20.0f, max_cm);
            // `typing` points into the memory entry removed here, so it must not be used after
            // this line.
            context.memory().remove<Typing>(typing_id);
        }
        return;
    }
    // The slider runs on a copy in the display unit, with its ends converted alike: 20 to 100 cm
    // becomes about 7.87 to 39.37 in.
    float shown = imperial ? cm / INCH : cm;
    const float lo = imperial ? 20.0f / INCH : 20.0f;
    const float hi = imperial ? max_cm / INCH : max_cm;
    // The finished text serves as the slider's format. It holds no conversion, so ImGui prints it
    // as it stands and the slider shows the same digits as size_text.
    const std::string text = as_format(size_text(cm, imperial) + (imperial ? " in" : " cm"));
    const float before = cm;
    ImGui::SetNextItemWidth(160.0f);
    // NoInput turns off ImGui's own Ctrl+click entry, which would otherwise compete with the text
    // field above.
    if (ImGui::SliderFloat("##size", &shown, lo, hi, text.c_str(), ImGuiSliderFlags_NoInput)) {
        // Written back only when the slider reports an edit, so an untouched size does not drift
        // through repeated conversion to inches and back.
        cm = imperial ? static_cast<float>(static_cast<double>(shown) * static_cast<double>(INCH)) : shown;
    }
    tooltip_on_item(hover);
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left) && ImGui::GetIO().KeyCtrl) {
        // The click that starts typing does not move the slider.
        cm = before;
        // Releases the slider, which became active with this same click; otherwise it would go on
        // holding the mouse and keep the keyboard focus from the field.
        ImGui::ClearActiveID();
        // The field opens with the current size as a bare number, without its unit, because
        // parse_size_text refuses trailing text. It appears in the next frame.
        context.memory().insert_temp(typing_id, Typing{size_text(cm, imperial), false});
        context.hold_typing();
    }
}

// A slider whose typed entry (Ctrl+click) is held to its range; the
// toolkit's clamp lets "nan" through, so a value that is not finite is
// taken back.
template <typename Slider>
void typed_within(float& value, Slider&& slider) {
    // Copied before the slider runs, because the slider writes through the same reference.
    const float before = value;
    slider();
    if (!std::isfinite(value)) value = before;
}

// The whole column runs inside one with_write callback, and its controls change the settings
// directly through `v`. The row callbacks capture by reference, which holds because
// physical_param_row runs them before it returns.
void left_column(Context& context, params::TesseluneParams& params) {
    // Read once for the column; a change of unit shows from the next frame.
    const bool imperial = prefs::UNITS_IMPERIAL.load(std::memory_order_relaxed);
    const SeeThroughGrab see_through;
    params.visual_settings.with_write([&](params::VisualSettings& v) {
        pref_heading(context, "CYMATICS \u00B7 MATERIA");
        space(2.0f);
        // size_slider uses fixed ids, so this id and the one of the next row keep the two sliders,
        // and their typed entries, apart.
        ImGui::PushID("max_sand");
        physical_param_row(context, "Max sand", [&] {
            size_slider(context, v.max_sand_size_cm, 100.0f, imperial,
                        "Upper limit of the Size slider (sand). Real studio plates reach ~40 cm (16 in).");
        });
        ImGui::PopID();
        ImGui::PushID("max_liquid");
        physical_param_row(context, "Max liquid", [&] {
            size_slider(context, v.max_liquid_size_cm, 50.0f, imperial, "Upper limit of the Size slider (liquid).");
        });
        ImGui::PopID();
        physical_param_row(context, "Sand", [&] {
            ImGui::SetNextItemWidth(160.0f);
            // Formatted here so that trailing zeros are dropped: 1.20 reads "1.2 ×" and 1.00 reads
            // "1 ×".
            const std::string text = as_format(trimmed_decimal(v.sand_amount, 2) + " \u00D7");
            typed_within(v.sand_amount, [&] {
                ImGui::SliderFloat("##sand_amount", &v.sand_amount, 0.5f, 1.5f, text.c_str(),
                                   ImGuiSliderFlags_AlwaysClamp);
            });
            tooltip_on_item("Scales the self-adapting sand amount: the dose stays proportional to frequency; this "
                            "sets how generous the plate is.");
        });
        space(6.0f);
        physical_param_row(context, "Multi-tone", [&] {
            if (const auto c = choices<2>(
                    context, v.multi_tone_morph ? 1 : 0,
                    {Choice{"PHYSICAL", "With multiple notes the partial energies add up as on a real plate: a "
                                        "stable figure."},
                     Choice{"MORPH", "Coherent interference between partials: the figure slowly wanders between "
                                     "competing patterns (aesthetic)."}})) {
                // Set from the button's index and not toggled, so a click on the lit button
                // changes nothing.
                v.multi_tone_morph = *c == 1;
            }
        });
        space(6.0f);
        pref_heading(context, "LVMEN");
        space(2.0f);
        physical_param_row(context, "Style", [&] {
            if (const auto c = choices<2>(context, v.photo_mode ? 1 : 0,
                                          {Choice{"CLASSIC", nullptr}, Choice{"PHOTO", nullptr}})) {
                v.photo_mode = *c == 1;
            }
        });
        space(6.0f);
    });
}

// The filled gold button of a newer version.
bool whats_new_button(Context& context, const std::string& version) {
    const auto& pal = gui_theme::palette();
    const std::string text = "WHAT'S NEW IN " + version;
    const FontId font{10.5f, PROPORTIONAL};
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const ImVec2 size = context.fonts().text_size(font, text);
    // The button grows with the version text: its width is the text plus the frame padding on both
    // sides. The id is fixed, so it stays the same when the version changes.
    const Response r = interact(context, make_id("options_whats_new"), {size.x + 2.0f * pad.x, size.y + 2.0f * pad.y});
    Painter p = Painter::current(context);
    // Painted after interact, whose response supplies the rectangle; the order of the calls puts
    // the text over the fill.
    p.rect_filled(r.rect, 4.0f, pal.gold);
    p.rect_stroke(r.rect, 4.0f, {1.0f, pal.gold});
    p.text(r.rect.center(), Align2::CENTER_CENTER(), text, font, TEXT_ON_GOLD);
    hover_text(context, r, "Opens the release page in your browser.");
    return r.clicked;
}

// Shows the state of the update check and, below it, the offer of a newer version. All that
// follows the status row depends on one snapshot, and the function returns early when there is
// nothing newer.
void updates_section(Context& context, GuiState& state, const OptionsEnv& env) {
    prefs::Prefs& p = state.prefs;
    const auto& pal = gui_theme::palette();
    pref_heading_info(context, "UPDATES", UPDATES_HELP);
    bool_row(context, state, env, "Daily check", p.update_check, {"ON", nullptr}, true,
             {"OFF", "No automatic request, ever. You can still press CHECK NOW."});
    // Held for the whole section, so the status line, the button and the version shown agree even
    // if a check ends meanwhile. `latest` below refers into it.
    const updates::Snapshot snap = env.update_snapshot();
    space(2.0f);
    row_text(context, update_status_line(snap), 9.5f, pal.ink_dim);
    // While a check runs the button is left out, and a repaint is requested every 0.4 s so that
    // the result appears without any mouse or key input.
    if (snap.phase == updates::Phase::Checking) {
        context.request_repaint_after(0.4);
    } else {
        ImGui::SameLine();
        if (outline_button(context, "CHECK NOW", false, pal.gold).clicked) env.check_now();
    }
    // A finished check can also report the version that is already running, or an older one;
    // neither brings up the offer.
    if (!snap.latest || !updates::is_newer(snap.latest->version, PROGRAM_VERSION)) return;
    const updates::Latest& latest = *snap.latest;
    space(2.0f);
    if (whats_new_button(context, latest.version)) {
        // Falls back to the general release page when the update data gives no address of its own.
        open_https_link(context, latest.url.empty() ? RELEASE_PAGE : std::string_view(latest.url));
    }
    if (!latest.installer_url.empty()) {
        ImGui::SameLine();
        const Response r = outline_button(context, "DOWNLOAD FOR LINUX", false, pal.gold);
        hover_text(context, r, "Direct download of the installer for this system.");
        if (r.clicked) open_https_link(context, latest.installer_url);
    }
    // The cut counts characters, not bytes, so notes with accents or dashes are not broken in the
    // middle of one.
    if (!latest.notes.empty()) wrapped_text(context, first_characters(latest.notes, 300), 9.0f, pal.ink);
}

// `changed` is set but not cleared here, so several boxes can share one flag; a caller that reuses
// it for another decision resets it first.
void checkbox(const char* label, bool& value, const char* hover, bool& changed) {
    if (ImGui::Checkbox(label, &value)) changed = true;
    tooltip_on_item(hover);
}

// The preferences column. A control stores its value as soon as it is used, but save runs only on
// a change, since this code is executed for every frame drawn. The transition slider waits longer
// and saves when the edit ends, not at each step of the drag.
void right_column(Context& context, GuiState& state, const OptionsEnv& env) {
    prefs::Prefs& p = state.prefs;
    space(6.0f);
    pref_heading(context, "APPEARANCE");
    bool_row(context, state, env, "Theme", p.theme_navy, {"AUREO", nullptr}, false, {"NAVY", nullptr});
    row_label(context, "Freq decimals",
              "How many decimals the oscillator FREQ readout shows \u2014 under the knob and in the DAW's parameter "
              "list (e.g. 275.82 Hz with 2).");
    // Decimals 1 to 3 map to buttons 0 to 2: a stored 2 lights index 1, and a click on index 2
    // stores 3. A stored 0 wraps to a huge index and lights none.
    if (const auto c = choices<3>(context, static_cast<std::size_t>(p.freq_decimals) - 1,
                                  {Choice{"1", nullptr}, Choice{"2", nullptr}, Choice{"3", nullptr}})) {
        p.freq_decimals = static_cast<std::uint8_t>(*c + 1);
        env.save(p);
    }
    bool changed = false;
    checkbox("Bench light breathes with the sound", p.bench_pulse,
             "The lamp glow behind the plate follows the sound energy. Off = still light.", changed);
    if (changed) env.save(p);
    // Cleared so that a click on the box above does not save a second time below.
    changed = false;
    checkbox("Key info on hover (META)", p.key_hover_info,
             "In META mode, hovering a key of the on-screen keyboard shows its note, effective frequencies and "
             "active oscillators in the genome strip above the keys.",
             changed);
    if (changed) env.save(p);

    space(6.0f);
    pref_heading(context, "VOICES");
    bool_row(context, state, env, "Repeated notes", p.note_stack,
             {"STACK", "Re-pressing a key lets the previous note finish its natural release \u2014 notes pile up "
                       "like on a real instrument."},
             true, {"RESTART", "Re-pressing a key restarts its voice from the attack (the classic behaviour)."});
    bool_row(context, state, env, "Other keys' tails", p.note_choke,
             {"RING", "A new note lets the release tails of the other keys ring out (classic polyphony)."}, false,
             {"CHOKE", "A new note fades out (20 ms) the release tails of the OTHER keys \u2014 held notes are "
                       "untouched. Each META key is its own world."});
    row_label(context, "Pitch wheel range",
              "How far the pitch wheel bends at full throw, in semitones up and down. It bends everything "
              "together: sound, scope and plate figure.");
    // In the order of the buttons below, since the clicked index is looked up here; a change to
    // one list must be made in the other.
    static constexpr std::array<std::uint8_t, 4> BENDS{2, 7, 12, 24};
    // Starts one past the end, meaning no button. A stored range of 5 matches no entry, lights
    // nothing, and stays stored until a button is clicked.
    std::size_t bend_index = BENDS.size();
    for (std::size_t i = 0; i < BENDS.size(); ++i) {
        if (BENDS[i] == p.bend_range) bend_index = i;
    }
    if (const auto c = choices<4>(context, bend_index,
                                  {Choice{"\u00B12", "\u00B12 semitones: the standard of every keyboard."},
                                   Choice{"\u00B17", "\u00B17 semitones: a fifth, for guitar-style bends."},
                                   Choice{"\u00B112", "\u00B11 octave."},
                                   Choice{"\u00B124", "\u00B12 octaves: dive bombs."}})) {
        p.bend_range = BENDS[*c];
        env.save(p);
    }
    space(4.0f);
    row_label(context, "Preset transition");
    ImGui::SetNextItemWidth(160.0f);
    // This slider keeps ImGui's own Ctrl+click entry, so its result goes through typed_within as
    // well as the clamp flag.
    typed_within(p.preset_fade_ms, [&] {
        ImGui::SliderFloat("##preset_fade", &p.preset_fade_ms, 0.0f, 500.0f, "%.0f ms", ImGuiSliderFlags_AlwaysClamp);
    });
    tooltip_on_item("Short crossfade when switching presets: the sound fades out, the new preset lands in silence, "
                    "the sound fades back in. 0 = instant (classic).");
    // Written once the drag ends or the typed entry loses focus.
    if (ImGui::IsItemDeactivatedAfterEdit()) env.save(p);

    space(6.0f);
    pref_heading(context, "DICE");
    bool_row(context, state, env, "Surprise", p.dice_forge,
             {"PICK", "The die loads a random preset from \u2605 VESPERA, the signed collection."}, false,
             {"FORGE", "The die forges a brand-new preset: just-intonation ratios on 432 Hz, sensible binaural "
                       "beats, envelope archetypes. Save it if you love it."});

    space(6.0f);
    pref_heading(context, "CYMATICS");
    row_label(context, "Frame rate");
    if (const auto c = choices<2>(
            context, p.render_half_rate ? 1 : 0,
            {Choice{"60 FPS", "Full rate: the cymatics simulation renders on every frame."},
             Choice{"30 FPS", "Half rate for less capable GPUs (laptops with integrated graphics): the simulation "
                              "renders every other frame \u2014 cooler and quieter, same physics speed. The GUI "
                              "stays at full rate."}})) {
        // The divider published below is 2 for half rate and 1 for full rate.
        p.render_half_rate = *c == 1;
        // The window host reads the divider on its next tick, before the file is written.
        window::FRAME_DIVIDER.store(p.render_half_rate ? 2 : 1, std::memory_order_relaxed);
        env.save(p);
    }

    space(6.0f);
    pref_heading_info(context, "UNITS",
                      "Chooses the unit for the PHYSICAL lengths of MATERIA \u2014 plate and vessel size, thickness, "
                      "depth. The scientific quantities (density in kg/m\u00B3, tension in N/m, viscosity in "
                      "mPa\u00B7s) stay in SI units either way: their imperial forms are obscure even to people who "
                      "think in inches.");
    bool_row(context, state, env, "Lengths", p.units_imperial, {"CM", nullptr}, false, {"IN", nullptr});

    space(6.0f);
    pref_heading_info(context, "LIBRARY",
                      "Everything above this point travels with the project and with the presets. These LIBRARY "
                      "settings do not: they live in preferences.json, on this machine only.");
    space(2.0f);
    bool library_changed = false;
    // Kept apart from library_changed because this box has a second effect, on the preset caches;
    // it then joins the common flag, so the section saves once.
    bool v1_changed = false;
    checkbox("Show Tesselune V1 presets", p.show_v1_presets,
             "Also lists Tesselune V1 .tlj files (V1 chip): translated on the fly when loaded. Re-saving turns them "
             "into V2 presets.",
             v1_changed);
    if (v1_changed) {
        // Both caches may hold lists made under the old setting. Dropping them makes the change
        // show without a restart.
        state.preset_tree_cache.reset();
        state.preset_category_cache.reset();
        library_changed = true;
    }
    checkbox("Thumbnail in saved presets", p.preset_thumbnails,
             "Embeds a 64\u00D764 thumbnail of the canvas into the .tsl2 file at save time (a few KB).",
             library_changed);
    if (library_changed) env.save(p);

    space(6.0f);
    pref_heading(context, "TOUR");
    space(2.0f);
    const Response tour = outline_button(context, "REPLAY THE GUIDED TOUR", false, gui_theme::palette().gold);
    hover_text(context, tour,
               "Five spotlight steps: the lever and the drone, the mirror, back to keys, the keyboard of worlds, the "
               "library. Interactive \u2014 the tour waits for your gesture (or NEXT does it for you).");
    // Puts the tour back at its first step with no time elapsed, and takes the present as its last
    // time so the pause since an earlier run is not counted. Options closes because it would
    // otherwise bring itself to the front each frame.
    if (tour.clicked) {
        state.tour_elapsed = 0.0;
        state.tour_last_time = context.time();
        state.tour_step = 0;
        state.tour_mode = 0;
        state.options_open = false;
    }

    space(6.0f);
    updates_section(context, state, env);
}

// Returns the sentence and sets `colour` in the same branch, so the two cannot disagree. The visit
// is resolved by type at compile time: the last branch takes whichever alternative is left and
// reads its `text`, so a new status without that member will not compile until it gets its own
// branch.
std::string midi_status_text(const midi_live::MidiStatusSnapshot& snap, Color32& colour) {
    const auto& pal = gui_theme::palette();
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, midi_live::MidiStatus::NoInput>) {
                colour = pal.ink_dim;
                return "MIDI input is off.";
            } else if constexpr (std::is_same_v<T, midi_live::MidiStatus::Connected>) {
                colour = pal.cyan;
                // Uses a general name when the snapshot carries no name for the connection.
                return "Connected to " + snap.connected.value_or("MIDI input") + ".";
            } else if constexpr (std::is_same_v<T, midi_live::MidiStatus::Waiting>) {
                colour = pal.orange;
                return "Waiting for " + snap.selected + " \u2014 reconnecting automatically.";
            } else {
                colour = pal.red;
                return "MIDI connection failed: " + v.text;
            }
        },
        snap.status.value);
}

// Reopens the chosen input at once; the start-up selection no longer applies.
void apply_midi_choice(GuiState& state) {
    {
        // The hub must exist; the callers check that. The inner block ends the lock before
        // refresh_live_midi, which takes the same mutex again on this thread and would otherwise
        // block on itself.
        const std::lock_guard lock(state.midi_hub->mutex);
        state.midi_hub->hub.mark_started();
        state.midi_hub->hub.apply_selection(state.prefs.midi_input, true);
    }
    // With no time of a last refresh, and with the force flag, the one-second limit does not delay
    // the new choice.
    state.midi_last_refresh.reset();
    refresh_live_midi(state, true);
}

bool small_button(Context& context, const char* text, const char* hover) {
    ImGui::PushFont(context.fonts().font({8.0f, PROPORTIONAL}));
    const bool clicked = ImGui::SmallButton(text);
    // Popped before the tooltip, so the small font applies to the button and not to its help text.
    ImGui::PopFont();
    tooltip_on_item(hover);
    return clicked;
}

}  // namespace

// Gathers outputs, inputs and MIDI ports in that order, which the page's structured binding and
// the std::get<2> in refresh_live_midi_at depend on. If the MIDI ports cannot be listed, their
// list is empty and the audio names are still returned.
DeviceLists enumerate_audio_devices() {
    framework::AudioDeviceNames audio = framework::list_audio_devices();
    std::vector<std::string> ports;
    if (auto names = midi_live::make_system_backend()->input_names()) ports = std::move(*names);
    return {std::move(audio.outputs), std::move(audio.inputs), std::move(ports)};
}

// Cuts UTF-8 text after `count` code points, always in front of a byte that starts one. For "aéb"
// and 2, the bytes of "é" count once, the third start is at byte 3, and the first 3 bytes are
// returned. Shorter text comes back whole. The result is a view into `text` and lives no longer
// than it does.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte that does not continue a sequence starts a character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count) return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

// A heading's text in the bright gold, struck twice half a point apart: the
// thin 9.5-point strokes peak near 3.3:1 on the window's fill in the plain
// gold, and under 4.5:1 in the bright gold struck once.
void heading_text(Context& context, ImVec2 at, Align2 align, std::string_view text) {
    // This function only paints; its callers reserve the room and measure the text with the same
    // 9.5-point font, so a change of size has to be made in them as well.
    const FontId font{9.5f, PROPORTIONAL};
    Painter p = Painter::current(context);
    const Color32 colour = gui_theme::palette().gold_bright;
    p.text(at, align, text, font, colour);
    p.text({at.x + 0.5f, at.y}, align, text, font, colour);
}

void pref_heading_row(Context& context, std::string_view text) {
    const auto& pal = gui_theme::palette();
    const ImVec2 text_at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(context.fonts().text_size({9.5f, PROPORTIONAL}, text));
    heading_text(context, text_at, Align2::LEFT_TOP(), text);
    ImGui::SameLine();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // What is left of the line after the heading; a heading wider than its column would make it
    // negative, hence the floor of 0.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
    ImGui::Dummy({width, 10.0f});
    const float y = at.y + 5.0f;
    // The rule starts 4 points in and stops 2 points short, so it has a length only beyond 6: a
    // width of 50 gives a line of 44.
    if (width > 6.0f) {
        Painter::current(context).line_segment({at.x + 4.0f, y}, {at.x + width - 2.0f, y},
                                               {1.0f, pal.gold.linear_multiply(0.25f)});
    }
}

void pref_heading(Context& context, std::string_view text) {
    space(4.0f);
    pref_heading_row(context, text);
    space(2.0f);
}

void pref_heading_info(Context& context, std::string_view text, std::string_view help) {
    space(4.0f);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    constexpr float DOT = 18.0f;
    // The help dot at the right end first, then the heading in what is left,
    // centred on the dot's height.
    ImGui::SetCursorScreenPos({start.x + width - DOT, start.y});
    // The heading text sets the id, so the help dots of different headings do not share one. The
    // copy supplies the terminating zero that a view may lack.
    ImGui::PushID(std::string(text).c_str());
    info_dot(context, help);
    ImGui::PopID();
    const FontId font{9.5f, PROPORTIONAL};
    const ImVec2 size = context.fonts().text_size(font, text);
    const float y = start.y + DOT * 0.5f;
    const auto& pal = gui_theme::palette();
    Painter p = Painter::current(context);
    heading_text(context, {start.x, y}, Align2::LEFT_CENTER(), text);
    const float line_left = start.x + size.x + ImGui::GetStyle().ItemSpacing.x + 4.0f;
    // Ends the rule short of the dot: with a width of 300 and an item spacing of 8 the dot starts
    // at 282 and the rule stops at 272.
    const float line_right = start.x + width - DOT - ImGui::GetStyle().ItemSpacing.x - 2.0f;
    // In a narrow column, or with a long heading, the ends cross and the rule is left out.
    if (line_right > line_left) p.line_segment({line_left, y}, {line_right, y}, {1.0f, pal.gold.linear_multiply(0.25f)});
    // The dot was placed by hand, so the cursor goes back to the start and one item reserves the
    // row's full height; the next control then starts below both the heading and the dot.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy({width - DOT, DOT});
    space(2.0f);
}

// A row with a narrower label than row_label's. The control is run once, before the function
// returns, so callbacks may capture locals by reference; it must not be empty, as calling an empty
// std::function throws.
void physical_param_row(Context& context, std::string_view label, const std::function<void()>& control) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy({54.0f, 16.0f});
    Painter::current(context).text({at.x, at.y + 8.0f}, Align2::LEFT_CENTER(), label, {9.5f, PROPORTIONAL},
                                   gui_theme::palette().ink_dim);
    ImGui::SameLine();
    control();
}

bool options_tab_button(Context& context, std::string_view text, bool chosen, Color32 chosen_text) {
    const auto& pal = gui_theme::palette();
    // The id comes from the text, so two tabs need different texts. The function only reports the
    // click; the caller keeps the chosen tab.
    const Response r = interact(context, make_id(std::string("options_tab_") + std::string(text)), {92.0f, 26.0f});
    Painter p = Painter::current(context);
    if (chosen) p.rect_filled(r.rect, 5.0f, pal.gold);
    p.rect_stroke(r.rect, 5.0f, {1.0f, chosen ? pal.gold : pal.border});
    p.text(r.rect.center(), Align2::CENTER_CENTER(), text, {9.0f, PROPORTIONAL}, chosen ? chosen_text : pal.ink_dim);
    return r.clicked;
}

// A drop-down over device names in which the empty string stands for the none entry. It edits
// `name` in place and returns true when an entry is picked, even the current one; saving and
// applying are left to the caller. A stored name that is missing from the list, such as an
// unplugged device, stays shown and is kept until another entry is picked.
bool device_combo(Context& context, std::string_view combo_id, std::string_view label, std::string& name,
                  const std::vector<std::string>& names, std::string_view none_text) {
    const std::string id(combo_id);
    ImGui::PushID(id.c_str());
    row_label(context, label);
    ImGui::SetNextItemWidth(180.0f);
    bool changed = false;
    const std::string none(none_text);
    const std::string shown = name.empty() ? none : name;
    if (ImGui::BeginCombo(("##" + id).c_str(), shown.c_str())) {
        // Above the Options window, which is brought to the front every frame.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        if (ImGui::Selectable(none.c_str(), name.empty())) {
            name.clear();
            changed = true;
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Devices can share a name, and the index keeps their entries apart. Entries with the
            // stored name are all marked as selected, since only the name is stored.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(names[i].c_str(), names[i] == name)) {
                name = names[i];
                changed = true;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::PopID();
    return changed;
}

// Takes the time from the steady clock and leaves the work to refresh_live_midi_at, which accepts
// any time point. Does nothing when standalone MIDI is not enabled, even if forced.
void refresh_live_midi(GuiState& state, bool force) {
    if (!midi_live::standalone_midi_enabled()) return;
    refresh_live_midi_at(state, force, std::chrono::steady_clock::now());
}

void refresh_live_midi_at(GuiState& state, bool force, std::chrono::steady_clock::time_point now) {
    if (!force && state.midi_last_refresh) {
        const auto last = *state.midi_last_refresh;
        // A `now` before the last refresh counts as no time passed, so it is held back too and no
        // negative duration arises.
        const auto passed = now > last ? now - last : std::chrono::steady_clock::duration::zero();
        if (passed < std::chrono::seconds(1)) return;
    }
    // Stamped before the outcome is known, so a refresh that fails also waits out its second
    // before the next try.
    state.midi_last_refresh = now;
    if (state.midi_hub == nullptr) return;
    // Declared outside the block so that the lock covers the hub call alone; the cached list is
    // updated after it is released.
    std::expected<std::vector<std::string>, std::string> names;
    {
        const std::lock_guard lock(state.midi_hub->mutex);
        names = state.midi_hub->hub.refresh();
    }
    // On failure the earlier port names stay. If the page has not filled the lists yet, the names
    // are dropped, and its first enumeration supplies them.
    if (names && state.midi_device_lists) std::get<2>(*state.midi_device_lists) = std::move(*names);
}

void options_audio_midi_page(Context& context, GuiState& state, const OptionsEnv& env) {
    // The page stays empty outside standalone mode, even if options_tab still holds its number.
    if (!env.standalone) return;
    const auto& pal = gui_theme::palette();
    prefs::Prefs& p = state.prefs;
    space(6.0f);
    pref_heading(context, "AUDIO & MIDI");
    // Enumerated when the page first needs the lists, then reused in later frames; Rescan replaces
    // them.
    if (!state.midi_device_lists) state.midi_device_lists = env.enumerate_devices();
    // A copy, not references: a MIDI choice or a Rescan below changes the cached lists while these
    // names are still in scope.
    const auto [outputs, inputs, ports] = *state.midi_device_lists;

    // 0 is the Auto choice. The entries of both arrays stand in the order of their buttons, since
    // the clicked index is looked up in them.
    static constexpr std::array<std::uint32_t, 5> RATES{0, 44100, 48000, 88200, 96000};
    static constexpr std::array<std::uint32_t, 5> PERIODS{0, 128, 256, 512, 1024};
    const auto index_of = [](const auto& list, std::uint32_t v) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i] == v) return i;
        }
        // A value outside the list yields the list's size, so no button lights and the stored
        // number is kept until a click.
        return list.size();
    };
    // Both rows have an "Auto" button at index 0; the pushed ids keep them apart.
    ImGui::PushID("rate");
    row_label(context, "Sample rate");
    if (const auto c = choices<5>(context, index_of(RATES, p.audio_sample_rate),
                                  {Choice{"Auto", nullptr}, Choice{"44.1k", nullptr}, Choice{"48k", nullptr},
                                   Choice{"88.2k", nullptr}, Choice{"96k", nullptr}})) {
        p.audio_sample_rate = RATES[*c];
        env.save(p);
    }
    ImGui::PopID();
    ImGui::PushID("period");
    row_label(context, "Buffer");
    if (const auto c = choices<5>(context, index_of(PERIODS, p.audio_period),
                                  {Choice{"Auto", nullptr}, Choice{"128", nullptr}, Choice{"256", nullptr},
                                   Choice{"512", nullptr}, Choice{"1024", nullptr}})) {
        p.audio_period = PERIODS[*c];
        env.save(p);
    }
    ImGui::PopID();

    const bool output_changed =
        device_combo(context, "audio_out_combo", "Output", p.audio_output, outputs, "System default");
    const bool input_changed = device_combo(context, "audio_in_combo", "Input", p.audio_input, inputs, "System default");
    const bool midi_changed = device_combo(context, "midi_in_combo", "MIDI in", p.midi_input, ports, "No MIDI input");
    // A new MIDI input is applied at once if there is a hub, and saved in any case. The else
    // branch keeps it to one save in a frame, because save writes all the preferences.
    if (midi_changed) {
        if (state.midi_hub != nullptr) apply_midi_choice(state);
        env.save(p);
    } else if (output_changed || input_changed) {
        env.save(p);
    }

    if (state.midi_hub != nullptr) {
        midi_live::MidiStatusSnapshot snap;
        {
            // The status is copied under the lock and drawn after its release, so painting does
            // not hold up other users of the hub.
            const std::lock_guard lock(state.midi_hub->mutex);
            snap = state.midi_hub->hub.snapshot();
        }
        Color32 colour = pal.ink_dim;
        const std::string status = midi_status_text(snap, colour);
        text_item(context, status, 8.5f, colour);
        ImGui::SameLine();
        const bool reconnect = small_button(context, "Reconnect", "Close and reopen the selected MIDI input");
        ImGui::SameLine();
        const bool rescan = small_button(context, "Rescan", "Refresh audio and MIDI device lists");
        if (snap.dropped > 0) {
            text_item(context, "Recovered safely from " + std::to_string(snap.dropped) + " dropped MIDI event(s).",
                      8.0f, pal.orange);
        }
        // Ports are stored by name, so two with the same name cannot be told apart; this line says
        // so when the chosen name occurs at least twice.
        if (!p.midi_input.empty() && std::ranges::count(ports, p.midi_input) >= 2) {
            text_item(context, "Multiple MIDI ports share this name; the first match is used.", 8.0f, pal.orange);
        }
        // The clicks are acted on after the status has been drawn, so the lines above all describe
        // the same snapshot.
        if (reconnect) apply_midi_choice(state);
        if (rescan) {
            // Reads the audio and MIDI names anew, then forces a hub refresh, which puts its own
            // port names in the third list if it succeeds.
            state.midi_device_lists = env.enumerate_devices();
            state.midi_last_refresh.reset();
            refresh_live_midi(state, true);
        }
    }
    text_item(context, "MIDI changes apply immediately. Audio changes apply after relaunch.", 8.0f,
              pal.ink_dim.linear_multiply(0.8f));
}

// Only the variable's presence counts: set to "0" or to nothing, it still means standalone.
bool standalone_from_environment() { return std::getenv("TSL2_STANDALONE") != nullptr; }

// The size as a bare number. Inches are rounded to one decimal, so 100 cm gives "39.4";
// centimetres take the shortest digits that read back as the same float, so 40 gives "40".
std::string size_text(float cm, bool imperial) {
    char buf[32];
    if (imperial) {
        std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(cm / INCH));
        return buf;
    }
    // to_chars writes no terminating zero, so the string is built from the end it returns.
    const auto end = std::to_chars(buf, buf + sizeof buf, cm).ptr;
    return std::string(buf, end);
}

// Accepts a number with blanks around it and returns centimetres: "16" in inches gives 40.64. The
// whole text must be used up, so "40 cm" and "12,5" are refused, as is an empty text. "nan" and
// "inf" do parse and are refused by the finite check. The range is not checked here: "-5" is
// returned, and size_slider clamps it.
std::optional<float> parse_size_text(std::string_view text, bool imperial) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return static_cast<float>(imperial ? value * static_cast<double>(INCH) : value);
}

void options_general_page(Context& context, GuiState& state, params::TesseluneParams& params, const OptionsEnv& env) {
    if (ImGui::BeginChild("##options_general", {0.0f, 0.0f})) {
        ImGui::Columns(2, "##options_general_columns", false);
        left_column(context, params);
        ImGui::NextColumn();
        right_column(context, state, env);
        // Back to a single column before the child window ends.
        ImGui::Columns(1);
    }
    // ImGui requires EndChild even when BeginChild returned false, hence its place outside the
    // condition.
    ImGui::EndChild();
}

void options_window(Context& context, GuiState& state, const Rect& rect, float t, bool& open,
                    params::TesseluneParams& params, const OptionsEnv& env) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    // The window slides up as `t` goes from 0 to 1: 14 points low at 0, 7 at 0.5, in place at 1.
    // The clamp keeps an overshooting `t` from lifting it past `rect`.
    const float drop = 14.0f * (1.0f - std::clamp(t, 0.0f, 1.0f));
    const Rect r{{rect.min.x, rect.min.y + drop}, {rect.max.x, rect.max.y + drop}};
    Painter::current(context).shadow(r, 10.0f, Shadow{{0.0f, 8.0f}, 40.0f, 2.0f, Color32::from_black_alpha(160)});
    // Set on each call, so the window follows `rect` and the slide; the flags below stop the user
    // from moving or resizing it.
    ImGui::SetNextWindowPos(r.min);
    ImGui::SetNextWindowSize(r.size());
    // The palette's widget fill: the brown of the default palette, the navy
    // palette's own blue.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, pal.bg_widget.to_vec4());
    ImGui::PushStyleColor(ImGuiCol_Border, pal.gold.linear_multiply(0.55f).to_vec4());
    ImGui::PushStyleColor(ImGuiCol_Text, pal.gold.to_vec4());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {18.0f, 18.0f});
    // The title's font is the one current at Begin; the content goes back to
    // the base font. Each font is popped on the draw list it was pushed on.
    ImFont* const base_font = ImGui::GetFont();
    ImGui::PushFont(context.fonts().font({11.0f, PROPORTIONAL}));
    // The part after "###" alone forms the window's id, so the visible title can change without
    // making it another window. The close button writes false to `open`.
    const bool shown = ImGui::Begin("OPTIONS \u00B7 PR\u00C6FERENTIA###options_window", &open,
                                    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                        ImGuiWindowFlags_NoSavedSettings);
    ImGui::PushFont(base_font);
    // Begin has already taken the colours, rounding and padding for this window. Popping them here
    // keeps them off the content and the child windows; the counts must match the pushes above.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(3);
    // Over the veil and the panels, whichever was clicked last; the open
    // popups (help texts, device lists) stay above it.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    // Raised in the order they were opened, so a popup opened from another ends above it. An
    // entry's window can still be null before its first Begin.
    for (const ImGuiPopupData& popup : ImGui::GetCurrentContext()->OpenPopupStack) {
        if (popup.Window != nullptr) ImGui::BringWindowToDisplayFront(popup.Window);
    }
    if (shown) {
        // Read before the tabs take any room, so the separator spans the full height of the page.
        const float page_height = ImGui::GetContentRegionAvail().y;
        ImGui::BeginGroup();
        ImGui::Dummy({96.0f, 2.0f});
        // The tab numbers do not follow the order on screen: 0 is general, 2 export and 1 audio
        // and MIDI, matching the switch below. A click changes the number before the switch runs,
        // so the new page is drawn in this frame.
        if (options_tab_button(context, "GENERAL", state.options_tab == 0, TEXT_ON_GOLD)) state.options_tab = 0;
        space(4.0f);
        if (options_tab_button(context, "EXPORT", state.options_tab == 2, TEXT_ON_GOLD)) state.options_tab = 2;
        if (env.standalone) {
            space(4.0f);
            if (options_tab_button(context, "AUDIO & MIDI", state.options_tab == 1, TEXT_ON_GOLD)) {
                state.options_tab = 1;
            }
        }
        ImGui::EndGroup();
        // The separator between the tabs and the page.
        ImGui::SameLine(0.0f, 6.0f);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Dummy({1.0f, page_height});
        ImGui::GetWindowDrawList()->AddLine(at, {at.x, at.y + page_height}, ImGui::GetColorU32(ImGuiCol_Separator));
        ImGui::SameLine(0.0f, 6.0f);
        ImGui::BeginGroup();
        switch (state.options_tab) {
            case 0: options_general_page(context, state, params, env); break;
            case 1: options_audio_midi_page(context, state, env); break;
            case 2:
                // The export settings' own scroll area, keeping the page's full size.
                ImGui::BeginChild("##options_export", {0.0f, 0.0f});
                render_export_tab(context, state, env);
                ImGui::EndChild();
                break;
            // An unknown tab number leaves the page area empty.
            default: break;
        }
        ImGui::EndGroup();
    }
    // Undoes the base font inside the window; the title's font, pushed before Begin, is popped
    // after End. End runs even when Begin returned false, as ImGui requires.
    ImGui::PopFont();
    ImGui::End();
    ImGui::PopFont();
}

}  // namespace gui
