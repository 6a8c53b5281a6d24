// A small plug-in on the framework, built as test_plugin.clap: parameters of
// every kind, one persisted field, a latency that follows the sample rate,
// and an output that shows which notes sound at each sample.
//
// Output: left = "gain" x held notes, right = held notes. "gain" is read
// once per block, like the instrument reads its parameters; "detune" glides
// over 1 ms, one smoother step per sample.
#include <clap/entry.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "framework/clap_adapter.h"
#include "framework/param_setter.h"
#include "support/test_plugin_probe.h"

namespace {

using framework::NoteEvent;
using framework::Param;
using framework::ParamKind;
using framework::Range;

// Fills a parameter definition from its arguments; the trailing ones may be left out, which gives
// an empty unit, an empty formatter and default smoothing.
Param::Definition definition(ParamKind kind, std::string name, Range range, float default_plain, std::string unit = {},
                 framework::Formatter formatter = {}, framework::Smoothing smoothing = {}) {
    Param::Definition s;
    s.kind = kind;
    s.name = std::move(name);
    s.range = range;
    s.default_plain = default_plain;
    s.unit = std::move(unit);
    s.formatter = std::move(formatter);
    s.smoothing = smoothing;
    // Every Choice parameter gets these same three names, so its range has to be Range::choice(3),
    // as "shape" has; a choice of another size needs its own list.
    if (kind == ParamKind::Choice) s.choices = {"Sine", "Saw", "Square"};
    return s;
}

// Events kept for the probe; more are counted in the block but not kept.
constexpr std::size_t EVENT_LOG_CAPACITY = 8192;

// An editor without a window: it only holds the setter the framework gives.
class ProbeEditor final : public framework::Editor {
public:
    framework::WindowSize window_size() const override { return {100, 100}; }
    void window_resized(framework::WindowSize) override {}
    void window_opened(gui::Context&) override {}
    void update(gui::Context&) override {}
    void window_closed() override {}
    // Keeps a pointer, not ownership. Until the framework calls this, setter_ stays null and
    // editor_writes() returns false.
    void set_param_setter(framework::ParamSetter& setter) override { setter_ = &setter; }
    framework::ParamSetter* setter_ = nullptr;
};

// The framework drives the plug-in side while a test reads the probe side of the same object. Call
// counters are atomic and can be read at any time; the log, the last block and the held notes are
// plain members, so reading them during a block would be a data race.
class TestPlugin final : public framework::Plugin, public test_support::TestPluginProbe {
public:
    Param gain{definition(ParamKind::Float, "Gain", Range::linear(0.0f, 2.0f), 1.0f, "", framework::text::decimals(2))};
    Param cutoff{definition(ParamKind::Float, "Cutoff", Range::skewed(20.0f, 20000.0f, 0.25f), 1000.0f, " Hz",
                      framework::text::decimals(1))};
    Param voices{definition(ParamKind::Integer, "Voices", Range::integer(1, 16), 8.0f)};
    Param shape{definition(ParamKind::Choice, "Shape", Range::choice(3), 1.0f)};
    Param enabled{definition(ParamKind::Switch, "Enabled", Range::on_off(), 1.0f)};
    // The one parameter given a smoothing; 1 ms at 48000 Hz is 48 samples of glide.
    Param detune{definition(ParamKind::Float, "Detune", Range::linear(-1.0f, 1.0f), 0.0f, " st", {},
                      {framework::SmoothingStyle::Linear, 1.0f})};

    // The whole event log is allocated here, so apply() only writes into existing slots on the
    // audio thread.
    TestPlugin() { event_log_ = std::make_unique<test_support::ProbeEvent[]>(EVENT_LOG_CAPACITY); }

    // The entries point at members of this object, so they hold only while the instance lives.
    // Note that detune's id is "detune_2", unlike its member name.
    std::vector<framework::ParamEntry> param_map() override {
        return {
            {"gain", &gain, ""},       {"cutoff", &cutoff, ""},   {"voices", &voices, ""},
            {"shape", &shape, ""},     {"enabled", &enabled, ""}, {"detune_2", &detune, "Osc 2"},
        };
    }
    framework::PersistedFields serialize_fields() const override { return {{"memo", memo_}}; }
    // Without a "memo" entry the current memo stays as it is, and other fields are ignored.
    void deserialize_fields(const framework::PersistedFields& fields) override {
        if (auto it = fields.find("memo"); it != fields.end()) memo_ = it->second;
    }

    bool initialize(const framework::AudioLayout& layout, const framework::BufferConfig& config,
                    framework::InitContext& context) override {
        // Counted before the sample rate is checked, so a refused call counts too.
        initialize_calls_.fetch_add(1, std::memory_order_relaxed);
        if (config.sample_rate < 1000.0f) return false;
        // One millisecond in whole samples, cut off rather than rounded: 48000 Hz gives 48, 44100
        // Hz gives 44. The check above keeps it at 1 or more.
        context.set_latency_samples(static_cast<std::uint32_t>(config.sample_rate / 1000.0f));
        layout_ = layout;
        config_ = config;
        // Block numbers start again at 0, but the event log is not emptied: events of an earlier
        // activation stay in it with their old numbers until clear_events().
        block_index_ = 0;
        return true;
    }

    // The flags and their count are cleared together, since apply() relies on them agreeing. The
    // event log and block numbers are left alone.
    void reset() override {
        held_.fill(false);
        held_count_ = 0;
        reset_calls_.fetch_add(1, std::memory_order_relaxed);
    }

    // Audio thread: no allocation, no lock.
    framework::ProcessStatus process(std::span<float* const> outputs, std::uint32_t frames,
                                     const framework::ProcessContext& context) override {
        const float g = gain.plain();
        // Index of the next event to apply. It moves forward only, so events must come sorted by
        // timing: one whose timing has already passed holds back all those after it until the loop
        // below the samples.
        std::size_t next = 0;
        // Events due at a sample are applied before it is written, so a note-on with timing 5 is
        // already heard in sample 5.
        for (std::uint32_t s = 0; s < frames; ++s) {
            while (next < context.events.size() && context.events[next].timing == s) apply(context.events[next++]);
            detune_smoothed_ = detune.next_smoothed();
            const auto held = static_cast<float>(held_count_);
            // The size checks allow for no output or a single one. With gain 0.5 and three held
            // notes, left is 1.5 and right is 3.
            if (outputs.size() > 0) outputs[0][s] = g * held;
            if (outputs.size() > 1) outputs[1][s] = held;
        }
        // Events the contract says cannot be here are kept too, so a test sees them.
        while (next < context.events.size()) apply(context.events[next++]);

        test_support::ProbeBlock block;
        block.frames = frames;
        block.channels = static_cast<std::uint32_t>(outputs.size());
        // Counts everything handed in, including events the full log dropped.
        block.events = static_cast<std::uint32_t>(context.events.size());
        block.tempo_bpm = context.tempo_bpm;
        block.is_playing = context.is_playing;
        block.mode = context.process_mode;
        // The acquire pairs with the release in state_restored().
        block.restores_seen = restores_handed_.load(std::memory_order_acquire);
        block.gain_seen = g;
        block.detune_smoothed = detune_smoothed_;
        last_block_ = block;
        // Raised only after the block's events are logged, so they carry this block's number.
        // blocks_ below runs on across activations, while this index restarts.
        ++block_index_;
        blocks_.fetch_add(1, std::memory_order_relaxed);
        return framework::ProcessStatus::Normal;
    }

    // The restored values reach the audio path through one atomic counter;
    // nothing waits on the audio thread.
    void state_restored(const framework::AudioLayout&, const framework::BufferConfig&,
                        framework::HostRequests& host) override {
        restore_calls_.fetch_add(1, std::memory_order_relaxed);
        restores_handed_.fetch_add(1, std::memory_order_release);
        // Reads memo_ as it stands, so the restored fields must be in place before this hook runs.
        if (memo_ == "restart") host.request_restart();
    }

    const void* extension(std::string_view id) override {
        // Hands out the handle rather than this: the probe is a second base class, and a void
        // pointer to the whole object cast to TestPluginProbe would have the wrong address.
        return id == test_support::TEST_PROBE_EXTENSION ? &handle_ : nullptr;
    }
    std::unique_ptr<framework::Editor> editor() override {
        auto made = std::make_unique<ProbeEditor>();
        // The raw pointer is taken before ownership leaves with the return; a later call replaces
        // it with the newer editor.
        editor_ = made.get();
        return made;
    }
    bool editor_writes(std::uint32_t gestures) override {
        if (editor_ == nullptr || editor_->setter_ == nullptr) return false;
        for (std::uint32_t i = 0; i < gestures; ++i) {
            editor_->setter_->set_with_gesture(gain, static_cast<float>(i % 100) / 100.0f);
        }
        return true;
    }

    // --- probe ---
    std::vector<test_support::ProbeEvent> events() const override {
        return {event_log_.get(), event_log_.get() + logged_};
    }
    // Only the count goes back to 0; old slots are overwritten by later events.
    void clear_events() override { logged_ = 0; }
    std::optional<test_support::ProbeBlock> last_block() const override { return last_block_; }
    std::uint32_t blocks() const override { return blocks_.load(std::memory_order_relaxed); }
    std::optional<framework::BufferConfig> last_config() const override { return config_; }
    std::optional<framework::AudioLayout> last_layout() const override { return layout_; }
    std::uint32_t initialize_calls() const override { return initialize_calls_.load(std::memory_order_relaxed); }
    std::uint32_t reset_calls() const override { return reset_calls_.load(std::memory_order_relaxed); }
    std::uint32_t restore_calls() const override { return restore_calls_.load(std::memory_order_relaxed); }
    std::string memo() const override { return memo_; }
    void set_memo(std::string memo) override { memo_ = std::move(memo); }

private:
    void apply(const NoteEvent& e) {
        // Logging comes first, so events that change no note are kept too.
        if (logged_ < EVENT_LOG_CAPACITY) event_log_[logged_++] = {block_index_, e};
        if (e.number >= held_.size()) return;
        // A repeated note-on or a stray note-off changes nothing: two note-ons for 60 and one
        // note-off leave the count where it began.
        const bool was_held = held_[e.number];
        if (e.kind == NoteEvent::Kind::NoteOn && !was_held) {
            held_[e.number] = true;
            ++held_count_;
        } else if (e.kind == NoteEvent::Kind::NoteOff && was_held) {
            held_[e.number] = false;
            --held_count_;
        }
    }

    test_support::TestProbeHandle handle_{this};
    std::string memo_;  // main thread
    ProbeEditor* editor_ = nullptr;  // the framework owns it, for as long as the instance

    std::optional<framework::AudioLayout> layout_;
    std::optional<framework::BufferConfig> config_;
    std::atomic<std::uint32_t> initialize_calls_{0};
    std::atomic<std::uint32_t> reset_calls_{0};
    std::atomic<std::uint32_t> restore_calls_{0};
    std::atomic<std::uint32_t> restores_handed_{0};
    std::atomic<std::uint32_t> blocks_{0};

    // Audio thread.
    std::array<bool, 128> held_{};
    // Equals the number of true entries in held_.
    std::uint32_t held_count_ = 0;
    float detune_smoothed_ = 0.0f;
    std::uint32_t block_index_ = 0;
    std::unique_ptr<test_support::ProbeEvent[]> event_log_;
    std::size_t logged_ = 0;
    std::optional<test_support::ProbeBlock> last_block_;
};

framework::PluginDescriptor descriptor() {
    framework::PluginDescriptor d;
    d.id = "org.orvenmark.adapter-test";
    d.name = "Adapter Test";
    d.vendor = "Orvenmark";
    d.url = "https://orvenmark.example/adapter-test";
    d.manual_url = "https://orvenmark.example/adapter-test/manual";
    d.support_url = "https://orvenmark.example/support";
    d.version = "0.3.1t";
    d.description = "Shows what the framework hands a plug-in";
    d.features = {"instrument", "synthesizer", "stereo"};
    d.layout = {0, 2};
    d.accepts_notes = true;
    return d;
}

const framework::ClapFactory& factory() {
    // Built on the first call and kept until the program ends; the lambda makes a fresh TestPlugin
    // each time it runs.
    static const framework::ClapFactory f(descriptor(), [] { return std::make_unique<TestPlugin>(); });
    return f;
}

bool entry_init(const char*) { return true; }
void entry_deinit() {}
const void* entry_get_factory(const char* id) { return factory().get(id); }

}  // namespace

extern "C" {

// A const at namespace scope has internal linkage in C++ by default; the extern declaration in
// clap/entry.h makes this symbol visible to hosts, which look it up by name.
const clap_plugin_entry_t clap_entry = {
    framework::CLAP_REPORTED_VERSION,
    entry_init,
    entry_deinit,
    entry_get_factory,
};
}
