#include "gui/view/captures.h"

#include <cstdio>

#include "gui/state/gui_state.h"
#include "gui/view/recording.h"

namespace gui {

EditorCaptures::EditorCaptures(std::shared_ptr<audio::dsp::GpuData> gpu) : gpu_(std::move(gpu)) {}

void EditorCaptures::save_snapshot_png(std::vector<std::uint8_t> image, std::uint32_t source, std::uint32_t wanted) {
    auto job = [image = std::move(image), source, wanted]() mutable {
        write_snapshot_png(std::move(image), source, wanted);
    };
    if (!photos_.push(std::move(job))) std::fprintf(stderr, "Snapshot failed: no thread for the photo\n");
}

void EditorCaptures::start_photo_worker(PhotoRequest request) {
    auto job = [request = std::move(request)]() mutable {
        {
            renderer::GpuRenderer renderer;
            render_photo(renderer, request);
        }
        request = {};
    };
    if (!photos_.push(std::move(job))) std::fprintf(stderr, "Snapshot failed: no thread for the photo\n");
}

void EditorCaptures::start_recording(GuiState& state, double now) { gui::start_recording(state, now, gpu_); }

void EditorCaptures::stop_recording(GuiState& state) { gui::stop_recording(state, *gpu_, before_finish); }

void EditorCaptures::push_frame(GuiState& state, const renderer::LiveFrame& frame, double t) {
    record_frame(state, frame, t);
}

std::optional<double> EditorCaptures::recording_since(const GuiState& state) const {
    if (!state.recorder) return std::nullopt;
    return state.record_start;
}

}  // namespace gui
