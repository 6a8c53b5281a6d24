// Where the instrument keeps its files: the per-user maker folder with the
// product folder inside it, and the machine-wide maker folder that is only read.
// Every call builds its path afresh, so a folder deleted meanwhile is made again.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace paths {

using Path = std::filesystem::path;

inline constexpr std::string_view COMPANY_FOLDER = "Orvenmark";
inline constexpr std::string_view PRODUCT_FOLDER = "Tesselune V2";

// The per-user maker folder: $XDG_DATA_HOME/Orvenmark (an absolute
// $XDG_DATA_HOME only), else $HOME/.local/share/Orvenmark. Nothing when HOME
// is not set. Not created here.
std::optional<Path> company_root();

// The machine-wide maker folder, /usr/share/Orvenmark. Never created or written.
Path machine_company_root();

// Creates the folder with all missing parents (0777 before the umask) and
// gives it back; nothing in gives nothing out, and so does a failed creation.
std::optional<Path> ensure(std::optional<Path> dir);

std::optional<Path> packages_dir();

// The file of the running module: the shared library this code is linked
// into (the plug-in), or the program itself. Nothing when neither is known.
std::optional<Path> module_file();

// Package folders that came with a module at `module`: its sibling folder
// "factory" (a build tree), and "share/Orvenmark/Packages" of the prefix it
// is installed below (from <prefix>/bin or <prefix>/lib/clap); only those
// that exist, each once, by their canonical paths.
std::vector<Path> bundled_package_dirs_for(const Path& module);
// Those of the running module, without the per-user and machine Packages
// folders; none while test roots are set. The environment's TSL2_FACTORY_DIR,
// when set, stands for them: an absolute folder, or nothing at all (the test
// programs' way to run without the library the build made).
std::vector<Path> bundled_package_dirs();
// Every folder the program reads packages from, whether or not it exists:
// the per-user Packages folder, those that came with the program, the
// Packages folder of the prefix the module is installed below (from
// <prefix>/bin or <prefix>/lib/clap), and the machine Packages folder; each once.
std::vector<Path> package_folders_searched();
std::optional<Path> scales_dir();
// Also moves the product folder's legacy "Wavetables" into the shared one.
std::optional<Path> wavetables_dir();
// The product folder joined with `sub` (one folder name), created.
std::optional<Path> product(std::string_view sub);
// product("Snapshots") / "Takes", created.
std::optional<Path> takes_dir();

// Moves the product folder's "Wavetables" tree into `shared` (a name taken in
// `shared` keeps the legacy file where it is). Every failure is silent.
void migrate_legacy_wavetables(const Path& shared);

// Moves the content of tree `from` into tree `to`: folders are merged, a file
// whose name is already taken stays behind, a rename that fails falls back to
// copy-then-delete. Ends by removing `from` when it is empty; that removal's
// outcome (or the failure to list `from`) is the result.
std::expected<void, std::string> move_tree(const Path& from, const Path& to);

// Told the line of a reveal that failed, on the thread that found it.
using RevealFailed = std::function<void(std::string line)>;
// Shows the path in the file manager (xdg-open) without waiting for it; a
// launch failure is printed to standard error and handed to `failed`.
void reveal(Path path, RevealFailed failed = {});
// Waits, at most `limit`, until every opener started so far has ended and
// joins their threads; false when one still runs (it is left to the
// program's end).
bool wait_for_reveals(std::chrono::milliseconds limit);

// Moves `from` to `to` unless `to` exists; never replaces, so a name taken
// meanwhile still wins. errno tells why when it returns false.
bool rename_no_replace(const Path& from, const Path& to);

// Why a write through a temporary file failed: the step ("cannot create",
// "cannot write", "cannot flush", "cannot close" or "cannot rename"), the
// temporary file's path and the errno value.
struct WriteFailure {
    std::string_view step;
    Path temp;
    int error = 0;
};

// Writes `bytes` to a new temporary file in the target's folder, flushes it to
// disk and renames it onto `target`, so a crash leaves either the old file or
// the new one. With `may_replace` false the rename refuses a name taken
// meanwhile (rename_no_replace). A regular file replaced keeps its
// permission bits. The folder must exist. On failure the temporary file is
// removed and `target` is untouched.
std::expected<void, WriteFailure> write_through_temp(const Path& target, std::string_view bytes, bool may_replace);

// write_through_temp over an existing file; the error text names the failing
// step and the temporary file.
std::expected<void, std::string> replace_file(const Path& target, std::string_view bytes);

// Test hook: while set, the folder that holds the per-user maker folder
// (`user_data`, nothing = no home folder) and the one that holds the machine
// maker folder come from here instead of the environment. Process-wide.
struct TestRoots {
    std::optional<Path> user_data;
    Path machine_data;
};
void set_test_roots(std::optional<TestRoots> roots);

// Sets the test roots for one scope and restores the environment's after it.
class ScopedTestRoots {
public:
    explicit ScopedTestRoots(TestRoots roots) { set_test_roots(std::move(roots)); }
    ~ScopedTestRoots() { set_test_roots(std::nullopt); }
    ScopedTestRoots(const ScopedTestRoots&) = delete;
    ScopedTestRoots& operator=(const ScopedTestRoots&) = delete;
};

}  // namespace paths
