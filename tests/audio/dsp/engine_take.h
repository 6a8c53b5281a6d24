// Frames rendered by an engine, lane by lane, for the renderer's tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/dsp/engine.h"
#include "audio/dsp/mod_params.h"
#include "framework/note_event.h"

namespace test_support {

struct Take {
    std::vector<float> left, right, x, y, z;
    // Both channels summed, so a panned voice still shows whole.
    std::vector<float> mono() const {
        std::vector<float> m(left.size());
        for (std::size_t i = 0; i < m.size(); ++i) m[i] = left[i] + right[i];
        return m;
    }
};

inline double peak(const std::vector<float>& v) {
    double m = 0.0;
    for (float s : v) m = std::fmax(m, std::fabs(static_cast<double>(s)));
    return m;
}

// An engine at `rate` with the default per-block record, as the tests start.
inline std::unique_ptr<audio::dsp::DspEngine> make_engine(float rate) {
    auto e = std::make_unique<audio::dsp::DspEngine>();
    e->set_sample_rate(rate);
    e->set_mod_params(audio::dsp::ModParams{});
    return e;
}

// One event straight into the engine, as the block's event loop hands it on.
inline void send_event(audio::dsp::DspEngine& e, framework::NoteEvent::Kind kind, std::uint8_t number, float value) {
    framework::NoteEvent ev;
    ev.kind = kind;
    ev.number = number;
    ev.value = value;
    e.process_midi_event(ev);
}

inline void skip_frames(audio::dsp::DspEngine& e, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) e.render_sample();
}

inline Take render_frames(audio::dsp::DspEngine& e, std::size_t n) {
    Take t;
    for (std::size_t i = 0; i < n; ++i) {
        const audio::dsp::OutputFrame f = e.render_sample();
        t.left.push_back(f.left);
        t.right.push_back(f.right);
        t.x.push_back(f.visual_x);
        t.y.push_back(f.visual_y);
        t.z.push_back(f.visual_z);
    }
    return t;
}

}  // namespace test_support
