// Brings the Presets folder and the receipts in line with the content
// packages present in the per-user and the machine-wide Packages folders:
// installs new packages, replaces changed ones (the old install goes only
// once the new one is in), retires those gone; a refused package leaves what
// a good one installed as it is.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovp/factory_digests.h"
#include "ovp/package.h"
#include "ovp/receipts.h"
#include "ovp/signer_key.h"

namespace ovp {

// An installed preset package's folder: this, then the safe title.
inline constexpr std::string_view INSTALLED_FOLDER_PREFIX = "\u27E1 ";

using TrustedKeys = std::span<const std::string_view>;

struct Package {
    std::filesystem::path path;
    OvpManifest manifest;
    SignatureCheck check = SignatureCheck::Tampered;
};

struct InstallFailure {
    std::string id;
    std::string reason;  // names the file or folder that stopped it
    std::filesystem::path where;  // that file or folder
    int error = 0;                // the system's errno value; 0 for something in the way
};

// Why a run changed nothing: the lock file (EWOULDBLOCK while another
// process held it past the wait, else why it could not be opened), or the
// Presets folder that could not be made.
struct SyncSkipped {
    std::filesystem::path where;
    int error = 0;
};

struct SyncReport {
    std::vector<std::string> installed;
    std::vector<std::string> retired;
    // Refused packages, each kind listed under its own word.
    std::vector<std::string> tampered;
    std::vector<std::string> unsigned_packages;
    std::vector<std::string> untrusted;
    // Installs that stopped (a link or a folder in the way, a copy error); retried next run.
    std::vector<InstallFailure> failed;
    std::vector<std::pair<std::string, std::string>> waiting;  // (id, lowest version text)
    // Receipts files refused as they stand (path, why): read as empty and
    // left as they are.
    std::vector<std::pair<std::filesystem::path, std::string>> unread_receipts;
    // Installed preset files the user changed in place, kept under a new
    // name beside their place when their package was updated or removed.
    std::vector<std::filesystem::path> kept_copies;
    // Refused packages whose earlier install stays as it was.
    std::vector<std::string> kept_installed;
    // What stands in an installed folder and is no regular file (a named
    // pipe, a device, a link): never read, replaced or removed.
    std::vector<std::filesystem::path> left_alone;
    std::optional<SyncSkipped> skipped;
    std::filesystem::path presets_dir;  // where the run installs, for what the window says
};

struct PoolState {
    std::filesystem::path receipts_path;
    std::vector<Package> packages;
    std::map<std::string, std::size_t> eligible;  // id to index into `packages`
    std::set<std::string> refused;                // ids whose signature check failed
    Receipts receipts;
    // False when the folder could not be listed to the end: then nothing of
    // this pool is retired, since a package missing from the scan may exist.
    bool is_listing_complete = true;
};

// The ".ovp" folders of `root` with a readable manifest, sorted by id (stable).
// A link is taken only when it leads to a folder inside `root`.
std::vector<Package> scan_dir(const std::filesystem::path& root, TrustedKeys trusted_keys = TRUSTED_SIGNER_KEYS,
                              PinnedDigests pinned = FACTORY_PACKAGE_DIGESTS);
// The same, telling whether the listing reached its end (a missing folder is
// a complete, empty listing).
std::vector<Package> scan_dir(const std::filesystem::path& root, TrustedKeys trusted_keys, bool& is_complete,
                              PinnedDigests pinned = FACTORY_PACKAGE_DIGESTS);
// The same with the signature check given: `check(folder)` in place of verify_dir.
std::vector<Package> scan_dir(const std::filesystem::path& root, bool& is_complete,
                              const std::function<SignatureCheck(const std::filesystem::path&)>& check);

// Only Verified packages become eligible; the other checks are listed in
// `report` under their own word.
PoolState classify_pool(const std::optional<std::filesystem::path>& root, const std::filesystem::path& receipts_path,
                        std::string_view app_version, const std::set<std::string>& shadowed, SyncReport& report,
                        TrustedKeys trusted_keys = TRUSTED_SIGNER_KEYS, PinnedDigests pinned = FACTORY_PACKAGE_DIGESTS);
// One pool over several roots: a package id eligible in an earlier root
// shadows the same id in the later ones.
PoolState classify_pool(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& receipts_path,
                        std::string_view app_version, const std::set<std::string>& shadowed, SyncReport& report,
                        TrustedKeys trusted_keys, PinnedDigests pinned);

// The lowest version from which some target would accept the package; none
// when it is accepted already or no target names a minimum for the product.
std::optional<std::string> target_waiting_min(const OvpManifest& manifest, std::string_view product,
                                              std::string_view app_version);

// Retires the stale receipts of packages gone, installs every eligible
// package not yet current (retiring what it replaces), and writes every pool's receipts file and the record of what
// the installed files held (INSTALLED_FILES_FILE beside the first pool's receipts).
void run_pools(std::vector<PoolState>& pools, const std::filesystem::path& presets_dir, SyncReport& report);

// What an install knows beside the package: the record of what earlier
// installs wrote, and where it tells what it kept and left alone.
struct CopyRecord {
    const InstalledFiles* installed = nullptr;
    std::vector<std::filesystem::path>* kept_copies = nullptr;
    std::vector<std::filesystem::path>* left_alone = nullptr;
};

// Copies `source` into `dest`, walking no link into a folder and taking a
// file link only when it stays inside `package_root`. An existing file
// counts only when it lies inside `own_folder`, the package's installed
// folder, reached through real folders: holding the package's bytes it
// stays; holding what `record` says an install wrote it is replaced; any
// other is the user's and is first moved to its "(yours)" name. A named
// pipe or device there is left alone (and named in `record`); a link or a
// folder in the way, or anything with an empty `own_folder`, stops the copy.
// On failure everything this call created is removed again, the kept files
// go back, `files` and `dirs` are left as they were and the result tells why.
std::optional<InstallFailure> copy_tree(const std::filesystem::path& source, const std::filesystem::path& dest,
                                        const std::filesystem::path& package_root,
                                        const std::filesystem::path& own_folder,
                                        std::vector<std::filesystem::path>& files,
                                        std::vector<std::filesystem::path>& dirs, const CopyRecord& record = {});

// Letters, digits, blank, "-", "_" and U+00B7 kept, everything else a blank,
// runs of blanks collapsed and ends trimmed; "package" when nothing is left.
std::string safe_title(std::string_view title);

std::filesystem::path installed_folder(const std::filesystem::path& presets_dir, std::string_view title);

// `inner` lies strictly inside `outer`, comparing components as written: no
// link is resolved, so callers pass lexically normal paths.
bool is_below(const std::filesystem::path& outer, const std::filesystem::path& inner);

// Both roots into `presets_dir`, holding the lock of "ovp/sync_lock.h" in
// `user_root` throughout. The machine root is passed over when it is missing,
// not a folder, or the user root itself. Nothing happens when the lock file
// cannot be opened.
SyncReport sync_dual_roots_at(const std::filesystem::path& user_root,
                              const std::optional<std::filesystem::path>& machine_root,
                              const std::filesystem::path& presets_dir, std::string_view app_version,
                              TrustedKeys trusted_keys = TRUSTED_SIGNER_KEYS,
                              PinnedDigests pinned = FACTORY_PACKAGE_DIGESTS);
// The same with the machine pool read from several roots in order: the
// packages that came with the program (paths::bundled_package_dirs) before
// the machine folder. Its installs share the machine pool's receipts file.
// The wait for the lock ends early once `stop` is set.
SyncReport sync_roots_at(const std::filesystem::path& user_root, const std::vector<std::filesystem::path>& shared_roots,
                         const std::filesystem::path& presets_dir, std::string_view app_version,
                         TrustedKeys trusted_keys, PinnedDigests pinned, const std::atomic<bool>* stop = nullptr);

// The per-user and machine Packages folders into the product's Presets
// folder at this build's version; an empty report without a home folder,
// and one naming the Presets folder as failed when it cannot be made.
SyncReport sync_all(const std::atomic<bool>* stop = nullptr);

// The standard-error line for a report (no newline), or nothing when no
// package was installed, retired, refused or failed.
std::optional<std::string> sync_line(const SyncReport& report);

// Whether the report refused a package or stopped an install: what the
// user is told in the window, beyond the line.
bool has_refusals(const SyncReport& report);

// The standard-error line for a receipts file the run refused (no newline).
std::string unread_receipts_line(const std::filesystem::path& file, const std::string& why);

// "<name> (yours).<ext>" beside `file`, or "(yours 2)" and on while a name is taken.
std::filesystem::path kept_copy_name(const std::filesystem::path& file);

// The standard-error line naming the kept copies (no newline), or nothing.
std::optional<std::string> kept_line(const SyncReport& report);

// The standard-error line for each install that stopped and each thing left
// alone, with the reason.
std::vector<std::string> detail_lines(const SyncReport& report);

// What the window says of a run, in one plain sentence or two: what
// happened, why, and what the user can do; nothing when there is nothing to
// tell.
std::optional<std::string> sync_message(const SyncReport& report);

// What the editor state's worker does once per instance: move the legacy
// scale folder, synchronise, then print the line, the kept copies' line, the
// detail lines and one for each receipts file refused (each once per
// process); the report.
SyncReport sync_and_print(const std::atomic<bool>* stop = nullptr);

}  // namespace ovp
