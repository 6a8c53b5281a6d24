// The CLAP adapter: the factory and the per-instance wrapper that turns the
// host's calls into the operations of a framework::Plugin.
//
// Threads. The host's main thread creates, activates, saves and loads; the
// audio thread starts processing, resets, processes and (while active)
// flushes. The audio path of this wrapper takes no lock, allocates nothing
// and does no I/O: the event buffer is allocated at activation, parameters
// are atomics found through a table built at creation, the render mode and
// the active flag are atomics.
//
// A state load while the plug-in is active: the blob is read, checked and
// applied on the main thread (parameters by atomic stores, the persisted
// fields by the plug-in under its own record locks, which its audio path
// never takes). Blocks may keep coming meanwhile. Then the plug-in's
// `state_restored` runs, still on the main thread: the plug-in hands what
// the restored state means for its audio path over without making the audio
// thread wait (a message through its single-producer ring, pushed from the
// main thread like the editor's own pushes), or asks the host for a restart.
// This wrapper never runs `initialize` or `reset` itself after a load, so
// nothing of the load reaches the audio thread except through the plug-in.
#include "framework/clap_adapter.h"

#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/events.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/clap_extensions.h"
#include "framework/param_setter.h"

namespace framework {
namespace {

// Output channels handed to the plug-in at most; the layouts in use have two.
constexpr std::size_t MAX_OUTPUT_CHANNELS = 8;

// The host's timer drives the editor window's display ticks (about 60 Hz).
constexpr std::uint32_t GUI_TIMER_PERIOD_MS = 16;

bool is_stepped(const Range& range) {
    return range.kind == Range::Kind::Integer || range.kind == Range::Kind::Choice ||
           range.kind == Range::Kind::Switch;
}

// The host sees a continuous parameter as its normalised value 0..1 and a
// stepped one as its step index 0..k-1 (plain value minus the minimum).
double host_value_of(const Param& param, float plain) {
    const Range& range = param.range();
    if (is_stepped(range)) return static_cast<double>(range.clamp(plain) - range.min);
    return static_cast<double>(range.normalize(plain));
}

// CLAP turns a stepped value into its step by truncation; out-of-range values
// saturate; NaN is refused.
std::optional<float> plain_of_host_value(const Param& param, double value) {
    if (std::isnan(value)) return std::nullopt;
    const Range& range = param.range();
    if (is_stepped(range)) {
        const auto steps = static_cast<double>(range.step_count());
        return range.min + static_cast<float>(std::trunc(std::clamp(value, 0.0, steps)));
    }
    return range.unnormalize(static_cast<float>(std::clamp(value, 0.0, 1.0)));
}

// Copies with truncation, always NUL-terminated; false when nothing fits.
bool copy_text(char* out, std::size_t capacity, std::string_view text) {
    if (out == nullptr || capacity == 0) return false;
    const std::size_t n = std::min(capacity - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return true;
}

float unit_value(double v) { return std::isnan(v) ? 0.0f : static_cast<float>(std::clamp(v, 0.0, 1.0)); }

std::uint8_t channel_of(std::int16_t channel) {
    return channel >= 0 && channel <= 15 ? static_cast<std::uint8_t>(channel) : 0;
}

template <class T>
const T* event_as(const clap_event_header_t& header) {
    return header.size >= sizeof(T) ? reinterpret_cast<const T*>(&header) : nullptr;
}

// A host note or MIDI event as the plug-in's event; nothing for kinds the
// plug-in does not take. Wildcard keys (-1) address no single key and are
// passed over; a choke ends the note like a note-off.
std::optional<NoteEvent> note_event_from_clap(const clap_event_header_t& header, std::uint32_t timing) {
    switch (header.type) {
        case CLAP_EVENT_NOTE_ON:
        case CLAP_EVENT_NOTE_OFF:
        case CLAP_EVENT_NOTE_CHOKE: {
            const auto* e = event_as<clap_event_note_t>(header);
            if (e == nullptr || e->key < 0 || e->key > 127) return std::nullopt;
            NoteEvent n;
            n.kind = header.type == CLAP_EVENT_NOTE_ON ? NoteEvent::Kind::NoteOn : NoteEvent::Kind::NoteOff;
            n.channel = channel_of(e->channel);
            n.number = static_cast<std::uint8_t>(e->key);
            n.value = header.type == CLAP_EVENT_NOTE_CHOKE ? 0.0f : unit_value(e->velocity);
            n.timing = timing;
            return n;
        }
        case CLAP_EVENT_NOTE_EXPRESSION: {
            const auto* e = event_as<clap_event_note_expression_t>(header);
            if (e == nullptr || e->expression_id != CLAP_NOTE_EXPRESSION_PRESSURE || e->key < 0 || e->key > 127) {
                return std::nullopt;
            }
            NoteEvent n;
            n.kind = NoteEvent::Kind::PolyPressure;
            n.channel = channel_of(e->channel);
            n.number = static_cast<std::uint8_t>(e->key);
            n.value = unit_value(e->value);
            n.timing = timing;
            return n;
        }
        case CLAP_EVENT_MIDI: {
            const auto* e = event_as<clap_event_midi_t>(header);
            if (e == nullptr) return std::nullopt;
            return note_event_from_midi(std::span<const std::uint8_t>(e->data, 3), timing);
        }
        default: return std::nullopt;
    }
}

// A parameter change the editor made, on its way to the host.
struct OutParamEvent {
    std::uint16_t type = CLAP_EVENT_PARAM_VALUE;  // or a gesture's begin or end
    clap_id id = CLAP_INVALID_ID;
    double value = 0.0;
};

// Single producer (the main thread), single consumer (whichever thread the
// host flushes or processes on; never two at once). Fixed storage, so the
// audio side neither locks nor allocates.
class OutParamRing {
public:
    static constexpr std::size_t SLOTS = 1024;
    bool push(const OutParamEvent& e) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t next = (head + 1) % SLOTS;
        if (next == tail_.load(std::memory_order_acquire)) return false;
        slots_[head] = e;
        head_.store(next, std::memory_order_release);
        return true;
    }
    std::optional<OutParamEvent> pop() {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire)) return std::nullopt;
        const OutParamEvent e = slots_[tail];
        tail_.store((tail + 1) % SLOTS, std::memory_order_release);
        return e;
    }
    bool empty() const { return tail_.load(std::memory_order_acquire) == head_.load(std::memory_order_acquire); }

private:
    std::array<OutParamEvent, SLOTS> slots_{};
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

class ClapAdapter final : public HostRequests, public ParamSetter {
public:
    ClapAdapter(const ClapFactory& factory, const clap_host_t* host, std::unique_ptr<Plugin> plugin);
    ~ClapAdapter() override { gui_destroy(); }

    static ClapAdapter& of(const clap_plugin_t* clap) { return *static_cast<ClapAdapter*>(clap->plugin_data); }
    const clap_plugin_t* clap() const { return &clap_; }

    // clap_plugin
    bool init();
    bool activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames);
    void deactivate() { active_.store(false, std::memory_order_relaxed); }
    bool start_processing();
    void reset() { plugin_->reset(); }
    clap_process_status process(const clap_process_t* process);
    const void* extension(const char* id) const;

    // params
    std::uint32_t param_count() const { return static_cast<std::uint32_t>(slots_.size()); }
    bool param_info(std::uint32_t index, clap_param_info_t* info) const;
    bool param_value(clap_id id, double* value) const;
    bool value_to_text(clap_id id, double value, char* out, std::uint32_t capacity) const;
    bool text_to_value(clap_id id, const char* text, double* value) const;
    void flush(const clap_input_events_t* in, const clap_output_events_t* out);

    // state
    bool save(const clap_ostream_t* stream);
    bool load(const clap_istream_t* stream);

    // audio-ports, note-ports, latency, render
    std::uint32_t audio_port_count(bool is_input) const;
    bool audio_port_info(std::uint32_t index, bool is_input, clap_audio_port_info_t* info) const;
    std::uint32_t note_port_count(bool is_input) const;
    bool note_port_info(std::uint32_t index, bool is_input, clap_note_port_info_t* info) const;
    std::uint32_t latency() const { return latency_samples_; }
    bool set_render_mode(clap_plugin_render_mode mode);

    void request_restart() override;

    // ParamSetter: the editor's writes, main thread. The value changes at
    // once; the host hears of it through the next process or flush.
    void begin_set_parameter(Param& param) override { queue_out({CLAP_EVENT_PARAM_GESTURE_BEGIN, id_of(param)}); }
    void set_parameter_normalized(Param& param, float normalized) override;
    void set_parameter_plain(Param& param, float plain) override;
    void end_set_parameter(Param& param) override { queue_out({CLAP_EVENT_PARAM_GESTURE_END, id_of(param)}); }

    // gui, timer-support; main thread
    bool has_editor() const { return editor_ != nullptr && factory_.open_window(); }
    bool gui_create(const char* api, bool is_floating);
    void gui_destroy();
    bool gui_set_scale(double scale);
    bool gui_get_size(std::uint32_t* width, std::uint32_t* height) const;
    bool gui_set_size(std::uint32_t width, std::uint32_t height);
    bool gui_set_parent(const clap_window_t* window);
    bool gui_show();
    bool gui_hide();
    void on_timer(clap_id timer_id);
    void follow_size_request();
    bool on_main_thread() const {
        return thread_check_ == nullptr || thread_check_->is_main_thread == nullptr ||
               thread_check_->is_main_thread(host_);
    }

private:
    struct ParamSlot {
        clap_id host_id = 0;
        Param* param = nullptr;
        std::string group;
    };

    template <class T>
    const T* host_extension(const char* id) const {
        if (host_ == nullptr || host_->get_extension == nullptr) return nullptr;
        return static_cast<const T*>(host_->get_extension(host_, id));
    }
    bool on_audio_thread() const {
        return thread_check_ != nullptr && thread_check_->is_audio_thread != nullptr &&
               thread_check_->is_audio_thread(host_);
    }
    const ParamSlot* slot_by_id(clap_id id) const;
    const ParamSlot* slot_of_event(const clap_event_param_value_t& e) const;
    void apply_param_event(const clap_event_header_t& header) const;
    void insert_event(std::size_t& count, const NoteEvent& event);
    clap_id id_of(const Param& param) const;
    void queue_out(const OutParamEvent& e);
    // Main thread: moves waiting events into the ring as far as it has room.
    void pump_out();
    // Consumer side: hands every event in the ring to the host.
    void drain_out(const clap_output_events_t* out);
    void follow_restored_size();
    void on_main_thread_callback();
    void tell_state_changes();

    const ClapFactory& factory_;
    const clap_host_t* host_;
    std::unique_ptr<Plugin> plugin_;
    clap_plugin_t clap_{};

    // Built at creation, never changed: the audio thread reads them freely.
    std::vector<ParamSlot> slots_;                             // host order
    std::vector<std::pair<clap_id, std::uint32_t>> by_host_id_;  // sorted, into slots_

    const clap_host_thread_check_t* thread_check_ = nullptr;
    const clap_host_latency_t* host_latency_ = nullptr;
    const clap_host_timer_support_t* host_timer_ = nullptr;
    const clap_host_params_t* host_params_ = nullptr;
    const clap_host_gui_t* host_gui_ = nullptr;
    const clap_host_state_t* host_state_ = nullptr;
    // The saved-state revision the host last saved, loaded or was told of.
    std::uint64_t told_revision_ = 0;

    // The editor's parameter writes: a queue that grows on the main thread,
    // and the fixed ring the host's flush or process drains.
    std::vector<std::pair<const Param*, clap_id>> id_by_param_;  // sorted by address
    std::deque<OutParamEvent> out_waiting_;
    OutParamRing out_ring_;

    // Main thread.
    BufferConfig config_;
    std::uint32_t latency_samples_ = 0;
    bool has_been_active_ = false;

    std::atomic<bool> active_{false};
    std::atomic<ProcessMode> render_mode_{ProcessMode::Realtime};

    // Audio thread, allocated at the first activation.
    std::unique_ptr<NoteEvent[]> events_;
    // Events of an empty block, kept for the next one so no note-off is lost.
    std::size_t carried_events_ = 0;

    // The editor lives as long as the instance; a window exists from
    // set_parent to destroy and goes before the editor.
    std::unique_ptr<Editor> editor_;
    bool gui_created_ = false;
    std::optional<double> gui_scale_;
    std::optional<clap_id> timer_id_;
    std::unique_ptr<EmbeddedWindow> window_;
};

// --- Extension tables ------------------------------------------------------

const clap_plugin_params_t PARAMS_EXTENSION = {
    [](const clap_plugin_t* p) { return ClapAdapter::of(p).param_count(); },
    [](const clap_plugin_t* p, std::uint32_t index, clap_param_info_t* info) {
        return ClapAdapter::of(p).param_info(index, info);
    },
    [](const clap_plugin_t* p, clap_id id, double* value) { return ClapAdapter::of(p).param_value(id, value); },
    [](const clap_plugin_t* p, clap_id id, double value, char* out, std::uint32_t capacity) {
        return ClapAdapter::of(p).value_to_text(id, value, out, capacity);
    },
    [](const clap_plugin_t* p, clap_id id, const char* text, double* value) {
        return ClapAdapter::of(p).text_to_value(id, text, value);
    },
    [](const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) {
        ClapAdapter::of(p).flush(in, out);
    },
};

const clap_plugin_state_t STATE_EXTENSION = {
    [](const clap_plugin_t* p, const clap_ostream_t* stream) { return ClapAdapter::of(p).save(stream); },
    [](const clap_plugin_t* p, const clap_istream_t* stream) { return ClapAdapter::of(p).load(stream); },
};

const clap_plugin_audio_ports_t AUDIO_PORTS_EXTENSION = {
    [](const clap_plugin_t* p, bool is_input) { return ClapAdapter::of(p).audio_port_count(is_input); },
    [](const clap_plugin_t* p, std::uint32_t index, bool is_input, clap_audio_port_info_t* info) {
        return ClapAdapter::of(p).audio_port_info(index, is_input, info);
    },
};

const clap_plugin_note_ports_t NOTE_PORTS_EXTENSION = {
    [](const clap_plugin_t* p, bool is_input) { return ClapAdapter::of(p).note_port_count(is_input); },
    [](const clap_plugin_t* p, std::uint32_t index, bool is_input, clap_note_port_info_t* info) {
        return ClapAdapter::of(p).note_port_info(index, is_input, info);
    },
};

const clap_plugin_latency_t LATENCY_EXTENSION = {
    [](const clap_plugin_t* p) { return ClapAdapter::of(p).latency(); },
};

bool is_x11_api(const char* api) { return api != nullptr && std::strcmp(api, CLAP_WINDOW_API_X11) == 0; }

const clap_plugin_gui_t GUI_EXTENSION = {
    [](const clap_plugin_t*, const char* api, bool is_floating) { return is_x11_api(api) && !is_floating; },
    [](const clap_plugin_t*, const char** api, bool* is_floating) {
        if (api == nullptr || is_floating == nullptr) return false;
        *api = CLAP_WINDOW_API_X11;
        *is_floating = false;
        return true;
    },
    [](const clap_plugin_t* p, const char* api, bool is_floating) {
        return ClapAdapter::of(p).gui_create(api, is_floating);
    },
    [](const clap_plugin_t* p) { ClapAdapter::of(p).gui_destroy(); },
    [](const clap_plugin_t* p, double scale) { return ClapAdapter::of(p).gui_set_scale(scale); },
    [](const clap_plugin_t* p, std::uint32_t* width, std::uint32_t* height) {
        return ClapAdapter::of(p).gui_get_size(width, height);
    },
    [](const clap_plugin_t*) { return true; },
    [](const clap_plugin_t*, clap_gui_resize_hints_t* hints) {
        if (hints == nullptr) return false;
        hints->can_resize_horizontally = true;
        hints->can_resize_vertically = true;
        hints->preserve_aspect_ratio = false;
        hints->aspect_ratio_width = 0;
        hints->aspect_ratio_height = 0;
        return true;
    },
    [](const clap_plugin_t*, std::uint32_t* width, std::uint32_t* height) {
        if (width == nullptr || height == nullptr) return false;
        *width = std::max<std::uint32_t>(*width, 1);
        *height = std::max<std::uint32_t>(*height, 1);
        return true;
    },
    [](const clap_plugin_t* p, std::uint32_t width, std::uint32_t height) {
        return ClapAdapter::of(p).gui_set_size(width, height);
    },
    [](const clap_plugin_t* p, const clap_window_t* window) { return ClapAdapter::of(p).gui_set_parent(window); },
    // Only embedded windows, so there is nothing to be transient for or to title.
    [](const clap_plugin_t*, const clap_window_t*) { return false; },
    [](const clap_plugin_t*, const char*) {},
    [](const clap_plugin_t* p) { return ClapAdapter::of(p).gui_show(); },
    [](const clap_plugin_t* p) { return ClapAdapter::of(p).gui_hide(); },
};

const clap_plugin_timer_support_t TIMER_SUPPORT_EXTENSION = {
    [](const clap_plugin_t* p, clap_id timer_id) { ClapAdapter::of(p).on_timer(timer_id); },
};

const clap_plugin_render_t RENDER_EXTENSION = {
    [](const clap_plugin_t*) { return false; },
    [](const clap_plugin_t* p, clap_plugin_render_mode mode) { return ClapAdapter::of(p).set_render_mode(mode); },
};

// --- The wrapper -----------------------------------------------------------

ClapAdapter::ClapAdapter(const ClapFactory& factory, const clap_host_t* host, std::unique_ptr<Plugin> plugin)
    : factory_(factory), host_(host), plugin_(std::move(plugin)) {
    clap_.desc = factory_.clap_descriptor();
    clap_.plugin_data = this;
    // Asked for once, right after construction; it lives as long as the instance.
    editor_ = plugin_->editor();
    clap_.init = [](const clap_plugin_t* p) { return ClapAdapter::of(p).init(); };
    clap_.destroy = [](const clap_plugin_t* p) { delete &ClapAdapter::of(p); };
    clap_.activate = [](const clap_plugin_t* p, double sample_rate, std::uint32_t min_frames,
                        std::uint32_t max_frames) {
        return ClapAdapter::of(p).activate(sample_rate, min_frames, max_frames);
    };
    clap_.deactivate = [](const clap_plugin_t* p) { ClapAdapter::of(p).deactivate(); };
    clap_.start_processing = [](const clap_plugin_t* p) { return ClapAdapter::of(p).start_processing(); };
    clap_.stop_processing = [](const clap_plugin_t*) {};
    clap_.reset = [](const clap_plugin_t* p) { ClapAdapter::of(p).reset(); };
    clap_.process = [](const clap_plugin_t* p, const clap_process_t* process) {
        return ClapAdapter::of(p).process(process);
    };
    clap_.get_extension = [](const clap_plugin_t* p, const char* id) { return ClapAdapter::of(p).extension(id); };
    clap_.on_main_thread = [](const clap_plugin_t* p) { ClapAdapter::of(p).on_main_thread_callback(); };

    // A later id with the same host number could never be told apart by the
    // host, so only the first is offered.
    for (ParamEntry& entry : plugin_->param_map()) {
        if (entry.param == nullptr) continue;
        const clap_id id = host_id(entry.id);
        const auto at = std::lower_bound(by_host_id_.begin(), by_host_id_.end(), id,
                                         [](const auto& item, clap_id key) { return item.first < key; });
        if (at != by_host_id_.end() && at->first == id) continue;
        by_host_id_.insert(at, {id, static_cast<std::uint32_t>(slots_.size())});
        slots_.push_back(ParamSlot{id, entry.param, std::move(entry.group)});
    }
    for (const ParamSlot& slot : slots_) id_by_param_.emplace_back(slot.param, slot.host_id);
    std::sort(id_by_param_.begin(), id_by_param_.end(), [](const auto& a, const auto& b) {
        return std::less<const Param*>{}(a.first, b.first);
    });
    if (editor_ != nullptr) editor_->set_param_setter(*this);
}

clap_id ClapAdapter::id_of(const Param& param) const {
    const auto at = std::lower_bound(id_by_param_.begin(), id_by_param_.end(), &param, [](const auto& item, const Param* key) {
        return std::less<const Param*>{}(item.first, key);
    });
    if (at == id_by_param_.end() || at->first != &param) return CLAP_INVALID_ID;
    return at->second;
}

void ClapAdapter::set_parameter_normalized(Param& param, float normalized) {
    param.set_normalized(normalized);
    queue_out({CLAP_EVENT_PARAM_VALUE, id_of(param), host_value_of(param, param.plain())});
}

void ClapAdapter::set_parameter_plain(Param& param, float plain) {
    param.set_plain(plain);
    queue_out({CLAP_EVENT_PARAM_VALUE, id_of(param), host_value_of(param, param.plain())});
}

// Nothing the editor writes is dropped: what the ring cannot take waits
// here and follows with the next flush.
void ClapAdapter::queue_out(const OutParamEvent& e) {
    if (e.id == CLAP_INVALID_ID) return;
    out_waiting_.push_back(e);
    pump_out();
    if (host_params_ != nullptr && host_params_->request_flush != nullptr) host_params_->request_flush(host_);
}

void ClapAdapter::pump_out() {
    while (!out_waiting_.empty() && out_ring_.push(out_waiting_.front())) out_waiting_.pop_front();
    // What the ring cannot take yet follows on the host's next main-thread callback.
    if (!out_waiting_.empty() && host_ != nullptr && host_->request_callback != nullptr) host_->request_callback(host_);
}

void ClapAdapter::on_main_thread_callback() {
    tell_state_changes();
    if (out_waiting_.empty()) return;
    pump_out();
    if (host_params_ != nullptr && host_params_->request_flush != nullptr) host_params_->request_flush(host_);
}

void ClapAdapter::drain_out(const clap_output_events_t* out) {
    const bool can_send = out != nullptr && out->try_push != nullptr;
    while (const auto e = out_ring_.pop()) {
        if (!can_send) continue;
        if (e->type == CLAP_EVENT_PARAM_VALUE) {
            clap_event_param_value_t v{};
            v.header = {sizeof v, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
            v.param_id = e->id;
            v.cookie = nullptr;
            v.note_id = -1;
            v.port_index = -1;
            v.channel = -1;
            v.key = -1;
            v.value = e->value;
            out->try_push(out, &v.header);
        } else {
            clap_event_param_gesture_t g{};
            g.header = {sizeof g, 0, CLAP_CORE_EVENT_SPACE_ID, e->type, 0};
            g.param_id = e->id;
            out->try_push(out, &g.header);
        }
    }
}

bool ClapAdapter::init() {
    thread_check_ = host_extension<clap_host_thread_check_t>(CLAP_EXT_THREAD_CHECK);
    host_latency_ = host_extension<clap_host_latency_t>(CLAP_EXT_LATENCY);
    host_timer_ = host_extension<clap_host_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
    host_params_ = host_extension<clap_host_params_t>(CLAP_EXT_PARAMS);
    host_gui_ = host_extension<clap_host_gui_t>(CLAP_EXT_GUI);
    host_state_ = host_extension<clap_host_state_t>(CLAP_EXT_STATE);
    told_revision_ = plugin_->saved_state_revision();
    return true;
}

// Main thread: a change of the saved state the host cannot see in its
// parameters; without word the host may close the project unasked.
void ClapAdapter::tell_state_changes() {
    const std::uint64_t revision = plugin_->saved_state_revision();
    if (revision == told_revision_) return;
    told_revision_ = revision;
    if (host_state_ != nullptr && host_state_->mark_dirty != nullptr) host_state_->mark_dirty(host_);
}

bool ClapAdapter::activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames) {
    if (active_.load(std::memory_order_relaxed)) return false;
    if (!std::isfinite(sample_rate) || sample_rate <= 0.0 || sample_rate > 1e7) return false;
    try {
        if (events_ == nullptr) events_ = std::make_unique<NoteEvent[]>(MAX_BLOCK_EVENTS);
    } catch (...) {
        return false;
    }
    carried_events_ = 0;

    BufferConfig config;
    config.sample_rate = static_cast<float>(sample_rate);
    config.min_buffer_size = min_frames;
    config.max_buffer_size = max_frames;
    config.process_mode = render_mode_.load(std::memory_order_relaxed);

    // The smoothers belong to the audio thread, which is not running now.
    for (const ParamSlot& slot : slots_) slot.param->set_sample_rate(config.sample_rate);

    InitContext context;
    bool accepted = false;
    try {
        accepted = plugin_->initialize(factory_.descriptor().layout, config, context);
    } catch (...) {
        accepted = false;
    }
    if (!accepted) return false;

    config_ = config;
    const bool latency_changed = has_been_active_ && context.latency_samples() != latency_samples_;
    latency_samples_ = context.latency_samples();
    has_been_active_ = true;
    active_.store(true, std::memory_order_relaxed);
    if (latency_changed && host_latency_ != nullptr && host_latency_->changed != nullptr) {
        host_latency_->changed(host_);
    }
    return true;
}

bool ClapAdapter::start_processing() {
    if (!active_.load(std::memory_order_relaxed)) return false;
    plugin_->reset();
    return true;
}

void ClapAdapter::insert_event(std::size_t& count, const NoteEvent& event) {
    if (count >= MAX_BLOCK_EVENTS) return;
    // Hosts deliver events in time order, so this walks back at most over
    // events of a later timing: linear for a well-ordered list.
    std::size_t at = count;
    while (at > 0 && events_[at - 1].timing > event.timing) {
        events_[at] = events_[at - 1];
        --at;
    }
    events_[at] = event;
    ++count;
}

clap_process_status ClapAdapter::process(const clap_process_t* p) {
    if (p == nullptr || events_ == nullptr || !active_.load(std::memory_order_relaxed)) return CLAP_PROCESS_ERROR;
    const std::uint32_t frames = p->frames_count;

    // Parameters take effect at the start of the block; note events keep
    // their sample, clamped into the block.
    std::size_t count = carried_events_;
    if (p->in_events != nullptr && p->in_events->size != nullptr && p->in_events->get != nullptr) {
        const std::uint32_t n = p->in_events->size(p->in_events);
        for (std::uint32_t i = 0; i < n; ++i) {
            const clap_event_header_t* header = p->in_events->get(p->in_events, i);
            if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID) continue;
            if (header->type == CLAP_EVENT_PARAM_VALUE) {
                apply_param_event(*header);
                continue;
            }
            const std::uint32_t timing = frames == 0 ? 0 : std::min(header->time, frames - 1);
            if (auto event = note_event_from_clap(*header, timing)) insert_event(count, *event);
        }
    }

    ProcessContext context;
    if (frames > 0) {
        context.events = std::span<const NoteEvent>(events_.get(), count);
        carried_events_ = 0;
    } else {
        carried_events_ = count;
    }
    if (p->transport != nullptr) {
        if ((p->transport->flags & CLAP_TRANSPORT_HAS_TEMPO) != 0) context.tempo_bpm = p->transport->tempo;
        context.is_playing = (p->transport->flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
    }
    context.process_mode = render_mode_.load(std::memory_order_relaxed);

    std::array<float*, MAX_OUTPUT_CHANNELS> channels{};
    std::size_t channel_count = 0;
    if (p->audio_outputs_count > 0 && p->audio_outputs != nullptr && p->audio_outputs[0].data32 != nullptr) {
        clap_audio_buffer_t& out = p->audio_outputs[0];
        channel_count = std::min<std::size_t>({out.channel_count, factory_.descriptor().layout.main_output_channels,
                                               MAX_OUTPUT_CHANNELS});
        for (std::size_t c = 0; c < channel_count; ++c) channels[c] = out.data32[c];
        out.constant_mask = 0;
    }

    drain_out(p->out_events);
    const ProcessStatus status =
        plugin_->process(std::span<float* const>(channels.data(), channel_count), frames, context);
    return status == ProcessStatus::Normal ? CLAP_PROCESS_CONTINUE : CLAP_PROCESS_ERROR;
}

const void* ClapAdapter::extension(const char* id) const {
    if (id == nullptr) return nullptr;
    const std::string_view name(id);
    if (name == CLAP_EXT_PARAMS) return &PARAMS_EXTENSION;
    if (name == CLAP_EXT_STATE) return &STATE_EXTENSION;
    if (name == CLAP_EXT_AUDIO_PORTS) return &AUDIO_PORTS_EXTENSION;
    if (name == CLAP_EXT_NOTE_PORTS) return factory_.descriptor().accepts_notes ? &NOTE_PORTS_EXTENSION : nullptr;
    if (name == CLAP_EXT_LATENCY) return &LATENCY_EXTENSION;
    if (name == CLAP_EXT_RENDER) return &RENDER_EXTENSION;
    if (name == CLAP_EXT_GUI) return has_editor() ? &GUI_EXTENSION : nullptr;
    if (name == CLAP_EXT_TIMER_SUPPORT) return has_editor() ? &TIMER_SUPPORT_EXTENSION : nullptr;
    return plugin_->extension(name);
}

// --- Parameters ------------------------------------------------------------

const ClapAdapter::ParamSlot* ClapAdapter::slot_by_id(clap_id id) const {
    const auto at = std::lower_bound(by_host_id_.begin(), by_host_id_.end(), id,
                                     [](const auto& item, clap_id key) { return item.first < key; });
    if (at == by_host_id_.end() || at->first != id) return nullptr;
    return &slots_[at->second];
}

// The cookie is ours when it points into this instance's table and names the
// same parameter; anything else is looked up by id.
const ClapAdapter::ParamSlot* ClapAdapter::slot_of_event(const clap_event_param_value_t& e) const {
    const auto* slot = static_cast<const ParamSlot*>(e.cookie);
    const ParamSlot* first = slots_.data();
    const ParamSlot* last = first + slots_.size();
    const bool ours = slot != nullptr && std::less_equal<>{}(first, slot) && std::less<>{}(slot, last);
    if (ours && slot->host_id == e.param_id) return slot;
    return slot_by_id(e.param_id);
}

void ClapAdapter::apply_param_event(const clap_event_header_t& header) const {
    const auto* e = event_as<clap_event_param_value_t>(header);
    if (e == nullptr) return;
    const ParamSlot* slot = slot_of_event(*e);
    if (slot == nullptr) return;
    if (auto plain = plain_of_host_value(*slot->param, e->value)) slot->param->set_plain(*plain);
}

bool ClapAdapter::param_info(std::uint32_t index, clap_param_info_t* info) const {
    if (info == nullptr || index >= slots_.size()) return false;
    const ParamSlot& slot = slots_[index];
    const Param& param = *slot.param;
    const bool stepped = is_stepped(param.range());
    info->id = slot.host_id;
    info->flags = CLAP_PARAM_IS_AUTOMATABLE;
    if (stepped) info->flags |= CLAP_PARAM_IS_STEPPED;
    info->cookie = const_cast<ParamSlot*>(&slot);
    copy_text(info->name, CLAP_NAME_SIZE, param.name());
    copy_text(info->module, CLAP_PATH_SIZE, slot.group);
    info->min_value = 0.0;
    info->max_value = stepped ? static_cast<double>(param.range().step_count()) : 1.0;
    info->default_value = host_value_of(param, param.default_plain());
    return true;
}

bool ClapAdapter::param_value(clap_id id, double* value) const {
    const ParamSlot* slot = slot_by_id(id);
    if (slot == nullptr || value == nullptr) return false;
    *value = host_value_of(*slot->param, slot->param->plain());
    return true;
}

bool ClapAdapter::value_to_text(clap_id id, double value, char* out, std::uint32_t capacity) const {
    const ParamSlot* slot = slot_by_id(id);
    if (slot == nullptr) return false;
    const auto plain = plain_of_host_value(*slot->param, value);
    if (!plain) return false;
    try {
        return copy_text(out, capacity, slot->param->text(*plain, true));
    } catch (...) {
        return false;
    }
}

bool ClapAdapter::text_to_value(clap_id id, const char* text, double* value) const {
    const ParamSlot* slot = slot_by_id(id);
    if (slot == nullptr || text == nullptr || value == nullptr) return false;
    try {
        const auto plain = slot->param->parse(text);
        if (!plain) return false;
        *value = host_value_of(*slot->param, *plain);
        return true;
    } catch (...) {
        return false;
    }
}

void ClapAdapter::flush(const clap_input_events_t* in, const clap_output_events_t* out) {
    if (in != nullptr && in->size != nullptr && in->get != nullptr) {
        const std::uint32_t n = in->size(in);
        for (std::uint32_t i = 0; i < n; ++i) {
            const clap_event_header_t* header = in->get(in, i);
            if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID) continue;
            if (header->type == CLAP_EVENT_PARAM_VALUE) apply_param_event(*header);
        }
    }
    // On the main thread (an inactive plug-in) the whole waiting queue goes
    // out now; on the audio thread what the ring holds.
    if (!on_audio_thread() && !active_.load(std::memory_order_relaxed) && on_main_thread()) {
        do {
            pump_out();
            drain_out(out);
        } while (!out_waiting_.empty());
        return;
    }
    drain_out(out);
}

// --- State -----------------------------------------------------------------

// Both build or parse the whole blob; a host that calls them on its audio
// thread is refused rather than made to allocate there.
bool ClapAdapter::save(const clap_ostream_t* stream) {
    if (stream == nullptr || stream->write == nullptr || on_audio_thread()) return false;
    try {
        // What this save holds is what the host now keeps.
        const std::uint64_t revision = plugin_->saved_state_revision();
        const std::string blob = save_state(*plugin_, factory_.descriptor().version);
        std::size_t done = 0;
        while (done < blob.size()) {
            const std::int64_t wrote = stream->write(stream, blob.data() + done, blob.size() - done);
            if (wrote <= 0 || static_cast<std::uint64_t>(wrote) > blob.size() - done) return false;
            done += static_cast<std::size_t>(wrote);
        }
        told_revision_ = revision;
        return true;
    } catch (...) {
        return false;
    }
}

bool ClapAdapter::load(const clap_istream_t* stream) {
    if (stream == nullptr || stream->read == nullptr || on_audio_thread()) return false;
    try {
        const StreamRead read = [stream](void* buffer, std::uint64_t size) {
            return stream->read(stream, buffer, size);
        };
        if (!load_state(*plugin_, read)) return false;
        // The host's own state is not a change to tell it of.
        told_revision_ = plugin_->saved_state_revision();
        if (active_.load(std::memory_order_relaxed)) {
            plugin_->state_restored(factory_.descriptor().layout, config_, *this);
        }
        follow_restored_size();
        return true;
    } catch (...) {
        return false;
    }
}

// An open window takes the size the restored state carries.
void ClapAdapter::follow_restored_size() {
    if (window_ == nullptr || editor_ == nullptr) return;
    const double scale = gui_scale_.value_or(1.0);
    const WindowSize size = editor_->window_size();
    const auto w = static_cast<std::uint32_t>(std::max(1.0, std::round(size.width * scale)));
    const auto h = static_cast<std::uint32_t>(std::max(1.0, std::round(size.height * scale)));
    if (window_->size_px() == std::pair{w, h}) return;
    if (host_gui_ != nullptr && host_gui_->request_resize != nullptr) host_gui_->request_resize(host_, w, h);
    window_->set_size_px(w, h);
}

// The editor asked its window for another size (its resize corner): the
// host is asked first and the view follows when it agrees; otherwise the
// editor's size goes back to the window's.
void ClapAdapter::follow_size_request() {
    const std::optional<WindowSize> wanted = editor_->take_size_request();
    if (!wanted) return;
    const double scale = gui_scale_.value_or(1.0);
    const auto w = static_cast<std::uint32_t>(std::max(1.0, std::round(wanted->width * scale)));
    const auto h = static_cast<std::uint32_t>(std::max(1.0, std::round(wanted->height * scale)));
    const auto [current_w, current_h] = window_->size_px();
    if (current_w == w && current_h == h) return;
    const bool agreed =
        host_gui_ != nullptr && host_gui_->request_resize != nullptr && host_gui_->request_resize(host_, w, h);
    if (agreed && window_->set_size_px(w, h)) return;
    editor_->window_resized({static_cast<std::uint32_t>(std::max(1.0, std::round(current_w / scale))),
                             static_cast<std::uint32_t>(std::max(1.0, std::round(current_h / scale)))});
}

void ClapAdapter::request_restart() {
    if (host_ != nullptr && host_->request_restart != nullptr) host_->request_restart(host_);
}

// --- Editor ----------------------------------------------------------------

// The window needs the host's main thread and its timer: the window host is not
// thread-safe, and the timer is what drives the window's display ticks.
bool ClapAdapter::gui_create(const char* api, bool is_floating) {
    if (!has_editor() || gui_created_ || !is_x11_api(api) || is_floating || !on_main_thread()) return false;
    if (host_timer_ == nullptr || host_timer_->register_timer == nullptr || host_timer_->unregister_timer == nullptr) {
        return false;
    }
    clap_id id = CLAP_INVALID_ID;
    if (!host_timer_->register_timer(host_, GUI_TIMER_PERIOD_MS, &id) || id == CLAP_INVALID_ID) return false;
    timer_id_ = id;
    gui_created_ = true;
    return true;
}

void ClapAdapter::gui_destroy() {
    if (!gui_created_) return;
    window_.reset();
    if (timer_id_ && host_timer_ != nullptr) host_timer_->unregister_timer(host_, *timer_id_);
    timer_id_.reset();
    gui_created_ = false;
}

// Kept as the window's scale override; a window made later uses it.
bool ClapAdapter::gui_set_scale(double scale) {
    if (!std::isfinite(scale) || scale <= 0.0 || !on_main_thread()) return false;
    gui_scale_ = scale;
    return true;
}

bool ClapAdapter::gui_get_size(std::uint32_t* width, std::uint32_t* height) const {
    if (editor_ == nullptr || width == nullptr || height == nullptr) return false;
    if (window_ != nullptr) {
        const auto [w, h] = window_->size_px();
        *width = w;
        *height = h;
        return true;
    }
    const double scale = gui_scale_.value_or(1.0);
    const WindowSize size = editor_->window_size();
    const auto px = [scale](std::uint32_t points) {
        const double v = std::round(static_cast<double>(points) * scale);
        return v >= 4'294'967'295.0 ? std::numeric_limits<std::uint32_t>::max()
                                    : static_cast<std::uint32_t>(std::max(v, 1.0));
    };
    *width = px(size.width);
    *height = px(size.height);
    return true;
}

bool ClapAdapter::gui_set_size(std::uint32_t width, std::uint32_t height) {
    if (!gui_created_ || width == 0 || height == 0 || !on_main_thread()) return false;
    // With a window, its size poll tells the editor; without one the editor
    // opens the next window at this size.
    if (window_ != nullptr) return window_->set_size_px(width, height);
    const double scale = gui_scale_.value_or(1.0);
    editor_->window_resized({static_cast<std::uint32_t>(std::max(1.0, std::round(width / scale))),
                             static_cast<std::uint32_t>(std::max(1.0, std::round(height / scale)))});
    return true;
}

bool ClapAdapter::gui_set_parent(const clap_window_t* window) {
    if (!gui_created_ || window == nullptr || !is_x11_api(window->api) || window->x11 == 0 || !on_main_thread()) {
        return false;
    }
    window_.reset();
    auto opened = factory_.open_window()(*editor_, static_cast<std::uintptr_t>(window->x11), gui_scale_);
    if (!opened || *opened == nullptr) return false;
    window_ = std::move(*opened);
    return true;
}

bool ClapAdapter::gui_show() {
    if (window_ == nullptr || !on_main_thread()) return false;
    window_->show();
    return true;
}

bool ClapAdapter::gui_hide() {
    if (window_ == nullptr || !on_main_thread()) return false;
    window_->hide();
    return true;
}

void ClapAdapter::on_timer(clap_id timer_id) {
    if (timer_id_ != timer_id || !on_main_thread()) return;
    if (window_ != nullptr) {
        window_->tick();
        follow_size_request();
    }
    tell_state_changes();
    // Writes the ring could not take yet follow now.
    if (!out_waiting_.empty()) {
        pump_out();
        if (host_params_ != nullptr && host_params_->request_flush != nullptr) host_params_->request_flush(host_);
    }
}

// --- Ports, render ---------------------------------------------------------

std::uint32_t ClapAdapter::audio_port_count(bool is_input) const {
    const AudioLayout& layout = factory_.descriptor().layout;
    return (is_input ? layout.main_input_channels : layout.main_output_channels) > 0 ? 1 : 0;
}

bool ClapAdapter::audio_port_info(std::uint32_t index, bool is_input, clap_audio_port_info_t* info) const {
    if (info == nullptr || index >= audio_port_count(is_input)) return false;
    const AudioLayout& layout = factory_.descriptor().layout;
    const std::uint32_t channels = is_input ? layout.main_input_channels : layout.main_output_channels;
    info->id = 0;
    copy_text(info->name, CLAP_NAME_SIZE, is_input ? "Input" : "Output");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = channels;
    info->port_type = channels == 2 ? CLAP_PORT_STEREO : channels == 1 ? CLAP_PORT_MONO : nullptr;
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}

std::uint32_t ClapAdapter::note_port_count(bool is_input) const {
    return is_input && factory_.descriptor().accepts_notes ? 1 : 0;
}

bool ClapAdapter::note_port_info(std::uint32_t index, bool is_input, clap_note_port_info_t* info) const {
    if (info == nullptr || index >= note_port_count(is_input)) return false;
    info->id = 0;
    info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
    info->preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
    copy_text(info->name, CLAP_NAME_SIZE, "Note input");
    return true;
}

bool ClapAdapter::set_render_mode(clap_plugin_render_mode mode) {
    if (mode == CLAP_RENDER_REALTIME) {
        render_mode_.store(ProcessMode::Realtime, std::memory_order_relaxed);
        return true;
    }
    if (mode == CLAP_RENDER_OFFLINE) {
        render_mode_.store(ProcessMode::Offline, std::memory_order_relaxed);
        return true;
    }
    return false;
}

}  // namespace

// --- Factory -----------------------------------------------------------------

ClapFactory::ClapFactory(PluginDescriptor descriptor, CreatePlugin create, OpenEmbeddedWindow open_window)
    : descriptor_(std::move(descriptor)), create_(std::move(create)), open_window_(std::move(open_window)) {
    for (const std::string& feature : descriptor_.features) features_.push_back(feature.c_str());
    features_.push_back(nullptr);

    clap_descriptor_.clap_version = CLAP_REPORTED_VERSION;
    clap_descriptor_.id = descriptor_.id.c_str();
    clap_descriptor_.name = descriptor_.name.c_str();
    clap_descriptor_.vendor = descriptor_.vendor.c_str();
    clap_descriptor_.url = descriptor_.url.c_str();
    clap_descriptor_.manual_url = descriptor_.manual_url.c_str();
    clap_descriptor_.support_url = descriptor_.support_url.c_str();
    clap_descriptor_.version = descriptor_.version.c_str();
    clap_descriptor_.description = descriptor_.description.c_str();
    clap_descriptor_.features = features_.data();

    record_.owner = this;
    record_.clap.get_plugin_count = [](const clap_plugin_factory_t*) -> std::uint32_t { return 1; };
    record_.clap.get_plugin_descriptor = [](const clap_plugin_factory_t* f,
                                            std::uint32_t index) -> const clap_plugin_descriptor_t* {
        return index == 0 ? &owner_of(f).clap_descriptor_ : nullptr;
    };
    record_.clap.create_plugin = [](const clap_plugin_factory_t* f, const clap_host_t* host, const char* plugin_id) {
        return owner_of(f).create(host, plugin_id);
    };
}

const void* ClapFactory::get(const char* factory_id) const {
    if (factory_id == nullptr || std::strcmp(factory_id, CLAP_PLUGIN_FACTORY_ID) != 0) return nullptr;
    return &record_.clap;
}

const clap_plugin_t* ClapFactory::create(const clap_host_t* host, const char* plugin_id) const {
    if (plugin_id == nullptr || std::strcmp(plugin_id, descriptor_.id.c_str()) != 0) return nullptr;
    try {
        std::unique_ptr<Plugin> plugin = create_ ? create_() : nullptr;
        if (plugin == nullptr) return nullptr;
        return (new ClapAdapter(*this, host, std::move(plugin)))->clap();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace framework
