// RECORD on and off from the editor thread: file names, the take folder and
// its timeline, the engine's capture streams and the live recorder. Stop
// never waits for the encoder: a worker finishes the recording and a later
// frame reports it.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "audio/dsp/gpu_data.h"
#include "renderer/live_thread.h"

namespace gui {

class GuiState;

// `video_quality` 0, 1, 2 as the encoder's quality factor.
double video_quality_factor(std::uint8_t video_quality);

// Starts RECORD at GUI time `now`; nothing while a recording runs. A
// failure is one line on standard error and leaves RECORD off.
void start_recording(GuiState& state, double now, const std::shared_ptr<audio::dsp::GpuData>& gpu);

// Ends the capture and the timeline at once and hands the recorder to one
// of the instance's workers. `before_finish` runs on that worker first
// (tests slow it down with it).
void stop_recording(GuiState& state, audio::dsp::GpuData& gpu, const std::function<void()>& before_finish = {});

// Seconds into the running take at GUI time `now`, none without one: the
// sound the recorder has taken so far, so that a picture keeps to the sound
// it was drawn from however the audio thread keeps pace; the GUI clock
// until the first sound arrives.
std::optional<double> take_time(const GuiState& state, double now);

// The timeline records of a pass's post (a settings record when the look
// changed), `t` seconds after the start, or at the frame where a note began
// or ended since the last record. Records never go back in time.
void record_timeline(GuiState& state, const renderer::LivePost& post, double t);

// A picture for the recorder, `t` seconds after the start.
void record_frame(GuiState& state, const renderer::LiveFrame& frame, double t);

// Reports the recordings finished since the last frame: "RECORD salvato: "
// and the MP4 opened, or "RECORD fallito: " and why (and a toast); a take kept for a
// bounce becomes `last_take`. `reveal` false only at the instance's end.
void take_recording_outcomes(GuiState& state, bool reveal = true);

}  // namespace gui
