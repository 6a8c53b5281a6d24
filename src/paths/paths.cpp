// Folder names, on-demand creation, the legacy wavetable move, the file
// manager launch and whole-file replacement.
#include "paths/paths.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace paths {
namespace fs = std::filesystem;

namespace {

std::mutex& test_roots_mutex() {
    static std::mutex m;
    return m;
}

std::optional<TestRoots>& test_roots() {
    static std::optional<TestRoots> roots;
    return roots;
}

std::optional<TestRoots> current_test_roots() {
    std::lock_guard lock(test_roots_mutex());
    return test_roots();
}

bool is_single_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::optional<Path> product_child(std::string_view sub) {
    if (!is_single_name(sub)) return std::nullopt;
    std::optional<Path> root = company_root();
    if (!root) return std::nullopt;
    return *root / PRODUCT_FOLDER / sub;
}


// Copy-then-delete for a rename that could not be done in place (another
// volume); the source goes only after a complete copy.
void copy_then_delete(const Path& from, const Path& to, fs::file_status status) {
    std::error_code ec;
    if (fs::is_symlink(status)) {
        fs::copy_symlink(from, to, ec);
    } else if (fs::is_regular_file(status)) {
        fs::copy_file(from, to, fs::copy_options::none, ec);
    } else {
        return;
    }
    if (!ec) fs::remove(from, ec);
}

}  // namespace

void set_test_roots(std::optional<TestRoots> roots) {
    std::lock_guard lock(test_roots_mutex());
    test_roots() = std::move(roots);
}

std::optional<Path> company_root() {
    if (std::optional<TestRoots> t = current_test_roots()) {
        if (!t->user_data) return std::nullopt;
        return *t->user_data / COMPANY_FOLDER;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr) return std::nullopt;
    // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return Path(xdg) / COMPANY_FOLDER;
    return Path(home) / ".local" / "share" / COMPANY_FOLDER;
}

Path machine_company_root() {
    if (std::optional<TestRoots> t = current_test_roots()) return t->machine_data / COMPANY_FOLDER;
    return Path("/usr/share") / COMPANY_FOLDER;
}

namespace {

std::optional<Path> find_module_file() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&find_module_file), &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] == '/') {
        std::error_code ec;
        Path found = fs::canonical(info.dli_fname, ec);
        // The program itself is named by its first argument, which may be any text.
        const Path program = fs::canonical("/proc/self/exe", ec);
        if (!found.empty() && found != program) return found;
    }
    std::error_code ec;
    Path program = fs::canonical("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return program;
}

}  // namespace

std::optional<Path> module_file() {
    // A module does not move while it is loaded: found once.
    static const std::optional<Path> found = find_module_file();
    return found;
}

std::vector<Path> bundled_package_dirs_for(const Path& module) {
    std::vector<Path> out;
    const Path folder = module.parent_path();
    // bin/ and lib/clap/ below a prefix both reach its share/.
    for (const Path& candidate : {folder / "factory", folder / ".." / "share" / COMPANY_FOLDER / "Packages",
                                  folder / ".." / ".." / "share" / COMPANY_FOLDER / "Packages"}) {
        std::error_code ec;
        Path real = fs::canonical(candidate, ec);
        if (ec || !fs::is_directory(real, ec)) continue;
        if (std::find(out.begin(), out.end(), real) == out.end()) out.push_back(std::move(real));
    }
    return out;
}

std::vector<Path> bundled_package_dirs() {
    if (current_test_roots()) return {};
    std::vector<Path> out;
    if (const char* given = std::getenv("TSL2_FACTORY_DIR")) {
        std::error_code ec;
        if (given[0] == '/' && fs::is_directory(given, ec)) out.push_back(fs::canonical(given, ec));
        if (ec) out.clear();
    } else if (const std::optional<Path> module = module_file()) {
        out = bundled_package_dirs_for(*module);
    }
    std::vector<Path> known{machine_company_root() / "Packages"};
    if (std::optional<Path> user = company_root()) known.push_back(*user / "Packages");
    std::erase_if(out, [&](const Path& dir) {
        return std::any_of(known.begin(), known.end(), [&](const Path& k) {
            std::error_code ec;
            return fs::equivalent(dir, k, ec);
        });
    });
    return out;
}

std::vector<Path> package_folders_searched() {
    std::vector<Path> out;
    if (std::optional<Path> user = company_root()) out.push_back(*user / "Packages");
    for (Path& bundled : bundled_package_dirs()) out.push_back(std::move(bundled));
    const std::optional<Path> module = current_test_roots() ? std::nullopt : module_file();
    if (module && !std::getenv("TSL2_FACTORY_DIR")) {
        Path folder = module->parent_path();
        if (folder.filename() == "clap" && folder.parent_path().filename() == "lib") folder = folder.parent_path();
        if (folder.filename() == "bin" || folder.filename() == "lib") {
            out.push_back(folder.parent_path() / "share" / COMPANY_FOLDER / "Packages");
        }
    }
    out.push_back(machine_company_root() / "Packages");
    std::vector<Path> once;
    for (Path& p : out) {
        const bool seen = std::any_of(once.begin(), once.end(), [&](const Path& q) {
            std::error_code ec;
            return q.lexically_normal() == p.lexically_normal() || fs::equivalent(q, p, ec);
        });
        if (!seen) once.push_back(std::move(p));
    }
    return once;
}

std::optional<Path> ensure(std::optional<Path> dir) {
    if (!dir) return std::nullopt;
    std::error_code ec;
    fs::create_directories(*dir, ec);  // mode 0777, the umask applies
    if (!fs::is_directory(*dir, ec)) return std::nullopt;
    return dir;
}

std::optional<Path> packages_dir() {
    std::optional<Path> root = company_root();
    if (!root) return std::nullopt;
    return ensure(*root / "Packages");
}

std::optional<Path> scales_dir() {
    std::optional<Path> root = company_root();
    if (!root) return std::nullopt;
    return ensure(*root / "Scales");
}

std::optional<Path> wavetables_dir() {
    std::optional<Path> root = company_root();
    if (!root) return std::nullopt;
    std::optional<Path> shared = ensure(*root / "Wavetables");
    if (shared) migrate_legacy_wavetables(*shared);
    return shared;
}

std::optional<Path> product(std::string_view sub) { return ensure(product_child(sub)); }

std::optional<Path> takes_dir() {
    std::optional<Path> snapshots = product("Snapshots");
    if (!snapshots) return std::nullopt;
    return ensure(*snapshots / "Takes");
}

void migrate_legacy_wavetables(const Path& shared) {
    std::optional<Path> legacy = product_child("Wavetables");
    if (!legacy) return;
    // A link in place of the legacy folder is not followed: its target may lie
    // anywhere, and only our own folder is emptied.
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(*legacy, ec))) return;
    (void)move_tree(*legacy, shared);
}

std::expected<void, std::string> move_tree(const Path& from, const Path& to) {
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    if (ec) return std::unexpected(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const Path entry = it->path();
        const Path target = to / entry.filename();
        std::error_code entry_ec;
        // Links are moved as links, never walked, so a loop cannot recurse and
        // nothing outside the tree is touched.
        const fs::file_status status = fs::symlink_status(entry, entry_ec);
        if (entry_ec) continue;
        if (fs::is_directory(status)) {
            fs::create_directories(target, entry_ec);
            (void)move_tree(entry, target);
            continue;
        }
        if (fs::exists(fs::symlink_status(target, entry_ec))) continue;  // the shared file wins
        if (!rename_no_replace(entry, target)) copy_then_delete(entry, target, status);
    }
    // A failed increment ends the listing; what was not reached stays behind.
    if (!fs::remove(from, ec) && ec) return std::unexpected(ec.message());
    return {};
}

namespace {

// Reveal threads are owned here and joined (finished ones at the next call,
// the rest when the library is unloaded), never detached.
struct RevealThreads {
    struct Entry {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    // An opener that returns at once (the usual case) is reaped before the
    // program ends; one that keeps a file manager in the foreground is let go.
    ~RevealThreads() { (void)wait_all(std::chrono::seconds(1)); }

    // Joins the finished threads; true when none runs any more.
    bool join_finished() {
        std::lock_guard lock(mutex);
        std::erase_if(entries, [](const Entry& e) { return e.done->load(); });
        return entries.empty();
    }

    bool wait_all(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!join_finished()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::mutex mutex;
    std::vector<Entry> entries;
};

RevealThreads& reveal_threads() {
    static RevealThreads threads;
    return threads;
}

void print_reveal_failure(const Path& path, const std::string& why, const RevealFailed& failed) {
    std::string line = "Apertura cartella fallita (" + path.string() + "): " + why;
    std::fprintf(stderr, "%s\n", line.c_str());
    if (failed) failed(std::move(line));
}

void launch_file_manager(const Path& path, const std::stop_token& stop, const RevealFailed& failed) {
    std::string arg = path.string();
    char program[] = "xdg-open";
    char* argv[] = {program, arg.data(), nullptr};
    // The file manager may outlive the host: it gets none of the host's
    // descriptors (audio devices, sockets) beyond the standard three.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        print_reveal_failure(path, std::strerror(rc), failed);
        return;
    }
    // Only reaps the child. xdg-open can run a file manager in the foreground
    // until the user closes it, so the wait gives up when the library unloads.
    while (!stop.stop_requested()) {
        const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

bool wait_for_reveals(std::chrono::milliseconds limit) { return reveal_threads().wait_all(limit); }

void reveal(Path path, RevealFailed failed) {
    RevealThreads& threads = reveal_threads();
    std::lock_guard lock(threads.mutex);
    std::erase_if(threads.entries, [](const RevealThreads::Entry& e) { return e.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::jthread thread([path, done, failed](std::stop_token stop) {
            launch_file_manager(path, stop, failed);
            done->store(true);
        });
        threads.entries.push_back({std::move(done), std::move(thread)});
    } catch (const std::exception& e) {
        print_reveal_failure(path, e.what(), failed);
    }
}

bool rename_no_replace(const Path& from, const Path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Network file systems refuse the flag; link() refuses an existing name
    // just as atomically (files only).
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

namespace {

// The head of the target's name that the temporary file carries: short, so
// the temporary name stays under the 255-byte limit however long the target's
// is; cut before a UTF-8 continuation byte so it stays readable.
std::string temp_stem(const std::string& name) {
    constexpr std::size_t MAX_STEM = 32;
    if (name.size() <= MAX_STEM) return name;
    std::size_t end = MAX_STEM;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

}  // namespace

std::expected<void, WriteFailure> write_through_temp(const Path& target, std::string_view bytes, bool may_replace) {
    static std::atomic<unsigned> counter{0};
    const Path dir = target.has_parent_path() ? target.parent_path() : Path(".");
    Path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = dir / ("." + temp_stem(target.filename().string()) + ".tmp." + std::to_string(::getpid()) + "." +
                      std::to_string(counter.fetch_add(1)));
        // 0666 so that the umask decides, as for any file the program creates.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return std::unexpected(WriteFailure{"cannot create", temp, errno});

    auto fail = [&](std::string_view step) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(WriteFailure{step, temp, error});
    };
    // A file rewritten in place keeps its permissions: one the user made
    // read-only (or private) must not come back as 0644.
    struct stat old{};
    if (may_replace && ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(fd, old.st_mode & 0777) != 0) {
        return fail("cannot create");
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write");
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("cannot flush");
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail("cannot close");
    const bool is_renamed = may_replace ? ::rename(temp.c_str(), target.c_str()) == 0 : rename_no_replace(temp, target);
    if (!is_renamed) return fail("cannot rename");
    return {};
}

std::expected<void, std::string> replace_file(const Path& target, std::string_view bytes) {
    const auto written = write_through_temp(target, bytes, true);
    if (written) return {};
    const WriteFailure& f = written.error();
    return std::unexpected(std::string(f.step) + " " + f.temp.string() + ": " + std::strerror(f.error));
}

}  // namespace paths
