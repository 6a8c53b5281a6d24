// Frames rendered by an engine, lane by lane, for the renderer's tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "audio/dsp/engine.h"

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
