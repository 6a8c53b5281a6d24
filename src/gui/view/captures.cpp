/*
 * Turns the view panel's capture calls into queued photo jobs and recording calls, lending them
 * the GPU data and mailboxes held here. Photo jobs run later on the queue's thread, while
 * recording calls run on the caller's thread against the GuiState passed in. A photo the queue
 * refuses is reported through the mailboxes, as the caller gets no result.
 */
#include "gui/view/captures.h"

#include "gui/state/gui_state.h"
#include "gui/view/recording.h"

namespace gui {

EditorCaptures::EditorCaptures(std::shared_ptr<audio::dsp::GpuData> gpu, std::shared_ptr<Mailboxes> boxes)
    : gpu_(std::move(gpu)), boxes_(std::move(boxes)), photos_(boxes_) {}

void EditorCaptures::save_snapshot_png(std::vector<std::uint8_t> image, std::uint32_t source, std::uint32_t wanted) {
    auto job = [image = std::move(image), source, wanted, boxes = boxes_]() mutable {
        write_snapshot_png(std::move(image), source, wanted, *boxes);
    };
    if (auto queued = photos_.push(std::move(job)); !queued) snapshot_failed(*boxes_, queued.error());
}

void EditorCaptures::start_photo_worker(PhotoRequest request) {
    // Capturing `this` holds because `photos_` is the last member: it is destroyed first and joins
    // its thread while `boxes_` still exists.
    auto job = [this, request = std::move(request)]() mutable {
        {
            // The inner block destroys the renderer before the request is emptied.
            renderer::GpuRenderer renderer;
            render_photo(renderer, request, *boxes_, &photos_.closing());
        }
        request = {};
    };
    if (auto queued = photos_.push(std::move(job)); !queued) snapshot_failed(*boxes_, queued.error());
}

void EditorCaptures::start_recording(GuiState& state, double now) { gui::start_recording(state, now, gpu_); }

void EditorCaptures::stop_recording(GuiState& state) { gui::stop_recording(state, *gpu_, before_finish); }

void EditorCaptures::record_post(GuiState& state, const renderer::LivePost& post, double t) {
    record_timeline(state, post, t);
}

void EditorCaptures::push_frame(GuiState& state, const renderer::LiveFrame& frame, double t) {
    record_frame(state, frame, t);
}

std::optional<double> EditorCaptures::recording_since(const GuiState& state) const {
    if (!state.recorder) return std::nullopt;
    return state.record_start;
}

std::optional<double> EditorCaptures::take_time(const GuiState& state, double now) const {
    return gui::take_time(state, now);
}

}  // namespace gui
