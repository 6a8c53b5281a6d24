// The editor's photos and recordings behind the view panel's capture seam.
#pragma once

#include <functional>
#include <memory>

#include "audio/dsp/gpu_data.h"
#include "gui/view/photos.h"
#include "gui/view/view_state.h"

namespace gui {

class EditorCaptures final : public ViewCaptures {
public:
    // A photo's failure is told through `boxes`, the editor's mailboxes.
    EditorCaptures(std::shared_ptr<audio::dsp::GpuData> gpu, std::shared_ptr<Mailboxes> boxes);
    // Drops the photos still waiting and stops the one rendering (a
    // "Snapshot failed" report each); a photo being written is finished.
    ~EditorCaptures() override = default;

    void save_snapshot_png(std::vector<std::uint8_t> image, std::uint32_t source, std::uint32_t wanted) override;
    void start_photo_worker(PhotoRequest request) override;
    void start_recording(GuiState& state, double now) override;
    void stop_recording(GuiState& state) override;
    void record_post(GuiState& state, const renderer::LivePost& post, double t) override;
    void push_frame(GuiState& state, const renderer::LiveFrame& frame, double t) override;
    std::optional<double> recording_since(const GuiState& state) const override;
    std::optional<double> take_time(const GuiState& state, double now) const override;

    // Tests: waits until every queued photo is written.
    void wait_for_photos() { photos_.wait_idle(); }
    // Tests: runs on the finishing worker before the recorder finishes.
    std::function<void()> before_finish;

private:
    std::shared_ptr<audio::dsp::GpuData> gpu_;
    std::shared_ptr<Mailboxes> boxes_;
    PhotoQueue photos_;
};

}  // namespace gui
