// Package synchronisation: folder scan, classification, retirement,
// installation of preset packages into the Presets folder, and the lock that
// keeps two instances from interleaving.
#include "ovp/sync.h"

#include <sodium.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "ovp/legacy_scales.h"
#include "ovp/sync_lock.h"
#include "paths/file_guards.h"
#include "paths/paths.h"
#include "record/json_writer.h"
#include "record/utf8.h"
#include "scala/tuning_text.h"

namespace ovp {
namespace fs = std::filesystem;

bool is_below(const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o) return false;
    }
    return i != inner.end();
}

namespace {

// A manifest is a few hundred bytes; a huge one is not read.
constexpr std::uintmax_t MAX_MANIFEST_BYTES = 1u << 20;

bool has_ovp_extension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot != 4) return false;
    return scala::ascii_lower(std::string_view(name).substr(dot + 1)) == "ovp";
}

// Without a trailing separator, so "/a/b/" and "/a/b" compare equal.
fs::path normal(const fs::path& p) {
    fs::path n = p.lexically_normal();
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
}

// An absolute path with no "." or ".." anywhere: what the install itself writes.
bool is_plain_absolute(const fs::path& p) {
    if (!p.is_absolute()) return false;
    return std::none_of(p.begin(), p.end(), [](const fs::path& part) { return part == "." || part == ".."; });
}

bool is_real_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec));
}

// The folder a receipt's package was installed into: its last folder, when
// that is an installed-package folder directly inside the Presets folder.
// A receipt naming anything else deletes nothing.
std::optional<fs::path> install_root(const Receipt& receipt, const fs::path& presets_dir) {
    if (receipt.dirs.empty()) return std::nullopt;
    const fs::path& top = receipt.dirs.back();
    if (!is_plain_absolute(top) || normal(top).parent_path() != normal(presets_dir)) return std::nullopt;
    if (!top.filename().native().starts_with(INSTALLED_FOLDER_PREFIX)) return std::nullopt;
    if (!is_real_dir(top)) return std::nullopt;
    return normal(top);
}

bool may_delete_file(const fs::path& top, const fs::path& file) {
    if (!is_plain_absolute(file) || !is_below(top, normal(file))) return false;
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(file, ec))) return false;
    // Every folder on the way must still be inside: a folder swapped for a
    // link would otherwise lead the removal out.
    return resolves_inside(top, file.parent_path());
}

bool may_remove_dir(const fs::path& top, const fs::path& dir) {
    if (!is_plain_absolute(dir)) return false;
    const fs::path n = normal(dir);
    if (n != top && !is_below(top, n)) return false;
    return is_real_dir(dir) && resolves_inside(top, dir);
}

bool is_current(const PoolState& pool, const std::string& id, const Receipt& receipt) {
    const auto it = pool.eligible.find(id);
    return it != pool.eligible.end() && pool.packages[it->second].manifest.version == receipt.version;
}

std::optional<std::string> sha256_hex(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : hash) (hex += DIGITS[b >> 4]) += DIGITS[b & 15];
    return hex;
}

// A file the install wrote that no longer holds what it wrote was changed
// by the user: it moves aside instead of going. Unknown files (installed
// before such records were kept) go as before.
void remove_or_keep(const fs::path& file, InstalledFiles& installed, SyncReport& report) {
    std::error_code ec;
    const auto known = installed.find(file);
    if (known != installed.end() && sha256_hex(file) != known->second) {
        const fs::path copy = kept_copy_name(file);
        if (paths::rename_no_replace(file, copy)) {
            report.kept_copies.push_back(copy);
            installed.erase(known);
            return;
        }
    }
    fs::remove(file, ec);
    installed.erase(file);
}

void retire_pool(PoolState& pool, const std::set<fs::path>& keep, std::set<fs::path>& retired_files,
                 const fs::path& presets_dir, InstalledFiles& installed, SyncReport& report) {
    if (!pool.is_listing_complete) return;
    for (auto it = pool.receipts.begin(); it != pool.receipts.end();) {
        if (is_current(pool, it->first, it->second)) {
            ++it;
            continue;
        }
        const std::string id = it->first;
        const Receipt receipt = std::move(it->second);
        it = pool.receipts.erase(it);
        const std::optional<fs::path> top = install_root(receipt, presets_dir);
        std::error_code ec;
        for (const fs::path& file : receipt.files) {
            if (!keep.contains(file) && top && may_delete_file(*top, file)) remove_or_keep(file, installed, report);
            retired_files.insert(file);
        }
        for (const fs::path& dir : receipt.dirs) {
            if (top && may_remove_dir(*top, dir)) fs::remove(dir, ec);  // only when empty
        }
        report.retired.push_back(id);
    }
}

// Writes through a temporary file in the same folder. Without `replace` the
// final rename refuses a name taken meanwhile.
std::optional<std::string> write_file(const fs::path& target, std::string_view bytes, bool replace) {
    const auto written = paths::write_through_temp(target, bytes, replace);
    if (written) return std::nullopt;
    return std::string(std::strerror(written.error().error));
}

struct CopyRun {
    const fs::path& package_root;
    const fs::path& own_folder;
    std::vector<fs::path> files;
    std::vector<fs::path> dirs;
    // What this run made, undone when it fails.
    std::vector<fs::path> created_files;
    std::vector<fs::path> created_dirs;
    std::string failure;

    bool fail(std::string why) {
        failure = std::move(why);
        return false;
    }
};

// A file in the package's own folder is the package's, whether or not a
// receipt still records it (receipts get lost); so it is replaced. Anything
// else in the way, a link or a folder included, is left alone.
bool may_replace(const CopyRun& run, const fs::path& target, const fs::file_status& there) {
    return fs::is_regular_file(there) && !run.own_folder.empty() && is_below(run.own_folder, target) &&
           resolves_inside(run.own_folder, target.parent_path());
}

bool copy_file_into(CopyRun& run, const fs::path& source, const fs::path& target) {
    std::error_code ec;
    const fs::file_status there = fs::symlink_status(target, ec);
    const bool replace = fs::exists(there);
    if (replace && !may_replace(run, target, there)) return run.fail("esiste già: " + target.string());
    const auto bytes = read_file_in(run.package_root, source.lexically_relative(run.package_root).native());
    if (!bytes) return run.fail("lettura non riuscita: " + source.string());
    if (auto error = write_file(target, *bytes, replace)) {
        return run.fail("scrittura non riuscita: " + target.string() + ": " + *error);
    }
    if (!replace) run.created_files.push_back(target);
    run.files.push_back(target);
    return true;
}

bool copy_dir(CopyRun& run, const fs::path& source, const fs::path& dest) {
    std::error_code ec;
    if (!is_real_dir(source)) return run.fail("cartella non leggibile: " + source.string());
    const fs::file_status there = fs::symlink_status(dest, ec);
    if (fs::is_symlink(there) || (fs::exists(there) && !fs::is_directory(there))) {
        return run.fail("esiste già: " + dest.string());
    }
    if (!fs::exists(there)) {
        if (!fs::create_directory(dest, ec)) return run.fail("cartella non creata: " + dest.string() + ": " + ec.message());
        run.created_dirs.push_back(dest);
    }
    fs::directory_iterator it(source, ec);
    if (ec) return run.fail("cartella non leggibile: " + source.string());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return run.fail("cartella non leggibile: " + source.string());
        const fs::path& entry = it->path();
        if (is_filesystem_junk(scala::to_utf8_lossy(entry.filename().native()))) continue;
        std::error_code entry_ec;
        const fs::file_status own = it->symlink_status(entry_ec);
        if (entry_ec) continue;
        const fs::path target = dest / entry.filename();
        if (fs::is_directory(own)) {
            if (!copy_dir(run, entry, target)) return false;
        } else if (fs::is_symlink(own)) {
            // Never walked into a folder, never read outside the package.
            if (fs::is_directory(fs::status(entry, entry_ec)) || !resolves_inside(run.package_root, entry)) {
                return run.fail("collegamento rifiutato: " + entry.string());
            }
            if (!copy_file_into(run, entry, target)) return false;
        } else if (fs::is_regular_file(own)) {
            if (!copy_file_into(run, entry, target)) return false;
        } else {
            return run.fail("non è un file: " + entry.string());
        }
    }
    // A failed step ends the iteration as if the folder were done.
    if (ec) return run.fail("cartella non leggibile: " + source.string());
    run.dirs.push_back(dest);
    return true;
}

void install_pool(PoolState& pool, const fs::path& presets_dir, InstalledFiles& installed, SyncReport& report) {
    for (const auto& [id, index] : pool.eligible) {
        if (pool.receipts.contains(id)) continue;
        const Package& package = pool.packages[index];
        const std::string& kind = package.manifest.kind;
        if (kind == "scales" || kind == "wavetables") continue;  // read where they lie
        Receipt receipt{package.manifest.version, {}, {}};
        if (kind == "presets") {
            const fs::path dest = installed_folder(presets_dir, package.manifest.title);
            if (auto why = copy_tree(package.path / CONTENT_FOLDER, dest, package.path, dest, receipt.files,
                                     receipt.dirs)) {
                report.failed.push_back({id, std::move(*why)});
                continue;
            }
            for (const fs::path& file : receipt.files) {
                if (auto hex = sha256_hex(file)) installed.insert_or_assign(file, std::move(*hex));
            }
        }
        pool.receipts.insert_or_assign(id, std::move(receipt));
        report.installed.push_back(id);
    }
}

bool keeps_in_title(char32_t c) {
    if (c == U' ' || c == U'-' || c == U'_' || c == U'\u00B7') return true;
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    const auto type = static_cast<UCharCategory>(u_charType(cp));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string quoted_list(const std::vector<std::string>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += ", ";
        record::Writer w(record::Style::Compact);
        w.string(ids[i]);
        out += w.text();
    }
    return out + "]";
}

}  // namespace

std::vector<Package> scan_dir(const fs::path& root, TrustedKeys trusted_keys, PinnedDigests pinned) {
    bool is_complete = true;
    return scan_dir(root, trusted_keys, is_complete, pinned);
}

std::vector<Package> scan_dir(const fs::path& root, TrustedKeys trusted_keys, bool& is_complete,
                              PinnedDigests pinned) {
    return scan_dir(root, is_complete,
                    [&](const fs::path& dir) { return check_package(dir, trusted_keys, pinned); });
}

std::vector<Package> scan_dir(const fs::path& root, bool& is_complete,
                              const std::function<SignatureCheck(const fs::path&)>& check) {
    std::vector<Package> out;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) {
        is_complete = ec == std::errc::no_such_file_or_directory;
        return out;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& dir = it->path();
        if (!has_ovp_extension(dir.filename().native())) continue;
        std::error_code entry_ec;
        const fs::file_status own = it->symlink_status(entry_ec);
        if (entry_ec) continue;
        if (fs::is_symlink(own)) {
            if (!fs::is_directory(fs::status(dir, entry_ec)) || !resolves_inside(root, dir)) continue;
        } else if (!fs::is_directory(own)) {
            continue;
        }
        const auto text = read_file_in(dir, MANIFEST_FILE, MAX_MANIFEST_BYTES);
        if (!text) continue;
        auto manifest = read_manifest(*text);
        if (!manifest) continue;
        out.push_back(Package{dir, std::move(*manifest), check(dir)});
    }
    // A failed step ends the iteration as if the folder were done.
    is_complete = !ec;
    std::stable_sort(out.begin(), out.end(),
                     [](const Package& a, const Package& b) { return a.manifest.id < b.manifest.id; });
    return out;
}

PoolState classify_pool(const std::optional<fs::path>& root, const fs::path& receipts_path,
                        std::string_view app_version, const std::set<std::string>& shadowed, SyncReport& report,
                        TrustedKeys trusted_keys, PinnedDigests pinned) {
    std::vector<fs::path> roots;
    if (root) roots.push_back(*root);
    return classify_pool(roots, receipts_path, app_version, shadowed, report, trusted_keys, pinned);
}

PoolState classify_pool(const std::vector<fs::path>& roots, const fs::path& receipts_path,
                        std::string_view app_version, const std::set<std::string>& shadowed, SyncReport& report,
                        TrustedKeys trusted_keys, PinnedDigests pinned) {
    PoolState pool;
    pool.receipts_path = receipts_path;
    std::vector<std::size_t> root_of;  // per package, its root's place in `roots`
    for (std::size_t r = 0; r < roots.size(); ++r) {
        bool is_complete = true;
        for (Package& p : scan_dir(roots[r], trusted_keys, is_complete, pinned)) {
            pool.packages.push_back(std::move(p));
            root_of.push_back(r);
        }
        pool.is_listing_complete = pool.is_listing_complete && is_complete;
    }
    std::map<std::string, std::size_t> eligible_root;
    for (std::size_t i = 0; i < pool.packages.size(); ++i) {
        const Package& package = pool.packages[i];
        const std::string& id = package.manifest.id;
        if (shadowed.contains(id)) continue;
        const auto earlier = eligible_root.find(id);
        if (earlier != eligible_root.end() && earlier->second != root_of[i]) continue;
        switch (package.check) {
            case SignatureCheck::Verified: break;
            case SignatureCheck::Tampered: report.tampered.push_back(id); continue;
            case SignatureCheck::Unsigned: report.unsigned_packages.push_back(id); continue;
            case SignatureCheck::UntrustedKey: report.untrusted.push_back(id); continue;
        }
        if (package.manifest.ovp != 1) continue;
        if (targets_product(package.manifest, PRODUCT_NAME, app_version)) {
            pool.eligible.insert_or_assign(id, i);  // a later folder with the same id wins
            eligible_root.insert_or_assign(id, root_of[i]);
        } else if (auto version = target_waiting_min(package.manifest, PRODUCT_NAME, app_version)) {
            report.waiting.emplace_back(id, std::move(*version));
        }
    }
    auto receipts = read_receipts(receipts_path);
    if (receipts) {
        pool.receipts = std::move(*receipts);
    } else {
        report.unread_receipts.emplace_back(receipts_path, std::move(receipts.error()));
    }
    return pool;
}

std::optional<std::string> target_waiting_min(const OvpManifest& manifest, std::string_view product,
                                              std::string_view app_version) {
    if (targets_product(manifest, product, app_version)) return std::nullopt;
    std::optional<std::pair<VersionTriple, std::string>> best;
    for (const std::string& target : manifest.targets) {
        const std::string_view text = scala::trim(target);
        const std::size_t split = text.find(">=");
        if (split == std::string_view::npos) continue;
        const std::string_view name = scala::trim(text.substr(0, split));
        const std::string_view version = scala::trim(text.substr(split + 2));
        if (name != "*" && name != product) continue;
        const VersionTriple triple = parse_ver(version);
        if (!best || triple < best->first) best.emplace(triple, std::string(version));
    }
    if (!best) return std::nullopt;
    return std::move(best->second);
}

void run_pools(std::vector<PoolState>& pools, const fs::path& presets_dir, SyncReport& report) {
    const std::optional<fs::path> installed_path =
        pools.empty() ? std::nullopt : std::optional(pools.front().receipts_path.parent_path() / INSTALLED_FILES_FILE);
    InstalledFiles installed = installed_path ? load_installed_files(*installed_path) : InstalledFiles{};
    std::set<fs::path> keep;
    for (const PoolState& pool : pools) {
        for (const auto& [id, receipt] : pool.receipts) {
            if (is_current(pool, id, receipt)) keep.insert(receipt.files.begin(), receipt.files.end());
        }
    }
    std::set<fs::path> retired_files;
    for (PoolState& pool : pools) retire_pool(pool, keep, retired_files, presets_dir, installed, report);
    // A receipt sharing a retired file no longer describes what is on disk;
    // its package is installed again below.
    for (PoolState& pool : pools) {
        std::erase_if(pool.receipts, [&](const auto& entry) {
            const auto& files = entry.second.files;
            return std::any_of(files.begin(), files.end(), [&](const fs::path& f) { return retired_files.contains(f); });
        });
    }
    std::set<fs::path> recorded;
    for (PoolState& pool : pools) {
        install_pool(pool, presets_dir, installed, report);
        save_receipts(pool.receipts_path, pool.receipts);
        for (const auto& entry : pool.receipts) recorded.insert(entry.second.files.begin(), entry.second.files.end());
    }
    std::erase_if(installed, [&](const auto& entry) { return !recorded.contains(entry.first); });
    if (installed_path) save_installed_files(*installed_path, installed);
}

fs::path kept_copy_name(const fs::path& file) {
    const std::string stem = file.stem().string();
    const std::string extension = file.extension().string();
    for (int n = 1;; ++n) {
        const std::string mark = n == 1 ? " (yours)" : " (yours " + std::to_string(n) + ")";
        fs::path candidate = file.parent_path() / (stem + mark + extension);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    }
}

std::optional<std::string> kept_line(const SyncReport& report) {
    if (report.kept_copies.empty()) return std::nullopt;
    std::vector<std::string> names;
    for (const fs::path& p : report.kept_copies) names.push_back(p.string());
    return "Factory presets you changed were kept beside the new ones: " + quoted_list(names);
}

std::optional<std::string> copy_tree(const fs::path& source, const fs::path& dest, const fs::path& package_root,
                                     const fs::path& own_folder, std::vector<fs::path>& files,
                                     std::vector<fs::path>& dirs) {
    CopyRun run{package_root, own_folder, {}, {}, {}, {}, {}};
    std::error_code ec;
    if (dest.has_parent_path()) fs::create_directories(dest.parent_path(), ec);
    if (!copy_dir(run, source, dest)) {
        for (auto it = run.created_files.rbegin(); it != run.created_files.rend(); ++it) fs::remove(*it, ec);
        for (auto it = run.created_dirs.rbegin(); it != run.created_dirs.rend(); ++it) fs::remove(*it, ec);
        return std::move(run.failure);
    }
    files.insert(files.end(), run.files.begin(), run.files.end());
    dirs.insert(dirs.end(), run.dirs.begin(), run.dirs.end());
    return std::nullopt;
}

std::string safe_title(std::string_view title) {
    const std::string text = scala::to_utf8_lossy(title);
    std::string out;
    std::size_t pos = 0;
    bool pending_blank = false;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const record::CodePoint cp = record::decode_utf8(text, pos);  // never malformed: repaired above
        const char32_t c = cp.value;
        pos += cp.length;
        if (c == U' ' || !keeps_in_title(c)) {
            pending_blank = true;
            continue;
        }
        if (pending_blank && !out.empty()) out += ' ';
        pending_blank = false;
        out.append(text, start, pos - start);
    }
    return out.empty() ? std::string("package") : out;
}

fs::path installed_folder(const fs::path& presets_dir, std::string_view title) {
    return presets_dir / (std::string(INSTALLED_FOLDER_PREFIX) + safe_title(title));
}

SyncReport sync_dual_roots_at(const fs::path& user_root, const std::optional<fs::path>& machine_root,
                              const fs::path& presets_dir, std::string_view app_version, TrustedKeys trusted_keys,
                              PinnedDigests pinned) {
    std::vector<fs::path> shared;
    if (machine_root) shared.push_back(*machine_root);
    return sync_roots_at(user_root, shared, presets_dir, app_version, trusted_keys, pinned);
}

SyncReport sync_roots_at(const fs::path& user_root, const std::vector<fs::path>& shared_roots,
                         const fs::path& presets_dir, std::string_view app_version, TrustedKeys trusted_keys,
                         PinnedDigests pinned) {
    SyncReport report;
    const std::optional<SyncLock> lock = SyncLock::take(user_root);
    if (!lock) return report;

    std::vector<fs::path> shared;
    for (const fs::path& root : shared_roots) {
        std::error_code ec;
        if (normal(root) == normal(user_root) || !fs::is_directory(root, ec) || fs::equivalent(root, user_root, ec)) {
            continue;
        }
        // One folder reached by two names is one root.
        if (std::none_of(shared.begin(), shared.end(), [&](const fs::path& r) { return fs::equivalent(r, root, ec); })) {
            shared.push_back(root);
        }
    }
    PoolState user = classify_pool(std::vector<fs::path>{user_root}, user_root / USER_RECEIPTS_FILE, app_version, {},
                                   report, trusted_keys, pinned);
    std::set<std::string> shadowed;
    for (const auto& entry : user.eligible) shadowed.insert(entry.first);
    PoolState system = classify_pool(shared, user_root / SYSTEM_RECEIPTS_FILE, app_version, shadowed, report,
                                     trusted_keys, pinned);

    std::vector<PoolState> pools;
    pools.push_back(std::move(system));
    pools.push_back(std::move(user));
    run_pools(pools, presets_dir, report);
    return report;
}

SyncReport sync_all() {
    const std::optional<fs::path> packages = paths::packages_dir();
    const std::optional<fs::path> scales = paths::scales_dir();
    const std::optional<fs::path> presets = paths::product("Presets");
    if (!packages || !scales || !presets) return {};
    std::vector<fs::path> shared = paths::bundled_package_dirs();
    shared.push_back(paths::machine_company_root() / "Packages");
    return sync_roots_at(*packages, shared, *presets, APP_VERSION, TRUSTED_SIGNER_KEYS, FACTORY_PACKAGE_DIGESTS);
}

std::optional<std::string> sync_line(const SyncReport& report) {
    if (report.installed.empty() && report.retired.empty() && report.tampered.empty() &&
        report.unsigned_packages.empty() && report.untrusted.empty() && report.failed.empty()) {
        return std::nullopt;
    }
    std::string line = "OVP sync: installati " + quoted_list(report.installed) + " \u00B7 ritirati " +
                       quoted_list(report.retired) + " \u00B7 manomessi " + quoted_list(report.tampered);
    // The refusals and failures beyond the three classic lists appear only when present.
    if (!report.unsigned_packages.empty()) line += " \u00B7 non firmati " + quoted_list(report.unsigned_packages);
    if (!report.untrusted.empty()) line += " \u00B7 chiave non fidata " + quoted_list(report.untrusted);
    if (!report.failed.empty()) {
        std::vector<std::string> ids;
        for (const InstallFailure& f : report.failed) ids.push_back(f.id);
        line += " \u00B7 non installati " + quoted_list(ids);
    }
    return line;
}

bool has_refusals(const SyncReport& report) {
    return !report.tampered.empty() || !report.unsigned_packages.empty() || !report.untrusted.empty() ||
           !report.failed.empty();
}

std::string unread_receipts_line(const fs::path& file, const std::string& why) {
    return "OVP sync: receipts not read: " + file.string() + ": " + why + "; the file is left as it is";
}

SyncReport sync_and_print() {
    migrate_scales_once();
    SyncReport report = sync_all();
    if (const auto line = sync_line(report)) std::fprintf(stderr, "%s\n", line->c_str());
    if (const auto kept = kept_line(report)) std::fprintf(stderr, "%s\n", kept->c_str());
    for (const auto& [file, why] : report.unread_receipts) paths::say_once(unread_receipts_line(file, why));
    return report;
}

}  // namespace ovp
