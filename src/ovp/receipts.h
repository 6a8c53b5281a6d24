// Install records of content packages: one receipts file per package root,
// naming every file and folder an installation created, so that a later
// synchronisation can update or remove exactly that.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/json_value.h"

namespace ovp {

// Both files lie in the per-user Packages folder; the machine folder is never written.
inline constexpr std::string_view USER_RECEIPTS_FILE = ".ovp-receipts.json";
inline constexpr std::string_view SYSTEM_RECEIPTS_FILE = ".ovp-receipts-system.json";

struct Receipt {
    std::string version;                      // the manifest "version" as installed
    std::vector<std::filesystem::path> files;  // in copying order
    std::vector<std::filesystem::path> dirs;   // children before parents, the top folder last

    bool operator==(const Receipt&) const = default;
};

// Package id to receipt, in byte order of the ids.
using Receipts = std::map<std::string, Receipt>;

// Lenient: any fault in the text (not JSON, trailing text, no "packs", a
// repeated key, a wrong type, a receipt without "version" or "files") gives
// nothing; unknown keys are skipped and a repeated package id keeps the later one.
std::optional<Receipts> parse_receipts(std::string_view text);

// Pretty text with two-blank indentation and no final newline; nothing when
// a path is not valid UTF-8.
std::optional<std::string> receipts_text(const Receipts& receipts);

// The file's receipts, empty when it is missing or invalid; refused without
// blocking, with the system's reason, when it is no regular file of at most
// 64 MiB (a named pipe, a device, a folder) or cannot be read.
std::expected<Receipts, std::string> read_receipts(const std::filesystem::path& file);
// The same, a refused file read as empty.
Receipts load_receipts(const std::filesystem::path& file);

// Replaces the file through a temporary file and a rename. Failures are
// ignored: the file then keeps its previous content. A file read_receipts
// refuses is left as it is; one that does not parse is first moved to
// "<name>.bad" beside it.
void save_receipts(const std::filesystem::path& file, const Receipts& receipts);

// What each installed preset file held when the synchronisation wrote it
// (SHA-256 as hexadecimal text, by path), beside the receipts: a file that no
// longer matches was changed in place by the user and is kept on retirement.
inline constexpr std::string_view INSTALLED_FILES_FILE = ".ovp-installed-files.json";
using InstalledFiles = std::map<std::filesystem::path, std::string>;

// Lenient like the receipts: any fault gives an empty record.
InstalledFiles load_installed_files(const std::filesystem::path& file);
void save_installed_files(const std::filesystem::path& file, const InstalledFiles& files);

}  // namespace ovp
