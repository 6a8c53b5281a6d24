// Developer switches the frame reads: the key log, the pinned test sound and
// the window resize of the standalone, the start-up actions (delay drawer,
// random preset, META demonstration) and the forced plate shape.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "audio/state/command_ring.h"
#include "framework/param_setter.h"
#include "gui/context.h"
#include "gui/state/gui_state.h"
#include "lib/params/tesselune_params.h"

namespace gui {

inline constexpr const char* KEY_LOG_PATH = "/tmp/tsl2_keys.log";

// Process-wide: the resize switch's frame counter and its one resize.
extern std::atomic<std::uint32_t> RESIZE_TICK;
extern std::atomic<bool> RESIZED;

// The key's name as the toolkit spells it ("A", "Comma", "ArrowLeft").
std::string_view key_name(Key key);

// One key log line, without the line end.
std::string key_log_line(const KeyEventRecord& event, bool qwerty_on, bool fixed_mode, bool text_focus);

// "TSL2_DEBUG_KEYS": every key event of this pass, one line each, appended
// to `path`. The file is opened per line without following a symbolic link
// and created readable by its owner only; failures skip the line.
void log_key_events(const Context& context, const std::filesystem::path& path, bool qwerty_on, bool fixed_mode,
                    bool text_focus);

// "TSL2_DEBUG_FUZZ" and "TSL2_DEBUG_RESIZE" (standalone only).
void debug_fuzz(Context& context, framework::ParamSetter& setter, params::TesseluneParams& params);
void debug_resize(Context& context);

// The delay-drawer switch, "TSL2_FORGE" and "TSL2_META_DEMO".
void developer_actions(Context& context, framework::ParamSetter& setter, GuiState& state,
                       params::TesseluneParams& params, audio::state::MetaTuningQueue& ring);

// "TSL2_SHAPE" and "TSL2_ROT", once per GUI context.
void shape_switches(Context& context, framework::ParamSetter& setter, params::TesseluneParams& params);

}  // namespace gui
