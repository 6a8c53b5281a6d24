// Scale and wavetable packages used where they lie, and the "pack:" references
// that presets store for files inside them. Everything here only reads.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovp/package.h"
#include "ovp/sync.h"

namespace ovp {

inline constexpr std::string_view PACK_REF_PREFIX = "pack:";
inline constexpr std::string_view FACTORY_WAVETABLES_ID = "orvenmark.wavetables.factory";
inline constexpr std::string_view FACTORY_PRESETS_ID = "orvenmark.presets.factory";
inline constexpr std::string_view FACTORY_SCALES_ID = "orvenmark.scales.factory";
inline constexpr std::string_view FACTORY_FOLDER = "FACTORY";

struct InPlacePack {
    std::string id;
    std::string title;
    std::filesystem::path folder;  // the ".ovp" folder; its payload is folder / "content"
    std::string page_url;
    SignatureCheck check = SignatureCheck::Verified;
};

// Where the readers look and which signer keys they trust. The plain calls
// below use in_place_setup(); tests give their own folders and keys.
struct InPlaceSetup {
    std::vector<std::filesystem::path> roots;  // the user package folder first
    std::vector<std::string> trusted_keys;     // hexadecimal public keys
    std::vector<Digest> pinned_digests{};      // unsigned packages trusted by their digest
};

// The user package folder (created when missing) when there is one, the
// folders that came with the program, then the machine package folder when
// it exists.
std::vector<std::filesystem::path> in_place_roots();
// in_place_roots() with TRUSTED_SIGNER_KEYS and FACTORY_PACKAGE_DIGESTS
InPlaceSetup in_place_setup();

// Only verified packages are used: a package signed by another key or not
// signed at all, unless its digest is pinned, is passed over like a tampered one.
bool is_usable(const OvpManifest& manifest, SignatureCheck check);

// Whole components are compared after "." and ".." are resolved, so a sibling
// whose name merely begins like a root is outside; the root itself is inside.
bool is_pack_content_path(const std::filesystem::path& path);
bool is_pack_content_path(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// Usable packages of `kind`, the first of each id winning (roots in order,
// then by id), sorted stably by lower-cased title.
std::vector<InPlacePack> scan_kind_in_place(const PackKind& kind);
std::vector<InPlacePack> scan_kind_in_place(const PackKind& kind, const InPlaceSetup& setup);

// "pack:{id}/{path}" with "\" in the path turned into "/".
std::string make_pack_ref(std::string_view id, std::string_view path);

struct PackRef {
    std::string_view id;    // up to the first "/" after the prefix; may be empty
    std::string_view path;  // the rest, inside the package's "content" folder
};
// Slices of `text`; none without the exact prefix or without a "/" after it.
std::optional<PackRef> parse_pack_ref(std::string_view text);

// The referenced file in the first usable package of that id that holds it.
// A path that is absolute, climbs with ".." or leads out of the package's
// "content" folder through a link resolves to none.
std::optional<std::filesystem::path> resolve_pack_ref(std::string_view text);
std::optional<std::filesystem::path> resolve_pack_ref(std::string_view text, const InPlaceSetup& setup);

// The factory package's "content" folder, searched again only when the last
// search is more than 9 whole seconds old: preset loading asks many times in
// a row, and a package removed meanwhile is noticed within 10 seconds.
class FactoryRootCache {
public:
    using Clock = std::chrono::steady_clock;
    // `now` is read for the age check and again when a search result is stored.
    std::optional<std::filesystem::path> get(const InPlaceSetup& setup, Clock::time_point (*now)() = &Clock::now);

private:
    std::mutex mutex_;
    // Held only for the check and the store, never during a search.
    std::optional<std::pair<Clock::time_point, std::optional<std::filesystem::path>>> cached_;
};

std::optional<std::filesystem::path> find_factory_wavetables_content(const InPlaceSetup& setup);
// Through the process-wide cache, with in_place_setup().
std::optional<std::filesystem::path> factory_wavetables_content();

// A library-relative path and its other form with or without the leading
// "FACTORY" folder; one form ("") for the empty path.
std::vector<std::string> factory_rel_forms(std::string_view relative);

// The first existing file among the forms of `relative` under `first`, then
// under `second`. Forms that are absolute, climb with "..", or lead out of
// their root through a link are not tried.
std::optional<std::filesystem::path> resolve_factory_or_lib(std::string_view relative,
                                                            const std::optional<std::filesystem::path>& first,
                                                            const std::optional<std::filesystem::path>& second);

// A stored wavetable reference: a package reference, or a path relative to
// the wavetable library (callers pass paths::wavetables_dir()).
std::optional<std::filesystem::path> resolve_wavetable_ref(std::string_view text,
                                                           const std::optional<std::filesystem::path>& library);
std::optional<std::filesystem::path> resolve_wavetable_ref(std::string_view text,
                                                           const std::optional<std::filesystem::path>& library,
                                                           const InPlaceSetup& setup, FactoryRootCache& cache);

// A file a reference names: the folder it must not leave and its path there.
// Readers open it with open_beneath, so a link swapped in after the lookup
// cannot take the read outside `root`.
struct ContentFile {
    std::filesystem::path root;
    std::string relative;  // "/" separated

    std::filesystem::path path() const { return root / relative; }
    bool operator==(const ContentFile&) const = default;
};

// The usable packages of one moment: the roots are scanned and every package's
// signature checked once, on the first lookup, however many references are
// then resolved. One load uses one snapshot; not for sharing between threads.
class PackageSnapshot {
public:
    explicit PackageSnapshot(InPlaceSetup setup) : setup_(std::move(setup)) {}

    // As resolve_pack_ref and resolve_wavetable_ref, with the factory package
    // taken from the same snapshot.
    std::optional<ContentFile> pack_file(std::string_view text);
    std::optional<ContentFile> wavetable_file(std::string_view text, const std::optional<std::filesystem::path>& library);
    // The folder of the first usable package of that id; none when no such
    // package is installed.
    std::optional<std::filesystem::path> package_folder(std::string_view id);

private:
    const std::vector<Package>& usable();

    InPlaceSetup setup_;
    std::optional<std::vector<Package>> usable_;
};

}  // namespace ovp
