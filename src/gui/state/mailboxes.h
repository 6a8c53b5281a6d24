// Where worker threads leave their results for the next editor frame. One
// set per plug-in instance, so two instances in one host never take each
// other's results; each box is an optional value behind its own mutex.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/state/tesselune_state.h"
#include "audio/state/wt_frame_set.h"
#include "lib/params/visual_settings.h"
#include "preset/host_snapshot.h"
#include "preset/load.h"

namespace gui {

// A writer replaces any waiting value; the reader takes it out.
template <class T>
class Mailbox {
public:
    void put(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        value_.reset();
    }
    std::optional<T> take() {
        std::lock_guard lock(mutex_);
        std::optional<T> out = std::move(value_);
        value_.reset();
        return out;
    }
    // Takes the value and runs `fn` on it with the box still locked, so a
    // worker posting meanwhile waits until the value has been dealt with.
    // False when the box was empty.
    template <class Fn>
    bool take_with(Fn&& fn) {
        std::lock_guard lock(mutex_);
        if (!value_) return false;
        T value = std::move(*value_);
        value_.reset();
        fn(value);
        return true;
    }
    bool has_value() const {
        std::lock_guard lock(mutex_);
        return value_.has_value();
    }

private:
    mutable std::mutex mutex_;
    std::optional<T> value_;
};

// A loaded preset held back because package content it names is missing.
// A preset just applied, with its metadata as the applying worker read it:
// the editor thread never parses a preset file itself.
struct AppliedPreset {
    std::filesystem::path path;
    preset::PresetMeta meta;

    bool operator==(const AppliedPreset&) const = default;
};

struct PendingMissingPreset {
    std::filesystem::path path;
    preset::PresetMeta meta;
    audio::state::TesseluneState engine;
    std::optional<params::VisualSettings> visual;
    std::optional<record::Value> liquid_lab;
    std::optional<preset::HostSnapshot> host;
    std::vector<preset::MissingContent> missing;
};

// The living tuning's save result: a status text and whether the scale
// folder must be scanned again.
struct VivaSaved {
    std::optional<std::string> status;
    bool rescan = false;
};

using MissingMarks = std::array<std::optional<std::string>, 4>;

// Band-limited tables a reload needs, built off the editor thread.
struct FrameSetBatch {
    std::uint64_t generation = 0;  // the reload they belong to
    std::vector<std::pair<std::size_t, std::unique_ptr<audio::state::WtFrameSet>>> slots;  // 4..7, ascending
    std::vector<std::pair<std::size_t, std::unique_ptr<audio::state::WtFrameSet>>> lfos;   // 0..2, ascending
};

// A recording finished off the editor thread: the MP4's path or why it
// failed, and the take to remember for the bounce note (with the duration
// its description gives, 0 when unreadable).
struct RecordingOutcome {
    std::optional<std::filesystem::path> mp4;
    std::string error;
    std::optional<std::pair<std::filesystem::path, double>> take;
};

struct Mailboxes {
    Mailbox<preset::HostSnapshot> preset_host_pending;  // "PRESET_HOST_PENDING"
    Mailbox<AppliedPreset> preset_loaded;                // "PRESET_LOADED"
    Mailbox<MissingMarks> preset_missing_marks;          // "PRESET_MISSING_MARKS"
    Mailbox<PendingMissingPreset> preset_missing_pending;  // "PRESET_MISSING_PENDING"
    Mailbox<std::filesystem::path> preset_just_saved;    // "PRESET_JUST_SAVED"
    // Why a preset save failed (quick save or the SAVE window): the toast,
    // and the preset stays marked unsaved.
    Mailbox<std::string> preset_save_failed;
    // Another worker's failure line (a photo, an import, a load), for the
    // next frame's toast; a newer one replaces it, as a newer toast would.
    Mailbox<std::string> failure;
    // Raised with each failure told, so that an idle window draws its toast.
    std::atomic<std::uint64_t> failures_told{0};
    Mailbox<std::filesystem::path> thumb_embedded;       // "THUMB_EMBEDDED"
    Mailbox<VivaSaved> viva_saved;                       // "VIVA_SAVED"
    // The start's package synchronisation has ended: what the window says
    // of it, if anything. The preset lists are read again after it.
    Mailbox<std::optional<std::string>> packages_synced;
    // Preset loads apply one at a time, whoever started them, and one
    // overtaken by a newer request before it began applies nothing: sound,
    // host values, title and marks then come from one preset.
    std::mutex preset_apply;
    std::atomic<std::uint64_t> latest_preset_load{0};
    // Import slots (bit slot - 4) whose dropped-WAV worker has ended, its
    // table stored and the revision moved (or failed).
    std::atomic<std::uint8_t> wt_imports_done{0};
    // Those that stored nothing, set before their done bit; bit 4 + n: LFO n's table import failed.
    std::atomic<std::uint8_t> wt_imports_failed{0};
    // Finished batches, oldest first; the frame sends the current one.
    std::mutex frame_sets_mutex;
    std::vector<FrameSetBatch> frame_sets;
    // Recordings finished since the last frame, in the order they ended.
    std::mutex recordings_mutex;
    std::vector<RecordingOutcome> recordings;
};

}  // namespace gui
