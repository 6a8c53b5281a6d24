// The editor state's construction and its texture caches.
#include "gui/state/gui_state.h"

#include <signal.h>

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "gui/state/takes_scan.h"
#include "midi_live/standalone_midi.h"
#include "paths/paths.h"
#include "ovp/sync.h"
#include "window/window.h"

namespace gui {

namespace {

// How long closing an editor waits for the openers it started.
constexpr std::chrono::milliseconds REVEAL_GRACE{2000};

// A switch counts as set only when it exists and holds valid UTF-8.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// u8 syntax: digits with an optional leading "+", at most 255.
std::optional<std::uint8_t> parse_u8(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

template <class T>
std::optional<T> parse_float(std::string_view s) {
    T value{};
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, value);
    if (ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

std::uint32_t drawer_of(std::string_view name) {
    using namespace drawer_bit;
    if (name == "osc") return OSC;
    if (name == "tuning") return TUNING;
    if (name == "mix") return MIX;
    if (name == "phase") return PHASE;
    if (name == "modosc") return MODOSC;
    if (name == "filter") return FILTER;
    if (name == "chorus") return CHORUS;
    if (name == "reverb") return REVERB;
    if (name == "delay" || name == "delay-clean") return DELAY;
    if (name == "tone") return TONE;
    if (name == "viva") return VIVA;
    return 0;
}

}  // namespace

std::optional<std::string> env_switch(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

OscConfig initial_osc_edit_config() {
    OscConfig c;
    c.enabled = false;
    c.gain = 0.5f;
    c.phase_target = audio::state::ChannelTarget::Left;
    c.cymatics_source = audio::state::CymaticsSource::None;
    c.follow = follow_engine::FollowConfig{};
    return c;
}

void apply_nexus_demo(OscSet& set) {
    using follow_engine::FollowConfig;
    using follow_engine::FollowMode;
    using follow_engine::MathOp;
    // Whole settings: nothing of what a preset stored stays beside them.
    set[1].follow = FollowConfig{FollowMode::Ratio, 0, MathOp::Add, 0.0, 3, 2, 0.0f};
    set[3].follow = FollowConfig{FollowMode::Bwe, 1, MathOp::Add, 0.0, 1, 1, 7.83f};
}

GuiState::GuiState() {
    // Once per instance, whether or not a window ever opens, and off the
    // thread that creates it: another process's run or a slow disk must not
    // hold up a host. Legacy scale folders move first, then the packages
    // synchronise; what the window should say comes back by mailbox.
    const auto sync = [boxes = mailboxes, stop = sync_stop] {
        const ovp::SyncReport report = ovp::sync_and_print(stop.get());
        boxes->packages_synced.put(ovp::sync_message(report));
        boxes->failures_told.fetch_add(1, std::memory_order_release);
    };
    try {
        packages_sync = std::thread(sync);
    } catch (const std::system_error&) {
        sync();  // no thread to be had: the wait is bounded all the same
    }

    prefs = prefs::load();
    window::FRAME_DIVIDER.store(1u + (prefs.render_half_rate ? 1u : 0u));
    if (auto name = midi_live::initial_input_override()) prefs.midi_input = *name;

    osc_edit.fill(initial_osc_edit_config());

    if (env_switch("TSL2_NEXUS_DEMO")) {
        nexus_demo = true;
        apply_nexus_demo(osc_edit);
    }
    if (auto v = env_switch("TSL2_RECORD")) record_stop_after = parse_float<float>(*v);
    if (auto v = env_switch("TSL2_SNAPSHOT")) photo_at = parse_float<double>(*v);
    if (auto v = env_switch("TSL2_VIEW")) view_lissajous = *v == "liss";
    if (auto v = env_switch("TSL2_TAB")) {
        options_open = *v == "opzioni";
        save_open = *v == "salva";
        if (*v == "lib") right_tab = 1;
        if (*v == "mod") right_tab = 2;
        if (*v == "fx") right_tab = 3;
        if (*v == "tab") right_tab = 4;
    }
    if (auto v = env_switch("TSL2_TOUR")) {
        tour_mode = 0;
        const auto n = parse_u8(*v);
        tour_step = n ? std::min<std::uint8_t>(*n, 4) : 0;
    }
    if (auto v = env_switch("TSL2_DRAWER")) drawer_force = drawer_of(*v);
    if (env_switch("TSL2_QWERTY")) qwerty_on = true;
    if (env_switch("TSL2_COMPACT")) plate_only = true;
    if (auto v = env_switch("TSL2_MODTAB")) mod_subtab = parse_u8(*v).value_or(0);
}

GuiState::~GuiState() {
    // The workers report into this instance's mailboxes; none outlives it.
    // An open file dialog is closed rather than waited for.
    end_dialog();
    // The thumbnail worker holds the library jobs only between pictures.
    library_jobs.reset();
    join_workers();
}

void GuiState::join_workers() {
    sync_stop->store(true, std::memory_order_relaxed);
    if (packages_sync.joinable()) packages_sync.join();
    if (takes_scan) takes_scan->stop.store(true, std::memory_order_relaxed);
    workers.join_all();
    // The openers this editor started (a finished recording's video, a
    // folder) end within moments; one that holds a file manager open is not
    // waited for.
    (void)paths::wait_for_reveals(REVEAL_GRACE);
}

void GuiState::take_packages_synced() {
    auto synced = mailboxes->packages_synced.take();
    if (!synced) return;
    if (*synced) toast_request = std::move(**synced);
    packages_synced = true;
    // The synchronisation may have installed or removed presets.
    preset_tree_cache.reset();
    preset_category_cache.reset();
}

void GuiState::end_dialog() {
    // -1 stays behind so a dialog a worker is just starting ends too; the
    // worker kills what outlives the grace.
    if (const int pid = dialog_child->exchange(-1); pid > 0) ::kill(-pid, SIGTERM);
}

void GuiState::reset_texture_caches() {
    view_texture = {};
    tex_knob_strip = {};
    tex_knob_strip_mb = {};
    tex_brushed_metal = {};
    tex_border = {};
    tex_border_lissajous = {};
    tex_screws.clear();
    tex_brand_symbol = {};
    tex_brand_wordmark = {};
    thumb_cache.clear();
}

}  // namespace gui
