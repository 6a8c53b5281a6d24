// The plug-in's editor in the test host over hostile files where the
// instrument keeps its own (named pipes as the preferences, the update cache
// and the receipts): the host's thread is never held, the editor draws, one
// line tells each refusal, and what was planted stays as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/editor_host_fixture.h"
#include "support/bounded_child.h"
#include "support/count_of.h"
#include "support/planted_file.h"
#include "support/spawned_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::count_of;

class HostileFilesThroughHost : public test_support::XTestEditorFixture {
protected:
    // Milliseconds from creating the plug-in until its editor draws;
    // nothing when it never drew.
    std::optional<long long> create_and_draw(std::chrono::steady_clock::duration* created = nullptr) {
        const auto started = std::chrono::steady_clock::now();
        instance_ = make();
        if (instance_ == nullptr) return std::nullopt;
        if (created != nullptr) *created = std::chrono::steady_clock::now() - started;
        if (!instance_->activate(test_support::HOST_RATE, 1, 4096) || !instance_->start_processing()) return std::nullopt;
        show_editor(*instance_, gui_, parent_);
        if (HasFatalFailure()) return std::nullopt;
        for (int i = 0; i < 400; ++i) {
            run(1);
            auto capture = test_support::capture_window(display_, parent_);
            if (capture && capture->count_other_than(capture->pixel(0, 0)) >
                               std::size_t{capture->width} * capture->height / 100) {
                return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                    .count();
            }
        }
        return std::nullopt;
    }
};

// The update cache is read once per process, at the first instance's
// first look: the case runs in a process of its own, so that its planted
// cache is the one read whatever ran before it.
TEST_F(HostileFilesThroughHost, PlantedPipesNeitherHoldTheHostNorAreWrittenOver) {
    support::SpawnedProgram child("/proc/self/exe",
                                  {"--gtest_filter=HostileFilesThroughHost.DISABLED_PlantedPipesInAProcessOfItsOwn",
                                   "--gtest_also_run_disabled_tests"},
                                  {});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(240) * bounded::TIME_SCALE).value_or(-1), 0) << child.err();
}

TEST_F(HostileFilesThroughHost, DISABLED_PlantedPipesInAProcessOfItsOwn) {
    test_support::library();  // the data folder is set up before anything is planted
    const fs::path data = std::getenv("XDG_DATA_HOME");
    const fs::path product = data / paths::COMPANY_FOLDER / paths::PRODUCT_FOLDER;
    const fs::path prefs = product / "preferences.json";
    const fs::path kept = prefs.string() + ".kept";
    fs::rename(prefs, kept);
    fs::create_directories(data / paths::COMPANY_FOLDER / "Packages");
    const std::vector<fs::path> pipes{prefs, product / "updates.json",
                                      data / paths::COMPANY_FOLDER / "Packages" / ".ovp-receipts.json"};
    for (const fs::path& pipe : pipes) {
        fs::remove_all(pipe);
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0) << pipe;
    }

    // Standard error into a file while the instance lives.
    const fs::path err = fs::temp_directory_path() / ("tsl2_hostile_host_" + std::to_string(::getpid()) + ".txt");
    std::fflush(stderr);
    const int saved_err = ::dup(STDERR_FILENO);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err_fd, STDERR_FILENO);
    ::close(err_fd);

    // Should a reader block on a pipe, a writer opening and closing it lets
    // the reader go on: the case then fails on its time instead of hanging.
    std::atomic<bool> opened{false};
    std::jthread release([&](std::stop_token stop) {
        const auto deadline = std::chrono::steady_clock::now() + 20s * bounded::TIME_SCALE;
        while (!stop.stop_requested() && !opened) {
            if (std::chrono::steady_clock::now() > deadline) {
                for (const fs::path& pipe : pipes) {
                    const int w = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (w >= 0) ::close(w);
                }
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    const auto started = std::chrono::steady_clock::now();
    open();
    const auto took = std::chrono::steady_clock::now() - started;
    opened = true;
    std::printf("activated and shown in %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // A busy machine takes several seconds here; a held thread is let go
    // only after the guard's 20.
    EXPECT_LT(took, 15s * bounded::TIME_SCALE)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms to activate and show the editor";
    auto capture = test_support::capture_window(display_, parent_);
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_GT(capture->count_other_than(capture->pixel(0, 0)), std::size_t{capture->width} * capture->height / 100)
        << "the editor draws";
    keep("hostile_plugin_editor.png");
    gui_->destroy(instance_->clap());
    gui_ = nullptr;
    instance_.reset();

    std::fflush(stderr);
    ::dup2(saved_err, STDERR_FILENO);
    ::close(saved_err);
    std::ifstream in(err);
    const std::string said{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fs::remove(err);
    for (const fs::path& pipe : pipes) EXPECT_EQ(test_support::what_stands_at(pipe), "a named pipe") << pipe;
    EXPECT_EQ(count_of(said, "Preferences not read, using the defaults: " + prefs.string() +
                                 ": not a regular file; the file is left as it is\n"),
              1u)
        << said;
    EXPECT_EQ(count_of(said, "Update cache not read: " + pipes[1].string() +
                                 ": not a regular file; the file is left as it is\n"),
              1u)
        << said;
    EXPECT_EQ(count_of(said, "OVP sync: receipts not read: " + pipes[2].string() +
                                 ": not a regular file; the file is left as it is\n"),
              1u)
        << said;

    for (const fs::path& pipe : pipes) fs::remove(pipe);
    fs::rename(kept, prefs);
}

constexpr const char* DRAW_LINE = "a first editor drew after ";

// Rounds of the two first editors in processes of their own, once the held
// lock's draw is past the fixed limit: the machine's load comes and goes, so
// each is judged by its best round.
constexpr int MEASURE_ROUNDS = 3;

// Another process holding the package synchronisation's lock, for as long
// as this lives.
class LockHolder {
public:
    explicit LockHolder(const fs::path& lock) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            const char held = ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &held, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char held = 'n';
        is_held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool is_held() const { return is_held_; }

private:
    pid_t pid_ = -1;
    bool is_held_ = false;
};

// Milliseconds to a first editor's draw in a new process of this program;
// nothing, with the reason recorded as a failure, when it did not draw.
std::optional<long long> first_editor_in_a_process_of_its_own() {
    support::SpawnedProgram first("/proc/self/exe",
                                  {"--gtest_filter=HostileFilesThroughHost.DISABLED_FirstEditorInAProcessOfItsOwn",
                                   "--gtest_also_run_disabled_tests"},
                                  {});
    if (!first.started()) {
        ADD_FAILURE() << "the test program did not start again";
        return std::nullopt;
    }
    const int status = first.wait_exit(std::chrono::seconds(240) * bounded::TIME_SCALE).value_or(-1);
    const std::size_t at = first.err().find(DRAW_LINE);
    if (status != 0 || at == std::string::npos) {
        ADD_FAILURE() << "exit " << status << ": " << first.err();
        return std::nullopt;
    }
    return std::atoll(first.err().c_str() + at + std::string_view(DRAW_LINE).size());
}

// Another process holds the package synchronisation's lock: the plug-in is
// created at once and its editor draws, on the host's thread, while the
// synchronisation waits on a worker and gives up on its own. A process's
// first editor is slow on a busy machine whatever the lock does (its GL
// start, its fonts), so past the fixed limit the draw is held to twice a
// first editor's without the lock, both measured again in processes of
// their own: on a quiet machine an editor that waited out the lock's two
// seconds fails both.
TEST_F(HostileFilesThroughHost, HeldSyncLockHoldsNeitherTheCreationNorTheEditor) {
    test_support::library();
    const fs::path packages = fs::path(std::getenv("XDG_DATA_HOME")) / paths::COMPANY_FOLDER / "Packages";
    fs::create_directories(packages);
    const fs::path lock = packages / ".ovp-sync.lock";

    std::chrono::steady_clock::duration created{};
    std::optional<long long> drawn;
    {
        const LockHolder holder(lock);
        ASSERT_TRUE(holder.is_held());
        drawn = create_and_draw(&created);
    }
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::printf("created in %lld ms, drawing after %lld ms, with the lock held elsewhere\n",
                static_cast<long long>(ms(created)), drawn.value_or(-1));
    ASSERT_TRUE(drawn.has_value()) << "the editor draws";
    keep("package_sync_plugin_held_lock.png");
    EXPECT_LT(created, 2s * bounded::TIME_SCALE) << ms(created) << " ms to create the plug-in";

    const long long fixed = ms(2s * bounded::TIME_SCALE);
    long long held = *drawn;
    std::optional<long long> without;
    long long limit = fixed;
    for (int round = 0; held >= limit && round < MEASURE_ROUNDS; ++round) {
        if (round > 0) {
            const LockHolder holder(lock);
            ASSERT_TRUE(holder.is_held());
            const std::optional<long long> again = first_editor_in_a_process_of_its_own();
            ASSERT_TRUE(again.has_value());
            std::printf("round %d: a first editor drew after %lld ms, with the lock held elsewhere\n", round, *again);
            held = std::min(held, *again);
        }
        const std::optional<long long> reference = first_editor_in_a_process_of_its_own();
        ASSERT_TRUE(reference.has_value());
        std::printf("round %d: a first editor drew after %lld ms, without the lock\n", round, *reference);
        without = std::min(without.value_or(*reference), *reference);
        limit = std::max(fixed, 2 * *without);
    }
    EXPECT_LT(held, limit) << held << " ms at best to create the plug-in and draw its editor with the lock held";
}

// The held lock's measure: a first editor of a process, with or without
// the lock held, as the case that starts it arranged.
TEST_F(HostileFilesThroughHost, DISABLED_FirstEditorInAProcessOfItsOwn) {
    test_support::library();
    const std::optional<long long> drawn = create_and_draw();
    ASSERT_TRUE(drawn.has_value()) << "the editor draws";
    std::fprintf(stderr, "%s%lld ms\n", DRAW_LINE, *drawn);
}

}  // namespace
