// View captures that say a recording runs since `since` and save nothing:
// the panel draws its recording marks without a recorder behind them.
#pragma once

#include <optional>

#include "gui/view/view_state.h"

namespace view_test {

struct RecordingCaptures final : gui::ViewCaptures {
    void save_snapshot_png(std::vector<std::uint8_t>, std::uint32_t, std::uint32_t) override {}
    void start_photo_worker(gui::PhotoRequest) override {}
    void start_recording(gui::GuiState&, double) override {}
    void stop_recording(gui::GuiState&) override {}
    void record_post(gui::GuiState&, const renderer::LivePost&, double) override {}
    void push_frame(gui::GuiState&, const renderer::LiveFrame&, double) override {}
    std::optional<double> recording_since(const gui::GuiState&) const override { return since; }
    std::optional<double> take_time(const gui::GuiState&, double now) const override { return now - since; }
    double since = 0.0;
};

}  // namespace view_test
