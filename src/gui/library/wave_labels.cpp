/*
 * Works out what a wavetable is called, which library folder it belongs to and its place there, as
 * in "PADS · 3/12". wt_context_label sorts the oscillator's wavetable id with wt_category, lists
 * the folder with wt_folder_files and finds the stored file name in that list. The listing merges
 * the user and factory roots given by wt_sources and is kept in the GUI state until a label needs
 * another folder. A mutex guards the sources that a ScopedWtSources puts in place of the real
 * ones.
 */
#include "gui/library/wave_labels.h"

#include <algorithm>
#include <mutex>

#include "gui/library/text.h"
#include "gui/state/gui_state.h"
#include "paths/paths.h"
#include "record/utf8.h"

namespace gui {

namespace fs = std::filesystem;

namespace {

std::mutex sources_mutex;
std::optional<WtSources> test_sources;

bool is_basic(std::uint32_t id) { return id <= 3 || id == 8; }

// Inside `root` by whole components, after links are resolved.
std::optional<std::string> relative_inside(const fs::path& file, const std::optional<fs::path>& root) {
    if (!root) return std::nullopt;
    std::error_code ec;
    // weakly_canonical also accepts a path whose last parts don't exist yet; any error counts as
    // not inside.
    const fs::path r = fs::weakly_canonical(*root, ec);
    if (ec) return std::nullopt;
    const fs::path full = fs::weakly_canonical(file, ec);
    if (ec) return std::nullopt;
    const fs::path rel = full.lexically_relative(r);
    // An empty result means no relative path exists, and is tested before begin() is read. With
    // root "/w/User", the file "/w/User2/a.wav" gives "../User2/a.wav" and is refused, though its
    // text starts like the root's.
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return std::nullopt;
    // The root itself gives an empty string, which callers must tell apart from none.
    if (rel == ".") return std::string();
    return slash_text(rel.generic_string());
}

}  // namespace

WtSources wt_sources() {
    {
        std::lock_guard lock(sources_mutex);
        // Copied under the lock, so the caller's sources stay valid after the scope that set them
        // ends.
        if (test_sources) return *test_sources;
    }
    return WtSources{paths::wavetables_dir(), ovp::factory_wavetables_content(), ovp::in_place_setup()};
}

ScopedWtSources::ScopedWtSources(WtSources sources) {
    std::lock_guard lock(sources_mutex);
    test_sources = std::move(sources);
}

ScopedWtSources::~ScopedWtSources() {
    std::lock_guard lock(sources_mutex);
    // Clears the sources instead of bringing back earlier ones, so these scopes are not to be
    // nested.
    test_sources.reset();
}

std::string wavetable_display_name(std::uint32_t id, const audio::state::TesseluneState& engine) {
    switch (id) {
        case 0: return "SINE";
        case 1: return "SAW";
        case 2: return "SQUARE";
        case 3: return "TRIANGLE";
        case 8: return "NOISE";
        default: break;
    }
    // Ids 4 to 7 are the custom slots 0 to 3. An unnamed slot shows its id plus one: id 5 reads
    // "EMPTY 6".
    if (id >= 4 && id <= 7) {
        if (const auto& name = engine.custom_wavetable_names[id - 4]) return upper_full(*name);
        return "EMPTY " + std::to_string(id + 1);
    }
    return "?";
}

std::optional<fs::path> library_ref_path(std::string_view stored) {
    std::string_view text = stored;
    // A pack reference counts only when it names the factory wavetables package; other text is
    // taken as a relative path as it stands.
    if (const auto ref = ovp::parse_pack_ref(stored)) {
        if (ref->id != ovp::FACTORY_WAVETABLES_ID) return std::nullopt;
        text = ref->path;
    }
    fs::path path{std::string(text)};
    // Both tests are needed: on Windows "\a.wav" has a root directory but no drive, so it isn't
    // absolute.
    if (path.is_absolute() || path.has_root_directory()) return std::nullopt;
    for (const fs::path& part : path) {
        if (part == "..") return std::nullopt;
    }
    return path;
}

WtCategory wt_category(const audio::state::TesseluneState& engine, std::uint32_t id) {
    if (is_basic(id)) return {WtCategory::Kind::Basic, {}};
    if (id < 4 || id > 7) return {};
    const auto& stored = engine.custom_wavetable_paths[id - 4];
    if (!stored) return {};
    const auto path = library_ref_path(*stored);
    if (!path) return {};
    // "Pads/Soft.wav" gives the folder "Pads"; a file directly in the library gives an empty
    // folder, which still counts as one.
    return {WtCategory::Kind::Folder, path->parent_path()};
}

std::optional<std::string> wavetable_library_rel_path(const fs::path& file, const WtSources& sources) {
    if (auto rel = relative_inside(file, sources.user)) return rel;
    return relative_inside(file, sources.factory);
}

std::optional<std::string> wavetable_library_rel_path(const fs::path& file) {
    return wavetable_library_rel_path(file, wt_sources());
}

std::vector<std::string> wt_folder_files(const fs::path& folder, const WtSources& sources) {
    const std::string r = slash_text(folder);
    const std::vector<std::string> forms = ovp::factory_rel_forms(r);
    // Without another form `a` equals `r`, neither size test below passes, and each root is
    // scanned once.
    const std::string a = forms.empty() ? r : forms.back();
    std::vector<fs::path> dirs;
    if (sources.user) {
        dirs.push_back(*sources.user / r);
        if (a.size() > r.size()) dirs.push_back(*sources.user / a);
    }
    if (sources.factory) {
        dirs.push_back(*sources.factory / r);
        if (a.size() < r.size()) dirs.push_back(*sources.factory / a);
    }
    std::vector<std::string> names;
    for (const fs::path& dir : dirs) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        // A folder often exists under one root only, so one that can't be opened is skipped and
        // the rest still count.
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path& p = it->path();
            if (!has_extension(p, "wav")) continue;
            const std::string name = p.filename().string();
            if (!record::is_valid_utf8(name)) continue;
            // A name found in several directories is listed once, so positions and totals count it
            // once.
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
    }
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    // std::move is only a cast here: lower_full has read `n` before the pair takes its text.
    for (std::string& n : names) keyed.emplace_back(lower_full(n), std::move(n));
    // Only the lower-cased keys are compared; names that differ just in case keep the order they
    // were found in, user folders first.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> out;
    out.reserve(keyed.size());
    for (auto& k : keyed) out.push_back(std::move(k.second));
    return out;
}

std::optional<std::string> wt_context_label(GuiState& state, std::size_t osc, const WtSources& sources) {
    if (osc >= state.osc_edit.size()) return std::nullopt;
    const std::uint32_t id = state.osc_edit[osc].wavetable_idx;
    const WtCategory category = wt_category(state.engine, id);
    if (category.kind == WtCategory::Kind::Basic) {
        // Ids 0 to 3 take positions 1 to 4, and noise, id 8, takes the fifth.
        const int position = id == 8 ? 5 : static_cast<int>(id) + 1;
        return "BASIC SHAPES \u00b7 " + std::to_string(position) + "/5";
    }
    if (category.kind == WtCategory::Kind::Other) return std::nullopt;
    // wt_category gives Folder only for ids 4 to 7 with a stored path, which is what makes this
    // index and dereference valid.
    const std::string& stored = *state.engine.custom_wavetable_paths[id - 4];
    const fs::path file_name = fs::path(stored).filename();
    if (file_name.empty() || !record::is_valid_utf8(file_name.string())) return std::nullopt;
    // The folder alone is the key, so code that changes its files or the sources has to reset this
    // cache for the label to follow.
    if (!state.wt_folder_cache || !same_path(state.wt_folder_cache->first, category.folder)) {
        state.wt_folder_cache = std::pair{category.folder, wt_folder_files(category.folder, sources)};
    }
    const std::vector<std::string>& list = state.wt_folder_cache->second;
    const auto it = std::find(list.begin(), list.end(), file_name.string());
    // A stored file that is no longer in the listing gets no label rather than a wrong position.
    if (it == list.end()) return std::nullopt;
    const std::string folder_text = category.folder.empty() ? "WAVETABLES" : upper_full(slash_text(category.folder));
    return folder_text + " \u00b7 " + std::to_string((it - list.begin()) + 1) + "/" + std::to_string(list.size());
}

std::optional<std::string> wt_context_label(GuiState& state, std::size_t osc) {
    return wt_context_label(state, osc, wt_sources());
}

}  // namespace gui
