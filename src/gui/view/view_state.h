// What the view panel keeps between passes, what it is handed each pass,
// and the one seam through which its capture hooks reach photos and
// recordings.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "audio/dsp/gpu_data.h"
#include "audio/state/command_ring.h"
#include "cymatics/field_inputs.h"
#include "framework/param_setter.h"
#include "gui/painter.h"
#include "lib/params/tesselune_params.h"
#include "renderer/live_thread.h"

namespace gui {

class GuiState;

// A photo above the live size, handed to its worker.
struct PhotoRequest {
    std::shared_ptr<const std::vector<std::uint8_t>> live;  // the live frame, 512 x 512
    std::uint32_t photo_size = 512;
    std::uint32_t frames = 1;
    std::optional<renderer::SimState> sim_state;
    std::shared_ptr<const renderer::LivePost> inputs;  // scope points, camera, world, count, field, look
};

// Photo writing, its worker and the recorder, by the names the panel calls
// them with. The editor's own is `EditorCaptures` (gui/view/captures.h);
// `no_view_captures()` saves nothing.
class ViewCaptures {
public:
    virtual ~ViewCaptures() = default;
    virtual void save_snapshot_png(std::vector<std::uint8_t> image, std::uint32_t source, std::uint32_t wanted) = 0;
    virtual void start_photo_worker(PhotoRequest request) = 0;
    virtual void start_recording(GuiState& state, double now) = 0;
    virtual void stop_recording(GuiState& state) = 0;
    // The take's timeline records of a pass that posts, `t` seconds into the
    // take: its own inputs at its own time, whenever its picture comes.
    virtual void record_post(GuiState& state, const renderer::LivePost& post, double t) = 0;
    // A picture for the recorder, at `t`, the time its inputs were posted.
    // Never blocks; a picture that finds the recorder full is dropped.
    virtual void push_frame(GuiState& state, const renderer::LiveFrame& frame, double t) = 0;
    // The recording's start on the GUI clock while one runs.
    virtual std::optional<double> recording_since(const GuiState& state) const = 0;
    // Seconds into the running take at GUI time `now`: the sound captured
    // so far, or the GUI clock while no sound has come.
    virtual std::optional<double> take_time(const GuiState& state, double now) const = 0;
};

ViewCaptures& no_view_captures();

// The objects of the instance the panel uses.
struct ViewShared {
    framework::ParamSetter& setter;
    params::TesseluneParams& params;
    audio::dsp::GpuData& gpu;
    renderer::LiveRenderer& renderer;
    audio::state::MetaTuningQueue& ring;
    ViewCaptures& captures;
    // The standalone window's full-screen toggle; empty in the plug-in.
    std::function<void()> toggle_fullscreen;
};

// What the field's inputs were at the last post, to tell a change.
struct ViewPostKey {
    cymatics::FieldHostValues host;
    params::VisualSettings look;
    std::array<float, 4> camera{};  // yaw, pitch, zoom, roll
    bool lissajous = false;
    bool operator==(const ViewPostKey& o) const;
};

// The panel's values between passes, over every window of the instance.
struct ViewPanelState {
    std::unique_ptr<audio::dsp::ScopeBlock> scope_block;
    float scope_point_count = 1024.0f;
    cymatics::HeldField held;
    std::array<float, 2> level_hold{};
    std::optional<double> dial_reveal_start;
    bool reveal_once = false;
    std::uint32_t frame_counter = 0;
    // The last post and the post whose picture shows.
    std::uint64_t last_post = 0;
    std::uint64_t shown_post = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> shown_pixels;
    // The plate's turn in that picture (radians): the dial and the exciter
    // are drawn on it, not on a turn the thread has not drawn yet.
    std::optional<float> shown_theta;
    // A preset saved while no picture had come back yet.
    std::optional<std::filesystem::path> thumb_pending;
    // A photo above the live size waits for its captured state.
    bool photo_capture_posted = false;
    // The field moved at this GUI time; frames are asked for a while after.
    double moved_at = -1.0e9;
    std::optional<ViewPostKey> last_key;
    bool scatter_requested = false;
    // Where the canvas was laid out in the last pass.
    Rect canvas;
};

}  // namespace gui
