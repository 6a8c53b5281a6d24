// Frame sets built on several threads at once: each thread makes its own FFT
// plans, and the results match a build on one thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "audio/dsp/bandlimit.h"

namespace audio::dsp {
namespace {

TEST(BandlimitThreads, ConcurrentBuildsMatchASingleThreadedBuild) {
    std::vector<float> samples(3 * WT_SAMPLES);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(std::fmod(static_cast<double>(i) * 0.0137, 2.0) - 1.0);
    }
    const auto reference = build_frame_set(samples);

    constexpr int THREADS = 4;
    std::vector<std::unique_ptr<WtFrameSet>> results(THREADS);
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < THREADS; ++t) {
            workers.emplace_back([&results, &samples, t] {
                for (int round = 0; round < 3; ++round) results[t] = build_frame_set(samples);
            });
        }
    }
    for (int t = 0; t < THREADS; ++t) {
        ASSERT_NE(results[t], nullptr) << "thread " << t;
        EXPECT_EQ(results[t]->frames, reference->frames) << "thread " << t;
        EXPECT_EQ(results[t]->profiles, reference->profiles) << "thread " << t;
    }
}

}  // namespace
}  // namespace audio::dsp
