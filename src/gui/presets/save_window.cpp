/*
 * Draws the window a preset is saved from and carries the save out. While it is open, each pass
 * lays a veil over the editor, works out file name, folder and target from the fields, and draws
 * them. A save is first checked for what can be refused; then the state is copied into a payload
 * which a worker writes, reporting through the mailboxes. The folder list also marks a window
 * already set up: it is filled on the first pass and reset on closing, so the folder is
 * preselected once per opening.
 */
#include "gui/presets/save_window.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/state/gui_state.h"
#include "gui/state/mailboxes.h"
#include "gui/widgets/buttons.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"
#include "liquid_plateau/liquid_lab.h"
#include "ovp/sync.h"
#include "paths/file_guards.h"
#include "paths/paths.h"
#include "prefs/prefs.h"
#include "preset/host_snapshot_base.h"
#include "preset/save.h"

namespace gui {

namespace fs = std::filesystem;

namespace {

// Compared one by one, because std::isspace is undefined for negative values, which the bytes of
// UTF-8 text can have as char.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && is_space(s[a])) ++a;
    while (b > a && is_space(s[b - 1])) --b;
    return std::string(s.substr(a, b - a));
}

bool blank(const std::string& s) { return trim(s).empty(); }

// One level or the stem: trimmed, separators made "-", outer dots dropped, trimmed again.
std::string sanitise(std::string_view part, bool slash_too) {
    // With slash_too, " ..Bass/Lead. " becomes "..Bass/Lead.", then "..Bass-Lead." and at last
    // "Bass-Lead". A part made of dots alone ends up empty, which the callers treat as no name.
    std::string s = trim(part);
    for (char& c : s)
        if (c == ':' || c == '\\' || (slash_too && c == '/')) c = '-';
    std::size_t a = 0, b = s.size();
    while (a < b && s[a] == '.') ++a;
    while (b > a && s[b - 1] == '.') --b;
    // Dropping the dots can bare new spaces: ". Pad ." leaves " Pad ", and this second trim makes
    // it "Pad".
    return trim(std::string_view(s).substr(a, b - a));
}

// Lets an ImGui text field edit a std::string of any length. When the text outgrows the buffer the
// string is resized, and Buf must be set again because the resize may have moved its storage.
int resize_callback(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = s->data();
    }
    return 0;
}

bool text_field(const char* id, std::string& s, float width, const char* hint = nullptr, int rows = 1) {
    ImGui::SetNextItemWidth(width);
    const ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize;
    // The size given to ImGui is capacity() + 1, since the string keeps room for its terminator
    // beyond its capacity; the callback takes over from there.
    if (rows > 1)
        return ImGui::InputTextMultiline(id, s.data(), s.capacity() + 1,
                                         {width, ImGui::GetTextLineHeight() * static_cast<float>(rows) + 8.0f}, flags,
                                         resize_callback, &s);
    if (hint) return ImGui::InputTextWithHint(id, hint, s.data(), s.capacity() + 1, flags, resize_callback, &s);
    return ImGui::InputText(id, s.data(), s.capacity() + 1, flags, resize_callback, &s);
}

ImVec4 colour(Color32 c) { return ImGui::ColorConvertU32ToFloat4(IM_COL32(c.r, c.g, c.b, c.a)); }

void row_label(Context& context, const char* text) {
    const auto& pal = gui_theme::palette();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The dummy reserves 64 x 16 pixels while the painter draws the text at its middle height, so
    // the fields after the labels line up in one column.
    ImGui::Dummy({64.0f, 16.0f});
    Painter::current(context).text({at.x, at.y + 8.0f}, Align2::LEFT_CENTER(), text, {9.0f, PROPORTIONAL}, pal.ink_dim);
    ImGui::SameLine();
}

void small_text(Context& context, std::string_view text, float size, Color32 c, bool italic = false) {
    (void)italic;  // the proportional family has no italic face here
    ImGui::PushFont(context.fonts().font({size, PROPORTIONAL}));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(c));
    // A wrap position of 0 breaks the lines at the window's right edge.
    ImGui::PushTextWrapPos(0.0f);
    // Start and end are both passed because a string_view need not end in a null byte; a percent
    // sign in an error message is shown as it is.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void raise_with_children(ImGuiWindow* root) {
    ImGui::BringWindowToDisplayFront(root);
    const ImVector<ImGuiWindow*> windows = GImGui->Windows;  // a copy: raising reorders the list
    for (ImGuiWindow* w : windows) {
        // The children come after their root and in the order of the list, so they stay above it
        // and keep their order among themselves.
        if (w != root && w->RootWindow == root) ImGui::BringWindowToDisplayFront(w);
    }
}

// Depth first, a folder before what it holds: "Pads", then "Pads/Warm", then the next folder
// beside "Pads".
void walk(const preset::FolderNode& node, const std::string& prefix, std::vector<std::string>& out) {
    for (const auto& child : node.children) {
        const std::string entry = prefix.empty() ? child.name : prefix + "/" + child.name;
        out.push_back(entry);
        walk(child, entry, out);
    }
}

}  // namespace

std::string save_folder_of(const std::string& new_folder, const std::string& chosen) {
    // A typed folder wins over the chosen one; spaces alone count as nothing typed.
    if (blank(new_folder)) return chosen;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= new_folder.size()) {
        // Without a further slash the part runs to the end, and start then moves past the size,
        // which ends the loop.
        const std::size_t slash = std::min(new_folder.find('/', start), new_folder.size());
        std::string part = sanitise(std::string_view(new_folder).substr(start, slash - start), false);
        // Empty parts are skipped and a third level is dropped: "Pads// Warm /Old" gives
        // "Pads/Warm".
        if (!part.empty() && parts.size() < 2) parts.push_back(std::move(part));
        start = slash + 1;
    }
    // Text was typed but no usable name is left, as with "/": that means the Presets folder
    // itself, not the folder chosen before.
    if (parts.empty()) return {};
    return parts.size() == 1 ? parts[0] : parts[0] + "/" + parts[1];
}

// Here a slash becomes a dash as well, so a name cannot add a folder level: "Bass/Lead" gives
// "Bass-Lead".
std::string save_file_stem(const std::string& name) { return sanitise(name, true); }

std::vector<std::string> split_tags(const std::string& tags) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= tags.size()) {
        // Cut at the commas, trimmed, empty pieces left out: "bass, ,dark," gives "bass" and
        // "dark". A tag typed twice is kept twice.
        const std::size_t comma = std::min(tags.find(',', start), tags.size());
        std::string tag = trim(std::string_view(tags).substr(start, comma - start));
        if (!tag.empty()) out.push_back(std::move(tag));
        start = comma + 1;
    }
    return out;
}

// The last level names the category: "Pads/Warm" gives "Warm", and an empty folder gives an empty
// category.
std::string save_category(const std::string& folder) {
    const std::size_t slash = folder.rfind('/');
    return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

fs::path save_target(const fs::path& presets, const std::string& folder, const std::string& stem) {
    const fs::path dir = folder.empty() ? presets : presets / fs::path(folder);
    // The suffix is appended instead of replacing an extension, so "Pad 1.5" is saved as "Pad
    // 1.5.tsl2".
    return dir / (stem + ".tsl2");
}

std::string library_save_folder(const std::string& key) {
    // A key framed by middle dots is a label of the list and not a folder, so the save goes to the
    // Presets folder.
    if (key.starts_with("\u00b7 ") && key.ends_with(" \u00b7")) return {};
    const fs::path path(key);
    // Absolute keys, and below those with a "." or ".." level, also fall back to the Presets
    // folder: joined to its path they could name a place outside it.
    if (path.empty() || path.has_root_path()) return {};
    for (const fs::path& part : path) {
        if (part == "." || part == "..") return {};
    }
    return key;
}

namespace {

// The loaded preset's folder relative to the Presets folder, "/" between
// levels ("" for the Presets folder itself); none outside it.
std::optional<std::string> folder_in_presets(const std::optional<fs::path>& loaded, const fs::path& presets) {
    if (!loaded) return std::nullopt;
    // Both paths are resolved first, so a Presets folder reached through a symbolic link still
    // compares equal. The weak form accepts a path whose last levels do not exist.
    const fs::path parent = fs::weakly_canonical(loaded->parent_path());
    const fs::path root = fs::weakly_canonical(presets);
    std::error_code ec;
    const fs::path rel = fs::relative(parent, root, ec);
    if (ec || rel.empty()) return std::nullopt;
    const std::string text = rel.generic_string();
    if (text == ".") return std::string();
    // The test includes the slash, so a folder whose name merely starts with two dots is not taken
    // for one outside.
    if (text == ".." || text.starts_with("../")) return std::nullopt;
    std::string out = text;
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

bool is_package_folder(const std::string& folder) { return folder.starts_with(ovp::INSTALLED_FOLDER_PREFIX); }

// The name a preset is saved under is the user's from then on: a preset
// made from a package's one starts with it.
void remember_author(GuiState& state, const std::string& author) {
    // An empty author leaves the remembered name alone, and an unchanged one saves the file write.
    if (author.empty() || author == state.prefs.author) return;
    state.prefs.author = author;
    prefs::save(state.prefs);
}

}  // namespace

std::string preselected_save_folder(const std::optional<fs::path>& loaded, const fs::path& presets) {
    const std::optional<std::string> folder = folder_in_presets(loaded, presets);
    if (!folder) return {};
    // A package's folder is the package's: a preset made from one of its
    // presets goes to the user's own folder of the same name.
    if (is_package_folder(*folder)) {
        // Everything after the first slash is kept, so a preset in the package's "Pads/Warm"
        // preselects "Pads/Warm" among the user's folders. One at the package's top level gives
        // the Presets folder.
        const std::size_t slash = folder->find('/');
        return slash == std::string::npos ? std::string() : folder->substr(slash + 1);
    }
    return *folder;
}

// Also false when nothing is loaded or when the file lies outside the Presets folder.
bool is_package_preset(const std::optional<fs::path>& loaded, const fs::path& presets) {
    const std::optional<std::string> folder = folder_in_presets(loaded, presets);
    return folder && is_package_folder(*folder);
}

std::vector<std::string> save_folder_entries(const preset::FolderNode& root) {
    std::vector<std::string> out;
    walk(root, "", out);
    return out;
}

std::optional<std::string> save_refusal(const fs::path& presets, const std::string& folder, const std::string& stem) {
    const fs::path dir = folder.empty() ? presets : presets / fs::path(folder);
    // The nearest folder that exists: the rest of the way is made in it.
    fs::path existing = dir;
    std::error_code ec;
    // symlink_status looks at the link and not its target, so a dangling link stops the climb and
    // is then refused as not a directory. The other two conditions end the loop at the root.
    while (!fs::exists(fs::symlink_status(existing, ec)) && existing.has_relative_path() &&
           existing != existing.parent_path()) {
        existing = existing.parent_path();
    }
    const auto failed = [](int why) { return std::string("Save preset failed: ") + std::strerror(why); };
    // The limit on name length belongs to the file system, so it is asked of the folder the save
    // would go into, or of Presets when what was found is not a directory.
    const std::size_t longest = paths::name_max(fs::is_directory(existing, ec) ? existing : presets);
    for (const fs::path& part : fs::path(folder)) {
        if (part.native().size() > longest) return failed(ENAMETOOLONG);
    }
    // The suffix counts too: with a limit of 255 bytes, the stem may have 250.
    if ((stem + ".tsl2").size() > longest) return failed(ENAMETOOLONG);
    if (!fs::is_directory(existing, ec)) return failed(ENOTDIR);
    // Passing this check is no promise: the disk can still fill or the folder change before the
    // worker writes, and write_saved_preset then reports it.
    if (const int why = paths::folder_write_error(existing)) return failed(why);
    return std::nullopt;
}

std::optional<SavePayload> prepare_save(const GuiState& state, const params::TesseluneParams& params,
                                        const fs::path& presets) {
    // The file name is worked out from the typed name again here; when nothing usable is left
    // there is no payload and nothing is saved.
    const std::string stem = save_file_stem(state.save_name);
    if (stem.empty()) return std::nullopt;
    const std::string folder = save_folder_of(state.save_new_folder, state.save_folder);
    // The values follow the field order of SavePayload, so a new field there must be matched here.
    // The engine is cloned inside with_read, and the empty braces stand for the metadata filled in
    // below.
    SavePayload p{params.state.with_read([](const audio::state::TesseluneState& s) { return s.clone(); }),
                  params.visual_settings.read(),
                  preset::host_snapshot_base(params),
                  folder.empty() ? presets : presets / fs::path(folder),
                  save_target(presets, folder, stem),
                  {},
                  liquid_plateau::to_json()};
    preset::ViewSnapshot view;
    view.yaw = state.view_yaw;
    view.pitch = state.view_pitch;
    view.zoom = state.view_zoom;
    view.roll = state.view_roll;
    view.lissajous_mode = state.view_lissajous;
    view.conus = state.view_conus;
    p.host.view = view;
    // The metadata keeps the name as typed apart from outer spaces: "Bass/Lead" stays so here
    // while the file is called "Bass-Lead.tsl2".
    p.meta.name = trim(state.save_name);
    p.meta.author = trim(state.save_author);
    p.meta.category = save_category(folder);
    p.meta.tags = split_tags(state.save_tags);
    p.meta.description = trim(state.save_description);
    return p;
}

// Runs on a worker, or on the editor thread when none could be started. It works from the payload
// alone, so the window's fields may change meanwhile.
bool write_saved_preset(const SavePayload& p, Mailboxes& mailboxes) {
    std::error_code ec;
    fs::create_directories(p.folder, ec);  // a failure shows as the writer's error
    const auto saved = preset::save(p.engine, p.visual, p.host, p.liquid_lab, p.path, p.meta);
    if (!saved) {
        std::fprintf(stderr, "Save preset failed: %s\n", saved.error().c_str());
        // The window has closed: a failure found only now is told by a toast.
        mailboxes.preset_save_failed.put("Save preset failed: " + saved.error());
        return false;
    }
    mailboxes.preset_just_saved.put(p.path);
    return true;
}

void render_save_window(Context& context, GuiState& state, const std::shared_ptr<params::TesseluneParams>& params) {
    if (!state.save_open) return;
    context.make_current();
    const auto& pal = gui_theme::palette();
    const ImVec2 screen = context.screen_size();
    // The dimmed editor behind the window: a layer of its own between the
    // editor and the window.
    ImGui::SetNextWindowPos({0.0f, 0.0f});
    ImGui::SetNextWindowSize(screen);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    // The veil takes the clicks outside the window, so the editor behind
    // stays untouched, and hides the buttons from the rest of the pass: the
    // window keeps its focus and the field being typed in (which would take
    // a held button for a selection drag), as a dialog does.
    ImGui::Begin("##save_preset_veil", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    // False while the pointer is over the save window, which lies in front; its own buttons and
    // fields therefore still get their clicks.
    if (ImGui::IsWindowHovered()) {
        ImGuiIO& io = ImGui::GetIO();
        for (int b = 0; b < IM_ARRAYSIZE(io.MouseDown); ++b) {
            io.MouseDown[b] = false;
            io.MouseClicked[b] = false;
            io.MouseDoubleClicked[b] = false;
            io.MouseReleased[b] = false;
        }
    }
    ImGuiWindow* const veil = ImGui::GetCurrentWindow();
    ImGui::PopStyleVar();
    Painter::current(context).rect_filled({{0.0f, 0.0f}, screen}, 0.0f, Color32::from_black_alpha(150));
    ImGui::End();
    // ImGui finds the hovered window by creation order, where a panel of
    // the editor made after the veil would come before it: the veil, then
    // the window with its children, are put in front on every pass.
    raise_with_children(veil);
    // Found by the same name that Begin uses below, so the two strings must change together. On
    // the first pass ever there is no such window yet and the step is skipped.
    if (ImGuiWindow* window = ImGui::FindWindowByName("SAVE PRESET###save_preset_window")) raise_with_children(window);
    const bool escape = context.key_pressed(Key::Escape);
    const bool is_return = context.key_pressed(Key::Enter);
    const std::optional<fs::path> presets = paths::product("Presets");
    // Read before the list is filled just below; afterwards nothing would show that this is the
    // opening pass, which sets the focus.
    const bool is_opening = !state.save_folder_list;

    if (!state.save_folder_list) {
        state.save_error.reset();
        state.save_folder.clear();
        const std::optional<std::string>& picked = state.library_by_category ? state.library_category : state.library_folder;
        // A pick in the library goes before the loaded preset's folder, even when the pick has no
        // key and so means the Presets folder.
        if (state.library_pick) {
            state.save_folder = picked ? library_save_folder(*picked) : std::string();
        } else if (state.loaded_preset && presets) {
            state.save_folder = preselected_save_folder(state.loaded_preset->first, *presets);
        }
        // Without a Presets folder the list is empty but set; left unset, this block would run on
        // each pass and clear the chosen folder and the error.
        state.save_folder_list = presets ? save_folder_entries(preset::scan_folders(false)) : std::vector<std::string>{};
    }

    // Worked out before the fields are drawn, so the warning, the button's label and the tooltip
    // show the text as it stood when the pass began.
    const std::string stem = save_file_stem(state.save_name);
    const std::string folder = save_folder_of(state.save_new_folder, state.save_folder);
    const std::optional<fs::path> target =
        presets ? std::optional<fs::path>(save_target(*presets, folder, stem)) : std::nullopt;
    std::error_code ec;
    // The error code keeps a failed lookup from throwing; it then counts as not existing and no
    // overwrite warning is shown.
    const bool exists = !stem.empty() && target && fs::exists(*target, ec);

    bool open = true;
    bool save_clicked = false;
    ImGui::SetNextWindowPos({screen.x * 0.5f, screen.y * 0.5f - 24.0f}, ImGuiCond_Always, {0.5f, 0.5f});
    // The width is 300 pixels of content plus 16 of padding on both sides; a height of 0 lets the
    // window grow with its rows, such as the warning.
    ImGui::SetNextWindowSize({300.0f + 32.0f, 0.0f}, ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {16.0f, 16.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(Color32::from_rgb(0x18, 0x13, 0x0C)));
    ImGui::PushStyleColor(ImGuiCol_Border, colour(pal.gold.linear_multiply(0.6f)));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(pal.gold));
    if (is_opening) ImGui::SetNextWindowFocus();
    const bool shown = ImGui::Begin("SAVE PRESET###save_preset_window", &open,
                                    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoMove);
    // The gold text colour was meant for Begin, which draws the title bar, and ends here. The
    // other two colours and the three style values are popped after End.
    ImGui::PopStyleColor();
    bool is_typing_description = false;
    bool is_window_focused = false;
    if (shown) {
        is_window_focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
        const auto& pal2 = gui_theme::palette();
        row_label(context, "Name");
        // Gives the keyboard to the next item, the name field, so typing can start at once.
        if (is_opening) ImGui::SetKeyboardFocusHere();
        text_field("##save_name", state.save_name, 214.0f);
        row_label(context, "Author");
        text_field("##save_author", state.save_author, 214.0f);
        row_label(context, "Folder");
        // Same order as in save_folder_of: a typed folder goes before the chosen one, so the
        // preview names the folder the save will use.
        const std::string preview = !blank(state.save_new_folder) ? "\u2795 " + state.save_new_folder
                                    : !state.save_folder.empty()    ? state.save_folder
                                                                    : std::string("\u00b7 Presets \u00b7 (root)");
        ImGui::SetNextItemWidth(222.0f);
        if (ImGui::BeginCombo("##save_folder_combo", preview.c_str())) {
            // The open list is a window of its own, and raising the veil and the save window on
            // this pass would leave it hidden behind them.
            ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindowRead());
            if (ImGui::Selectable("\u00b7 Presets \u00b7 (root)", state.save_folder.empty())) {
                // Cleared along with the choice, because a typed folder left standing would win
                // over the entry just picked.
                state.save_folder.clear();
                state.save_new_folder.clear();
            }
            for (const std::string& entry : *state.save_folder_list) {
                if (ImGui::Selectable(entry.c_str(), entry == state.save_folder)) {
                    state.save_folder = entry;
                    state.save_new_folder.clear();
                }
            }
            ImGui::EndCombo();
        }
        row_label(context, "\u2026or new");
        text_field("##save_new_folder", state.save_new_folder, 214.0f, "new folder (or Parent/Child)");
        row_label(context, "Tags");
        text_field("##save_tags", state.save_tags, 214.0f);
        row_label(context, "Description");
        text_field("##save_description", state.save_description, 214.0f, nullptr, 2);
        // Return makes a new line there rather than saving.
        is_typing_description = ImGui::GetActiveID() == ImGui::GetID("##save_description");
        ImGui::Dummy({0.0f, 8.0f});
        if (exists)
            small_text(context, "\u26a0 A preset with this name already exists here: saving will OVERWRITE it.", 8.5f,
                       pal2.orange);
        const Color32 accent = exists ? pal2.orange : pal2.gold;
        ImGui::PushStyleColor(ImGuiCol_Button, colour(accent));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour(accent));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour(accent));
        ImGui::PushStyleColor(ImGuiCol_Text, colour(gui_theme::DARK_INK));
        ImGui::PushStyleColor(ImGuiCol_Border, colour(accent));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
        ImGui::PushFont(context.fonts().font({10.5f, PROPORTIONAL}));
        // The part after ### is the button's id and is the same for both labels, so a press is not
        // lost when the label changes while the button is held.
        save_clicked = ImGui::Button(exists ? "OVERWRITE\u2026###save_button" : "SAVE###save_button");
        ImGui::PopFont();
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor(5);
        if (ImGui::IsItemHovered()) {
            if (target) ImGui::SetTooltip("Saves to %s", target->string().c_str());
            else ImGui::SetTooltip("Saves into the Presets folder");
        }
        ImGui::SameLine();
        // Clearing the flag here also keeps the save step below from running on this pass.
        if (outline_button(context, "CANCEL", false, pal2.bronze).clicked) state.save_open = false;
        ImGui::SameLine();
        small_text(context, "Comma-separated tags.", 8.0f, pal2.ink_dim);
        if (stem.empty()) small_text(context, "A name is required to save.", 8.0f, pal2.ink_dim, true);
        if (state.save_error) small_text(context, *state.save_error, 8.5f, pal2.red);
    }
    // ImGui wants End for every Begin, even when Begin returned false and the content was skipped;
    // the pops must match the pushes in number.
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);

    // Return saves as the button does, from anywhere in the window.
    if (is_return && is_window_focused && !is_typing_description) save_clicked = true;

    // The save step.
    if (save_clicked && presets && state.save_open && !stem.empty()) {
        // What can be refused is refused here, where the window can say why
        // and stay open with everything typed in it.
        state.save_error = save_refusal(*presets, folder, stem);
        if (state.save_error) {
            std::fprintf(stderr, "%s\n", state.save_error->c_str());
        } else if (auto payload = prepare_save(state, *params, *presets)) {
            remember_author(state, payload->meta.author);
            state.save_open = false;
            // Held by a shared pointer so that the payload is still there for the save on this
            // thread when the worker did not start.
            auto shared = std::make_shared<SavePayload>(std::move(*payload));
            const bool started = state.workers.start([shared, boxes = state.mailboxes] { write_saved_preset(*shared, *boxes); });
            // Without a worker the save runs here rather than being lost.
            if (!started) write_saved_preset(*shared, *state.mailboxes);
        }
    }
    // Closing.
    if (!open || escape) state.save_open = false;
    // Cancel, Escape, the title bar's close button and a finished save step all end here.
    // Resetting the list makes the next opening scan the folders and preselect afresh; name,
    // author, tags and description are left in place.
    if (!state.save_open) {
        state.save_folder_list.reset();
        state.save_new_folder.clear();
    }
}

}  // namespace gui
