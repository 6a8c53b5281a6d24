// The built standalone program's start over a factory library in trouble,
// on a fresh data folder: another process holding the sync's lock, a lock or
// a Presets folder that is not what it should be, a named pipe among the
// installed presets, lost install records, an older library, a changed
// byte in the package, a read-only Presets folder and a full disk. Every
// start shows its window at once and ends on SIGTERM; the user's files keep
// their bytes (or their "(yours)" copy does); a refused package never takes
// presets away; and what the window says is kept as a picture
// (package_sync_*.png).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui_theme/theme.h"
#include "ovp/package.h"
#include "ovp/receipts.h"
#include "ovp/signer_key.h"
#include "ovp/sync.h"
#include "support/mounted_folder.h"
#include "support/standalone_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Capture;
using test_support::toast_fill_width;

// What a person waits for: the window after the start, the end after SIGTERM.
// A loaded machine slows every start alike, so a start in trouble is also
// held to a multiple of a start with the library in order, made beside it.
constexpr auto WINDOW_LIMIT = 5s * bounded::TIME_SCALE;
constexpr auto STOP_LIMIT = 2s * bounded::TIME_SCALE;
constexpr int LOADED_MACHINE_FACTOR = 3;
constexpr int EXTRA_REFERENCES = 3;
// Wider than the toast's frame around a few words.
constexpr int MESSAGE_TOAST_WIDTH = 250;

std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

using test_support::Mounted;

class PackageSyncStandalone : public test_support::StandaloneRig {
protected:
    void SetUp() override {
        StandaloneRig::SetUp();
        if (HasFatalFailure()) return;
        const fs::path built = fs::path(TSL2_STANDALONE_PROGRAM).parent_path() / "factory" / PACKAGE;
        if (!fs::is_directory(built / "content")) GTEST_SKIP() << "the build made no factory presets";
        // A copy, so that a case may change its bytes; it keeps the digest the program pins.
        factory_ = home_.parent_path() / (home_.filename().string() + "-factory");
        fs::remove_all(factory_);
        fs::create_directories(factory_);
        fs::copy(built, factory_ / PACKAGE, fs::copy_options::recursive);
        // The copy stands for the library beside the program.
        sees_factory_library_ = true;
        ASSERT_NO_FATAL_FAILURE(write_prefs());
        const gui::Color32 c = gui_theme::AUREO.bg_widget;
        fill_ = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
        reference_ = clean_start();
    }
    void TearDown() override {
        if (!timings_.empty() && !HasFatalFailure()) check_timings();
        StandaloneRig::TearDown();
        if (!factory_.empty()) fs::remove_all(factory_);
    }

public:
    // The places a case changes, reached from its own setup.
    fs::path packages() const { return home_ / "Orvenmark" / "Packages"; }
    fs::path presets() const { return home_ / "Orvenmark" / "Tesselune V2" / "Presets"; }
    fs::path installed() const { return presets() / "\u27E1 FACTORY"; }
    fs::path package() const { return factory_ / PACKAGE; }

    std::size_t presets_below(const fs::path& folder) const {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
            n += e.is_regular_file(ec) && e.path().extension() == ".tsl2" &&
                 e.path().filename().string().find("(yours") == std::string::npos;
        }
        return n;
    }
    std::size_t package_presets() const { return presets_below(package() / "content"); }
    // The first preset of the package, by its path inside "content".
    fs::path first_preset() const {
        std::vector<fs::path> all;
        for (const auto& e : fs::recursive_directory_iterator(package() / "content")) {
            if (e.path().extension() == ".tsl2") all.push_back(e.path().lexically_relative(package() / "content"));
        }
        std::sort(all.begin(), all.end());
        return all.empty() ? fs::path() : all.front();
    }

protected:
    // The install a previous start made, done here as the program does it.
    void install_before() {
        const auto digest = ovp::package_digest(package());
        ASSERT_TRUE(digest);
        const std::vector<ovp::Digest> pinned{*digest};
        fs::create_directories(presets());
        fs::create_directories(packages());
        const ovp::SyncReport report = ovp::sync_roots_at(packages(), {factory_}, presets(), ovp::APP_VERSION,
                                                          ovp::TRUSTED_SIGNER_KEYS, pinned);
        ASSERT_EQ(report.installed.size(), 1u);
        ASSERT_EQ(presets_below(installed()), package_presets());
    }

    // Starts the program over the copy; the window's time is checked at the end.
    std::unique_ptr<support::SpawnedProgram> start_timed(const std::string& name) {
        const auto started = std::chrono::steady_clock::now();
        auto p = start({"TSL2_FACTORY_DIR=" + factory_.string()});
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::printf("%s: window after %lld ms\n", name.c_str(), static_cast<long long>(took.count()));
        timings_.push_back({name, took, {}});
        return p;
    }
    void stop_timed(support::SpawnedProgram& p, const std::string& name) {
        const auto sent = std::chrono::steady_clock::now();
        p.signal(SIGTERM);
        const std::optional<int> status = p.wait_exit(PATIENCE);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        std::printf("%s: ended %lld ms after SIGTERM\n", name.c_str(), static_cast<long long>(took.count()));
        EXPECT_EQ(status, std::optional<int>(0)) << name << "\n" << p.err();
        if (!timings_.empty() && timings_.back().name == name) timings_.back().stop = took;
    }

    struct Timing {
        std::string name;
        std::chrono::milliseconds window;
        std::optional<std::chrono::milliseconds> stop;
    };
    // A start and stop on a fresh data folder with the library in order,
    // as a first start is; the folder is left fresh again.
    Timing clean_start() {
        fs::remove_all(home_ / "Orvenmark");
        write_prefs();
        const auto started = std::chrono::steady_clock::now();
        auto p = start({"TSL2_FACTORY_DIR=" + factory_.string()});
        Timing t{"a start with the library in order", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::steady_clock::now() - started), {}};
        if (p) {
            const auto sent = std::chrono::steady_clock::now();
            p->signal(SIGTERM);
            (void)p->wait_exit(PATIENCE);
            t.stop = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        }
        fs::remove_all(home_ / "Orvenmark");
        write_prefs();
        return t;
    }
    // Every start of the case against the fixed limits, or, on a machine
    // busy enough that a start in order outlasts them, against the slowest
    // start in order made beside it: one before the case, one after, and up
    // to EXTRA_REFERENCES more while a start of the case is past its limit.
    // A stop waits for what the renderer has in flight (a frame, a shader
    // being compiled), which beside busy work ranged over ten times its
    // usual length in starts that had nothing wrong, so one start in order
    // says too little of what the machine allows.
    void check_timings() {
        std::chrono::milliseconds window_limit = WINDOW_LIMIT, stop_limit = STOP_LIMIT;
        const auto take = [&](const Timing& clean) {
            std::printf("%s: window after %lld ms, ended %lld ms after SIGTERM\n", clean.name.c_str(),
                        static_cast<long long>(clean.window.count()),
                        static_cast<long long>(clean.stop.value_or(0ms).count()));
            window_limit = std::max(window_limit, LOADED_MACHINE_FACTOR * clean.window);
            stop_limit = std::max(stop_limit, LOADED_MACHINE_FACTOR * clean.stop.value_or(0ms));
        };
        const auto any_over = [&] {
            return std::any_of(timings_.begin(), timings_.end(), [&](const Timing& t) {
                return t.window > window_limit || (t.stop && *t.stop > stop_limit);
            });
        };
        take(reference_);
        take(clean_start());
        for (int extra = 0; extra < EXTRA_REFERENCES && any_over(); ++extra) take(clean_start());
        for (const Timing& t : timings_) {
            EXPECT_LE(t.window, window_limit) << t.name << ": the window came after " << t.window.count() << " ms";
            if (t.stop) {
                EXPECT_LE(*t.stop, stop_limit) << t.name << ": ended " << t.stop->count() << " ms after SIGTERM";
            }
        }
    }
    Timing reference_;
    std::vector<Timing> timings_;
    // The message's toast, waited for; its picture kept.
    void wait_message(const std::string& name) {
        const Capture c = shot_until([&](const Capture& s) { return toast_fill_width(s, fill_) > MESSAGE_TOAST_WIDTH; });
        keep(c, "package_sync_" + name + ".png");
        EXPECT_GT(toast_fill_width(c, fill_), MESSAGE_TOAST_WIDTH) << name << ": no message in the window";
    }

    static constexpr const char* PACKAGE = "orvenmark.presets.factory.ovp";
    fs::path factory_;
    std::uint32_t fill_ = 0;
};

// One case a start: what is done before it, what stderr must say, what must
// stand after it.
TEST_F(PackageSyncStandalone, EveryStartShowsItsWindowKeepsTheUsersFilesAndEndsOnAStop) {
    // Root in a container may still be refused a mount: then those cases
    // are passed over, as without root.
    const bool can_mount = [&] {
        const fs::path probe = home_ / "mount-probe";
        fs::create_directories(probe);
        const bool is_mounted = ::geteuid() == 0 && Mounted::small_disk(probe, "64k") != nullptr;
        fs::remove_all(probe);
        return is_mounted;
    }();
    struct Case {
        const char* name;
        bool installs_before;
        // Changes the ground; may mount (kept until the program ends).
        std::function<void(PackageSyncStandalone&, std::unique_ptr<Mounted>&, int& lock_fd)> prepare;
        const char* stderr_part;
        bool is_told;                 // a message shows in the window
        bool is_refused;              // the package is refused: no preset may go
        bool has_user_edit;           // the first preset was edited and must survive as "(yours)"
        bool needs_root;
    };
    const auto edit = [](PackageSyncStandalone& t) {
        write_bytes(t.installed() / t.first_preset(), "{\"the user's\": \"own sound\"}");
    };
    const auto flip_byte = [](PackageSyncStandalone& t) {
        const fs::path file = t.package() / "content" / t.first_preset();
        std::string bytes = bytes_of(file);
        bytes[bytes.size() / 2] ^= 1;
        write_bytes(file, bytes);
    };
    const auto older_version = [](PackageSyncStandalone& t, const std::string& version) {
        const fs::path file = t.packages() / ovp::SYSTEM_RECEIPTS_FILE;
        ovp::Receipts receipts = ovp::load_receipts(file);
        for (auto& entry : receipts) entry.second.version = version;
        ovp::save_receipts(file, receipts);
    };
    const auto pipe_in_place = [](PackageSyncStandalone& t) {
        const fs::path file = t.installed() / t.first_preset();
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    };
    const std::vector<Case> cases = {
        {"held_lock", false,
         [](PackageSyncStandalone& t, std::unique_ptr<Mounted>&, int& fd) {
             fs::create_directories(t.packages());
             fd = ::open((t.packages() / ".ovp-sync.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
             ASSERT_EQ(::flock(fd, LOCK_EX), 0);
         },
         "OVP sync: nothing done: ", true, false, false, false},
        {"lock_folder", false,
         [](PackageSyncStandalone& t, std::unique_ptr<Mounted>&, int&) {
             fs::create_directories(t.packages() / ".ovp-sync.lock");
         },
         "OVP sync: nothing done: ", true, false, false, false},
        {"presets_file", false,
         [](PackageSyncStandalone& t, std::unique_ptr<Mounted>&, int&) {
             fs::create_directories(t.presets().parent_path());
             write_bytes(t.presets(), "not a folder");
         },
         "OVP sync: nothing done: ", true, false, false, false},
        {"pipe_newer", true,
         [&](PackageSyncStandalone& t, std::unique_ptr<Mounted>&, int&) {
             pipe_in_place(t);
             older_version(t, "0.9.0");
         },
         "OVP sync: not a regular file, left alone: ", true, false, false, false},
        {"pipe_refused", true,
         [&](PackageSyncStandalone& t, std::unique_ptr<Mounted>&, int&) {
             pipe_in_place(t);
             const fs::path other = t.package() / "content" / "README-test.txt";
             write_bytes(other, "a byte more");
         },
         "non firmati", true, true, false, false},
        {"receipts_deleted", true,
         [&](PackageSyncStandalone& t, std::unique_ptr<Mounted>&, int&) {
             edit(t);
             fs::remove(t.packages() / ovp::SYSTEM_RECEIPTS_FILE);
         },
         "Factory presets you changed were kept", true, false, true, false},
        {"receipts_damaged", true,
         [&](PackageSyncStandalone& t, std::unique_ptr<Mounted>&, int&) {
             edit(t);
             write_bytes(t.packages() / ovp::SYSTEM_RECEIPTS_FILE, "{\"packs\": {");
         },
         "Factory presets you changed were kept", true, false, true, false},
        {"presets_restored", true,
         [&](PackageSyncStandalone& t, std::unique_ptr<Mounted>&, int&) {
             edit(t);
             fs::remove_all(t.packages());
         },
         "Factory presets you changed were kept", true, false, true, false},
        {"older_content_same_base", true,
         [&](PackageSyncStandalone& t, std::unique_ptr<Mounted>&, int&) {
             edit(t);
             older_version(t, "1.0.0+0000000000000000");
         },
         "Factory presets you changed were kept", true, false, true, false},
        {"refused", true,
         [&](PackageSyncStandalone& t, std::unique_ptr<Mounted>&, int&) { flip_byte(t); },
         "non firmati", true, true, false, false},
        {"read_only", false,
         [](PackageSyncStandalone& t, std::unique_ptr<Mounted>& m, int&) {
             fs::create_directories(t.presets());
             m = Mounted::read_only(t.presets());
             ASSERT_TRUE(m);
         },
         "not installed: cannot make the folder", true, false, false, true},
        {"full_disk", false,
         [](PackageSyncStandalone& t, std::unique_ptr<Mounted>& m, int&) {
             fs::create_directories(t.presets());
             m = Mounted::small_disk(t.presets(), "256k");
             ASSERT_TRUE(m);
         },
         "No space left on device", true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !can_mount) {
            std::printf("%s: passed over, this user cannot mount\n", c.name);
            continue;
        }
        fs::remove_all(home_ / "Orvenmark");
        fs::remove_all(factory_ / PACKAGE);
        fs::copy(fs::path(TSL2_STANDALONE_PROGRAM).parent_path() / "factory" / PACKAGE, factory_ / PACKAGE,
                 fs::copy_options::recursive);
        ASSERT_NO_FATAL_FAILURE(write_prefs());
        if (c.installs_before) {
            ASSERT_NO_FATAL_FAILURE(install_before());
        }
        std::unique_ptr<Mounted> mounted;
        int lock_fd = -1;
        ASSERT_NO_FATAL_FAILURE(c.prepare(*this, mounted, lock_fd));
        const std::size_t before = presets_below(installed());
        const std::string edited = c.has_user_edit ? bytes_of(installed() / first_preset()) : "";

        const auto p = start_timed(c.name);
        if (!p) {
            if (lock_fd >= 0) ::close(lock_fd);
            continue;  // the failure is recorded; the other cases still run
        }
        if (c.is_told) wait_message(c.name);
        EXPECT_TRUE(p->wait_for(c.stderr_part, PATIENCE)) << "stderr lacks \"" << c.stderr_part << "\"\n" << p->err();
        stop_timed(*p, c.name);
        if (lock_fd >= 0) ::close(lock_fd);
        mounted.reset();

        if (c.is_refused) {
            EXPECT_EQ(presets_below(installed()), before) << "a refused package took presets away";
        }
        if (c.has_user_edit) {
            fs::path kept = installed() / first_preset();
            kept.replace_filename(kept.stem().string() + " (yours)" + kept.extension().string());
            EXPECT_EQ(bytes_of(kept), edited) << "the user's edit";
            EXPECT_EQ(presets_below(installed()), package_presets());
        }
        if (std::string(c.name).starts_with("pipe")) {
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(installed() / first_preset()))) << "the pipe stays as it was";
            EXPECT_EQ(presets_below(installed()), package_presets() - 1) << "every other preset in place";
        }
        if (std::string(c.name) == "presets_file") {
            EXPECT_EQ(bytes_of(presets()), "not a folder");
        }
    }
}

// A start killed while it copies the library: the next start completes the
// install, and takes none of the presets it copied for the user's.
TEST_F(PackageSyncStandalone, StartKilledMidwayIsCompletedByTheNextStart) {
    const std::size_t total = package_presets();
    auto p = std::make_unique<support::SpawnedProgram>(
        TSL2_STANDALONE_PROGRAM, std::vector<std::string>{"--backend", "dummy"},
        env({"TSL2_FACTORY_DIR=" + factory_.string()}), "/dev/null");
    ASSERT_TRUE(p->started());
    const bool copying = eventually([&] { return presets_below(installed()) >= 3; });
    p->signal(SIGKILL);
    p->wait_exit(PATIENCE);
    ASSERT_TRUE(copying) << "no preset was copied\n" << p->err();
    const std::size_t at_kill = presets_below(installed());
    std::printf("killed with %zu of %zu presets copied\n", at_kill, total);
    EXPECT_LT(at_kill, total) << "the start was not stopped midway: its copy had ended";

    const auto again = start_timed("after a kill");
    ASSERT_TRUE(again);
    EXPECT_TRUE(eventually([&] { return presets_below(installed()) == total; }))
        << presets_below(installed()) << " of " << total << "\n" << again->err();
    stop_timed(*again, "after a kill");
    std::size_t yours = 0;
    for (const auto& e : fs::recursive_directory_iterator(presets())) {
        yours += e.path().filename().string().find("(yours") != std::string::npos;
    }
    EXPECT_EQ(yours, 0u);
    const ovp::Receipts receipts = ovp::load_receipts(packages() / ovp::SYSTEM_RECEIPTS_FILE);
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts.begin()->second.files.size(), total);
}

}  // namespace
