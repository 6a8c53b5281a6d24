// The box queue with several threads on one end, as a free queue has them:
// its consumer thread and the audio thread both give boxes back. Every box
// arrives once, intact, and each producer's boxes keep their order.
// Also run under ThreadSanitizer, which checks the handover of the contents.
#include "audio/dsp/bounded_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/patience.h"

namespace audio::dsp {
namespace {

using test_support::Patience;

// A box whose every word repeats its producer and number, so a torn or stale
// copy shows.
struct Box {
    std::array<std::uint32_t, 64> words{};
};

std::unique_ptr<Box> make_box(std::uint32_t producer, std::uint32_t n) {
    auto b = std::make_unique<Box>();
    for (std::size_t i = 0; i < b->words.size(); ++i) b->words[i] = (producer << 28) | n;
    return b;
}

TEST(BoundedQueueThreads, BoxesFromTwoProducersArriveOnceIntactAndInEachProducersOrder) {
    constexpr std::uint32_t PER_PRODUCER = 200'000;
    constexpr std::uint32_t PRODUCERS = 2;
    for (const std::size_t consumers : {std::size_t{1}, std::size_t{2}}) {
        const std::string name = std::to_string(consumers) + " consumer(s)";
        BoundedQueue<std::unique_ptr<Box>, 8> queue;
        std::atomic<std::uint32_t> received{0};
        std::atomic<bool> gave_up{false};
        // seen[p][n]: how often box n of producer p arrived, written by whichever consumer took it.
        std::vector<std::vector<std::atomic<std::uint8_t>>> seen(PRODUCERS);
        for (auto& s : seen) s = std::vector<std::atomic<std::uint8_t>>(PER_PRODUCER);
        std::atomic<std::uint32_t> faults{0};
        {
            std::vector<std::jthread> threads;
            for (std::uint32_t p = 0; p < PRODUCERS; ++p) {
                threads.emplace_back([&, p] {
                    Patience patience;
                    for (std::uint32_t n = 0; n < PER_PRODUCER; ++n) {
                        auto box = make_box(p, n);
                        while (!queue.push(std::move(box))) {
                            if (box == nullptr) faults.fetch_add(1);  // a refused box must stay ours
                            if (gave_up.load() || !patience.wait()) {
                                gave_up = true;
                                return;
                            }
                        }
                    }
                });
            }
            for (std::size_t c = 0; c < consumers; ++c) {
                threads.emplace_back([&] {
                    Patience patience;
                    std::array<std::int64_t, PRODUCERS> last{-1, -1};
                    while (received.load() < PRODUCERS * PER_PRODUCER) {
                        auto box = queue.pop();
                        if (!box) {
                            if (gave_up.load() || !patience.wait()) {
                                gave_up = true;
                                return;
                            }
                            continue;
                        }
                        received.fetch_add(1);
                        const std::uint32_t word = (*box)->words[0];
                        const std::uint32_t p = word >> 28;
                        const std::uint32_t n = word & 0x0FFF'FFFFu;
                        bool ok = p < PRODUCERS && n < PER_PRODUCER;
                        for (std::uint32_t w : (*box)->words) ok = ok && w == word;
                        if (!ok) {
                            faults.fetch_add(1);
                            continue;
                        }
                        if (static_cast<std::int64_t>(n) <= last[p]) faults.fetch_add(1);  // order within a producer
                        last[p] = n;
                        seen[p][n].fetch_add(1);
                    }
                });
            }
        }
        ASSERT_FALSE(gave_up.load()) << name;
        EXPECT_EQ(faults.load(), 0u) << name;
        EXPECT_EQ(received.load(), PRODUCERS * PER_PRODUCER) << name;
        std::uint32_t not_once = 0;
        for (auto& s : seen) {
            for (auto& count : s) not_once += count.load() != 1 ? 1u : 0u;
        }
        EXPECT_EQ(not_once, 0u) << name << ": boxes lost or duplicated";
    }
}

}  // namespace
}  // namespace audio::dsp
