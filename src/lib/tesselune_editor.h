// The plug-in object's editor: made once per instance, right after the
// object, it holds the editor state and references to the objects the
// editor shares with the audio side, and draws into every window the host
// opens for the instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/dsp/engine.h"
#include "framework/editor.h"
#include "framework/param_setter.h"
#include "gui/shell/frame.h"
#include "lib/params/tesselune_params.h"
#include "midi_live/live_midi.h"

namespace gui {
class EmbeddedImagePrefetch;
class GuiState;
}

namespace lib {

class TesselunePlugin;

class TesseluneEditor final : public framework::Editor {
public:
    explicit TesseluneEditor(TesselunePlugin& plugin);
    ~TesseluneEditor() override;

    framework::WindowSize window_size() const override;
    void window_resized(framework::WindowSize size) override;
    void window_opening() override;
    void window_opened(gui::Context& context) override;
    void update(gui::Context& context) override;
    void window_closed() override;
    bool needs_pass() override;
    std::optional<framework::WindowSize> take_size_request() override;
    void open_failed(std::string why) override;
    void set_param_setter(framework::ParamSetter& setter) override { setter_ = &setter; }

    gui::GuiState& state() { return *state_; }
    // The objects every frame is handed, the live renderer among them.
    const gui::FrameShared& shared() const { return shared_; }

private:
    // The shared objects the editor reads and writes; they live as long as
    // the longest holder.
    gui::FrameShared shared_;
    std::shared_ptr<midi_live::SharedMidiHub> midi_hub_;
    // Without a host to tell (the standalone), values are set directly.
    framework::DirectParamSetter direct_setter_;
    framework::ParamSetter* setter_ = &direct_setter_;
    std::unique_ptr<gui::GuiState> state_;
    // Decodes the embedded images while the first window's context starts.
    std::unique_ptr<gui::EmbeddedImagePrefetch> image_prefetch_;
    // Every host parameter, for the live readings.
    std::vector<const framework::Param*> params_;
    // What moves without input (meters, the engine's published values, host
    // parameters, the whole-state revision, finished workers, the update
    // check) as the last pass saw it, and a scratch copy for the next look.
    std::vector<std::uint32_t> seen_live_;
    std::vector<std::uint32_t> live_now_;
    void read_live(std::vector<std::uint32_t>& out) const;
};

// The maker the deliverables hand the plug-in object.
std::unique_ptr<framework::Editor> make_tesselune_editor(TesselunePlugin& plugin);

}  // namespace lib
