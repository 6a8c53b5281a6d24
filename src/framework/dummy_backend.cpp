// The silent backend: a thread that calls the renderer at the real-time pace
// of the chosen rate and period and throws the output away.
#include <atomic>
#include <chrono>
#include <thread>

#include <pthread.h>

#include "framework/audio_backend.h"

namespace framework {
namespace {

class DummyBackend final : public AudioBackend {
public:
    DummyBackend(std::uint32_t channels, std::uint32_t rate, std::uint32_t period)
        : rate_(rate), period_(period), buffer_(static_cast<std::size_t>(channels) * period), channels_(channels) {}
    ~DummyBackend() override { stop(); }

    const char* name() const override { return "dummy"; }
    float sample_rate() const override { return static_cast<float>(rate_); }
    std::uint32_t period_size() const override { return period_; }

    std::expected<void, std::string> start(AudioRenderer& renderer) override {
        std::vector<float*> outs;
        for (std::uint32_t c = 0; c < channels_; ++c) outs.push_back(buffer_.data() + std::size_t{c} * period_);
        thread_ = std::jthread([this, &renderer, outs = std::move(outs)](std::stop_token stop) {
            pthread_setname_np(pthread_self(), "tsl2-dummy-io");
            using clock = std::chrono::steady_clock;
            const auto period = std::chrono::duration_cast<clock::duration>(
                std::chrono::duration<double>(static_cast<double>(period_) / rate_));
            auto next = clock::now();
            while (!stop.stop_requested()) {
                renderer.render(outs, period_, {});
                next += period;
                // After a stall, carry on from now rather than rushing to catch up.
                if (next < clock::now()) next = clock::now();
                std::this_thread::sleep_until(next);
            }
        });
        return {};
    }

    void stop() override {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
    }

private:
    std::uint32_t rate_;
    std::uint32_t period_;
    std::vector<float> buffer_;
    std::uint32_t channels_;
    std::jthread thread_;
};

}  // namespace

BackendResult open_dummy_backend(const BackendRequest& request) {
    return std::make_unique<DummyBackend>(request.output_channels, request.sample_rate, request.period_size);
}

}  // namespace framework
