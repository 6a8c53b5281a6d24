// Content packages: the manifest record, the package digest, the signature
// check and the rules that decide whether a package is meant for this build.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/field_reader.h"
#include "version/version.h"

namespace ovp {

inline constexpr std::string_view PRODUCT_NAME = "tesselune-v2";
inline constexpr std::string_view APP_VERSION = version::APP_VERSION;
inline constexpr std::string_view MANIFEST_FILE = "manifest.json";
inline constexpr std::string_view SIGNATURE_FILE = "_signature.txt";
inline constexpr std::string_view CONTENT_FOLDER = "content";

// A package file larger than this is not read; it makes the package unusable.
inline constexpr std::uintmax_t MAX_PACKAGE_FILE_BYTES = 1ull << 30;

enum class SignatureCheck : std::uint8_t { Verified = 0, UntrustedKey = 1, Unsigned = 2, Tampered = 3 };

// What a package carries. `other_text` is set only for Other.
struct PackKind {
    enum class Variant : std::uint8_t { Scales, Presets, Wavetables, Palette, Plates, Lore, Other };
    Variant variant = Variant::Other;
    std::string other_text;

    // Exact, case-sensitive names; every other text (the empty one too) is Other.
    static PackKind from_text(std::string_view text);
    bool operator==(const PackKind&) const = default;
};

struct OvpManifest {
    std::uint32_t ovp = 0;
    std::string id;
    std::string kind;
    std::vector<std::string> targets;
    std::string title;
    std::string author;
    std::string version = "1.0.0";
    std::string description;
    bool lore = false;
    std::string page_url;

    bool operator==(const OvpManifest&) const = default;

    // An object only; unknown keys are skipped, a repeated or missing
    // required key and a wrong type are errors.
    static record::Result<OvpManifest> read_json(const record::Value& v);
};

// The text of "manifest.json" in; a manifest or the reading error out.
record::Result<OvpManifest> read_manifest(std::string_view text);

std::string_view default_version();  // "1.0.0"

struct VersionTriple {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    auto operator<=>(const VersionTriple&) const = default;
};

// Never fails: unreadable numbers count as 0; trailing lower-case letters
// ("2.2.4b") and anything from the first "-" or "+" are dropped.
VersionTriple parse_ver(std::string_view text);

// True when some target ("name" or "name >= version", name "*" for every
// product) accepts `product` at `app_version`.
bool targets_product(const OvpManifest& manifest, std::string_view product, std::string_view app_version);

// "desktop.ini" and "thumbs.db" in any ASCII case, ".DS_Store" exactly.
bool is_filesystem_junk(std::string_view name);

std::optional<std::vector<std::uint8_t>> hex_to_vec(std::string_view text);

// Appends (path relative to `root` with "/" separators, full path) for every
// file under `dir`, skipping junk names and the top-level signature file.
// False when a folder cannot be listed or an entry would lead out of `root`:
// a symbolic link is taken only when it names a file inside `root`; a link
// to a folder is refused, so no walk follows one.
bool collect_files(const std::filesystem::path& root, const std::filesystem::path& dir,
                   std::vector<std::pair<std::string, std::filesystem::path>>& out);

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 over (relative path, 0, SHA-256 of the file, 0) for every file in
// byte order of the relative paths; none when a folder or file cannot be read.
std::optional<Digest> package_digest(const std::filesystem::path& package_dir);

// The version of a package the build makes: `base` up to any "+", then "+"
// and the first 16 hexadecimal digits of the digest of the package's
// "content" folder. New content never comes under an old version, so a
// start with newer content installs it. None when the folder cannot be read.
std::optional<std::string> content_version(std::string_view base, const std::filesystem::path& package_dir);

// Checks "_signature.txt" of the package against its digest. `trusted_keys`
// are public keys as hexadecimal texts (any letter case); callers outside
// the tests pass TRUSTED_SIGNER_KEYS from "ovp/signer_key.h".
SignatureCheck verify_dir(const std::filesystem::path& package_dir,
                          std::span<const std::string_view> trusted_keys);

// Digests of unsigned packages this build trusts as if the maker had signed
// them: the factory packages the build made itself (ovp/factory_digests.h).
using PinnedDigests = std::span<const Digest>;

bool is_pinned(const Digest& digest, PinnedDigests pinned);

// verify_dir, except that an unsigned package whose digest is pinned is
// Verified. Only a pinned list that is not empty costs a hash of the package,
// and only once while its files keep their stamps (package_stamps).
SignatureCheck check_package(const std::filesystem::path& package_dir, std::span<const std::string_view> trusted_keys,
                             PinnedDigests pinned);

// The check `verify_dir` would give when the signer alone decides it, read
// from "_signature.txt" without hashing anything: Unsigned for an unreadable
// file, UntrustedKey for a key outside `trusted_keys` (where a full check
// might also have found the package tampered: either way it is unusable).
// Nothing when the key is trusted and only the full check can tell.
std::optional<SignatureCheck> signer_check(const std::filesystem::path& package_dir,
                                           std::span<const std::string_view> trusted_keys);

// What a package's files were when it was checked: each file the digest
// covers and the signature file, by relative path, device, inode, size,
// modification and change time. Two equal stamps mean nothing was added,
// removed, replaced or written since (short of forged times); none when the
// folder cannot be walked.
struct FileStamp {
    std::string relative;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<std::vector<FileStamp>> package_stamps(const std::filesystem::path& package_dir);

// A file inside `root` named by a relative path: none when the path is
// absolute, climbs with "..", passes through a symbolic link that leads out
// of `root`, is not a regular file, cannot be read or is larger than `max_bytes`.
std::optional<std::string> read_file_in(const std::filesystem::path& root, std::string_view relative,
                                        std::uintmax_t max_bytes = MAX_PACKAGE_FILE_BYTES);

// True when `path` names something inside `root` once every symbolic link is
// resolved (the root itself counts as inside); false when either cannot be
// resolved.
bool resolves_inside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace ovp
