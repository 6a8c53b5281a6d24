/*
 * Finds the packages that may be used where they lie and turns stored references into files inside
 * them. The common path is for_each_usable: it scans the roots in order, has package folders
 * checked through a process-wide cache of verified results, and passes those that satisfy
 * is_usable to a visitor. Listing, reference lookup and the factory search are visitors over it,
 * and PackageSnapshot keeps the result of one such pass for many lookups. File lookups end in
 * content_inside, which keeps the result within its root. The timed FactoryRootCache spares
 * repeated wavetable lookups a new scan.
 */
#include "ovp/in_place.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <map>
#include <unordered_set>

#include "ovp/factory_digests.h"
#include "ovp/signer_key.h"
#include "ovp/sync.h"
#include "paths/paths.h"
#include "record/utf8.h"
#include "scala/tuning_text.h"

namespace ovp {
namespace fs = std::filesystem;

namespace {

// Packages found verified, kept across lookups with the stamps of their files
// as they were before the check: a package whose files all still have them
// is not hashed again; any change (a file added, removed, replaced or
// written) makes it checked anew.
class VerifiedPackages {
public:
    // Goes from cheap to costly: the signer first, then the file stamps against the remembered
    // ones, and the full check_package only when those differ or nothing is remembered.
    SignatureCheck check(const fs::path& dir, std::span<const std::string_view> keys, PinnedDigests pinned) {
        // Only a trusted signer or a pinned digest can make a package usable:
        // nothing is hashed for another.
        const auto decided = signer_check(dir, keys);
        if (decided && (*decided != SignatureCheck::Unsigned || pinned.empty())) return *decided;
        // Taken before the check on purpose: if a file changes while it is being hashed, the
        // stored stamps no longer match it and the next lookup checks again.
        auto stamps = package_stamps(dir);
        if (!stamps) return SignatureCheck::Tampered;
        // The key joins the folder with the signer keys and pinned digests, so a result reached
        // under one set of trust is not reused under another.
        std::string key = dir.native();
        for (std::string_view k : keys) (key += '\0') += k;
        for (const Digest& d : pinned) (key += '\1').append(reinterpret_cast<const char*>(d.data()), d.size());
        {
            // The lock covers the lookup and later the store, not the check between them. Two
            // threads may therefore check the same package at once; both then store their own
            // result.
            const std::lock_guard lock(mutex_);
            const auto known = verified_.find(key);
            if (known != verified_.end() && known->second == *stamps) return SignatureCheck::Verified;
        }
        const SignatureCheck check = check_package(dir, keys, pinned);
        const std::lock_guard lock(mutex_);
        if (check == SignatureCheck::Verified) {
            // Folders come and go in tests and temporary roots; a real setup has a few.
            if (verified_.size() >= 1024) verified_.clear();
            // The key is moved from here, which is fine because the other branch is the only other
            // user of it.
            verified_.insert_or_assign(std::move(key), std::move(*stamps));
        } else {
            // An earlier good result for this folder must not outlive a failed check.
            verified_.erase(key);
        }
        return check;
    }

private:
    std::mutex mutex_;
    // Holds stamps of packages that came out Verified and nothing else, so a match on key and
    // stamps is itself the answer.
    std::map<std::string, std::vector<FileStamp>> verified_;
};

// One cache for the whole process; the local static is initialised once even when threads race to
// the first call.
VerifiedPackages& verified_packages() {
    static VerifiedPackages cache;
    return cache;
}

// Calls `visit(package)` for every usable package, roots in order, until it
// returns true.
template <class Visit>
void for_each_usable(const InPlaceSetup& setup, Visit&& visit) {
    // These views point into setup.trusted_keys, so the setup must stay alive and unchanged for
    // the whole pass.
    const std::vector<std::string_view> keys(setup.trusted_keys.begin(), setup.trusted_keys.end());
    const auto check = [&](const fs::path& dir) { return verified_packages().check(dir, keys, setup.pinned_digests); };
    for (const fs::path& root : setup.roots) {
        bool complete = true;
        for (const Package& p : scan_dir(root, complete, check)) {
            // A true result from the visitor ends the whole pass, including the roots not yet
            // scanned.
            if (is_usable(p.manifest, p.check) && visit(p)) return;
        }
    }
}

// A relative path joined to a root may only go down: not absolute, no "..",
// no NUL (which the system would cut the path at).
bool is_confined_relative(std::string_view relative) {
    if (relative.find('\0') != std::string_view::npos) return false;
    const fs::path rel(relative);
    if (rel.has_root_name() || rel.has_root_directory()) return false;
    // Junk names are left out of the signed digest, so nothing under one may be served.
    return std::none_of(rel.begin(), rel.end(),
                        [](const fs::path& c) { return c == ".." || is_filesystem_junk(c.string()); });
}

// `relative` under `root` when that is an existing file (a link to a file
// counts) that stays inside `root` once links are resolved.
std::optional<ContentFile> content_inside(const fs::path& root, std::string_view relative) {
    if (relative.empty() || !is_confined_relative(relative)) return std::nullopt;
    const fs::path candidate = root / fs::path(relative);
    std::error_code ec;
    // The error_code form makes a failed lookup count as no file instead of throwing.
    if (!fs::is_regular_file(candidate, ec) || !resolves_inside(root, candidate)) return std::nullopt;
    return ContentFile{root, std::string(relative)};
}

std::optional<fs::path> file_inside(const fs::path& root, std::string_view relative) {
    if (auto found = content_inside(root, relative)) return found->path();
    return std::nullopt;
}

// Both forms are tried under the first root before the second root is looked at, so the order of
// the two arguments decides which copy wins. A root that is not set is skipped.
std::optional<ContentFile> factory_or_lib_content(std::string_view relative, const std::optional<fs::path>& first,
                                                  const std::optional<fs::path>& second) {
    const std::vector<std::string> forms = factory_rel_forms(relative);
    if (forms.front().empty()) return std::nullopt;
    for (const std::optional<fs::path>* root : {&first, &second}) {
        if (!*root) continue;
        for (const std::string& form : forms) {
            // The second form can be empty, as for "FACTORY" itself; content_inside turns that
            // down.
            if (auto file = content_inside(**root, form)) return file;
        }
    }
    return std::nullopt;
}

// Full Unicode lower case as the C library's UTF-8 locale knows it; ASCII only
// when that locale is missing.
std::string lower_case(std::string_view text) {
    // Created once and kept for the life of the process. A null locale means it could not be made,
    // and the ASCII fallback below is used.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    const std::string valid = scala::to_utf8_lossy(text);
    if (utf8 == locale_t{}) return scala::ascii_lower(valid);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size();) {
        const record::CodePoint cp = record::decode_utf8(valid, at);  // never malformed: repaired above
        at += cp.length;
        record::append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp.value), utf8)));
    }
    return out;
}

// Components without the empty one a trailing separator leaves.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> out;
    for (const fs::path& c : path.lexically_normal()) {
        if (!c.empty()) out.push_back(c);
    }
    return out;
}

FactoryRootCache& process_factory_cache() {
    static FactoryRootCache cache;
    return cache;
}

}  // namespace

// The order is the precedence: where two roots hold a package with the same id, the listing keeps
// the one from the earlier root.
std::vector<fs::path> in_place_roots() {
    std::vector<fs::path> roots;
    if (auto user = paths::packages_dir()) roots.push_back(std::move(*user));
    for (fs::path& bundled : paths::bundled_package_dirs()) roots.push_back(std::move(bundled));
    fs::path machine = paths::machine_company_root() / "Packages";
    std::error_code ec;
    if (fs::is_directory(machine, ec)) roots.push_back(std::move(machine));
    return roots;
}

InPlaceSetup in_place_setup() {
    return InPlaceSetup{in_place_roots(), std::vector<std::string>(TRUSTED_SIGNER_KEYS.begin(), TRUSTED_SIGNER_KEYS.end()),
                        std::vector<Digest>(FACTORY_PACKAGE_DIGESTS.begin(), FACTORY_PACKAGE_DIGESTS.end())};
}

// The single gate for use, applied by for_each_usable before any visitor sees a package.
bool is_usable(const OvpManifest& manifest, SignatureCheck check) {
    return manifest.ovp == 1 && check == SignatureCheck::Verified &&
           targets_product(manifest, PRODUCT_NAME, APP_VERSION);
}

bool is_pack_content_path(const fs::path& path) { return is_pack_content_path(path, in_place_roots()); }

bool is_pack_content_path(const fs::path& path, const std::vector<fs::path>& roots) {
    const std::vector<fs::path> parts = components(path);
    return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
        const std::vector<fs::path> root_parts = components(root);
        // An empty root would match every path, so it matches none. The size test keeps std::equal
        // from reading past the end of parts. For the root "/d/packs", "/d/packs/x" is inside,
        // while "/d/packs2/x" differs at the third component.
        return !root_parts.empty() && root_parts.size() <= parts.size() &&
               std::equal(root_parts.begin(), root_parts.end(), parts.begin());
    });
}

std::vector<InPlacePack> scan_kind_in_place(const PackKind& kind) { return scan_kind_in_place(kind, in_place_setup()); }

std::vector<InPlacePack> scan_kind_in_place(const PackKind& kind, const InPlaceSetup& setup) {
    std::vector<InPlacePack> listed;
    std::unordered_set<std::string> seen;
    for_each_usable(setup, [&](const Package& p) {
        // The kind is tested before the id is recorded, so a package of another kind does not take
        // the id away from a later one. The visitor returns false throughout because the listing
        // needs all roots.
        if (PackKind::from_text(p.manifest.kind) != kind) return false;
        if (!seen.insert(p.manifest.id).second) return false;
        listed.push_back(InPlacePack{p.manifest.id, p.manifest.title, p.path, p.manifest.page_url, p.check});
        return false;
    });
    std::vector<std::pair<std::string, InPlacePack>> keyed;
    keyed.reserve(listed.size());
    // Titles are lowered once here rather than at each comparison. Reading p.title beside
    // std::move(p) is sound: the move is only a cast until the pair is built, after lower_case has
    // returned.
    for (InPlacePack& p : listed) keyed.emplace_back(lower_case(p.title), std::move(p));
    // Packages with equal lowered titles keep the order in which the roots gave them.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<InPlacePack> out;
    out.reserve(keyed.size());
    for (auto& [key, p] : keyed) out.push_back(std::move(p));
    return out;
}

// The id must not contain "/", since parse_pack_ref ends it at the first one. The id "a.b" with
// the path "x\y.wav" gives "pack:a.b/x/y.wav".
std::string make_pack_ref(std::string_view id, std::string_view path) {
    std::string ref;
    ref.reserve(PACK_REF_PREFIX.size() + id.size() + 1 + path.size());
    ref += PACK_REF_PREFIX;
    ref += id;
    ref += '/';
    for (char c : path) ref += c == '\\' ? '/' : c;
    return ref;
}

// The result points into the given text, which must outlive it. "pack:a.b/x/y.wav" gives "a.b" and
// "x/y.wav"; "pack:a.b" has no slash and gives none.
std::optional<PackRef> parse_pack_ref(std::string_view text) {
    if (!text.starts_with(PACK_REF_PREFIX)) return std::nullopt;
    const std::string_view rest = text.substr(PACK_REF_PREFIX.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return PackRef{rest.substr(0, slash), rest.substr(slash + 1)};
}

std::optional<fs::path> resolve_pack_ref(std::string_view text) { return resolve_pack_ref(text, in_place_setup()); }

std::optional<fs::path> resolve_pack_ref(std::string_view text, const InPlaceSetup& setup) {
    const auto ref = parse_pack_ref(text);
    if (!ref) return std::nullopt;
    std::optional<fs::path> found;
    for_each_usable(setup, [&](const Package& p) {
        if (p.manifest.id != ref->id) return false;
        found = file_inside(p.path / CONTENT_FOLDER, ref->path);
        // A package with the right id but without the file does not end the search, so a copy in a
        // later root can still supply it.
        return found.has_value();
    });
    return found;
}

// The answer is not tied to the setup it was found with, so one cache must be used with one setup.
// Finding nothing is remembered as well. Threads that arrive together on an old entry may each
// search, and the last to finish sets the stored answer.
std::optional<fs::path> FactoryRootCache::get(const InPlaceSetup& setup, Clock::time_point (*now)()) {
    {
        const std::lock_guard lock(mutex_);
        // The cast drops the fraction: an age of 9.9 seconds counts as 9 and is still fresh, while
        // 10.0 seconds starts a new search.
        if (cached_ && std::chrono::duration_cast<std::chrono::seconds>(now() - cached_->first).count() <= 9) {
            return cached_->second;
        }
    }
    std::optional<fs::path> found = find_factory_wavetables_content(setup);
    const std::lock_guard lock(mutex_);
    // The clock is read again after the search, so the time spent searching does not count towards
    // the age.
    cached_.emplace(now(), found);
    return found;
}

// Takes the first usable package with that id and does not test whether its content folder exists.
std::optional<fs::path> find_factory_wavetables_content(const InPlaceSetup& setup) {
    std::optional<fs::path> found;
    for_each_usable(setup, [&](const Package& p) {
        if (p.manifest.id != FACTORY_WAVETABLES_ID) return false;
        found = p.path / CONTENT_FOLDER;
        return true;
    });
    return found;
}

std::optional<fs::path> factory_wavetables_content() { return process_factory_cache().get(in_place_setup()); }

// "a.wav" gives "a.wav" and "FACTORY/a.wav"; "FACTORY/a.wav" gives itself and "a.wav". The given
// form comes first and so is preferred. "FACTORY" alone has an empty second form.
std::vector<std::string> factory_rel_forms(std::string_view relative) {
    if (relative.empty()) return {""};
    std::string first(relative);
    std::replace(first.begin(), first.end(), '\\', '/');
    const std::string prefix = std::string(FACTORY_FOLDER) + "/";
    std::string second;
    if (first.starts_with(prefix)) {
        second = first.substr(prefix.size());
    } else if (first != FACTORY_FOLDER) {
        second = prefix + first;
    }
    return {std::move(first), std::move(second)};
}

std::optional<fs::path> resolve_factory_or_lib(std::string_view relative, const std::optional<fs::path>& first,
                                               const std::optional<fs::path>& second) {
    if (auto found = factory_or_lib_content(relative, first, second)) return found->path();
    return std::nullopt;
}

std::optional<fs::path> resolve_wavetable_ref(std::string_view text, const std::optional<fs::path>& library) {
    return resolve_wavetable_ref(text, library, in_place_setup(), process_factory_cache());
}

std::optional<fs::path> resolve_wavetable_ref(std::string_view text, const std::optional<fs::path>& library,
                                              const InPlaceSetup& setup, FactoryRootCache& cache) {
    const auto ref = parse_pack_ref(text);
    // References to other packages bypass the factory cache and scan the roots.
    if (ref && ref->id != FACTORY_WAVETABLES_ID) return resolve_pack_ref(text, setup);
    const auto factory = cache.get(setup);
    // The order depends on how the reference was written: a package reference looks in the factory
    // package and then the library, a plain path the other way round. A factory reference can thus
    // still be met from the library when the package is absent.
    return ref ? resolve_factory_or_lib(ref->path, factory, library) : resolve_factory_or_lib(text, library, factory);
}

const std::vector<Package>& PackageSnapshot::usable() {
    // The optional is filled before the scan, so finding no packages also counts as done and is
    // not repeated. Changes on disk after that go unseen by this snapshot.
    if (!usable_) {
        usable_.emplace();
        for_each_usable(setup_, [&](const Package& p) {
            usable_->push_back(p);
            return false;
        });
    }
    return *usable_;
}

// The same search as resolve_pack_ref, run over the stored list, but it keeps root and relative
// path apart for the reader that opens the file.
std::optional<ContentFile> PackageSnapshot::pack_file(std::string_view text) {
    const auto ref = parse_pack_ref(text);
    if (!ref) return std::nullopt;
    for (const Package& p : usable()) {
        if (p.manifest.id != ref->id) continue;
        if (auto found = content_inside(p.path / CONTENT_FOLDER, ref->path)) return found;
    }
    return std::nullopt;
}

std::optional<fs::path> PackageSnapshot::package_folder(std::string_view id) {
    for (const Package& p : usable()) {
        if (p.manifest.id == id) return p.path;
    }
    return std::nullopt;
}

// Follows the order of resolve_wavetable_ref, but takes the factory folder from the snapshot
// instead of the timed cache, so lookups in one load agree on which package they use.
std::optional<ContentFile> PackageSnapshot::wavetable_file(std::string_view text, const std::optional<fs::path>& library) {
    const auto ref = parse_pack_ref(text);
    if (ref && ref->id != FACTORY_WAVETABLES_ID) return pack_file(text);
    std::optional<fs::path> factory;
    for (const Package& p : usable()) {
        if (p.manifest.id == FACTORY_WAVETABLES_ID) {
            factory = p.path / CONTENT_FOLDER;
            break;
        }
    }
    return ref ? factory_or_lib_content(ref->path, factory, library) : factory_or_lib_content(text, library, factory);
}

}  // namespace ovp
