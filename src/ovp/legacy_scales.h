// Moves the product's legacy "Scales" folder into the maker's shared one,
// deleting instead of moving the files that packages once installed there.
#pragma once

#include <filesystem>
#include <set>

namespace ovp {

// Legacy folder: product folder / "Scales"; shared folder: maker folder /
// "Scales". Does nothing without a home folder, or when the legacy folder is
// gone (or a link: only our own folder is emptied). Receipts that name a file
// in the legacy folder are dropped from their files.
void migrate_scales_once();

// Moves the tree `source` into `dest`: folders merged, a name already taken
// in `dest` keeps the legacy file where it is, a file in `claimed` deleted.
// Links are moved as links, never walked. Ends by removing `source` when empty.
void migrate_scales_tree(const std::filesystem::path& source, const std::filesystem::path& dest,
                         const std::set<std::filesystem::path>& claimed);

}  // namespace ovp
