// An editor frame driven headless: the frame's steps run inside a GUI pass
// of a context without a window, against a recording parameter setter and
// the command ring, under a temporary home.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gui/context.h"
#include "gui/shell/frame.h"
#include "gui/state/editor_home.h"
#include "support/recording_param_setter.h"
#include "support/recording_ring.h"
#include "support/wav_bytes.h"

namespace gui_test {

// Each rig builds its own parameters, queues, state and context, so two rigs in one test share
// nothing but process-wide globals. The temporary home is declared first and therefore exists
// before the state is built and until the state is gone.
struct FrameRig {
    EditorHome home;
    gui::FrameShared shared{std::make_shared<params::TesseluneParams>(),
                            std::make_shared<std::atomic<float>>(-100.0f),
                            std::make_shared<std::atomic<float>>(-100.0f),
                            std::make_shared<std::atomic<float>>(-100.0f),
                            std::make_shared<std::atomic<bool>>(false),
                            std::make_shared<audio::dsp::GpuData>(),
                            std::make_shared<audio::state::MetaTuningQueue>(),
                            std::make_shared<audio::dsp::FrameSetReturnQueue>(),
                            std::make_shared<params::EditorWindowState>()};
    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    test_support::RecordingParamSetter setter;
    gui::Context context;
    double time = 0.0;

    params::TesseluneParams& params() { return *shared.params; }

    // Overwrites the time and screen size of the given input; events, modifiers and files pass
    // through. The clock moves first, so a test that sets time to 1.5 gets a frame at about 1.517.
    gui::FullOutput frame(gui::RawInput input = {}) {
        time += 1.0 / 60.0;
        input.time_s = time;
        input.screen_size_points = {1180.0f, 760.0f};
        return context.run(input, [&](gui::Context& c) { gui::run_frame_steps(c, setter, *state, shared); });
    }
    void drop(const std::string& path) {
        gui::RawInput input;
        input.dropped_files = {path};
        frame(std::move(input));
    }
    // Empties the ring. Call it once before the step under test to discard older messages, then
    // again to see the new ones.
    std::vector<audio::state::MetaTuningMessage> sent() { return test_support::drain(*shared.ring); }
    // Presses and releases `key` with `m`, one frame each.
    void stroke(gui::Key key, gui::Modifiers m);
};

inline gui::RawInput key_input(gui::Key key, bool pressed, gui::Modifiers m) {
    gui::RawInput input;
    gui::InputEvent e;
    e.type = gui::InputEvent::Type::Key;
    e.key = key;
    e.pressed = pressed;
    e.modifiers = m;
    // The modifiers are stored with the event and with the whole input, so code reading either one
    // sees the same keys held.
    input.modifiers = m;
    input.events = {e};
    return input;
}

inline void FrameRig::stroke(gui::Key key, gui::Modifiers m) {
    frame(key_input(key, true, m));
    // The release carries no modifiers, so they do not stay held into the frames that follow.
    frame(key_input(key, false, {}));
}

// A mono 16-bit PCM WAV file of `samples` samples.
inline void write_wav(const std::filesystem::path& path, std::size_t samples) {
    std::filesystem::create_directories(path.parent_path());
    std::vector<std::int16_t> ramp(samples);
    // A sawtooth that repeats after 64 samples: sample 0 is -8192, sample 63 is 63 * 256 - 8192 =
    // 7936, and sample 64 starts again at -8192. The values stay well inside 16 bits.
    for (std::size_t i = 0; i < samples; ++i) ramp[i] = static_cast<std::int16_t>((i % 64) * 256 - 8192);
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // function returns.
    std::ofstream(path, std::ios::binary) << test_support::pcm16_wav(ramp);
}

}  // namespace gui_test
