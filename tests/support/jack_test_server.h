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

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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
    std::string output() const { return server_.err(); }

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

}  // namespace support
