// Everything the host sees of the instrument's settings: 187 automatable
// parameters in a fixed order, three persisted records and a revision counter.
// The top-level parameters and their table are in param_groups.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio/state/tesselune_state.h"
#include "framework/param.h"
#include "framework/state_blob.h"
#include "lib/params/choices.h"
#include "lib/params/osc_quick_params.h"
#include "lib/params/param_groups.h"
#include "lib/params/visual_settings.h"

namespace params {

// A record behind a reader-writer lock; never taken on the audio thread.
// Every write is counted, so a change of the saved state can be noticed.
template <class T>
class Locked {
public:
    T read() const {
        std::shared_lock lock(mutex_);
        return value_;
    }
    template <class Fn>
    auto with_read(Fn&& fn) const {
        std::shared_lock lock(mutex_);
        return fn(value_);
    }
    void replace(T value) {
        std::unique_lock lock(mutex_);
        value_ = std::move(value);
        writes_.fetch_add(1, std::memory_order_acq_rel);
    }
    template <class Fn>
    auto with_write(Fn&& fn) {
        std::unique_lock lock(mutex_);
        writes_.fetch_add(1, std::memory_order_acq_rel);
        return fn(value_);
    }
    // A write that only follows what the host already holds (its own
    // parameters' values): not counted, as the host needs no word of it.
    template <class Fn>
    auto with_write_following_host(Fn&& fn) {
        std::unique_lock lock(mutex_);
        return fn(value_);
    }
    std::uint64_t writes() const { return writes_.load(std::memory_order_acquire); }

private:
    mutable std::shared_mutex mutex_;
    T value_{};
    std::atomic<std::uint64_t> writes_{0};
};

// The editor window's size, persisted as "editor-state"; one atomic cell.
class EditorWindowState {
public:
    static constexpr std::uint32_t DEFAULT_WIDTH = 1180;
    static constexpr std::uint32_t DEFAULT_HEIGHT = 760;
    // The largest side a window can have; a restored size outside 1 to this
    // is refused and the size stays as it was.
    static constexpr std::uint32_t MAX_SIDE = 32767;

    std::uint32_t width() const { return static_cast<std::uint32_t>(size_.load() >> 32); }
    std::uint32_t height() const { return static_cast<std::uint32_t>(size_.load()); }
    void set_size(std::uint32_t width, std::uint32_t height) {
        size_.store((static_cast<std::uint64_t>(width) << 32) | height);
    }
    // The editor asks its window for this size (the resize corner): it is
    // the size from now on, and the window host applies it once it takes it.
    void request_size(std::uint32_t width, std::uint32_t height) {
        set_size(width, height);
        requested_.store(true);
    }
    // Whether a request waits since the last call; the size is `width()`
    // by `height()`.
    bool take_size_request() { return requested_.exchange(false); }

    // Whether an editor window is open now; never persisted. The block
    // processing runs the meters only while it is.
    bool is_open() const { return open_.load(std::memory_order_relaxed); }
    void set_open(bool open) { open_.store(open, std::memory_order_relaxed); }

    std::string to_json() const;  // {"size":[w,h]}
    // "size" is required, other keys ignored; a failure (a side of 0 or above
    // MAX_SIDE too) leaves the size as it was.
    record::Status restore(std::string_view json);

private:
    std::atomic<std::uint64_t> size_{(static_cast<std::uint64_t>(DEFAULT_WIDTH) << 32) | DEFAULT_HEIGHT};
    std::atomic<bool> open_{false};
    std::atomic<bool> requested_{false};
};

inline constexpr std::string_view EDITOR_STATE_KEY = "editor-state";
inline constexpr std::string_view PLUGIN_STATE_KEY = "plugin-state";
inline constexpr std::string_view VISUAL_SETTINGS_KEY = "visual-settings";

using framework::PersistedFields;

class TesseluneParams final : public TopLevelParams, public framework::Persistable {
public:
    TesseluneParams();
    TesseluneParams(const TesseluneParams&) = delete;
    TesseluneParams& operator=(const TesseluneParams&) = delete;

    // All 187 parameters in host order: the oscillator groups first, then
    // the top-level ones. Allocates; never on the audio thread.
    std::vector<ParamEntry> param_map() override;

    // The three persisted records as compact JSON texts, by key.
    PersistedFields serialize_fields() const override;
    // Restores each entry that parses; an entry that fails is skipped and
    // its record keeps its value. Unknown keys are ignored.
    void deserialize_fields(const PersistedFields& fields) override;

    std::array<OscQuickParams, 4> osc;

    std::shared_ptr<EditorWindowState> editor_state = std::make_shared<EditorWindowState>();
    Locked<audio::state::TesseluneState> state;
    std::atomic<std::uint64_t> state_revision{0};  // bumped by whoever replaces `state` as a whole
    Locked<VisualSettings> visual_settings;

private:
    template <std::size_t... I>
    TesseluneParams(const std::vector<TopLevelRow>& rows, std::index_sequence<I...>);
};

}  // namespace params
