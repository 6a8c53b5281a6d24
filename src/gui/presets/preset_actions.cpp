// Preset actions of the editor, each on a worker thread of the instance.
#include "gui/presets/preset_actions.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "gui/state/worker_failure.h"
#include "liquid_plateau/liquid_lab.h"
#include "paths/paths.h"
#include "preset/host_snapshot_base.h"
#include "preset/load.h"
#include "preset/save.h"
#include "preset/v1_import.h"

// Handed to posix_spawn, so that a dialog starts with this process's environment.
extern char** environ;

namespace gui {

// open_load_dialog sets it with an exchange; it is cleared when no program is found, when the
// worker does not start, or when the worker has applied the choice.
std::atomic<bool> DIALOG_OPEN{false};

namespace {

namespace fs = std::filesystem;

// The extension counts with its dot, hence four characters. Case is folded for ASCII letters, so
// "Old.TLJ" matches too, whatever the locale.
bool is_tlj(const fs::path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() != 4) return false;
    std::string lower;
    for (char c : ext) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lower == ".tlj";
}

// libpng's write callback: the io pointer is the vector that encode_rgb_png registered with
// png_set_write_fn, and each chunk is added at its end.
void png_append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

}  // namespace

// The first match of `name` in PATH.
std::optional<std::string> find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest = path;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // After the last entry there is no colon left, so the rest becomes empty and the loop ends
        // once this entry was tried.
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        // An empty entry, which a shell would read as the current directory, is skipped.
        if (dir.empty()) continue;
        const std::string candidate = std::string(dir) + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

namespace {

// How long an ended dialog has to go after SIGTERM before it is killed.
constexpr int DIALOG_GRACE_MS = 2000;
// How often the worker looks whether its dialog was ended meanwhile.
constexpr int DIALOG_POLL_MS = 100;

// Runs the program with an argument vector (no shell): its exit status
// (-1 when killed) and what it printed; nothing when it could not start.
// The dialog runs in a process group of its own, so ending it ends what it
// started too (a script's children hold its output open).
std::optional<std::pair<int, std::string>> run_captured(const std::string& program,
                                                       const std::vector<std::string>& args, std::atomic<int>& child) {
    int fds[2];
    // Close-on-exec keeps both ends out of programs that other threads start meanwhile; a stray
    // copy of the write end would hold back the end of file awaited below. The copy made on
    // descriptor 1 does not carry the flag, so the dialog keeps its output.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // The standalone blocks its stop signals in every thread it starts, and a
    // spawned child inherits that mask: the dialog gets an open one and the
    // default actions, or the teardown's SIGTERM would never reach it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &stops);
    // Group 0 means a new group with the child's own process id as its number, which is why the
    // kills below take -pid.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    // The pointers lead into `program` and `args`, so those strings must stay unchanged until the
    // spawn has returned. The null pointer at the end is how the child finds the end of the list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    // The parent's write end is closed along with these: as long as it stayed open, the read below
    // could not see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    using Clock = std::chrono::steady_clock;
    // Set once, when the end is first noticed, and the grace is counted from there. Empty means
    // the dialog may stay open as long as the user likes.
    std::optional<Clock::time_point> ended_at;
    bool is_killed = false;
    // A teardown that came first left -1: this dialog ends at once.
    if (child.exchange(pid) < 0) {
        ::kill(-pid, SIGTERM);
        ended_at = Clock::now();
    }
    std::string out;
    char buf[4096];
    int status = 0;
    // Left at the end of the output, on a read or poll error other than an interruption, or when
    // an ended dialog's process is gone. The poll wakes after 100 ms without output, so an end
    // request is noticed while the dialog prints nothing.
    for (;;) {
        pollfd pfd{fds[0], POLLIN, 0};
        const int ready = ::poll(&pfd, 1, DIALOG_POLL_MS);
        if (ready > 0) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // Zero bytes is the end of file: the last holder of the write end has closed it. Poll
            // reports that hang-up as ready although just POLLIN was asked for.
            break;
        }
        if (ready < 0 && errno != EINTR) break;
        // The owner ends a dialog by leaving -1 (and its SIGTERM); one that
        // outlives the grace is killed, and one that is gone while
        // something it started still holds the pipe is not waited for.
        if (!ended_at && child.load() < 0) ended_at = Clock::now();
        if (!ended_at) continue;
        // Looked at, not reaped: the group's id stays its own until then.
        siginfo_t info{};
        // With WNOHANG the call also returns 0 while the child still runs; si_pid then stays at
        // the 0 it was set to, so comparing it with pid tells the two cases apart.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            break;
        }
        // The loop goes on after the SIGKILL until the process is seen to be gone; the flag keeps
        // the signal from being sent again at each wake-up.
        if (!is_killed && Clock::now() - *ended_at > std::chrono::milliseconds(DIALOG_GRACE_MS)) {
            ::kill(-pid, SIGKILL);
            is_killed = true;
        }
    }
    ::close(fds[0]);
    // The group goes with its leader once ended, whatever it left behind.
    if (ended_at) ::kill(-pid, SIGKILL);
    // The child is reaped here on every way out of the loop, so no zombie stays behind; a signal
    // that interrupts the wait just repeats it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (ended_at) {
        // Still ended: a question that would follow this dialog ends too.
        child.store(-1);
    } else {
        // Cleared to 0 only if it still holds this pid. A -1 stored since the loop ended stays, so
        // that a following dialog is ended at its start.
        int shown = pid;
        child.compare_exchange_strong(shown, 0);
    }
    // An ended dialog counts as killed even if it printed a path or exited with 0, so run_dialog
    // gives nothing and run_question gives false.
    if (ended_at) return std::pair{-1, std::string()};
    return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::move(out)};
}

}  // namespace

std::optional<std::filesystem::path> run_dialog(const std::string& program, const std::vector<std::string>& args,
                                                std::atomic<int>& child) {
    auto ran = run_captured(program, args, child);
    if (!ran || ran->first != 0) return std::nullopt;
    // The program ends its answer with a line break that is no part of the path: "/a/b.tsl2\n"
    // becomes "/a/b.tsl2". Line breaks inside the name stay.
    std::string& out = ran->second;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (out.empty()) return std::nullopt;
    return std::filesystem::path(out);
}

// False also covers a program that did not start and a dialog that was ended, so a caller cannot
// tell those from a no.
bool run_question(const std::string& program, const std::vector<std::string>& args, std::atomic<int>& child) {
    const auto ran = run_captured(program, args, child);
    return ran && ran->first == 0;
}

void apply_preset_file(params::TesseluneParams& params, Mailboxes& mailboxes, const fs::path& path) {
    preset::PresetMeta meta;
    // The extension picks the reader. In both branches a failed load is reported and returns
    // before the parameters are touched, so the sound in use goes on unchanged.
    if (is_tlj(path)) {
        auto loaded = preset::load_v1(path);
        if (!loaded) {
            report_failure(mailboxes, "Load V1 preset failed: " + loaded.error());
            return;
        }
        for (const std::string& w : loaded->warnings) std::fprintf(stderr, "Preset V1: %s\n", w.c_str());
        meta.name = preset::path_stem(path);
        params.state.replace(std::move(loaded->state));
        // The snapshot starts from the current parameters, and the file's motus, reverb and, where
        // it has one, fixed mode are laid over it. The visual settings are left as they are in
        // this branch.
        preset::HostSnapshot host = preset::host_snapshot_base(params);
        host.motus = loaded->motus;
        host.reverb = loaded->reverb;
        if (loaded->fixed_mode) host.fixed_mode = *loaded->fixed_mode;
        host.view = preset::ViewSnapshot{};
        host.view->lissajous_mode = true;
        host.view->yaw = 0.0f;
        host.view->pitch = 0.0f;
        host.view->zoom = 1.0f;
        host.view->roll = 0.0f;
        host.view->conus = false;
        mailboxes.preset_host_pending.put(std::move(host));
    } else {
        auto loaded = preset::load(path);
        if (!loaded) {
            report_failure(mailboxes, "Load preset failed: " + loaded.error());
            return;
        }
        for (const std::string& w : loaded->warnings) std::fprintf(stderr, "Preset: %s\n", w.c_str());
        // With content missing, nothing is applied and the revision stays as it is. The whole
        // preset goes into the mailbox, to be loaded or dropped once the user has answered.
        if (!loaded->missing.empty()) {
            PendingMissingPreset held;
            held.path = path;
            held.meta = std::move(loaded->meta);
            held.engine = std::move(loaded->engine);
            held.missing = std::move(loaded->missing);
            held.visual = std::move(loaded->visual);
            held.host = std::move(loaded->host);
            held.liquid_lab = std::move(loaded->liquid_lab);
            mailboxes.preset_missing_pending.put(std::move(held));
            return;
        }
        meta = std::move(loaded->meta);
        params.state.replace(std::move(loaded->engine));
        // Parts the file does not carry are skipped, so the current visual and lab settings stay
        // in force.
        if (loaded->visual) params.visual_settings.replace(std::move(*loaded->visual));
        if (loaded->liquid_lab) liquid_plateau::apply_json(*loaded->liquid_lab);
        if (loaded->host) {
            mailboxes.preset_host_pending.put(std::move(*loaded->host));
        } else {
            // A snapshot from an earlier load may still be waiting; left there, it could be taken
            // as belonging to this preset.
            mailboxes.preset_host_pending.clear();
        }
    }
    mailboxes.preset_loaded.put(AppliedPreset{path, std::move(meta)});
    // Empty marks replace those of the preset before, since nothing is missing from this one.
    mailboxes.preset_missing_marks.put(MissingMarks{});
    // Last, so the frame that sees the new revision finds the mailboxes filled.
    params.state_revision.fetch_add(1, std::memory_order_acq_rel);
}

namespace {

// Applies `path` unless a newer load was asked for meanwhile.
void apply_in_turn(params::TesseluneParams& params, Mailboxes& boxes, const fs::path& path, std::uint64_t ticket) {
    // The lock covers both the ticket check and the load, so two loads cannot mix their writes.
    // With tickets 5 and 6 taken, a worker that gets the lock with 5 finds 6 and returns; if 5 was
    // already being applied, 6 waits and then replaces it.
    std::lock_guard lock(boxes.preset_apply);
    if (boxes.latest_preset_load.load(std::memory_order_acquire) != ticket) return;
    apply_preset_file(params, boxes, path);
}

std::uint64_t take_load_ticket(Mailboxes& boxes) {
    // fetch_add gives the number before the addition, so the one added here makes it the value now
    // stored, which apply_in_turn compares with.
    return boxes.latest_preset_load.fetch_add(1, std::memory_order_acq_rel) + 1;
}

}  // namespace

void start_preset_apply(GuiState& state, std::shared_ptr<params::TesseluneParams> params, fs::path path) {
    // Taken before the worker starts, so the order of the requests decides which preset stays, not
    // the order in which the workers get to run.
    const std::uint64_t ticket = take_load_ticket(*state.mailboxes);
    state.workers.start([params = std::move(params), boxes = state.mailboxes, path = std::move(path), ticket] {
        apply_in_turn(*params, *boxes, path, ticket);
    });
}

void quick_save_preset(GuiState& state, std::shared_ptr<params::TesseluneParams> params) {
    if (!state.loaded_preset || is_tlj(state.loaded_preset->first)) {
        state.save_open = true;
        return;
    }
    // Everything to be saved is copied before the worker starts, so edits made during the write do
    // not get into the file.
    audio::state::TesseluneState engine = state.engine.clone();
    params::VisualSettings visual = params->visual_settings.read();
    preset::HostSnapshot host = preset::host_snapshot_base(*params);
    preset::ViewSnapshot view;
    view.yaw = state.view_yaw;
    view.pitch = state.view_pitch;
    view.zoom = state.view_zoom;
    view.roll = state.view_roll;
    view.lissajous_mode = state.view_lissajous;
    view.conus = state.view_conus;
    host.view = view;
    fs::path path = state.loaded_preset->first;
    record::Value liquid_lab = liquid_plateau::to_json();
    state.workers.start([engine = std::move(engine), visual = std::move(visual), host = std::move(host),
                         liquid_lab = std::move(liquid_lab), path = std::move(path),
                         boxes = state.mailboxes]() mutable {
        // The file's own metadata, read here and not on the editor thread.
        preset::PresetMeta meta = preset::peek_meta(path).value_or(preset::PresetMeta{});
        // If the old metadata cannot be read, the file is written with default metadata instead of
        // the save being given up.
        const auto saved = preset::save(engine, visual, host, liquid_lab, path, std::move(meta));
        if (saved) {
            boxes->preset_just_saved.put(path);
        } else {
            std::string line = "Save preset failed: " + saved.error();
            std::fprintf(stderr, "%s\n", line.c_str());
            boxes->preset_save_failed.put(std::move(line));
        }
    });
}

void open_load_dialog(GuiState& state, std::shared_ptr<params::TesseluneParams> params) {
    // The exchange tests and claims in one step: a second request finds true and leaves before it
    // touches the process id of the dialog that is showing.
    if (DIALOG_OPEN.exchange(true)) return;
    // A -1 left by an ended dialog would make run_captured end the new one at once.
    state.dialog_child->store(0);
    const auto program = find_program("zenity");
    if (!program) {
        DIALOG_OPEN.store(false);
        state.toast_request = NO_DIALOG_TOAST;
        return;
    }
    std::vector<std::string> args{"--file-selection", "--title=Load a Tesselune V2 preset",
                                  "--file-filter=Tesselune Preset | *.tsl2"};
    // Appending an empty name leaves a trailing slash, which makes zenity open inside the folder
    // instead of selecting it in its parent.
    if (auto presets = paths::product("Presets")) args.push_back("--filename=" + (*presets / "").string());
    const bool started = state.workers.start([program = *program, args = std::move(args), params = std::move(params),
                                              boxes = state.mailboxes, child = state.dialog_child] {
        const auto picked = run_dialog(program, args, *child);
        // The choice counts as the newest request once it is made.
        if (picked) apply_in_turn(*params, *boxes, *picked, take_load_ticket(*boxes));
        // Released after the preset was applied, so no second dialog opens while the chosen file
        // is still loading.
        DIALOG_OPEN.store(false);
    });
    // The worker's body did not run, so the flag it would have cleared is cleared here; otherwise
    // no dialog could open again.
    if (!started) DIALOG_OPEN.store(false);
}

std::vector<std::uint8_t> thumbnail_rgb(std::span<const std::uint8_t> rgba, std::uint32_t n) {
    std::vector<std::uint8_t> out(64 * 64 * 3, 0);
    const std::uint32_t k = n / 64;
    // A side under 64 or too little data gives a black picture of the full size, not an empty one.
    // A side of 200 gives k = 3, so the upper left 192 x 192 pixels are used and the last 8 rows
    // and columns are left out.
    if (k == 0 || rgba.size() < static_cast<std::size_t>(n) * n * 4) return out;
    for (std::uint32_t y = 0; y < 64; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            for (std::uint32_t c = 0; c < 3; ++c) {
                std::uint64_t sum = 0;
                for (std::uint32_t dy = 0; dy < k; ++dy) {
                    for (std::uint32_t dx = 0; dx < k; ++dx) {
                        // Row y * k + dy and column x * k + dx in a canvas of n pixels a row, four
                        // bytes each; c stops at 2, so alpha is left out.
                        sum += rgba[(static_cast<std::size_t>(y * k + dy) * n + (x * k + dx)) * 4 + c];
                    }
                }
                // Whole-number division cuts off the fraction: a 2 x 2 block of 10, 10, 11 and 12
                // sums to 43 and gives 10.
                out[(y * 64 + x) * 3 + c] = static_cast<std::uint8_t>(sum / (static_cast<std::uint64_t>(k) * k));
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> encode_rgb_png(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                         std::uint32_t height) {
    std::vector<std::uint8_t> out;
    // The rows are read below without a further check, so the size must match exactly, with no
    // padding between rows.
    if (rgb.size() != static_cast<std::size_t>(width) * height * 3) return out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return out;
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this setjmp, which then returns non-zero. The
    // branch frees its structures and returns a new empty vector, so bytes already written to
    // `out` are not taken for a picture.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        return {};
    }
    png_set_write_fn(png, &out, png_append, nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
        png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<std::size_t>(y) * width * 3));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void save_preset_thumb(GuiState& state, std::vector<std::uint8_t> rgba, fs::path path, std::uint32_t n) {
    // The averaging, the compression and the file work all happen in the worker; the canvas is
    // moved in, not copied.
    state.workers.start([rgba = std::move(rgba), path = std::move(path), n, boxes = state.mailboxes] {
        const std::vector<std::uint8_t> png = encode_rgb_png(thumbnail_rgb(rgba, n), 64, 64);
        if (png.empty()) return;
        const auto embedded = preset::embed_thumb(path, png);
        if (embedded) {
            boxes->thumb_embedded.put(path);
        } else {
            report_failure(*boxes, "Thumbnail embed failed: " + embedded.error());
        }
    });
}

}  // namespace gui
