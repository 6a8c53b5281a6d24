// The one-time move of the product's legacy scale folder, with the receipts
// that still name files in it.
#include "ovp/legacy_scales.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "ovp/receipts.h"
#include "ovp/sync.h"
#include "ovp/sync_lock.h"
#include "paths/paths.h"

namespace ovp {
namespace fs = std::filesystem;

namespace {

bool lists_file_below(const Receipt& receipt, const fs::path& dir) {
    return std::any_of(receipt.files.begin(), receipt.files.end(),
                       [&](const fs::path& f) { return is_below(dir, f.lexically_normal()); });
}

}  // namespace

void migrate_scales_tree(const fs::path& source, const fs::path& dest, const std::set<fs::path>& claimed) {
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path entry = it->path();
        const fs::path target = dest / entry.filename();
        std::error_code entry_ec;
        const fs::file_status status = it->symlink_status(entry_ec);
        if (entry_ec) continue;
        if (fs::is_directory(status)) {
            fs::create_directories(target, entry_ec);
            migrate_scales_tree(entry, target, claimed);
            continue;
        }
        if (claimed.contains(entry)) {
            fs::remove(entry, entry_ec);
            continue;
        }
        if (fs::exists(fs::symlink_status(target, entry_ec))) continue;  // the shared file wins
        if (paths::rename_no_replace(entry, target)) continue;
        // Another volume: copy, and delete the source only after a complete copy.
        if (fs::is_symlink(status)) {
            fs::copy_symlink(entry, target, entry_ec);
        } else if (fs::is_regular_file(status)) {
            fs::copy_file(entry, target, fs::copy_options::none, entry_ec);
        } else {
            continue;
        }
        if (!entry_ec) fs::remove(entry, entry_ec);
    }
    fs::remove(source, ec);  // only when empty
}

void migrate_scales_once() {
    const std::optional<fs::path> company = paths::company_root();
    if (!company) return;
    const fs::path legacy = (*company / paths::PRODUCT_FOLDER / "Scales").lexically_normal();
    const fs::path shared = (*company / "Scales").lexically_normal();
    std::error_code ec;
    if (legacy == shared || !fs::is_directory(fs::symlink_status(legacy, ec))) return;

    const std::optional<fs::path> packages = paths::packages_dir();
    // The receipts below are rewritten, so this takes the synchronisation's turn.
    // A lock held elsewhere past the wait leaves the move to a later start.
    std::optional<SyncLock> lock;
    if (packages) {
        auto taken = SyncLock::take(*packages);
        if (!taken) return;
        lock.emplace(std::move(*taken));
    }
    std::vector<fs::path> receipt_files;
    if (packages) receipt_files.push_back(*packages / USER_RECEIPTS_FILE);
    receipt_files.push_back(*company / paths::PRODUCT_FOLDER / SYSTEM_RECEIPTS_FILE);

    std::set<fs::path> claimed;
    for (const fs::path& file : receipt_files) {
        for (const auto& entry : load_receipts(file)) {
            for (const fs::path& f : entry.second.files) {
                if (is_below(legacy, f.lexically_normal())) claimed.insert(f.lexically_normal());
            }
        }
    }
    fs::create_directories(shared, ec);
    migrate_scales_tree(legacy, shared, claimed);

    for (const fs::path& file : receipt_files) {
        Receipts receipts = load_receipts(file);
        const std::size_t erased =
            std::erase_if(receipts, [&](const auto& entry) { return lists_file_below(entry.second, legacy); });
        if (erased > 0) save_receipts(file, receipts);
    }
}

}  // namespace ovp
