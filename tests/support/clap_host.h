// A CLAP host for tests: loads a built .clap with dlopen and drives one of
// its plug-ins the way a host does (init, activate, process blocks with
// events, state save and load, deactivate, destroy).
#pragma once

#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/timer-support.h>
#include <clap/host.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <clap/process.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

// An opened .clap: the entry initialised on open, deinitialised and closed
// on destruction.
class ClapLibrary {
public:
    static std::expected<std::unique_ptr<ClapLibrary>, std::string> open(const std::string& path);
    ~ClapLibrary();
    ClapLibrary(const ClapLibrary&) = delete;
    ClapLibrary& operator=(const ClapLibrary&) = delete;

    const clap_plugin_entry_t& entry() const { return *entry_; }
    // The entry's "clap.plugin-factory".
    const clap_plugin_factory_t* factory() const;

private:
    ClapLibrary(void* handle, const clap_plugin_entry_t* entry) : handle_(handle), entry_(entry) {}
    void* handle_;
    const clap_plugin_entry_t* entry_;
};

struct HostOptions {
    bool offers_thread_check = true;
    bool offers_latency = true;
    bool offers_timer_support = true;
    // gui: the host's side, whose answer to a plug-in's resize request is
    // `agrees_to_resize`.
    bool offers_gui = false;
    bool agrees_to_resize = true;
};

// The clap_host record and what the plug-in asked of it. The thread that
// constructs it is the main thread; a thread is the audio thread while it
// runs PluginInstance::process or holds an AudioThreadScope.
class TestHost {
public:
    explicit TestHost(HostOptions options = {});
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    const clap_host_t* clap() const { return &host_; }

    int restart_requests() const { return restart_requests_.load(); }
    int process_requests() const { return process_requests_.load(); }
    int callback_requests() const { return callback_requests_.load(); }
    int latency_changes() const { return latency_changes_.load(); }
    // params: how often the plug-in asked for a flush.
    int flush_requests() const { return flush_requests_.load(); }
    // state: how often the plug-in said its state changed, and how often
    // it said so off the main thread.
    int dirty_marks() const { return dirty_marks_.load(); }
    int dirty_marks_off_main_thread() const { return dirty_marks_off_main_.load(); }

    // timer-support: the timers the plug-in holds now (id -> period in ms),
    // and calls made off the main thread.
    std::map<clap_id, std::uint32_t> timers() const;
    int timer_calls_off_main_thread() const { return timer_calls_off_main_.load(); }
    // gui: the sizes the plug-in asked its window to take, in pixels.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& resize_requests() const { return resize_requests_; }

private:
    static TestHost& of(const clap_host_t* host) { return *static_cast<TestHost*>(host->host_data); }

    HostOptions options_;
    std::thread::id main_thread_;
    clap_host_t host_{};
    std::atomic<int> restart_requests_{0};
    std::atomic<int> process_requests_{0};
    std::atomic<int> callback_requests_{0};
    std::atomic<int> latency_changes_{0};
    std::atomic<int> flush_requests_{0};
    std::atomic<int> dirty_marks_{0};
    std::atomic<int> dirty_marks_off_main_{0};
    mutable std::mutex timers_mutex_;
    std::map<clap_id, std::uint32_t> timers_;
    clap_id next_timer_id_ = 1;
    std::atomic<int> timer_calls_off_main_{0};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resize_requests_;  // main thread
};

// Marks the calling thread as the host's audio thread while it lives.
class AudioThreadScope {
public:
    AudioThreadScope();
    ~AudioThreadScope();
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;

private:
    bool was_audio_;
};

// Input events in the order they were added (a host sends them in time
// order; tests may not, on purpose).
class EventList {
public:
    EventList();
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    void note_on(std::uint32_t time, std::int16_t key, double velocity, std::int16_t channel = 0);
    void note_off(std::uint32_t time, std::int16_t key, double velocity, std::int16_t channel = 0);
    void note_choke(std::uint32_t time, std::int16_t key, std::int16_t channel = 0);
    void note_expression(std::uint32_t time, clap_note_expression expression, std::int16_t key, double value,
                         std::int16_t channel = 0);
    void midi(std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    void param(std::uint32_t time, clap_id id, double value, void* cookie = nullptr);
    // Any event, copied by its header's size.
    void add(const clap_event_header_t& event);
    void clear() { events_.clear(); }

    std::size_t size() const { return events_.size(); }
    const clap_input_events_t* clap() const { return &list_; }

private:
    std::vector<std::vector<std::max_align_t>> events_;
    clap_input_events_t list_{};
};

// Sees the calls into the plug-in's process(), right before and after.
class ProcessObserver {
public:
    virtual ~ProcessObserver() = default;
    virtual void before_process() = 0;
    virtual void after_process() = 0;
};

struct TransportInfo {
    std::optional<double> tempo_bpm;
    bool is_playing = false;
};

// One plug-in instance. Destruction stops processing, deactivates and
// destroys it, as a host does.
class PluginInstance {
public:
    // Null when the factory returns no plug-in for `plugin_id`.
    static std::unique_ptr<PluginInstance> create(const clap_plugin_factory_t& factory, TestHost& host,
                                                  const char* plugin_id);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    const clap_plugin_t* clap() const { return plugin_; }
    template <class T>
    const T* extension(const char* id) const {
        return static_cast<const T*>(plugin_->get_extension(plugin_, id));
    }

    bool init();
    // Output buffers for `max_frames` are allocated here, with the channel
    // count of the next activation (2 unless changed).
    bool activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames);
    void deactivate();
    bool start_processing();
    void stop_processing();
    void reset();
    bool is_active() const { return active_; }
    void set_output_channels(std::uint32_t channels) { output_channels_ = channels; }

    // One block of `frames` (at most the activation's maximum). Outputs are
    // filled with UNWRITTEN first, outside the observed call.
    clap_process_status process(std::uint32_t frames, const EventList& events,
                                std::optional<TransportInfo> transport = std::nullopt);
    const std::vector<float>& output(std::size_t channel) const { return outputs_.at(channel); }
    void set_process_observer(ProcessObserver* observer) { observer_ = observer; }
    static constexpr float UNWRITTEN = -12345.0f;

    // params
    std::uint32_t param_count() const;
    std::optional<clap_param_info_t> param_info(std::uint32_t index) const;
    std::optional<clap_param_info_t> param_info_by_id(clap_id id) const;
    std::optional<double> param_value(clap_id id) const;
    std::optional<std::string> value_to_text(clap_id id, double value, std::uint32_t capacity = 256) const;
    std::optional<double> text_to_value(clap_id id, const char* text) const;
    void flush(const EventList& events);
    // The callback a host makes on its main thread after request_callback.
    void on_main_thread() const { plugin_->on_main_thread(plugin_); }
    // Parameter events the plug-in sent out through process and flush, in
    // order (room for OUTPUT_EVENT_ROOM is made at creation, so recording
    // them allocates nothing on the audio thread; more are refused).
    struct OutputEvent {
        std::uint16_t type = 0;  // CLAP_EVENT_PARAM_VALUE or a gesture's begin or end
        clap_id param_id = CLAP_INVALID_ID;
        double value = 0.0;  // values only
        bool operator==(const OutputEvent&) const = default;
    };
    static constexpr std::size_t OUTPUT_EVENT_ROOM = 65'536;
    const std::vector<OutputEvent>& output_events() const { return output_events_; }
    void clear_output_events() { output_events_.clear(); }

    // state; `max_per_call` limits what each stream call takes or gives.
    std::optional<std::string> save_state(std::size_t max_per_call = std::numeric_limits<std::size_t>::max());
    bool load_state(std::string_view blob, std::size_t max_per_call = std::numeric_limits<std::size_t>::max());
    // A stream that fails with -1 once `fail_after` bytes were delivered.
    bool load_state_failing(std::string_view blob, std::size_t fail_after);

    std::optional<std::uint32_t> latency() const;

    // gui: the plug-in's extension, null when it has none.
    const clap_plugin_gui_t* gui() const { return extension<clap_plugin_gui_t>(CLAP_EXT_GUI); }
    // timer-support: calls on_timer for every timer the plug-in registered
    // with `host`, as the host's main loop would; returns how many fired.
    int fire_timers(const TestHost& host) const;

private:
    PluginInstance(const clap_plugin_t* plugin) : plugin_(plugin) { output_events_.reserve(OUTPUT_EVENT_ROOM); }
    const clap_plugin_params_t* params() const;
    const clap_output_events_t* recording_output();

    const clap_plugin_t* plugin_;
    bool active_ = false;
    bool processing_ = false;
    std::uint32_t output_channels_ = 2;
    std::uint32_t max_frames_ = 0;
    std::vector<std::vector<float>> outputs_;
    std::vector<float*> output_pointers_;
    clap_audio_buffer_t output_buffer_{};
    std::int64_t steady_time_ = 0;
    ProcessObserver* observer_ = nullptr;
    std::vector<OutputEvent> output_events_;
    clap_output_events_t recording_output_{};
};

}  // namespace test_support
