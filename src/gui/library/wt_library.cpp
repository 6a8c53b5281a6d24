/*
 * Reads the wave folders into a library tree and a package list, and steps oscillators and LFOs
 * through them. The user tree is scanned first and the factory tree merged into it; packages stay
 * a separate list. Both are built on first request and kept in GuiState until drop_wt_caches. For
 * stepping they are flattened into one track behind the built-in waves: the current wave is
 * located by its stored reference, ring_step picks the neighbour, and the result is either a
 * built-in wave set at once or a file sent to the importer.
 */
#include "gui/library/wt_library.h"

#include <algorithm>
#include <utility>

#include "gui/library/library_jobs.h"
#include "gui/library/preset_library.h"
#include "gui/library/text.h"
#include "gui/library/wt_import.h"
#include "gui/state/gui_state.h"
#include "paths/file_guards.h"
#include "record/utf8.h"

namespace gui {

namespace fs = std::filesystem;
using audio::state::MetaTuningMessage;

namespace {

constexpr std::uint32_t LIBRARY_LEVELS = 7;  // levels 0..6 are read
constexpr std::uint32_t PACK_LEVELS = 4;     // levels 0..4 are read

std::string name_text(const fs::path& p) { return record::to_utf8_lossy(p.string()); }

// Lower-cases each key once, sorts the keys with their indices, then moves the items into that
// order. Equal keys keep their incoming order: "b", "A", "a" becomes "A", "a", "b".
template <class T, class Key>
void sort_by_lower(std::vector<T>& items, Key key) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(lower_full(key(items[i])), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const auto& k : keys) sorted.push_back(std::move(items[k.second]));
    items = std::move(sorted);
}

// For edits written straight into `state.engine`. Callers skip it when the mode is already right,
// so a repeated click does not mark the preset as modified.
void mark_changed(GuiState& state) {
    state.sync_pending = true;
    state.undo_check_engine = true;
    state.preset_modified = true;
}

}  // namespace

namespace {

// Reads one folder and, through recursion, those below it. A folder that cannot be opened gives an
// empty node, and an error midway keeps the entries read so far. `visits` is shared by the whole
// walk.
preset::FolderNode scan_wavetable_node(const fs::path& folder, std::uint32_t level, paths::FolderVisits& visits) {
    preset::FolderNode node;
    node.name = name_text(folder.filename());
    node.path = folder;
    if (level >= LIBRARY_LEVELS) return node;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return node;
    // Directory order is unspecified, so the entries are collected and sorted before use.
    std::vector<std::pair<std::string, fs::directory_entry>> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.emplace_back(lower_ascii(it->path().filename().string()), *it);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, entry] : entries) {
        std::error_code dir_ec;
        if (entry.is_directory(dir_ec)) {
            // The level is tested first, so a folder too deep to be read is not entered in
            // `visits`.
            if (level + 1 >= LIBRARY_LEVELS || !visits.enter(entry.path())) continue;
            preset::FolderNode child = scan_wavetable_node(entry.path(), level + 1, visits);
            // Branches without waves are dropped. As children are pruned first, a folder holding
            // nothing but empty folders goes too.
            if (!child.files.empty() || !child.children.empty()) node.children.push_back(std::move(child));
        } else if (has_extension(entry.path(), "wav")) {
            node.files.emplace_back(name_text(entry.path().stem()), entry.path());
        }
    }
    return node;
}

// Gathers a package's files from all levels into one flat list, in the order the disk gives them;
// build_pack_wavetables sorts it afterwards.
void collect_pack_node(const fs::path& root, const fs::path& folder, std::uint32_t level,
                       std::vector<PackWtFile>& out, paths::FolderVisits& visits) {
    if (level > PACK_LEVELS) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        std::error_code dir_ec;
        if (it->is_directory(dir_ec)) {
            if (level + 1 <= PACK_LEVELS && visits.enter(p)) collect_pack_node(root, p, level + 1, out, visits);
        } else if (has_extension(p, "wav") || has_extension(p, "aiff")) {
            PackWtFile file;
            file.name = name_text(p.stem());
            file.path = p;
            const fs::path rel = p.lexically_relative(root);
            // Relative to the content folder and with its extension: "content/PADS/Warm.wav" gives
            // "PADS/Warm.wav". A path that does not lie below the root falls back to the bare
            // name.
            file.relative = rel.empty() || *rel.begin() == ".." ? file.name : slash_text(rel.generic_string());
            out.push_back(std::move(file));
        }
    }
}

}  // namespace

preset::FolderNode scan_wavetable_dir(const fs::path& folder, std::uint32_t level) {
    paths::FolderVisits visits(paths::MAX_WALK_FOLDERS);
    // Entered by hand, because the recursive function enters child folders only.
    visits.enter(folder);
    return scan_wavetable_node(folder, level, visits);
}

// Adds `source` to `target`, which wins where file names are equal; folders of the same name are
// merged by recursion. PADS with A and B, merged with PADS holding B and C, gives A, the target's
// B, and C. Names are compared exactly, case included.
void merge_wt_tree(preset::FolderNode& target, const preset::FolderNode& source) {
    for (const auto& file : source.files) {
        const bool present = std::any_of(target.files.begin(), target.files.end(),
                                         [&](const auto& f) { return f.first == file.first; });
        if (!present) target.files.push_back(file);
    }
    // New files were appended at the end, so the order has to be restored; the same holds for the
    // folders below.
    if (target.files.size() >= 2) sort_by_lower(target.files, [](const auto& f) -> const std::string& { return f.first; });
    for (const preset::FolderNode& child : source.children) {
        const auto it = std::find_if(target.children.begin(), target.children.end(),
                                     [&](const preset::FolderNode& c) { return c.name == child.name; });
        if (it != target.children.end()) {
            merge_wt_tree(*it, child);
        } else {
            target.children.push_back(child);
        }
    }
    if (target.children.size() >= 2) {
        sort_by_lower(target.children, [](const preset::FolderNode& c) -> const std::string& { return c.name; });
    }
}

void collect_pack_wt_files(const fs::path& root, const fs::path& folder, std::uint32_t level,
                           std::vector<PackWtFile>& out) {
    paths::FolderVisits visits(paths::MAX_WALK_FOLDERS);
    visits.enter(folder);
    collect_pack_node(root, folder, level, out, visits);
}

preset::FolderNode build_wt_library(const WtSources& sources) {
    preset::FolderNode root;
    if (sources.user) root = scan_wavetable_dir(*sources.user, 0);
    if (sources.factory) {
        const preset::FolderNode factory = scan_wavetable_dir(*sources.factory, 0);
        const auto it = std::find_if(root.children.begin(), root.children.end(),
                                     [](const preset::FolderNode& c) { return c.name == ovp::FACTORY_FOLDER; });
        // If the user tree already has a factory folder, the factory waves go inside it, otherwise
        // straight into the root. An empty factory folder was pruned by the scan and so does not
        // count.
        merge_wt_tree(it != root.children.end() ? *it : root, factory);
    }
    return root;
}

std::vector<PackWtCategory> build_pack_wavetables(const WtSources& sources) {
    std::vector<PackWtCategory> out;
    const ovp::PackKind kind{ovp::PackKind::Variant::Wavetables, {}};
    for (const ovp::InPlacePack& pack : ovp::scan_kind_in_place(kind, sources.setup)) {
        // The factory waves already appear in the library tree and would be listed twice.
        if (pack.id == ovp::FACTORY_WAVETABLES_ID) continue;
        const fs::path content = pack.folder / "content";
        std::vector<PackWtFile> files;
        collect_pack_wt_files(content, content, 0, files);
        sort_by_lower(files, [](const PackWtFile& f) -> const std::string& { return f.name; });
        // Packages without a single wave get no section.
        if (!files.empty()) out.push_back(PackWtCategory{pack.id, pack.title, std::move(files)});
    }
    return out;
}

// The tree and the note on a missing factory package are made together, from the same sources. The
// returned reference holds until the cache is dropped.
const preset::FolderNode& scan_wt_library(GuiState& state) {
    if (!state.wt_tree_cache) {
        const WtSources sources = wt_sources();
        state.wt_tree_cache = build_wt_library(sources);
        library_jobs(state)->wavetables_factory_note =
            sources.factory ? std::nullopt : std::optional(factory_missing_text("wavetables", sources.setup.roots));
    }
    return *state.wt_tree_cache;
}

const std::optional<std::string>& wt_factory_note(GuiState& state) {
    // The note is written only while the tree is being built, so the scan must come first.
    scan_wt_library(state);
    return library_jobs(state)->wavetables_factory_note;
}

const std::vector<PackWtCategory>& scan_pack_wavetables(GuiState& state) {
    if (!state.pack_wt_cache) state.pack_wt_cache = std::make_shared<std::vector<PackWtCategory>>(build_pack_wavetables(wt_sources()));
    return *state.pack_wt_cache;
}

// The next request reads the disk again. References handed out by the scans above do not outlive
// this call, and the search text is cleared too.
void drop_wt_caches(GuiState& state) {
    state.wt_tree_cache.reset();
    state.pack_wt_cache.reset();
    state.wt_folder_cache.reset();
    state.wt_search.clear();
}

// A folder's files come before its subfolders, the same order in which the browser draws the tree.
void flatten_wave_track(const preset::FolderNode& node, std::vector<WaveTrackEntry>& out) {
    for (const auto& [name, path] : node.files) out.push_back(WaveTrackEntry{path, std::nullopt, name});
    for (const preset::FolderNode& child : node.children) flatten_wave_track(child, out);
}

std::vector<WaveTrackEntry> wave_track_files(GuiState& state) {
    std::vector<WaveTrackEntry> track;
    flatten_wave_track(scan_wt_library(state), track);
    for (const PackWtCategory& pack : scan_pack_wavetables(state)) {
        for (const PackWtFile& f : pack.files) {
            // Packages may list AIFF files, but the import takes WAV only, so a step must not land
            // on one.
            if (!has_extension(f.path, "wav")) continue;
            track.push_back(WaveTrackEntry{f.path, ovp::make_pack_ref(pack.id, f.relative), f.name});
        }
    }
    return track;
}

// Finds the track entry a stored reference stands for. A reference to a package other than the
// factory one must equal an entry's reference in full; factory references and library paths are
// compared as files on disk instead.
std::optional<std::size_t> wave_track_position(const std::vector<WaveTrackEntry>& track, std::string_view stored,
                                               const WtSources& sources) {
    if (const auto ref = ovp::parse_pack_ref(stored); ref && ref->id != ovp::FACTORY_WAVETABLES_ID) {
        for (std::size_t i = 0; i < track.size(); ++i) {
            if (track[i].pack_ref && *track[i].pack_ref == stored) return i;
        }
        return std::nullopt;
    }
    const auto rel = library_ref_path(stored);
    if (!rel) return std::nullopt;
    std::vector<std::string> forms;
    for (std::string& f : ovp::factory_rel_forms(slash_text(*rel))) {
        // An empty form would name the library root itself.
        if (!f.empty()) forms.push_back(std::move(f));
    }
    for (std::size_t i = 0; i < track.size(); ++i) {
        if (track[i].pack_ref) continue;
        // A relative reference does not tell which root it came from, so each form is tried under
        // the user folder and then the factory folder.
        for (const auto& root : {sources.user, sources.factory}) {
            if (!root) continue;
            for (const std::string& f : forms) {
                if (same_path(*root / f, track[i].path)) return i;
            }
        }
    }
    return std::nullopt;
}

// Wraps at both ends: with size 8, stepping -1 from 0 gives (-1 % 8 + 8) % 8 = 7, and +1 from 7
// gives 0. The added `n` is needed because % keeps the sign of a negative value. With no current
// position a forward step starts at the first entry, any other at the last.
std::size_t ring_step(std::optional<std::size_t> current, std::int32_t step, std::size_t size) {
    if (size == 0) return 0;
    if (!current) return step > 0 ? 0 : size - 1;
    const auto n = static_cast<std::int64_t>(size);
    const std::int64_t v = ((static_cast<std::int64_t>(*current) + step) % n + n) % n;
    return static_cast<std::size_t>(v);
}

void osc_wave_track_step(GuiState& state, const std::shared_ptr<params::TesseluneParams>& params,
                         audio::state::MetaTuningQueue& ring, std::size_t osc, std::int32_t step, bool quick_only,
                         bool meta_mode) {
    if (osc >= state.osc_edit.size()) return;
    const WtSources sources = wt_sources();
    const std::vector<WaveTrackEntry> track = wave_track_files(state);
    const std::uint32_t id = state.osc_edit[osc].wavetable_idx;
    std::optional<std::size_t> current;
    if (wt_category(state.engine, id).kind == WtCategory::Kind::Basic) {
        // Ring positions 0..4 are the built-in waves and files start at 5, so NOISE, id 8, sits at
        // 4 and the third file at 7.
        current = id == 8 ? 4 : id;
    } else if (id >= 4 && id <= 7 && state.engine.custom_wavetable_paths[id - 4]) {
        // A wave that is not on the track leaves `current` empty, and the step then enters the
        // ring at one end.
        if (const auto p = wave_track_position(track, *state.engine.custom_wavetable_paths[id - 4], sources)) {
            current = 5 + *p;
        }
    }
    const std::size_t next = ring_step(current, step, track.size() + 5);
    if (next < 5) {
        // The way back from ring position to wavetable id.
        static constexpr std::uint32_t IDS[5] = {0, 1, 2, 3, 8};
        state.modify(osc, OscParam{OscParam::WavetableIdx{IDS[next]}}, ring, quick_only, meta_mode);
        return;
    }
    const WaveTrackEntry& entry = track[next - 5];
    start_wavetable_import(state, params, ring, osc, entry.path, entry.pack_ref, quick_only, meta_mode);
}

void set_lfo_shape(GuiState& state, framework::ParamSetter& setter, audio::state::MetaTuningQueue& ring,
                   std::size_t lfo, framework::Param& shape, std::uint32_t value) {
    setter.set_with_gesture(shape, shape.range().normalize(static_cast<float>(value)));
    // The shape is heard in mode 0 only, so an active chaos mode or table is switched off. The
    // mode is written here and also sent over the ring, so `state.engine` is right without waiting
    // for the message.
    if (state.engine.lfo_mode[lfo] != 0) {
        state.engine.lfo_mode[lfo] = 0;
        ring.push(MetaTuningMessage{MetaTuningMessage::SetLfoMode{static_cast<std::uint8_t>(lfo), 0}});
        mark_changed(state);
    }
}

void set_lfo_chaos(GuiState& state, audio::state::MetaTuningQueue& ring, std::size_t lfo, std::uint8_t mode) {
    // Choosing the active mode again sends nothing and leaves the preset unmodified.
    if (state.engine.lfo_mode[lfo] == mode) return;
    state.engine.lfo_mode[lfo] = mode;
    ring.push(MetaTuningMessage{MetaTuningMessage::SetLfoMode{static_cast<std::uint8_t>(lfo), mode}});
    mark_changed(state);
}

void lfo_wave_track_step(GuiState& state, const std::shared_ptr<params::TesseluneParams>& params,
                         framework::ParamSetter& setter, audio::state::MetaTuningQueue& ring, std::size_t lfo,
                         std::int32_t step, framework::Param& shape) {
    if (lfo >= 3) return;
    const WtSources sources = wt_sources();
    const std::vector<WaveTrackEntry> track = wave_track_files(state);
    const std::uint8_t m = state.engine.lfo_mode[lfo];
    std::optional<std::size_t> current;
    if (m == 0) {
        const float v = shape.plain();
        current = v >= 1.0f && v <= 4.0f ? static_cast<std::size_t>(v) : 0;
    } else if (m <= 3) {
        // Ring positions are 0..4 for the shapes, 5..7 for chaos modes 1..3, and 8 on for files.
        // Mode 2 sits at 6, and `next - 4` below turns 6 back into 2.
        current = static_cast<std::size_t>(m) + 4;
    } else if (const auto& stored = state.engine.lfo_wavetable_paths[lfo]) {
        if (const auto p = wave_track_position(track, *stored, sources)) current = 8 + *p;
    }
    // With 10 files the ring has 18 positions, so a step back from SINE gives 17, the last file,
    // `track[9]`.
    const std::size_t next = ring_step(current, step, track.size() + 8);
    if (next < 5) {
        set_lfo_shape(state, setter, ring, lfo, shape, static_cast<std::uint32_t>(next));
    } else if (next < 8) {
        set_lfo_chaos(state, ring, lfo, static_cast<std::uint8_t>(next - 4));
    } else {
        const WaveTrackEntry& entry = track[next - 8];
        start_lfo_wavetable_import(state, params, lfo, entry.path, entry.pack_ref);
    }
}

}  // namespace gui
