/*
 * Draws the Options window from immediate-mode widgets that edit the visual settings and the
 * preferences in place. options_window lays out the frame and the tab column, then calls the
 * GENERAL or the AUDIO & MIDI page according to the stored tab index. The pages are built from
 * small row helpers that either report a click or write the field themselves. Preference rows
 * write the field first and then hand the whole struct to env.save, while the visual settings are
 * edited inside one with_write call. The MIDI hub is shared and is touched only under its mutex.
 */
#include "gui/shell/options.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <type_traits>
#include <variant>

#include <imgui.h>

#include "gui/context.h"
#include "midi_live/live_midi.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/response.h"
#include "gui_theme/theme.h"
#include "window/window.h"

namespace gui {
namespace {

// Centimetres in one inch. Stored sizes are divided by it for display, and inches coming from the
// user are multiplied by it.
constexpr float INCH = 2.54f;

// Maps channels of 0 to 255 onto ImGui's floats of 0 to 1, so 24 becomes about 0.094.
ImVec4 vec(Color32 c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; }

// The painter draws the text without telling ImGui's layout, so the full-width Dummy is what
// reserves the row. The cursor position has to be read before that Dummy, which moves it on.
void heading(Context& context, std::string_view text) {
    const auto& pal = gui_theme::palette();
    ImGui::Dummy({0.0f, 4.0f});
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 size = context.fonts().text_size({9.5f, PROPORTIONAL}, text);
    ImGui::Dummy({width, std::max(size.y, 10.0f)});
    Painter p = Painter::current(context);
    p.text(at, Align2::LEFT_TOP(), text, {9.5f, PROPORTIONAL}, pal.gold);
    // The rule fills the rest of the row at half its height, from 4 px past the measured text to 2
    // px short of the column's edge.
    const float y = at.y + std::max(size.y, 10.0f) * 0.5f;
    p.line_segment({at.x + size.x + 4.0f, y}, {at.x + width - 2.0f, y}, {1.0f, pal.gold.linear_multiply(0.25f)});
    ImGui::Dummy({0.0f, 2.0f});
}

// Takes a cell of 96 by 16 whatever the text's width, so the controls of successive rows line up.
// It ends with SameLine, so the row's control must be the next item drawn.
void row_label(Context& context, std::string_view text, const char* hover = nullptr) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const Response r = allocate_hover(context, {96.0f, 16.0f});
    Painter::current(context).text({at.x, at.y + 8.0f}, Align2::LEFT_CENTER(), text, {9.5f, PROPORTIONAL},
                                   gui_theme::palette().ink_dim);
    if (hover != nullptr) hover_text(context, r, hover);
    ImGui::SameLine();
}

// One button of a row; a null `hover` means no tooltip.
struct Choice {
    const char* text;
    const char* hover;
};

// A row of outline buttons; the clicked index, also for the current one.
template <std::size_t N>
std::optional<std::size_t> choices(Context& context, std::size_t current, const std::array<Choice, N>& list) {
    // A `current` of N or more matches no button, which is how callers show a stored value that is
    // not in the list.
    std::optional<std::size_t> clicked;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) ImGui::SameLine();
        ImGui::PushID(static_cast<int>(i));
        const Response r = outline_button(context, list[i].text, current == i, gui_theme::palette().gold);
        ImGui::PopID();
        if (list[i].hover != nullptr) hover_text(context, r, list[i].hover);
        if (r.clicked) clicked = i;
    }
    return clicked;
}

// A bool preference as two buttons: `off` first, then `on`.
void bool_row(Context& context, GuiState& state, const OptionsEnv& env, const char* label, bool& field, Choice off,
              Choice on) {
    // The label scopes the ids, since each of these rows numbers its two buttons 0 and 1.
    ImGui::PushID(label);
    row_label(context, label);
    // Index 1 stands for true, in both directions. A click on the button already chosen writes the
    // same value and saves again.
    if (const auto c = choices<2>(context, field ? 1 : 0, {off, on})) {
        field = *c == 1;
        env.save(state.prefs);
    }
    ImGui::PopID();
}

// The slider works in the shown unit while `cm` stays in centimetres, so the value and both ends
// are converted together: a maximum of 100 cm gives a range of about 7.9 to 39.4 in.
void size_row(Context& context, const char* label, float& cm, float max_cm, bool imperial, const char* hover) {
    ImGui::PushID(label);
    row_label(context, label);
    float shown = imperial ? cm / INCH : cm;
    const float lo = imperial ? 20.0f / INCH : 20.0f;
    const float hi = imperial ? max_cm / INCH : max_cm;
    // This text serves as the slider's format string. It holds the finished number and unit with
    // no percent sign, so ImGui prints it as it stands.
    const std::string text = size_text(cm, imperial) + (imperial ? " in" : " cm");
    ImGui::SetNextItemWidth(160.0f);
    // Written back only when the slider reports a change: converting to inches and back on each
    // pass could shift the stored centimetres by rounding. A slider at 20 in stores 50.8 cm.
    if (ImGui::SliderFloat("##size", &shown, lo, hi, text.c_str())) {
        cm = imperial ? static_cast<float>(static_cast<double>(shown) * static_cast<double>(INCH)) : shown;
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover);
    ImGui::PopID();
}

// `index` is both part of the button's id and the value stored on a click, so it must differ
// between tabs. The button is painted before the click is handled, so a newly chosen tab turns
// gold on the next pass.
void tab_button(Context& context, const char* text, std::uint8_t index, std::uint8_t& tab) {
    const auto& pal = gui_theme::palette();
    const bool chosen = tab == index;
    const Response r = interact(context, make_id("options_tab", index), {92.0f, 26.0f});
    Painter p = Painter::current(context);
    if (chosen) p.rect_filled(r.rect, 5.0f, pal.gold);
    p.rect_stroke(r.rect, 5.0f, {1.0f, chosen ? pal.gold : pal.border});
    p.text(r.rect.center(), Align2::CENTER_CENTER(), text, {9.0f, PROPORTIONAL},
           chosen ? Color32{24, 17, 6, 255} : pal.ink_dim);
    if (r.clicked) tab = index;
}

void left_column(Context& context, params::TesseluneParams& params) {
    // Read once, so both size rows of a pass use the same unit.
    const bool imperial = prefs::UNITS_IMPERIAL.load(std::memory_order_relaxed);
    // The whole column is drawn inside the callback, so the widgets read and edit the settings
    // through the one reference it provides.
    params.visual_settings.with_write([&](params::VisualSettings& v) {
        heading(context, "CYMATICS \u00B7 MATERIA");
        size_row(context, "Max sand", v.max_sand_size_cm, 100.0f, imperial,
                 "Upper limit of the Size slider (sand). Real studio plates reach ~40 cm (16 in).");
        size_row(context, "Max liquid", v.max_liquid_size_cm, 50.0f, imperial,
                 "Upper limit of the Size slider (liquid).");
        row_label(context, "Sand");
        ImGui::SetNextItemWidth(160.0f);
        ImGui::SliderFloat("##sand_amount", &v.sand_amount, 0.5f, 1.5f, "%.2f \u00D7");
        // IsItemHovered asks about the last item, so this must stay directly behind the slider.
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("Scales the self-adapting sand amount: the dose stays proportional to frequency; this "
                              "sets how generous the plate is.");
        }
        ImGui::Dummy({0.0f, 6.0f});
        row_label(context, "Multi-tone");
        if (const auto c = choices<2>(
                context, v.multi_tone_morph ? 1 : 0,
                {Choice{"PHYSICAL", "With multiple notes the partial energies add up as on a real plate: a stable "
                                    "figure."},
                 Choice{"MORPH", "Coherent interference between partials: the figure slowly wanders between "
                                 "competing patterns (aesthetic)."}})) {
            // Index 1 is MORPH; the assignment also runs for a click on the current choice and
            // then changes nothing.
            v.multi_tone_morph = *c == 1;
        }
        ImGui::Dummy({0.0f, 6.0f});
        heading(context, "LVMEN");
        row_label(context, "Style");
        if (const auto c = choices<2>(context, v.photo_mode ? 1 : 0,
                                      {Choice{"CLASSIC", nullptr}, Choice{"PHOTO", nullptr}})) {
            v.photo_mode = *c == 1;
        }
        ImGui::Dummy({0.0f, 6.0f});
    });
}

void right_column(Context& context, GuiState& state, const OptionsEnv& env) {
    // A reference to the live preferences, not a copy: env.save receives the whole struct, so each
    // field has to be written before the call.
    prefs::Prefs& p = state.prefs;
    heading(context, "APPEARANCE");
    bool_row(context, state, env, "Theme", p.theme_navy, {"AUREO", nullptr}, {"NAVY", nullptr});
    row_label(context, "Freq decimals",
              "How many decimals the oscillator FREQ readout shows \u2014 under the knob and in the DAW's parameter "
              "list (e.g. 275.82 Hz with 2).");
    // The setting counts from 1 and the buttons from 0: 2 decimals mark index 1, and a click on
    // index 2 stores 3. A stored 0 would wrap to a huge index and mark no button.
    if (const auto c = choices<3>(context, static_cast<std::size_t>(p.freq_decimals) - 1,
                                  {Choice{"1", nullptr}, Choice{"2", nullptr}, Choice{"3", nullptr}})) {
        p.freq_decimals = static_cast<std::uint8_t>(*c + 1);
        env.save(p);
    }
    // Checkbox returns true only in the pass that flips the value, so one click saves once.
    if (ImGui::Checkbox("Bench light breathes with the sound", &p.bench_pulse)) env.save(p);
    if (ImGui::Checkbox("Key info on hover (META)", &p.key_hover_info)) env.save(p);

    heading(context, "VOICES");
    bool_row(context, state, env, "Repeated notes", p.note_stack,
             {"RESTART", "Re-pressing a key restarts its voice from the attack (the classic behaviour)."},
             {"STACK", "Re-pressing a key lets the previous note finish its natural release \u2014 notes pile up "
                       "like on a real instrument."});
    bool_row(context, state, env, "Other keys' tails", p.note_choke,
             {"RING", "A new note lets the release tails of the other keys ring out (classic polyphony)."},
             {"CHOKE", "A new note fades out (20 ms) the release tails of the OTHER keys \u2014 held notes are "
                       "untouched. Each META key is its own world."});
    row_label(context, "Pitch wheel range",
              "How far the pitch wheel bends at full throw, in semitones up and down. It bends everything "
              "together: sound, scope and plate figure.");
    // The order must match the buttons below, because the clicked index picks the value from this
    // table.
    static constexpr std::array<std::uint8_t, 4> BENDS{2, 7, 12, 24};
    // Four is one past the last entry and means no match: a stored range of 5 leaves all four
    // buttons unmarked, and it is kept until one is clicked.
    std::size_t bend_index = 4;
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
    ImGui::Dummy({0.0f, 4.0f});
    row_label(context, "Preset transition");
    ImGui::SetNextItemWidth(160.0f);
    ImGui::SliderFloat("##preset_fade", &p.preset_fade_ms, 0.0f, 500.0f, "%.0f ms");
    // The slider changes the value on many passes of one drag. This test is true once, when an
    // edit has ended, so a drag is saved once and not on each pass.
    if (ImGui::IsItemDeactivatedAfterEdit()) env.save(p);

    heading(context, "DICE");
    bool_row(context, state, env, "Surprise", p.dice_forge,
             {"PICK", "The die loads a random preset from \u2605 VESPERA, the signed collection."},
             {"FORGE", "The die forges a brand-new preset: just-intonation ratios on 432 Hz, sensible binaural "
                       "beats, envelope archetypes. Save it if you love it."});

    heading(context, "CYMATICS");
    row_label(context, "Frame rate");
    if (const auto c = choices<2>(
            context, p.render_half_rate ? 1 : 0,
            {Choice{"60 FPS", "Full rate: the cymatics simulation renders on every frame."},
             Choice{"30 FPS", "Half rate for less capable GPUs (laptops with integrated graphics): the simulation "
                              "renders every other frame \u2014 cooler and quieter, same physics speed. The GUI "
                              "stays at full rate."}})) {
        // Index 1 is the 30 FPS button, which goes with a divider of 2; 60 FPS goes with 1.
        p.render_half_rate = *c == 1;
        // The window host reads the divider on its next tick, before the file is written.
        window::FRAME_DIVIDER.store(p.render_half_rate ? 2 : 1, std::memory_order_relaxed);
        env.save(p);
    }

    heading(context, "UNITS");
    bool_row(context, state, env, "Lengths", p.units_imperial, {"CM", nullptr}, {"IN", nullptr});

    heading(context, "LIBRARY");
    // Gathers both checkboxes into one save at the end of the group.
    bool library_changed = false;
    if (ImGui::Checkbox("Show Tesselune V1 presets", &p.show_v1_presets)) {
        // Which presets are listed has just changed, so the cached tree and categories no longer
        // fit and are dropped together. The thumbnail option below leaves them alone.
        state.preset_tree_cache.reset();
        state.preset_category_cache.reset();
        library_changed = true;
    }
    if (ImGui::Checkbox("Thumbnail in saved presets", &p.preset_thumbnails)) library_changed = true;
    if (library_changed) env.save(p);

    heading(context, "TOUR");
    if (outline_button(context, "REPLAY THE GUIDED TOUR", false, gui_theme::palette().gold).clicked) {
        // Puts the tour back to its first step with no time elapsed. The last time becomes now, so
        // the time since an earlier tour does not count. Clearing options_open takes effect on the
        // next pass, as this one is already being drawn.
        state.tour_elapsed = 0.0;
        state.tour_last_time = context.time();
        state.tour_step = 0;
        state.tour_mode = 0;
        state.options_open = false;
    }

    heading(context, "UPDATES");
    bool_row(context, state, env, "Daily check", p.update_check,
             {"OFF", "No automatic request, ever. You can still press CHECK NOW."}, {"ON", nullptr});
}

// Chooses text and colour by the alternative held in the status variant, and each branch sets
// `colour`. The last branch takes whatever the earlier ones do not name and reads its `text`: a
// new alternative without that member fails to compile, and one with it would be shown as a failed
// connection.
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
                // The name is optional, and without one the line reads "Connected to MIDI input."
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

}  // namespace

void options_audio_midi_page(Context& context, GuiState& state, const OptionsEnv& env) {
    // Guards the page as well as its tab: a stored tab index of 1 draws nothing outside the
    // standalone program.
    if (!env.standalone) return;
    const auto& pal = gui_theme::palette();
    prefs::Prefs& p = state.prefs;
    ImGui::Dummy({0.0f, 6.0f});
    heading(context, "AUDIO & MIDI");
    // Zero is the stored form of Auto in both tables. Their order must match the button texts
    // further down, since the clicked index picks the value.
    static constexpr std::array<std::uint32_t, 5> RATES{0, 44100, 48000, 88200, 96000};
    static constexpr std::array<std::uint32_t, 5> PERIODS{0, 128, 256, 512, 1024};
    // Gives the list's size for a value it lacks, which `choices` shows as no button chosen: a
    // rate of 22050 yields 5.
    const auto index_of = [](const auto& list, std::uint32_t v) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i] == v) return i;
        }
        return list.size();
    };
    // Both rows have an Auto button at index 0, so each row gets an id scope of its own.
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

    // The MIDI sources the hub sees (ALSA sequencer ports).
    std::vector<std::string> ports;
    // Stays empty without a hub, and the status lines further down are then skipped.
    std::optional<midi_live::MidiStatusSnapshot> snap;
    if (state.midi_hub != nullptr) {
        // Ports and status are taken under one lock, so they belong to the same moment. The lock
        // ends with this block and is not held while widgets are drawn.
        std::lock_guard lock(state.midi_hub->mutex);
        ports = state.midi_hub->hub.inputs();
        snap = state.midi_hub->hub.snapshot();
    }
    row_label(context, "MIDI in");
    ImGui::SetNextItemWidth(260.0f);
    bool midi_changed = false;
    // An empty name is the stored form of no input. Any other stored name is shown even when no
    // current port bears it, so a choice stays visible while its device is absent.
    const std::string shown = p.midi_input.empty() ? std::string("No MIDI input") : p.midi_input;
    if (ImGui::BeginCombo("##midi_in_combo", shown.c_str())) {
        if (ImGui::Selectable("No MIDI input", p.midi_input.empty())) {
            p.midi_input.clear();
            midi_changed = true;
        }
        for (const std::string& name : ports) {
            if (ImGui::Selectable(name.c_str(), name == p.midi_input)) {
                p.midi_input = name;
                midi_changed = true;
            }
        }
        ImGui::EndCombo();
    }
    // The change is applied after the combo has ended, under a fresh lock, and the name is then
    // saved even when there is no hub to apply it to.
    if (midi_changed) {
        if (state.midi_hub != nullptr) {
            std::lock_guard lock(state.midi_hub->mutex);
            state.midi_hub->hub.apply_selection(p.midi_input, true);
        }
        state.midi_last_refresh.reset();
        env.save(p);
    }
    // This snapshot was taken before a selection made in this pass was applied, so the status of
    // the new input shows from the next pass on.
    if (snap) {
        Color32 colour = pal.ink_dim;
        const std::string text = midi_status_text(*snap, colour);
        ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
        ImGui::TextUnformatted(text.c_str());
        ImGui::PopStyleColor();
        if (snap->dropped > 0) {
            ImGui::PushStyleColor(ImGuiCol_Text, vec(pal.orange));
            // The format needs exactly an unsigned long long, hence the cast whatever the
            // counter's own type.
            ImGui::Text("Recovered safely from %llu dropped MIDI event(s).",
                        static_cast<unsigned long long>(snap->dropped));
            ImGui::PopStyleColor();
        }
    }
    ImGui::PushStyleColor(ImGuiCol_Text, vec(pal.ink_dim.linear_multiply(0.8f)));
    ImGui::TextUnformatted("MIDI changes apply immediately. Audio changes apply after relaunch.");
    ImGui::PopStyleColor();
}

// Presence alone counts: a variable set to 0 also means standalone.
bool standalone_from_environment() { return std::getenv("TSL2_STANDALONE") != nullptr; }

// 40 cm gives "40", or "15.7" in inches, where 40 / 2.54 = 15.748 is rounded to one decimal.
std::string size_text(float cm, bool imperial) {
    char buf[32];
    if (imperial) {
        std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(cm / INCH));
        return buf;
    }
    // to_chars writes no terminating zero, so the string is cut at the returned end. The shortest
    // form of any float fits well within the 32 characters.
    const auto end = std::to_chars(buf, buf + sizeof buf, cm).ptr;
    return std::string(buf, end);
}

// Blanks and tabs around the number are dropped and all that is left must be the number: " 40 "
// gives 40, "16" in inches gives 40.64, and "40 cm" gives nothing.
std::optional<float> parse_size_text(std::string_view text, bool imperial) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end is compared too: "12,5"
    // stops at the comma and is refused. The range is not checked here; a negative number comes
    // back as parsed.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return static_cast<float>(imperial ? value * static_cast<double>(INCH) : value);
}

void options_general_page(Context& context, GuiState& state, params::TesseluneParams& params, const OptionsEnv& env) {
    // EndChild is due even when BeginChild returns false, so it stands outside this branch.
    // Columns(1) ends the two-column layout before the child closes.
    if (ImGui::BeginChild("##options_general", {0.0f, 0.0f})) {
        ImGui::Columns(2, "##options_general_columns", false);
        left_column(context, params);
        ImGui::NextColumn();
        right_column(context, state, env);
        ImGui::Columns(1);
    }
    ImGui::EndChild();
}

void options_window(Context& context, GuiState& state, params::TesseluneParams& params, const OptionsEnv& env) {
    if (!state.options_open) return;
    // Escape closes it in the same frame as an open SAVE PRESET window.
    if (context.key_pressed(Key::Escape)) {
        state.options_open = false;
        return;
    }
    // Must come before the first ImGui call below.
    context.make_current();
    const auto& pal = gui_theme::palette();
    const ImVec2 screen = context.screen_size();
    // At most 760 by 600. On a smaller screen 20 px stay free on each side once the window is
    // centred, so a width of 700 gives 660.
    const ImVec2 size{std::min(760.0f, screen.x - 40.0f), std::min(600.0f, screen.y - 40.0f)};
    ImGui::SetNextWindowPos({(screen.x - size.x) * 0.5f, (screen.y - size.y) * 0.5f});
    ImGui::SetNextWindowSize(size);
    // These styles are meant for the frame and title that Begin draws. They are popped right after
    // it, so the content keeps the outer style, and the pop counts must match: two variables and
    // three colours.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, vec({24, 19, 12, 255}));
    ImGui::PushStyleColor(ImGuiCol_Border, vec(pal.gold.linear_multiply(0.55f)));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(pal.gold));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {18.0f, 18.0f});
    bool open = true;
    // ImGui takes the window's id from the part after ### alone, so the title before it can change
    // without making a new window.
    const bool shown = ImGui::Begin("OPTIONS \u00B7 PR\u00C6FERENTIA###options_window", &open,
                                    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                        ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(3);
    if (shown) {
        ImGui::BeginGroup();
        ImGui::Dummy({96.0f, 2.0f});
        tab_button(context, "GENERAL", 0, state.options_tab);
        ImGui::Dummy({0.0f, 4.0f});
        // The indices are stored values and not positions: EXPORT is drawn second but is 2, and
        // AUDIO & MIDI is 1.
        tab_button(context, "EXPORT", 2, state.options_tab);
        if (env.standalone) {
            ImGui::Dummy({0.0f, 4.0f});
            tab_button(context, "AUDIO & MIDI", 1, state.options_tab);
        }
        ImGui::EndGroup();
        // A closed group counts as one item, so SameLine puts the page beside the whole tab column
        // and not beside its last button.
        ImGui::SameLine(0.0f, 12.0f);
        ImGui::BeginGroup();
        // Read after the tab buttons, so a click shows the new page in the same pass.
        if (state.options_tab == 0) options_general_page(context, state, params, env);
        if (state.options_tab == 1) options_audio_midi_page(context, state, env);
        ImGui::EndGroup();
    }
    // End pairs with Begin even when Begin returned false and the content was skipped.
    ImGui::End();
    // Only clears the flag: copying `open` into it would reopen a window that the tour button
    // closed in this pass.
    if (!open) state.options_open = false;
}

}  // namespace gui
