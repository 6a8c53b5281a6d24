#include "gui/view/captures.h"

#include <cstdio>

#include "gui/state/gui_state.h"
#include "gui/view/recording.h"

namespace gui {

namespace {

void snapshot_refused(const std::string& why) {
    std::fprintf(stderr, "Snapshot failed: %s\n", why.c_str());
    std::fflush(stderr);
}

}  // namespace

EditorCaptures::EditorCaptures(std::shared_ptr<audio::dsp::GpuData> gpu) : gpu_(std::move(gpu)) {}

void EditorCaptures::save_snapshot_png(std::vector<std::uint8_t> image, std::uint32_t source, std::uint32_t wanted) {
    auto job = [image = std::move(image), source, wanted]() mutable {
        write_snapshot_png(std::move(image), source, wanted);
    };
    if (auto queued = photos_.push(std::move(job)); !queued) snapshot_refused(queued.error());
}

void EditorCaptures::start_photo_worker(PhotoRequest request) {
    auto job = [this, request = std::move(request)]() mutable {
        {
            renderer::GpuRenderer renderer;
            render_photo(renderer, request, &photos_.closing());
        }
        request = {};
    };
    if (auto queued = photos_.push(std::move(job)); !queued) snapshot_refused(queued.error());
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
