// Package synchronisation: folder scan, classification, retirement,
// installation of preset packages into the Presets folder, and the lock that
// keeps two instances from interleaving.
#include "ovp/sync.h"

#include <sodium.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "ovp/in_place.h"
#include "ovp/legacy_scales.h"
#include "ovp/sync_lock.h"
#include "paths/file_guards.h"
#include "paths/paths.h"
#include "record/json_writer.h"
#include "record/utf8.h"
#include "scala/tuning_text.h"

namespace ovp {
namespace fs = std::filesystem;

// Compares the names alone, component by component, without touching the disk, and is strict: a
// path is not below itself. With outer "/a/b", "/a/b/c" is below, while "/a/bc" is not because
// "bc" differs from "b". A trailing separator on `outer` adds an empty last component that matches
// no name, so `outer` has to come without one.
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

// Needs a name before the dot and exactly three letters after it, in any case: "x.OVP" has its dot
// at 1 and size 5, so 5 - 1 = 4 passes, while ".ovp" fails on dot 0.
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

// A link to a folder is not a real one here, because symlink_status does not follow it. A path
// that cannot be examined counts as no folder.
bool is_real_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec));
}

// The folder a receipt's package was installed into: its last folder, when
// that is an installed-package folder directly inside the Presets folder.
// A receipt naming anything else deletes nothing.
std::optional<fs::path> install_root(const Receipt& receipt, const fs::path& presets_dir) {
    // copy_dir lists a folder after everything in it, so the last entry is the package's top
    // folder.
    if (receipt.dirs.empty()) return std::nullopt;
    const fs::path& top = receipt.dirs.back();
    // The plain-path test comes before normal(), which would fold a ".." away and hide it. Both
    // parents are normalised so that a trailing separator makes no difference.
    if (!is_plain_absolute(top) || normal(top).parent_path() != normal(presets_dir)) return std::nullopt;
    if (!top.filename().native().starts_with(INSTALLED_FOLDER_PREFIX)) return std::nullopt;
    if (!is_real_dir(top)) return std::nullopt;
    return normal(top);
}

// `top` is expected as install_root returns it, normalised. A missing file is not turned away for
// being missing: remove_or_keep still has to drop its digest.
bool may_delete_file(const fs::path& top, const fs::path& file) {
    if (!is_plain_absolute(file) || !is_below(top, normal(file))) return false;
    std::error_code ec;
    const fs::file_status there = fs::symlink_status(file, ec);
    if (fs::is_directory(there)) return false;
    // Every folder on the way must still be inside: a folder swapped for a
    // link would otherwise lead the removal out.
    return resolves_inside(top, file.parent_path());
}

// Unlike a file, a folder may be `top` itself, so the installed folder can go once it is empty.
bool may_remove_dir(const fs::path& top, const fs::path& dir) {
    if (!is_plain_absolute(dir)) return false;
    const fs::path n = normal(dir);
    if (n != top && !is_below(top, n)) return false;
    return is_real_dir(dir) && resolves_inside(top, dir);
}

// `eligible` maps an id to its place in the pool's `packages`. The versions are compared as text,
// so "1.0" and "1.0.0" differ and lead to a new install. A package of that id in another pool does
// not count.
bool is_current(const PoolState& pool, const std::string& id, const Receipt& receipt) {
    const auto it = pool.eligible.find(id);
    return it != pool.eligible.end() && pool.packages[it->second].manifest.version == receipt.version;
}

// A named pipe, a device or a socket: never opened, never removed.
bool is_special(const fs::file_status& status) {
    // fs::exists is false both for a missing path and for one whose status could not be read, so
    // neither counts as special.
    return fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status) &&
           !fs::is_symlink(status);
}

// An installed file's bytes, read only when it is a regular file (a pipe
// planted in its place would block a plain read for ever).
std::optional<std::string> read_installed(const fs::path& file) {
    auto bytes = paths::read_regular_file(file, MAX_PACKAGE_FILE_BYTES, "too large");
    // The reason is dropped. To callers that ask about a file standing in the Presets folder,
    // nullopt means "contents unknown", and they move such a file aside instead of deleting or
    // overwriting it.
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Each byte gives two digits, the high half first: 0x3f gives DIGITS[3] and DIGITS[15], "3f". The
// digits are lowercase, and is_own_bytes compares the text exactly, so a change of case here would
// make every recorded file look changed.
std::string sha256_hex_of(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : hash) (hex += DIGITS[b >> 4]) += DIGITS[b & 15];
    return hex;
}

std::optional<std::string> sha256_hex(const fs::path& file) {
    const auto bytes = read_installed(file);
    if (!bytes) return std::nullopt;
    return sha256_hex_of(*bytes);
}

// Whether `bytes` at `file` are what an install wrote there: the record's
// digest, or what an eligible package would write there now (a run stopped
// midway leaves the new bytes under the old receipt).
using PackageBytes = std::function<std::optional<std::string>(const fs::path& file)>;

// The recorded digest is asked first, as it needs no package read. `package_bytes` may be empty:
// copy_file_into passes none, having already compared the file with the package's bytes itself.
bool is_own_bytes(const fs::path& file, std::string_view bytes, const InstalledFiles& installed,
                  const PackageBytes& package_bytes) {
    const auto known = installed.find(file);
    if (known != installed.end() && sha256_hex_of(bytes) == known->second) return true;
    if (!package_bytes) return false;
    const auto wanted = package_bytes(file);
    return wanted && *wanted == bytes;
}

// A file the install wrote that no longer holds what it wrote was changed
// by the user: it moves aside instead of going. Unknown files (installed
// before such records were kept) go as before. What is no regular file is
// not the install's: it stays and is named.
void remove_or_keep(const fs::path& file, InstalledFiles& installed, const PackageBytes& package_bytes,
                    SyncReport& report) {
    std::error_code ec;
    const fs::file_status there = fs::symlink_status(file, ec);
    // Someone removed it already, so just its digest is left to drop.
    if (!fs::exists(there)) {
        installed.erase(file);
        return;
    }
    if (!fs::is_regular_file(there)) {
        const auto& named = report.left_alone;
        // The same path can come up more than once in a run, from the install and from a
        // retirement, and is named once.
        if (std::find(named.begin(), named.end(), file) == named.end()) report.left_alone.push_back(file);
        installed.erase(file);
        return;
    }
    // Contents are examined only for a file with a recorded digest; one without goes straight to
    // the removal below.
    if (installed.contains(file)) {
        const auto bytes = read_installed(file);
        // A file that cannot be read may hold the user's work, so it is treated like a changed
        // one.
        if (!bytes || !is_own_bytes(file, *bytes, installed, package_bytes)) {
            const fs::path copy = kept_copy_name(file);
            // When the rename fails the file stays under its old name and is not reported as a
            // copy. Its digest goes in both cases, as the path is no longer the install's.
            if (paths::rename_no_replace(file, copy)) report.kept_copies.push_back(copy);
            installed.erase(file);
            return;
        }
    }
    fs::remove(file, ec);
    installed.erase(file);
}

// Deletes what the receipt lists, except the files in `keep`, which another receipt still needs.
// Without a valid top folder nothing on disk is touched, yet the id is still reported as retired,
// since the caller has taken its receipt out already.
void retire_receipt(const std::string& id, const Receipt& receipt, const std::set<fs::path>& keep,
                    const fs::path& presets_dir, InstalledFiles& installed, const PackageBytes& package_bytes,
                    SyncReport& report) {
    const std::optional<fs::path> top = install_root(receipt, presets_dir);
    for (const fs::path& file : receipt.files) {
        if (!keep.contains(file) && top && may_delete_file(*top, file)) {
            remove_or_keep(file, installed, package_bytes, report);
        }
    }
    std::error_code ec;
    // Files went first because remove takes a folder only when it is empty. The list has children
    // before parents, so each parent is tried after its subfolders are gone. A folder holding a
    // kept copy or a file of the user's stays.
    for (const fs::path& dir : receipt.dirs) {
        if (top && may_remove_dir(*top, dir)) fs::remove(dir, ec);  // only when empty
    }
    report.retired.push_back(id);
}

// Whether a stale receipt waits for its replacement: an eligible package of
// that id that is not installed yet. Its files go only once that one is in.
bool awaits_replacement(const std::vector<PoolState>& pools, const std::string& id) {
    // One pool is enough. If "x" is eligible at version 2 in a pool whose receipt says 1, or which
    // has no receipt for it, the new files are still to come. If that pool's receipt says 2
    // already, nothing is awaited there.
    return std::any_of(pools.begin(), pools.end(), [&](const PoolState& pool) {
        const auto eligible = pool.eligible.find(id);
        if (eligible == pool.eligible.end()) return false;
        const std::string& kind = pool.packages[eligible->second].manifest.kind;
        if (kind == "scales" || kind == "wavetables") return false;  // never installed, so never a replacement
        const auto held = pool.receipts.find(id);
        return held == pool.receipts.end() || !is_current(pool, id, held->second);
    });
}

// All pools count, as a package refused in one may be available from another.
bool is_eligible_anywhere(const std::vector<PoolState>& pools, const std::string& id) {
    return std::any_of(pools.begin(), pools.end(), [&](const PoolState& pool) { return pool.eligible.contains(id); });
}

// Stale receipts of packages gone, or replaced by one installed already, are
// retired; one whose package is refused keeps its install as it is, and one
// whose replacement is still to come waits for it.
void retire_pool(std::vector<PoolState>& pools, PoolState& pool, const std::set<fs::path>& keep,
                 std::set<fs::path>& retired_files, const fs::path& presets_dir, InstalledFiles& installed,
                 const PackageBytes& package_bytes, SyncReport& report) {
    // With part of the listing lacking, a package that was not seen may still be there, so its
    // absence proves nothing and no receipt of this pool is retired.
    if (!pool.is_listing_complete) return;
    // The loop steps by hand because erase returns the next entry; the branches that keep a
    // receipt do the ++it themselves.
    for (auto it = pool.receipts.begin(); it != pool.receipts.end();) {
        const std::string& id = it->first;
        if (is_current(pool, id, it->second) || awaits_replacement(pools, id)) {
            ++it;
            continue;
        }
        // A refused id that is eligible in some pool passes on to retirement: the check above has
        // shown that no replacement is still to come, so the old install has no more use.
        if (pool.refused.contains(id) && !is_eligible_anywhere(pools, id)) {
            report.kept_installed.push_back(id);
            ++it;
            continue;
        }
        // `id` refers into the map entry that erase destroys, so the id is copied and the receipt
        // moved out before that.
        const std::string retired_id = id;
        const Receipt receipt = std::move(it->second);
        it = pool.receipts.erase(it);
        // run_pools uses this set to find the remaining receipts that shared a file with this one.
        retired_files.insert(receipt.files.begin(), receipt.files.end());
        retire_receipt(retired_id, receipt, keep, presets_dir, installed, package_bytes, report);
    }
}

// The state of one copy_tree call, passed down through copy_dir and copy_file_into. The first
// three members are references, so a run must not outlive the arguments of that call.
struct CopyRun {
    const fs::path& package_root;
    const fs::path& own_folder;
    const CopyRecord& record;
    // These two become the receipt: every file and folder the install counts as its own, including
    // those found in place already. The created_ lists below hold just what was not there before.
    std::vector<fs::path> files;
    std::vector<fs::path> dirs;
    // What this run made, undone when it fails: files and folders created,
    // the user's files moved to their "(yours)" names (from, to).
    std::vector<fs::path> created_files;
    // In order of making, parents first, so undoing has to walk it backwards.
    std::vector<fs::path> created_dirs;
    std::vector<std::pair<fs::path, fs::path>> kept;
    // Handed to the caller only when the whole copy succeeds.
    std::vector<fs::path> left_alone;
    InstallFailure failure;

    // Returns false so that a step can record its failure and leave in one statement. An `error`
    // of 0 means there is no system error behind it, and failed_message then builds its sentence
    // from the reason.
    bool fail(std::string why, const fs::path& where, int error) {
        failure.reason = std::move(why);
        failure.where = where;
        failure.error = error;
        return false;
    }
};

// Only a plain file inside the package's own folder, reached through real
// folders, may be replaced (what it holds decides whether it is first kept
// as the user's). Anything else in the way, a link or a folder included, is
// left alone.
bool is_inside_own_folder(const CopyRun& run, const fs::path& target) {
    // An empty own folder switches replacing off: whatever already stands at a target then counts
    // as being in the way. The name test alone would not do, since a folder on the way may be a
    // link leading elsewhere.
    return !run.own_folder.empty() && is_below(run.own_folder, target) &&
           resolves_inside(run.own_folder, target.parent_path());
}

bool may_replace(const CopyRun& run, const fs::path& target, const fs::file_status& there) {
    return fs::is_regular_file(there) && is_inside_own_folder(run, target);
}

// Has four good endings: a special file is left alone, an identical file is just recorded, the
// install's own older file is replaced, and the user's file is moved aside before the new one is
// written. Anything else ends in run.fail, and copy_tree undoes the run.
bool copy_file_into(CopyRun& run, const fs::path& source, const fs::path& target) {
    std::error_code ec;
    const fs::file_status there = fs::symlink_status(target, ec);
    bool replace = fs::exists(there);
    // The target is left out of `files`, so the receipt does not claim it and no later retirement
    // tries to remove it. Outside the own folder the same thing falls through to the failure
    // below.
    if (is_special(there) && is_inside_own_folder(run, target)) {
        run.left_alone.push_back(target);
        return true;
    }
    if (replace && !may_replace(run, target, there)) return run.fail(target.string() + " is in the way", target, 0);
    // The source is read before anything at the target is moved, so an unreadable package file
    // leaves the target as it was.
    const auto bytes = read_file_in(run.package_root, source.lexically_relative(run.package_root).native());
    if (!bytes) return run.fail("cannot read " + source.string(), source, 0);
    if (replace) {
        const auto current = read_installed(target);
        // Nothing is written, but the file is still listed. Without that the receipt would miss it
        // and a retirement would leave it behind.
        if (current && *current == *bytes) {
            run.files.push_back(target);
            return true;
        }
        // `none` is declared on its own because the reference below may bind to it. Without a
        // digest record, every file that differs from the package's counts as the user's.
        const InstalledFiles none;
        const InstalledFiles& installed = run.record.installed ? *run.record.installed : none;
        if (!current || !is_own_bytes(target, *current, installed, {})) {
            // The user's, whatever the receipts say: kept before the package's file goes in.
            const fs::path copy = kept_copy_name(target);
            if (!paths::rename_no_replace(target, copy)) {
                // errno is saved before the message is put together, since the calls made for that
                // may change it.
                const int error = errno;
                return run.fail("cannot keep " + target.string() + ": " + std::strerror(error), target, error);
            }
            run.kept.emplace_back(target, copy);
            // The name is free now, so the write below makes a new file. It is then listed in
            // created_files, and undoing removes it before the user's file gets its name back.
            replace = false;
        }
    }
    if (const auto written = paths::write_through_temp(target, *bytes, replace); !written) {
        const int error = written.error().error;
        return run.fail("cannot write " + target.string() + ": " + std::strerror(error), target, error);
    }
    // A replaced file is not listed, because undoing would delete something that stood there
    // before the run. After a failure it may hold the new bytes under the old receipt, a state
    // is_own_bytes recognises through the package's bytes.
    if (!replace) run.created_files.push_back(target);
    run.files.push_back(target);
    return true;
}

// Copies depth first and records each folder after its contents, which gives the
// children-before-parents order that retirement relies on. A false from any depth passes straight
// up with the reason already in the run.
bool copy_dir(CopyRun& run, const fs::path& source, const fs::path& dest) {
    std::error_code ec;
    if (!is_real_dir(source)) return run.fail("cannot read the folder " + source.string(), source, 0);
    const fs::file_status there = fs::symlink_status(dest, ec);
    // A link is refused even when it leads to a folder, as the copy would otherwise land wherever
    // it points.
    if (fs::is_symlink(there) || (fs::exists(there) && !fs::is_directory(there))) {
        return run.fail(dest.string() + " is in the way", dest, 0);
    }
    // A folder that exists already is used and ends up in `dirs`, but not in created_dirs, so a
    // failed run does not try to remove it.
    if (!fs::exists(there)) {
        if (!fs::create_directory(dest, ec)) {
            return run.fail("cannot make the folder " + dest.string() + ": " + ec.message(), dest, ec.value());
        }
        run.created_dirs.push_back(dest);
    }
    fs::directory_iterator it(source, ec);
    if (ec) return run.fail("cannot read the folder " + source.string(), source, ec.value());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return run.fail("cannot read the folder " + source.string(), source, ec.value());
        const fs::path& entry = it->path();
        if (is_filesystem_junk(scala::to_utf8_lossy(entry.filename().native()))) continue;
        // A separate code, so that trouble with one entry does not overwrite `ec`, which belongs
        // to the iteration and is read again after the loop.
        std::error_code entry_ec;
        const fs::file_status own = it->symlink_status(entry_ec);
        // An entry whose kind cannot be told is passed over without failing the install.
        if (entry_ec) continue;
        const fs::path target = dest / entry.filename();
        if (fs::is_directory(own)) {
            if (!copy_dir(run, entry, target)) return false;
        } else if (fs::is_symlink(own)) {
            // Never walked into a folder, never read outside the package.
            if (fs::is_directory(fs::status(entry, entry_ec)) || !resolves_inside(run.package_root, entry)) {
                return run.fail("a link leads out of the package: " + entry.string(), entry, 0);
            }
            // A link to a file inside the package is copied by its contents, so the target becomes
            // a plain file, not a link.
            if (!copy_file_into(run, entry, target)) return false;
        } else if (fs::is_regular_file(own)) {
            if (!copy_file_into(run, entry, target)) return false;
        } else {
            return run.fail(entry.string() + " is not a file", entry, 0);
        }
    }
    // A failed step ends the iteration as if the folder were done.
    if (ec) return run.fail("cannot read the folder " + source.string(), source, ec.value());
    // Reached after the subfolders have added themselves.
    run.dirs.push_back(dest);
    return true;
}

// Every file some receipt lists.
std::set<fs::path> files_in_use(const std::vector<PoolState>& pools) {
    std::set<fs::path> out;
    for (const PoolState& pool : pools) {
        for (const auto& entry : pool.receipts) out.insert(entry.second.files.begin(), entry.second.files.end());
    }
    return out;
}

// Installs what is eligible and not current. The receipts it replaces, in
// any pool, are retired only once the new install is in, keeping what it
// wrote: a failed install leaves the old one as it was.
void install_pool(std::vector<PoolState>& pools, PoolState& pool, const fs::path& presets_dir,
                  InstalledFiles& installed, const PackageBytes& package_bytes, SyncReport& report) {
    // Goes through the pool's eligible packages in order of id. A failed install moves on to the
    // next, and one that succeeds takes over the receipts of the same id in the other pools.
    for (const auto& [id, index] : pool.eligible) {
        const auto held = pool.receipts.find(id);
        if (held != pool.receipts.end() && is_current(pool, id, held->second)) continue;
        const Package& package = pool.packages[index];
        const std::string& kind = package.manifest.kind;
        // No receipt is written for these kinds, so they do not show up as installed either.
        if (kind == "scales" || kind == "wavetables") continue;  // read where they lie
        // A kind other than "presets" copies nothing and gets a receipt with the version alone,
        // which is enough for is_current to skip it next time.
        Receipt receipt{package.manifest.version, {}, {}};
        if (kind == "presets") {
            const fs::path dest = installed_folder(presets_dir, package.manifest.title);
            const CopyRecord record{&installed, &report.kept_copies, &report.left_alone};
            // The destination is also the own folder, so replacing is allowed inside this
            // package's folder and nowhere else.
            if (auto failure = copy_tree(package.path / CONTENT_FOLDER, dest, package.path, dest, receipt.files,
                                         receipt.dirs, record)) {
                // copy_tree does not know the id. Leaving here, before any receipt is touched, is
                // what keeps the old install valid.
                failure->id = id;
                report.failed.push_back(std::move(*failure));
                continue;
            }
            for (const fs::path& file : receipt.files) {
                // Taken from disk after the copy, so files found identical and not written again
                // get a digest too. A file that cannot be read back gets no new one.
                if (auto hex = sha256_hex(file)) installed.insert_or_assign(file, std::move(*hex));
            }
        }
        std::vector<std::pair<std::string, Receipt>> replaced;
        for (PoolState& other : pools) {
            const auto old = other.receipts.find(id);
            // This pool's own receipt goes in any case, being stale or it would have been skipped
            // above. Another pool's goes only when it is stale there as well.
            if (old == other.receipts.end() || (&other != &pool && is_current(other, id, old->second))) continue;
            replaced.emplace_back(id, std::move(old->second));
            other.receipts.erase(old);
        }
        // The new receipt has to be in before `keep` is gathered, so that the files both versions
        // share are protected. If the old receipt lists a and b and the new one b and c, `keep`
        // holds b and c, and just a is removed.
        pool.receipts.insert_or_assign(id, std::move(receipt));
        const std::set<fs::path> keep = files_in_use(pools);
        for (const auto& [old_id, old] : replaced) {
            retire_receipt(old_id, old, keep, presets_dir, installed, package_bytes, report);
        }
        report.installed.push_back(id);
    }
}

// What the eligible preset packages would write at a path of their
// installed folders, read from the package when asked.
PackageBytes package_bytes_of(const std::vector<PoolState>& pools, const fs::path& presets_dir) {
    // Paths are gathered now and contents read on demand, so a run that removes nothing does not
    // load any package for this.
    std::vector<std::pair<fs::path, fs::path>> folders;  // installed folder, package folder
    for (const PoolState& pool : pools) {
        for (const auto& entry : pool.eligible) {
            const Package& package = pool.packages[entry.second];
            if (package.manifest.kind != "presets") continue;
            folders.emplace_back(installed_folder(presets_dir, package.manifest.title), package.path);
        }
    }
    // The closure owns its list and holds no reference to the pools, whose receipts change while
    // it is in use.
    return [folders = std::move(folders)](const fs::path& file) -> std::optional<std::string> {
        for (const auto& [folder, package] : folders) {
            if (!is_below(folder, file)) continue;
            // Swaps the installed folder for the package's content folder: for a file at Bass/one
            // below the installed folder, Bass/one below CONTENT_FOLDER is read.
            const fs::path relative = fs::path(CONTENT_FOLDER) / file.lexically_relative(folder);
            // Two titles can lead to the same installed folder, so a package without this file
            // does not end the search.
            if (auto bytes = read_file_in(package, relative.native())) return bytes;
        }
        return std::nullopt;
    };
}

// Letters and numbers of any script pass, along with blank, hyphen, underscore and middle dot.
// Slashes and full stops do not, so a title cannot form a path step such as "..". What is refused
// here becomes a blank in safe_title.
bool keeps_in_title(char32_t c) {
    if (c == U' ' || c == U'-' || c == U'_' || c == U'\u00B7') return true;
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    const auto type = static_cast<UCharCategory>(u_charType(cp));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Each id is written as a JSON string by a writer of its own, so quotes inside an id come out
// escaped. No ids give "[]", and two give ["a", "b"].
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

// For callers that have no use for knowing whether the listing was complete.
std::vector<Package> scan_dir(const fs::path& root, TrustedKeys trusted_keys, PinnedDigests pinned) {
    bool is_complete = true;
    return scan_dir(root, trusted_keys, is_complete, pinned);
}

// Ties the trusted keys and pinned digests into the check; the overload that takes a function does
// the scanning. The closure refers to the arguments, which is fine as it is used during this call
// only.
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
        // A folder that does not exist is a complete listing of no packages, so its old receipts
        // may be retired. Any other error leaves open what is in there.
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
            // A linked package folder is accepted when it leads to a folder that is still inside
            // the root.
            if (!fs::is_directory(fs::status(dir, entry_ec)) || !resolves_inside(root, dir)) continue;
        } else if (!fs::is_directory(own)) {
            continue;
        }
        const auto text = read_file_in(dir, MANIFEST_FILE, MAX_MANIFEST_BYTES);
        // A folder without a readable, valid manifest has no id to go by, so it is passed over and
        // counts neither as eligible nor as refused.
        if (!text) continue;
        auto manifest = read_manifest(*text);
        if (!manifest) continue;
        // The signature check runs last, for folders that have proved to be packages.
        out.push_back(Package{dir, std::move(*manifest), check(dir)});
    }
    // A failed step ends the iteration as if the folder were done.
    is_complete = !ec;
    // Stable, so folders with the same id keep the order they were listed in; classify_pool lets
    // the later one win.
    std::stable_sort(out.begin(), out.end(),
                     [](const Package& a, const Package& b) { return a.manifest.id < b.manifest.id; });
    return out;
}

PoolState classify_pool(const std::optional<fs::path>& root, const fs::path& receipts_path,
                        std::string_view app_version, const std::set<std::string>& shadowed, SyncReport& report,
                        TrustedKeys trusted_keys, PinnedDigests pinned) {
    // No root gives an empty list, and so a pool without packages whose receipts are still read.
    std::vector<fs::path> roots;
    if (root) roots.push_back(*root);
    return classify_pool(roots, receipts_path, app_version, shadowed, report, trusted_keys, pinned);
}

PoolState classify_pool(const std::vector<fs::path>& roots, const fs::path& receipts_path,
                        std::string_view app_version, const std::set<std::string>& shadowed, SyncReport& report,
                        TrustedKeys trusted_keys, PinnedDigests pinned) {
    PoolState pool;
    pool.receipts_path = receipts_path;
    // Grows together with pool.packages, so root_of[i] belongs to packages[i].
    std::vector<std::size_t> root_of;  // per package, its root's place in `roots`
    for (std::size_t r = 0; r < roots.size(); ++r) {
        bool is_complete = true;
        for (Package& p : scan_dir(roots[r], trusted_keys, is_complete, pinned)) {
            pool.packages.push_back(std::move(p));
            root_of.push_back(r);
        }
        // One root that could not be listed in full marks the whole pool, which keeps retire_pool
        // from acting on it.
        pool.is_listing_complete = pool.is_listing_complete && is_complete;
    }
    // Decides between copies of one id. Across roots the earlier root wins: with "x" eligible in
    // roots 0 and 1, eligible_root holds 0 when the copy from root 1 comes up, and 0 != 1 skips
    // it. Within one root the values match, and the later folder replaces the earlier.
    std::map<std::string, std::size_t> eligible_root;
    for (std::size_t i = 0; i < pool.packages.size(); ++i) {
        const Package& package = pool.packages[i];
        const std::string& id = package.manifest.id;
        // Skipped ahead of the signature result, so a shadowed copy is not reported as refused
        // either.
        if (shadowed.contains(id)) continue;
        const auto earlier = eligible_root.find(id);
        if (earlier != eligible_root.end() && earlier->second != root_of[i]) continue;
        // Remembered apart from the report, because retire_pool leaves the install of a refused
        // package as it is.
        if (package.check != SignatureCheck::Verified) pool.refused.insert(id);
        switch (package.check) {
            case SignatureCheck::Verified: break;
            // Inside a switch, continue goes on with the loop around it, so a refused package does
            // not reach the target check below.
            case SignatureCheck::Tampered: report.tampered.push_back(id); continue;
            case SignatureCheck::Unsigned: report.unsigned_packages.push_back(id); continue;
            case SignatureCheck::UntrustedKey: report.untrusted.push_back(id); continue;
        }
        if (package.manifest.ovp != 1) continue;
        if (targets_product(package.manifest, PRODUCT_NAME, app_version)) {
            pool.eligible.insert_or_assign(id, i);  // a later folder with the same id wins
            eligible_root.insert_or_assign(id, root_of[i]);
        } else if (auto version = target_waiting_min(package.manifest, PRODUCT_NAME, app_version)) {
            // The signature is good and just the program's version is too low, so this is reported
            // as waiting and not as a refusal.
            report.waiting.emplace_back(id, std::move(*version));
        }
    }
    // On a refusal the pool goes on with no receipts and the reason is reported. save_receipts
    // turns the same file away later, so the run does not overwrite it.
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
    // A manifest that targets this version already is waiting for nothing.
    if (targets_product(manifest, product, app_version)) return std::nullopt;
    std::optional<std::pair<VersionTriple, std::string>> best;
    for (const std::string& target : manifest.targets) {
        const std::string_view text = scala::trim(target);
        // Only targets written with ">=" can name a version to wait for. " * >= 2.1.0 " splits
        // into "*" and "2.1.0" once both sides are trimmed.
        const std::size_t split = text.find(">=");
        if (split == std::string_view::npos) continue;
        const std::string_view name = scala::trim(text.substr(0, split));
        const std::string_view version = scala::trim(text.substr(split + 2));
        if (name != "*" && name != product) continue;
        const VersionTriple triple = parse_ver(version);
        // Keeps the lowest minimum, the first version that would do. With "*>=3.0.0" and then
        // "*>=2.1.0", the second triple is smaller and replaces the first, so "2.1.0" is returned,
        // in the manifest's own spelling. On a tie the earlier target stays.
        if (!best || triple < best->first) best.emplace(triple, std::string(version));
    }
    if (!best) return std::nullopt;
    return std::move(best->second);
}

// The steps build on each other: retire what is stale, drop receipts that lost a file by it,
// install what is eligible and not current, then save. Receipts and digests change in memory along
// the way and are written at the end.
void run_pools(std::vector<PoolState>& pools, const fs::path& presets_dir, SyncReport& report) {
    // The pools share one digest record, kept beside the receipts of the first. Without pools
    // there is nowhere to read it from or save it to.
    const std::optional<fs::path> installed_path =
        pools.empty() ? std::nullopt : std::optional(pools.front().receipts_path.parent_path() / INSTALLED_FILES_FILE);
    InstalledFiles installed = installed_path ? load_installed_files(*installed_path) : InstalledFiles{};
    // Files of receipts that stay this run (current, refused, or waiting
    // for their replacement) are never removed by another's retirement.
    std::set<fs::path> keep;
    for (const PoolState& pool : pools) {
        for (const auto& [id, receipt] : pool.receipts) {
            // The same three cases in which retire_pool leaves a receipt standing, gathered for
            // all pools first, because a retirement in one pool could otherwise take a file that a
            // receipt in another still lists.
            if (is_current(pool, id, receipt) || pool.refused.contains(id) || awaits_replacement(pools, id)) {
                keep.insert(receipt.files.begin(), receipt.files.end());
            }
        }
    }
    const PackageBytes package_bytes = package_bytes_of(pools, presets_dir);
    std::set<fs::path> retired_files;
    // All pools are retired before any is installed, so a retirement in this loop cannot meet
    // files that this run has just written.
    for (PoolState& pool : pools) {
        retire_pool(pools, pool, keep, retired_files, presets_dir, installed, package_bytes, report);
    }
    // A receipt sharing a retired file no longer describes what is on disk;
    // its package is installed again below.
    for (PoolState& pool : pools) {
        // With its receipt gone the package is no longer current, so install_pool copies it again
        // if it is eligible and brings the shared file back.
        std::erase_if(pool.receipts, [&](const auto& entry) {
            const auto& files = entry.second.files;
            return std::any_of(files.begin(), files.end(), [&](const fs::path& f) { return retired_files.contains(f); });
        });
    }
    std::set<fs::path> recorded;
    for (PoolState& pool : pools) install_pool(pools, pool, presets_dir, installed, package_bytes, report);
    for (PoolState& pool : pools) {
        // Receipts are saved after all installs, since an install in one pool may take a receipt
        // out of another.
        save_receipts(pool.receipts_path, pool.receipts);
        for (const auto& entry : pool.receipts) recorded.insert(entry.second.files.begin(), entry.second.files.end());
    }
    // Digests of paths that no receipt lists any more are dropped, so the record does not grow
    // with every retired package.
    std::erase_if(installed, [&](const auto& entry) { return !recorded.contains(entry.first); });
    if (installed_path) save_installed_files(*installed_path, installed);
}

// "Bass.x" gives "Bass (yours).x", then "Bass (yours 2).x" if that is taken, and so on. A dangling
// link counts as taken too, as its own status is asked. The name is not reserved, which is why
// callers move the file with rename_no_replace.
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
    return "Factory presets you changed were kept under names of their own: " + quoted_list(names);
}

// Returns nothing on success. `files`, `dirs` and the lists in `record` are added to only then, so
// after a failure the caller's lists are as they were.
std::optional<InstallFailure> copy_tree(const fs::path& source, const fs::path& dest, const fs::path& package_root,
                                        const fs::path& own_folder, std::vector<fs::path>& files,
                                        std::vector<fs::path>& dirs, const CopyRecord& record) {
    CopyRun run{package_root, own_folder, record, {}, {}, {}, {}, {}, {}, {}};
    std::error_code ec;
    // The error is not looked at here: if the parent is missing, making `dest` in copy_dir fails
    // and reports it. Parents made here are not part of the undoing.
    if (dest.has_parent_path()) fs::create_directories(dest.parent_path(), ec);
    if (!copy_dir(run, source, dest)) {
        // The order matters. New files go first, which frees the names the user's files are moved
        // back to. Folders come last and newest first, so children go before their parents, and
        // one that still holds something stays.
        for (auto it = run.created_files.rbegin(); it != run.created_files.rend(); ++it) fs::remove(*it, ec);
        for (auto it = run.kept.rbegin(); it != run.kept.rend(); ++it) paths::rename_no_replace(it->second, it->first);
        for (auto it = run.created_dirs.rbegin(); it != run.created_dirs.rend(); ++it) fs::remove(*it, ec);
        return std::move(run.failure);
    }
    files.insert(files.end(), run.files.begin(), run.files.end());
    dirs.insert(dirs.end(), run.dirs.begin(), run.dirs.end());
    for (const auto& kept : run.kept) {
        if (record.kept_copies) record.kept_copies->push_back(kept.second);
    }
    if (record.left_alone) record.left_alone->insert(record.left_alone->end(), run.left_alone.begin(), run.left_alone.end());
    return std::nullopt;
}

// Turns a title into a folder name. Each run of blanks and refused characters becomes a single
// blank, and at either end it vanishes: " A/B: c " gives "A B c". Text that is not valid UTF-8 is
// repaired first, so the decoding below can rely on it.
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
        // The blank is written when the next kept character arrives, which is why none is left at
        // the end.
        if (pending_blank && !out.empty()) out += ' ';
        pending_blank = false;
        // Copies the character's bytes as they stand, so nothing has to be encoded again.
        out.append(text, start, pos - start);
    }
    // A title such as "..." leaves nothing, and an empty name would make the folder the bare
    // prefix.
    return out.empty() ? std::string("package") : out;
}

// Titles that differ only in refused characters meet in one folder: "A/B" and "A:B" both end in "A
// B".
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

// Takes the lock, sorts out the roots, classifies the user's pool and the shared one, and hands
// both to run_pools. If the lock cannot be had, nothing is read or changed and the report carries
// just the reason.
SyncReport sync_roots_at(const fs::path& user_root, const std::vector<fs::path>& shared_roots,
                         const fs::path& presets_dir, std::string_view app_version, TrustedKeys trusted_keys,
                         PinnedDigests pinned, const std::atomic<bool>* stop) {
    SyncReport report;
    report.presets_dir = presets_dir;
    // A named variable, so the lock is held until the return: everything from reading the receipts
    // to saving them has to happen under it.
    const auto lock = SyncLock::take(user_root, SYNC_LOCK_PATIENCE, stop);
    if (!lock) {
        report.skipped = SyncSkipped{user_root / SYNC_LOCK_FILE, lock.error()};
        return report;
    }

    std::vector<fs::path> shared;
    for (const fs::path& root : shared_roots) {
        std::error_code ec;
        // The user root must not count as a shared one as well, or its packages would be scanned
        // into both pools. The names are compared first, then equivalent catches a link to the
        // same folder. A root that is no folder is passed over.
        if (normal(root) == normal(user_root) || !fs::is_directory(root, ec) || fs::equivalent(root, user_root, ec)) {
            continue;
        }
        // One folder reached by two names is one root.
        if (std::none_of(shared.begin(), shared.end(), [&](const fs::path& r) { return fs::equivalent(r, root, ec); })) {
            shared.push_back(root);
        }
    }
    // The user's pool is classified first because the ids it finds eligible decide what is hidden
    // in the shared one.
    PoolState user = classify_pool(std::vector<fs::path>{user_root}, user_root / USER_RECEIPTS_FILE, app_version, {},
                                   report, trusted_keys, pinned);
    std::set<std::string> shadowed;
    // Only eligible packages shadow. A refused copy in the user's folder does not hide a good one
    // in a shared root.
    for (const auto& entry : user.eligible) shadowed.insert(entry.first);
    PoolState system = classify_pool(shared, user_root / SYSTEM_RECEIPTS_FILE, app_version, shadowed, report,
                                     trusted_keys, pinned);

    std::vector<PoolState> pools;
    // The shared pool goes first, so run_pools retires and installs it ahead of the user's.
    pools.push_back(std::move(system));
    pools.push_back(std::move(user));
    run_pools(pools, presets_dir, report);
    return report;
}

SyncReport sync_all(const std::atomic<bool>* stop) {
    const std::optional<fs::path> company = paths::company_root();
    const std::optional<fs::path> packages = paths::packages_dir();
    const std::optional<fs::path> scales = paths::scales_dir();
    const std::optional<fs::path> presets = paths::product("Presets");
    // Without these folders there is nowhere to work, and the empty report yields no line and no
    // message.
    if (!company || !packages || !scales) return {};
    // The order counts: classify_pool prefers the earlier root, so a bundled package wins over one
    // of the same id in the machine folder.
    std::vector<fs::path> shared = paths::bundled_package_dirs();
    shared.push_back(paths::machine_company_root() / "Packages");
    if (!presets) {
        // Nothing can be installed; said, not silently passed over.
        SyncReport report;
        report.presets_dir = *company / paths::PRODUCT_FOLDER / "Presets";
        std::error_code ec;
        const bool is_taken = fs::exists(fs::symlink_status(report.presets_dir, ec));
        // skipped_message chooses its sentence by this code: ENOTDIR when something already stands
        // at that name, EACCES when the folder could not be made.
        report.skipped = SyncSkipped{report.presets_dir, is_taken ? ENOTDIR : EACCES};
        return report;
    }
    return sync_roots_at(*packages, shared, *presets, APP_VERSION, TRUSTED_SIGNER_KEYS, FACTORY_PACKAGE_DIGESTS, stop);
}

std::optional<std::string> sync_line(const SyncReport& report) {
    // Packages that wait, kept copies and things left alone do not bring about this line;
    // kept_line, detail_lines and sync_message speak of the last two.
    if (report.installed.empty() && report.retired.empty() && report.tampered.empty() &&
        report.unsigned_packages.empty() && report.untrusted.empty() && report.failed.empty()) {
        return std::nullopt;
    }
    // The first three lists appear even when empty: one installed package "x" gives installati
    // ["x"] · ritirati [] · manomessi [].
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

// Covers refused signatures and failed installs. A skipped run or a waiting package does not
// count.
bool has_refusals(const SyncReport& report) {
    return !report.tampered.empty() || !report.unsigned_packages.empty() || !report.untrusted.empty() ||
           !report.failed.empty();
}

std::string unread_receipts_line(const fs::path& file, const std::string& why) {
    return "OVP sync: receipts not read: " + file.string() + ": " + why + "; the file is left as it is";
}

namespace {

std::string package_name(std::string_view id) {
    if (id == FACTORY_PRESETS_ID) return "The factory presets";
    if (id == FACTORY_WAVETABLES_ID) return "The factory wavetables";
    if (id == FACTORY_SCALES_ID) return "The factory scales";
    return "The package \u201c" + std::string(id) + "\u201d";
}

// The same three ids as in package_name, whose names for them are plural. refused_message picks
// its grammar by this, so an id added there has to be added here.
bool is_factory(std::string_view id) {
    return id == FACTORY_PRESETS_ID || id == FACTORY_WAVETABLES_ID || id == FACTORY_SCALES_ID;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Each message is one sentence: what happened, why, then what the user can do.
std::string skipped_message(const SyncReport& report, const SyncSkipped& skipped) {
    // A skipped run has two sources, told apart by the file name: the lock in sync_roots_at or the
    // Presets folder in sync_all.
    if (skipped.where.filename() == SYNC_LOCK_FILE) {
        // The lock is held by another process, so there is nothing for the user to remove.
        if (skipped.error == EWOULDBLOCK) {
            return "The preset library was not brought up to date because another Tesselune was updating it; the "
                   "presets installed before are all here, and the library will be brought up to date at the next start.";
        }
        return "The preset library was not brought up to date because its lock " + skipped.where.string() +
               " cannot be used (" + std::strerror(skipped.error) + "); remove it and start Tesselune again.";
    }
    if (skipped.error == ENOTDIR) {
        return "The factory presets were not installed because " + report.presets_dir.string() +
               " is a file where the Presets folder belongs; move that file away and start Tesselune again.";
    }
    return "The factory presets were not installed because the Presets folder " + report.presets_dir.string() +
           " could not be made (" + std::strerror(skipped.error) + "); check the folder above it and start "
           "Tesselune again.";
}

// Chooses the sentence by the system error that copy_tree passed on, so that the advice fits the
// cause.
std::string failed_message(const SyncReport& report, const InstallFailure& failure) {
    const std::string name = package_name(failure.id);
    const std::string kept = "; the presets you had are unchanged, and ";
    switch (failure.error) {
        case ENOSPC:
        case EDQUOT:
            return name + " could not be installed because the disk that holds " + report.presets_dir.string() +
                   " is full" + kept + "once you free some space the next start installs them.";
        case EACCES:
        case EPERM:
        case EROFS: {
            // Names the folder the user has to change: the Presets folder if writing there fails
            // as well, otherwise the one around the path that failed.
            const bool is_presets_locked = paths::folder_write_error(report.presets_dir) != 0;
            const fs::path folder = is_presets_locked ? report.presets_dir : failure.where.parent_path();
            return name + " could not be installed because " + folder.string() + " is read-only" + kept +
                   "once you make it writable the next start installs them.";
        }
        case ENOTDIR:
            return name + " could not be installed because " + report.presets_dir.string() +
                   " is a file where the Presets folder belongs; move that file away and start Tesselune again.";
        // No system error: a check in the copy stopped the install, and the reason already names
        // the path.
        case 0:
            return name + " could not be installed because " + failure.reason + kept +
                   "once you move that away the next start installs them.";
        default:
            return name + " could not be installed because of an error (" + failure.reason + ")" + kept +
                   "the next start tries again.";
    }
}

// `because` and `remedy` are clauses without a capital or a full stop. For an unsigned "x" never
// installed before, the result is: The package “x” was refused because it carries no signature;
// nothing of it was installed, and a signed copy from its maker would be installed.
std::string refused_message(const SyncReport& report, const std::string& id, std::string_view because,
                            std::string_view remedy) {
    const bool is_plural = is_factory(id);
    std::string after;
    // retire_pool fills this list when it leaves the receipt of a refused package standing.
    if (contains(report.kept_installed, id)) {
        after = is_plural ? "those installed before are kept as they were" : "what it installed before is kept as it was";
    } else {
        after = is_plural ? "none of them were installed" : "nothing of it was installed";
    }
    return package_name(id) + (is_plural ? " were" : " was") + " refused because " + std::string(because) + "; " +
           after + ", and " + std::string(remedy) + ".";
}

}  // namespace

// Lines for the log. Each failure gets one here, while sync_message tells of the first alone.
std::vector<std::string> detail_lines(const SyncReport& report) {
    std::vector<std::string> lines;
    if (report.skipped) {
        const int error = report.skipped->error;
        lines.push_back("OVP sync: nothing done: " + report.skipped->where.string() + ": " +
                        (error == EWOULDBLOCK ? std::string("held by another process") : std::strerror(error)));
    }
    for (const InstallFailure& f : report.failed) lines.push_back("OVP sync: " + f.id + " not installed: " + f.reason);
    for (const fs::path& p : report.left_alone) lines.push_back("OVP sync: not a regular file, left alone: " + p.string());
    return lines;
}

// Gives one message at most, the most pressing first: a skipped run, a failed install, the
// refusals, things left alone, and last the kept copies. The order of the tests is the order of
// importance.
std::optional<std::string> sync_message(const SyncReport& report) {
    if (report.skipped) return skipped_message(report, *report.skipped);
    if (!report.failed.empty()) return failed_message(report, report.failed.front());
    // Returns in its first pass, so the first id speaks for the whole list; the loop just spares a
    // test for an empty one. The two loops below work alike.
    for (const std::string& id : report.tampered) {
        return refused_message(report, id, "its files were changed after it was signed",
                               "installing it again from its maker puts it right");
    }
    for (const std::string& id : report.unsigned_packages) {
        // A missing signature is explained differently for a factory package, where the remedy is
        // to install the program again.
        if (is_factory(id)) {
            return refused_message(report, id, "their files differ from the ones this Tesselune was built with",
                                   "reinstalling Tesselune repairs them");
        }
        return refused_message(report, id, "it carries no signature", "a signed copy from its maker would be installed");
    }
    for (const std::string& id : report.untrusted) {
        return refused_message(report, id, "it is signed by a key Tesselune does not trust",
                               "you can remove it if you do not know where it came from");
    }
    if (!report.left_alone.empty()) {
        return "Something in the preset library is not a file and was left alone: " +
               report.left_alone.front().string() + "; remove it if you did not put it there.";
    }
    if (!report.kept_copies.empty()) {
        // Copies are kept both when a package is updated and when it is retired. With nothing
        // installed in this run, they must come from a removal.
        return std::string(report.installed.empty() ? "Factory presets removed" : "Factory presets updated") +
               "  \u00B7  your changes kept as \u201c(yours)\u201d copies";
    }
    return std::nullopt;
}

// The old scales are moved before the synchronisation starts. All lines go to stderr, and the
// report is returned so that the caller can still ask sync_message or has_refusals.
SyncReport sync_and_print(const std::atomic<bool>* stop) {
    migrate_scales_once();
    SyncReport report = sync_all(stop);
    if (const auto line = sync_line(report)) std::fprintf(stderr, "%s\n", line->c_str());
    if (const auto kept = kept_line(report)) std::fprintf(stderr, "%s\n", kept->c_str());
    for (const std::string& line : detail_lines(report)) std::fprintf(stderr, "%s\n", line.c_str());
    for (const auto& [file, why] : report.unread_receipts) paths::say_once(unread_receipts_line(file, why));
    return report;
}

}  // namespace ovp
