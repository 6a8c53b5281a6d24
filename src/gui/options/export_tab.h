// The Options window's EXPORT page: photo and video sizes, frame rate and
// quality of bounces, whether a recording keeps its take, the takes list
// with its BOUNCE and two-click delete, and the buttons that open the
// instrument's folders.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/options/options.h"
#include "gui/state/gui_state.h"
#include "gui/state/takes_scan.h"
#include "renderer/gpu_state.h"

namespace gui {

class Context;

// What the page makes of the live GPU: the largest texture side (none while
// the renderer has no state) and whether integrated-GPU warnings show.
struct ExportGpu {
    std::uint32_t texture_limit = 4294967295u;
    bool integrated_warning = false;
};
ExportGpu export_gpu(const std::optional<renderer::AdapterSummary>& facts);

// "≈{} Mbps at {}px" for the video size (never below 512) and quality.
std::string bitrate_estimate_text(std::uint8_t video_quality, std::uint32_t video_size);

// The pace a bounce has measured so far; none until it knows one.
std::optional<GuiState::BouncePace> measured_pace(const ::bounce::BounceJob& job);
// The video section's bounce time: the pace this machine measured (the
// running bounce's, else the last one's), or that it is not known yet.
std::string bounce_time_text(const std::optional<GuiState::BouncePace>& pace);

// A take folder's seconds stamp: the name before its extension, after its
// last "_", with trailing ".take" cut; 0 when that is not a decimal number.
std::uint64_t take_stamp(const std::filesystem::path& folder);

// A take description is a few hundred bytes; the list reads one no larger
// than this, and shows a larger one with a duration of 0.
inline constexpr std::uint64_t TAKE_ROW_MAX_BYTES = 16u << 10;
// The takes in `folder`, newest name first, labelled "{age} · {seconds} s".
// A set `stop` ends the scan within one description (the rows so far).
std::vector<TakeRow> scan_takes(const std::filesystem::path& folder, std::uint64_t unix_now,
                                const std::atomic<bool>* stop = nullptr);

inline constexpr double TAKES_RESCAN_S = 2.5;

// The rows to show this frame (`GuiState::export_listing`): a scan starts
// when the last is TAKES_RESCAN_S old, and the rows shown stay until its
// result arrives. Asks for repaints while a scan runs.
const std::vector<TakeRow>& take_rows(Context& context, GuiState& state);
inline constexpr double DELETE_ARMED_S = 4.0;

// The armed delete ends with Escape or after 4 s.
bool delete_arming_expired(double armed_at, double now, bool escape);

// The page, inside the Options window's scroll area.
void render_export_tab(Context& context, GuiState& state, const OptionsEnv& env);

}  // namespace gui
