// Listings of the preset store: the folder tree under "Presets" and the flat
// list of presets grouped by the category of their metadata.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace preset {

struct FolderNode {
    std::string name;  // last path component, invalid UTF-8 replaced
    std::filesystem::path path;
    std::vector<std::pair<std::string, std::filesystem::path>> files;  // display name (stem), full path
    std::vector<FolderNode> children;  // never empty ones below the root

    bool operator==(const FolderNode&) const = default;
};

// Folders deeper than this below the scanned one are not listed.
inline constexpr std::uint32_t MAX_SCAN_DEPTH = 6;

// The category of previous-generation presets, after every ASCII category.
inline constexpr std::string_view V1_CATEGORY = "\u00B7 Tesselune V1 \u00B7";

using CategoryListing = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::filesystem::path>>>>;

// ".tsl2" in any ASCII case, and ".tlj" too when `show_v1`.
bool is_listed_preset(const std::filesystem::path& path, bool show_v1);

// The product folder's "Presets" tree (created when missing); an empty root
// without a home folder.
FolderNode scan_folders(bool show_v1);
FolderNode scan_folder_node(const std::filesystem::path& folder, std::uint32_t depth, bool show_v1);

// Categories in byte order, the empty one first; names sorted within each.
CategoryListing scan_categories(bool show_v1);
CategoryListing categorise(const FolderNode& root);

// Names compared after full Unicode lower-casing, byte by byte.
bool name_less(std::string_view a, std::string_view b);

}  // namespace preset
