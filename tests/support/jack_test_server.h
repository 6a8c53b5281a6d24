// A JACK server of the test's own (the dummy driver, no sound card needed)
// and a small client that sends a MIDI note, both reached through libjack
// opened at run time.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/count_of.h"
#include "support/spawned_program.h"

namespace support {

struct JackLib {
    void* handle = dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
    template <class F>
    F get(const char* name) const {
        return handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
    }
    decltype(&jack_client_open) client_open = get<decltype(&jack_client_open)>("jack_client_open");
    decltype(&jack_client_close) client_close = get<decltype(&jack_client_close)>("jack_client_close");
    decltype(&jack_port_register) port_register = get<decltype(&jack_port_register)>("jack_port_register");
    decltype(&jack_port_get_buffer) port_get_buffer = get<decltype(&jack_port_get_buffer)>("jack_port_get_buffer");
    decltype(&jack_port_name) port_name = get<decltype(&jack_port_name)>("jack_port_name");
    decltype(&jack_port_by_name) port_by_name = get<decltype(&jack_port_by_name)>("jack_port_by_name");
    decltype(&jack_port_type) port_type = get<decltype(&jack_port_type)>("jack_port_type");
    decltype(&jack_port_flags) port_flags = get<decltype(&jack_port_flags)>("jack_port_flags");
    decltype(&jack_port_connected_to) port_connected_to =
        get<decltype(&jack_port_connected_to)>("jack_port_connected_to");
    decltype(&jack_get_ports) get_ports = get<decltype(&jack_get_ports)>("jack_get_ports");
    decltype(&jack_free) free = get<decltype(&jack_free)>("jack_free");
    decltype(&jack_set_process_callback) set_process_callback =
        get<decltype(&jack_set_process_callback)>("jack_set_process_callback");
    decltype(&jack_activate) activate = get<decltype(&jack_activate)>("jack_activate");
    decltype(&jack_connect) connect = get<decltype(&jack_connect)>("jack_connect");
    decltype(&jack_midi_clear_buffer) midi_clear_buffer = get<decltype(&jack_midi_clear_buffer)>("jack_midi_clear_buffer");
    decltype(&jack_midi_event_write) midi_event_write = get<decltype(&jack_midi_event_write)>("jack_midi_event_write");
    decltype(&jack_set_error_function) set_error_function =
        get<decltype(&jack_set_error_function)>("jack_set_error_function");
};

// Held while a test's JACK server lives. All JACK servers of a user share one
// shared-memory registry, and two servers starting at once (two test
// processes side by side, of one run or of two) have left clients unable to
// attach to either: "JackShmReadWritePtr ... Init not done", "no JACK server
// is running". The lock is a name in the abstract socket namespace: shared
// by every run on the machine, it leaves no file behind, and the kernel
// frees it when its holder ends, even by a crash.
class JackServerLock {
public:
    JackServerLock() {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        static constexpr char NAME[] = "tsl2-jack-tests.lock";  // after the leading NUL
        std::memcpy(address.sun_path + 1, NAME, sizeof NAME - 1);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof NAME - 1);
        // Another holder's server lives for seconds; the test's own limit ends a hang.
        while (bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            if (errno != EADDRINUSE) {
                close(fd_);
                fd_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~JackServerLock() {
        if (fd_ >= 0) close(fd_);  // closing frees the name
    }
    JackServerLock(const JackServerLock&) = delete;
    JackServerLock& operator=(const JackServerLock&) = delete;

private:
    int fd_ = -1;
};

// Starts `jackd -n NAME -d dummy -r 48000 -p 512` and waits until it takes
// clients; the server is killed when the object goes. One such server runs
// at a time on the machine.
class JackTestServer {
public:
    explicit JackTestServer(const std::string& name)
        : name_(name), server_("/usr/bin/jackd", {"-n", name, "-d", "dummy", "-r", "48000", "-p", "512"}, {}) {}

    const std::string& name() const { return name_; }
    bool jackd_started() const { return server_.started(); }
    // The cycles the server has reported lost so far ("XRun"): a client that
    // had not finished its cycle, whose MIDI of that cycle may never arrive.
    std::size_t xruns() {
        server_.drain();
        return test_support::count_of(server_.err(), "XRun");
    }
    // What jackd wrote so far, and its end if it has ended.
    std::string output() {
        const std::optional<int> ended = server_.wait_exit(std::chrono::milliseconds(200));
        return server_.err() + (ended ? "[jackd ended, status " + std::to_string(*ended) + "]\n" : "");
    }

    // A client of this server, or null after `limit`.
    jack_client_t* open_client(const JackLib& jack, const char* client_name, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        while (std::chrono::steady_clock::now() < end) {
            jack_status_t status{};
            if (jack_client_t* c = jack.client_open(client_name, JackNoStartServer, &status)) return c;
            if (server_.wait_exit(std::chrono::milliseconds(100))) return nullptr;  // jackd gave up
        }
        return nullptr;
    }

    ~JackTestServer() {
        if (server_.started()) {
            server_.signal(SIGTERM);
            if (!server_.wait_exit(std::chrono::seconds(5))) server_.signal(SIGKILL);
        }
        unsetenv("JACK_DEFAULT_SERVER");
    }

private:
    JackServerLock lock_;  // first: taken before jackd starts, given back after it ended
    std::string name_;
    SpawnedProgram server_;
};

// A client with one MIDI output that sends note-on `key` at the start of
// every period while `sending` is set.
class NoteSender {
public:
    NoteSender(const JackLib& jack, jack_client_t* client, std::uint8_t key) : jack_(jack), client_(client), key_(key) {
        port_ = jack.port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack.set_process_callback(client, &NoteSender::process, this);
        jack.activate(client);
    }
    ~NoteSender() { jack_.client_close(client_); }
    std::atomic<bool> sending{false};

private:
    static int process(jack_nframes_t frames, void* self_ptr) {
        auto& self = *static_cast<NoteSender*>(self_ptr);
        void* buf = self.jack_.port_get_buffer(self.port_, frames);
        self.jack_.midi_clear_buffer(buf);
        if (self.sending.load()) {
            const jack_midi_data_t on[3] = {0x90, self.key_, 100};
            self.jack_.midi_event_write(buf, 0, on, 3);
        }
        return 0;
    }

    const JackLib& jack_;
    jack_client_t* client_;
    std::uint8_t key_;
    jack_port_t* port_ = nullptr;
};

// A client with one MIDI output that plays chords as a keyboard does: a
// chord's note-ons go out once, at the start of the next period, and its
// note-offs once when it is let go. Its two audio inputs hear what comes
// back: the peak of the last period.
class ChordSender {
public:
    static constexpr std::size_t MAX_KEYS = 8;

    ChordSender(const JackLib& jack, jack_client_t* client) : jack_(jack), client_(client) {
        port_ = jack.port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        inputs_[0] = jack.port_register(client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        inputs_[1] = jack.port_register(client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack.set_process_callback(client, &ChordSender::process, this);
        jack.activate(client);
    }
    ~ChordSender() { jack_.client_close(client_); }
    ChordSender(const ChordSender&) = delete;
    ChordSender& operator=(const ChordSender&) = delete;

    // Lets go of what is held and holds `keys` (at most MAX_KEYS) at
    // `velocity`; whether the server sent the events within `limit`. The
    // note-offs go out again in the next periods: one lost with a cycle the
    // server gave up on would leave a note sounding (a note-on is not
    // repeated: it would strike again).
    bool hold(const std::vector<std::uint8_t>& keys, std::uint8_t velocity, std::chrono::milliseconds limit) {
        next_count_ = std::min(keys.size(), MAX_KEYS);
        std::copy_n(keys.begin(), next_count_, next_.begin());
        next_velocity_ = velocity;
        return change(limit);
    }
    bool release(std::chrono::milliseconds limit) { return hold({}, 0, limit); }
    // Connects the audio outputs `left` and `right` to the two inputs.
    bool listen_to(const char* left, const char* right) {
        return jack_.connect(client_, left, jack_.port_name(inputs_[0])) == 0 &&
               jack_.connect(client_, right, jack_.port_name(inputs_[1])) == 0;
    }
    // The largest magnitude of either input over the last period.
    float level() const { return level_.load(std::memory_order_relaxed); }

private:
    // Hands the next chord to the process callback and waits until it sent it.
    bool change(std::chrono::milliseconds limit) {
        const std::uint32_t wanted = requested_.load(std::memory_order_relaxed) + 1;
        requested_.store(wanted, std::memory_order_release);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (sent_.load(std::memory_order_acquire) != wanted) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    static int process(jack_nframes_t frames, void* self_ptr) {
        auto& self = *static_cast<ChordSender*>(self_ptr);
        void* buf = self.jack_.port_get_buffer(self.port_, frames);
        self.jack_.midi_clear_buffer(buf);
        float peak = 0.0f;
        for (jack_port_t* input : self.inputs_) {
            const auto* samples = static_cast<const float*>(self.jack_.port_get_buffer(input, frames));
            for (jack_nframes_t i = 0; i < frames; ++i) peak = std::max(peak, std::abs(samples[i]));
        }
        self.level_.store(peak, std::memory_order_relaxed);
        const std::uint32_t wanted = self.requested_.load(std::memory_order_acquire);
        if (wanted == self.sent_.load(std::memory_order_relaxed)) {
            if (self.offs_left_ > 0) {
                --self.offs_left_;
                for (std::size_t i = 0; i < self.released_count_; ++i) {
                    const jack_midi_data_t off[3] = {0x80, self.released_[i], 0};
                    self.jack_.midi_event_write(buf, 0, off, 3);
                }
            }
            return 0;
        }
        // Released keys that are struck again are not let go again.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < self.held_count_; ++i) {
            const jack_midi_data_t off[3] = {0x80, self.held_[i], 0};
            self.jack_.midi_event_write(buf, 0, off, 3);
            if (std::find(self.next_.begin(), self.next_.begin() + static_cast<std::ptrdiff_t>(self.next_count_),
                          self.held_[i]) == self.next_.begin() + static_cast<std::ptrdiff_t>(self.next_count_)) {
                self.released_[kept++] = self.held_[i];
            }
        }
        self.released_count_ = kept;
        self.offs_left_ = kept > 0 ? REPEATED_OFFS : 0;
        self.held_ = self.next_;
        self.held_count_ = self.next_count_;
        for (std::size_t i = 0; i < self.held_count_; ++i) {
            const jack_midi_data_t on[3] = {0x90, self.held_[i], self.next_velocity_};
            self.jack_.midi_event_write(buf, 0, on, 3);
        }
        self.sent_.store(wanted, std::memory_order_release);
        return 0;
    }

    const JackLib& jack_;
    jack_client_t* client_;
    jack_port_t* port_ = nullptr;
    std::array<jack_port_t*, 2> inputs_{};
    std::atomic<float> level_{0.0f};
    // Written by the test before `requested_` moves on, read by the callback after.
    std::array<std::uint8_t, MAX_KEYS> next_{};
    std::size_t next_count_ = 0;
    std::uint8_t next_velocity_ = 0;
    // The callback's own.
    std::array<std::uint8_t, MAX_KEYS> held_{};
    std::size_t held_count_ = 0;
    // About 85 ms at 512 frames and 48 kHz.
    static constexpr int REPEATED_OFFS = 8;
    std::array<std::uint8_t, MAX_KEYS> released_{};
    std::size_t released_count_ = 0;
    int offs_left_ = 0;
    std::atomic<std::uint32_t> requested_{0};
    std::atomic<std::uint32_t> sent_{0};
};

}  // namespace support
