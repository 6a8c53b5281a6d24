// The runner's JACK backend under a JACK server the test starts itself.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include "audio/dsp/gpu_data.h"
#include "framework/standalone_runner.h"
#include "lib/tesselune_plugin.h"
#include "support/jack_test_server.h"

namespace {

using namespace std::chrono_literals;

// Upper bounds only: a passing run returns as soon as the server or the
// program answers. Under ThreadSanitizer on a loaded two-core machine a
// dummy server has taken more than 10 s to start.
constexpr auto PATIENCE = 30s;

std::string server_name() { return "tsl2-test-" + std::to_string(getpid()); }

// The test command installs jackd, so a missing one is a failure, not a skip.
void require_jack(const support::JackLib& jack) {
    ASSERT_EQ(access("/usr/bin/jackd", X_OK), 0) << "jackd is not installed";
    ASSERT_NE(jack.handle, nullptr) << "libjack.so.0 is not installed";
}

TEST(JackBackend, ProgramRegistersItsPortsRunsAtTheServerRateAndStopsOnSigterm) {
    const support::JackLib jack;
    require_jack(jack);
    support::JackTestServer server(server_name());
    jack_client_t* probe = server.open_client(jack, "tsl2-probe", PATIENCE);
    ASSERT_NE(probe, nullptr) << server.output();
    support::NoteSender sender(jack, probe, 60);

    // The program's own rate and period options are ignored under JACK.
    support::SpawnedProgram p(TSL2_STANDALONE_PROGRAM,
                              {"--backend", "jack", "--sample-rate", "44100", "--period-size", "64",
                               "--connect-jack-midi-input", "tsl2-probe:out"},
                              {"JACK_DEFAULT_SERVER=" + server.name(), "HOME=/nonexistent", "XDG_DATA_HOME=/nonexistent"});
    ASSERT_TRUE(p.wait_for("frames per period\n", PATIENCE)) << p.err();
    EXPECT_NE(p.err().find("Tesselune V2: using the jack backend, 48000 Hz, 512 frames per period\n"),
              std::string::npos)
        << p.err();

    struct Port {
        const char* name;
        const char* type;
        int direction;
    };
    const Port ports[] = {
        {"Tesselune V2:out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput},
        {"Tesselune V2:out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput},
        {"Tesselune V2:midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput},
    };
    for (const Port& want : ports) {
        jack_port_t* port = jack.port_by_name(probe, want.name);
        ASSERT_NE(port, nullptr) << want.name;
        EXPECT_STREQ(jack.port_type(port), want.type) << want.name;
        EXPECT_TRUE(jack.port_flags(port) & want.direction) << want.name;
    }
    const char** all = jack.get_ports(probe, "^Tesselune V2:", nullptr, 0);
    std::size_t count = 0;
    while (all && all[count]) ++count;
    if (all) jack.free(all);
    EXPECT_EQ(count, 3u) << "two audio outputs and one MIDI input";
    // The program reports its backend before it starts it, and connects the
    // ports when it starts: wait for the connection.
    bool is_connected = false;
    for (const auto end = std::chrono::steady_clock::now() + PATIENCE; !is_connected && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms)) {
        is_connected = jack.port_connected_to(jack.port_by_name(probe, "tsl2-probe:out"), "Tesselune V2:midi_in");
    }
    EXPECT_TRUE(is_connected);

    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(PATIENCE), 0) << p.err();
    EXPECT_EQ(jack.port_by_name(probe, "Tesselune V2:midi_in"), nullptr) << "the client is gone";
}

// The runner on a thread of its own, stopped with SIGTERM and joined however
// the test ends: a failed assertion leaves the scope with the thread running.
class RunnerThread {
public:
    // The thread starts with SIGTERM blocked, so a stop sent before the
    // runner waits for it stays pending instead of ending the process.
    template <class Fn>
    explicit RunnerThread(Fn&& run) {
        sigset_t term;
        sigset_t old;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, &old);
        thread_ = std::thread(std::forward<Fn>(run));
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    ~RunnerThread() { stop(); }
    RunnerThread(const RunnerThread&) = delete;
    RunnerThread& operator=(const RunnerThread&) = delete;

    void stop() {
        if (!thread_.joinable()) return;
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }

private:
    std::thread thread_;
};

TEST(JackBackend, NoteFromAnotherClientReachesTheEngine) {
    const support::JackLib jack;
    require_jack(jack);
    support::JackTestServer server(server_name());
    jack_client_t* probe = server.open_client(jack, "tsl2-probe", PATIENCE);
    ASSERT_NE(probe, nullptr) << server.output();
    support::NoteSender sender(jack, probe, 60);

    // The test keeps a handle of its own on the engine's shared block: the
    // runner deletes the plug-in after the stop signal, an ordering that
    // ThreadSanitizer cannot see, so the plug-in object is not read here.
    std::shared_ptr<audio::dsp::GpuData> shared;
    std::atomic<bool> running{false};
    framework::StandaloneApp app{
        "Tesselune V2", lib::plugin_descriptor().layout,
        [] { return std::make_unique<lib::TesselunePlugin>(lib::Deliverable::Plugin); },
        [&](framework::Plugin& plugin) {
            shared = static_cast<lib::TesselunePlugin&>(plugin).engine().gpu_data();
            running.store(true, std::memory_order_release);
        },
        nullptr};
    std::atomic<int> status{-1};
    RunnerThread runner([&] {
        status = framework::run_standalone(
            app, {"prog", "--backend", "jack", "--connect-jack-midi-input", "tsl2-probe:out"});
    });
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (!running.load(std::memory_order_acquire) && status == -1 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(running.load(std::memory_order_acquire)) << "the runner did not start";

    const auto held = [&] { return shared->held_key_flags()[60]; };
    EXPECT_FALSE(held());
    sender.sending = true;
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (!held() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(held()) << "key 60 never reached the engine";
    sender.sending = false;

    runner.stop();
    EXPECT_EQ(status, 0);
}

}  // namespace
