// The editor's frame driver: everything that happens once per GUI pass
// before and around the visible layout, in a fixed order.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "audio/dsp/engine.h"
#include "audio/dsp/gpu_data.h"
#include "audio/state/command_ring.h"
#include "framework/param_setter.h"
#include "gui/state/gui_state.h"
#include "gui/state/wav_import.h"
#include "gui/view/view_state.h"
#include "lib/params/tesselune_params.h"
#include "preset/host_snapshot.h"
#include "renderer/live_thread.h"

namespace gui {

class Context;

// The objects the plug-in hands its editor, shared with the audio side.
struct FrameShared {
    std::shared_ptr<params::TesseluneParams> params;
    std::shared_ptr<std::atomic<float>> meter_left;
    std::shared_ptr<std::atomic<float>> meter_right;
    std::shared_ptr<std::atomic<float>> meter_visual;
    std::shared_ptr<std::atomic<bool>> has_audio_input;
    std::shared_ptr<audio::dsp::GpuData> gpu_data;
    std::shared_ptr<audio::state::MetaTuningQueue> ring;
    std::shared_ptr<audio::dsp::FrameSetReturnQueue> frame_set_returns;
    std::shared_ptr<params::EditorWindowState> window_state;
    // Starts its thread and GPU state only when the view panel first draws.
    std::shared_ptr<renderer::LiveRenderer> renderer = std::make_shared<renderer::LiveRenderer>();
    // Photos and recordings of the view panel; none saves nothing.
    std::shared_ptr<ViewCaptures> view_captures{};
};

// One pass: the frame's steps, then the main layout.
void render(Context& context, framework::ParamSetter& setter, GuiState& state, const FrameShared& shared);

// The frame's steps that need no layout, the missing-content dialog last,
// for a GUI pass in progress.
// `pointer_held` is whether any pointer button is down.
void run_frame_steps(Context& context, framework::ParamSetter& setter, GuiState& state, const FrameShared& shared);

// Writes a preset's host-side settings to the host parameters, one gesture
// each, in the fixed order; the camera goes into the editor state.
void write_host_snapshot(framework::ParamSetter& setter, params::TesseluneParams& params, GuiState& state,
                         const preset::HostSnapshot& snapshot);


}  // namespace gui
