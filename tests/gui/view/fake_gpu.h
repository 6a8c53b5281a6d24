// A GPU state for the live renderer's thread that the test controls: a frame
// can be held inside `begin_frame` until the test lets it go, and maps
// either finish at the next poll or never do.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "renderer/gpu_renderer.h"
#include "renderer/live_thread.h"

namespace view_test {

struct FakeGpu {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;       // frames wait in begin_frame while set
    bool delivers = true;    // false: no map ever finishes
    int frames_begun = 0;
    int frames_waiting = 0;  // inside begin_frame now
    int states_made = 0;
    std::array<std::shared_ptr<renderer::MapChannel>, 3> maps;
    std::array<std::uint8_t, 3> content{};
    std::uint8_t next_frame = 1;

    void release() {
        {
            std::lock_guard lock(mutex);
            hold = false;
        }
        changed.notify_all();
    }
    // Waits until a frame sits in begin_frame.
    bool wait_blocked() {
        std::unique_lock lock(mutex);
        // A deadline a loaded machine under ThreadSanitizer meets.
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return frames_waiting > 0; });
    }
    int begun() {
        std::lock_guard lock(mutex);
        return frames_begun;
    }
};

class FakeState final : public renderer::GpuState {
public:
    FakeState(std::shared_ptr<FakeGpu> gpu, std::uint32_t size) : gpu_(std::move(gpu)), size_(size) {}
    std::uint32_t size() const override { return size_; }
    const renderer::AdapterSummary& adapter() const override { return summary_; }
    void begin_frame() override {
        std::unique_lock lock(gpu_->mutex);
        ++gpu_->frames_begun;
        ++gpu_->frames_waiting;
        gpu_->changed.notify_all();
        gpu_->changed.wait(lock, [&] { return !gpu_->hold; });
        --gpu_->frames_waiting;
    }
    void encode_plate_liquid(const renderer::PlateLiquidPlan&) override {}
    void encode_scope(const renderer::ScopePlan&) override {}
    void submit(std::optional<int> slot) override {
        std::lock_guard lock(gpu_->mutex);
        if (slot) gpu_->content[static_cast<std::size_t>(*slot)] = gpu_->next_frame++;
    }
    void map_staging(int slot, std::shared_ptr<renderer::MapChannel> channel) override {
        std::lock_guard lock(gpu_->mutex);
        gpu_->maps[static_cast<std::size_t>(slot)] = std::move(channel);
    }
    void poll(bool) override {
        std::lock_guard lock(gpu_->mutex);
        if (!gpu_->delivers) return;
        for (auto& map : gpu_->maps) {
            if (map) map->outcome = renderer::MapChannel::Outcome::success;
            map.reset();
        }
    }
    std::vector<std::uint8_t> read_staging(int slot) override {
        std::lock_guard lock(gpu_->mutex);
        // Every pixel carries the frame's number, the padding 0xEE.
        const std::uint32_t stride = renderer::padded_bytes_per_row(size_);
        std::vector<std::uint8_t> bytes(std::size_t{stride} * size_, 0xEE);
        for (std::uint32_t y = 0; y < size_; ++y) {
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * stride), size_ * 4,
                        gpu_->content[static_cast<std::size_t>(slot)]);
        }
        return bytes;
    }
    std::optional<renderer::SimBuffers> capture_simulation() override { return renderer::SimBuffers{}; }
    void restore_simulation(const renderer::SimBuffers&) override {}

private:
    std::shared_ptr<FakeGpu> gpu_;
    std::uint32_t size_;
    renderer::AdapterSummary summary_{"fake", 16384, true};
};

inline std::shared_ptr<renderer::LiveRenderer> fake_live_renderer(const std::shared_ptr<FakeGpu>& gpu) {
    return std::make_shared<renderer::LiveRenderer>(
        [gpu](std::uint32_t size) -> std::expected<std::unique_ptr<renderer::GpuState>, std::string> {
            {
                std::lock_guard lock(gpu->mutex);
                ++gpu->states_made;
            }
            return std::make_unique<FakeState>(gpu, size);
        },
        [] { return std::chrono::steady_clock::now(); });
}

}  // namespace view_test
