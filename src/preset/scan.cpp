/*
 * Finds preset files under a folder and presents them as a tree or grouped by category.
 * scan_folders picks the root, scan_folder_node sets up one visit record for the whole walk, and
 * scan_node recurses with it. categorise flattens a finished tree and reads metadata to group its
 * files, so it costs file reads that the tree alone does not. Both views order files by
 * lower-cased name.
 */
#include "preset/scan.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>

#include "paths/file_guards.h"
#include "paths/paths.h"
#include "preset/load.h"
#include "preset/preset_file.h"
#include "record/utf8.h"

namespace preset {
namespace fs = std::filesystem;

namespace {

// ICU's root locale keeps the order independent of the user's language, where Turkish, for one,
// lowers "I" differently. Invalid UTF-8 is replaced before the conversion.
std::string lower_full(std::string_view text) {
    const std::string valid = record::to_utf8_lossy(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// `wanted` must be lower case and without the dot, as only the file's side is folded, and only for
// ASCII letters. The length test also keeps ext[i + 1] in range.
bool extension_is(const fs::path& path, std::string_view wanted) {
    const std::string ext = path.extension().string();  // ".tsl2"; empty for ".tsl2" alone
    if (ext.size() != wanted.size() + 1) return false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        char c = ext[i + 1];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != wanted[i]) return false;
    }
    return true;
}

// A folder's own files come before those of its subfolders; the stable sort later keeps this order
// between equal names.
void collect(const FolderNode& node, std::vector<std::pair<std::string, fs::path>>& out) {
    out.insert(out.end(), node.files.begin(), node.files.end());
    for (const FolderNode& child : node.children) collect(child, out);
}

void sort_by_name(std::vector<std::pair<std::string, fs::path>>& files) {
    // Each name is lowered once here, not at every comparison. The index leads back to the file,
    // and as each index occurs once, no file is moved twice.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) keys.emplace_back(lower_full(files[i].first), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, fs::path>> sorted;
    sorted.reserve(files.size());
    for (const auto& k : keys) sorted.push_back(std::move(files[k.second]));
    files = std::move(sorted);
}

}  // namespace

bool name_less(std::string_view a, std::string_view b) { return lower_full(a) < lower_full(b); }

bool is_listed_preset(const fs::path& path, bool show_v1) {
    return extension_is(path, EXTENSION) || (show_v1 && extension_is(path, V1_EXTENSION));
}

namespace {

FolderNode scan_node(const fs::path& folder, std::uint32_t depth, bool show_v1, paths::FolderVisits& visits) {
    FolderNode node;
    node.name = record::to_utf8_lossy(folder.filename().native());
    node.path = folder;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be opened gives a node without files, which the parent then leaves out.
    // An error midway keeps the files found so far.
    if (ec) return node;
    std::vector<fs::path> subfolders;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path full = it->path();
        std::error_code type_ec;
        // The entry's own type from the listing: only a link costs a look
        // at its target, which keeps a link to a big tree cheap to walk.
        if (it->is_directory(type_ec)) {  // follows links
            // A folder at the depth limit still lists its own files; only its subfolders are not
            // entered.
            if (depth < MAX_SCAN_DEPTH) subfolders.push_back(full);
        } else if (!type_ec && is_listed_preset(full, show_v1)) {
            node.files.emplace_back(path_stem(full), full);
        }
    }
    sort_by_name(node.files);
    // Directory listings come in no set order, so sorting makes the walk and the children
    // repeatable.
    std::sort(subfolders.begin(), subfolders.end());
    for (const fs::path& sub : subfolders) {
        if (!visits.enter(sub)) continue;
        FolderNode child = scan_node(sub, depth + 1, show_v1, visits);
        // Children have been pruned the same way, so a folder is kept only when a preset lies
        // somewhere beneath it. The starting folder is returned even when empty.
        if (!child.files.empty() || !child.children.empty()) node.children.push_back(std::move(child));
    }
    return node;
}

}  // namespace

FolderNode scan_folder_node(const fs::path& folder, std::uint32_t depth, bool show_v1) {
    paths::FolderVisits visits(paths::MAX_WALK_FOLDERS);
    // scan_node registers only the subfolders it descends into, so the starting folder is entered
    // here.
    visits.enter(folder);
    return scan_node(folder, depth, show_v1, visits);
}

FolderNode scan_folders(bool show_v1) {
    const auto presets = paths::product("Presets");
    if (!presets) return FolderNode{};
    return scan_folder_node(*presets, 0, show_v1);
}

// A file whose metadata cannot be read, or whose category is blank, lands under the empty text,
// which the map puts first. Groups follow byte order and are case-sensitive, so "Bass" and "bass"
// stay apart.
CategoryListing categorise(const FolderNode& root) {
    std::vector<std::pair<std::string, fs::path>> all;
    collect(root, all);
    std::map<std::string, std::vector<std::pair<std::string, fs::path>>> groups;
    for (auto& pair : all) {
        std::string category;
        if (extension_is(pair.second, V1_EXTENSION)) {
            category = std::string(V1_CATEGORY);  // never opened
        } else if (auto meta = peek_meta(pair.second); meta && !is_blank(meta->category)) {
            category = meta->category;
        }
        groups[category].push_back(std::move(pair));
    }
    CategoryListing out;
    out.reserve(groups.size());
    for (auto& [category, files] : groups) {
        sort_by_name(files);
        out.emplace_back(category, std::move(files));
    }
    return out;
}

CategoryListing scan_categories(bool show_v1) { return categorise(scan_folders(show_v1)); }

}  // namespace preset
