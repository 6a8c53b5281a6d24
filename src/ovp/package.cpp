#include "ovp/package.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "ovp/beneath.h"
#include "scala/tuning_text.h"

namespace ovp {
namespace fs = std::filesystem;

namespace {

constexpr std::array<record::FieldRule, 10> MANIFEST_FIELDS{{
    {"ovp", true, true},
    {"id", true, true},
    {"kind", true, true},
    {"targets", true, true},
    {"title", true, true},
    {"author", false, false},
    {"version", false, false},
    {"description", false, false},
    {"lore", false, false},
    {"page_url", false, false},
}};

// The signature file is a few hundred bytes; anything near this is not one.
constexpr std::uintmax_t MAX_SIGNATURE_BYTES = 1u << 20;

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Opens a regular file for reading. O_NONBLOCK keeps a FIFO planted in a
// package from stalling the open; it is then refused as not regular.
// O_NOFOLLOW refuses a final component that turned into a link after the
// caller checked where it leads.
std::optional<Fd> open_regular(const fs::path& path, bool may_be_link) {
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    if (!may_be_link) flags |= O_NOFOLLOW;
    Fd fd(::open(path.c_str(), flags));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return fd;
}

// Calls `sink(data, size)` for each chunk; false on a read error or when the
// file grows past `max_bytes`.
template <class Sink>
bool read_all(const Fd& fd, std::uintmax_t max_bytes, Sink&& sink) {
    std::array<unsigned char, 1 << 16> chunk{};
    std::uintmax_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        total += static_cast<std::uintmax_t>(got);
        if (total > max_bytes) return false;
        sink(chunk.data(), static_cast<std::size_t>(got));
    }
}

bool is_link(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

// A relative path that stays where it is joined: not absolute, no "..", no
// NUL (where the system would cut the path).
bool is_confined_relative(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return false;
    const fs::path relative(text);
    if (relative.has_root_name() || relative.has_root_directory()) return false;
    return std::none_of(relative.begin(), relative.end(), [](const fs::path& c) { return c == ".."; });
}

std::optional<Digest> sha256_of_file(const fs::path& root, const fs::path& file) {
    const bool link = is_link(file);
    if (link && !resolves_inside(root, file)) return std::nullopt;
    const auto fd = open_regular(file, link);
    if (!fd) return std::nullopt;
    // A file above the cap (a sparse terabyte costs one command) would stall
    // every synchronisation and lookup; the package then fails its check.
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0 || static_cast<std::uintmax_t>(st.st_size) > MAX_PACKAGE_FILE_BYTES) {
        return std::nullopt;
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    const bool ok = read_all(*fd, MAX_PACKAGE_FILE_BYTES,
                             [&](const unsigned char* data, std::size_t size) {
                                 crypto_hash_sha256_update(&state, data, size);
                             });
    if (!ok) return std::nullopt;
    Digest out{};
    crypto_hash_sha256_final(&state, out.data());
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return scala::ascii_lower(a) == scala::ascii_lower(b);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

PackKind PackKind::from_text(std::string_view text) {
    using V = Variant;
    constexpr std::array<std::pair<std::string_view, V>, 6> NAMES{{
        {"scales", V::Scales},
        {"presets", V::Presets},
        {"wavetables", V::Wavetables},
        {"palette", V::Palette},
        {"plates", V::Plates},
        {"lore", V::Lore},
    }};
    for (const auto& [name, variant] : NAMES) {
        if (name == text) return PackKind{variant, {}};
    }
    return PackKind{V::Other, std::string(text)};
}

record::Result<OvpManifest> OvpManifest::read_json(const record::Value& v) {
    if (v.kind != record::Value::Kind::Object) {
        return std::unexpected(record::invalid_type(v, "struct OvpManifest"));
    }
    OvpManifest m;
    const auto read_targets = [](const record::Value& list) -> record::Result<std::vector<std::string>> {
        if (list.kind != record::Value::Kind::Array) return std::unexpected(record::invalid_type(list, "a sequence"));
        std::vector<std::string> out;
        out.reserve(list.items.size());
        for (const record::Value& item : list.items) {
            auto s = record::read_string(item);
            if (!s) return std::unexpected(s.error());
            out.push_back(std::move(*s));
        }
        return out;
    };
    const record::Status status =
        record::read_struct(v, "OvpManifest", MANIFEST_FIELDS, [&](std::size_t f, const record::Value& x) -> record::Status {
            switch (f) {
                case 0:
                    // The format number has no default, so a null cannot stand in for it.
                    if (x.is_null()) return std::unexpected(record::invalid_type(x, "u32"));
                    return record::assign(record::read_integer<std::uint32_t>(x, 0), m.ovp);
                case 1: return record::assign(record::read_string(x), m.id);
                case 2: return record::assign(record::read_string(x), m.kind);
                case 3: return record::assign(read_targets(x), m.targets);
                case 4: return record::assign(record::read_string(x), m.title);
                case 5: return record::assign(record::read_string(x), m.author);
                case 6: return record::assign(record::read_string(x), m.version);
                case 7: return record::assign(record::read_string(x), m.description);
                case 8: return record::assign(record::read_bool(x), m.lore);
                default: return record::assign(record::read_string(x), m.page_url);
            }
        });
    if (!status) return std::unexpected(status.error());
    return m;
}

record::Result<OvpManifest> read_manifest(std::string_view text) { return record::from_json<OvpManifest>(text); }

std::string_view default_version() { return "1.0.0"; }

VersionTriple parse_ver(std::string_view text) {
    text = text.substr(0, text.find_first_of("-+"));
    while (!text.empty() && text.back() >= 'a' && text.back() <= 'z') text.remove_suffix(1);
    std::array<std::uint32_t, 3> parts{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t dot = text.find('.');
        const std::string_view number = text.substr(0, dot);
        const auto n = scala::parse_unsigned(scala::trim(number));
        if (n && *n <= std::numeric_limits<std::uint32_t>::max()) parts[i] = static_cast<std::uint32_t>(*n);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return VersionTriple{parts[0], parts[1], parts[2]};
}

bool targets_product(const OvpManifest& manifest, std::string_view product, std::string_view app_version) {
    const VersionTriple app = parse_ver(app_version);
    for (const std::string& target : manifest.targets) {
        std::string_view name = scala::trim(target);
        std::optional<VersionTriple> minimum;
        if (const std::size_t at = name.find(">="); at != std::string_view::npos) {
            minimum = parse_ver(scala::trim(name.substr(at + 2)));
            name = scala::trim(name.substr(0, at));
        }
        if (name != "*" && name != product) continue;
        if (!minimum || app >= *minimum) return true;
    }
    return false;
}

bool is_filesystem_junk(std::string_view name) {
    if (name == ".DS_Store") return true;
    const std::string lower = scala::ascii_lower(name);
    return lower == "desktop.ini" || lower == "thumbs.db";
}

std::optional<std::vector<std::uint8_t>> hex_to_vec(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit(text[i]);
        const int lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

bool resolves_inside(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return false;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return false;
    auto r = real_root.begin();
    auto p = real.begin();
    for (; r != real_root.end(); ++r, ++p) {
        if (p == real.end() || *p != *r) return false;
    }
    return true;
}

bool collect_files(const fs::path& root, const fs::path& dir,
                   std::vector<std::pair<std::string, fs::path>>& out) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        const fs::path& full = it->path();
        if (is_filesystem_junk(scala::to_utf8_lossy(full.filename().native()))) continue;
        std::error_code st_ec;
        const fs::file_status own = it->symlink_status(st_ec);
        if (st_ec) continue;
        if (fs::is_symlink(own)) {
            // A link must stay inside the package and name a file: a link to
            // a folder would let the walk loop or leave the package.
            if (!resolves_inside(root, full)) return false;
            std::error_code target_ec;
            if (fs::is_directory(fs::status(full, target_ec))) return false;
        } else if (fs::is_directory(own)) {
            if (!collect_files(root, full, out)) return false;
            continue;
        }
        std::string relative = scala::to_utf8_lossy(full.lexically_relative(root).native());
        std::replace(relative.begin(), relative.end(), '\\', '/');
        if (relative == SIGNATURE_FILE) continue;
        out.emplace_back(std::move(relative), full);
    }
    // A failed step ends the iteration as if the folder were done.
    return !ec;
}

std::optional<Digest> package_digest(const fs::path& package_dir) {
    if (!sodium_ready()) return std::nullopt;
    std::vector<std::pair<std::string, fs::path>> files;
    if (!collect_files(package_dir, package_dir, files)) return std::nullopt;
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    crypto_hash_sha256_state outer;
    crypto_hash_sha256_init(&outer);
    constexpr unsigned char ZERO = 0;
    for (const auto& [relative, full] : files) {
        const auto file_hash = sha256_of_file(package_dir, full);
        if (!file_hash) return std::nullopt;
        crypto_hash_sha256_update(&outer, reinterpret_cast<const unsigned char*>(relative.data()), relative.size());
        crypto_hash_sha256_update(&outer, &ZERO, 1);
        crypto_hash_sha256_update(&outer, file_hash->data(), file_hash->size());
        crypto_hash_sha256_update(&outer, &ZERO, 1);
    }
    Digest out{};
    crypto_hash_sha256_final(&outer, out.data());
    return out;
}

std::optional<std::string> content_version(std::string_view base, const fs::path& package_dir) {
    const auto digest = package_digest(package_dir / CONTENT_FOLDER);
    if (!digest) return std::nullopt;
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string version(base.substr(0, base.find('+')));
    version += '+';
    for (std::size_t i = 0; i < 8; ++i) (version += DIGITS[(*digest)[i] >> 4]) += DIGITS[(*digest)[i] & 15];
    return version;
}

std::optional<std::string> read_file_in(const fs::path& root, std::string_view relative, std::uintmax_t max_bytes) {
    if (relative.empty() || !is_confined_relative(relative)) return std::nullopt;
    // One open that cannot leave `root`: a link swapped in after any check
    // made elsewhere is not followed out.
    auto fd = open_beneath(root, relative);
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string text;
    const bool ok = read_all(*fd, max_bytes, [&](const unsigned char* data, std::size_t size) {
        text.append(reinterpret_cast<const char*>(data), size);
    });
    if (!ok) return std::nullopt;
    return text;
}

namespace {

struct SignatureLines {
    std::optional<std::string> key_text;
    std::optional<std::string> sig_text;
};

// The last "key=" and "sig=" values, trimmed and lower-cased; none when the
// file cannot be read as UTF-8 text.
std::optional<SignatureLines> signature_lines(const fs::path& package_dir) {
    const auto text = read_file_in(package_dir, SIGNATURE_FILE, MAX_SIGNATURE_BYTES);
    if (!text || !scala::is_valid_utf8(*text)) return std::nullopt;
    SignatureLines out;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        // Trimming the value also drops the CR of a CR LF line end.
        if (line.starts_with("key=")) out.key_text = scala::ascii_lower(scala::trim(line.substr(4)));
        if (line.starts_with("sig=")) out.sig_text = scala::ascii_lower(scala::trim(line.substr(4)));
    }
    return out;
}

bool is_trusted(std::string_view key_text, std::span<const std::string_view> trusted_keys) {
    return std::any_of(trusted_keys.begin(), trusted_keys.end(),
                       [&](std::string_view k) { return equals_ignoring_ascii_case(key_text, k); });
}

}  // namespace

std::optional<SignatureCheck> signer_check(const fs::path& package_dir, std::span<const std::string_view> trusted_keys) {
    const auto lines = signature_lines(package_dir);
    if (!lines) return SignatureCheck::Unsigned;
    if (!lines->key_text || !is_trusted(*lines->key_text, trusted_keys)) return SignatureCheck::UntrustedKey;
    return std::nullopt;
}

std::optional<std::vector<FileStamp>> package_stamps(const fs::path& package_dir) {
    std::vector<std::pair<std::string, fs::path>> files;
    if (!collect_files(package_dir, package_dir, files)) return std::nullopt;
    files.emplace_back(std::string(SIGNATURE_FILE), package_dir / SIGNATURE_FILE);
    std::vector<FileStamp> out;
    out.reserve(files.size());
    for (auto& [relative, full] : files) {
        struct stat st {};
        // Followed like the digest follows a link to a file; a missing
        // signature file is stamped as missing.
        if (::stat(full.c_str(), &st) != 0) st = {};
        out.push_back(FileStamp{std::move(relative), static_cast<std::uint64_t>(st.st_dev),
                                static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size),
                                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                                static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec});
    }
    std::sort(out.begin(), out.end(), [](const FileStamp& a, const FileStamp& b) { return a.relative < b.relative; });
    return out;
}

SignatureCheck verify_dir(const fs::path& package_dir, std::span<const std::string_view> trusted_keys) {
    const auto lines = signature_lines(package_dir);
    if (!lines) return SignatureCheck::Unsigned;
    const std::optional<std::string>& key_text = lines->key_text;
    const std::optional<std::string>& sig_text = lines->sig_text;
    if (!key_text || !sig_text) return SignatureCheck::Tampered;

    const auto key = hex_to_vec(*key_text);
    if (!key) return SignatureCheck::Tampered;
    const auto sig = hex_to_vec(*sig_text);
    if (!sig) return SignatureCheck::Tampered;
    if (key->size() != crypto_sign_PUBLICKEYBYTES || sig->size() != crypto_sign_BYTES) {
        return SignatureCheck::Tampered;
    }
    if (!sodium_ready() || crypto_core_ed25519_is_valid_point(key->data()) != 1) return SignatureCheck::Tampered;

    const auto digest = package_digest(package_dir);
    if (!digest) return SignatureCheck::Tampered;
    // libsodium's verification is the strict kind: it refuses small-order
    // keys and R points and a non-canonical S.
    if (crypto_sign_verify_detached(sig->data(), digest->data(), digest->size(), key->data()) != 0) {
        return SignatureCheck::Tampered;
    }
    return is_trusted(*key_text, trusted_keys) ? SignatureCheck::Verified : SignatureCheck::UntrustedKey;
}

bool is_pinned(const Digest& digest, PinnedDigests pinned) {
    return std::find(pinned.begin(), pinned.end(), digest) != pinned.end();
}

namespace {

// The factory library is tens of megabytes: hashed at every start by the
// synchronisation and again by the in-place readers it would cost the first
// page that opens a wave or a scale well over a frame. A digest is kept
// with the stamps its files had before hashing and served while they hold.
class DigestCache {
public:
    std::optional<Digest> get(const fs::path& dir) {
        auto stamps = package_stamps(dir);
        if (!stamps) return std::nullopt;
        {
            const std::lock_guard lock(mutex_);
            const auto known = known_.find(dir.native());
            if (known != known_.end() && known->second.first == *stamps) return known->second.second;
        }
        const auto digest = package_digest(dir);
        if (!digest) return std::nullopt;
        const std::lock_guard lock(mutex_);
        // Temporary roots in tests come and go; a real setup has a few packages.
        if (known_.size() >= 256) known_.clear();
        known_.insert_or_assign(dir.native(), std::make_pair(std::move(*stamps), *digest));
        return digest;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::pair<std::vector<FileStamp>, Digest>> known_;
};

DigestCache& digest_cache() {
    static DigestCache cache;
    return cache;
}

}  // namespace

SignatureCheck check_package(const fs::path& package_dir, std::span<const std::string_view> trusted_keys,
                             PinnedDigests pinned) {
    const SignatureCheck check = verify_dir(package_dir, trusted_keys);
    if (check != SignatureCheck::Unsigned || pinned.empty()) return check;
    const auto digest = digest_cache().get(package_dir);
    return digest && is_pinned(*digest, pinned) ? SignatureCheck::Verified : check;
}

}  // namespace ovp
