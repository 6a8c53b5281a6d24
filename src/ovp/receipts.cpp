// Reading and writing the receipts files.
#include "ovp/receipts.h"

#include <system_error>
#include <utility>

#include "paths/file_guards.h"
#include "paths/paths.h"
#include "record/json_writer.h"
#include "scala/tuning_text.h"

namespace ovp {
namespace fs = std::filesystem;

namespace {

// A receipts file lists a few thousand paths; far more is not one of ours.
constexpr std::uint64_t MAX_RECEIPTS_BYTES = 64u << 20;

// All or nothing: a single item that is no string gives nullopt instead of a shortened list, so a
// receipt cannot come back naming fewer files than its text does. An empty array is valid and
// gives an empty list.
std::optional<std::vector<fs::path>> read_path_list(const record::Value& v) {
    if (v.kind != record::Value::Kind::Array) return std::nullopt;
    std::vector<fs::path> out;
    out.reserve(v.items.size());
    for (const record::Value& item : v.items) {
        if (item.kind != record::Value::Kind::String) return std::nullopt;
        out.emplace_back(item.text);
    }
    return out;
}

// An object's keys and items run in parallel: keys[m] names items[m]. The optionals double as
// "seen already" marks, which is how a repeated key is told from a first one.
std::optional<Receipt> read_receipt(const record::Value& v) {
    if (v.kind != record::Value::Kind::Object) return std::nullopt;
    std::optional<std::string> version;
    std::optional<std::vector<fs::path>> files;
    std::optional<std::vector<fs::path>> dirs;
    for (std::size_t m = 0; m < v.items.size(); ++m) {
        const std::string& key = v.keys[m];
        const record::Value& item = v.items[m];
        if (key == "version") {
            if (version || item.kind != record::Value::Kind::String) return std::nullopt;
            version = item.text;
        } else if (key == "files" || key == "dirs") {
            auto& slot = key == "files" ? files : dirs;
            // An empty list still fills the slot, so a second "files" after an empty first one is
            // refused as well.
            if (slot) return std::nullopt;
            slot = read_path_list(item);
            if (!slot) return std::nullopt;
        }
    }
    // "dirs" may be absent and then reads as an empty list. Retirement takes the package's top
    // folder from the end of that list, so such a receipt deletes nothing.
    if (!version || !files) return std::nullopt;
    return Receipt{std::move(*version), std::move(*files), dirs ? std::move(*dirs) : std::vector<fs::path>{}};
}

// On false the array is left open in the writer, so the caller has to drop the whole text, as
// receipts_text does.
bool write_path_list(record::Writer& w, const std::vector<fs::path>& list) {
    w.begin_array();
    for (const fs::path& p : list) {
        if (!scala::is_valid_utf8(p.native())) return false;
        w.string(p.native());
    }
    w.end_array();
    return true;
}

}  // namespace

std::optional<Receipts> parse_receipts(std::string_view text) {
    const auto root = record::parse(text);
    if (!root || root->kind != record::Value::Kind::Object) return std::nullopt;
    const record::Value* packs = nullptr;
    for (std::size_t m = 0; m < root->items.size(); ++m) {
        if (root->keys[m] != "packs") continue;
        // The pointer leads into `root`, which lives until the return, and also marks that "packs"
        // was met before.
        if (packs != nullptr) return std::nullopt;
        packs = &root->items[m];
    }
    if (packs == nullptr || packs->kind != record::Value::Kind::Object) return std::nullopt;
    Receipts out;
    for (std::size_t m = 0; m < packs->items.size(); ++m) {
        auto receipt = read_receipt(packs->items[m]);
        // One faulty receipt voids them all: a partial map, once saved, would lose the entries
        // that were skipped.
        if (!receipt) return std::nullopt;
        out.insert_or_assign(packs->keys[m], std::move(*receipt));
    }
    return out;
}

std::optional<std::string> receipts_text(const Receipts& receipts) {
    record::Writer w(record::Style::Pretty);
    w.begin_object();
    w.key("packs");
    w.begin_object();
    for (const auto& [id, receipt] : receipts) {
        w.key(id);
        w.begin_object();
        w.key("version");
        w.string(receipt.version);
        w.key("files");
        if (!write_path_list(w, receipt.files)) return std::nullopt;
        w.key("dirs");
        if (!write_path_list(w, receipt.dirs)) return std::nullopt;
        w.end_object();
    }
    w.end_object();
    w.end_object();
    return w.take();
}

std::expected<Receipts, std::string> read_receipts(const fs::path& file) {
    // The file is replaced by a rename, which would put it in place of a link.
    std::error_code ec;
    // symlink_status looks at the link itself, where status would follow it and report on its
    // target.
    if (fs::is_symlink(fs::symlink_status(file, ec))) return std::unexpected(std::string("a symbolic link"));
    auto text = paths::read_own_file(file, MAX_RECEIPTS_BYTES, "larger than 64 MiB");
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return Receipts{};
    // Text that does not parse and a missing file both come back as an empty map. save_receipts
    // has to tell them apart, so it reads and parses the file itself.
    return parse_receipts(**text).value_or(Receipts{});
}

Receipts load_receipts(const fs::path& file) { return read_receipts(file).value_or(Receipts{}); }

void save_receipts(const fs::path& file, const Receipts& receipts) {
    // The text is made before the disk is touched, so receipts that cannot be written leave the
    // old file in place.
    const auto text = receipts_text(receipts);
    if (!text) return;
    // A refused file stays as it is; one that does not parse is kept beside
    // the new one, since it may still name what was installed.
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(file, ec))) return;
    auto there = paths::read_own_file(file, MAX_RECEIPTS_BYTES, "larger than 64 MiB");
    if (!there) return;
    // If the unparsable file cannot be moved aside the save is given up, since replacing it would
    // destroy the one copy there is.
    if (*there && !parse_receipts(**there) && !paths::keep_aside(file)) return;
    (void)paths::replace_file(file, *text);
}

InstalledFiles load_installed_files(const fs::path& file) {
    std::error_code ec;
    // A link is no regular file under symlink_status, so it gives an empty record too.
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return {};
    if (fs::file_size(file, ec) > MAX_RECEIPTS_BYTES || ec) return {};
    const auto text = scala::read_text_file(file);
    if (!text) return {};
    const auto root = record::parse(*text);
    if (!root || root->kind != record::Value::Kind::Object) return {};
    InstalledFiles out;
    for (std::size_t m = 0; m < root->items.size(); ++m) {
        // Unlike "packs", a repeated "files" is merged: both are read, and the later digest wins
        // for a path named twice.
        if (root->keys[m] != "files") continue;
        const record::Value& files = root->items[m];
        if (files.kind != record::Value::Kind::Object) return {};
        for (std::size_t f = 0; f < files.items.size(); ++f) {
            // Entries gathered so far are dropped as well, so the record is either whole or empty.
            if (files.items[f].kind != record::Value::Kind::String) return {};
            out.insert_or_assign(fs::path(files.keys[f]), files.items[f].text);
        }
    }
    return out;
}

void save_installed_files(const fs::path& file, const InstalledFiles& files) {
    record::Writer w(record::Style::Pretty);
    w.begin_object();
    w.key("files");
    w.begin_object();
    for (const auto& [path, digest] : files) {
        // Here a path that is not UTF-8 is skipped, while receipts_text gives up the whole text.
        // On the next run that file simply counts as one without a digest.
        if (!scala::is_valid_utf8(path.native())) continue;
        w.key(path.native());
        w.string(digest);
    }
    w.end_object();
    w.end_object();
    (void)paths::replace_file(file, w.take());
}

}  // namespace ovp
