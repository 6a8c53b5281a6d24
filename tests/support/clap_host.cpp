// The test host's side of the CLAP calls: library loading, the host record
// with thread-check and latency, event lists, streams and the block call.
#include "support/clap_host.h"

#include <clap/ext/latency.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace test_support {
namespace {

// Each thread has its own copy, so the flag describes only the calling thread. AudioThreadScope
// sets it and the thread-check callback reads it. The thread that built the host can hold a scope
// too, and then it is both main thread and audio thread to the plug-in.
thread_local bool is_audio_thread = false;


// `size` must cover the whole event structure, not just this header, because EventList::add copies
// that many bytes starting at the header.
clap_event_header_t header(std::uint32_t size, std::uint32_t time, std::uint16_t type) {
    clap_event_header_t h{};
    h.size = size;
    h.time = time;
    h.space_id = CLAP_CORE_EVENT_SPACE_ID;
    h.type = type;
    h.flags = 0;
    return h;
}

// A reader's view of a state blob. It does not own the bytes, and `position` stays within both the
// blob and `fail_after`.
struct InStream {
    std::string_view data;
    std::size_t position = 0;
    std::size_t max_per_call = 0;
    std::size_t fail_after = std::numeric_limits<std::size_t>::max();
};

// Hands out the smallest of what was asked, what is left, the per-call limit and the distance to
// the failure point. A 10-byte blob with a limit of 4 yields 4, 4, 2 and then 0 for the end, if
// each read asks for at least 4. With `fail_after` 6 it yields 4, 2 and then -1.
std::int64_t read_in_stream(const clap_istream_t* stream, void* buffer, std::uint64_t size) {
    auto& in = *static_cast<InStream*>(stream->ctx);
    // Must come before the subtraction below, which is unsigned and would wrap once `position` had
    // passed the failure point. When `fail_after` equals the blob's length, the reader gets -1
    // where the end would otherwise give 0.
    if (in.position >= in.fail_after) return -1;
    std::uint64_t n = std::min<std::uint64_t>({size, in.data.size() - in.position, in.max_per_call,
                                               in.fail_after - in.position});
    std::memcpy(buffer, in.data.data() + in.position, static_cast<std::size_t>(n));
    in.position += static_cast<std::size_t>(n);
    return static_cast<std::int64_t>(n);
}

struct OutStream {
    std::string data;
    std::size_t max_per_call = 0;
};

}  // namespace

// --- ClapLibrary ---------------------------------------------------------------

std::expected<std::unique_ptr<ClapLibrary>, std::string> ClapLibrary::open(const std::string& path) {
    // RTLD_NOW resolves all functions at load, so a missing symbol shows up as a dlopen error and
    // not in the middle of a test. RTLD_LOCAL keeps the plug-in's symbols from satisfying those of
    // libraries loaded later.
    int flags = RTLD_NOW | RTLD_LOCAL;
#if defined(__SANITIZE_ADDRESS__)
    // LeakSanitizer (GCC 12) crashes at exit on the thread-local blocks of
    // libraries that dlclose unloaded (the TLS stack libcurl pulls in), so
    // under it the library stays mapped; deinit still runs on close.
    flags |= RTLD_NODELETE;
#endif
    void* handle = dlopen(path.c_str(), flags);
    if (handle == nullptr) return std::unexpected(std::string("dlopen: ") + dlerror());
    const auto* entry = static_cast<const clap_plugin_entry_t*>(dlsym(handle, "clap_entry"));
    if (entry == nullptr) {
        dlclose(handle);
        return std::unexpected("no clap_entry in " + path);
    }
    // A failed init is not paired with deinit. The object whose destructor calls deinit is built
    // only after init has succeeded, so here the handle alone is closed.
    if (entry->init == nullptr || !entry->init(path.c_str())) {
        dlclose(handle);
        return std::unexpected("clap_entry.init failed for " + path);
    }
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<ClapLibrary>(new ClapLibrary(handle, entry));
}

ClapLibrary::~ClapLibrary() {
    // The entry and its code live in the mapped library, so deinit has to run before dlclose.
    // Plug-in instances made from the factory must be destroyed before this object for the same
    // reason.
    entry_->deinit();
    dlclose(handle_);
}

const clap_plugin_factory_t* ClapLibrary::factory() const {
    return static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
}

// --- TestHost ------------------------------------------------------------------

TestHost::TestHost(HostOptions options) : options_(options), main_thread_(std::this_thread::get_id()) {
    // The extension tables are static, so the captureless get_extension lambda can return their
    // addresses and all hosts can share them. Their callbacks find the right TestHost through
    // `host_data`.
    static const clap_host_thread_check_t thread_check = {
        [](const clap_host_t* h) { return std::this_thread::get_id() == of(h).main_thread_; },
        [](const clap_host_t*) { return is_audio_thread; },
    };
    static const clap_host_latency_t latency = {
        [](const clap_host_t* h) { ++of(h).latency_changes_; },
    };
    static const clap_host_timer_support_t timer_support = {
        [](const clap_host_t* h, std::uint32_t period_ms, clap_id* timer_id) {
            TestHost& host = of(h);
            // A call from the wrong thread is counted but still served, so a test can check the
            // count without changing how the plug-in behaves.
            if (std::this_thread::get_id() != host.main_thread_) ++host.timer_calls_off_main_;
            if (timer_id == nullptr) return false;
            // Registration may come from another thread, so the id counter and the map change
            // under the lock that timers() also takes.
            const std::lock_guard lock(host.timers_mutex_);
            *timer_id = host.next_timer_id_++;
            host.timers_[*timer_id] = period_ms;
            return true;
        },
        [](const clap_host_t* h, clap_id timer_id) {
            TestHost& host = of(h);
            if (std::this_thread::get_id() != host.main_thread_) ++host.timer_calls_off_main_;
            const std::lock_guard lock(host.timers_mutex_);
            // False for an id that is unknown or was already unregistered, since erase then
            // removes nothing.
            return host.timers_.erase(timer_id) == 1;
        },
    };

    static const clap_host_gui_t gui = {
        [](const clap_host_t*) {},
        [](const clap_host_t* h, std::uint32_t width, std::uint32_t height) {
            TestHost& host = of(h);
            // The size is recorded before the answer is given, so refused requests appear in
            // resize_requests() as well.
            host.resize_requests_.emplace_back(width, height);
            return host.options_.agrees_to_resize;
        },
        [](const clap_host_t*) { return false; },
        [](const clap_host_t*) { return false; },
        [](const clap_host_t*, bool) {},
    };

    host_.clap_version = CLAP_VERSION;
    // of() casts this pointer back to the TestHost. The record therefore holds its owner's
    // address, which a copied or moved host would leave pointing at the old object.
    host_.host_data = this;
    host_.name = "tesselune test host";
    host_.vendor = "Orvenmark";
    host_.url = "https://orvenmark.example";
    host_.version = "1";
    static const clap_host_params_t params = {
        [](const clap_host_t*, clap_param_rescan_flags) {},
        [](const clap_host_t*, clap_id, clap_param_clear_flags) {},
        [](const clap_host_t* h) { ++of(h).flush_requests_; },
    };
    static const clap_host_state_t state = {
        [](const clap_host_t* h) {
            TestHost& host = of(h);
            ++host.dirty_marks_;
            // Off-thread marks are counted in both totals: three marks, one of them from a worker
            // thread, give 3 and 1.
            if (std::this_thread::get_id() != host.main_thread_) ++host.dirty_marks_off_main_;
        },
    };
    // The options decide on each query what the plug-in can see. Params and state are offered
    // whatever the options say, and an id that matches nothing gets null.
    host_.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
        const HostOptions& o = of(h).options_;
        if (id == nullptr) return nullptr;
        if (o.offers_thread_check && std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &thread_check;
        if (o.offers_latency && std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &latency;
        if (o.offers_timer_support && std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &timer_support;
        if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &params;
        if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &state;
        if (o.offers_gui && std::strcmp(id, CLAP_EXT_GUI) == 0) return &gui;
        return nullptr;
    };
    // The three requests are only counted. Nothing here restarts, processes or calls back in
    // answer, so a test does that itself, for instance with on_main_thread().
    host_.request_restart = [](const clap_host_t* h) { ++of(h).restart_requests_; };
    host_.request_process = [](const clap_host_t* h) { ++of(h).process_requests_; };
    host_.request_callback = [](const clap_host_t* h) { ++of(h).callback_requests_; };
}

std::map<clap_id, std::uint32_t> TestHost::timers() const {
    // The map is copied under the lock, so the caller can walk the result while the plug-in adds
    // or removes timers.
    const std::lock_guard lock(timers_mutex_);
    return timers_;
}

int PluginInstance::fire_timers(const TestHost& host) const {
    const auto* timer_support = extension<clap_plugin_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
    if (timer_support == nullptr || timer_support->on_timer == nullptr) return 0;
    int fired = 0;
    // Walks a copy and holds no lock during on_timer, so the callback may register or unregister
    // timers without a deadlock or a broken iterator. A timer registered during this pass waits
    // for the next call. Periods are not measured: each timer in the copy fires once.
    for (const auto& [id, period_ms] : host.timers()) {
        timer_support->on_timer(plugin_, id);
        ++fired;
    }
    return fired;
}

// The earlier value is kept so that scopes can nest: an inner scope ends by restoring true, and
// only the outermost one returns the thread to false.
AudioThreadScope::AudioThreadScope() : was_audio_(is_audio_thread) { is_audio_thread = true; }
AudioThreadScope::~AudioThreadScope() { is_audio_thread = was_audio_; }

// --- EventList -----------------------------------------------------------------

EventList::EventList() {
    // The callbacks reach the events through this address, which is why the list cannot be copied.
    list_.ctx = this;
    list_.size = [](const clap_input_events_t* l) {
        return static_cast<std::uint32_t>(static_cast<const EventList*>(l->ctx)->events_.size());
    };
    list_.get = [](const clap_input_events_t* l, std::uint32_t index) -> const clap_event_header_t* {
        const auto& events = static_cast<const EventList*>(l->ctx)->events_;
        if (index >= events.size()) return nullptr;
        return reinterpret_cast<const clap_event_header_t*>(events[index].data());
    };
}

void EventList::add(const clap_event_header_t& event) {
    // Rounds up to whole max_align_t elements, so the stored bytes are aligned for any event
    // structure. If that type has 32 bytes, a 40-byte event takes (40 + 31) / 32 = 2 elements.
    std::vector<std::max_align_t> storage((event.size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    // Reads `event.size` bytes from the header's address, so the argument must be the header
    // inside a complete event, not a copy of the header alone.
    std::memcpy(storage.data(), &event, event.size);
    events_.push_back(std::move(storage));
}

void EventList::note_on(std::uint32_t time, std::int16_t key, double velocity, std::int16_t channel) {
    clap_event_note_t e{};
    e.header = header(sizeof e, time, CLAP_EVENT_NOTE_ON);
    // In CLAP a note id of -1 means unspecified, so the plug-in has to match notes by port,
    // channel and key.
    e.note_id = -1;
    e.port_index = 0;
    e.channel = channel;
    e.key = key;
    e.velocity = velocity;
    add(e.header);
}

void EventList::note_off(std::uint32_t time, std::int16_t key, double velocity, std::int16_t channel) {
    clap_event_note_t e{};
    e.header = header(sizeof e, time, CLAP_EVENT_NOTE_OFF);
    e.note_id = -1;
    e.port_index = 0;
    e.channel = channel;
    e.key = key;
    e.velocity = velocity;
    add(e.header);
}

void EventList::note_choke(std::uint32_t time, std::int16_t key, std::int16_t channel) {
    clap_event_note_t e{};
    e.header = header(sizeof e, time, CLAP_EVENT_NOTE_CHOKE);
    e.note_id = -1;
    e.port_index = 0;
    e.channel = channel;
    e.key = key;
    e.velocity = 0.0;
    add(e.header);
}

void EventList::note_expression(std::uint32_t time, clap_note_expression expression, std::int16_t key, double value,
                                std::int16_t channel) {
    clap_event_note_expression_t e{};
    e.header = header(sizeof e, time, CLAP_EVENT_NOTE_EXPRESSION);
    e.expression_id = expression;
    e.note_id = -1;
    e.port_index = 0;
    e.channel = channel;
    e.key = key;
    e.value = value;
    add(e.header);
}

void EventList::midi(std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    clap_event_midi_t e{};
    e.header = header(sizeof e, time, CLAP_EVENT_MIDI);
    e.port_index = 0;
    e.data[0] = status;
    e.data[1] = data1;
    e.data[2] = data2;
    add(e.header);
}

void EventList::param(std::uint32_t time, clap_id id, double value, void* cookie) {
    clap_event_param_value_t e{};
    e.header = header(sizeof e, time, CLAP_EVENT_PARAM_VALUE);
    e.param_id = id;
    e.cookie = cookie;
    // With note, port, channel and key all at -1 the value addresses the parameter as a whole, not
    // a single voice.
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    add(e.header);
}

// --- PluginInstance ------------------------------------------------------------

std::unique_ptr<PluginInstance> PluginInstance::create(const clap_plugin_factory_t& factory, TestHost& host,
                                                       const char* plugin_id) {
    // The plug-in may keep the host pointer, so `host` must outlive the instance. Creation does
    // not initialise the plug-in: init() is the caller's next step.
    const clap_plugin_t* plugin = factory.create_plugin(&factory, host.clap(), plugin_id);
    if (plugin == nullptr) return nullptr;
    return std::unique_ptr<PluginInstance>(new PluginInstance(plugin));
}

PluginInstance::~PluginInstance() {
    // CLAP wants processing stopped before deactivation, and deactivation before destroy. The
    // flags skip the steps whose counterpart was never reached or was refused.
    if (processing_) stop_processing();
    if (active_) deactivate();
    plugin_->destroy(plugin_);
}

bool PluginInstance::init() { return plugin_->init(plugin_); }

bool PluginInstance::activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames) {
    outputs_.assign(output_channels_, std::vector<float>(max_frames, UNWRITTEN));
    // The assignment above replaces the channel buffers, so pointers from an earlier activation
    // are stale and are collected anew. A changed channel count also takes effect only here.
    output_pointers_.clear();
    for (auto& channel : outputs_) output_pointers_.push_back(channel.data());
    max_frames_ = max_frames;
    // A refusal leaves `active_` false, so the destructor will not deactivate a plug-in that never
    // became active.
    active_ = plugin_->activate(plugin_, sample_rate, min_frames, max_frames);
    return active_;
}

void PluginInstance::deactivate() {
    plugin_->deactivate(plugin_);
    active_ = false;
}

bool PluginInstance::start_processing() {
    const AudioThreadScope audio;
    processing_ = plugin_->start_processing(plugin_);
    return processing_;
}

void PluginInstance::stop_processing() {
    const AudioThreadScope audio;
    plugin_->stop_processing(plugin_);
    processing_ = false;
}

void PluginInstance::reset() {
    const AudioThreadScope audio;
    plugin_->reset(plugin_);
}

clap_process_status PluginInstance::process(std::uint32_t frames, const EventList& events,
                                            std::optional<TransportInfo> transport) {
    // The whole buffer is filled, not just this block's part. After a 64-frame block in 512-frame
    // buffers, samples 64 to 511 still hold the marker unless the plug-in wrote past its block.
    for (auto& channel : outputs_) std::fill(channel.begin(), channel.end(), UNWRITTEN);

    // The record is set up afresh for each block, so whatever the plug-in wrote into its latency
    // or constant mask does not carry over.
    output_buffer_.data32 = output_pointers_.data();
    output_buffer_.data64 = nullptr;
    output_buffer_.channel_count = static_cast<std::uint32_t>(output_pointers_.size());
    output_buffer_.latency = 0;
    output_buffer_.constant_mask = 0;

    clap_event_transport_t t{};
    if (transport) {
        t.header = header(sizeof t, 0, CLAP_EVENT_TRANSPORT);
        if (transport->tempo_bpm) {
            // The flag is what tells the plug-in that the tempo is valid. Without a tempo it stays
            // clear and the field stays 0.
            t.flags |= CLAP_TRANSPORT_HAS_TEMPO;
            t.tempo = *transport->tempo_bpm;
        }
        if (transport->is_playing) t.flags |= CLAP_TRANSPORT_IS_PLAYING;
        t.tsig_num = 4;
        t.tsig_denom = 4;
    }

    clap_process_t p{};
    p.steady_time = steady_time_;
    // Never more than the buffers hold: asking for 1024 frames after activating with 512 processes
    // 512. Before the first activation the maximum is 0.
    p.frames_count = std::min(frames, max_frames_);
    // A null transport tells the plug-in that the host is free-running, which differs from a
    // transport that is stopped.
    p.transport = transport ? &t : nullptr;
    p.audio_inputs = nullptr;
    p.audio_outputs = &output_buffer_;
    p.audio_inputs_count = 0;
    p.audio_outputs_count = 1;
    p.in_events = events.clap();
    p.out_events = recording_output();
    // Advances by the clamped count, after this block's start was stored in `p`. Two blocks of 256
    // see 0 and 256. Neither reset() nor a new activation sets it back.
    steady_time_ += p.frames_count;

    // Opened after the host's own preparation. The observer's calls sit directly around the
    // plug-in's, so what it measures leaves out the buffer filling above.
    const AudioThreadScope audio;
    if (observer_ != nullptr) observer_->before_process();
    const clap_process_status status = plugin_->process(plugin_, &p);
    if (observer_ != nullptr) observer_->after_process();
    return status;
}

// process() and flush() share this sink, so their events end up in one sequence until
// clear_output_events().
const clap_output_events_t* PluginInstance::recording_output() {
    recording_output_.ctx = this;
    recording_output_.try_push = [](const clap_output_events_t* list, const clap_event_header_t* e) {
        auto& self = *static_cast<PluginInstance*>(list->ctx);
        if (e == nullptr || e->space_id != CLAP_CORE_EVENT_SPACE_ID) return true;
        // Refuses instead of letting push_back grow the vector, which would allocate during
        // process(). Clearing the events keeps the capacity. Once full, it refuses core events of
        // every type, even those that would not be recorded.
        if (self.output_events_.size() >= self.output_events_.capacity()) return false;
        // The declared size is checked before the cast, so a short event is not read past its end.
        // Such an event is accepted but not recorded, like other core types.
        if (e->type == CLAP_EVENT_PARAM_VALUE && e->size >= sizeof(clap_event_param_value_t)) {
            const auto* v = reinterpret_cast<const clap_event_param_value_t*>(e);
            self.output_events_.push_back({e->type, v->param_id, v->value});
        } else if ((e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END) &&
                   e->size >= sizeof(clap_event_param_gesture_t)) {
            const auto* g = reinterpret_cast<const clap_event_param_gesture_t*>(e);
            self.output_events_.push_back({e->type, g->param_id, 0.0});
        }
        return true;
    };
    return &recording_output_;
}

const clap_plugin_params_t* PluginInstance::params() const {
    // Looked up again on each use. The parameter methods below rely on the plug-in offering this
    // extension.
    return extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
}

std::uint32_t PluginInstance::param_count() const { return params()->count(plugin_); }

std::optional<clap_param_info_t> PluginInstance::param_info(std::uint32_t index) const {
    clap_param_info_t info{};
    if (!params()->get_info(plugin_, index, &info)) return std::nullopt;
    return info;
}

std::optional<clap_param_info_t> PluginInstance::param_info_by_id(clap_id id) const {
    for (std::uint32_t i = 0; i < param_count(); ++i) {
        auto info = param_info(i);
        // An index whose info the plug-in refuses is skipped, and the search goes on with the next
        // one.
        if (info && info->id == id) return info;
    }
    return std::nullopt;
}

std::optional<double> PluginInstance::param_value(clap_id id) const {
    double value = 0.0;
    if (!params()->get_value(plugin_, id, &value)) return std::nullopt;
    return value;
}

std::optional<std::string> PluginInstance::value_to_text(clap_id id, double value, std::uint32_t capacity) const {
    // The filler is not a zero, so a terminator found later must have come from the plug-in. At
    // least one element is allocated even for capacity 0, while the plug-in is still told the real
    // capacity.
    std::vector<char> text(std::max<std::uint32_t>(capacity, 1), '\x7f');
    if (!params()->value_to_text(plugin_, id, value, text.data(), capacity)) return std::nullopt;
    // Checked before the string is built, since that reads up to a terminator. With capacity 4,
    // "12." passes, while "12.5" without its zero gives the marker text.
    if (std::find(text.begin(), text.end(), '\0') == text.end()) return std::string("<not terminated>");
    return std::string(text.data());
}

std::optional<double> PluginInstance::text_to_value(clap_id id, const char* text) const {
    double value = 0.0;
    if (!params()->text_to_value(plugin_, id, text, &value)) return std::nullopt;
    return value;
}

void PluginInstance::flush(const EventList& events) {
    // No audio scope is opened here. A test that flushes an active plug-in as the audio thread
    // must hold an AudioThreadScope itself.
    params()->flush(plugin_, events.clap(), recording_output());
}

std::optional<std::string> PluginInstance::save_state(std::size_t max_per_call) {
    const auto* state = extension<clap_plugin_state_t>(CLAP_EXT_STATE);
    OutStream out;
    out.max_per_call = max_per_call;
    clap_ostream_t stream{};
    stream.ctx = &out;
    stream.write = [](const clap_ostream_t* s, const void* buffer, std::uint64_t size) -> std::int64_t {
        auto& o = *static_cast<OutStream*>(s->ctx);
        // Short writes test whether the plug-in loops: with a limit of 3, saving 8 bytes takes
        // writes of 3, 3 and 2. A plug-in that ignores the returned count leaves a truncated blob.
        const std::size_t n = std::min<std::uint64_t>(size, o.max_per_call);
        o.data.append(static_cast<const char*>(buffer), n);
        return static_cast<std::int64_t>(n);
    };
    // Bytes written before a failed save are dropped.
    if (!state->save(plugin_, &stream)) return std::nullopt;
    return out.data;
}

bool PluginInstance::load_state(std::string_view blob, std::size_t max_per_call) {
    const auto* state = extension<clap_plugin_state_t>(CLAP_EXT_STATE);
    InStream in{blob, 0, max_per_call};
    const clap_istream_t stream{&in, read_in_stream};
    return state->load(plugin_, &stream);
}

bool PluginInstance::load_state_failing(std::string_view blob, std::size_t fail_after) {
    const auto* state = extension<clap_plugin_state_t>(CLAP_EXT_STATE);
    // The per-call limit is left open, so only `fail_after` cuts the reads. With a 100-byte blob
    // and `fail_after` 40, a 64-byte read delivers 40 and the next returns -1. A value beyond the
    // blob's length never fails: the reader just meets the end.
    InStream in{blob, 0, std::numeric_limits<std::size_t>::max(), fail_after};
    const clap_istream_t stream{&in, read_in_stream};
    return state->load(plugin_, &stream);
}

std::optional<std::uint32_t> PluginInstance::latency() const {
    const auto* latency = extension<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
    // Keeps a plug-in without the extension apart from one that reports a latency of 0.
    if (latency == nullptr) return std::nullopt;
    return latency->get(plugin_);
}

}  // namespace test_support
