// The JACK backend: libjack is opened at run time, so the program runs (and
// `auto` falls through) on machines without it. The client follows the
// server's rate and period and has two audio outputs and a MIDI input.
#include <dlfcn.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string_view>
#include <thread>

#include "framework/audio_backend.h"

namespace framework {
namespace {

constexpr const char* JACK_LIBRARY = "libjack.so.0";
constexpr const char* CLIENT_NAME = "Tesselune V2";
// MIDI events one period can carry to the plug-in; more are dropped.
constexpr std::size_t MAX_EVENTS = 1024;

struct JackApi {
    void* library = nullptr;
    decltype(&jack_client_open) client_open = nullptr;
    decltype(&jack_client_close) client_close = nullptr;
    decltype(&jack_get_sample_rate) get_sample_rate = nullptr;
    decltype(&jack_get_buffer_size) get_buffer_size = nullptr;
    decltype(&jack_port_register) port_register = nullptr;
    decltype(&jack_port_get_buffer) port_get_buffer = nullptr;
    decltype(&jack_port_name) port_name = nullptr;
    decltype(&jack_set_process_callback) set_process_callback = nullptr;
    decltype(&jack_on_shutdown) on_shutdown = nullptr;
    decltype(&jack_activate) activate = nullptr;
    decltype(&jack_deactivate) deactivate = nullptr;
    decltype(&jack_connect) connect = nullptr;
    decltype(&jack_get_ports) get_ports = nullptr;
    decltype(&jack_free) free = nullptr;
    decltype(&jack_set_error_function) set_error_function = nullptr;
    decltype(&jack_set_info_function) set_info_function = nullptr;
    decltype(&jack_midi_get_event_count) midi_get_event_count = nullptr;
    decltype(&jack_midi_event_get) midi_event_get = nullptr;
    decltype(&jack_midi_clear_buffer) midi_clear_buffer = nullptr;

    ~JackApi() {
        if (library) dlclose(library);
    }
};

template <class F>
bool bind(void* library, F& f, const char* symbol) {
    f = reinterpret_cast<F>(dlsym(library, symbol));
    return f != nullptr;
}

std::expected<std::unique_ptr<JackApi>, std::string> load_jack() {
    auto api = std::make_unique<JackApi>();
    api->library = dlopen(JACK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!api->library) return std::unexpected(std::string("JACK is not installed (") + dlerror() + ")");
    void* l = api->library;
    const bool ok = bind(l, api->client_open, "jack_client_open") && bind(l, api->client_close, "jack_client_close") &&
                    bind(l, api->get_sample_rate, "jack_get_sample_rate") &&
                    bind(l, api->get_buffer_size, "jack_get_buffer_size") &&
                    bind(l, api->port_register, "jack_port_register") &&
                    bind(l, api->port_get_buffer, "jack_port_get_buffer") && bind(l, api->port_name, "jack_port_name") &&
                    bind(l, api->set_process_callback, "jack_set_process_callback") &&
                    bind(l, api->on_shutdown, "jack_on_shutdown") && bind(l, api->activate, "jack_activate") &&
                    bind(l, api->deactivate, "jack_deactivate") && bind(l, api->connect, "jack_connect") &&
                    bind(l, api->get_ports, "jack_get_ports") && bind(l, api->free, "jack_free") &&
                    bind(l, api->set_error_function, "jack_set_error_function") &&
                    bind(l, api->set_info_function, "jack_set_info_function") &&
                    bind(l, api->midi_get_event_count, "jack_midi_get_event_count") &&
                    bind(l, api->midi_event_get, "jack_midi_event_get") &&
                    bind(l, api->midi_clear_buffer, "jack_midi_clear_buffer");
    if (!ok) return std::unexpected(std::string("the JACK library lacks a function the program needs"));
    return api;
}

// libjack reports a missing server on standard error by itself; the runner
// says it once, in its own words.
void quiet(const char*) {}

class JackBackend final : public AudioBackend {
public:
    JackBackend(std::unique_ptr<JackApi> api, jack_client_t* client, std::uint32_t channels)
        : api_(std::move(api)), client_(client), channels_(channels) {}

    ~JackBackend() override {
        stop();
        api_->client_close(client_);
    }

    const char* name() const override { return "jack"; }
    float sample_rate() const override { return static_cast<float>(api_->get_sample_rate(client_)); }
    std::uint32_t period_size() const override { return api_->get_buffer_size(client_); }
    bool has_failed() const override { return server_gone_.load(std::memory_order_acquire); }

    std::expected<void, std::string> register_ports(const BackendRequest& request) {
        for (std::uint32_t c = 0; c < channels_; ++c) {
            const std::string port = "out_" + std::to_string(c + 1);
            jack_port_t* p = api_->port_register(client_, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            if (!p) return std::unexpected("could not register the JACK port " + port);
            outputs_.push_back(p);
        }
        midi_in_ = api_->port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (!midi_in_) return std::unexpected(std::string("could not register the JACK port midi_in"));
        if (!request.connect_jack_midi_output.empty()) {
            midi_out_ = api_->port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
            if (!midi_out_) return std::unexpected(std::string("could not register the JACK port midi_out"));
        }
        request_ = request;
        return {};
    }

    std::expected<void, std::string> start(AudioRenderer& renderer) override {
        renderer_ = &renderer;
        buffers_.assign(outputs_.size(), nullptr);
        stopping_.store(false);
        api_->set_process_callback(client_, &JackBackend::process, this);
        api_->on_shutdown(client_, &JackBackend::shutdown, this);
        if (api_->activate(client_) != 0) return std::unexpected(std::string("could not activate the JACK client"));
        active_ = true;
        return connect_ports();
    }

    void stop() override {
        if (active_) {
            // The JACK library ends its process thread on deactivate by an
            // asynchronous cancel, which ends the program when it lands inside
            // the plug-in's render (its noexcept frames cannot be unwound).
            // The callback is told to leave the render alone first, and
            // deactivate waits until no callback is inside it: one period.
            stopping_.store(true);
            while (in_render_.load()) std::this_thread::yield();
            if (!has_failed()) api_->deactivate(client_);
            active_ = false;
        }
    }

private:
    std::expected<void, std::string> connect(const std::string& from, const std::string& to) {
        const int rc = api_->connect(client_, from.c_str(), to.c_str());
        if (rc != 0 && rc != EEXIST) return std::unexpected("could not connect the JACK port " + from + " to " + to);
        return {};
    }

    std::expected<void, std::string> connect_ports() {
        if (!request_.connect_jack_midi_input.empty()) {
            auto r = connect(request_.connect_jack_midi_input, api_->port_name(midi_in_));
            if (!r) return r;
        }
        if (midi_out_) {
            auto r = connect(api_->port_name(midi_out_), request_.connect_jack_midi_output);
            if (!r) return r;
        }
        // The outputs go to the first physical playback ports, when there are any.
        if (const char** ports = api_->get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                                 JackPortIsPhysical | JackPortIsInput)) {
            for (std::size_t c = 0; c < outputs_.size() && ports[c]; ++c) {
                (void)api_->connect(client_, api_->port_name(outputs_[c]), ports[c]);
            }
            api_->free(ports);
        }
        return {};
    }

    // JACK's process thread.
    static int process(jack_nframes_t frames, void* self_ptr) {
        auto& self = *static_cast<JackBackend*>(self_ptr);
        for (std::size_t c = 0; c < self.outputs_.size(); ++c) {
            self.buffers_[c] = static_cast<float*>(self.api_->port_get_buffer(self.outputs_[c], frames));
        }
        if (self.midi_out_) self.api_->midi_clear_buffer(self.api_->port_get_buffer(self.midi_out_, frames));
        // Both flags sequentially consistent: either stop() sees this
        // callback inside the render and waits, or the callback sees the stop.
        self.in_render_.store(true);
        if (self.stopping_.load()) {
            self.in_render_.store(false);
            for (float* b : self.buffers_) {
                if (b) std::memset(b, 0, sizeof(float) * frames);
            }
            return 0;
        }
        std::size_t count = 0;
        void* midi = self.api_->port_get_buffer(self.midi_in_, frames);
        const std::uint32_t n = self.api_->midi_get_event_count(midi);
        for (std::uint32_t i = 0; frames > 0 && i < n && count < MAX_EVENTS; ++i) {
            jack_midi_event_t e;
            if (self.api_->midi_event_get(&e, midi, i) != 0) continue;
            const auto event = note_event_from_midi({e.buffer, e.size}, e.time < frames ? e.time : frames - 1);
            if (event) self.events_[count++] = *event;
        }
        self.renderer_->render(self.buffers_, frames, std::span(self.events_.data(), count));
        self.in_render_.store(false);
        return 0;
    }

    static void shutdown(void* self_ptr) {
        static_cast<JackBackend*>(self_ptr)->server_gone_.store(true, std::memory_order_release);
    }

    std::unique_ptr<JackApi> api_;
    jack_client_t* client_;
    std::uint32_t channels_;
    BackendRequest request_;
    std::vector<jack_port_t*> outputs_;
    jack_port_t* midi_in_ = nullptr;
    jack_port_t* midi_out_ = nullptr;
    std::vector<float*> buffers_;
    std::array<NoteEvent, MAX_EVENTS> events_{};
    AudioRenderer* renderer_ = nullptr;
    bool active_ = false;
    std::atomic<bool> server_gone_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> in_render_{false};
};

}  // namespace

BackendResult open_jack_backend(const BackendRequest& request) {
    auto api = load_jack();
    if (!api) return std::unexpected(api.error());
    (*api)->set_error_function(quiet);
    (*api)->set_info_function(quiet);
    jack_status_t status{};
    // Never start a server of our own: without one, `auto` moves on.
    jack_client_t* client = (*api)->client_open(CLIENT_NAME, JackNoStartServer, &status);
    if (!client) return std::unexpected(std::string("no JACK server is running"));
    auto backend = std::make_unique<JackBackend>(std::move(*api), client, request.output_channels);
    if (auto r = backend->register_ports(request); !r) return std::unexpected(r.error());
    return backend;
}

}  // namespace framework
