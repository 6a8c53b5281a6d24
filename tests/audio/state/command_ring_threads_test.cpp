// The command ring with its real producer and consumer on two threads: order
// across many index wraps, payload handover, and an overrunning producer.
// Also run under ThreadSanitizer, which checks the index orderings.
#include "audio/state/command_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "support/patience.h"

namespace {

using audio::state::FixedRing;
using audio::state::MetaTuningMessage;
using audio::state::MetaTuningQueue;
using Msg = MetaTuningMessage;

constexpr std::size_t MOST_WAITING = 2047;

using test_support::Patience;

// Counts what the consumer found wrong, without stopping at the first fault.
struct Verdict {
    std::uint64_t received = 0;
    std::uint64_t faults = 0;
    std::uint64_t first_fault_at = 0;  // the message count when the first fault showed

    void check(bool ok) {
        if (!ok && faults++ == 0) first_fault_at = received;
    }
};

TEST(CommandRingThreads, SmallRingKeepsOrderOfAMillionValuesAcrossThreads) {
    // Sixteen slots: the producer finds the ring full, and the consumer finds
    // it empty, over and over, with the indices wrapping every fifteen values.
    constexpr std::uint64_t COUNT = 1'000'000;
    FixedRing<std::uint64_t, 16> ring;
    std::atomic<bool> finished{false};
    std::atomic<bool> gave_up{false};
    Verdict verdict;
    {
        std::jthread producer([&] {
            Patience patience;
            for (std::uint64_t n = 0; n < COUNT; ++n) {
                while (!ring.push(std::uint64_t{n})) {
                    if (gave_up.load() || !patience.wait()) {
                        gave_up = true;
                        return;
                    }
                }
            }
            finished.store(true, std::memory_order_release);
        });
        std::jthread consumer([&] {
            Patience patience;
            for (;;) {
                const bool was_finished = finished.load(std::memory_order_acquire);
                const auto v = ring.pop();
                if (!v) {
                    if (was_finished) return;
                    if (gave_up.load() || !patience.wait()) {
                        gave_up = true;
                        return;
                    }
                    continue;
                }
                verdict.check(*v == verdict.received);
                ++verdict.received;
            }
        });
    }
    EXPECT_FALSE(gave_up.load());
    EXPECT_EQ(verdict.received, COUNT);
    EXPECT_EQ(verdict.faults, 0u) << "first value out of order after " << verdict.first_fault_at;
}

// A numbered message: mostly a single tuning entry, every 64th a whole table,
// so that the largest message kind crosses too and a torn copy shows.
Msg numbered(std::uint32_t n) {
    const std::size_t osc = n % audio::state::OSC_COUNT;
    if (n % 64 == 0) {
        Msg::SetTuningTable t{osc, {}};
        std::iota(t.hz.begin(), t.hz.end(), static_cast<double>(n));
        return t;
    }
    return Msg::SetTuningEntry{osc, static_cast<std::uint8_t>(n % 128), static_cast<double>(n)};
}

bool carries_number(const Msg& m, std::uint32_t n) {
    const std::size_t osc = n % audio::state::OSC_COUNT;
    if (n % 64 == 0) {
        const auto* t = std::get_if<Msg::SetTuningTable>(&m.payload);
        if (t == nullptr || t->osc != osc) return false;
        for (std::size_t k = 0; k < t->hz.size(); ++k) {
            if (t->hz[k] != static_cast<double>(n + k)) return false;
        }
        return true;
    }
    const auto* e = std::get_if<Msg::SetTuningEntry>(&m.payload);
    return e != nullptr && e->osc == osc && e->key == n % 128 && e->hz == static_cast<double>(n);
}

// Runs `make(n)` for n in 0..count through a queue shared by both threads. The
// producer keeps at most 2047 messages in flight, so no push may be dropped;
// `check(message, n)` judges each message the consumer takes.
template <class Make, class Check>
void run_paced(std::uint32_t count, Make make, Check check, Verdict& verdict, bool& gave_up_out) {
    auto queue = std::make_shared<MetaTuningQueue>();
    std::atomic<std::uint64_t> taken{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> gave_up{false};
    {
        std::jthread producer([&, queue] {
            Patience patience;
            for (std::uint32_t n = 0; n < count; ++n) {
                while (n - taken.load(std::memory_order_acquire) >= MOST_WAITING) {
                    if (gave_up.load() || !patience.wait()) {
                        gave_up = true;
                        return;
                    }
                }
                queue->push(make(n));
            }
            finished.store(true, std::memory_order_release);
        });
        std::jthread consumer([&, queue] {
            Patience patience;
            for (;;) {
                const bool was_finished = finished.load(std::memory_order_acquire);
                auto m = queue->pop();
                if (!m) {
                    if (was_finished) return;
                    if (gave_up.load() || !patience.wait()) {
                        gave_up = true;
                        return;
                    }
                    continue;
                }
                verdict.check(check(*m, static_cast<std::uint32_t>(verdict.received)));
                ++verdict.received;
                taken.store(verdict.received, std::memory_order_release);
            }
        });
    }
    gave_up_out = gave_up.load();
}

TEST(CommandRingThreads, PacedProducerGetsAMillionMessagesThroughInOrder) {
    constexpr std::uint32_t COUNT = 1'000'000;
    Verdict verdict;
    bool gave_up = false;
    run_paced(COUNT, numbered, carries_number, verdict, gave_up);

    EXPECT_FALSE(gave_up);
    EXPECT_EQ(verdict.received, COUNT) << "a push with room to spare was dropped";
    EXPECT_EQ(verdict.faults, 0u) << "first wrong message after " << verdict.first_fault_at;
}

// The ring never looks into a frame set, so a short one will do.
std::unique_ptr<audio::state::WtFrameSet> marked_frames(std::uint32_t n) {
    auto f = std::make_unique<audio::state::WtFrameSet>();
    f->frames.assign(2, std::vector<float>(8, static_cast<float>(n)));
    f->profiles.assign(2, {static_cast<float>(n), 0.0f, 0.0f, 0.0f, 0.0f});
    return f;
}

bool frames_marked(const audio::state::WtFrameSet* f, std::uint32_t n) {
    if (f == nullptr || f->frames.size() != 2 || f->profiles.size() != 2) return false;
    for (const auto& frame : f->frames) {
        for (float s : frame) {
            if (s != static_cast<float>(n)) return false;
        }
    }
    return f->profiles[1][0] == static_cast<float>(n);
}

// Boxed messages built on the producer thread, read and freed on the consumer's.
Msg boxed(std::uint32_t n) {
    switch (n % 4) {
        case 0: {
            auto s = std::make_unique<audio::state::TesseluneState>();
            s->base_freq = n;
            s->custom_keys[static_cast<std::uint8_t>(n % 128)].at(1).gain = static_cast<float>(n);
            return Msg::ReloadFullState{std::move(s)};
        }
        case 1: return Msg::SetOscWavetable{4 + n % 4, marked_frames(n)};
        case 2: return Msg::SetLfoWavetable{n % 3, marked_frames(n)};
        default: return Msg::PreviewNote{static_cast<std::uint8_t>(n % 128), true, static_cast<float>(n)};
    }
}

bool boxed_intact(const Msg& m, std::uint32_t n) {
    switch (n % 4) {
        case 0: {
            const auto* r = std::get_if<Msg::ReloadFullState>(&m.payload);
            if (r == nullptr || r->state == nullptr || r->state->base_freq != n) return false;
            const auto key = r->state->custom_keys.find(static_cast<std::uint8_t>(n % 128));
            return r->state->custom_keys.size() == 1 && key != r->state->custom_keys.end() &&
                   key->second[1].gain == static_cast<float>(n);
        }
        case 1: {
            const auto* w = std::get_if<Msg::SetOscWavetable>(&m.payload);
            return w != nullptr && w->slot == 4 + n % 4 && frames_marked(w->frames.get(), n);
        }
        case 2: {
            const auto* l = std::get_if<Msg::SetLfoWavetable>(&m.payload);
            return l != nullptr && l->lfo == n % 3 && frames_marked(l->frames.get(), n);
        }
        default: {
            const auto* p = std::get_if<Msg::PreviewNote>(&m.payload);
            return p != nullptr && p->key == n % 128 && p->velocity == static_cast<float>(n);
        }
    }
}

TEST(CommandRingThreads, BoxedPayloadsCrossIntactAndChangeOwner) {
    constexpr std::uint32_t COUNT = 40'000;
    Verdict verdict;
    bool gave_up = false;
    run_paced(COUNT, boxed, boxed_intact, verdict, gave_up);

    EXPECT_FALSE(gave_up);
    EXPECT_EQ(verdict.received, COUNT);
    EXPECT_EQ(verdict.faults, 0u) << "first damaged message after " << verdict.first_fault_at;
}

Msg state_marked(double marker) {
    auto s = std::make_unique<audio::state::TesseluneState>();
    s->base_freq = marker;
    return Msg::ReloadFullState{std::move(s)};
}

TEST(CommandRingThreads, OverrunningProducerLosesOnlyTheMessagesThatFoundTheRingFull) {
    // The consumer starts only after 3000 pushes, so 2047..2999 find the ring
    // full; their payloads are freed by the producer, the rest by the consumer,
    // and whatever still waits at the end by the ring's last holder.
    constexpr std::uint32_t HELD_BACK = 3000;
    constexpr std::uint32_t COUNT = 12'000;
    constexpr double END = -1.0;
    auto queue = std::make_shared<MetaTuningQueue>();
    std::atomic<std::uint32_t> attempted{0};
    std::atomic<bool> ended{false};
    std::atomic<bool> gave_up{false};
    std::vector<double> received;
    received.reserve(COUNT + 1);
    {
        std::jthread producer([&, queue] {
            Patience patience;
            for (std::uint32_t n = 0; n < COUNT; ++n) {
                queue->push(state_marked(n));
                attempted.store(n + 1, std::memory_order_release);
            }
            // Pushes may be dropped, so the end mark goes out until it is seen.
            while (!ended.load(std::memory_order_acquire)) {
                queue->push(state_marked(END));
                if (gave_up.load() || !patience.wait()) {
                    gave_up = true;
                    return;
                }
            }
        });
        std::jthread consumer([&, queue] {
            Patience patience;
            while (attempted.load(std::memory_order_acquire) < HELD_BACK) {
                if (gave_up.load() || !patience.wait()) {
                    gave_up = true;
                    return;
                }
            }
            for (;;) {
                auto m = queue->pop();
                if (!m) {
                    if (gave_up.load() || !patience.wait()) {
                        gave_up = true;
                        return;
                    }
                    continue;
                }
                const auto* r = std::get_if<Msg::ReloadFullState>(&m->payload);
                const double marker = r != nullptr && r->state != nullptr ? r->state->base_freq : -2.0;
                if (marker == END) break;
                received.push_back(marker);
            }
            ended.store(true, std::memory_order_release);
        });
    }
    queue.reset();

    ASSERT_FALSE(gave_up.load());
    ASSERT_GE(received.size(), MOST_WAITING);
    std::vector<double> first(MOST_WAITING);
    std::iota(first.begin(), first.end(), 0.0);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), received.begin())) << "the first 2047 always fit";
    for (std::size_t i = MOST_WAITING; i < received.size(); ++i) {
        ASSERT_GE(received[i], HELD_BACK) << "message " << i << " should have been dropped";
        ASSERT_GT(received[i], received[i - 1]) << "message " << i;
    }
}

}  // namespace
